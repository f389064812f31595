// The names of the kernel objects Ravloks of one session share (the folder's
// lock, a program's lock). A name holds no backslash after its namespace and
// is at most MAX_PATH units long, so a path goes into it as a hash.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/wide_text.h"

// Hex digits of a 64-bit value.
constexpr int kHashDigits = 16;

// The 64-bit FNV-1a hash of the bytes of count UTF-16 units.
uint64_t HashOfUnits(const wchar_t* units, size_t count);

// The value's lowest digits hex digits, the highest first, upper case.
void AppendHex(WideText* name, uint64_t value, int digits);
