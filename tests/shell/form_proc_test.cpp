// The form's window procedure on real windows: the record it attaches on
// WM_CREATE, the creation handler, closing, activation and destruction.
#include <string.h>

#include <string>

#include "shell/form_fixture.h"
#include "support/test_support.h"

namespace {

// MainFormProc is driven with real messages and sometimes called directly, and the tests look at
// its answers, the window's properties, the heap and the message queue. Creation attaches a record
// and two tags to the window and then calls the creation handler, whose result decides whether the
// window lives. Later tests start from such a form and follow closing, activation, focus and
// destruction through that record. The recording handler copies what it sees during the call, and
// MessageLog keeps each message with its answer, because much of this is gone once creation has
// ended. The fixture restores the shared handler and global state around each test.
constexpr DWORD kFormStyle = 0x86CF0000;
// An arbitrary value, recognisable when it turns up again in the WM_CLOSE made from a system
// command.
constexpr LPARAM kSomeLParam = 0x00340012;

// Builds the whole record as it should stand when the handler runs: the window, the mark and the
// creation data are set, and every other byte is zero.
std::string ExpectedRecord(HWND window, const void* creationData) {
    FormRecord record = {};
    record.Window = window;
    record.CreationMark = 1;
    std::string bytes = shell::Bytes(&record, sizeof record);
    // Written at a fixed offset rather than through the field, so a change in the layout makes the
    // comparison fail. With a pointer of four bytes it fills 138 to 141, the end of the block of
    // 142.
    memcpy(&bytes[138], &creationData, sizeof creationData);
    return bytes;
}

TEST_F(FormTest, CreationAttachesTheRecordAndCallsTheHandler) {
    struct Case {
        int32_t handlerResult;
        LRESULT createResult;
        int32_t userValueAfter;
    };
    const Case kCases[] = {
        {7, 7, 42},   // non-zero: the handler's result, the user value kept
        {0, 0, 0},    // zero: the default result, the user value cleared
        {-1, -1, 42}, // the creation refused
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.handlerResult);
        // Clears the calls recorded for the row before, so that the count of one below holds for
        // each row.
        shell::Handler = {};
        shell::Handler.Result = c.handlerResult;
        // A known value, so that the rows can tell a kept user value from a cleared one.
        FormUserValue = 42;
        // Starts just before the creation, so that the requests counted below belong to it.
        shell::WatchHeap(shell::kFailNone);
        void* noObject = nullptr; // the creation parameter: a cell without a toolkit object
        shell::MessageLog log;
        HWND made =
            Keep(CreateWindowExA(0, shell::FormClass(), "caption", kFormStyle, 10, 20, 123, 45,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), &noObject));
        // Looked up by class, since a refused creation returns no handle to search for.
        const int created = log.FindOfClass(shell::FormClass(), WM_CREATE);
        ASSERT_GE(created, 0);
        const shell::Answered& answer = log.Entries()[created];
        EXPECT_EQ(answer.result, c.createResult);
        // An answer of -1 to WM_CREATE makes CreateWindowEx destroy the window and return null.
        EXPECT_EQ(made != nullptr, c.createResult != -1);
        if (made) {
            EXPECT_EQ(made, answer.window);
        }

        ASSERT_EQ(shell::Handler.Calls.size(), 1u);
        const shell::CreationCall& call = shell::Handler.Calls[0];
        EXPECT_EQ(call.window, answer.window);
        EXPECT_NE(call.windowRef, nullptr);
        // The handler still sees 42 in every row; clearing the value comes after it returns.
        EXPECT_EQ(call.userValue, 42);
        EXPECT_EQ(FormUserValue, c.userValueAfter);

        // One zeroed block of 142 bytes, then the two one-byte tag blocks.
        ASSERT_EQ(shell::HeapRequests().size(), 3u);
        EXPECT_EQ(shell::HeapRequests()[0].flags, static_cast<DWORD>(HEAP_ZERO_MEMORY));
        EXPECT_EQ(shell::HeapRequests()[0].bytes, 142u);
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(shell::HeapRequests()[i].flags, static_cast<DWORD>(HEAP_ZERO_MEMORY));
            EXPECT_EQ(shell::HeapRequests()[i].bytes, 1u);
        }
        EXPECT_EQ(call.recordBlockSize, 142u);
        ASSERT_EQ(call.recordBytes.size(), 142u);
        // Read from the handler's copy, because the record itself does not outlast a refused
        // creation.
        const FormRecord* seen = reinterpret_cast<const FormRecord*>(call.recordBytes.data());
        EXPECT_EQ(seen->CreationData, reinterpret_cast<CREATESTRUCTA*>(answer.lParam));
        EXPECT_EQ(call.recordBytes, ExpectedRecord(answer.window, seen->CreationData));
        // The creation data is this creation's CREATESTRUCT.
        EXPECT_EQ(call.create.lpCreateParams, &noObject);
        EXPECT_EQ(call.create.x, 10);
        EXPECT_EQ(call.create.y, 20);
        EXPECT_EQ(call.create.cx, 123);
        EXPECT_EQ(call.create.cy, 45);
        EXPECT_EQ(call.tag, std::string(1, '\0'));
        EXPECT_EQ(call.tag2, std::string(1, '\0'));
        if (made) {
            EXPECT_EQ(shell::PropertiesOf(made),
                      shell::kHasRecord | shell::kHasTag | shell::kHasTag2);
            // The order of requests is record, tag, second tag, and each property must hold the
            // very block that was given out for it.
            EXPECT_EQ(GetPropA(made, kFormTagProperty), shell::HeapRequests()[1].block);
            EXPECT_EQ(GetPropA(made, kFormTag2Property), shell::HeapRequests()[2].block);
            EXPECT_EQ(GetPropA(made, kFormRecordProperty), shell::HeapRequests()[0].block);
        }
    }
}

TEST_F(FormTest, NoRecordNoWindow) {
    FormUserValue = 42;
    // Every allocation fails from here on, the record's first of all.
    shell::WatchHeap(shell::kFailAll);
    shell::MessageLog log;
    HWND made = Keep(CreateWindowExA(0, shell::FormClass(), "caption", kFormStyle, 0, 0, 100, 100,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
    EXPECT_EQ(made, nullptr);
    const int created = log.FindOfClass(shell::FormClass(), WM_CREATE);
    ASSERT_GE(created, 0);
    EXPECT_EQ(log.Entries()[created].result, -1);
    // The creation is refused before anything is attached, so there are no properties to take off
    // again.
    EXPECT_EQ(log.Entries()[created].properties, 0u);
    EXPECT_TRUE(shell::Handler.Calls.empty());
    EXPECT_EQ(FormUserValue, 42);
    // After the failed record no tag is asked for, and neither the handler nor the user value is
    // touched.
    ASSERT_EQ(shell::HeapRequests().size(), 1u);
    EXPECT_EQ(shell::HeapRequests()[0].bytes, 142u);
}

TEST_F(FormTest, MinMaxInfoBeforeCreationKeepsTheSystemLimits) {
    shell::MessageLog log;
    HWND form = Form(300, 200, kFormStyle); // a frame: the system asks for limits
    ASSERT_NE(form, nullptr);
    const int limits = log.Find(form, WM_GETMINMAXINFO);
    const int created = log.Find(form, WM_CREATE);
    ASSERT_GE(limits, 0);
    ASSERT_GE(created, 0);
    // Windows asks for the limits before WM_CREATE, so the procedure must answer while there is no
    // record yet, as the empty properties below confirm.
    EXPECT_LT(limits, created);
    const shell::Answered& answer = log.Entries()[limits];
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.properties, 0u);
    EXPECT_EQ(answer.minTrack.x, GetSystemMetrics(SM_CXMINTRACK));
    EXPECT_EQ(answer.minTrack.y, GetSystemMetrics(SM_CYMINTRACK));
    EXPECT_EQ(answer.maxTrack.x, GetSystemMetrics(SM_CXMAXTRACK));
    EXPECT_EQ(answer.maxTrack.y, GetSystemMetrics(SM_CYMAXTRACK));

    // Given straight to the procedure, the limits come back as they went in.
    MINMAXINFO given;
    // A byte pattern that no real limits would have, so that any field written to shows in the
    // comparison. By now the form has its record, and the limits must still come back unchanged.
    memset(&given, 0x5A, sizeof given);
    MINMAXINFO sent = given;
    EXPECT_EQ(MainFormProc(form, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&sent)), 0);
    EXPECT_EQ(memcmp(&sent, &given, sizeof given), 0);
}

TEST_F(FormTest, SystemCloseBecomesCloseWithTheSameParameters) {
    struct Case {
        WPARAM command;
        bool closes;
    };
    // Windows uses the low four bits of a system command for itself, so they have to be masked
    // before comparing: SC_CLOSE is 0xF060, and 0xF062 must close the form too.
    const Case kCases[] = {
        {SC_CLOSE, true},       {SC_CLOSE | 0x1, true}, {SC_CLOSE | 0x2, true},
        {SC_CLOSE | 0xF, true}, {SC_MINIMIZE, false},   {SC_RESTORE, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.command);
        HWND form = Form();
        ASSERT_NE(form, nullptr);
        // Limited to this form, so that closes of other windows do not count.
        shell::MessageLog log(form);
        const LRESULT result = SendMessageA(form, WM_SYSCOMMAND, c.command, kSomeLParam);
        EXPECT_EQ(result, 0);
        const int close = log.Find(form, WM_CLOSE);
        if (c.closes) {
            ASSERT_GE(close, 0);
            // The command is passed on with its low bits still in it, although they were left out
            // of the comparison.
            EXPECT_EQ(log.Entries()[close].wParam, c.command);
            EXPECT_EQ(log.Entries()[close].lParam, kSomeLParam);
            EXPECT_EQ(log.Entries()[close].result, 0);
            // Not a second close from the default processing.
            int closes = 0;
            for (const shell::Answered& e : log.Entries())
                closes += e.message == WM_CLOSE;
            EXPECT_EQ(closes, 1);
            EXPECT_FALSE(IsWindow(form)); // the default close destroyed it
        } else {
            EXPECT_LT(close, 0);
            EXPECT_TRUE(IsWindow(form));
            // Other commands keep their usual effect, which minimising shows.
            EXPECT_EQ(IsIconic(form) != FALSE, c.command == SC_MINIMIZE);
        }
    }
}

// While the creation handler runs (in the program, the whole work period) a
// close request from any program leaves the form: WM_CLOSE, and SC_CLOSE,
// which still becomes a WM_CLOSE. Once the handler is back, a close destroys
// the form as before.
TEST_F(FormTest, ACloseRequestDuringTheWorkPeriodLeavesTheForm) {
    struct Request {
        const char* what;
        UINT message;
        WPARAM wParam;
    };
    const Request kRequests[] = {
        {"WM_CLOSE", WM_CLOSE, 0},
        {"SC_CLOSE", WM_SYSCOMMAND, SC_CLOSE},
        {"SC_CLOSE with low bits", WM_SYSCOMMAND, SC_CLOSE | 0x2},
    };
    std::vector<std::string> stillThere;
    int closesHandled = 0;
    // Runs inside WM_CREATE, while the procedure is still waiting for the handler to return. The
    // requests are therefore handled in nested calls.
    shell::Handler.Action = [&](HWND window) {
        shell::MessageLog log(window);
        for (const Request& r : kRequests) {
            EXPECT_EQ(SendMessageA(window, r.message, r.wParam, kSomeLParam), 0) << r.what;
            // Noted after each request, so a failure shows which one destroyed the form.
            if (IsWindow(window)) stillThere.push_back(r.what);
        }
        for (const shell::Answered& e : log.Entries())
            closesHandled += e.message == WM_CLOSE && e.result == 0;
        // Checked as well as the handle, because the start of a destruction would already show
        // here.
        EXPECT_EQ(log.Find(window, WM_DESTROY), -1);
    };
    HWND form = Form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(stillThere,
              (std::vector<std::string>{"WM_CLOSE", "SC_CLOSE", "SC_CLOSE with low bits"}));
    // One WM_CLOSE was sent directly and two came from system commands, each answered with 0.
    EXPECT_EQ(closesHandled, 3);
    EXPECT_TRUE(IsWindow(form));
    // The handler has returned by now, so the same message has its usual effect and destroys the
    // form.
    SendMessageA(form, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(form));
}

TEST_F(FormTest, ActivationNotesTheActiveForm) {
    HWND form = Form();
    ASSERT_NE(form, nullptr);
    struct Case {
        WPARAM state;
        bool active;
    };
    // The last row has a low word of 0, which is WA_INACTIVE, but is not zero as a whole. It
    // counts as active, so the whole parameter is compared and not just its low word.
    const Case kCases[] = {{WA_INACTIVE, false},
                           {WA_ACTIVE, true},
                           {WA_CLICKACTIVE, true},
                           {0x00010000, true}}; // inactive, but minimised in the high word
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        // Starts from the opposite of the expected value, so a message that changed nothing would
        // fail.
        ActiveFormWindow = c.active ? nullptr : form;
        EXPECT_EQ(SendMessageA(form, WM_ACTIVATE, c.state, 0), 0);
        EXPECT_EQ(ActiveFormWindow, c.active ? form : nullptr);
    }
}

TEST_F(FormTest, DestroyReleasesTheRecordItsHandlesAndTheTags) {
    HWND form = Form();
    ASSERT_NE(form, nullptr);
    FormRecord* record = FormRecordOf(form);
    ASSERT_NE(record, nullptr);
    void* tag = GetPropA(form, kFormTagProperty);
    void* tag2 = GetPropA(form, kFormTag2Property);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    ACCEL key = {FVIRTKEY, VK_F5, 1};
    HACCEL table = CreateAcceleratorTableA(&key, 1);
    // Ten minutes, so the timer cannot run out during the test; it only has to exist until the
    // form releases it.
    const UINT_PTR timer = SetTimer(nullptr, 0, 600000, nullptr);
    ASSERT_NE(timer, 0u);
    record->Brush = brush;
    record->AcceleratorTable = table;
    record->TimerId = timer;
    // Taken while everything is alive, so that the opposite results below mean a release and not a
    // check that never worked.
    ASSERT_EQ(shell::BusyBlockSize(record), 142u); // the heap walk sees a live block
    ASSERT_NE(shell::BusyBlockSize(tag), static_cast<SIZE_T>(-1));
    // Without a target buffer the call returns the number of entries: 1 for this table now, and 0
    // once it is destroyed.
    ASSERT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 1);

    // Called directly instead of through DestroyWindow, so the window still exists and its
    // properties can be read afterwards.
    EXPECT_EQ(MainFormProc(form, WM_DESTROY, 0, 0), 0);
    EXPECT_EQ(shell::PropertiesOf(form), 0u);
    EXPECT_EQ(shell::BusyBlockSize(record), static_cast<SIZE_T>(-1));
    EXPECT_EQ(shell::BusyBlockSize(tag), static_cast<SIZE_T>(-1));
    EXPECT_EQ(shell::BusyBlockSize(tag2), static_cast<SIZE_T>(-1));
    EXPECT_EQ(GetObjectType(brush), 0u);
    EXPECT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 0);
    // There is no timer left to stop, which shows that the procedure has already stopped it.
    EXPECT_FALSE(KillTimer(nullptr, timer));
    MSG quit;
    // Takes the quit message out of the queue as well, with exit code 0.
    ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 0u);
}

TEST_F(FormTest, DestroyWithoutRecordLeavesTheTags) {
    HWND form = Form();
    ASSERT_NE(form, nullptr);
    FormRecord* record = FormRecordOf(form);
    // Only the property goes; the block stays allocated, and the pointer kept above is the way
    // back to it.
    RemovePropA(form, kFormRecordProperty);
    void* tag = GetPropA(form, kFormTagProperty);
    void* tag2 = GetPropA(form, kFormTag2Property);

    EXPECT_EQ(MainFormProc(form, WM_DESTROY, 0, 0), 0);
    // Tags are released only along with a record. Without one they stay attached, yet the quit
    // message is still posted.
    EXPECT_EQ(shell::PropertiesOf(form), shell::kHasTag | shell::kHasTag2);
    EXPECT_EQ(GetPropA(form, kFormTagProperty), tag);
    EXPECT_EQ(GetPropA(form, kFormTag2Property), tag2);
    EXPECT_EQ(shell::BusyBlockSize(record), 142u);
    MSG quit;
    ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 0u);

    SetPropA(form, kFormRecordProperty, record); // the real destruction frees all
}

TEST_F(FormTest, FocusGoesToTheRecordsFocusWindow) {
    HWND form = Form();
    ASSERT_NE(form, nullptr);
    HWND edit = Child(form, "Edit", 10, 10, 100, 20);
    ASSERT_TRUE(shell::WaitForActive(form));
    FormRecord* record = FormRecordOf(form);
    record->FocusWindow = edit;
    // Takes the focus away first, so that finding it on the edit can only be the work of the
    // message.
    SetFocus(nullptr);
    SendMessageA(form, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(GetFocus(), edit);

    // A record without a focus window takes the focus away.
    record->FocusWindow = nullptr;
    SetFocus(edit);
    ASSERT_EQ(GetFocus(), edit);
    SendMessageA(form, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(FormTest, TagTextsAreKeptInHeapBlocks) {
    HWND form = Form();
    ASSERT_NE(form, nullptr);
    struct Case {
        std::string text;
        std::string block;
    };
    // A block holds the text and one closing zero, unless the text already ends in one: "abc"
    // takes four bytes, "ab" with its zero takes three. In the last row the size comes from the
    // full length, 3 + 1 = 4, but copying stops after the "a" and the rest stays zero.
    const Case kCases[] = {
        {"", std::string(1, '\0')},
        {"abc", std::string("abc\0", 4)},
        {std::string("ab\0", 3), std::string("ab\0", 3)},    // already terminated
        {std::string("a\0b", 3), std::string("a\0\0\0", 4)}, // copied up to the first zero
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Read before the new text is set, as the property is overwritten and the old block could
        // not be found afterwards.
        void* before = GetPropA(form, kFormTagProperty);
        void* before2 = GetPropA(form, kFormTag2Property);
        SetFormTag(form, ts::T(c.text));
        SetFormTag2(form, ts::T(c.text));
        void* block = GetPropA(form, kFormTagProperty);
        void* block2 = GetPropA(form, kFormTag2Property);
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block2, nullptr);
        // The size comes from the heap and not from the text, so a block that is too large would
        // fail too.
        EXPECT_EQ(shell::Bytes(block, HeapSize(GetProcessHeap(), 0, block)), c.block);
        EXPECT_EQ(shell::Bytes(block2, HeapSize(GetProcessHeap(), 0, block2)), c.block);
        // The block stored before is given back.
        if (before != block) {
            EXPECT_EQ(shell::BusyBlockSize(before), static_cast<SIZE_T>(-1));
        }
        if (before2 != block2) {
            EXPECT_EQ(shell::BusyBlockSize(before2), static_cast<SIZE_T>(-1));
        }
    }
    // No window, nothing stored.
    DestroyWindow(form);
    // Watched only after the form is gone, so a single request would have to come from the tag
    // call.
    shell::WatchHeap(shell::kFailNone);
    SetFormTag(form, ts::T("x"));
    EXPECT_TRUE(shell::HeapRequests().empty());
}

TEST_F(FormTest, CreationParametersFindTheToolkitObject) {
    HWND form = Form();
    ASSERT_NE(form, nullptr);
    int someObject = 0;
    void* withObject = &someObject;
    void* withoutObject = nullptr;
    struct Case {
        const char* name;
        void* cell;
        int32_t result;
    };
    // The creation parameter is the address of a cell, and the cell holds the object. Both a null
    // address and an empty cell give -1, so the address must be checked before the cell is read.
    const Case kCases[] = {
        {"a cell holding an object", &withObject, 0},
        {"an empty cell", &withoutObject, -1},
        {"no cell", nullptr, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CREATESTRUCTA create = {};
        create.lpCreateParams = c.cell;
        EXPECT_EQ(AttachCreateParams(form, reinterpret_cast<LPARAM>(&create)), c.result);
        // The creation data is noted in the record in every row, also when no object was found.
        EXPECT_EQ(FormRecordOf(form)->CreationData, &create);
    }
}

} // namespace
