// Every Windows call the guard job and the shell make that a test may need to
// steer. The table starts out holding the real functions; tests replace single
// entries (the clock, sleep, process end, an allocation) and keep the rest real.
#pragma once

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

struct SystemCalls {
    // Settings file
    DWORD(WINAPI* GetModuleFileNameW)(HMODULE, LPWSTR, DWORD);
    DWORD(WINAPI* GetFileAttributesW)(LPCWSTR);
    DWORD(WINAPI* GetPrivateProfileStringW)(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR, DWORD, LPCWSTR);
    DWORD(WINAPI* GetShortPathNameW)(LPCWSTR, LPWSTR, DWORD);
    DWORD(WINAPI* GetPrivateProfileSectionNamesW)(LPWSTR, DWORD, LPCWSTR);
    DWORD(WINAPI* GetPrivateProfileSectionW)(LPCWSTR, LPWSTR, DWORD, LPCWSTR);
    // Its last-write time and size, looked at for a change
    BOOL(WINAPI* GetFileAttributesExW)(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID);
    // One guard per folder, and one check of a program at a time
    HANDLE(WINAPI* CreateMutexW)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
    DWORD(WINAPI* WaitForSingleObject)(HANDLE, DWORD);
    BOOL(WINAPI* ReleaseMutex)(HANDLE);
    // The folder's identity, read from a handle that CreateFileW opened
    BOOL(WINAPI* GetFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
    // Time
    DWORD(WINAPI* GetTickCount)();
    void(WINAPI* Sleep)(DWORD);
    // A moment in UTC told in local time (a copy's end, the period's end)
    BOOL(WINAPI* SystemTimeToTzSpecificLocalTime)
    (const TIME_ZONE_INFORMATION*, const SYSTEMTIME*, LPSYSTEMTIME);
    // Waits at most the time given for a message sent to one of the calling
    // thread's windows and handles the sent messages that came; takes no
    // posted message from the queue. WAIT_OBJECT_0 when one came.
    DWORD(WINAPI* WaitForSentMessages)(DWORD);
    // The same, and also until one of count process handles ends: then
    // WAIT_OBJECT_0 and bit i of *ended set for each handles[i] that has
    // ended by then; WAIT_OBJECT_0 + count for a sent message, or WAIT_TIMEOUT.
    DWORD(WINAPI* WaitForSentMessagesOrEnds)(const HANDLE*, DWORD, DWORD, DWORD*);
    // Threads and handles
    HANDLE(WINAPI* CreateThread)
    (LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
    BOOL(WINAPI* CloseHandle)(HANDLE);
    // Processes
    HANDLE(WINAPI* CreateToolhelp32Snapshot)(DWORD, DWORD);
    BOOL(WINAPI* Process32FirstW)(HANDLE, LPPROCESSENTRY32W);
    BOOL(WINAPI* Process32NextW)(HANDLE, LPPROCESSENTRY32W);
    // The whole process list in one call (SystemProcessInformation)
    NTSTATUS(NTAPI* NtQuerySystemInformation)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    BOOL(WINAPI* CreateProcessW)
    (LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
     LPSTARTUPINFOW, LPPROCESS_INFORMATION);
    HANDLE(WINAPI* OpenProcess)(DWORD, BOOL, DWORD);
    BOOL(WINAPI* GetProcessTimes)(HANDLE, LPFILETIME, LPFILETIME, LPFILETIME, LPFILETIME);
    BOOL(WINAPI* GetExitCodeProcess)(HANDLE, LPDWORD);
    BOOL(WINAPI* QueryFullProcessImageNameW)(HANDLE, DWORD, LPWSTR, PDWORD);
    BOOL(WINAPI* TerminateProcess)(HANDLE, UINT);
    // A start that hands the new process its standard handles, and only those
    BOOL(WINAPI* InitializeProcThreadAttributeList)
    (LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
    BOOL(WINAPI* UpdateProcThreadAttribute)
    (LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID, PSIZE_T);
    // A copy's job, which its children join (guard/copy_tree.h)
    HANDLE(WINAPI* CreateJobObjectW)(LPSECURITY_ATTRIBUTES, LPCWSTR);
    BOOL(WINAPI* AssignProcessToJobObject)(HANDLE, HANDLE);
    DWORD(WINAPI* ResumeThread)(HANDLE);
    BOOL(WINAPI* TerminateJobObject)(HANDLE, UINT);
    // A program's output file moved aside before a start; the status file
    // put in place of the old one whole
    BOOL(WINAPI* MoveFileExW)(LPCWSTR, LPCWSTR, DWORD);
    // The system's clock, against which a process's creation time is read
    void(WINAPI* GetSystemTimeAsFileTime)(LPFILETIME);
    // A process's memory (kernel32's own entry; no psapi.dll)
    BOOL(WINAPI* K32GetProcessMemoryInfo)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    // GetProcessInformation, where kernel32 has it (Windows 8 and later);
    // elsewhere FALSE with ERROR_PROC_NOT_FOUND.
    BOOL(WINAPI* GetProcessInformation)(HANDLE, int, LPVOID, DWORD);
    // Windows
    int(WINAPI* MessageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT);
    HWND(WINAPI* FindWindowExW)(HWND, HWND, LPCWSTR, LPCWSTR);
    HWND(WINAPI* GetWindow)(HWND, UINT);
    int(WINAPI* GetWindowTextW)(HWND, LPWSTR, int);
    LRESULT(WINAPI* SendMessageTimeoutA)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
    // The windows of a program, looked at without a message sent to any of them
    BOOL(WINAPI* EnumWindows)(WNDENUMPROC, LPARAM);
    DWORD(WINAPI* GetWindowThreadProcessId)(HWND, LPDWORD);
    BOOL(WINAPI* IsWindowVisible)(HWND);
    BOOL(WINAPI* IsHungAppWindow)(HWND);
    // Asking a program's windows to close
    BOOL(WINAPI* PostMessageW)(HWND, UINT, WPARAM, LPARAM);
    // The run log
    HANDLE(WINAPI* CreateFileW)
    (LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    void(WINAPI* GetLocalTime)(LPSYSTEMTIME);
    // The reports to the system's Application log
    HANDLE(WINAPI* RegisterEventSourceW)(LPCWSTR, LPCWSTR);
    BOOL(WINAPI* ReportEventW)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*, LPVOID);
    BOOL(WINAPI* DeregisterEventSource)(HANDLE);
    // Memory and libraries (the shell)
    LPVOID(WINAPI* HeapAlloc)(HANDLE, DWORD, SIZE_T);
    HMODULE(WINAPI* LoadLibraryExA)(LPCSTR, HANDLE, DWORD);
    // Process end
    void(WINAPI* CoUninitialize)();
    void(WINAPI* ExitProcess)(UINT);
};

extern SystemCalls Sys;

// The class of GetProcessInformation that gives a process's commit charge in
// 64 bits, also to a 32-bit program reading a 64-bit one (Windows 10 1511 and
// later), and what it fills; the system's headers declare them only for
// programs made for Windows 8 and later.
constexpr int kProcessAppMemoryInfo = 2;
struct AppMemoryInformation {
    ULONG64 AvailableCommit;
    ULONG64 PrivateCommitUsage;
    ULONG64 PeakPrivateCommitUsage;
    ULONG64 TotalCommitUsage;
};

// Puts the real functions back in every entry.
void ResetSystemCalls();
