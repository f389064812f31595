// Times one FindProcessByName call against a bare process-only snapshot walk
// with a given number of helper processes running, for each count in turn
// (helpers are started or ended to reach it). The name searched for runs
// nowhere, so every call walks the whole list, as in each guard cycle after
// the guarded program has gone.
//   find_bench.exe <helper exe> <repetitions> <count>...
// Prints one line per count, with the medians in microseconds:
//   count <helpers> processes <in the snapshot> repetitions <n> find_us <t> walk_us <t>
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "guard/error_dialog_closer.h"
#include "guard/process_actions.h"

namespace {

constexpr DWORD kHelperStartBoundMs = 120000;
constexpr int kWarmUpCalls = 3;
// Each count gets at least this many repetitions and at most this much time.
constexpr int kLeastRepetitions = 10;
constexpr double kBudgetUs = 8e6;
constexpr wchar_t kUpSemaphore[] = L"RavlokBenchSleeperUp";
constexpr LONG kMostHelpers = 100000;
const char kAbsentName[] = "no_such_program_anywhere.exe";

double Now(const LARGE_INTEGER& frequency) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

// The least a guard check can cost: the process list alone, nothing copied.
size_t BareWalk() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    size_t entries = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        ++entries;
    if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
    return entries;
}

size_t Running(const wchar_t* exeName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    size_t count = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        count += lstrcmpiW(entry.szExeFile, exeName) == 0;
    if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
    return count;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: find_bench <helper exe> <repetitions> <count>...\n");
        return 2;
    }
    int wideArgc = 0;
    wchar_t** wideArgv = CommandLineToArgvW(GetCommandLineW(), &wideArgc);
    const std::wstring helper = wideArgv[1];
    const std::wstring helperName = helper.substr(helper.find_last_of(L"\\/") + 1);
    const int repetitions = atoi(argv[2]);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const Text absent(kAbsentName);

    // Each helper releases it once when its start-up is over.
    HANDLE up = CreateSemaphoreW(nullptr, 0, kMostHelpers, kUpSemaphore);
    std::vector<PROCESS_INFORMATION> helpers;
    int status = 0;
    size_t ups = 0;
    for (int a = 3; a < argc && status == 0; ++a) {
        const size_t count = static_cast<size_t>(atoi(argv[a]));
        // Going down: the last helpers started are ended first.
        while (helpers.size() > count) {
            const PROCESS_INFORMATION created = helpers.back();
            helpers.pop_back();
            TerminateProcess(created.hProcess, 0);
            WaitForSingleObject(created.hProcess, kHelperStartBoundMs);
            CloseHandle(created.hThread);
            CloseHandle(created.hProcess);
        }
        while (helpers.size() < count) {
            std::wstring line = L"\"" + helper + L"\"";
            STARTUPINFOW start = {};
            start.cb = sizeof start;
            PROCESS_INFORMATION created = {};
            if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &start, &created)) {
                fprintf(stderr, "find_bench: helper %u did not start (%lu)\n",
                        static_cast<unsigned>(helpers.size()), GetLastError());
                status = 1;
                break;
            }
            helpers.push_back(created);
            ++ups;
        }
        if (status) break;
        const DWORD waitStart = GetTickCount();
        for (size_t ready = 0; ready < ups && status == 0;) {
            if (WaitForSingleObject(up, 1000) == WAIT_OBJECT_0) {
                ++ready;
            } else if (GetTickCount() - waitStart > kHelperStartBoundMs) {
                fprintf(stderr, "find_bench: only %u of %u helpers came up\n",
                        static_cast<unsigned>(ready), static_cast<unsigned>(ups));
                status = 1;
            }
        }
        ups = 0;
        if (status || Running(helperName.c_str()) != count) {
            fprintf(stderr, "find_bench: the helpers are not all in the process list\n");
            status = 1;
            break;
        }

        for (int i = 0; i < kWarmUpCalls; ++i) {
            FindProcessByName(absent);
            BareWalk();
        }
        // Interleaved, so both see the same machine.
        std::vector<double> find, walk;
        size_t entries = 0;
        int32_t found = 0;
        const double begin = Now(frequency);
        int done = 0;
        for (; done < repetitions; ++done) {
            if (done >= kLeastRepetitions && Now(frequency) - begin > kBudgetUs) break;
            double t0 = Now(frequency);
            found |= FindProcessByName(absent);
            double t1 = Now(frequency);
            entries = BareWalk();
            double t2 = Now(frequency);
            find.push_back(t1 - t0);
            walk.push_back(t2 - t1);
        }
        if (found) fprintf(stderr, "find_bench: the absent name was found\n");
        printf("count %u processes %u repetitions %d find_us %.1f walk_us %.1f\n",
               static_cast<unsigned>(count), static_cast<unsigned>(entries), done, Median(find),
               Median(walk));
        fflush(stdout);
    }

    for (const PROCESS_INFORMATION& created : helpers) {
        TerminateProcess(created.hProcess, 0);
        CloseHandle(created.hThread);
    }
    for (const PROCESS_INFORMATION& created : helpers) {
        WaitForSingleObject(created.hProcess, 5000);
        CloseHandle(created.hProcess);
    }
    if (up) CloseHandle(up);
    LocalFree(wideArgv);
    return status;
}
