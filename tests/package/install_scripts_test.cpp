// install.cmd and uninstall.cmd as they come in the release ZIP: run from the
// unpacked archive by the real cmd.exe, in a console as from a command
// prompt, writing the Run keys through the real reg.exe; the entry they write
// is started as the shell starts it at sign-in, and the real Ravlok.exe runs
// from it.
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kUserRunKey[] = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kMachineRunKey[] = L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Ravlok";
// The key the scripts make and remove at once to learn whether they may
// write the machine's Run key.
constexpr wchar_t kRightsCheckKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Ravlok install check";
// The event source of the Application log that an install for all users
// registers.
constexpr wchar_t kEventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Ravlok";
constexpr DWORD kTypesSupported = 7;
constexpr wchar_t kPackageVariable[] = L"RAVLOK_PACKAGE_DIR";
constexpr UINT kChineseCodePage = 936;
constexpr DWORD kScriptTimeoutMs = 60000;
// Wine makes a console by starting conhost.exe, a start a loaded machine may lose.
constexpr int kConsoleTries = 5;
constexpr DWORD kConsoleAgainMs = 200;
// Ravlok looks for its program after its first 10-second pause.
constexpr DWORD kFirstGuardStartMs = 40000;

// Exit codes the scripts document.
constexpr DWORD kWrongArguments = 1;
constexpr DWORD kFileMissing = 2;
constexpr DWORD kNoRights = 3;
constexpr DWORD kFolderUnusable = 4;
constexpr DWORD kExeInUse = 5; // uninstall.cmd: also RavlokEvents.dll
constexpr DWORD kNoEntry = 6;
constexpr DWORD kNoInstalledRavlok = 7;

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The console's code page is the OEM one of the system: Chinese lines are
// expected only where it is 936.
bool ChineseConsole() {
    return GetOEMCP() == kChineseCodePage;
}

// A folder path with blanks, parentheses and "&", and Chinese characters
// where the system's code page holds them (Ravlok reads its settings path in it).
std::wstring InstallFolderName() {
    if (GetACP() == kChineseCodePage) return ts::Widen("程序 文件 (x86)\\Ravlok & 守护");
    return L"Program Files (x86)\\Ravlok & Guard";
}

// The unpacked ZIP: the one folder inside the folder the package test left.
std::wstring PackageFolder() {
    wchar_t parent[MAX_PATH * 2] = L"";
    if (!GetEnvironmentVariableW(kPackageVariable, parent, MAX_PATH * 2)) return std::wstring();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(parent) + L"\\Ravlok-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::wstring();
    FindClose(search);
    return std::wstring(parent) + L"\\" + found.cFileName + L"\\";
}

// What a command printed, as bytes and decoded from the console's code page.
struct Output {
    DWORD code = STILL_ACTIVE;
    std::string outBytes, errBytes;
    std::wstring out, err;
};

std::ostream& operator<<(std::ostream& os, const Output& run) {
    return os << "exit code " << run.code << "\n--- stdout\n"
              << ts::Narrow(run.out) << "--- stderr\n"
              << ts::Narrow(run.err);
}

std::wstring FromConsole(const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    int n =
        MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
    return wide;
}

HANDLE InheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The console the commands run in, as from a command prompt: this process's
// own, made once, hidden, and of the system's code page. A console of their
// own would be made inside each start by a start of conhost.exe that Wine
// may lose on a loaded machine, unseen by the caller: the command then runs
// without a console, and chcp in it says code page 0. Started without a
// terminal, this process has a console of code page 0 too: it is left for a
// new one.
bool ConsoleReady() {
    static const bool ready = [] {
        for (int attempt = 1; GetConsoleOutputCP() == 0 && attempt <= kConsoleTries; ++attempt) {
            FreeConsole();
            if (AllocConsole()) break;
            Sleep(kConsoleAgainMs);
        }
        if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_HIDE);
        return GetConsoleOutputCP() == GetOEMCP();
    }();
    return ready;
}

// Runs a command line in the console of ConsoleReady (chcp in it reports
// that console's code page), standard output and error into files; waits
// for its end.
Output RunInConsole(const std::wstring& commandLine) {
    Output run;
    if (!ConsoleReady()) {
        ADD_FAILURE() << "no console of code page " << GetOEMCP() << " (" << GetConsoleOutputCP()
                      << ") for " << ts::Narrow(commandLine);
        return run;
    }
    ts::TempFolder folder;
    const std::wstring outPath = folder / L"out.txt", errPath = folder / L"err.txt";
    HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    start.wShowWindow = SW_HIDE;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION info = {};
    const BOOL started =
        ts::CreateProcessAgainWhenLost(commandLine, TRUE, 0, nullptr, &start, &info);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "could not start " << ts::Narrow(commandLine) << ": " << GetLastError();
        return run;
    }
    if (WaitForSingleObject(info.hProcess, kScriptTimeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << ts::Narrow(commandLine) << " did not end within " << kScriptTimeoutMs
                      << " ms";
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, 5000);
    }
    GetExitCodeProcess(info.hProcess, &run.code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    run.outBytes = ts::ReadBytes(outPath);
    run.errBytes = ts::ReadBytes(errPath);
    run.out = FromConsole(run.outBytes);
    run.err = FromConsole(run.errBytes);
    return run;
}

// A program of System32 as this 32-bit process sees it: on 64-bit Windows
// the 32-bit one.
std::wstring SystemFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = L"";
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\" + name;
}

// The system's own kind of it, as a command prompt runs it: on 64-bit
// Windows the 64-bit one, reached through "Sysnative".
std::wstring NativeSystemFile(const wchar_t* name) {
    wchar_t windows[MAX_PATH] = L"";
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring native = std::wstring(windows) + L"\\Sysnative\\" + name;
    return ts::Exists(native) ? native : SystemFile(name);
}

// One of the scripts of a package folder, run as a command prompt runs
// "script.cmd arguments" (by default the system's own cmd.exe).
Output Script(const std::wstring& package, const wchar_t* script, const std::wstring& arguments,
              const std::wstring& cmd = NativeSystemFile(L"cmd.exe")) {
    return RunInConsole(Quoted(cmd) + L" /d /c \"" + Quoted(package + script) + L" " + arguments +
                        L"\"");
}

bool Says(const Output& run, const std::wstring& text) {
    return run.out.find(text) != std::wstring::npos || run.err.find(text) != std::wstring::npos;
}

bool AllAscii(const std::string& bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return false;
    return true;
}

// The English text always; the Chinese one where the console shows code page
// 936, and no byte outside ASCII elsewhere (no mangled Chinese lines).
void ExpectSays(const Output& run, const char* english, const char* chinese) {
    EXPECT_TRUE(Says(run, ts::Widen(english))) << "lacks \"" << english << "\"\n" << run;
    if (ChineseConsole()) {
        EXPECT_TRUE(Says(run, ts::Widen(chinese))) << "lacks \"" << chinese << "\"\n" << run;
    } else {
        EXPECT_TRUE(AllAscii(run.outBytes + run.errBytes)) << run;
        EXPECT_FALSE(Says(run, ts::Widen(chinese))) << run;
    }
}

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(at, end - at);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// A failure with /quiet: nothing on standard output, and on standard error
// only the script's own lines, no message of a command it ran before them.
void ExpectOnlyOwnMessage(const Output& run, const wchar_t* script) {
    EXPECT_TRUE(run.out.empty()) << run;
    EXPECT_FALSE(run.err.empty()) << run;
    for (const std::wstring& line : Lines(run.err))
        EXPECT_EQ(line.compare(0, lstrlenW(script), script), 0)
            << "not the script's own: " << ts::Narrow(line) << "\n"
            << run;
}

void ExpectSilent(const Output& run) {
    EXPECT_TRUE(run.out.empty() && run.err.empty()) << run;
}

// /allusers /quiet into a folder outside the Program Files folders: nothing
// on standard output, and on standard error only the note that whoever can
// write the folder chooses what every user starts.
void ExpectOnlyFolderNote(const Output& run) {
    EXPECT_TRUE(run.out.empty()) << run;
    const std::vector<std::wstring> lines = Lines(run.err);
    EXPECT_EQ(lines.size(), ChineseConsole() ? 2u : 1u) << run;
    for (const std::wstring& line : lines) {
        const bool note = line.find(L"Note: whoever can write to") == 0 ||
                          line.find(ts::Widen("注意：能写入")) == 0;
        EXPECT_TRUE(note) << "not the note: " << ts::Narrow(line) << "\n" << run;
    }
}

// What the scripts keep in %TEMP% while they run (the Run key and the event
// source as exported, reg.exe's answer): nothing of it may stay.
std::vector<std::wstring> LeftInTemp() {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    std::vector<std::wstring> left;
    for (const wchar_t* pattern : {L"Ravlok install *", L"Ravlok uninstall *"}) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((std::wstring(temp) + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            left.push_back(std::wstring(temp) + found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return left;
}

HKEY Root(bool machine) {
    return machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The machine's keys in the system's own view, the one an ordinary "reg
// query" shows (a 32-bit process is otherwise shown the 32-bit one).
constexpr REGSAM kNativeView = KEY_WOW64_64KEY;

// The data of the value "Ravlok" in a Run key; false when there is none.
bool ReadRunValue(bool machine, std::wstring* data, REGSAM view = kNativeView) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(Root(machine), kRunKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[2048] = L"";
    DWORD size = sizeof buffer - sizeof(wchar_t), type = 0;
    const LONG result =
        RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return false;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    if (data) *data = std::wstring(buffer, size / sizeof(wchar_t)).c_str();
    return true;
}

std::wstring RunValue(bool machine) {
    std::wstring data;
    EXPECT_TRUE(ReadRunValue(machine, &data)) << (machine ? "HKLM" : "HKCU") << " has no entry";
    return data;
}

bool HasRunValue(bool machine) {
    return ReadRunValue(machine, nullptr);
}

bool HasRightsCheckKey() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRightsCheckKey, 0, KEY_READ | kNativeView, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void DeleteRunValues() {
    for (bool machine : {false, true}) {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(Root(machine), kRunKey, 0, KEY_SET_VALUE | view, &key) !=
                ERROR_SUCCESS)
                continue;
            RegDeleteValueW(key, kValueName);
            RegCloseKey(key);
        }
    }
}

// The values of the event source's key, as "name=type:data" sorted by name;
// empty when there is no such key.
std::vector<std::wstring> EventSourceValues() {
    std::vector<std::wstring> values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, KEY_QUERY_VALUE | kNativeView,
                      &key) != ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameUnits = 256, type = 0;
        BYTE data[2048] = {};
        DWORD size = sizeof data - sizeof(wchar_t);
        if (RegEnumValueW(key, index, name, &nameUnits, nullptr, &type, data, &size) !=
            ERROR_SUCCESS)
            break;
        std::wstring shown = std::wstring(name) + L"=" + std::to_wstring(type) + L":";
        if (type == REG_DWORD)
            shown += std::to_wstring(*reinterpret_cast<DWORD*>(data));
        else
            shown += reinterpret_cast<const wchar_t*>(data);
        values.push_back(shown);
    }
    RegCloseKey(key);
    std::sort(values.begin(), values.end());
    return values;
}

// What an install for all users into that folder registers.
std::vector<std::wstring> RegisteredFor(const std::wstring& folder) {
    return {L"EventMessageFile=" + std::to_wstring(REG_EXPAND_SZ) + L":" + folder +
                L"\\RavlokEvents.dll",
            L"TypesSupported=" + std::to_wstring(REG_DWORD) + L":" +
                std::to_wstring(kTypesSupported)};
}

void SetEventSource(const std::vector<std::pair<std::wstring, std::wstring>>& texts) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0,
                              KEY_SET_VALUE | kNativeView, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& text : texts)
        RegSetValueExW(key, text.first.c_str(), 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(text.second.c_str()),
                       static_cast<DWORD>((text.second.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void DeleteEventSource() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, kNativeView, 0);
}

// "reg query KEY /v Ravlok" by the real reg.exe: its exit code, and the data
// on the line it prints for the value ("    Ravlok    REG_SZ    data").
struct RegQuery {
    DWORD code;
    std::wstring data;
    bool shown;
};

RegQuery QueryWithReg(const wchar_t* key) {
    const Output run = RunInConsole(Quoted(NativeSystemFile(L"reg.exe")) + L" query " +
                                    Quoted(key) + L" /v " + kValueName);
    const std::wstring prefix = std::wstring(L"    ") + kValueName + L"    REG_SZ    ";
    RegQuery query = {run.code, L"", false};
    size_t at = 0;
    while (at < run.out.size()) {
        size_t end = run.out.find(L'\n', at);
        if (end == std::wstring::npos) end = run.out.size();
        std::wstring line = run.out.substr(at, end - at);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0) {
            query.data = line.substr(prefix.size());
            query.shown = true;
        }
        at = end + 1;
    }
    return query;
}

std::wstring EnvironmentFolder(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2] = L"";
    GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return value;
}

// The default folders as the system's own cmd.exe sees them: on 64-bit
// Windows its %ProgramFiles% is what a 32-bit process knows as %ProgramW6432%.
std::wstring UserDefaultFolder() {
    return EnvironmentFolder(L"LOCALAPPDATA") + L"\\Ravlok";
}
std::wstring MachineDefaultFolder() {
    const std::wstring native = EnvironmentFolder(L"ProgramW6432");
    return (native.empty() ? EnvironmentFolder(L"ProgramFiles") : native) + L"\\Ravlok";
}

// The default for all users from a 32-bit prompt (Program Files (x86) on
// 64-bit Windows), as this 32-bit process sees %ProgramFiles%.
std::wstring MachineDefaultFolder32() {
    return EnvironmentFolder(L"ProgramFiles") + L"\\Ravlok";
}

// Only a folder below a known one: an unset variable must not name "\Ravlok".
void RemoveDefaultFolders() {
    for (const std::wstring& folder :
         {UserDefaultFolder(), MachineDefaultFolder(), MachineDefaultFolder32()})
        if (folder.find(L':') != std::wstring::npos) ts::RemoveTree(folder);
}

void SetRunValue(bool machine, const std::wstring& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(Root(machine), kRunKey, 0, nullptr, 0, KEY_SET_VALUE | kNativeView,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::wstring ImagePath(HANDLE process) {
    wchar_t path[MAX_PATH * 2] = L"";
    DWORD size = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) return std::wstring();
    return std::wstring(path, size);
}

// A copy of the package's files, without the one named (nullptr: all), and
// with a Ravlok.exe of other bytes when asked.
struct PackageCopy {
    ts::TempFolder folder;
    PackageCopy(const std::wstring& package, const wchar_t* without, bool otherExe = false) {
        for (const wchar_t* name :
             {L"Ravlok.exe", L"RavlokEvents.dll", L"RavlokDat.ini", L"README.txt", L"install.cmd",
              L"uninstall.cmd", L"compare.js"}) {
            if (without && lstrcmpW(name, without) == 0) continue;
            ts::CopyInto(package + name, folder / name);
        }
        if (otherExe)
            ts::WriteBytes(folder / L"Ravlok.exe", ts::ReadBytes(package + L"Ravlok.exe") + "x");
    }
    std::wstring Path() const { return folder.Path(); }
};

class InstallScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        package_ = PackageFolder();
        ASSERT_FALSE(package_.empty()) << "no unpacked package in %RAVLOK_PACKAGE_DIR%";
        ASSERT_TRUE(ts::Exists(package_ + L"install.cmd")) << ts::Narrow(package_);
        DeleteRunValues();
        DeleteEventSource();
        RemoveDefaultFolders();
        // An earlier run in this prefix may have left some.
        for (const std::wstring& file : LeftInTemp())
            DeleteFileW(file.c_str());
    }
    void TearDown() override {
        DeleteRunValues();
        DeleteEventSource();
        RemoveDefaultFolders();
        for (const std::wstring& file : LeftInTemp()) {
            ADD_FAILURE() << "a script left " << ts::Narrow(file);
            DeleteFileW(file.c_str());
        }
    }

    Output Install(const std::wstring& arguments) {
        return Script(package_, L"install.cmd", arguments);
    }
    Output Uninstall(const std::wstring& arguments) {
        return Script(package_, L"uninstall.cmd", arguments);
    }

    // Runs a script with the stand-in reg.exe of denying_reg in the mode
    // given (empty: refusing every change to HKLM): the command prompt that
    // runs them sets %SystemRoot% to a folder whose System32 holds it and
    // the find.exe and cscript.exe the scripts use (Wine sets the variable
    // anew for every process it starts). Every other call reaches the real reg.exe.
    Output ScriptWithReg(const wchar_t* mode, const std::wstring& package, const wchar_t* script,
                         const std::wstring& arguments) {
        if (!standInRoot_) {
            standInRoot_.reset(new ts::TempFolder);
            const std::wstring system32 = *standInRoot_ / L"System32";
            EXPECT_TRUE(CreateDirectoryW(system32.c_str(), nullptr));
            ts::CopyInto(ts::BinFolder() + L"denying_reg.exe", system32 + L"\\reg.exe");
            ts::CopyInto(SystemFile(L"find.exe"), system32 + L"\\find.exe");
            ts::CopyInto(SystemFile(L"cscript.exe"), system32 + L"\\cscript.exe");
        }
        std::wstring rootPath = standInRoot_->Path();
        rootPath.pop_back();
        return RunInConsole(Quoted(NativeSystemFile(L"cmd.exe")) + L" /d /c \"set \"SystemRoot=" +
                            rootPath + L"\" & set \"RAVLOK_REG_MODE=" + mode + L"\" & " +
                            Quoted(package + script) + L" " + arguments + L"\"");
    }

    std::wstring package_;
    std::unique_ptr<ts::TempFolder> standInRoot_;
};

// One user's install, the way the shell starts it, a second install while
// it runs, the uninstall (refused while Ravlok runs, and while its event
// messages are held open): into a folder with blanks, parentheses and Chinese.
TEST_F(InstallScripts, PerUserEntryStartsRavlokFromItsFolder) {
    ts::TempFolder root;
    const std::wstring folder = root / InstallFolderName();
    const std::wstring exe = folder + L"\\Ravlok.exe", ini = folder + L"\\RavlokDat.ini";
    // What the unquoted path would start first: a probe that logs its start.
    const std::wstring unquotedTarget = exe.substr(0, exe.find(L' ')) + L".exe";
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", unquotedTarget);

    const Output first = Install(Quoted(folder));
    ASSERT_EQ(first.code, 0u) << first;
    EXPECT_TRUE(first.err.empty()) << first;
    ExpectSays(first, "Ravlok is installed in", "Ravlok 已安装到");
    EXPECT_TRUE(Says(first, Quoted(folder))) << first;
    EXPECT_TRUE(Says(first, std::wstring(L"Ravlok = ") + Quoted(exe))) << first;
    EXPECT_EQ(ts::ReadBytes(exe), ts::ReadBytes(package_ + L"Ravlok.exe"));
    EXPECT_EQ(ts::ReadBytes(ini), ts::ReadBytes(package_ + L"RavlokDat.ini"));
    EXPECT_EQ(RunValue(false), Quoted(exe));
    EXPECT_FALSE(HasRunValue(true));

    const RegQuery shown = QueryWithReg(kUserRunKey);
    EXPECT_EQ(shown.code, 0u);
    EXPECT_TRUE(shown.shown);
    EXPECT_EQ(shown.data, Quoted(exe));

    // Settings that guard a probe: its start shows that Ravlok read them.
    const std::wstring tools = root / L"tools";
    ASSERT_TRUE(CreateDirectoryW(tools.c_str(), nullptr));
    const std::wstring guarded = tools + L"\\install_guarded.exe";
    ts::CopyInto(ts::BinFolder() + L"probe_app.exe", guarded);
    const std::string settings =
        "[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=install_guarded.exe\r\n"
        "ProcessPath=" +
        ts::Narrow(guarded, CP_ACP) + " --stay 120\r\n";
    ts::WriteBytes(ini, settings);

    // Started from elsewhere, as the shell starts the entry's command line.
    ts::Child ravlok = ts::Child::Start(RunValue(false), SystemFile(L""));
    ASSERT_TRUE(ravlok.Started());
    EXPECT_EQ(lstrcmpiW(ImagePath(ravlok.Process()).c_str(), exe.c_str()), 0)
        << ts::Narrow(ImagePath(ravlok.Process()));
    ASSERT_TRUE(
        ts::WaitUntil([&] { return !ts::ProbeStarts(guarded).empty(); }, kFirstGuardStartMs, 100))
        << "Ravlok did not start the program its installed settings name";
    EXPECT_EQ(ts::Widen(ts::ProbeStarts(guarded).front().folder), tools);
    EXPECT_FALSE(ts::Exists(unquotedTarget + L".log"));

    // Again, while that Ravlok runs: its settings stay, the entry is the same.
    const Output second = Install(Quoted(folder));
    EXPECT_EQ(second.code, 0u) << second;
    EXPECT_TRUE(second.err.empty()) << second;
    ExpectSays(second, "already there, the same file", "已存在，为同一文件");
    ExpectSays(second, "kept as it was", "保持不变");
    EXPECT_EQ(ts::ReadBytes(ini), settings);
    EXPECT_EQ(ts::ReadBytes(exe), ts::ReadBytes(package_ + L"Ravlok.exe"));
    EXPECT_EQ(RunValue(false), Quoted(exe));

    // The uninstall while that Ravlok runs: its Ravlok.exe stays, and so does
    // everything else until it has ended.
    const std::wstring dll = folder + L"\\RavlokEvents.dll";
    const Output held = Uninstall(L"/quiet");
    EXPECT_EQ(held.code, kExeInUse) << held;
    ExpectOnlyOwnMessage(held, L"uninstall.cmd");
    EXPECT_TRUE(Says(held, L"Ravlok.exe in " + Quoted(folder) + L" cannot be removed")) << held;
    ExpectSays(held, "End Ravlok first: in Task Manager", "请先结束 Ravlok：在任务管理器中");
    EXPECT_TRUE(Says(held, L"Nothing was changed")) << held;
    EXPECT_EQ(RunValue(false), Quoted(exe));
    EXPECT_TRUE(ts::Exists(exe));
    EXPECT_TRUE(ts::Exists(dll));
    ravlok.Kill();
    ts::KillProcesses(L"install_guarded.exe");

    // The event messages held open, as the Event Viewer holds them: Ravlok.exe
    // goes, the DLL and the entry stay for the next try.
    HANDLE viewer = CreateFileW(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const Output open = Uninstall(L"");
    CloseHandle(viewer);
    EXPECT_EQ(open.code, kExeInUse) << open;
    EXPECT_TRUE(Says(open, L"RavlokEvents.dll in " + Quoted(folder) + L" cannot be removed"))
        << open;
    ExpectSays(open, "Close that program first", "请先关闭该程序");
    EXPECT_FALSE(ts::Exists(exe));
    EXPECT_TRUE(ts::Exists(dll));
    EXPECT_EQ(RunValue(false), Quoted(exe));

    // Then both files go; the settings, their backup and the log stay.
    const std::string backup = "[SYSTEM]\r\nWorkTime=2\r\n", log = "log line\r\n";
    ts::WriteBytes(ini + L".bak", backup);
    ts::WriteBytes(folder + L"\\RavlokLog.txt", log);
    const Output removed = Uninstall(L"");
    EXPECT_EQ(removed.code, 0u) << removed;
    EXPECT_TRUE(removed.err.empty()) << removed;
    ExpectSays(removed, "The entry is removed", "启动项已删除");
    ExpectSays(removed, "(and RavlokDat.ini.bak) and its log stay there", "和日志仍在原处");
    EXPECT_TRUE(Says(removed, Quoted(exe))) << "does not say where Ravlok is\n" << removed;
    EXPECT_FALSE(HasRunValue(false));
    const RegQuery gone = QueryWithReg(kUserRunKey);
    EXPECT_NE(gone.code, 0u);
    EXPECT_FALSE(gone.shown);
    EXPECT_FALSE(ts::Exists(exe));
    EXPECT_FALSE(ts::Exists(dll));
    EXPECT_EQ(ts::ReadBytes(ini), settings);
    EXPECT_EQ(ts::ReadBytes(ini + L".bak"), backup);
    EXPECT_EQ(ts::ReadBytes(folder + L"\\RavlokLog.txt"), log);

    const Output again = Uninstall(L"");
    EXPECT_EQ(again.code, 0u) << again;
    ExpectSays(again, "nothing to remove", "无需删除");
}

TEST_F(InstallScripts, AllUsersWritesTheMachineKey) {
    ts::TempFolder root;
    const std::wstring folder = root / InstallFolderName();
    const std::wstring exe = folder + L"\\Ravlok.exe";

    // As a 32-bit deployment agent runs it: the entry still goes to the
    // machine's own key, not to the 32-bit view of it.
    const Output quiet = Script(package_, L"install.cmd", Quoted(folder) + L" /allusers /quiet",
                                SystemFile(L"cmd.exe"));
    ASSERT_EQ(quiet.code, 0u) << quiet;
    ExpectOnlyFolderNote(quiet);
    EXPECT_EQ(RunValue(true), Quoted(exe));
    if (NativeSystemFile(L"cmd.exe") != SystemFile(L"cmd.exe")) {
        EXPECT_FALSE(ReadRunValue(true, nullptr, KEY_WOW64_32KEY));
    }
    EXPECT_FALSE(HasRunValue(false));
    EXPECT_FALSE(HasRightsCheckKey());
    const RegQuery shown = QueryWithReg(kMachineRunKey);
    EXPECT_EQ(shown.code, 0u);
    EXPECT_EQ(shown.data, Quoted(exe));

    // A second entry, the current user's: both would start, and it says so,
    // on standard error, also with /quiet (a logon script passes it).
    const Output both = Install(Quoted(folder) + L" /quiet");
    EXPECT_EQ(both.code, 0u) << both;
    EXPECT_TRUE(both.out.empty()) << both;
    ExpectSays(both, "holds a \"Ravlok\" entry too, so Ravlok starts twice at sign-in",
               "也有\"Ravlok\"启动项，登录时 Ravlok 会启动两次");
    ExpectSays(both, "Remove the one for all users with uninstall.cmd /allusers",
               "请用 uninstall.cmd /allusers 删除所有用户的启动项");
    EXPECT_EQ(Lines(both.err).size(), ChineseConsole() ? 4u : 2u) << both;
    EXPECT_EQ(RunValue(false), Quoted(exe));

    const Output removed = Uninstall(L"/allusers /quiet");
    EXPECT_EQ(removed.code, 0u) << removed;
    EXPECT_TRUE(removed.out.empty() && removed.err.empty()) << removed;
    EXPECT_FALSE(HasRunValue(true));
    EXPECT_FALSE(HasRightsCheckKey());
    EXPECT_EQ(RunValue(false), Quoted(exe)); // the other entry is not touched

    EXPECT_FALSE(ts::Exists(exe));
    EXPECT_TRUE(ts::Exists(folder + L"\\RavlokDat.ini"));

    // The other entry names the same folder, whose Ravlok.exe is gone.
    const Output removedToo = Uninstall(L"");
    EXPECT_EQ(removedToo.code, 0u) << removedToo;
    EXPECT_FALSE(HasRunValue(false));
    EXPECT_TRUE(ts::Exists(folder + L"\\RavlokDat.ini"));
}

TEST_F(InstallScripts, DefaultFolders) {
    struct Case {
        const wchar_t* arguments;
        bool machine;
        std::wstring folder;
    };
    const Case kCases[] = {
        {L"/quiet", false, UserDefaultFolder()},
        {L"/allusers /quiet", true, MachineDefaultFolder()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ts::Narrow(c.arguments));
        const std::wstring& folder = c.folder;
        ASSERT_FALSE(ts::Exists(folder));
        const Output run = Install(c.arguments);
        EXPECT_EQ(run.code, 0u) << run;
        EXPECT_EQ(RunValue(c.machine), Quoted(folder + L"\\Ravlok.exe"));
        EXPECT_FALSE(HasRunValue(!c.machine));
        EXPECT_TRUE(ts::Exists(folder + L"\\Ravlok.exe"));
        EXPECT_TRUE(ts::Exists(folder + L"\\RavlokDat.ini"));
        const Output removed = Uninstall(c.machine ? L"/allusers /quiet" : L"/quiet");
        EXPECT_EQ(removed.code, 0u) << removed;
        EXPECT_FALSE(HasRunValue(c.machine));
        EXPECT_FALSE(ts::Exists(folder + L"\\Ravlok.exe"));
        EXPECT_TRUE(ts::Exists(folder + L"\\RavlokDat.ini"));
        ts::RemoveTree(folder);
    }
}

// Every refusal: its own exit code, a message on standard error (also with
// /quiet), no entry written and nothing made in the folder.
TEST_F(InstallScripts, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        const wchar_t* missing; // left out of the package copy
        const wchar_t* target;  // below a fresh folder; "file" is a file there
        const wchar_t* options;
        bool secondFolder;
        DWORD code;
        const char* english;
        const char* chinese;
    };
    const Case kCases[] = {
        {"no Ravlok.exe", L"Ravlok.exe", L"new", L"", false, kFileMissing,
         "Ravlok.exe is missing beside install.cmd", "缺少 Ravlok.exe"},
        {"no Ravlok.exe, quiet, all users", L"Ravlok.exe", L"new", L" /allusers /quiet", false,
         kFileMissing, "Ravlok.exe is missing beside install.cmd", "缺少 Ravlok.exe"},
        {"no event messages", L"RavlokEvents.dll", L"new", L" /allusers", false, kFileMissing,
         "RavlokEvents.dll is missing beside install.cmd", "缺少 RavlokEvents.dll"},
        {"no sample settings for a new folder", L"RavlokDat.ini", L"new", L"", false, kFileMissing,
         "RavlokDat.ini is missing beside install.cmd", "缺少 RavlokDat.ini"},
        {"a file named as the folder", nullptr, L"file", L"", false, kFolderUnusable,
         "is a file, not a folder", "是一个文件，不是文件夹"},
        {"a folder below a file", nullptr, L"file\\sub", L" /quiet", false, kFolderUnusable,
         "cannot be made", "无法创建文件夹"},
        {"an unknown option", nullptr, L"new", L" /silent", false, kWrongArguments,
         "unknown option \"/silent\"", "无法识别的选项"},
        {"two folders", nullptr, L"new", L"", true, kWrongArguments, "two folders given",
         "指定了两个文件夹"},
        {"/settings without settings beside", L"RavlokDat.ini", L"new", L" /settings /quiet", false,
         kFileMissing, "/settings installs the RavlokDat.ini beside install.cmd",
         "/settings 安装 install.cmd 所在文件夹中的 RavlokDat.ini"},
        {"/settings without the comparison beside", L"compare.js", L"new", L" /settings", false,
         kFileMissing, "compare.js is missing beside install.cmd", "缺少 compare.js"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PackageCopy package(package_, c.missing);
        ts::TempFolder root;
        const std::string fileBytes = "not a folder";
        ts::WriteBytes(root / L"file", fileBytes);
        const std::wstring target = root / c.target;
        std::wstring arguments = Quoted(target) + c.options;
        if (c.secondFolder) arguments += L" " + Quoted(root / L"other");
        const Output run = Script(package.Path(), L"install.cmd", arguments);
        EXPECT_EQ(run.code, c.code) << run;
        EXPECT_TRUE(run.out.empty()) << run;
        EXPECT_FALSE(run.err.empty()) << run;
        ExpectOnlyOwnMessage(run, L"install.cmd");
        ExpectSays(run, c.english, c.chinese);
        EXPECT_TRUE(Says(run, L"Nothing was changed")) << run;
        EXPECT_FALSE(HasRunValue(false));
        EXPECT_FALSE(HasRunValue(true));
        EXPECT_FALSE(HasRightsCheckKey());
        EXPECT_TRUE(EventSourceValues().empty());
        EXPECT_FALSE(ts::Exists(root / L"new"));
        EXPECT_FALSE(ts::Exists(root / L"other"));
        EXPECT_EQ(ts::ReadBytes(root / L"file"), fileBytes);
    }

    const Output empty = Install(L"\"\" /allusers");
    EXPECT_EQ(empty.code, kWrongArguments) << empty;
    ExpectSays(empty, "the folder given is empty", "指定的文件夹为空");
    EXPECT_FALSE(HasRunValue(true));

    const Output wrong = Uninstall(L"C:\\Ravlok");
    EXPECT_EQ(wrong.code, kWrongArguments) << wrong;
    ExpectSays(wrong, "unknown argument \"C:\\Ravlok\"", "无法识别的参数");
}

TEST_F(InstallScripts, AConfiguredFolderNeedsNoSample) {
    PackageCopy package(package_, L"RavlokDat.ini");
    ts::TempFolder folder;
    const std::string settings = "[SYSTEM]\r\nWorkTime=5\r\n";
    ts::WriteBytes(folder / L"RavlokDat.ini", settings);
    const Output run = Script(package.Path(), L"install.cmd", Quoted(folder / L"."));
    EXPECT_EQ(run.code, 0u) << run;
    EXPECT_EQ(ts::ReadBytes(folder / L"RavlokDat.ini"), settings);
    // The folder in its one form: full, no "\." and no trailing backslash.
    EXPECT_EQ(RunValue(false), Quoted(folder / L"Ravlok.exe"));
}

// Another Ravlok.exe cannot replace one that runs: refused with its reason,
// the entry and files as they were; once it has ended, it is replaced.
TEST_F(InstallScripts, ARunningRavlokIsNotReplaced) {
    ts::TempFolder folder;
    const std::wstring exe = folder / L"Ravlok.exe";
    const Output installed = Install(Quoted(folder.Path()));
    ASSERT_EQ(installed.code, 0u) << installed;
    ts::WriteBytes(folder / L"RavlokDat.ini", "[SYSTEM]\r\nWorkTime=1\r\n");
    ts::Child ravlok = ts::Child::Start(RunValue(false), SystemFile(L""));
    ASSERT_TRUE(ravlok.Started());
    ASSERT_EQ(ravlok.WaitExit(0), static_cast<DWORD>(STILL_ACTIVE));

    PackageCopy newer(package_, nullptr, true);
    const Output refused = Script(newer.Path(), L"install.cmd", Quoted(folder.Path()));
    EXPECT_EQ(refused.code, kExeInUse) << refused;
    ExpectSays(refused, "cannot be replaced: it is in use", "正在使用");
    EXPECT_TRUE(Says(refused, L"end of its work period")) << refused;
    EXPECT_EQ(ts::ReadBytes(exe), ts::ReadBytes(package_ + L"Ravlok.exe"));
    EXPECT_EQ(RunValue(false), Quoted(exe));
    // With /quiet: the script's reason only, no message of the failed copy.
    const Output quiet = Script(newer.Path(), L"install.cmd", Quoted(folder.Path()) + L" /quiet");
    EXPECT_EQ(quiet.code, kExeInUse) << quiet;
    ExpectOnlyOwnMessage(quiet, L"install.cmd");
    EXPECT_EQ(ts::ReadBytes(exe), ts::ReadBytes(package_ + L"Ravlok.exe"));

    ravlok.Kill();
    const Output replaced = Script(newer.Path(), L"install.cmd", Quoted(folder.Path()));
    EXPECT_EQ(replaced.code, 0u) << replaced;
    ExpectSays(replaced, "Ravlok.exe      copied", "已复制");
    EXPECT_EQ(ts::ReadBytes(exe), ts::ReadBytes(newer.Path() + L"Ravlok.exe"));
    EXPECT_EQ(ts::ReadBytes(folder / L"RavlokDat.ini"), "[SYSTEM]\r\nWorkTime=1\r\n");
}

// Without administrator rights Windows refuses every change to the machine's
// keys. Under Wine the user is an administrator, so the scripts are given a
// reg.exe that refuses them the same way.
TEST_F(InstallScripts, WithoutAdministratorRightsAllUsersChangesNothing) {
    auto denied = [&](const wchar_t* script, const std::wstring& arguments) {
        return ScriptWithReg(L"", package_, script, arguments);
    };

    ts::TempFolder target;
    const std::wstring folder = target / L"Ravlok";
    const Output refused = denied(L"install.cmd", Quoted(folder) + L" /allusers /quiet");
    EXPECT_EQ(refused.code, kNoRights) << refused;
    ExpectSays(refused, "needs administrator rights", "需要管理员权限");
    EXPECT_TRUE(Says(refused, L"Run as administrator")) << refused;
    EXPECT_TRUE(Says(refused, L"Nothing was changed")) << refused;
    EXPECT_FALSE(ts::Exists(folder));
    EXPECT_FALSE(HasRunValue(true));
    EXPECT_FALSE(HasRunValue(false));

    // An entry for all users stays when its removal is refused.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0,
                              KEY_SET_VALUE | kNativeView, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring entry = Quoted(folder + L"\\Ravlok.exe");
    RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.c_str()),
                   static_cast<DWORD>((entry.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    const Output kept = denied(L"uninstall.cmd", L"/allusers");
    EXPECT_EQ(kept.code, kNoRights) << kept;
    ExpectSays(kept, "needs administrator rights", "需要管理员权限");
    EXPECT_EQ(RunValue(true), entry);

    // The current user's entry needs no such rights.
    const Output user = denied(L"install.cmd", Quoted(folder) + L" /quiet");
    EXPECT_EQ(user.code, 0u) << user;
    EXPECT_EQ(RunValue(false), entry);
}

// Both scripts explain themselves in the console's language and leave its
// code page as it was.
TEST_F(InstallScripts, HelpFollowsTheConsoleCodePage) {
    const Output install = Install(L"/?");
    EXPECT_EQ(install.code, 0u) << install;
    ExpectSays(install, "install.cmd [folder] [/allusers] [/quiet]",
               "安装 Ravlok，并使其在用户登录时自动启动");
    const Output uninstall = Uninstall(L"/?");
    EXPECT_EQ(uninstall.code, 0u) << uninstall;
    ExpectSays(uninstall, "uninstall.cmd [/allusers] [/quiet]", "删除 Ravlok 的启动项");
    EXPECT_FALSE(HasRunValue(false));

    const Output pages = RunInConsole(Quoted(SystemFile(L"cmd.exe")) + L" /d /c \"chcp & call " +
                                      Quoted(package_ + L"install.cmd") + L" /? >nul & chcp\"");
    const std::wstring codePage = std::to_wstring(GetOEMCP());
    const size_t newline = pages.out.find(L'\n');
    ASSERT_NE(newline, std::wstring::npos) << pages;
    const std::wstring before = pages.out.substr(0, newline + 1);
    EXPECT_EQ(pages.out, before + before) << pages;
    EXPECT_NE(before.find(L" " + codePage), std::wstring::npos) << pages;
}

// /settings: the RavlokDat.ini beside the script replaces the installed one,
// which is kept as RavlokDat.ini.bak; without it the installed one stays. The
// same again changes nothing: the backup keeps the settings from before.
TEST_F(InstallScripts, SettingsReplaceTheInstalledOnesOnlyWhenAsked) {
    PackageCopy package(package_, nullptr);
    const std::string rollout = "[SYSTEM]\r\nWorkTime=30\r\n", mine = "[SYSTEM]\r\nWorkTime=5\r\n";
    // Of one size, written as the sample is (UTF-16 LE with its mark), one
    // character apart.
    auto unicode = [](const wchar_t* text) {
        const std::wstring wide = std::wstring(L"\xFEFF") + text;
        return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    };
    const std::string unicodeRollout = unicode(L"[SYSTEM]\r\nWorkTime=30\r\n");
    const std::string unicodeMine = unicode(L"[SYSTEM]\r\nWorkTime=31\r\n");
    ts::TempFolder root;
    const std::wstring folder = root / L"Ravlok";
    const std::wstring ini = folder + L"\\RavlokDat.ini", bak = ini + L".bak";

    struct Case {
        const char* name;
        const wchar_t* options;
        const std::string* given;           // beside install.cmd
        const std::string* installedBefore; // nullptr: a new folder
        const std::string* installed;
        const std::string* kept; // in RavlokDat.ini.bak; nullptr: none
        const char* english;
        const char* chinese;
        bool sayAgain; // the same run again says what it did; else with /quiet
    };
    const Case kCases[] = {
        {"a new folder", L" /settings", &rollout, nullptr, &rollout, nullptr,
         "copied from beside install.cmd", "已从 install.cmd 所在文件夹复制", false},
        {"settings there, kept", L"", &rollout, &mine, &mine, nullptr, "kept as it was", "保持不变",
         false},
        {"settings there, replaced", L" /settings", &rollout, &mine, &rollout, &mine,
         "replaced by the one beside install.cmd; the one before is RavlokDat.ini.bak",
         "原文件保存为 RavlokDat.ini.bak", true},
        {"settings of the same size, replaced", L" /settings", &unicodeRollout, &unicodeMine,
         &unicodeRollout, &unicodeMine,
         "replaced by the one beside install.cmd; the one before is RavlokDat.ini.bak",
         "原文件保存为 RavlokDat.ini.bak", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ts::RemoveTree(folder);
        ts::WriteBytes(package.folder / L"RavlokDat.ini", *c.given);
        if (c.installedBefore) {
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
            ts::WriteBytes(ini, *c.installedBefore);
        }
        auto expectInstalled = [&] {
            EXPECT_EQ(ts::ReadBytes(ini), *c.installed);
            EXPECT_EQ(ts::Exists(bak), c.kept != nullptr);
            if (c.kept) {
                EXPECT_EQ(ts::ReadBytes(bak), *c.kept);
            }
            EXPECT_EQ(RunValue(false), Quoted(folder + L"\\Ravlok.exe"));
        };
        const Output run = Script(package.Path(), L"install.cmd", Quoted(folder) + c.options);
        EXPECT_EQ(run.code, 0u) << run;
        EXPECT_TRUE(run.err.empty()) << run;
        ExpectSays(run, c.english, c.chinese);
        expectInstalled();

        // The same again: nothing more changes.
        SCOPED_TRACE("again");
        if (c.sayAgain) {
            const Output again = Script(package.Path(), L"install.cmd", Quoted(folder) + c.options);
            EXPECT_EQ(again.code, 0u) << again;
            EXPECT_TRUE(again.err.empty()) << again;
            ExpectSays(again, "already the same as the one beside install.cmd: nothing changed",
                       "与 install.cmd 所在文件夹中的文件相同：未做任何更改");
        } else {
            ExpectSilent(
                Script(package.Path(), L"install.cmd", Quoted(folder) + c.options + L" /quiet"));
        }
        expectInstalled();
    }
}

// With /allusers, a folder outside the Program Files folders is pointed out:
// whoever can write it chooses what every user starts. On standard error,
// also with /quiet: deployment tools always pass it.
TEST_F(InstallScripts, AllUsersPointsOutAFolderOthersMayWrite) {
    ts::TempFolder root;
    const std::wstring own = root / L"Ravlok";
    const std::wstring programFiles = EnvironmentFolder(L"ProgramW6432").empty()
                                          ? MachineDefaultFolder()
                                          : EnvironmentFolder(L"ProgramW6432") + L"\\Ravlok";
    struct Case {
        const char* name;
        std::wstring cmd;
        std::wstring folder; // empty: the default one
        const wchar_t* options;
        bool machine;
        std::wstring installed;
        bool pointedOut;
    };
    const std::wstring native = NativeSystemFile(L"cmd.exe"), prompt32 = SystemFile(L"cmd.exe");
    const Case kCases[] = {
        {"a folder of one's own", native, own, L"/allusers", true, own, true},
        {"the same, quiet", native, own, L"/allusers /quiet", true, own, true},
        {"the same, quiet, from a 32-bit prompt", prompt32, own, L"/allusers /quiet", true, own,
         true},
        {"below Program Files", native, programFiles, L"/allusers", true, programFiles, false},
        {"the default", native, L"", L"/allusers", true, MachineDefaultFolder(), false},
        {"the default of a 32-bit prompt", prompt32, L"", L"/allusers", true,
         MachineDefaultFolder32(), false},
        {"one user's", native, own, L"", false, own, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::wstring arguments =
            c.folder.empty() ? c.options : Quoted(c.folder) + L" " + c.options;
        const Output run = Script(package_, L"install.cmd", arguments, c.cmd);
        EXPECT_EQ(run.code, 0u) << run;
        EXPECT_EQ(RunValue(c.machine), Quoted(c.installed + L"\\Ravlok.exe"));
        const char* english = "chooses what program Ravlok starts for every user of this computer";
        const char* chinese = "为本机每个用户启动什么程序";
        if (c.pointedOut) {
            ExpectSays(run, english, chinese);
            EXPECT_NE(run.err.find(ts::Widen(english)), std::wstring::npos) << "not on stderr\n"
                                                                            << run;
            EXPECT_TRUE(Says(run, Quoted(c.installed))) << run;
        } else {
            EXPECT_FALSE(Says(run, ts::Widen(english))) << run;
            EXPECT_FALSE(Says(run, ts::Widen(chinese))) << run;
        }
        if (wcsstr(c.options, L"/quiet")) {
            if (c.pointedOut) {
                ExpectOnlyFolderNote(run);
            } else {
                ExpectSilent(run);
            }
        }
        DeleteRunValues();
        ts::RemoveTree(c.installed);
    }
}

// The command the script prints to check the entry finds it when it is run
// as printed, from the same kind of prompt: from a 32-bit one the entry for
// all users is in the machine's own view, which its reg.exe shows only when
// told to.
TEST_F(InstallScripts, ThePrintedCheckFindsTheEntry) {
    ts::TempFolder root;
    const std::wstring folder = root / InstallFolderName();
    const std::wstring exe = folder + L"\\Ravlok.exe";
    const bool wow64 = NativeSystemFile(L"cmd.exe") != SystemFile(L"cmd.exe");
    struct Case {
        const char* name;
        std::wstring cmd;
        const wchar_t* options;
        const wchar_t* key;
    };
    const Case kCases[] = {
        {"one user, native prompt", NativeSystemFile(L"cmd.exe"), L"", kUserRunKey},
        {"all users, native prompt", NativeSystemFile(L"cmd.exe"), L" /allusers", kMachineRunKey},
        {"one user, 32-bit prompt", SystemFile(L"cmd.exe"), L"", kUserRunKey},
        {"all users, 32-bit prompt", SystemFile(L"cmd.exe"), L" /allusers", kMachineRunKey},
    };
    const std::wstring prefix = L"Check it with:  ";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Output run = Script(package_, L"install.cmd", Quoted(folder) + c.options, c.cmd);
        ASSERT_EQ(run.code, 0u) << run;
        std::wstring check;
        for (const std::wstring& line : Lines(run.out))
            if (line.compare(0, prefix.size(), prefix) == 0) check = line.substr(prefix.size());
        ASSERT_FALSE(check.empty()) << run;
        EXPECT_NE(check.find(c.key), std::wstring::npos) << ts::Narrow(check);
        const Output shown = RunInConsole(Quoted(c.cmd) + L" /d /c \"" + check + L"\"");
        EXPECT_EQ(shown.code, 0u) << shown;
        EXPECT_TRUE(Says(shown, L"    Ravlok    REG_SZ    " + Quoted(exe))) << shown;
        // Where it matters the plain query misses the entry: the test shows
        // the difference, not two prompts that see the same.
        if (wow64 && c.cmd == SystemFile(L"cmd.exe") && c.key == kMachineRunKey) {
            const Output plain = RunInConsole(Quoted(c.cmd) + L" /d /c \"reg query " +
                                              Quoted(c.key) + L" /v Ravlok\"");
            EXPECT_NE(plain.code, 0u) << plain;
        }
        DeleteRunValues();
    }
}

// A folder with "!" in its name: the entry names the Ravlok.exe installed
// there, or the script fails with 6 and leaves no entry; never done with an
// entry that names another path. A prompt that drops the "!" on its way to
// reg.exe is played by the stand-in reg.exe.
TEST_F(InstallScripts, AnExclamationMarkInTheFolderNeverGivesAWrongEntry) {
    struct Case {
        const char* name;
        const wchar_t* options;
        bool machine;
        const wchar_t* regMode; // nullptr: the real reg.exe
    };
    const Case kCases[] = {
        {"one user", L"", false, nullptr},
        {"all users", L" /allusers", true, nullptr},
        {"one user, the \"!\" lost", L" /quiet", false, L"dropbang"},
        {"all users, the \"!\" lost", L" /allusers", true, L"dropbang"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ts::TempFolder root;
        const std::wstring folder = root / L"bang!x\\Ravlok";
        const std::wstring exe = folder + L"\\Ravlok.exe";
        const std::wstring arguments = Quoted(folder) + c.options;
        const Output run = c.regMode ? ScriptWithReg(c.regMode, package_, L"install.cmd", arguments)
                                     : Install(arguments);
        if (run.code == 0) {
            EXPECT_EQ(RunValue(c.machine), Quoted(exe)) << run;
            EXPECT_EQ(ts::ReadBytes(exe), ts::ReadBytes(package_ + L"Ravlok.exe"));
        } else {
            EXPECT_EQ(run.code, kNoEntry) << run;
            ExpectSays(run, "does not name", "读回时不是");
            EXPECT_FALSE(HasRunValue(c.machine)) << ts::Narrow(RunValue(c.machine));
            EXPECT_FALSE(ts::Exists(folder));
        }
        EXPECT_FALSE(HasRunValue(!c.machine));
        if (c.regMode) {
            EXPECT_EQ(run.code, kNoEntry) << run;
            if (wcsstr(c.options, L"/quiet")) ExpectOnlyOwnMessage(run, L"install.cmd");
        }
        DeleteRunValues();
    }
}

// A folder whose name the console's code page cannot show: reg.exe prints a
// "?" for each such character when the entry is read back, and the entry
// still names the Ravlok.exe installed.
TEST_F(InstallScripts, AFolderTheConsoleCannotShowIsInstalled) {
    struct Case {
        const char* name;
        const wchar_t* options;
        bool machine;
    };
    const Case kCases[] = {
        {"one user", L"", false},
        {"all users", L" /allusers /quiet", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ts::TempFolder root;
        const std::wstring folder = root / (ts::Widen("한글 폴더 & x") + L"\\Ravlok");
        const std::wstring exe = folder + L"\\Ravlok.exe";
        const Output run = Install(Quoted(folder) + c.options);
        EXPECT_EQ(run.code, 0u) << run;
        if (c.machine) {
            ExpectOnlyFolderNote(run);
        } else {
            EXPECT_TRUE(run.err.empty()) << run;
        }
        EXPECT_EQ(RunValue(c.machine), Quoted(exe));
        EXPECT_EQ(ts::ReadBytes(exe), ts::ReadBytes(package_ + L"Ravlok.exe"));
        DeleteRunValues();
    }
}

// An entry that cannot be written or removed (a policy, a security program)
// is exit code 6 with the script's reason, and everything stays as it was.
TEST_F(InstallScripts, ARefusedEntryChangesNothing) {
    ts::TempFolder root;
    const std::wstring folder = root / L"Ravlok";
    const std::wstring exe = folder + L"\\Ravlok.exe", ini = folder + L"\\RavlokDat.ini";
    const std::string mine = "[SYSTEM]\r\nWorkTime=5\r\n";
    const std::wstring before = L"\"C:\\Elsewhere\\Ravlok.exe\"";

    struct Case {
        const char* name;
        bool installed; // Ravlok.exe and settings of one's own there before
        bool entryBefore;
        const wchar_t* options;
        bool machine;
    };
    const Case kCases[] = {
        {"a new folder", false, false, L" /quiet", false},
        {"a new folder, all users", false, false, L" /allusers", true},
        {"installed, entry there", true, true, L"", false},
        {"installed, new settings", true, true, L" /settings /quiet", false},
        {"installed, all users", true, true, L" /allusers /settings", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ts::RemoveTree(folder);
        if (c.installed) {
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
            ts::CopyInto(package_ + L"Ravlok.exe", exe);
            ts::WriteBytes(ini, mine);
        }
        if (c.entryBefore) SetRunValue(c.machine, before);
        const Output run =
            ScriptWithReg(L"value", package_, L"install.cmd", Quoted(folder) + c.options);
        EXPECT_EQ(run.code, kNoEntry) << run;
        ExpectSays(run, "the start-up entry cannot be written", "无法在");
        EXPECT_TRUE(Says(run, L"Nothing else was changed")) << run;
        if (wcsstr(c.options, L"/quiet")) ExpectOnlyOwnMessage(run, L"install.cmd");
        EXPECT_EQ(ts::Exists(folder), c.installed);
        if (c.installed) {
            EXPECT_EQ(ts::ReadBytes(ini), mine);
            EXPECT_EQ(ts::ReadBytes(exe), ts::ReadBytes(package_ + L"Ravlok.exe"));
            EXPECT_FALSE(ts::Exists(ini + L".bak"));
        }
        EXPECT_EQ(HasRunValue(c.machine), c.entryBefore);
        if (c.entryBefore) {
            EXPECT_EQ(RunValue(c.machine), before);
        }
        EXPECT_FALSE(HasRunValue(!c.machine));
        EXPECT_FALSE(HasRightsCheckKey());

        if (c.entryBefore) {
            const std::wstring options = c.machine ? L"/allusers /quiet" : L"/quiet";
            const Output kept = ScriptWithReg(L"value", package_, L"uninstall.cmd", options);
            EXPECT_EQ(kept.code, kNoEntry) << kept;
            ExpectOnlyOwnMessage(kept, L"uninstall.cmd");
            ExpectSays(kept, "cannot be removed", "无法从");
            EXPECT_EQ(RunValue(c.machine), before);
        }
        DeleteRunValues();
    }
}

// For all users the event source names the RavlokEvents.dll installed and
// uninstall.cmd /allusers removes it; one user's install and uninstall never
// touch it, and write the DLL all the same.
TEST_F(InstallScripts, AllUsersRegistersTheEventSourceAndOneUserLeavesItAlone) {
    ts::TempFolder root;
    const std::wstring folder = root / InstallFolderName();
    const std::wstring mine = root / L"mine";
    const std::string messages = ts::ReadBytes(package_ + L"RavlokEvents.dll");
    ASSERT_FALSE(messages.empty());

    const Output own = Install(Quoted(mine) + L" /quiet");
    ASSERT_EQ(own.code, 0u) << own;
    EXPECT_EQ(ts::ReadBytes(mine + L"\\RavlokEvents.dll"), messages);
    EXPECT_TRUE(EventSourceValues().empty()) << "one user's install writes nothing under HKLM";
    EXPECT_FALSE(HasRunValue(true));

    const Output all = Install(Quoted(folder) + L" /allusers /quiet");
    ASSERT_EQ(all.code, 0u) << all;
    EXPECT_EQ(ts::ReadBytes(folder + L"\\RavlokEvents.dll"), messages);
    EXPECT_EQ(EventSourceValues(), RegisteredFor(folder));
    // Again: the same.
    const Output again = Install(Quoted(folder) + L" /allusers /quiet");
    EXPECT_EQ(again.code, 0u) << again;
    EXPECT_EQ(EventSourceValues(), RegisteredFor(folder));

    const Output ownAgain = Install(Quoted(mine) + L" /quiet");
    EXPECT_EQ(ownAgain.code, 0u) << ownAgain;
    const Output ownRemoved = Uninstall(L"/quiet");
    EXPECT_EQ(ownRemoved.code, 0u) << ownRemoved;
    EXPECT_EQ(EventSourceValues(), RegisteredFor(folder));
    EXPECT_FALSE(ts::Exists(mine + L"\\RavlokEvents.dll"));
    EXPECT_TRUE(ts::Exists(folder + L"\\RavlokEvents.dll"));

    const Output removed = Uninstall(L"/allusers /quiet");
    EXPECT_EQ(removed.code, 0u) << removed;
    ExpectSilent(removed);
    EXPECT_TRUE(EventSourceValues().empty());
    EXPECT_FALSE(HasRunValue(true));
    EXPECT_FALSE(ts::Exists(folder + L"\\RavlokEvents.dll"));
    EXPECT_TRUE(ts::Exists(folder + L"\\RavlokDat.ini"));

    // A source left without an entry is removed all the same.
    SetEventSource({{L"EventMessageFile", folder + L"\\RavlokEvents.dll"}});
    const Output alone = Uninstall(L"/allusers /quiet");
    EXPECT_EQ(alone.code, 0u) << alone;
    EXPECT_TRUE(EventSourceValues().empty());
}

// A source that cannot be registered or does not read back: exit code 6,
// the script's reason, and everything as it was, a source there before too.
TEST_F(InstallScripts, AnEventSourceThatIsRefusedChangesNothing) {
    struct Case {
        const char* name;
        const wchar_t* regMode;
        bool sourceBefore;
        bool installed;
    };
    const Case kCases[] = {
        {"refused, a new folder", L"events", false, false},
        {"refused, a source and an install there", L"events", true, true},
        {"only its types refused", L"types", false, false},
        {"only its types refused, a source there", L"types", true, true},
        {"its types read back wrong, a source there", L"typesread", true, true},
    };
    ts::TempFolder root;
    const std::wstring folder = root / L"Ravlok";
    const std::wstring exe = folder + L"\\Ravlok.exe";
    const std::wstring entryBefore = L"\"C:\\Elsewhere\\Ravlok.exe\"";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ts::RemoveTree(folder);
        DeleteEventSource();
        DeleteRunValues();
        if (c.installed) {
            ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
            ts::CopyInto(package_ + L"Ravlok.exe", exe);
            ts::WriteBytes(folder + L"\\RavlokDat.ini", "[SYSTEM]\r\nWorkTime=5\r\n");
            SetRunValue(true, entryBefore);
        }
        if (c.sourceBefore)
            SetEventSource({{L"EventMessageFile", L"C:\\Elsewhere\\RavlokEvents.dll"},
                            {L"CategoryMessageFile", L"%SystemRoot%\\x.dll"}});
        const std::vector<std::wstring> before = EventSourceValues();
        const Output run =
            ScriptWithReg(c.regMode, package_, L"install.cmd", Quoted(folder) + L" /allusers");
        EXPECT_EQ(run.code, kNoEntry) << run;
        ExpectSays(run, "the event source of the Application log cannot be registered",
                   "注册应用程序日志的事件源");
        EXPECT_TRUE(Says(run, L"Nothing else was changed")) << run;
        EXPECT_EQ(EventSourceValues(), before);
        EXPECT_EQ(ts::Exists(folder), c.installed);
        if (c.installed) {
            EXPECT_EQ(RunValue(true), entryBefore);
            EXPECT_FALSE(ts::Exists(folder + L"\\RavlokEvents.dll"));
        } else {
            EXPECT_FALSE(HasRunValue(true));
        }
        EXPECT_FALSE(HasRunValue(false));
        EXPECT_FALSE(HasRightsCheckKey());
    }

    // Its removal refused: uninstall.cmd says so, and the source stays.
    SetRunValue(true, entryBefore);
    SetEventSource({{L"EventMessageFile", L"C:\\Elsewhere\\RavlokEvents.dll"}});
    const std::vector<std::wstring> before = EventSourceValues();
    const Output kept =
        ScriptWithReg(L"keepevents", package_, L"uninstall.cmd", L"/allusers /quiet");
    EXPECT_EQ(kept.code, kNoEntry) << kept;
    ExpectOnlyOwnMessage(kept, L"uninstall.cmd");
    ExpectSays(kept, "the event source of the Application log cannot be removed",
               "删除应用程序日志的事件源");
    EXPECT_EQ(EventSourceValues(), before);
    EXPECT_FALSE(HasRunValue(true));
}

// /settings without a folder brings the settings beside install.cmd to the
// Ravlok.exe the entry names, wherever it was installed (for /allusers the
// machine's entry, also from a 32-bit prompt), and makes no second copy in
// the default folder; without such an entry it is refused with its own code.
TEST_F(InstallScripts, SettingsWithoutAFolderGoToTheInstalledRavlok) {
    PackageCopy package(package_, nullptr);
    const std::string rollout = "[SYSTEM]\r\nWorkTime=30\r\n", mine = "[SYSTEM]\r\nWorkTime=5\r\n";
    ts::WriteBytes(package.folder / L"RavlokDat.ini", rollout);
    const std::wstring native = NativeSystemFile(L"cmd.exe"), prompt32 = SystemFile(L"cmd.exe");
    struct Case {
        const char* name;
        const wchar_t* installOptions; // nullptr: no install before; else into the folder
        bool machine;                  // the entry's key
        std::wstring cmd;
        const wchar_t* options;
        DWORD code;
    };
    const Case kCases[] = {
        {"one user's install elsewhere", L"/quiet", false, native, L"/settings /quiet", 0},
        {"one user's, not quiet", L"/quiet", false, native, L"/settings", 0},
        {"all users' from a 32-bit prompt", L"/allusers /quiet", true, prompt32,
         L"/allusers /settings /quiet", 0},
        {"no entry", nullptr, false, native, L"/settings /quiet", kNoInstalledRavlok},
        {"only one user's entry, for all users", L"/quiet", false, native,
         L"/allusers /settings /quiet", kNoInstalledRavlok},
        {"only the entry for all users, for one user", L"/allusers /quiet", true, native,
         L"/settings", kNoInstalledRavlok},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ts::TempFolder root;
        const std::wstring folder = root / (InstallFolderName() + L"\\Programs");
        const std::wstring ini = folder + L"\\RavlokDat.ini";
        std::wstring entry;
        if (c.installOptions) {
            const Output installed = Install(Quoted(folder) + L" " + c.installOptions);
            ASSERT_EQ(installed.code, 0u) << installed;
            ts::WriteBytes(ini, mine);
            entry = RunValue(c.machine);
        }
        const Output run = Script(package.Path(), L"install.cmd", c.options, c.cmd);
        EXPECT_EQ(run.code, c.code) << run;
        if (c.code == 0) {
            if (c.machine) {
                ExpectOnlyFolderNote(run);
            } else if (wcsstr(c.options, L"/quiet")) {
                ExpectSilent(run);
            } else {
                EXPECT_TRUE(run.err.empty()) << run;
                EXPECT_TRUE(Says(run, Quoted(folder))) << run;
            }
            EXPECT_EQ(ts::ReadBytes(ini), rollout);
            EXPECT_EQ(ts::ReadBytes(ini + L".bak"), mine);
            EXPECT_EQ(RunValue(c.machine), entry);
        } else {
            ExpectOnlyOwnMessage(run, L"install.cmd");
            ExpectSays(run, "there is no such entry", "但没有这个启动项");
            if (c.installOptions) {
                EXPECT_EQ(ts::ReadBytes(ini), mine);
                EXPECT_FALSE(ts::Exists(ini + L".bak"));
                EXPECT_EQ(RunValue(c.machine), entry);
            }
            EXPECT_FALSE(HasRunValue(!c.machine));
        }
        for (const std::wstring& other :
             {UserDefaultFolder(), MachineDefaultFolder(), MachineDefaultFolder32()})
            EXPECT_FALSE(ts::Exists(other)) << "a second copy in " << ts::Narrow(other);
        DeleteRunValues();
    }

    // An entry whose Ravlok.exe is gone names no installed Ravlok.
    ts::TempFolder root;
    const std::wstring gone = root / L"gone";
    SetRunValue(false, Quoted(gone + L"\\Ravlok.exe"));
    const Output refused = Script(package.Path(), L"install.cmd", L"/settings /quiet");
    EXPECT_EQ(refused.code, kNoInstalledRavlok) << refused;
    ExpectOnlyOwnMessage(refused, L"install.cmd");
    EXPECT_TRUE(Says(refused, Quoted(gone + L"\\Ravlok.exe"))) << refused;
    EXPECT_FALSE(ts::Exists(gone));
    EXPECT_FALSE(ts::Exists(UserDefaultFolder()));
    EXPECT_EQ(RunValue(false), Quoted(gone + L"\\Ravlok.exe"));
}

// An install into another folder than the entry's says, on standard error
// and also with /quiet, which entry it replaced and that the copy there
// stays; the same folder in another letter case is no other folder.
TEST_F(InstallScripts, AnotherFolderSaysWhichEntryItReplaces) {
    struct Case {
        const char* name;
        const wchar_t* options;
        bool machine;
        bool otherFolder;
    };
    const Case kCases[] = {
        {"one user, quiet", L" /quiet", false, true},
        {"one user", L"", false, true},
        {"all users, quiet", L" /allusers /quiet", true, true},
        {"the same folder in capitals", L" /quiet", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ts::TempFolder root;
        const std::wstring before = root / (InstallFolderName() + L"\\Before");
        const std::wstring beforeExe = before + L"\\Ravlok.exe";
        const Output installed = Install(Quoted(before) + c.options);
        ASSERT_EQ(installed.code, 0u) << installed;
        std::wstring after = before;
        if (c.otherFolder) {
            after = root / L"After";
        } else {
            CharUpperBuffW(&after[root.Path().size()],
                           static_cast<DWORD>(after.size() - root.Path().size()));
        }
        const Output run = Install(Quoted(after) + c.options);
        EXPECT_EQ(run.code, 0u) << run;
        EXPECT_EQ(RunValue(c.machine), Quoted(after + L"\\Ravlok.exe"));
        EXPECT_TRUE(ts::Exists(beforeExe)) << "the copy there stays";
        if (!c.otherFolder) {
            EXPECT_TRUE(run.err.empty()) << run;
            DeleteRunValues();
            continue;
        }
        ExpectSays(run, "named", "原先指向");
        EXPECT_NE(run.err.find(L"named " + Quoted(beforeExe) + L"; it now names " +
                               Quoted(after + L"\\Ravlok.exe")),
                  std::wstring::npos)
            << run;
        EXPECT_NE(run.err.find(L"The copy there stays"), std::wstring::npos) << run;
        if (wcsstr(c.options, L"/quiet")) {
            EXPECT_TRUE(run.out.empty()) << run;
        }
        DeleteRunValues();
    }
}

// A failed install puts back the entry that worked before it, every
// character as it was (a folder the console cannot show included); one whose
// Ravlok.exe is gone when the entry is read back is a failed install too.
TEST_F(InstallScripts, AFailedInstallPutsBackTheEntryBefore) {
    struct Case {
        const char* name;
        const wchar_t* regMode;
        const wchar_t* options;
        bool machine;
        bool entryBefore;
    };
    const Case kCases[] = {
        {"the \"!\" lost", L"dropbang", L" /quiet", false, true},
        {"the \"!\" lost, all users", L"dropbang", L" /allusers", true, true},
        {"Ravlok.exe taken away", L"removeexe", L" /quiet", false, true},
        {"Ravlok.exe taken away, all users", L"removeexe", L" /allusers /quiet", true, true},
        {"Ravlok.exe taken away, no entry before", L"removeexe", L"", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ts::TempFolder root;
        // Hangul: characters the console's code page cannot show.
        const std::wstring working = root / (ts::Widen("한글 & 程序") + L"\\Ravlok");
        const std::wstring folder = root / L"bang!x\\Ravlok";
        std::wstring before;
        if (c.entryBefore) {
            const std::wstring machineOption = c.machine ? L" /allusers" : L"";
            const Output first = Install(Quoted(working) + machineOption + L" /quiet");
            ASSERT_EQ(first.code, 0u) << first;
            before = RunValue(c.machine);
            ASSERT_EQ(before, Quoted(working + L"\\Ravlok.exe"));
        }
        const Output run =
            ScriptWithReg(c.regMode, package_, L"install.cmd", Quoted(folder) + c.options);
        EXPECT_EQ(run.code, kNoEntry) << run;
        ExpectSays(run, "does not name", "读回时不是");
        if (wcsstr(c.options, L"/quiet")) ExpectOnlyOwnMessage(run, L"install.cmd");
        EXPECT_EQ(HasRunValue(c.machine), c.entryBefore);
        if (c.entryBefore) {
            EXPECT_EQ(RunValue(c.machine), before);
            EXPECT_TRUE(Says(run, L"the entry there before is put back")) << run;
        } else {
            EXPECT_TRUE(Says(run, L"so it is removed")) << run;
        }
        EXPECT_FALSE(HasRunValue(!c.machine));
        EXPECT_FALSE(ts::Exists(folder));
        if (c.entryBefore) {
            EXPECT_TRUE(ts::Exists(working + L"\\Ravlok.exe"));
        }
        DeleteRunValues();
    }
}

// uninstall.cmd /quiet prints nothing when it has done its part, whether
// there was an entry to remove, none, or only one in the other key.
TEST_F(InstallScripts, QuietUninstallPrintsNothing) {
    ts::TempFolder folder;
    const std::wstring entry = Quoted(folder / L"Ravlok.exe");
    struct Case {
        const char* name;
        bool userEntry, machineEntry;
    };
    const Case kCases[] = {
        {"no entry", false, false},
        {"an entry for one user", true, false},
        {"an entry for all users", false, true},
        {"both", true, true},
    };
    for (const Case& c : kCases) {
        for (bool allUsers : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (allUsers ? ", /allusers" : ""));
            if (c.userEntry) SetRunValue(false, entry);
            if (c.machineEntry) SetRunValue(true, entry);
            const Output run = Uninstall(allUsers ? L"/allusers /quiet" : L"/quiet");
            EXPECT_EQ(run.code, 0u) << run;
            ExpectSilent(run);
            EXPECT_FALSE(HasRunValue(allUsers));
            EXPECT_EQ(HasRunValue(!allUsers), allUsers ? c.userEntry : c.machineEntry);
            DeleteRunValues();
        }
    }
}

} // namespace
