// RavlokStatus.ini, kept only when the settings ask for it: what Ravlok and
// each guarded program are doing, for a script or a monitoring agent to read
// with any INI reader. UTF-16 LE with a byte-order mark, beside the log. It
// is never written in place: each write makes a new file beside it and moves
// that over the old one, so a reader finds the old file or the new one,
// never a part of either.
#pragma once

#include <windows.h>
#include <stddef.h>

// Begins keeping the file in the folder given (the first units of folder,
// with its trailing separator; none: no file), its Started the beginning of
// the work period. Writes it.
void StartStatusFile(const wchar_t* folder, size_t units);

bool StatusFileOn();

// Writes the file anew from the records as they are now. One that cannot be
// written is told once (StatusFailed) until a write succeeds again.
void WriteStatusFile();

// The last write, as Ravlok ends: State=ended and the exit code.
void EndStatusFile(UINT exitCode);

// Stops keeping the file and forgets its paths; the file stays as it is.
void StopStatusFile();

constexpr wchar_t kStatusFileName[] = L"RavlokStatus.ini";
// The new file, made whole before it takes the place of the old.
constexpr wchar_t kNewStatusFileName[] = L"RavlokStatus.new";
static_assert(sizeof kNewStatusFileName == sizeof kStatusFileName, "both names fit one room");
