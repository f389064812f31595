// Reading a number from a settings value. Pure byte logic, no Windows headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/text.h"

// The number at the start of a value text, rounded half to even; 0 for a text
// without a number, -2147483648 for one outside the signed 32-bit range.
int32_t NumberFromText(const Text& text);
int32_t NumberFromBytes(const char* bytes, size_t size);
