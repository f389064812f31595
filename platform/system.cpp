#include "platform/system.h"

#include <objbase.h>

namespace {

// HeapAlloc is forwarded to ntdll by the import library; a small wrapper gives
// the table a stable address with the documented signature.
LPVOID WINAPI RealHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    return ::HeapAlloc(heap, flags, bytes);
}

// ExitProcess is declared noreturn, which a plain function pointer cannot carry.
void WINAPI RealExitProcess(UINT code) {
    ::ExitProcess(code);
}

// A PeekMessage limited to sent messages handles every one waiting and
// removes nothing else; the wait itself wakes only for sent messages.
DWORD WINAPI RealWaitForSentMessages(DWORD ms) {
    const DWORD woken = ::MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_SENDMESSAGE, 0);
    if (woken == WAIT_OBJECT_0) {
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return woken;
}

// The wait reports one ended handle; the others that ended meanwhile are read
// at once, so one wake-up serves every process that ended together.
DWORD WINAPI RealWaitForSentMessagesOrEnds(const HANDLE* handles, DWORD count, DWORD ms,
                                           DWORD* ended) {
    *ended = 0;
    const DWORD woken = ::MsgWaitForMultipleObjectsEx(count, handles, ms, QS_SENDMESSAGE, 0);
    if (woken == WAIT_OBJECT_0 + count) {
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        return woken;
    }
    if (woken >= WAIT_OBJECT_0 + count) return woken;
    for (DWORD i = 0; i < count; ++i)
        if (::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) *ended |= 1u << i;
    return WAIT_OBJECT_0;
}

using GetProcessInformationCall = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

// Looked up at each call: Windows 7 and Wine 8 have no such entry.
BOOL WINAPI RealGetProcessInformation(HANDLE process, int what, LPVOID into, DWORD size) {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto call = reinterpret_cast<GetProcessInformationCall>(reinterpret_cast<void*>(
        kernel ? ::GetProcAddress(kernel, "GetProcessInformation") : nullptr));
    if (!call) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return call(process, what, into, size);
}

} // namespace

// The real functions, set before anything runs.
SystemCalls Sys = {
    ::GetModuleFileNameW,
    ::GetFileAttributesW,
    ::GetPrivateProfileStringW,
    ::GetShortPathNameW,
    ::GetPrivateProfileSectionNamesW,
    ::GetPrivateProfileSectionW,
    ::GetFileAttributesExW,
    ::CreateMutexW,
    ::WaitForSingleObject,
    ::ReleaseMutex,
    ::GetFileInformationByHandle,
    ::GetTickCount,
    ::Sleep,
    ::SystemTimeToTzSpecificLocalTime,
    RealWaitForSentMessages,
    RealWaitForSentMessagesOrEnds,
    ::CreateThread,
    ::CloseHandle,
    ::CreateToolhelp32Snapshot,
    ::Process32FirstW,
    ::Process32NextW,
    ::NtQuerySystemInformation,
    ::CreateProcessW,
    ::OpenProcess,
    ::GetProcessTimes,
    ::GetExitCodeProcess,
    ::QueryFullProcessImageNameW,
    ::TerminateProcess,
    ::InitializeProcThreadAttributeList,
    ::UpdateProcThreadAttribute,
    ::CreateJobObjectW,
    ::AssignProcessToJobObject,
    ::ResumeThread,
    ::TerminateJobObject,
    ::MoveFileExW,
    ::GetSystemTimeAsFileTime,
    ::K32GetProcessMemoryInfo,
    RealGetProcessInformation,
    ::MessageBoxW,
    ::FindWindowExW,
    ::GetWindow,
    ::GetWindowTextW,
    ::SendMessageTimeoutA,
    ::EnumWindows,
    ::GetWindowThreadProcessId,
    ::IsWindowVisible,
    ::IsHungAppWindow,
    ::PostMessageW,
    ::CreateFileW,
    ::WriteFile,
    ::GetLocalTime,
    ::RegisterEventSourceW,
    ::ReportEventW,
    ::DeregisterEventSource,
    RealHeapAlloc,
    ::LoadLibraryExA,
    ::CoUninitialize,
    RealExitProcess,
};
