#include "guard/copy_state.h"

#include "guard/guarded_program.h"
#include "guard/local_time.h"
#include "guard/session_end.h"
#include "guard/status_file.h"

namespace {

void SetState(GuardedProgram& program, CopyState next) {
    ProgramCopy& copy = program.copy;
    if (copy.state != next && StatusFileOn()) copy.stateSinceUnits = UtcNowUnits();
    copy.state = next;
}

} // namespace

void ChangeState(GuardedProgram& program, CopyState next) {
    SetState(program, next);
    if (StatusFileOn()) WriteStatusFile();
}

CopyState RestingState() {
    return SessionEndPending ? CopyState::Gone : CopyState::Waiting;
}

// A copy that runs, one asked to close and a program stopped keep their
// state: a session end changes nothing of them.
void SessionEndChanged() {
    for (GuardedProgram& program : Programs) {
        const CopyState state = program.copy.state;
        if (state == CopyState::Waiting || state == CopyState::Failed || state == CopyState::Gone)
            SetState(program, RestingState());
    }
    if (StatusFileOn()) WriteStatusFile();
}
