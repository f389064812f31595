// Pauses of the main thread that keep its windows answering.
#pragma once

#include <windows.h>

// Lasts ms on the tick count, however many messages come in meanwhile: the
// messages other threads and programs send to the calling thread's windows
// are handled as they arrive, and posted messages stay in the queue.
void PauseAnsweringSentMessages(DWORD ms);
