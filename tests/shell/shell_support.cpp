#include "shell/shell_support.h"

#include <gtest/gtest.h>

#include "app/main_form.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace shell {

namespace {

MessageLog* activeLog = nullptr;
SIZE_T heapFailSize = kFailNone;
std::vector<HeapRequest> heapRequests;

LPVOID WINAPI WatchedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    void* block = nullptr;
    // A refused request is still recorded, with a null block, so tests can count on seeing it in
    // the list.
    if (heapFailSize != kFailAll && heapFailSize != bytes) block = HeapAlloc(heap, flags, bytes);
    heapRequests.push_back({flags, bytes, block});
    return block;
}

} // namespace

unsigned PropertiesOf(HWND window) {
    unsigned held = 0;
    if (GetPropA(window, kFormRecordProperty)) held |= kHasRecord;
    if (GetPropA(window, kFormTagProperty)) held |= kHasTag;
    if (GetPropA(window, kFormTag2Property)) held |= kHasTag2;
    return held;
}

MessageLog::MessageLog(HWND existing) {
    // Set before the hook is installed, because the hook and the recorder find the log through
    // this pointer alone.
    activeLog = this;
    hook_ = SetWindowsHookExA(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
    EXPECT_NE(hook_, nullptr);
    if (existing) Watch(existing);
}

MessageLog::~MessageLog() {
    if (hook_) UnhookWindowsHookEx(hook_);
    // Windows watched so far keep Recorder as their procedure. With no active log it just forwards
    // to MainFormProc, so they may outlive the log.
    activeLog = nullptr;
}

// Recorder calls MainFormProc directly and not the procedure replaced here, so this suits only
// windows that already use MainFormProc.
void MessageLog::Watch(HWND form) {
    SetWindowLongPtrA(form, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder));
}

LRESULT CALLBACK MessageLog::CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    HWND made = reinterpret_cast<HWND>(wParam);
    // This code arrives before the new window gets its first creation message, so the log misses
    // none of them. Comparing the class procedure leaves controls and other windows alone.
    if (code == HCBT_CREATEWND && activeLog &&
        static_cast<ULONG_PTR>(GetClassLongPtrA(made, GCLP_WNDPROC)) ==
            reinterpret_cast<ULONG_PTR>(MainFormProc)) {
        activeLog->Watch(made);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK MessageLog::Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The message is handled first, so the entry shows the result and the properties as they are
    // afterwards. Messages sent while another is being handled therefore stand before it in the
    // log: WM_DESTROY comes ahead of the WM_CLOSE that caused it.
    const LRESULT result = MainFormProc(window, message, wParam, lParam);
    if (activeLog) {
        char windowClass[64] = "";
        GetClassNameA(window, windowClass, sizeof windowClass);
        Answered entry = {window, message, wParam,     lParam, result, PropertiesOf(window),
                          {},     {},      windowClass};
        // The limits are copied because the structure belongs to the sender and can't be relied on
        // after the call.
        if (message == WM_GETMINMAXINFO && lParam) {
            const MINMAXINFO* limits = reinterpret_cast<const MINMAXINFO*>(lParam);
            entry.minTrack = limits->ptMinTrackSize;
            entry.maxTrack = limits->ptMaxTrackSize;
        }
        activeLog->entries_.push_back(entry);
    }
    return result;
}

// Gives the index of the first match, or -1, so callers must check it before they index Entries().
int MessageLog::Find(HWND window, UINT message) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].window == window && entries_[i].message == message)
            return static_cast<int>(i);
    }
    return -1;
}

int MessageLog::FindOfClass(const char* windowClass, UINT message) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].message == message && entries_[i].windowClass == windowClass) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void WatchHeap(SIZE_T failSize) {
    heapFailSize = failSize;
    heapRequests.clear();
    Sys.HeapAlloc = WatchedHeapAlloc;
}

const std::vector<HeapRequest>& HeapRequests() {
    return heapRequests;
}

RecordingHandler Handler;

std::string Bytes(const void* data, size_t size) {
    return std::string(static_cast<const char*>(data), size);
}

namespace {

std::string BlockBytes(void* block) {
    if (!block) return "<none>";
    SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
    if (size == static_cast<SIZE_T>(-1)) return "<not a heap block>";
    return Bytes(block, size);
}

} // namespace

int32_t RecordCreation(HWND* window, int32_t userValue) {
    CreationCall call = {};
    call.windowRef = window;
    call.window = window ? *window : nullptr;
    call.userValue = userValue;
    // A null reference or window is still recorded as a call, with the record fields left empty.
    FormRecord* record = call.window ? FormRecordOf(call.window) : nullptr;
    if (record) {
        call.recordBytes = Bytes(record, sizeof(FormRecord));
        call.recordBlockSize = HeapSize(GetProcessHeap(), 0, record);
        if (record->CreationData) call.create = *record->CreationData;
    }
    call.tag = BlockBytes(GetPropA(call.window, kFormTagProperty));
    call.tag2 = BlockBytes(GetPropA(call.window, kFormTag2Property));
    Handler.Calls.push_back(call);
    // Runs last, when the call is already copied and stored, so whatever the action does to the
    // form can't alter the record of it.
    if (Handler.Action) Handler.Action(call.window);
    return Handler.Result;
}

void DrainQueue() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is dropped, so it can't end a loop in a later test.
        if (message.message != WM_QUIT) DispatchMessageA(&message);
    }
}

bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    return ts::WaitUntil(
        [&] {
            MSG message;
            // The queue is emptied before each look at the condition, since the awaited change may
            // depend on messages being dispatched. A WM_QUIT is swallowed here as well.
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) continue;
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            return condition();
        },
        timeoutMs, 10);
}

bool WaitForActive(HWND window) {
    SetActiveWindow(window);
    return PumpUntil([&] { return GetActiveWindow() == window; });
}

// Looks for the address by walking the heap, because HeapSize must not be given a block that may
// already be freed. The lock keeps other threads from changing the heap during the walk. Answers
// -1 if no block in use starts there.
SIZE_T BusyBlockSize(void* block) {
    HANDLE heap = GetProcessHeap();
    SIZE_T size = static_cast<SIZE_T>(-1);
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heap, &entry)) {
        if (entry.lpData == block && (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)) {
            size = entry.cbData;
            break;
        }
    }
    HeapUnlock(heap);
    return size;
}

const char* FormClass() {
    static const char kName[] = "SHELL_TEST_FORM";
    // Registered on first use and kept for the whole process, as a second registration of the same
    // name would fail.
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSEXA form = {};
        form.cbSize = sizeof form;
        form.lpfnWndProc = MainFormProc;
        form.hInstance = GetModuleHandleA(nullptr);
        form.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        form.lpszClassName = kName;
        atom = RegisterClassExA(&form);
        EXPECT_NE(atom, 0);
    }
    return kName;
}

HWND MakeForm(int width, int height, DWORD style) {
    // No creation parameter is passed, so forms made here carry no toolkit object.
    HWND form = CreateWindowExA(0, FormClass(), "form", style, 0, 0, width, height, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(form, nullptr);
    return form;
}

} // namespace shell
