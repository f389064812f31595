// MemoryRestart on 64-bit copies, read by this 32-bit guard: a work period
// with the clock steered and the copies real (the 64-bit memory helper, one
// holding 4,400 MiB, one holding 64 MiB). The 32-bit memory counters cannot
// hold the larger figure. Windows 10 1511 and later give it whole through
// GetProcessInformation; older systems' WOW64 shows it as the full counter.
// Wine 8 has neither (its counters keep the low 32 bits, and it counts only
// the pages a program wrote), so each case puts the system's answer in the
// place of the call that gives it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fault_support.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace {

constexpr ULONGLONG kMiB = 1 << 20;
constexpr ULONGLONG kLargeMiB = 4400;
constexpr DWORD kHelperReadyMs = 20000;
constexpr DWORD kRunBoundMs = 120000;
const wchar_t kLargeName[] = L"mem_large64.exe";
const wchar_t kSmallName[] = L"mem_small64.exe";

// The 64-bit memory helper under a name of its own, in a folder of its own.
struct Copy64 {
    ts::TempFolder folder;
    std::wstring name;
    std::wstring path;
    std::string arguments;

    Copy64(const wchar_t* exeName, const char* withArguments)
        : name(exeName), path(folder / exeName), arguments(withArguments) {
        ts::KillProcesses(name);
        ts::CopyInto(ts::BinFolder() + L"memory_app64.exe", path);
    }
    ~Copy64() { ts::KillProcesses(name); }

    size_t Logged(const std::string& what) const {
        size_t n = 0;
        for (const std::string& line : ts::ReadLines(path + L".log"))
            n += line.find(" " + what + " ") != std::string::npos;
        return n;
    }
    // Every copy the guard has started so far has its memory and its window.
    bool Ready(const std::wstring& guardLog, const char* section) const {
        size_t started = 0;
        for (const std::string& event : ts::LoggedEvents(guardLog))
            started += event.rfind(std::string("Started ") + section + " ", 0) == 0;
        return Logged("window") == started;
    }
    std::string Section(const char* section) const {
        return std::string("[") + section + "]\r\nMode=1\r\nProcessName=" + ts::Narrow(name) +
               "\r\nProcessPath=" + ts::Narrow(path) + " " + arguments +
               "\r\nMemoryRestart=1000\r\n";
    }
};

bool IsLargeCopy(HANDLE process) {
    wchar_t image[MAX_PATH * 2];
    DWORD units = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process, 0, image, &units)) return false;
    const std::wstring path(image, units);
    const std::wstring name = kLargeName;
    return path.size() > name.size() &&
           _wcsicmp(path.c_str() + path.size() - name.size(), name.c_str()) == 0;
}

BOOL WINAPI RealCounters(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size) {
    return K32GetProcessMemoryInfo(process, counters, size);
}

// Windows 10: the large copy's charge whole (what it committed besides what
// the counters show of the rest); no answer for the small one, read from its
// counters as on a system without the call.
BOOL WINAPI WholeAsWindows10(HANDLE process, int what, LPVOID into, DWORD size) {
    if (what != kProcessAppMemoryInfo || size != sizeof(AppMemoryInformation) ||
        !IsLargeCopy(process)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!RealCounters(process, &counters, sizeof counters)) return FALSE;
    AppMemoryInformation* memory = static_cast<AppMemoryInformation*>(into);
    *memory = {};
    memory->PrivateCommitUsage = kLargeMiB * kMiB + counters.PagefileUsage;
    return TRUE;
}

BOOL WINAPI NoWholeCall(HANDLE, int, LPVOID, DWORD) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

// An older WOW64: the large copy's figure does not fit the counters and shows
// as the full counter.
BOOL WINAPI CountersAsWow64(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size) {
    if (!RealCounters(process, counters, size)) return FALSE;
    if (IsLargeCopy(process)) counters->PagefileUsage = static_cast<SIZE_T>(-1);
    return TRUE;
}

TEST(SixtyFourBitCopy, A64BitCopyPastFourGiBIsEndedAndASmallOneLeftAlone) {
    struct Case {
        const char* what;
        decltype(Sys.GetProcessInformation) whole;
        decltype(Sys.K32GetProcessMemoryInfo) counters;
        std::string memoryLine; // the Memory line's figures
    };
    const Case kCases[] = {
        {"read whole", WholeAsWindows10, RealCounters, "commit=44\\d\\d MiB limit=1000 MiB"},
        {"the counters full", NoWholeCall, CountersAsWow64, "commit=4096\\+ MiB limit=1000 MiB"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Committed and not written: the commit charge counts it, the
        // machine's memory does not hold it.
        Copy64 large(kLargeName, "--commit 4400 --untouched");
        Copy64 small(kSmallName, "--commit 64");
        ts::TempFolder guardFolder;
        ts::WriteBytes(guardFolder / L"RavlokDat.ini", "[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n" +
                                                           large.Section("ProcessSafe") +
                                                           small.Section("ProcessSafe2"));
        const std::wstring log = guardFolder / L"RavlokLog.txt";
        {
            fault::SteeredPeriod period(guardFolder.Path());
            Sys.GetProcessInformation = c.whole;
            Sys.K32GetProcessMemoryInfo = c.counters;
            // Each check finds the copies started before it with their
            // memory taken and their windows up.
            period.onPause = [&](DWORD) {
                EXPECT_TRUE(ts::WaitUntil(
                    [&] {
                        return large.Ready(log, "ProcessSafe") && small.Ready(log, "ProcessSafe2");
                    },
                    kHelperReadyMs));
            };
            ASSERT_TRUE(period.Run(kRunBoundMs));
            EXPECT_EQ(period.exitCode, 0);
        }
        EXPECT_EQ(large.Logged("refused"), 0u) << "the system would not commit 4,400 MiB";
        const std::regex memory("Memory ProcessSafe pid=\\d+ " + c.memoryLine);
        size_t largeMemory = 0;
        for (const std::string& event : ts::LoggedEvents(log)) {
            if (event.rfind("Memory ", 0) != 0) continue;
            EXPECT_TRUE(std::regex_match(event, memory)) << event;
            ++largeMemory;
        }
        // Checks at 10 s to 60 s: the first starts the copies; each later
        // one finds the large copy past its limit and asks it to close, and
        // each but the last, at the very end of the period, starts it again.
        EXPECT_EQ(largeMemory, 5u);
        EXPECT_EQ(large.Logged("start"), 5u);
        EXPECT_EQ(large.Logged("close"), 4u);
        EXPECT_EQ(small.Logged("start"), 1u) << "the small copy was left alone";
        EXPECT_EQ(small.Logged("close"), 0u);
    }
}

} // namespace
