#include "guard/process_memory.h"

#include "guard/process_identity.h"
#include "platform/system.h"
#include "platform/unique_handle.h"

namespace {

// Enough to read the memory counters of another process.
constexpr DWORD kMeasureAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ;
constexpr SIZE_T kFullCounter = static_cast<SIZE_T>(-1);

} // namespace

DWORD ReadCommitCharge(DWORD processId, CommitCharge* charge) {
    *charge = CommitCharge();
    UniqueHandle process(Sys.OpenProcess(kMeasureAccess, FALSE, processId));
    if (!process.Valid()) return OpenFailure();
    AppMemoryInformation whole = {};
    if (Sys.GetProcessInformation(process.Get(), kProcessAppMemoryInfo, &whole, sizeof whole)) {
        charge->bytes = whole.PrivateCommitUsage;
        return 0;
    }
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!Sys.K32GetProcessMemoryInfo(process.Get(), &counters, sizeof counters))
        return GetLastError();
    charge->bytes = counters.PagefileUsage;
    // A charge is whole pages, so the full counter is never one: it is how
    // WOW64 shows a 64-bit process's figure that does not fit.
    charge->pastCounters =
        sizeof(SIZE_T) < sizeof(ULONGLONG) && counters.PagefileUsage == kFullCounter;
    return 0;
}
