#include "guard/notify.h"

#include <string.h>

#include "guard/run_log.h"
#include "guard/session_end.h"

namespace {

constexpr int32_t kHidden = 1;
constexpr size_t kNumberBytes = 12;
constexpr char kWordStart = '{';
constexpr const char* kWords[] = {"{section}", "{pid}", "{code}", "{reason}"};
// By EndCause, then the reason of a start that failed.
constexpr const char* kReasons[] = {"", "exited", "hung", "memory", "scheduled"};
constexpr char kFailedReason[] = "failed";

} // namespace

// The words are ASCII: a lead byte of the code page is passed over with the
// byte after it, which may look like a brace.
Text NotifyCommandLine(const Text& line, const char* const (&values)[4]) {
    Text command;
    const char* bytes = line.Data();
    const size_t size = line.Size();
    size_t plain = 0;
    for (size_t at = 0; at < size; ++at) {
        if (IsDBCSLeadByte(static_cast<BYTE>(bytes[at]))) {
            ++at;
            continue;
        }
        if (bytes[at] != kWordStart) continue;
        for (size_t word = 0; word < sizeof kWords / sizeof kWords[0]; ++word) {
            const size_t wordSize = strlen(kWords[word]);
            if (size - at < wordSize || memcmp(bytes + at, kWords[word], wordSize) != 0) continue;
            command.Append(bytes + plain, at - plain);
            command.Append(values[word], strlen(values[word]));
            at += wordSize - 1;
            plain = at + 1;
            break;
        }
    }
    command.Append(bytes + plain, size - plain);
    return command;
}

void NotifyStart(GuardedProgram& program, int32_t started, DWORD error) {
    ProgramCopy& copy = program.copy;
    if (program.settings.notify.Empty() || SessionEndPending) return;
    char pid[kNumberBytes], code[kNumberBytes] = "";
    wsprintfA(pid, "%d", started);
    if (started == 0 || copy.endCodeKnown)
        wsprintfA(code, "%lu", static_cast<unsigned long>(started == 0 ? error : copy.endCode));
    const char* const values[4] = {program.settings.section, pid, code,
                                   started == 0 ? kFailedReason
                                                : kReasons[static_cast<int>(copy.endCause)]};
    StartPlan plan = PlanStart(NotifyCommandLine(program.settings.notify, values), kHidden);
    // Hidden, a console command too.
    plan.creationFlags |= CREATE_NO_WINDOW;
    DWORD failure = 0;
    if (StartPlanned(plan, nullptr, &failure) != 0) {
        copy.notifyFailed = false;
        return;
    }
    if (copy.notifyFailed) return;
    copy.notifyFailed = true;
    LogEvent(Event::NotifyFailed, "%s code=%u command line <%t>", program.settings.section, failure,
             &plan.commandLine);
}
