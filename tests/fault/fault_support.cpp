#include "fault_support.h"

#include <winternl.h>

#include <string.h>

#include "guard/guarded_program.h"
#include "platform/system.h"
#include "support/guard_thread.h"
#include "support/test_support.h"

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

DWORD Now = 0;

DWORD WINAPI SteeredTickCount() {
    return Now;
}

void Capture(SeenSettings* seen) {
    seen->WorkTime = GuardSettings.WorkTime;
    seen->ErrorVisibleMode = GuardSettings.ErrorVisibleMode;
    seen->ProcessSafeMode = Programs[0].settings.mode;
    seen->ProcessName.assign(Programs[0].settings.name.Data(), Programs[0].settings.name.Size());
    seen->ProcessPath.assign(Programs[0].settings.path.Data(), Programs[0].settings.path.Size());
}

// Nothing is sent to the guard's thread here, so each pause is one wait that
// runs its whole time.
DWORD WINAPI SteeredWait(DWORD ms) {
    // An empty list marks the first pause, so this check must come before the push_back.
    if (Active->pauses.empty()) Capture(&Active->seen);
    Active->pauses.push_back(ms);
    // With guardWorkMs at 20, a pause of 10000 moves the clock by 10020.
    Now += ms + Active->guardWorkMs;
    if (Active->onPause) Active->onPause(ms);
    return WAIT_TIMEOUT;
}

int WINAPI NoBox(HWND, LPCWSTR, LPCWSTR, UINT) {
    Active->boxShown = true;
    return IDOK;
}

void WINAPI NoUninitialize() {}

// ExitProcess never returns to its caller, and neither may this: ending just the thread keeps the
// test process alive to check the code.
void WINAPI EndGuardThread(UINT code) {
    Active->exitCode = static_cast<int>(code);
    ExitThread(0);
}

} // namespace

SteeredPeriod::SteeredPeriod(const std::wstring& folder) {
    ClearGuardState();
    Calls.clear();
    // Set before the replacements go in, because they use it without a null check.
    Active = this;
    ts::PretendModulePath(folder + L"Ravlok.exe");
    Now = 1000;
    Sys.GetTickCount = SteeredTickCount;
    Sys.WaitForSentMessages = SteeredWait;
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
    return ts::RunWorkPeriodOnThread(timeoutMs);
}

std::set<std::string> FolderState(const std::wstring& folder) {
    // Being sorted, two states compare equal whatever order the system lists the entries in.
    std::set<std::string> state;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return state;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        state.insert(ts::Narrow(name) + " " + std::to_string(found.nFileSizeLow) + " " +
                     std::to_string(found.ftLastWriteTime.dwHighDateTime) + ":" +
                     std::to_string(found.ftLastWriteTime.dwLowDateTime));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return state;
}

} // namespace fault
