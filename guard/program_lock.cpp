#include "guard/program_lock.h"

#include <string.h>

#include "guard/guarded_program.h"
#include "guard/object_name.h"
#include "guard/process_identity.h"
#include "guard/program_path.h"
#include "platform/system.h"

namespace {

constexpr wchar_t kProgramLockPrefix[] = L"Local\\RavlokProgram-";

// Any order both Ravloks share will do: programs without a lock first, the
// rest by the units of their locks' names, all of one length.
bool NameBefore(const GuardedProgram* a, const GuardedProgram* b) {
    const WideText& nameA = a->settings.start.lockName;
    const WideText& nameB = b->settings.start.lockName;
    if (nameA.Size() != nameB.Size()) return nameA.Size() < nameB.Size();
    return memcmp(nameA.Get(), nameB.Get(), static_cast<size_t>(nameA.Size()) * sizeof(wchar_t)) <
           0;
}

// The clock of the round's wait, read only once a lock is found held.
struct LockWait {
    bool begun = false;
    DWORD startTick = 0;
};

// The lock is made at the program's first check and kept for the run. False
// when another Ravlok holds it past the round's wait. An abandoned lock is
// taken: its Ravlok was ended in a check, and a check leaves nothing to finish.
bool TakeLock(GuardedProgram& program, LockWait& wait) {
    ProgramCopy& copy = program.copy;
    const wchar_t* name = program.settings.start.lockName.Get();
    if (!name) return true;
    if (!copy.lock.Valid()) copy.lock.Reset(Sys.CreateMutexW(nullptr, FALSE, name));
    if (!copy.lock.Valid()) return true;
    DWORD taken = Sys.WaitForSingleObject(copy.lock.Get(), 0);
    if (taken == WAIT_TIMEOUT) {
        if (!wait.begun) wait.startTick = Sys.GetTickCount();
        wait.begun = true;
        const DWORD passed = Sys.GetTickCount() - wait.startTick;
        if (passed < kProgramLocksWaitMs)
            taken = Sys.WaitForSingleObject(copy.lock.Get(), kProgramLocksWaitMs - passed);
    }
    copy.lockHeld = taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
    return taken != WAIT_TIMEOUT;
}

} // namespace

WideText ProgramLockName(const Text& path) {
    WideText name;
    const WideText program(ProgramOf(path));
    if (!program.Get()) return name;
    const WideText full = UpperFullPath(program.Get());
    if (!full.Get()) return name;
    name.Append(kProgramLockPrefix,
                static_cast<int>(sizeof kProgramLockPrefix / sizeof(wchar_t)) - 1);
    AppendHex(&name, HashOfUnits(full.Get(), static_cast<size_t>(full.Size())), kHashDigits);
    return name;
}

int TakeProgramLocks(GuardedProgram** programs, int count) {
    bool taken[kMostPrograms] = {};
    bool leftOut[kMostPrograms] = {};
    LockWait wait;
    for (int n = 0; n < count; ++n) {
        int next = -1;
        for (int i = 0; i < count; ++i)
            if (!taken[i] && (next < 0 || NameBefore(programs[i], programs[next]))) next = i;
        taken[next] = true;
        leftOut[next] = !TakeLock(*programs[next], wait);
    }
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (!leftOut[i]) programs[kept++] = programs[i];
    return kept;
}

void LetProgramLocksGo() {
    for (GuardedProgram& program : Programs) {
        if (!program.copy.lockHeld) continue;
        Sys.ReleaseMutex(program.copy.lock.Get());
        program.copy.lockHeld = false;
    }
}

// One still held (a session end in a check) goes with the process's end.
void CloseProgramLocks() {
    for (GuardedProgram& program : Programs) {
        program.copy.lock.Reset();
        program.copy.lockHeld = false;
    }
}
