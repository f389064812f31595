// The main form made through the toolkit, and the start routine around it,
// with the creation handler of the tests in place of the work period.
#include <string>

#include "app/cwindow.h"
#include "shell/form_fixture.h"

namespace {

constexpr char kRegistered[] = "FORM_RAVLOK_FORM1_CLASS:0";

// Values copied out while the form is being created, because a modal form is already destroyed
// when the checks run.
struct FormView {
    std::string className;
    std::string caption;
    DWORD style;
    DWORD extendedStyle;
    BOOL visible;
    RECT rect;
    HWND owner;
    // Compared as an address only; the object it points to has been released by the time of the
    // check.
    CWindow* cellObject;
};

FormView ViewOf(HWND form) {
    FormView view = {};
    char text[300] = "";
    GetClassNameA(form, text, sizeof text);
    view.className = text;
    GetWindowTextA(form, text, sizeof text);
    view.caption = text;
    view.style = static_cast<DWORD>(GetWindowLongA(form, GWL_STYLE));
    view.extendedStyle = static_cast<DWORD>(GetWindowLongA(form, GWL_EXSTYLE));
    view.visible = IsWindowVisible(form);
    GetWindowRect(form, &view.rect);
    view.owner = GetWindow(form, GW_OWNER);
    FormRecord* record = FormRecordOf(form);
    // The creation parameter is the address of a cell that holds the object pointer, hence the
    // double indirection. Without a record or a parameter the field stays null.
    if (record && record->CreationData && record->CreationData->lpCreateParams) {
        view.cellObject = *static_cast<CWindow**>(record->CreationData->lpCreateParams);
    }
    return view;
}

// The expected size depends on the screen the test runs on. At 120 dpi the factor is 1.25: 500
// becomes 625, and 310 becomes 387.5, which goes to the even 388.
int32_t ScreenScaled(int32_t size) {
    HDC screen = GetDC(nullptr);
    const float factor = GetDeviceCaps(screen, LOGPIXELSX) / 96.0f;
    ReleaseDC(nullptr, screen);
    return RoundHalfEven(static_cast<double>(size * factor));
}

class MainFormTest : public FormTest {
  protected:
    // A class can't be unregistered while one of its windows exists, so this comes after the base
    // teardown. Left registered, the class would make NoToolkitObjectNoForm fail.
    void TearDown() override {
        FormTest::TearDown();
        UnregisterClassA(kRegistered, GetModuleHandleA(nullptr));
    }
    // Looks at the form during its creation, then has it closed once it runs.
    void WatchCreation() {
        shell::Handler.Action = [this](HWND form) {
            view_ = ViewOf(form);
            // Posted rather than sent: the creation is still under way, and the message waits in
            // the queue until the modal loop takes it.
            PostMessageA(form, WM_CLOSE, 0, 0);
        };
    }
    FormView view_ = {};
};

TEST_F(MainFormTest, TheFormIsMadeHiddenThroughTheToolkitAndRunModally) {
    // Fails nothing; it only records the requests, so the toolkit object can be recognised by its
    // address.
    shell::WatchHeap(shell::kFailNone);
    WatchCreation();
    EXPECT_EQ(ShowMainForm(nullptr, 1, 33), 0);

    ASSERT_EQ(shell::Handler.Calls.size(), 1u);
    EXPECT_EQ(shell::Handler.Calls[0].userValue, 33);
    EXPECT_EQ(FormUserValue, 33);
    EXPECT_EQ(view_.className, kRegistered);
    EXPECT_EQ(view_.caption, "Form1");
    EXPECT_EQ(view_.style, 0x86CF0000u);
    EXPECT_EQ(view_.extendedStyle, 0x00010100u);
    EXPECT_FALSE(view_.visible);
    EXPECT_EQ(view_.rect.left, 0);
    EXPECT_EQ(view_.rect.top, 0);
    EXPECT_EQ(view_.rect.right, ScreenScaled(500));
    EXPECT_EQ(view_.rect.bottom, ScreenScaled(310));
    EXPECT_EQ(view_.owner, nullptr);
    // The creation parameter's cell holds the toolkit object, the first block asked for.
    ASSERT_FALSE(shell::HeapRequests().empty());
    EXPECT_EQ(shell::HeapRequests()[0].bytes, sizeof(CWindow));
    EXPECT_EQ(view_.cellObject, shell::HeapRequests()[0].block);
    // A size of -1 means the block is no longer in use, so the object was freed before
    // ShowMainForm returned.
    EXPECT_EQ(shell::BusyBlockSize(shell::HeapRequests()[0].block), static_cast<SIZE_T>(-1));

    // The modal loop took the posted close: the form is gone.
    EXPECT_FALSE(IsWindow(shell::Handler.Calls[0].window));
    WNDCLASSEXA registered = {};
    registered.cbSize = sizeof registered;
    // The class stays registered after its form is gone, which is why TearDown removes it.
    ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(nullptr), kRegistered, &registered));
    EXPECT_EQ(registered.lpfnWndProc, MainFormProc);
    EXPECT_EQ(WindowClassCount, 1);
}

TEST_F(MainFormTest, AnOwnedFormGivesItsOwnerBack) {
    HWND owner = Keep(CreateWindowExA(0, "Static", "owner", WS_POPUP, 0, 0, 100, 100, nullptr,
                                      nullptr, GetModuleHandleA(nullptr), nullptr));
    ASSERT_NE(owner, nullptr);
    WatchCreation();
    EXPECT_EQ(ShowMainForm(owner, 1, 0), 0);
    EXPECT_EQ(view_.owner, owner);
    EXPECT_FALSE(IsWindow(shell::Handler.Calls.at(0).window));
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(MainFormTest, AModelessFormIsShownAndLeftRunning) {
    // With a modal flag of 0 the call returns while the form lives on. No action closes it here,
    // so Keep() takes the handle over.
    EXPECT_EQ(ShowMainForm(nullptr, 0, 5), 0);
    ASSERT_EQ(shell::Handler.Calls.size(), 1u);
    HWND form = Keep(shell::Handler.Calls[0].window);
    ASSERT_TRUE(IsWindow(form));
    EXPECT_TRUE(IsWindowVisible(form));
    EXPECT_EQ(GetClassLongA(form, 0), 0); // no pointer to the released toolkit object
}

TEST_F(MainFormTest, NoRecordNoForm) {
    // Only requests of exactly this size fail. The toolkit object is still allocated and the class
    // registered, and then the creation breaks off. The object has to be freed on this path too.
    shell::WatchHeap(sizeof(FormRecord));
    EXPECT_EQ(ShowMainForm(nullptr, 1, 33), -1);
    EXPECT_TRUE(shell::Handler.Calls.empty());
    EXPECT_EQ(FormUserValue, 33); // set before the creation, untouched by it
    EXPECT_EQ(WindowClassCount, 1);
    ASSERT_FALSE(shell::HeapRequests().empty());
    EXPECT_EQ(shell::BusyBlockSize(shell::HeapRequests()[0].block), static_cast<SIZE_T>(-1));
}

TEST_F(MainFormTest, NoToolkitObjectNoForm) {
    // The very first allocation fails, so the call ends before the user value is stored or a class
    // is registered.
    shell::WatchHeap(shell::kFailAll);
    EXPECT_EQ(ShowMainForm(nullptr, 1, 33), -1);
    EXPECT_TRUE(shell::Handler.Calls.empty());
    EXPECT_EQ(FormUserValue, 0);
    EXPECT_EQ(WindowClassCount, 0);
    WNDCLASSEXA registered = {};
    registered.cbSize = sizeof registered;
    EXPECT_FALSE(GetClassInfoExA(GetModuleHandleA(nullptr), kRegistered, &registered));
}

// The libraries AppMain asked for, loaded for real.
std::vector<HMODULE> loaded;
// Stands in for the system call and passes it on, noting each library that was really loaded so
// that its release can be checked.
HMODULE WINAPI NotedLoad(LPCSTR path, HANDLE file, DWORD flags) {
    HMODULE library = LoadLibraryExA(path, file, flags);
    if (library) loaded.push_back(library);
    return library;
}

bool Loaded(HMODULE library) {
    char path[MAX_PATH];
    // Asks for the module's path by handle, which fails once the library is unloaded and, unlike
    // loading it again, leaves its reference count alone.
    return GetModuleFileNameA(library, path, MAX_PATH) != 0;
}

TEST_F(MainFormTest, AppMainHoldsTheRichEditLibraryWhileTheFormRuns) {
    // If something else already held the library, freeing it would only lower the count and the
    // last check would fail.
    ASSERT_EQ(GetModuleHandleA("msftedit.dll"), nullptr);
    loaded.clear();
    Sys.LoadLibraryExA = NotedLoad;
    bool heldDuringForm = false;
    shell::Handler.Action = [&](HWND form) {
        // Evaluated during the creation of the form, to show that the library is loaded before the
        // form exists.
        heldDuringForm = loaded.size() == 1 && Loaded(loaded[0]);
        FormUserValue = 9; // what the program returns once the form comes back
        PostMessageA(form, WM_CLOSE, 0, 0);
    };
    wchar_t tail[] = L"ignored arguments";
    EXPECT_EQ(AppMain(GetModuleHandleW(nullptr), nullptr, tail, SW_SHOWMAXIMIZED), 9);
    ASSERT_EQ(shell::Handler.Calls.size(), 1u);
    EXPECT_EQ(shell::Handler.Calls[0].userValue, 0);
    EXPECT_TRUE(heldDuringForm);
    EXPECT_FALSE(IsWindow(shell::Handler.Calls[0].window)); // run modally to its close
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_FALSE(Loaded(loaded[0])); // freed on the way out
}

TEST_F(MainFormTest, AppMainWithoutFormFreesTheLibraryAndReturnsZero) {
    loaded.clear();
    Sys.LoadLibraryExA = NotedLoad;
    shell::WatchHeap(sizeof(FormRecord));
    // ShowMainForm answers -1 when the record can't be allocated, as NoRecordNoForm shows, yet the
    // program ends with 0 and still releases the library.
    EXPECT_EQ(AppMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOWDEFAULT), 0);
    EXPECT_TRUE(shell::Handler.Calls.empty());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_FALSE(Loaded(loaded[0]));
}

} // namespace
