// Child colours: real child controls with records of the test's own, the
// procedure called with a real device context of the child.
#include <memory>
#include <string>

#include "shell/form_fixture.h"

namespace {

// Child controls get colour records of the test's own, and the form's procedure is then asked for
// their colours as Windows would ask it. Colored attaches a record to a child; Ask prepares the
// child's device context with other colours, calls MainFormProc, and reads back the answer and the
// context. Expectations compare the text colour, back colour, background mode and returned brush.
// The tests cover the child's own record, the system's answer where no record applies, the record
// of the focused window, and system colour changes. They share one form and one brush, made anew
// for each test.
constexpr COLORREF kText = RGB(0x11, 0x22, 0x33);
constexpr COLORREF kBack = RGB(0x44, 0x55, 0x66);
// Differs from the record's colours, so a colour that the procedure never set shows up as this
// one.
constexpr COLORREF kSentinelText = RGB(9, 9, 9);
constexpr COLORREF kSentinelBack = RGB(8, 8, 8);

class ColorTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        form_ = Form(400, 300);
        ASSERT_NE(form_, nullptr);
        brush_ = CreateSolidBrush(RGB(1, 2, 3));
    }
    void TearDown() override {
        // The base class destroys the form and its children first, so the brush goes only when no
        // window is left that could use it. The records last longer still, until the fixture
        // itself goes.
        FormTest::TearDown();
        DeleteObject(brush_);
    }

    // A record that gives the window its colours.
    FormRecord* Colored(HWND window) {
        // The window property holds only a bare pointer, while the list owns the record. Each
        // record is its own allocation, so its address stays the same when the list grows.
        records_.emplace_back(new FormRecord());
        FormRecord* record = records_.back().get();
        record->Window = window;
        record->ColorsOn = 1;
        record->TextColor = kText;
        record->BackColor = kBack;
        record->Brush = brush_;
        SetPropA(window, kFormRecordProperty, record);
        return record;
    }

    // A copy of what the procedure left behind, taken before the device context is released.
    struct Seen {
        LRESULT result;
        COLORREF text;
        COLORREF back;
        int mode;
    };
    // The procedure's answer for a colour message from child, and the DC after it.
    Seen Ask(UINT message, HWND child, int sentinelMode = OPAQUE) {
        HDC dc = GetDC(child);
        SetTextColor(dc, kSentinelText);
        SetBkColor(dc, kSentinelBack);
        SetBkMode(dc, sentinelMode);
        Seen seen;
        seen.result = MainFormProc(form_, message, reinterpret_cast<WPARAM>(dc),
                                   reinterpret_cast<LPARAM>(child));
        seen.text = GetTextColor(dc);
        seen.back = GetBkColor(dc);
        seen.mode = GetBkMode(dc);
        ReleaseDC(child, dc);
        return seen;
    }

    HWND form_ = nullptr;
    HBRUSH brush_ = nullptr;
    std::vector<std::unique_ptr<FormRecord>> records_;
};

// Colour messages return their brush as a plain number, so handles are cast before they are
// compared.
LRESULT B(HBRUSH brush) {
    return reinterpret_cast<LRESULT>(brush);
}

TEST_F(ColorTest, ChildColoursComeFromTheChildsRecord) {
    struct Case {
        const char* name;
        const char* windowClass;
        DWORD style;
        UINT message;
        int32_t textIsSystem;
        COLORREF text; // a COLOR_ index when textIsSystem
        int32_t backIsSystem;
        COLORREF back;
        int mode;
        bool buttonFace; // back colour and brush of a disabled edit
    };
    // Edits are drawn opaque, the other classes transparent. A disabled edit takes the button face
    // for its back colour and brush, whichever of the two messages asks, but keeps the record's
    // text colour.
    const Case kCases[] = {
        {"enabled edit", "Edit", 0, WM_CTLCOLOREDIT, 0, kText, 0, kBack, OPAQUE, false},
        {"disabled edit", "Edit", WS_DISABLED, WM_CTLCOLORSTATIC, 0, kText, 0, kBack, OPAQUE, true},
        {"disabled edit, edit message", "Edit", WS_DISABLED, WM_CTLCOLOREDIT, 0, kText, 0, kBack,
         OPAQUE, true},
        {"static", "Static", 0, WM_CTLCOLORSTATIC, 0, kText, 0, kBack, TRANSPARENT, false},
        {"disabled static", "Static", WS_DISABLED, WM_CTLCOLORSTATIC, 0, kText, 0, kBack,
         TRANSPARENT, false},
        {"button", "Button", 0, WM_CTLCOLORBTN, 0, kText, 0, kBack, TRANSPARENT, false},
        {"list box", "ListBox", 0, WM_CTLCOLORLISTBOX, 0, kText, 0, kBack, TRANSPARENT, false},
        {"system colours, static", "Static", 0, WM_CTLCOLORSTATIC, 1, COLOR_HIGHLIGHTTEXT, 1,
         COLOR_INFOBK, TRANSPARENT, false},
        {"system colours, edit", "Edit", 0, WM_CTLCOLOREDIT, 1, COLOR_HIGHLIGHTTEXT, 1,
         COLOR_INFOBK, OPAQUE, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HWND child = Child(form_, c.windowClass, 10, 10, 100, 40, c.style);
        FormRecord* record = Colored(child);
        record->TextColorIsSystem = c.textIsSystem;
        record->TextColor = c.text;
        record->BackColorIsSystem = c.backIsSystem;
        record->BackColor = c.back;
        // The context starts in the opposite mode, so the expected one can only come from the
        // procedure.
        const Seen seen = Ask(c.message, child, c.mode == OPAQUE ? TRANSPARENT : OPAQUE);
        const COLORREF text = c.textIsSystem ? GetSysColor(static_cast<int>(c.text)) : c.text;
        // The button face of a disabled edit goes before the record's back colour. Otherwise the
        // flag decides whether the stored value is an index or a colour.
        const COLORREF back = c.buttonFace     ? GetSysColor(COLOR_BTNFACE)
                              : c.backIsSystem ? GetSysColor(static_cast<int>(c.back))
                                               : c.back;
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.back, back);
        EXPECT_EQ(seen.mode, c.mode);
        // The record's brush is returned as it stands, even when the back colour is a system
        // index; it is not made from that index here.
        EXPECT_EQ(seen.result, c.buttonFace ? B(GetSysColorBrush(COLOR_BTNFACE)) : B(brush_));
        // Each row puts its child in the same place, so the earlier one is removed first.
        DestroyWindow(child);
    }
}

TEST_F(ColorTest, WithoutAColourRecordTheSystemColoursApply) {
    HWND edit = Child(form_, "Edit", 10, 10, 100, 20);
    HWND bare = Child(form_, "Static", 10, 40, 100, 20);
    FormRecord* record = Colored(edit);
    struct Case {
        const char* name;
        UINT message;
        HWND child;
        int32_t colorsOn;
    };
    // The first three rows use a child whose record is switched on, so it is the message alone
    // that rules the record out.
    const Case kCases[] = {
        {"message box", WM_CTLCOLORMSGBOX, edit, 1},
        {"dialog", WM_CTLCOLORDLG, edit, 1},
        {"scroll bar", WM_CTLCOLORSCROLLBAR, edit, 1},
        {"colours off", WM_CTLCOLOREDIT, edit, 0},
        {"no record, none focused", WM_CTLCOLORSTATIC, bare, 1},
    };
    // A child without a record would take that of the focused window, so nothing may have the
    // focus in the last row.
    SetFocus(nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        record->ColorsOn = c.colorsOn;
        const Seen seen = Ask(c.message, c.child);
        HDC dc = GetDC(c.child);
        // The system's own answer is the measure, so no colours need to be written down. This
        // context has no sentinels, and equal colours therefore show that the ones set in Ask were
        // replaced.
        const LRESULT standard = DefWindowProcA(form_, c.message, reinterpret_cast<WPARAM>(dc),
                                                reinterpret_cast<LPARAM>(c.child));
        const COLORREF standardText = GetTextColor(dc);
        const COLORREF standardBack = GetBkColor(dc);
        ReleaseDC(c.child, dc);
        EXPECT_EQ(seen.result, standard);
        // Guards against the two answers agreeing because both are the record's brush.
        EXPECT_NE(seen.result, B(brush_));
        EXPECT_EQ(seen.text, standardText);
        EXPECT_EQ(seen.back, standardBack);
    }
}

TEST_F(ColorTest, AChildWithoutRecordTakesTheFocusedWindowsRecord) {
    HWND edit = Child(form_, "Edit", 10, 10, 100, 20);
    Colored(edit);
    // The form has to be active before a child of it is given the keyboard focus.
    ASSERT_TRUE(shell::WaitForActive(form_));
    SetFocus(edit);
    ASSERT_EQ(GetFocus(), edit);
    struct Case {
        const char* name;
        DWORD style;
        bool buttonFace;
    };
    // The class test looks at the record's window (the edit), the enabled
    // test at the child that asked.
    const Case kCases[] = {{"enabled static", 0, false}, {"disabled static", WS_DISABLED, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HWND label = Child(form_, "Static", 10, 40, 100, 20, c.style);
        // A static's own mode would be transparent, and the context starts that way, so OPAQUE
        // below shows that the edit's class decided.
        const Seen seen = Ask(WM_CTLCOLORSTATIC, label, TRANSPARENT);
        EXPECT_EQ(seen.text, kText);
        EXPECT_EQ(seen.mode, OPAQUE);
        EXPECT_EQ(seen.back, c.buttonFace ? GetSysColor(COLOR_BTNFACE) : kBack);
        EXPECT_EQ(seen.result, c.buttonFace ? B(GetSysColorBrush(COLOR_BTNFACE)) : B(brush_));
        DestroyWindow(label);
    }
}

TEST_F(ColorTest, ColourChangesKeepSystemColourIndexesAndRenewTheBrush) {
    // A colour value taken for an index reads as black or as another colour.
    const COLORREF textColour = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF backColour = GetSysColor(COLOR_INFOBK);
    // Checks that the current colour scheme can expose the mistake: neither one nor two
    // replacements of the index by its colour may lead back to the right colour.
    ASSERT_NE(textColour, GetSysColor(static_cast<int>(textColour)));
    ASSERT_NE(textColour, GetSysColor(static_cast<int>(GetSysColor(static_cast<int>(textColour)))));
    const UINT kMessages[] = {WM_SYSCOLORCHANGE, WM_THEMECHANGED};
    for (UINT message : kMessages) {
        SCOPED_TRACE(message);
        HWND system = Child(form_, "Static", 10, 10, 100, 20);
        HWND plain = Child(form_, "Static", 10, 40, 100, 20);
        HWND off = Child(form_, "Static", 10, 70, 100, 20);
        // Made anew for each message, because the colour change deletes it. The shared brush must
        // outlive the test and is not used for this record.
        HBRUSH own = CreateSolidBrush(RGB(7, 7, 7));
        FormRecord* changing = Colored(system);
        changing->TextColorIsSystem = 1;
        changing->TextColor = COLOR_HIGHLIGHT;
        changing->BackColorIsSystem = 1;
        changing->BackColor = COLOR_INFOBK;
        changing->Brush = own;
        Colored(plain);
        // This record holds the same system indexes but is switched off, so the change has to pass
        // it by.
        FormRecord* unused = Colored(off);
        unused->ColorsOn = 0;
        unused->TextColorIsSystem = 1;
        unused->TextColor = COLOR_HIGHLIGHT;
        unused->BackColorIsSystem = 1;
        unused->BackColor = COLOR_INFOBK;

        // A second change must leave the colours as the first did.
        for (int change = 1; change <= 2; ++change) {
            SCOPED_TRACE("change " + std::to_string(change));
            // Goes to the form alone; the form is what has to find its children's records and
            // renew them.
            SendMessageA(form_, message, 0, 0);
            const Seen seen = Ask(WM_CTLCOLORSTATIC, system, OPAQUE);
            EXPECT_EQ(seen.text, textColour);
            EXPECT_EQ(seen.back, backColour);
            EXPECT_EQ(seen.mode, TRANSPARENT);
            // The new brush is the system's own for the back colour index, not one created from
            // the colour.
            EXPECT_EQ(seen.result, B(GetSysColorBrush(COLOR_INFOBK)));
            EXPECT_EQ(changing->TextColor, static_cast<COLORREF>(COLOR_HIGHLIGHT));
            EXPECT_EQ(changing->BackColor, static_cast<COLORREF>(COLOR_INFOBK));
            EXPECT_EQ(GetObjectType(own), 0u); // the old brush is deleted

            const Seen plainSeen = Ask(WM_CTLCOLORSTATIC, plain, OPAQUE);
            EXPECT_EQ(plainSeen.text, kText);
            EXPECT_EQ(plainSeen.back, kBack);
            // A record with fixed colours has nothing to renew, so it keeps the shared brush
            // through both changes.
            EXPECT_EQ(plainSeen.result, B(brush_));
            EXPECT_EQ(unused->TextColor, static_cast<COLORREF>(COLOR_HIGHLIGHT));
            EXPECT_EQ(unused->Brush, brush_);
        }
        DestroyWindow(system);
        DestroyWindow(plain);
        DestroyWindow(off);
    }
}

} // namespace
