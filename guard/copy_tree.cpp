#include "guard/copy_tree.h"

namespace {

constexpr DWORD kResumeFailed = static_cast<DWORD>(-1);
// The exit code of a copy that was never let run.
constexpr UINT kNeverRanCode = 1;
// The exit code of the processes of a tree, as of the copy the guard ends.
constexpr UINT kTreeEndedCode = 1;

} // namespace

UniqueHandle MakeCopyJob(DWORD* error) {
    UniqueHandle job(Sys.CreateJobObjectW(nullptr, nullptr));
    if (!job.Valid()) *error = GetLastError();
    return job;
}

DWORD RunInJob(UniqueHandle* job, HANDLE process, HANDLE thread, DWORD* treeError) {
    if (!Sys.AssignProcessToJobObject(job->Get(), process)) {
        *treeError = GetLastError();
        job->Reset();
    }
    if (Sys.ResumeThread(thread) != kResumeFailed) return 0;
    const DWORD failure = GetLastError();
    Sys.TerminateProcess(process, kNeverRanCode);
    return failure;
}

void EndCopyTree(HANDLE job) {
    Sys.TerminateJobObject(job, kTreeEndedCode);
}
