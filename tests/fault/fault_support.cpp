#include "fault_support.h"

#include <winternl.h>

#include <string.h>

#include "platform/system.h"

namespace fault {

std::vector<std::string> Calls;

size_t Count(const std::string& call) {
    size_t n = 0;
    for (const std::string& c : Calls)
        n += c == call;
    return n;
}

namespace {

SteeredPeriod* Active = nullptr;

std::string Utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], n,
                        nullptr, nullptr);
    return bytes;
}
std::wstring ModulePath;
DWORD Now = 0;

DWORD WINAPI SteeredModuleFileName(HMODULE, LPWSTR buffer, DWORD size) {
    DWORD n = static_cast<DWORD>(ModulePath.size());
    if (n >= size) n = size - 1;
    memcpy(buffer, ModulePath.data(), n * sizeof(wchar_t));
    buffer[n] = L'\0';
    return n;
}

DWORD WINAPI SteeredTickCount() {
    return Now;
}

void Capture(SeenSettings* seen) {
    seen->WorkTime = GuardSettings.WorkTime;
    seen->ErrorVisibleMode = GuardSettings.ErrorVisibleMode;
    seen->ProcessSafeMode = GuardSettings.ProcessSafeMode;
    seen->ProcessName.assign(GuardSettings.ProcessName.Data(), GuardSettings.ProcessName.Size());
    seen->ProcessPath.assign(GuardSettings.ProcessPath.Data(), GuardSettings.ProcessPath.Size());
}

void WINAPI SteeredSleep(DWORD ms) {
    if (Active->pauses.empty()) Capture(&Active->seen);
    Active->pauses.push_back(ms);
    Now += ms + Active->guardWorkMs;
    if (Active->onPause) Active->onPause(ms);
}

int WINAPI NoBox(HWND, LPCWSTR, LPCWSTR, UINT) {
    Active->boxShown = true;
    return IDOK;
}

void WINAPI NoUninitialize() {}

void WINAPI EndGuardThread(UINT code) {
    Active->exitCode = static_cast<int>(code);
    ExitThread(0);
}

DWORD WINAPI RunGuard(LPVOID) {
    HWND window = nullptr;
    RunWorkPeriod(&window, 0);
    return 1; // the work period never comes back
}

} // namespace

SteeredPeriod::SteeredPeriod(const std::wstring& folder) {
    ClearGuardState();
    Calls.clear();
    Active = this;
    ModulePath = folder + L"Ravlok.exe";
    Now = 1000;
    Sys.GetModuleFileNameW = SteeredModuleFileName;
    Sys.GetTickCount = SteeredTickCount;
    Sys.Sleep = SteeredSleep;
    Sys.MessageBoxW = NoBox;
    Sys.CoUninitialize = NoUninitialize;
    Sys.ExitProcess = EndGuardThread;
}

SteeredPeriod::~SteeredPeriod() {
    ResetSystemCalls();
    ClearGuardState();
    Active = nullptr;
}

bool SteeredPeriod::Run(DWORD timeoutMs) {
    HANDLE thread = CreateThread(nullptr, 0, RunGuard, nullptr, 0, nullptr);
    if (!thread) return false;
    const bool ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return ended && code == 0;
}

std::vector<std::string> OwnHandles() {
    typedef NTSTATUS(NTAPI * QueryFunction)(ULONG, PVOID, ULONG, PULONG);
    // SYSTEM_HANDLE_TABLE_ENTRY_INFO: the owner's id comes first.
    struct HandleEntry {
        ULONG ownerId;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    constexpr ULONG kSystemHandleInformation = 16;
    const QueryFunction query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    std::vector<std::string> handles;
    if (!query) return handles;
    std::vector<BYTE> buffer(1 << 20);
    ULONG needed = 0;
    while (query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                 &needed) != 0) {
        if (buffer.size() >= (1u << 28)) return handles;
        buffer.resize(buffer.size() * 2);
    }
    const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
    const HandleEntry* entries =
        reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(ULONG_PTR));
    const DWORD self = GetCurrentProcessId();
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].ownerId != self) continue;
        handles.push_back(std::to_string(entries[i].value) + "/" +
                          std::to_string(entries[i].objectType));
    }
    return handles;
}

std::set<std::string> FolderState(const std::wstring& folder) {
    std::set<std::string> state;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return state;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        state.insert(Utf8(name) + " " + std::to_string(found.nFileSizeLow) + " " +
                     std::to_string(found.ftLastWriteTime.dwHighDateTime) + ":" +
                     std::to_string(found.ftLastWriteTime.dwLowDateTime));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return state;
}

} // namespace fault
