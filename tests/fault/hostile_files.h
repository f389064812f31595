// Settings files that no one would write on purpose, each with the values the
// guard must read from it. Every one ends the work period at once (WorkTime
// missing or 0), so the real program spends only its final pause on it.
#pragma once

#include <string>
#include <vector>

#include "fault_support.h"

namespace fault {

struct HostileFile {
    const char* what;
    // Makes RavlokDat.ini at that path (a file, or something else of that name).
    void (*make)(const std::wstring& path);
    SeenSettings expected;
};

const std::vector<HostileFile>& HostileFiles();

} // namespace fault
