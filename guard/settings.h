// The settings file RavlokDat.ini beside the executable, read through the
// system's profile reader.
#pragma once

#include <stdint.h>

#include "platform/text.h"
#include "platform/wide_text.h"

// The path is UTF-16 as the system gave it (zero-terminated): a folder whose
// name the ANSI code page cannot write is still found.

// 1 when the path names an existing file or folder, 0 otherwise.
int32_t FileExists(const wchar_t* path);

// The value of key in section, cut to 65535 characters; the empty text for a
// missing file, section or key, an empty value and a value equal to the key.
Text ReadIniValue(const wchar_t* path, const Text& section, const Text& key);

// ReadIniValue with the quotes around the value kept as the file has them,
// for a value that is a command line: the reader drops a pair that encloses
// a whole value, so a line that begins with a quoted program and ends with a
// quoted argument would lose both. The same rules otherwise; key is an ASCII
// name.
Text ReadIniValueAsWritten(const wchar_t* path, const Text& section, const Text& key);

// ReadIniValue of a section and a key of ASCII names.
Text ReadIniText(const wchar_t* path, const char* section, const char* key);

// ReadIniValue read by the number rule (NumberFromText): 0 for a value that
// holds no number. Section and key are ASCII names.
int32_t ReadIniNumber(const wchar_t* path, const char* section, const char* key);

// %VARIABLE% as the environment of this process gives it; a variable that is
// not set stays as written, as everywhere in Windows. Empty for the empty
// text, and when it cannot be had.
WideText ExpandedVariables(const WideText& value);
