// What the fault tests share: the work period with a steered clock, a record
// of calls, and the state of the process and of a folder to compare.
#pragma once

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "guard/work_period.h"

namespace fault {

// The settings as the work period had read them, taken at its first pause.
struct SeenSettings {
    int WorkTime = -1;
    int ErrorVisibleMode = -1;
    int ProcessSafeMode = -1;
    std::string ProcessName;
    std::string ProcessPath;
};

// The work period run on a thread of the test with the clock steered: a tick
// count that moves only when the guard pauses, a pause that returns at once,
// and a process end that ends the guard's thread. Everything else stays real
// unless a test replaces it.
class SteeredPeriod {
  public:
    // The guard believes it runs as <folder>Ravlok.exe.
    explicit SteeredPeriod(const std::wstring& folder);
    ~SteeredPeriod();
    SteeredPeriod(const SteeredPeriod&) = delete;
    SteeredPeriod& operator=(const SteeredPeriod&) = delete;

    // Runs the work period until it ends the process; false when it had not
    // ended within the time.
    bool Run(DWORD timeoutMs);

    // Milliseconds the guard's own work adds to the clock after each pause.
    DWORD guardWorkMs = 0;
    // Called inside every pause, after the clock has moved.
    std::function<void(DWORD ms)> onPause;

    int exitCode = -1;
    std::vector<DWORD> pauses;
    SeenSettings seen;
    bool boxShown = false;
};

// A shared record of the calls the tests' wrappers see, in order.
extern std::vector<std::string> Calls;
size_t Count(const std::string& call);

// Name, size and write time of every entry of a folder (with its trailing
// backslash), so that any file written or changed there shows.
std::set<std::string> FolderState(const std::wstring& folder);

} // namespace fault
