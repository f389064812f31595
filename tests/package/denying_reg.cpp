// Test helper: reg.exe as a user without administrator rights meets it. Any
// change to a key of HKLM is refused as Windows refuses it ("access denied",
// exit code 1); everything else is passed to the system's own reg.exe with
// the same arguments and standard handles, and its exit code returned.
#include <windows.h>

namespace {

constexpr DWORD kRefused = 1;
constexpr char kDenied[] = "ERROR: Access is denied.\r\n";

// The command line after the program's own name.
const wchar_t* Arguments(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    const int n = lstrlenW(prefix);
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text, n, prefix, n) == CSTR_EQUAL;
}

bool NamesMachineKey(const wchar_t* arguments) {
    for (const wchar_t* at = arguments; *at; ++at)
        if ((at == arguments || at[-1] == L' ' || at[-1] == L'"') &&
            (StartsWith(at, L"HKLM") || StartsWith(at, L"HKEY_LOCAL_MACHINE")))
            return true;
    return false;
}

} // namespace

int main() {
    const wchar_t* arguments = Arguments(GetCommandLineW());
    if (!StartsWith(arguments, L"query") && NamesMachineKey(arguments)) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), kDenied, sizeof kDenied - 1, &written, nullptr);
        return kRefused;
    }

    // The system's own reg.exe: through "Sysnative" from this 32-bit program
    // on 64-bit Windows.
    wchar_t windows[MAX_PATH] = L"";
    GetWindowsDirectoryW(windows, MAX_PATH);
    wchar_t reg[MAX_PATH * 2];
    wsprintfW(reg, L"%s\\Sysnative\\reg.exe", windows);
    if (GetFileAttributesW(reg) == INVALID_FILE_ATTRIBUTES)
        wsprintfW(reg, L"%s\\System32\\reg.exe", windows);

    static wchar_t line[32768];
    wsprintfW(line, L"\"%s\" ", reg);
    lstrcpynW(line + lstrlenW(line), arguments, 32768 - lstrlenW(line));
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(reg, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &info))
        return kRefused;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = kRefused;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
