// The form designer's runtime: a record and two tag texts per form window in
// window properties, the layout and colours of child controls, and the
// message loop of a form run modally.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/text.h"

// The record is shared as raw memory whose handle and address fields are 32
// bits wide, so only a 32-bit build lays it out right.
static_assert(sizeof(void*) == 4, "FormRecord needs 32-bit handles and addresses");

constexpr size_t kLayoutRuleCapacity = 30; // 29 characters and the zero

// Packed: the creation data sits at offset 138, unaligned, which x86 reads fine.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4121) // alignment of a member was sensitive to packing
#endif
#pragma pack(push, 1)
struct FormRecord {
    int32_t Reserved0;
    HWND Window;
    HWND Owner; // disabled while the form runs modally
    int32_t CreationMark;
    int32_t ModalMark;
    int32_t Reserved20;
    HACCEL AcceleratorTable;
    int32_t Reserved28;
    UINT_PTR TimerId; // a thread timer, made without a window
    int32_t Reserved36;
    HWND FocusWindow;
    int32_t Reserved44;
    int32_t ColorsOn;
    int32_t TextColorIsSystem; // TextColor holds a COLOR_ index
    int32_t BackColorIsSystem; // BackColor holds a COLOR_ index
    HBRUSH Brush;
    COLORREF TextColor;
    COLORREF BackColor;
    int32_t RectanglesCaptured;
    RECT ParentClientRect;
    RECT ChildRect; // in the parent's client coordinates
    char LayoutRule[kLayoutRuleCapacity];
    CREATESTRUCTA* CreationData; // valid only during WM_CREATE
};
#pragma pack(pop)
#if defined(_MSC_VER)
#pragma warning(pop)
#endif

static_assert(sizeof(FormRecord) == 142, "FormRecord is 142 bytes");
static_assert(offsetof(FormRecord, Reserved0) == 0, "FormRecord layout");
static_assert(offsetof(FormRecord, Window) == 4, "FormRecord layout");
static_assert(offsetof(FormRecord, Owner) == 8, "FormRecord layout");
static_assert(offsetof(FormRecord, CreationMark) == 12, "FormRecord layout");
static_assert(offsetof(FormRecord, ModalMark) == 16, "FormRecord layout");
static_assert(offsetof(FormRecord, Reserved20) == 20, "FormRecord layout");
static_assert(offsetof(FormRecord, AcceleratorTable) == 24, "FormRecord layout");
static_assert(offsetof(FormRecord, Reserved28) == 28, "FormRecord layout");
static_assert(offsetof(FormRecord, TimerId) == 32, "FormRecord layout");
static_assert(offsetof(FormRecord, Reserved36) == 36, "FormRecord layout");
static_assert(offsetof(FormRecord, FocusWindow) == 40, "FormRecord layout");
static_assert(offsetof(FormRecord, Reserved44) == 44, "FormRecord layout");
static_assert(offsetof(FormRecord, ColorsOn) == 48, "FormRecord layout");
static_assert(offsetof(FormRecord, TextColorIsSystem) == 52, "FormRecord layout");
static_assert(offsetof(FormRecord, BackColorIsSystem) == 56, "FormRecord layout");
static_assert(offsetof(FormRecord, Brush) == 60, "FormRecord layout");
static_assert(offsetof(FormRecord, TextColor) == 64, "FormRecord layout");
static_assert(offsetof(FormRecord, BackColor) == 68, "FormRecord layout");
static_assert(offsetof(FormRecord, RectanglesCaptured) == 72, "FormRecord layout");
static_assert(offsetof(FormRecord, ParentClientRect) == 76, "FormRecord layout");
static_assert(offsetof(FormRecord, ChildRect) == 92, "FormRecord layout");
static_assert(offsetof(FormRecord, LayoutRule) == 108, "FormRecord layout");
static_assert(offsetof(FormRecord, CreationData) == 138, "FormRecord layout");

// Window properties (ANSI names) of a form window.
constexpr char kFormRecordProperty[] = "FLY_PTR";
constexpr char kFormTagProperty[] = "FLY_TAGPROPERTY";
constexpr char kFormTag2Property[] = "FLY_TAGPROPERTY2";

constexpr int32_t kRecordCreated = 1;
constexpr int32_t kRectanglesCaptured = 1;
constexpr int32_t kModalRunning = 1;

// The form that was activated last, 0 once a form is deactivated; the modal
// loop gives it the dialog keys.
extern HWND ActiveFormWindow;

// The window's record, NULL when it has none.
FormRecord* FormRecordOf(HWND window);

// Keeps a copy of the text, zero-terminated, in a process-heap block under
// "FLY_TAGPROPERTY" (SetFormTag2: "FLY_TAGPROPERTY2"), freeing the block before.
void SetFormTag(HWND window, const Text& text);
void SetFormTag2(HWND window, const Text& text);

// Notes the CREATESTRUCT in the window's record; 0 when the window's toolkit
// object is found, -1 when not.
int32_t AttachCreateParams(HWND window, LPARAM creationData);

// EnumChildWindows callbacks; each answers TRUE so every descendant is seen.
BOOL CALLBACK CaptureChildRect(HWND child, LPARAM unused);
BOOL CALLBACK LayoutChild(HWND child, LPARAM unused);
BOOL CALLBACK RefreshChildColors(HWND child, LPARAM unused);

// Runs the form with owner disabled until the form is gone or the thread is
// told to quit; the quit code, 0 when none came.
int32_t ModalMessageLoop(HWND form, HWND owner);
