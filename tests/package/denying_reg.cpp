// Test helper: reg.exe as a user without administrator rights meets it. Any
// change to a key of HKLM is refused as Windows refuses it ("access denied",
// exit code 1); everything else is passed to the system's own reg.exe with
// the same arguments and standard handles, and its exit code returned.
// %RAVLOK_REG_MODE% chooses another behaviour:
//   value    only an add or delete of the value "Ravlok" is refused (as a
//            policy or a security program may refuse the Run keys)
//   dropbang an add of the value "Ravlok" loses every "!" of its command
//            line on the way, as a command prompt that drops them passes it
//   events   any add to the key of the event source "Ravlok" is refused
//   types    only the add of its value TypesSupported is refused, after its
//            message file has been written
//   typesread a query of that value TypesSupported answers 3 (information
//            and warning) whatever the key holds, as a policy that rewrites it
//   keepevents a delete of the key of the event source is refused
//   removeexe an add of the value "Ravlok" is done, and then the file its
//            data names is deleted, as a security program may take it away
#include <windows.h>

#include <wchar.h>

namespace {

constexpr DWORD kRefused = 1;
constexpr char kDenied[] = "ERROR: Access is denied.\r\n";
constexpr wchar_t kModeVariable[] = L"RAVLOK_REG_MODE";
constexpr wchar_t kValueMode[] = L"value";
constexpr wchar_t kDropBangMode[] = L"dropbang";
constexpr wchar_t kEventsMode[] = L"events";
constexpr wchar_t kTypesMode[] = L"types";
constexpr wchar_t kEventSourceKey[] = L"\\EventLog\\Application\\Ravlok";
constexpr wchar_t kTypesValue[] = L"/v TypesSupported";
constexpr wchar_t kTypesReadMode[] = L"typesread";
constexpr char kTypesShown[] =
    "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Ravlok\r\n"
    "    TypesSupported    REG_DWORD    0x3\r\n\r\n";
constexpr wchar_t kKeepEventsMode[] = L"keepevents";
constexpr wchar_t kRemoveExeMode[] = L"removeexe";
// The data of an add as the scripts quote it: /d "\"path\"".
constexpr wchar_t kQuotedData[] = L"/d \"\\\"";
constexpr wchar_t kDataEnd[] = L"\\\"";
constexpr int kLineSize = 32768;
constexpr int kStartTries = 5;
constexpr DWORD kStartAgainMs = 200;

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

// "/v Ravlok" among the arguments, the value name quoted or not.
bool NamesRavlokValue(const wchar_t* arguments) {
    for (const wchar_t* at = arguments; *at; ++at) {
        if (!StartsWith(at, L"/v ")) continue;
        const wchar_t* name = at + 3;
        if (*name == L'"') ++name;
        if (StartsWith(name, L"Ravlok") && (name[6] == L'\0' || name[6] == L' ' || name[6] == L'"'))
            return true;
    }
    return false;
}

bool Holds(const wchar_t* arguments, const wchar_t* part) {
    const int n = lstrlenW(part);
    for (const wchar_t* at = arguments; lstrlenW(at) >= n; ++at)
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, at, n, part, n) == CSTR_EQUAL)
            return true;
    return false;
}

bool Changes(const wchar_t* arguments) {
    return StartsWith(arguments, L"add") || StartsWith(arguments, L"delete");
}

bool ModeIs(const wchar_t* mode) {
    wchar_t value[32] = L"";
    GetEnvironmentVariableW(kModeVariable, value, 32);
    return lstrcmpiW(value, mode) == 0;
}

bool Refused(const wchar_t* arguments) {
    if (ModeIs(kValueMode)) return Changes(arguments) && NamesRavlokValue(arguments);
    const bool addsToEvents = StartsWith(arguments, L"add") && Holds(arguments, kEventSourceKey);
    if (ModeIs(kEventsMode)) return addsToEvents;
    if (ModeIs(kTypesMode)) return addsToEvents && Holds(arguments, kTypesValue);
    if (ModeIs(kKeepEventsMode))
        return StartsWith(arguments, L"delete") && Holds(arguments, kEventSourceKey);
    if (ModeIs(kDropBangMode) || ModeIs(kRemoveExeMode) || ModeIs(kTypesReadMode)) return false;
    return !StartsWith(arguments, L"query") && NamesMachineKey(arguments);
}

// Appends the arguments to the command line, without "!" where they lose it.
void AppendArguments(wchar_t* line, const wchar_t* arguments) {
    const bool drop =
        ModeIs(kDropBangMode) && StartsWith(arguments, L"add") && NamesRavlokValue(arguments);
    int at = lstrlenW(line);
    for (; *arguments && at < kLineSize - 1; ++arguments)
        if (!drop || *arguments != L'!') line[at++] = *arguments;
    line[at] = L'\0';
}

// Deletes the file an add's quoted data names (removeexe mode).
void RemoveNamedFile(const wchar_t* arguments) {
    if (!ModeIs(kRemoveExeMode) || !StartsWith(arguments, L"add") || !NamesRavlokValue(arguments))
        return;
    const wchar_t* data = wcsstr(arguments, kQuotedData);
    if (!data) return;
    data += lstrlenW(kQuotedData);
    const wchar_t* end = wcsstr(data, kDataEnd);
    if (!end || end - data >= MAX_PATH * 2) return;
    wchar_t path[MAX_PATH * 2];
    lstrcpynW(path, data, static_cast<int>(end - data) + 1);
    DeleteFileW(path);
}

} // namespace

int main() {
    const wchar_t* arguments = Arguments(GetCommandLineW());
    DWORD written = 0;
    if (Refused(arguments)) {
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), kDenied, sizeof kDenied - 1, &written, nullptr);
        return kRefused;
    }
    if (ModeIs(kTypesReadMode) && StartsWith(arguments, L"query") &&
        Holds(arguments, kEventSourceKey) && Holds(arguments, kTypesValue)) {
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kTypesShown, sizeof kTypesShown - 1, &written,
                  nullptr);
        return 0;
    }

    // The system's own reg.exe: through "Sysnative" from this 32-bit program
    // on 64-bit Windows.
    wchar_t windows[MAX_PATH] = L"";
    GetWindowsDirectoryW(windows, MAX_PATH);
    wchar_t reg[MAX_PATH * 2];
    wsprintfW(reg, L"%s\\Sysnative\\reg.exe", windows);
    if (GetFileAttributesW(reg) == INVALID_FILE_ATTRIBUTES)
        wsprintfW(reg, L"%s\\System32\\reg.exe", windows);

    static wchar_t line[kLineSize];
    wsprintfW(line, L"\"%s\" ", reg);
    AppendArguments(line, arguments);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    // Wine's start of the 64-bit reg.exe from this 32-bit program may lose the
    // new process on a loaded machine (ERROR_INTERNAL_ERROR): nothing of it
    // ran, so it is started again.
    int tries = 0;
    while (!CreateProcessW(reg, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &info)) {
        if (GetLastError() != ERROR_INTERNAL_ERROR || ++tries == kStartTries) return kRefused;
        Sleep(kStartAgainMs);
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = kRefused;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (code == 0) RemoveNamedFile(arguments);
    return static_cast<int>(code);
}
