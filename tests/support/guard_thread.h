// The work period run on a thread of the test: the test's stand-in for
// ExitProcess ends that thread with ExitThread(0), as the process end would.
#pragma once

#include <windows.h>

namespace ts {

// True when the work period ended through the stand-in process end within
// the time; false when it was still running or came back on its own.
bool RunWorkPeriodOnThread(DWORD timeoutMs);

} // namespace ts
