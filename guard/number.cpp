// placeholder: filled in by the number reader work
#include "guard/number.h"
int32_t NumberFromBytes(const char*, size_t) { return 0; }
int32_t NumberFromText(const Text& text) { return NumberFromBytes(text.Data(), text.Size()); }
