// Test helper: a program that ends as soon as it starts. Each start appends
// its process id to "<own exe path>.log" first, so a test can count them.
// A GUI program that needs kernel32 alone: no console is made for it and no
// window library is loaded, which keeps each start short.
#include <windows.h>

#include "helpers/append_line.h"

namespace {

constexpr DWORD kPathUnits = MAX_PATH * 2;
constexpr unsigned kDecimal = 10;

// The digits of value followed by a line end; the length written.
int DecimalLine(DWORD value, char* line) {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % kDecimal);
        value /= kDecimal;
    } while (value != 0);
    for (int i = 0; i < count; ++i)
        line[i] = digits[count - 1 - i];
    line[count] = '\n';
    return count + 1;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t log[kPathUnits];
    OwnLogPath(log, kPathUnits);
    char line[16];
    const int size = DecimalLine(GetCurrentProcessId(), line);
    AppendLine(log, line, size);
    return 0;
}
