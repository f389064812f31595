// Test helper: a program that ends as soon as it starts. Each start appends
// its process id to "<own exe path>.log" first, so a test can count them.
// A GUI program that needs kernel32 alone: no console is made for it and no
// window library is loaded, which keeps each start short.
#include <windows.h>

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
    const DWORD n = GetModuleFileNameW(nullptr, log, kPathUnits - 8);
    lstrcpyW(log + n, L".log");
    char line[16];
    const int size = DecimalLine(GetCurrentProcessId(), line);
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
        CloseHandle(file);
    }
    return 0;
}
