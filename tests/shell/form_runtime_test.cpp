// The designer runtime on real windows: the layout of child windows when the
// form is resized, and a form run modally.
#include <memory>

#include "shell/form_fixture.h"

namespace {

constexpr DWORD kBorderless = WS_POPUP | WS_CLIPCHILDREN; // client area = window area

// Window rectangles come in screen coordinates. Mapping both corners into the parent's client area
// makes them comparable with the positions given to Child() and with the record's ChildRect.
RECT PlacedIn(HWND child) {
    RECT placed;
    GetWindowRect(child, &placed);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&placed), 2);
    return placed;
}

::testing::AssertionResult IsRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom) {
    if (r.left == left && r.top == top && r.right == right && r.bottom == bottom) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << "), wanted ("
           << left << "," << top << ")-(" << right << "," << bottom << ")";
}

class LayoutTest : public FormTest {
  protected:
    // Attaches a fresh record by hand through the window property, so the layout pass finds a rule
    // on a plain static control. A rule longer than the field is cut to fit with its terminator.
    FormRecord* Ruled(HWND child, const char* rule) {
        records_.emplace_back(new FormRecord());
        FormRecord* record = records_.back().get();
        record->Window = child;
        lstrcpynA(record->LayoutRule, rule, sizeof record->LayoutRule);
        SetPropA(child, kFormRecordProperty, record);
        return record;
    }
    // The window property holds the bare pointer, so each record must keep its address. Through
    // unique_ptr it does, even when the vector grows.
    std::vector<std::unique_ptr<FormRecord>> records_;
};

TEST_F(LayoutTest, ChildrenFollowTheirRulesWhenTheFormIsResized) {
    HWND form = Form(200, 100, kBorderless);
    ASSERT_NE(form, nullptr);
    // For the scaling rule the factors are 305/200 = 1.525 and 151/100 = 1.51. Position and size
    // are rounded separately and then added: left 10 * 1.525 = 15.25 goes to 15, width 40 * 1.525
    // is 61, so the right edge is 15 + 61 = 76.
    struct Case {
        const char* rule; // nullptr: the child has no record
        RECT after;
    };
    // Captured at 200 x 100 from (10,20)-(50,60); the form then grows to 305 x 151.
    const Case kCases[] = {
        {"S,S,S,S", {15, 30, 76, 90}},          // 15.25, 30.2, width 61.0, height 60.4
        {"FL,FT,FR,FB", {10, 20, 155, 111}},    // left and top stay, right and bottom follow
        {"fr,fb,fr,fb", {115, 71, 155, 111}},   // upper-cased first; moves with the growth
        {"F50,F50,F50,F50", {62, 46, 102, 86}}, // left 62.5 and top 45.5: halves to even
        {"F25,FT,F75,FB", {36, 20, 128, 111}},  // width 92.5 goes to 92
        {"FR,FB", {10, 20, 50, 60}},            // shorter than 7 characters: left alone
        {nullptr, {10, 20, 50, 60}},
    };
    std::vector<HWND> children;
    std::vector<FormRecord*> records;
    for (const Case& c : kCases) {
        HWND child = Child(form, "Static", 10, 20, 40, 40);
        children.push_back(child);
        records.push_back(c.rule ? Ruled(child, c.rule) : nullptr);
    }

    // This pass takes the first capture, since the children and their records were added after the
    // form was created. With no growth, every rule has to give back the original place.
    SendMessageA(form, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100));
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(kCases[i].rule ? kCases[i].rule : "no record");
        EXPECT_TRUE(
            IsRect(PlacedIn(children[i]), 10, 20, 50, 60)); // nothing moves at the same size
        // Only the child without a record is skipped here. The one whose rule is too short still
        // has its rectangles captured; it is just not moved later.
        if (!records[i]) continue;
        EXPECT_EQ(records[i]->RectanglesCaptured, 1);
        EXPECT_TRUE(IsRect(records[i]->ParentClientRect, 0, 0, 200, 100));
        EXPECT_TRUE(IsRect(records[i]->ChildRect, 10, 20, 50, 60));
    }

    // The window belongs to this thread, so its size messages are handled before SetWindowPos
    // returns and the new places can be checked without pumping.
    ASSERT_TRUE(
        SetWindowPos(form, nullptr, 0, 0, 305, 151, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    RECT client;
    GetClientRect(form, &client);
    ASSERT_TRUE(IsRect(client, 0, 0, 305, 151));
    for (size_t i = 0; i < children.size(); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.rule ? c.rule : "no record");
        // The form grows by 105 x 51. A percentage takes that share of the growth: F25 puts the
        // left edge at 10 + 26.25 = 36.25 and F75 the right edge at 50 + 78.75 = 128.75. The left
        // rounds to 36, the width of 92.5 to 92, which gives a right edge of 128.
        EXPECT_TRUE(IsRect(PlacedIn(children[i]), c.after.left, c.after.top, c.after.right,
                           c.after.bottom));
        // Captured once: the rectangles still hold the first capture.
        if (records[i]) {
            EXPECT_TRUE(IsRect(records[i]->ChildRect, 10, 20, 50, 60));
        }
    }
}

TEST_F(LayoutTest, AMinimisedFormOnlyCaptures) {
    // The child sits in a container, so its parent can grow without the form
    // getting a WM_SIZE of its own; the form's passes still reach it.
    HWND form = Form(300, 200, kBorderless);
    ASSERT_NE(form, nullptr);
    HWND box = Child(form, "Static", 0, 0, 200, 100);
    HWND child = Child(box, "Static", 10, 20, 40, 40);
    FormRecord* record = Ruled(child, "FR,FB,FR,FB");
    // Gets no record yet, so the first pass has nothing to capture for it.
    HWND late = Child(box, "Static", 10, 20, 40, 40);

    SendMessageA(form, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_EQ(record->RectanglesCaptured, 1);
    EXPECT_TRUE(IsRect(record->ParentClientRect, 0, 0, 200, 100));

    // The container grows by 30 x 50 behind the form's back. The late record is attached only
    // afterwards, so its baseline is the grown container.
    SetWindowPos(box, nullptr, 0, 0, 230, 150, SWP_NOMOVE | SWP_NOZORDER);
    FormRecord* lateRecord = Ruled(late, "FR,FB,FR,FB");
    SendMessageA(form, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_TRUE(IsRect(PlacedIn(child), 10, 20, 50, 60));
    EXPECT_EQ(lateRecord->RectanglesCaptured, 1); // captured at the container's new size
    EXPECT_TRUE(IsRect(lateRecord->ParentClientRect, 0, 0, 230, 150));

    // The first pass that may move anything. The early child shifts by the container's growth,
    // from (10,20) to (40,70); the late one sees no growth since its capture and stays.
    SendMessageA(form, WM_SIZE, SIZE_MAXIMIZED, 0);
    EXPECT_TRUE(IsRect(PlacedIn(child), 40, 70, 80, 110));
    EXPECT_TRUE(IsRect(PlacedIn(late), 10, 20, 50, 60));
}

// Notes, when its message comes, how the modal form and its owner stand.
struct ModalView {
    bool seen;
    BOOL ownerEnabled;
    BOOL formVisible;
    int32_t modalMark;
    HWND recordOwner;
    HWND activeForm;
};
ModalView modalView;
// A window procedure can't reach the fixture, so SetUp leaves both handles here for WatchProc.
HWND watchedForm;
HWND watchedOwner;

LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The tests post WM_APP before the modal loop starts, so this snapshot is taken from inside
    // the loop. A mark of -1 tells a missing record from a mark of 0.
    if (message == WM_APP) {
        FormRecord* record = FormRecordOf(watchedForm);
        modalView = {true,
                     IsWindowEnabled(watchedOwner),
                     IsWindowVisible(watchedForm),
                     record ? record->ModalMark : -1,
                     record ? record->Owner : nullptr,
                     ActiveFormWindow};
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class ModalTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        // The class outlives each fixture and can be registered just once per process, hence the
        // static atom.
        static ATOM watcher = 0;
        if (!watcher) {
            WNDCLASSEXA windowClass = {};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = WatchProc;
            windowClass.hInstance = GetModuleHandleA(nullptr);
            windowClass.lpszClassName = "SHELL_TEST_WATCH";
            watcher = RegisterClassExA(&windowClass);
        }
        ASSERT_NE(watcher, 0);
        owner_ = Keep(CreateWindowExA(0, "SHELL_TEST_WATCH", "owner", WS_POPUP, 50, 50, 300, 200,
                                      nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
        ASSERT_NE(owner_, nullptr);
        // The close test expects activation to return to the owner, so the owner has to hold it
        // before the form is run.
        ASSERT_TRUE(shell::WaitForActive(owner_));
        form_ = Form();
        ASSERT_NE(form_, nullptr);
        watchedForm = form_;
        watchedOwner = owner_;
        // Clears the snapshot, so that a view noted by an earlier test can't pass for this one's.
        modalView = {};
    }
    HWND owner_ = nullptr;
    HWND form_ = nullptr;
};

TEST_F(ModalTest, CloseEndsTheLoopAndGivesTheOwnerBack) {
    constexpr WORD kCommand = 77;
    ACCEL key = {FVIRTKEY, VK_F5, kCommand};
    FormRecordOf(form_)->AcceleratorTable = CreateAcceleratorTableA(&key, 1);
    shell::MessageLog log(form_);
    // Posted messages are taken in order: the snapshot first, then the key, then the close that
    // ends the loop.
    PostMessageA(owner_, WM_APP, 0, 0);
    PostMessageA(form_, WM_KEYDOWN, VK_F5, 0x003F0001);
    PostMessageA(form_, WM_CLOSE, 0, 0);
    EXPECT_EQ(ModalMessageLoop(form_, owner_), 0);

    // The key went through the record's accelerator table.
    const int command = log.Find(form_, WM_COMMAND);
    ASSERT_GE(command, 0);
    // The high word 1 marks a command that came from an accelerator. As the key was translated,
    // WM_KEYDOWN itself must not reach the form.
    EXPECT_EQ(log.Entries()[command].wParam, MAKEWPARAM(kCommand, 1));
    EXPECT_LT(log.Find(form_, WM_KEYDOWN), 0);

    ASSERT_TRUE(modalView.seen);
    EXPECT_FALSE(modalView.ownerEnabled);
    EXPECT_TRUE(modalView.formVisible);
    EXPECT_EQ(modalView.modalMark, 1);
    EXPECT_EQ(modalView.recordOwner, owner_);
    EXPECT_EQ(modalView.activeForm, form_);

    EXPECT_FALSE(IsWindow(form_));
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(GetActiveWindow(), owner_);
    MSG quit;
    EXPECT_FALSE(
        PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)); // the loop took its quit
}

TEST_F(ModalTest, AForeignQuitEndsTheLoopAndIsPassedOn) {
    PostMessageA(owner_, WM_APP, 0, 0);
    // WM_QUIT is handed out only once the posted messages are used up, so the loop is really
    // running when it arrives.
    PostQuitMessage(5);
    EXPECT_EQ(ModalMessageLoop(form_, owner_), 5);
    EXPECT_TRUE(IsWindow(form_));
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(FormRecordOf(form_)->ModalMark, 0);
    MSG quit;
    // Checks that the loop posted the quit again with its code. Removing it also keeps it from
    // ending the loop of a later test.
    ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 5u);
}

TEST_F(ModalTest, CloseOfAModalFormFreesTheOwnerFirst) {
    struct Case {
        int32_t modalMark;
        bool ownerFreed;
    };
    const Case kCases[] = {{1, true}, {0, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.modalMark);
        HWND form = Form();
        ASSERT_NE(form, nullptr);
        FormRecord* record = FormRecordOf(form);
        // Mark and owner are set by hand and no modal loop runs, so only the form's own handling
        // of WM_CLOSE is at work.
        record->ModalMark = c.modalMark;
        record->Owner = owner_;
        ShowWindow(form, SW_SHOWNORMAL);
        ASSERT_TRUE(shell::WaitForActive(form));
        EnableWindow(owner_, FALSE);
        // Started after the form is shown, so the first WM_SHOWWINDOW in the log is the one that
        // hides it.
        shell::MessageLog log(form);
        SendMessageA(form, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(form)); // the default close destroys it either way
        EXPECT_EQ(IsWindowEnabled(owner_) != FALSE, c.ownerFreed);
        const int hidden = log.Find(form, WM_SHOWWINDOW);
        const int destroyed = log.Find(form, WM_DESTROY);
        ASSERT_GE(destroyed, 0);
        // The owner must be enabled and the form hidden before the form is destroyed. Windows
        // doesn't activate a disabled window, so with the owner still disabled the activation
        // could go elsewhere.
        if (c.ownerFreed) {
            EXPECT_EQ(GetActiveWindow(), owner_);
            ASSERT_GE(hidden, 0);
            EXPECT_EQ(log.Entries()[hidden].wParam, static_cast<WPARAM>(FALSE));
            EXPECT_LT(hidden, destroyed);
        }
        // Undoes the disabling for the next case and drops what is left in the queue, a WM_QUIT
        // included.
        EnableWindow(owner_, TRUE);
        shell::DrainQueue();
    }
}

} // namespace
