// The program's start routine and what the process start works out for it.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/text.h"

// Probes a rich-edit library, creates the main form and, should that come
// back, frees the library; the program's result (FormUserValue).
int32_t AppMain(HINSTANCE instance, HINSTANCE previousInstance, const wchar_t* commandTail,
                int32_t showCommand);

// Loads the first rich-edit library the system has, from the system folder
// only, and names its window class: 1 when one loaded, 0 when none did,
// E_INVALIDARG (nothing loaded) when a reference is missing.
int32_t RichEditProbe(HMODULE* library, Text* className);

// The command line after the program's name and the blanks behind it.
const wchar_t* CommandTail(const wchar_t* commandLine);

// The start's wShowWindow when its flags say so, else SW_SHOWDEFAULT.
int32_t ShowCommandOf(const STARTUPINFOA& start);

// Puts the shell's module-level values back to 0.
void ClearShellState();
