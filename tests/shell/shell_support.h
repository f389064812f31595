// What the shell's tests share: a record of the messages a thread's windows
// answered, a heap allocator that can be told to fail, a stand-in creation
// handler for the form.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "app/designer_runtime.h"

namespace shell {

// One message as its window procedure returned it, with which of the form's
// three properties the window held at that moment (bit 0: "FLY_PTR", bit 1:
// "FLY_TAGPROPERTY", bit 2: "FLY_TAGPROPERTY2").
struct Answered {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    unsigned properties;
    POINT minTrack; // WM_GETMINMAXINFO only: the limits the caller gets back
    POINT maxTrack;
    std::string windowClass;
};

constexpr unsigned kHasRecord = 1;
constexpr unsigned kHasTag = 2;
constexpr unsigned kHasTag2 = 4;
unsigned PropertiesOf(HWND window);

// Records every message that form windows (windows of a class whose
// procedure is MainFormProc) answer while it lives: those made meanwhile are
// watched from their first message on, an existing one when given. The
// record comes from a subclass in front of MainFormProc, so it holds exactly
// what the procedure got and returned.
class MessageLog {
  public:
    explicit MessageLog(HWND existing = nullptr);
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    void Watch(HWND form);
    const std::vector<Answered>& Entries() const { return entries_; }
    // Index of the first entry for that window and message, -1 when none.
    int Find(HWND window, UINT message) const;
    // A window not yet known at the start (CreateWindowEx): the first of a class.
    int FindOfClass(const char* windowClass, UINT message) const;
    void Clear() { entries_.clear(); }

  private:
    static LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HHOOK hook_ = nullptr;
    std::vector<Answered> entries_;
};

// The process heap through Sys.HeapAlloc, noting every request; a request of
// failSize bytes (or every one, with kFailAll) gets NULL.
struct HeapRequest {
    DWORD flags;
    SIZE_T bytes;
    void* block;
};
constexpr SIZE_T kFailNone = 0;
constexpr SIZE_T kFailAll = ~static_cast<SIZE_T>(0);
void WatchHeap(SIZE_T failSize);
const std::vector<HeapRequest>& HeapRequests();

// The form's creation handler for tests: notes what it got and what the form
// held at that time, runs an optional action, and answers Result.
struct CreationCall {
    HWND* windowRef;
    HWND window;
    int32_t userValue;
    std::string recordBytes; // the 142 bytes under "FLY_PTR"
    size_t recordBlockSize;
    std::string tag;      // the block under "FLY_TAGPROPERTY"
    std::string tag2;     // the block under "FLY_TAGPROPERTY2"
    CREATESTRUCTA create; // a copy of what the creation data points at
};
struct RecordingHandler {
    int32_t Result = 0;
    std::function<void(HWND)> Action;
    std::vector<CreationCall> Calls;
};
extern RecordingHandler Handler;
int32_t RecordCreation(HWND* window, int32_t userValue);

// Dispatches this thread's messages until the condition holds; false when
// it still does not after timeoutMs.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs = 5000);
// The window became this thread's active window.
bool WaitForActive(HWND window);

// Takes the thread's queue down to nothing (the quit left by a WM_DESTROY too).
void DrainQueue();

// A process-heap block's size, or -1 when the heap knows no such busy block.
SIZE_T BusyBlockSize(void* block);

// Registers (once per process) a class whose procedure is MainFormProc.
const char* FormClass();

// A hidden form window of FormClass().
HWND MakeForm(int width, int height, DWORD style);

std::string Bytes(const void* data, size_t size);

} // namespace shell
