#include "app/main_form.h"

#include <string.h>

#include "app/cwindow.h"
#include "app/designer_runtime.h"
#include "guard/session_end.h"
#include "guard/work_period.h"
#include "platform/system.h"

FormCreationProc FormCreationHandler = RunWorkPeriod;
int32_t FormUserValue = 0;
int32_t FormCreationsRunning = 0;

namespace {

constexpr LRESULT kRefuseCreation = -1;
constexpr WPARAM kSysCommandMask = 0xFFFFFFF0; // the low four bits are the system's own
constexpr char kEditClass[] = "EDIT";
constexpr size_t kEditClassSize = sizeof kEditClass - 1;
constexpr int kQuitCode = 0;
constexpr int32_t kScaled = 0; // the no-scale flag off

// The handler gets the address of MainFormProc's own window argument.
LRESULT OnCreate(HWND& window, UINT message, WPARAM wParam, LPARAM lParam) {
    FormRecord* record = static_cast<FormRecord*>(
        Sys.HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(FormRecord)));
    if (!record) return kRefuseCreation;
    SetPropA(window, kFormRecordProperty, record);
    record->CreationMark = kRecordCreated;
    record->Window = window;
    const int32_t userValue = FormUserValue;
    SetFormTag(window, Text());
    SetFormTag2(window, Text());
    AttachCreateParams(window, lParam);
    ++FormCreationsRunning;
    const int32_t result = FormCreationHandler(&window, userValue);
    --FormCreationsRunning;
    if (result != 0) return result;
    FormUserValue = 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

void FreeTag(HWND window, const char* property) {
    void* block = GetPropA(window, property);
    if (!block) return;
    HeapFree(GetProcessHeap(), 0, block);
    RemovePropA(window, property);
}

void OnDestroy(HWND window, FormRecord* record) {
    if (record) {
        if (record->Brush) DeleteObject(record->Brush);
        if (record->AcceleratorTable) DestroyAcceleratorTable(record->AcceleratorTable);
        if (record->TimerId) KillTimer(nullptr, record->TimerId);
        HeapFree(GetProcessHeap(), 0, record);
        FreeTag(window, kFormTagProperty);
        FreeTag(window, kFormTag2Property);
    }
    RemovePropA(window, kFormRecordProperty);
    PostQuitMessage(kQuitCode);
}

COLORREF ColorOf(int32_t isSystem, COLORREF color) {
    return isSystem ? GetSysColor(static_cast<int>(color)) : color;
}

// A child's colours come from its record, or from the focused window's.
LRESULT OnChildColor(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND child = reinterpret_cast<HWND>(lParam);
    FormRecord* record = FormRecordOf(child);
    if (!record) record = FormRecordOf(GetFocus());
    if (!record || !record->ColorsOn) return DefWindowProcA(window, message, wParam, lParam);
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, ColorOf(record->TextColorIsSystem, record->TextColor));
    SetBkColor(dc, ColorOf(record->BackColorIsSystem, record->BackColor));
    char name[kClassNameCapacity];
    const int size = GetClassNameA(record->Window, name, static_cast<int>(sizeof name));
    LRESULT result = reinterpret_cast<LRESULT>(record->Brush);
    if (size > 0) CharUpperBuffA(name, static_cast<DWORD>(size));
    if (size == static_cast<int>(kEditClassSize) && memcmp(name, kEditClass, kEditClassSize) == 0) {
        SetBkMode(dc, OPAQUE);
        if (!IsWindowEnabled(child)) {
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
    } else {
        SetBkMode(dc, TRANSPARENT);
    }
    return result;
}

// Reached only when a form's creation handler came back with a window.
void RunMadeForm(HWND form, HWND parent, int32_t modal) {
    if (modal) {
        ModalMessageLoop(form, parent);
        return;
    }
    // The toolkit object goes when ShowMainForm returns; a modeless form
    // must not keep pointing at it.
    SetClassLongA(form, kObjectClassOffset, 0);
    ShowWindow(form, SW_SHOWNORMAL);
}

// wParam: the session ends now (the process with it), or the end was called off.
void OnEndSession(WPARAM ending) {
    if (ending) {
        EndWithSession();
    } else {
        ResumeAfterCancelledSessionEnd();
    }
}

} // namespace

LRESULT CALLBACK MainFormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    FormRecord* record = nullptr;
    if (message != WM_CREATE && window) record = FormRecordOf(window);

    if (message == WM_SIZE) {
        EnumChildWindows(window, CaptureChildRect, 0);
        if (wParam != SIZE_MINIMIZED) EnumChildWindows(window, LayoutChild, 0);
    }
    if (message == WM_ACTIVATE) ActiveFormWindow = wParam == 0 ? nullptr : window;

    switch (message) {
    case WM_GETMINMAXINFO: {
        if (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_MDICHILD) break;
        // The system's limits stand; the form adds none.
        DefWindowProcA(window, message, wParam, lParam);
        return 0;
    }
    case WM_SYSCOMMAND: {
        if ((wParam & kSysCommandMask) != SC_CLOSE) break;
        SendMessageA(window, WM_CLOSE, wParam, lParam);
        return 0;
    }
    case WM_SETFOCUS: {
        if (record) SetFocus(record->FocusWindow);
        break;
    }
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED: {
        EnumChildWindows(window, RefreshChildColors, 0);
        break;
    }
    case WM_CLOSE: {
        // Any program may send it; the work period ends only by its time or
        // with the session, so the form stays, and with it the session end.
        if (FormCreationsRunning > 0) return 0;
        if (record && record->ModalMark != 0) {
            EnableWindow(record->Owner, TRUE);
            SetActiveWindow(record->Owner);
            ShowWindow(window, SW_HIDE);
        }
        break;
    }
    case WM_DESTROY: {
        OnDestroy(window, record);
        return 0;
    }
    case WM_CREATE: return OnCreate(window, message, wParam, lParam);
    case WM_QUERYENDSESSION: return AgreeToSessionEnd();
    case WM_ENDSESSION: {
        OnEndSession(wParam);
        return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: return OnChildColor(window, message, wParam, lParam);
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int32_t ShowMainForm(HWND parent, int32_t modal, int32_t userValue) {
    CWindow* toolkit = CWindow::Make();
    if (!toolkit) return kNoForm;
    toolkit->SetClassName(Text(kMainFormClassName));
    FormUserValue = userValue;
    toolkit->SetDpi(kScreenDpi);
    HWND created = nullptr;
    // In the program the work period runs and ends the process inside this call.
    toolkit->Create(parent, Text(kMainFormCaption), kMainFormX, kMainFormY, kMainFormWidth,
                    kMainFormHeight, kMainFormStyle, kMainFormExtendedStyle, MainFormProc, kScaled,
                    &created);
    HWND form = nullptr;
    toolkit->GetWindowHandle(&form);
    int32_t result = kNoForm;
    if (IsWindow(form)) {
        RunMadeForm(form, parent, modal);
        result = kFormRan;
    }
    CWindow::Release(toolkit);
    return result;
}
