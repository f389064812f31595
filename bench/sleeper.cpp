// A process that only exists: the benchmark starts hundreds of these to fill
// the process list. It needs kernel32 alone, says that it is up through the
// benchmark's semaphore once its start-up is over, and ends by itself.
//   bench_sleeper.exe [milliseconds]   (default 300000)
#include <windows.h>

#include <stdlib.h>

namespace {

constexpr DWORD kDefaultLifetimeMs = 300000;
constexpr wchar_t kUpSemaphore[] = L"RavlokBenchSleeperUp";

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    HANDLE up = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kUpSemaphore);
    if (up) {
        ReleaseSemaphore(up, 1, nullptr);
        CloseHandle(up);
    }
    Sleep(commandLine && *commandLine ? strtoul(commandLine, nullptr, 10) : kDefaultLifetimeMs);
    return 0;
}
