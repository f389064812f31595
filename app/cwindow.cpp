/*
 * Makes one window per toolkit object: Create registers a window class under a numbered name,
 * builds the default font, scales the geometry by the DPI factors and creates the window from the
 * class atom. An object comes from Make, gets its class name and DPI before Create, and goes back
 * through Release. The window procedure already runs inside CreateWindowExA, while window_ is
 * still null. WindowClassCount is shared by all objects and keeps their class names apart.
 */
#include "app/cwindow.h"

#include <commctrl.h>
#include <math.h>
#include <string.h>

#include <new>

#include "platform/system.h"

int32_t WindowClassCount = 0;

void ResetWindowClassCount() {
    WindowClassCount = 0;
}

// Splits the value into its floor and a rest in [0, 1), so negatives need no case of their own:
// -2.5 has floor -3 and rest 0.5, -3 is odd, and the result is -2. The value must fit an int32_t,
// because the cast checks no range.
int32_t RoundHalfEven(double value) {
    const double below = floor(value);
    const double rest = value - below;
    double rounded = below;
    if (rest > 0.5) {
        rounded = below + 1;
    } else if (rest == 0.5) {
        rounded = fmod(below, 2.0) == 0 ? below : below + 1;
    }
    return static_cast<int32_t>(rounded);
}

namespace {

constexpr DWORD kCommonControlsSize = 8;
constexpr DWORD kAllCommonControlClasses = 0x7FFF;
static_assert(sizeof(INITCOMMONCONTROLSEX) == kCommonControlsSize, "INITCOMMONCONTROLSEX layout");

// Windows 6.0 brought Segoe UI as the interface font; before it, Tahoma.
constexpr double kSegoeFirstVersion = 6.0;
constexpr char kNewFontFace[] = "Segoe UI";
constexpr int32_t kNewFontPoints = 9;
constexpr char kOldFontFace[] = "Tahoma";
constexpr int32_t kOldFontPoints = 8;
constexpr int kPointsPerInch = 72;
constexpr LONG kNormalWeight = 400;

// The resolution the toolkit's sizes are given in.
constexpr float kDesignDpi = 96.0f;

constexpr UINT kClassSize = 48;
static_assert(sizeof(WNDCLASSEXA) == kClassSize, "WNDCLASSEXA layout");
constexpr UINT kClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS; // 0x000B
constexpr int kClassExtraBytes = 8;                                // the first 4: the object
constexpr int kWindowExtraBytes = 4;
// Windows takes a system colour index plus one in place of a brush handle; without the one, index
// 0 would read as no brush.
constexpr INT_PTR kClassBackground = COLOR_BTNFACE + 1; // 16
constexpr char kRegisteredNameFormat[] = "%s:%d";

constexpr int32_t kUseDefault = static_cast<int32_t>(CW_USEDEFAULT);
constexpr uint32_t kNoStyle = 0;
constexpr uint32_t kAllStyleBits = 0xFFFFFFFF;
constexpr uint32_t kDefaultStyle = 0x06CF0000; // clip siblings and children, overlapped window
constexpr uint32_t kDefaultExtendedStyle = 0x00010100; // control parent, window edge

int ScreenCaps(int index) {
    HDC screen = GetDC(nullptr);
    const int value = GetDeviceCaps(screen, index);
    ReleaseDC(nullptr, screen);
    return value;
}

// Cuts to capacity - 1 bytes and then adds the zero, so the source needs none. The capacity must
// be at least 1, or the subtraction wraps around.
void CopyBounded(char* to, size_t capacity, const char* from, size_t size) {
    if (size > capacity - 1) size = capacity - 1;
    memcpy(to, from, size);
    to[size] = '\0';
}

int32_t Scaled(int32_t value, float factor) {
    // The default marker is a code and not a measure; multiplied, it would lose its meaning. Other
    // values scale: 310 at factor 1.25 is 387.5 and becomes 388.
    if (value == kUseDefault) return value;
    return RoundHalfEven(static_cast<double>(static_cast<float>(value) * factor));
}

} // namespace

CWindow* CWindow::Make() {
    void* block = Sys.HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CWindow));
    if (!block) return nullptr;
    return new (block) CWindow();
}

void CWindow::Release(CWindow* object) {
    if (!object) return;
    // Placement new has no matching delete, so the destructor runs by hand, before the block it
    // works on is given back.
    object->~CWindow();
    HeapFree(GetProcessHeap(), 0, object);
}

CWindow::CWindow() {
    module_ = GetModuleHandleA(nullptr);
    const DWORD version = GetVersion();
    // The low byte is the major version and the next one the minor: 6.1 becomes 6.01 and 5.1
    // becomes 5.01, which still compare in the right order.
    const double release = LOBYTE(LOWORD(version)) + HIBYTE(LOWORD(version)) / 100.0;
    if (release >= kSegoeFirstVersion) {
        CopyBounded(fontFace_, sizeof fontFace_, kNewFontFace, sizeof kNewFontFace - 1);
        fontPoints_ = kNewFontPoints;
    } else {
        CopyBounded(fontFace_, sizeof fontFace_, kOldFontFace, sizeof kOldFontFace - 1);
        fontPoints_ = kOldFontPoints;
    }
    // Zeroed factors would shrink a window made before any SetDpi to nothing.
    SetDpi(kScreenDpi);
    INITCOMMONCONTROLSEX controls = {kCommonControlsSize, kAllCommonControlClasses};
    InitCommonControlsEx(&controls);
}

// The window outlives the object; its font does not, so it is not left behind.
CWindow::~CWindow() {
    if (font_) DeleteObject(font_);
}

int32_t CWindow::SetClassName(const Text& name) {
    CopyBounded(className_, sizeof className_, name.Data(), name.Size());
    return 0;
}

// The factors use the DPI as given, while dpi_ keeps it rounded for the font arithmetic: 144 gives
// 1.5 on both axes.
int32_t CWindow::SetDpi(float dpi) {
    dpi_ = RoundHalfEven(dpi);
    if (dpi_ < 0) {
        dpi_ = ScreenCaps(LOGPIXELSX);
        // The argument is replaced too, or the factors would come out negative.
        dpi = static_cast<float>(dpi_);
    }
    scaleX_ = dpi / kDesignDpi;
    scaleY_ = dpi / kDesignDpi;
    return 0;
}

ATOM CWindow::RegisterFormClass(WNDPROC procedure) {
    // Room for the longest name, the colon, up to 11 characters of a 32-bit number and the zero;
    // wsprintfA is not told the buffer's size.
    char registered[kClassNameCapacity + 16];
    wsprintfA(registered, kRegisteredNameFormat, className_, WindowClassCount);
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = kClassSize;
    windowClass.style = kClassStyle;
    windowClass.lpfnWndProc = procedure;
    windowClass.cbClsExtra = kClassExtraBytes;
    windowClass.cbWndExtra = kWindowExtraBytes;
    windowClass.hInstance = module_;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(kClassBackground);
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = registered;
    windowClass.hIconSm = nullptr;
    const ATOM atom = RegisterClassExA(&windowClass);
    // Counted only on success, so a failed registration leaves its number for the next try.
    if (atom) ++WindowClassCount;
    return atom;
}

void CWindow::CreateDefaultFont() {
    // A font is already here when an earlier Create came this far but made no window.
    if (font_) DeleteObject(font_);
    const int pixelsY = ScreenCaps(LOGPIXELSY);
    int points = fontPoints_;
    // Corrects the points for a DPI other than the screen's: 9 points at 144 on a 96 DPI screen
    // give 13 in whole numbers, and the height below becomes -17. The minus sign asks for
    // character height instead of cell height.
    if (pixelsY != 0) points = fontPoints_ * dpi_ / pixelsY;
    LOGFONTA font = {};
    font.lfHeight = -MulDiv(points, pixelsY, kPointsPerInch);
    font.lfWeight = kNormalWeight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_TT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH;
    CopyBounded(font.lfFaceName, sizeof font.lfFaceName, fontFace_, strlen(fontFace_));
    font_ = CreateFontIndirectA(&font);
}

int32_t CWindow::Create(HWND parent, const Text& caption, int32_t x, int32_t y, int32_t width,
                        int32_t height, uint32_t style, uint32_t extendedStyle, WNDPROC procedure,
                        int32_t noScale, HWND* window) {
    // One window per object: a further call changes nothing and leaves *window unwritten. As
    // failures answer 0 too, success shows only in the handle.
    if (window_) return 0;
    if (width == 0) {
        width = kUseDefault;
        if (x == 0) x = kUseDefault;
    }
    atom_ = RegisterFormClass(procedure);
    if (!atom_) return 0;
    if (style == kNoStyle || style == kAllStyleBits) style = kDefaultStyle;
    if (extendedStyle == kNoStyle || extendedStyle == kAllStyleBits) {
        extendedStyle = kDefaultExtendedStyle;
    }
    CreateDefaultFont();
    if (!noScale) {
        x = Scaled(x, scaleX_);
        width = Scaled(width, scaleX_);
        y = Scaled(y, scaleY_);
        height = Scaled(height, scaleY_);
    }
    // The window procedure finds the object through this cell during WM_CREATE.
    CWindow* cell = this;
    HWND made =
        CreateWindowExA(extendedStyle, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(atom_)),
                        caption.Empty() ? nullptr : caption.Data(), style, x, y, width, height,
                        parent, nullptr, module_, &cell);
    // Also reached when WM_CREATE answered -1; the font then stays in font_ until the next Create
    // or the destructor.
    if (!made) return 0;
    window_ = made;
    // Each Create registers a class of its own, so class storage serves this single window. It is
    // filled only after WM_CREATE has run.
    SetClassLongA(made, kObjectClassOffset, static_cast<LONG>(reinterpret_cast<LONG_PTR>(this)));
    // From here on className_ holds the registered name with its number, no longer the name that
    // was set.
    GetClassNameA(made, className_, static_cast<int>(sizeof className_));
    SendMessageA(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (window) *window = made;
    return 0;
}

int32_t CWindow::GetWindowHandle(HWND* window) const {
    // The handle is not checked for life; a window destroyed since is still reported, so callers
    // test it with IsWindow.
    if (window) *window = window_;
    return 0;
}
