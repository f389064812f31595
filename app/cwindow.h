// The window toolkit: registers a form's window class and creates the window
// scaled to the screen's resolution, with a default font of the system's era.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/text.h"

// Nearest integer, a tie going to the even neighbour (387.5 -> 388, 62.5 -> 62).
int32_t RoundHalfEven(double value);

// Classes registered so far in the process; the next class name ends in it.
extern int32_t WindowClassCount;
void ResetWindowClassCount();

constexpr size_t kClassNameCapacity = 260; // 259 characters and the zero
// The class-extra value that holds a window's toolkit object.
constexpr int kObjectClassOffset = 0;
// Given to SetDpi: take the screen's resolution.
constexpr float kScreenDpi = -1.0f;
constexpr size_t kFontFaceCapacity = LF_FACESIZE;

class CWindow {
  public:
    // A new object on the process heap; NULL when the heap has no room.
    static CWindow* Make();
    // Destroys the object (and its font) and gives its block back.
    static void Release(CWindow* object);

    // Every operation answers 0.
    int32_t SetClassName(const Text& name);
    // A negative DPI takes the screen's LOGPIXELSX.
    int32_t SetDpi(float dpi);
    int32_t Create(HWND parent, const Text& caption, int32_t x, int32_t y, int32_t width,
                   int32_t height, uint32_t style, uint32_t extendedStyle, WNDPROC procedure,
                   int32_t noScale, HWND* window);
    int32_t GetWindowHandle(HWND* window) const;

    HMODULE Module() const { return module_; }
    int32_t Dpi() const { return dpi_; }
    float ScaleX() const { return scaleX_; }
    float ScaleY() const { return scaleY_; }
    const char* ClassName() const { return className_; }
    const char* FontFace() const { return fontFace_; }
    int32_t FontPoints() const { return fontPoints_; }
    ATOM ClassAtom() const { return atom_; }
    HFONT Font() const { return font_; }

  private:
    CWindow();
    ~CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    ATOM RegisterFormClass(WNDPROC procedure);
    void CreateDefaultFont();

    HMODULE module_ = nullptr;
    int32_t dpi_ = 0;
    float scaleX_ = 0;
    float scaleY_ = 0;
    char className_[kClassNameCapacity] = {};
    char fontFace_[kFontFaceCapacity] = {};
    int32_t fontPoints_ = 0;
    ATOM atom_ = 0;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
};
