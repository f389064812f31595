/*
 * Serves forms and their controls through data hung on window properties: a FormRecord and two
 * heap-held texts. On WM_SIZE the main form's procedure first has each child's rectangle captured
 * and then laid out from that capture; since the first capture stays the base, rounding does not
 * build up over many resizes. ModalMessageLoop shares the record with the WM_CLOSE handler, which
 * reads the owner and modal mark set here, and uses ActiveFormWindow, set on activation, for the
 * dialog keys.
 */
#include "app/designer_runtime.h"

#include <string.h>

#include "app/cwindow.h"
#include "platform/system.h"

HWND ActiveFormWindow = nullptr;

namespace {

constexpr int32_t kObjectFound = 0;
constexpr int32_t kObjectMissing = -1;
constexpr size_t kMinimumRuleSize = 7; // "S,S,S,S": four one-letter items
constexpr size_t kRuleEdges = 4;       // left, top, right, bottom
constexpr double kWholeGrowth = 100.0;
constexpr UINT kPointsOfRect = 2;

struct RuleItem {
    const char* bytes;
    size_t size;
};

void StoreTag(HWND window, const char* property, const Text& text) {
    if (!IsWindow(window)) return;
    HANDLE heap = GetProcessHeap();
    void* previous = GetPropA(window, property);
    if (previous) HeapFree(heap, 0, previous);
    const char* bytes = text.Data();
    size_t size = text.Size();
    // A text that brings its own zero needs no extra byte: "ab" with or without it takes 3. An
    // empty text still gets a block of one zero byte.
    const bool terminated = size > 0 && bytes[size - 1] == '\0';
    char* block =
        static_cast<char*>(Sys.HeapAlloc(heap, HEAP_ZERO_MEMORY, terminated ? size : size + 1));
    if (block) {
        // Up to and including the first zero; the zeroed block supplies it.
        const void* zero = memchr(bytes, '\0', size);
        if (zero) size = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
        memcpy(block, bytes, size);
    }
    // Set even when the allocation failed: the null replaces the address of the block freed above,
    // which the next call would otherwise free again.
    SetPropA(window, property, block);
}

size_t RuleSize(const char* rule) {
    size_t size = 0;
    // The bound matters because the rule field may be full without a zero, and the record's
    // creation data follows it directly.
    while (size < kLayoutRuleCapacity - 1 && rule[size] != '\0')
        ++size;
    return size;
}

// Missing items stay empty, and an empty item keeps its edge where it was.
void SplitRule(const char* rule, size_t size, RuleItem* items) {
    for (size_t edge = 0; edge < kRuleEdges; ++edge)
        items[edge] = {rule + size, 0};
    size_t edge = 0;
    size_t start = 0;
    // Runs one step past the last character so that the end closes an item just as a comma does:
    // "S,FR,S,F50" gives S, FR, S and F50. A fifth item is dropped.
    for (size_t at = 0; at <= size && edge < kRuleEdges; ++at) {
        if (at == size || rule[at] == ',') {
            items[edge++] = {rule + start, at - start};
            start = at + 1;
        }
    }
}

// A decimal number with an optional sign and fraction, nothing else.
bool ParseNumber(const char* bytes, size_t size, double* number) {
    size_t at = 0;
    bool negative = false;
    if (at < size && (bytes[at] == '-' || bytes[at] == '+')) negative = bytes[at++] == '-';
    double value = 0;
    size_t digits = 0;
    for (; at < size && bytes[at] >= '0' && bytes[at] <= '9'; ++at, ++digits) {
        value = value * 10 + (bytes[at] - '0');
    }
    if (at < size && bytes[at] == '.') {
        double scale = 0.1;
        for (++at; at < size && bytes[at] >= '0' && bytes[at] <= '9'; ++at, ++digits) {
            value += (bytes[at] - '0') * scale;
            scale /= 10;
        }
    }
    // Digits on either side of the point count, so ".5" and "5." pass while "-" and "." fail.
    // Anything left over, as in "50%", fails too, and *number stays untouched.
    if (digits == 0 || at != size) return false;
    *number = negative ? -value : value;
    return true;
}

// One edge: "S" scales with the parent, "F" + L/T/R/B or a percentage follows
// that share of the parent's growth.
double EdgeFor(const RuleItem& item, double captured, double capturedSize, double newSize) {
    // With an edge at 100 and a parent grown from 400 to 600, the growth is 200: "S" gives 150,
    // "FR" 300, "F50" 200 and "FL" 100.
    const double growth = newSize - capturedSize;
    if (item.size == 1 && item.bytes[0] == 'S') {
        // A parent captured with no extent has no ratio to scale by, so the edge stays put instead
        // of dividing by zero.
        return capturedSize != 0 ? captured * newSize / capturedSize : captured;
    }
    if (item.size >= 2 && item.bytes[0] == 'F') {
        const char anchor = item.bytes[1];
        if (item.size == 2 && (anchor == 'L' || anchor == 'T')) return captured;
        if (item.size == 2 && (anchor == 'R' || anchor == 'B')) return captured + growth;
        double percent = 0;
        if (ParseNumber(item.bytes + 1, item.size - 1, &percent)) {
            return captured + growth * percent / kWholeGrowth;
        }
    }
    // An empty or unknown item, such as "FX", leaves the edge at its captured place.
    return captured;
}

} // namespace

FormRecord* FormRecordOf(HWND window) {
    return static_cast<FormRecord*>(GetPropA(window, kFormRecordProperty));
}

void SetFormTag(HWND window, const Text& text) {
    StoreTag(window, kFormTagProperty, text);
}

void SetFormTag2(HWND window, const Text& text) {
    StoreTag(window, kFormTag2Property, text);
}

int32_t AttachCreateParams(HWND window, LPARAM creationData) {
    CREATESTRUCTA* create = reinterpret_cast<CREATESTRUCTA*>(creationData);
    FormRecord* record = FormRecordOf(window);
    if (record) record->CreationData = create;
    CWindow* object = nullptr;
    if (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_MDICHILD) {
        // An MDI child's creation parameter belongs to the MDI client.
        object = reinterpret_cast<CWindow*>(
            static_cast<LONG_PTR>(GetClassLongA(window, kObjectClassOffset)));
    } else if (create && create->lpCreateParams) {
        // The creation parameter is the address of a pointer to the object, as CWindow::Create
        // passes it, hence the extra dereference.
        object = *static_cast<CWindow* const*>(create->lpCreateParams);
    }
    return object ? kObjectFound : kObjectMissing;
}

BOOL CALLBACK CaptureChildRect(HWND child, LPARAM) {
    FormRecord* record = FormRecordOf(child);
    // The first capture stands. Capturing again on a later WM_SIZE would turn an already moved
    // rectangle into the new base.
    if (!record || record->RectanglesCaptured == kRectanglesCaptured) return TRUE;
    // The enumeration also reaches nested controls, so each is measured against its direct parent
    // and not the form.
    HWND parent = GetParent(child);
    RECT client = {};
    GetClientRect(parent, &client);
    RECT placed = {};
    GetWindowRect(child, &placed);
    // The window rectangle comes in screen coordinates; its two corners are converted as two
    // points into those SetWindowPos expects for a child.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), kPointsOfRect);
    record->ParentClientRect = client;
    record->ChildRect = placed;
    record->RectanglesCaptured = kRectanglesCaptured;
    return TRUE;
}

BOOL CALLBACK LayoutChild(HWND child, LPARAM) {
    FormRecord* record = FormRecordOf(child);
    if (!record || record->RectanglesCaptured == 0) return TRUE;
    char rule[kLayoutRuleCapacity];
    const size_t size = RuleSize(record->LayoutRule);
    if (size < kMinimumRuleSize) return TRUE;
    memcpy(rule, record->LayoutRule, size);
    rule[size] = '\0';
    // Done on the copy, so "fr" works like "FR" and the record keeps the rule as it was written.
    CharUpperBuffA(rule, static_cast<DWORD>(size));
    RuleItem items[kRuleEdges];
    SplitRule(rule, size, items);

    RECT client = {};
    GetClientRect(GetParent(child), &client);
    const RECT was = record->ChildRect;
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    const double oldWidth = record->ParentClientRect.right;
    const double oldHeight = record->ParentClientRect.bottom;
    const double left = EdgeFor(items[0], was.left, oldWidth, client.right);
    const double top = EdgeFor(items[1], was.top, oldHeight, client.bottom);
    const double right = EdgeFor(items[2], was.right, oldWidth, client.right);
    const double bottom = EdgeFor(items[3], was.bottom, oldHeight, client.bottom);
    // The null second argument is ignored under SWP_NOZORDER, so the controls keep their stacking
    // order.
    SetWindowPos(child, nullptr, RoundHalfEven(left), RoundHalfEven(top),
                 RoundHalfEven(right - left), RoundHalfEven(bottom - top), SWP_NOZORDER);
    return TRUE;
}

// A colour field flagged as a system colour keeps its COLOR_ index, which the
// colour messages look up afresh each time; only the brush made from the back
// colour's index is made anew.
BOOL CALLBACK RefreshChildColors(HWND child, LPARAM) {
    FormRecord* record = FormRecordOf(child);
    if (!record || !record->ColorsOn) return TRUE;
    // A plain colour does not depend on the system's scheme, so its brush is left alone.
    if (record->BackColorIsSystem) {
        if (record->Brush) DeleteObject(record->Brush);
        record->Brush = GetSysColorBrush(record->BackColor);
    }
    return TRUE;
}

int32_t ModalMessageLoop(HWND form, HWND owner) {
    FormRecord* record = FormRecordOf(form);
    if (record) {
        // Set before any message is handled, because WM_CLOSE relies on both to enable the owner
        // again while the form still exists.
        record->Owner = owner;
        record->ModalMark = kModalRunning;
    }
    if (owner) EnableWindow(owner, FALSE);
    ShowWindow(form, SW_SHOWNORMAL);

    int32_t quitCode = 0;
    MSG message = {};
    for (;;) {
        // Tested before GetMessageA, which would otherwise return the form's own quit as 0 and
        // have it posted on to the outer loop.
        if (!IsWindow(form)) {
            // The form's WM_DESTROY posted a quit meant for this loop alone.
            if (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
                quitCode = static_cast<int32_t>(message.wParam);
            }
            break;
        }
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // GetMessageA answers -1 on an error, when the message holds nothing to dispatch.
        if (got == -1) break;
        if (got == 0) {
            // Someone else asked the thread to quit: leave it for the outer loop too.
            quitCode = static_cast<int32_t>(message.wParam);
            // GetMessageA has already taken the quit out of the queue, so it has to be posted
            // anew.
            PostQuitMessage(quitCode);
            break;
        }
        // Looked up on every turn, since a dispatched message may have destroyed the form and
        // freed its record.
        record = FormRecordOf(form);
        if (record && record->AcceleratorTable &&
            TranslateAcceleratorA(form, record->AcceleratorTable, &message)) {
            continue;
        }
        // Accelerators went first; here Tab, arrows and the like move the focus, and a message
        // used up this way must not be dispatched again.
        if (ActiveFormWindow && IsDialogMessageA(ActiveFormWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (IsWindow(form)) {
        // Left by a foreign quit: the owner must not stay disabled.
        record = FormRecordOf(form);
        // Cleared so that a later WM_CLOSE treats the form as modeless and leaves the owner alone.
        if (record) record->ModalMark = 0;
        if (owner) EnableWindow(owner, TRUE);
    }
    return quitCode;
}
