// The toolkit on real windows: class registration, the window's size at a
// given resolution, the default font.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cwindow.h"
#include "platform/system.h"
#include "shell/shell_support.h"

namespace {

// Real windows are made through CWindow, and then Windows itself is asked what came of it: class
// data, styles, position and font. The usual path is Made, which makes an object, gives it a class
// name and a resolution, and calls Create with FontNotingProc as the window procedure. That
// procedure notes fonts in a global list, which SetUp empties along with the class counter.
// Because the counter restarts at zero for each test, tests need class names of their own to avoid
// a name that is still registered. Windows and objects are collected as they are made, and
// TearDown releases them.
constexpr uint32_t kFormStyle = 0x86CF0000;
constexpr uint32_t kFormExtendedStyle = 0x00010100;

// Global because a window procedure is a plain function and has no test object to reach.
std::vector<HFONT> fontsSet;
// Notes the font and still passes the message on, so creation and everything else run as for an
// ordinary window.
LRESULT CALLBACK FontNotingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFONT) fontsSet.push_back(reinterpret_cast<HFONT>(wParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

// A null window gives the device context of the whole screen, which has to be released again with
// the same null.
int ScreenCaps(int index) {
    HDC screen = GetDC(nullptr);
    const int value = GetDeviceCaps(screen, index);
    ReleaseDC(nullptr, screen);
    return value;
}

class CWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSystemCalls();
        ResetWindowClassCount();
        fontsSet.clear();
    }
    void TearDown() override {
        // Windows go before objects: a window still uses the object's font, and its class data
        // holds the object's address.
        for (HWND window : windows_)
            DestroyWindow(window);
        for (CWindow* object : objects_)
            CWindow::Release(object);
        ResetSystemCalls();
        ResetWindowClassCount();
        shell::DrainQueue();
    }

    // A toolkit object with the class name given, its window made as the main form's.
    CWindow* Made(const char* name, float dpi, int32_t x = 0, int32_t y = 0, int32_t width = 500,
                  int32_t height = 310, int32_t noScale = 0, uint32_t style = kFormStyle) {
        CWindow* object = CWindow::Make();
        EXPECT_NE(object, nullptr);
        if (!object) return nullptr;
        // Noted before Create runs, so that TearDown releases the object even when no window comes
        // of it.
        objects_.push_back(object);
        object->SetClassName(Text(name));
        object->SetDpi(dpi);
        HWND window = nullptr;
        // Create also returns 0 when the class cannot be registered, so the window handle has to
        // be checked as well.
        EXPECT_EQ(object->Create(nullptr, Text("Form1"), x, y, width, height, style,
                                 kFormExtendedStyle, FontNotingProc, noScale, &window),
                  0);
        EXPECT_NE(window, nullptr) << name;
        if (window) windows_.push_back(window);
        return object;
    }
    static HWND WindowOf(const CWindow* object) {
        HWND window = nullptr;
        EXPECT_EQ(object->GetWindowHandle(&window), 0);
        return window;
    }

    std::vector<HWND> windows_;
    std::vector<CWindow*> objects_;
};

std::string ClassNameOf(HWND window) {
    char name[300] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// The number after the colon is the count of classes registered before this one, so the first name
// ends in 0 and the second in 1, and the counter then stands at 2.
TEST_F(CWindowTest, ClassNamesCountTheClassesRegistered) {
    CWindow* first = Made("SHELL_CW_COUNT_A", 96);
    CWindow* second = Made("SHELL_CW_COUNT_B", 96);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ClassNameOf(WindowOf(first)), "SHELL_CW_COUNT_A:0");
    EXPECT_EQ(ClassNameOf(WindowOf(second)), "SHELL_CW_COUNT_B:1");
    EXPECT_STREQ(first->ClassName(), "SHELL_CW_COUNT_A:0");
    EXPECT_STREQ(second->ClassName(), "SHELL_CW_COUNT_B:1");
    EXPECT_EQ(WindowClassCount, 2);

    // A class that cannot be registered (the name is taken) counts for nothing.
    ResetWindowClassCount();
    // With the counter back at 0 the full name is "SHELL_CW_COUNT_A:0" again, which the first
    // window's class still holds. Made is not used, since it expects a window.
    CWindow* again = CWindow::Make();
    ASSERT_NE(again, nullptr);
    objects_.push_back(again);
    again->SetClassName(Text("SHELL_CW_COUNT_A"));
    // A value that is no real handle but differs from null, so that a Create which wrote null into
    // the reference would be noticed.
    HWND window = reinterpret_cast<HWND>(1);
    EXPECT_EQ(again->Create(nullptr, Text("Form1"), 0, 0, 500, 310, kFormStyle, kFormExtendedStyle,
                            FontNotingProc, 0, &window),
              0);
    EXPECT_EQ(window, reinterpret_cast<HWND>(1)); // the reference is left alone
    EXPECT_EQ(WindowOf(again), nullptr);
    EXPECT_EQ(WindowClassCount, 0);
}

TEST_F(CWindowTest, TheClassAndWindowAreMadeAsGiven) {
    CWindow* object = Made("SHELL_CW_FIELDS", 96);
    ASSERT_NE(object, nullptr);
    HWND window = WindowOf(object);
    WNDCLASSEXA registered = {};
    // GetClassInfoEx needs the size of the structure filled in before the call.
    registered.cbSize = sizeof registered;
    ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(nullptr), "SHELL_CW_FIELDS:0", &registered));
    EXPECT_EQ(registered.style, 0x000Bu);
    EXPECT_EQ(registered.lpfnWndProc, FontNotingProc);
    // Room for two values of four bytes, at offsets 0 and 4, which are read further down.
    EXPECT_EQ(registered.cbClsExtra, 8);
    EXPECT_EQ(registered.cbWndExtra, 4);
    EXPECT_EQ(registered.hInstance, GetModuleHandleA(nullptr));
    EXPECT_EQ(registered.hIcon, nullptr);
    EXPECT_EQ(registered.hIconSm, nullptr);
    EXPECT_EQ(registered.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(registered.hbrBackground, reinterpret_cast<HBRUSH>(16));
    EXPECT_EQ(registered.lpszMenuName, nullptr);
    EXPECT_EQ(static_cast<ATOM>(GetClassLongA(window, GCW_ATOM)), object->ClassAtom());

    // The first class-extra value is the object, the second is free.
    EXPECT_EQ(GetClassLongA(window, 0), static_cast<LONG>(reinterpret_cast<LONG_PTR>(object)));
    // GetClassLong returns 0 for a stored zero and for a failure alike. Only an error code cleared
    // beforehand tells the two apart.
    SetLastError(0);
    EXPECT_EQ(GetClassLongA(window, 4), 0);
    EXPECT_EQ(GetLastError(), 0u);

    char caption[32] = "";
    GetWindowTextA(window, caption, sizeof caption);
    EXPECT_STREQ(caption, "Form1");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), kFormStyle);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)), kFormExtendedStyle);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), object->Module());

    // Exactly one font message over the whole creation, carrying the font that the object keeps.
    ASSERT_EQ(fontsSet.size(), 1u);
    EXPECT_EQ(fontsSet[0], object->Font());
}

TEST_F(CWindowTest, TheDefaultFontSuitsTheSystemAndTheResolution) {
    const DWORD version = GetVersion();
    // The minor version counts as hundredths: 6.1 becomes 6.01 and 5.1 becomes 5.01, so the
    // comparison depends on the major version alone.
    const bool segoe = LOBYTE(LOWORD(version)) + HIBYTE(LOWORD(version)) / 100.0 >= 6.0;
    const int pixelsY = ScreenCaps(LOGPIXELSY);
    struct Case {
        float dpi;
        int32_t segoeHeight; // at a 96 DPI screen: -MulDiv(points * dpi / 96, 96, 72)
        int32_t tahomaHeight;
    };
    // The scaled point size is cut to a whole number before MulDiv rounds. Segoe UI at 144 DPI: 9
    // * 1.5 = 13.5, cut to 13, and 13 * 96 / 72 = 17.33 gives -17. At 120 DPI: 11.25 is cut to 11,
    // and 14.67 gives -15.
    const Case kCases[] = {{96, -12, -11}, {120, -15, -13}, {144, -17, -16}};
    ASSERT_EQ(pixelsY, 96) << "the heights below are worked out for a 96 DPI screen";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.dpi);
        ResetWindowClassCount();
        std::string name = "SHELL_CW_FONT_" + std::to_string(static_cast<int>(c.dpi));
        CWindow* object = Made(name.c_str(), c.dpi);
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->FontFace(), segoe ? "Segoe UI" : "Tahoma");
        // The point size stays as it was before scaling; only the height of the font follows the
        // resolution.
        EXPECT_EQ(object->FontPoints(), segoe ? 9 : 8);
        LOGFONTA font = {};
        ASSERT_EQ(GetObjectA(object->Font(), sizeof font, &font), static_cast<int>(sizeof font));
        EXPECT_EQ(font.lfHeight, segoe ? c.segoeHeight : c.tahomaHeight);
        EXPECT_EQ(font.lfWidth, 0);
        EXPECT_EQ(font.lfEscapement, 0);
        EXPECT_EQ(font.lfOrientation, 0);
        EXPECT_EQ(font.lfWeight, 400);
        EXPECT_EQ(font.lfItalic, 0);
        EXPECT_EQ(font.lfUnderline, 0);
        EXPECT_EQ(font.lfStrikeOut, 0);
        EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(font.lfOutPrecision, OUT_TT_PRECIS);
        EXPECT_EQ(font.lfClipPrecision, CLIP_DEFAULT_PRECIS);
        EXPECT_EQ(font.lfQuality, DEFAULT_QUALITY);
        EXPECT_EQ(font.lfPitchAndFamily, DEFAULT_PITCH);
        EXPECT_STREQ(font.lfFaceName, object->FontFace());
    }
}

TEST_F(CWindowTest, ReleasingTheObjectDeletesItsFont) {
    CWindow* object = Made("SHELL_CW_RELEASE", 96);
    ASSERT_NE(object, nullptr);
    HFONT font = object->Font();
    ASSERT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT));
    // The object is released by hand below, so it has to leave the list first or TearDown would
    // release it a second time.
    objects_.clear();
    CWindow::Release(object);
    // GetObjectType gives 0 for a handle that no longer names an object, which shows that the font
    // is gone.
    EXPECT_EQ(GetObjectType(font), 0u);
}

TEST_F(CWindowTest, NoHeapNoObject) {
    shell::WatchHeap(shell::kFailAll);
    EXPECT_EQ(CWindow::Make(), nullptr);
    // One request only: Make gives up after the first failure. The block is asked for zeroed and
    // in the exact size of the object.
    ASSERT_EQ(shell::HeapRequests().size(), 1u);
    EXPECT_EQ(shell::HeapRequests()[0].flags, static_cast<DWORD>(HEAP_ZERO_MEMORY));
    EXPECT_EQ(shell::HeapRequests()[0].bytes, sizeof(CWindow));
}

TEST_F(CWindowTest, TheWindowIsScaledToTheResolution) {
    struct Case {
        float dpi;
        int32_t x, y, noScale;
        RECT expected;
    };
    // Position and size are rounded separately, and the far edges are their sums. At 120 DPI with
    // x 10, the left edge is 12 and the width 625, so the right edge is 637; scaling the edge
    // itself, 510 * 1.25 = 637.5, would give 638.
    const Case kCases[] = {
        {96, 0, 0, 0, {0, 0, 500, 310}},
        {120, 0, 0, 0, {0, 0, 625, 388}}, // 310 x 1.25 = 387.5: halves to even
        {144, 0, 0, 0, {0, 0, 750, 465}},
        {120, 10, 30, 0, {12, 38, 637, 426}}, // 12.5 -> 12, 37.5 -> 38
        {120, 10, 30, 1, {10, 30, 510, 340}}, // no scaling asked for
        {119.5f, 0, 0, 0, {0, 0, 622, 386}},  // factor 119.5 / 96, DPI 120
    };
    int row = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(row);
        const std::string name = "SHELL_CW_SIZE_" + std::to_string(row++);
        CWindow* object = Made(name.c_str(), c.dpi, c.x, c.y, 500, 310, c.noScale);
        ASSERT_NE(object, nullptr);
        RECT placed;
        GetWindowRect(WindowOf(object), &placed);
        EXPECT_EQ(placed.left, c.expected.left);
        EXPECT_EQ(placed.top, c.expected.top);
        EXPECT_EQ(placed.right, c.expected.right);
        EXPECT_EQ(placed.bottom, c.expected.bottom);
        // The factors follow the resolution even in the row that asks for no scaling, so that flag
        // affects only the placing of the window.
        EXPECT_FLOAT_EQ(object->ScaleX(), c.dpi / 96.0f);
        EXPECT_FLOAT_EQ(object->ScaleY(), c.dpi / 96.0f);
        // The resolution is kept rounded while the factor uses the exact value: 119.5 is stored as
        // 120, yet 500 * 119.5 / 96 = 622.4 gives a width of 622.
        EXPECT_EQ(object->Dpi(), RoundHalfEven(c.dpi));
    }
}

TEST_F(CWindowTest, ANegativeResolutionTakesTheScreens) {
    CWindow* object = CWindow::Make();
    ASSERT_NE(object, nullptr);
    objects_.push_back(object);
    const int screen = ScreenCaps(LOGPIXELSX);
    EXPECT_EQ(object->Dpi(), screen); // from the start
    // Moves the object off its starting value first; otherwise the negative call could do nothing
    // and still pass.
    object->SetDpi(144);
    ASSERT_EQ(object->Dpi(), 144);
    object->SetDpi(-1.0f);
    EXPECT_EQ(object->Dpi(), screen);
    EXPECT_FLOAT_EQ(object->ScaleX(), screen / 96.0f);
    EXPECT_FLOAT_EQ(object->ScaleY(), screen / 96.0f);
    object->SetClassName(Text("SHELL_CW_SCREEN"));
    HWND window = nullptr;
    object->Create(nullptr, Text("Form1"), 0, 0, 500, 310, kFormStyle, kFormExtendedStyle,
                   FontNotingProc, 0, &window);
    ASSERT_NE(window, nullptr);
    windows_.push_back(window);
    RECT placed;
    GetWindowRect(window, &placed);
    // The window is placed at 0, 0, so its right and bottom edges equal its width and height.
    EXPECT_EQ(placed.right, RoundHalfEven(500 * (screen / 96.0f)));
    EXPECT_EQ(placed.bottom, RoundHalfEven(310 * (screen / 96.0f)));
}

TEST_F(CWindowTest, DefaultsForSizeAndStyle) {
    // Width 0: the system's default width, and with x 0 its default place too.
    CWindow* object = Made("SHELL_CW_DEFAULTS", 96, 0, 40, 0, 200, 0, 0);
    ASSERT_NE(object, nullptr);
    HWND window = WindowOf(object);
    // Style 0 was passed, so these bits come from Create. The mask leaves out bits that the test
    // makes no claim about.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & 0x06CF0000u, 0x06CF0000u);
    RECT placed;
    GetWindowRect(window, &placed);
    EXPECT_GT(placed.right - placed.left, 0); // not a window of width 0

    // A second Create on an object with a window does nothing.
    HWND again = nullptr;
    EXPECT_EQ(object->Create(nullptr, Text("other"), 0, 0, 10, 10, kFormStyle, kFormExtendedStyle,
                             FontNotingProc, 0, &again),
              0);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(WindowOf(object), window);
    // The second call did not register a class either, or the counter would stand at 2.
    EXPECT_EQ(WindowClassCount, 1);
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        int32_t rounded;
    };
    // Rounding halves upwards would give 63 for 62.5 and 1 for 0.5. The values just beside 2.5
    // show that only exact halves go to the even side.
    const Case kCases[] = {{387.5, 388}, {62.5, 62},  {92.5, 92}, {0.5, 0},   {1.5, 2},
                           {2.4999, 2},  {2.5001, 3}, {-0.5, 0},  {-1.5, -2}, {-2.6, -3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RoundHalfEven(c.value), c.rounded);
    }
}

} // namespace
