// The work period run on a thread of the test: the test's stand-in for
// ExitProcess ends that thread with ExitThread(0), as the process end would.
#pragma once

#include <windows.h>

namespace ts {

// Runs routine on a thread of its own. True when it ended through the
// stand-in process end (thread exit code 0) within the time; false when it
// was still running or came back on its own (any other exit code).
bool RunGuardThread(LPTHREAD_START_ROUTINE routine, DWORD timeoutMs);

// RunGuardThread over RunWorkPeriod called on its own, without a form.
bool RunWorkPeriodOnThread(DWORD timeoutMs);

} // namespace ts
