// The windows of one process: the hang test, what its visible top-level
// windows say about it, read without a message sent to any of them; and the
// request to close, posted to each of them.
#pragma once

#include <windows.h>

#include "platform/text.h"

// What the visible top-level windows of one process say about it.
enum class ProgramWindows { None, Answering, Hung };

// None: the process has no visible top-level window. Hung: every visible
// top-level window of it is hung as the system tells it (IsHungAppWindow);
// then *hungTitle (when given) holds the title of one of them as ANSI Text.
// Answering otherwise.
ProgramWindows LookAtProgramWindows(DWORD processId, Text* hungTitle);

// Posts WM_CLOSE to each visible top-level window of the process, as a person
// closing it would ask; waits for none of them. The number of windows it was
// posted to.
int AskProgramToClose(DWORD processId);
