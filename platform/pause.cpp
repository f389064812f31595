#include "platform/pause.h"

#include "platform/system.h"

void PauseAnsweringSentMessages(DWORD ms) {
    // Unsigned differences of the tick count stay right across its wrap.
    const DWORD start = Sys.GetTickCount();
    for (DWORD passed = 0; passed < ms; passed = Sys.GetTickCount() - start)
        Sys.WaitForSentMessages(ms - passed);
}
