#include "guard/process_memory.h"

#include "guard/process_identity.h"
#include "platform/system.h"
#include "platform/unique_handle.h"

namespace {

// Enough to read the memory counters of another process.
constexpr DWORD kMeasureAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ;

} // namespace

DWORD ReadCommitCharge(DWORD processId, SIZE_T* bytes) {
    *bytes = 0;
    UniqueHandle process(Sys.OpenProcess(kMeasureAccess, FALSE, processId));
    if (!process.Valid()) return OpenFailure();
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!Sys.K32GetProcessMemoryInfo(process.Get(), &counters, sizeof counters))
        return GetLastError();
    *bytes = counters.PagefileUsage;
    return 0;
}
