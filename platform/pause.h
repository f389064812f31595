// Pauses of the main thread that keep its windows answering.
#pragma once

#include <windows.h>
#include <stdint.h>

// Lasts ms on the tick count, however many messages come in meanwhile: the
// messages other threads and programs send to the calling thread's windows
// are handled as they arrive, and posted messages stay in the queue.
void PauseAnsweringSentMessages(DWORD ms);

// Process handles one pause can watch, one for each guarded program.
constexpr int kMostWatched = 8;
// What one pause can wait on: those and the settings folder's change
// notification (the system's wait takes 63 besides the messages).
constexpr int kMostWaited = kMostWatched + 1;

// What ended a pause that watches processes: how long it lasted on the tick
// count, and bit i set for each watched[i] that had ended by then.
struct Woken {
    DWORD pausedMs = 0;
    uint32_t endedMask = 0;
};

// PauseAnsweringSentMessages that also ends as soon as one of the count
// watched handles is signalled (count at most kMostWaited). With none watched it
// is exactly PauseAnsweringSentMessages.
Woken PauseWatching(const HANDLE* watched, int count, DWORD ms);
