// The real functions put back, for the tests that replace some. A unit of
// its own: the program never calls it, so its copy of the table is never
// linked into the program.
#include "platform/system.h"

namespace {

// Taken when the tests start, before any of them replaces an entry.
const SystemCalls kRealCalls = Sys;

} // namespace

void ResetSystemCalls() {
    Sys = kRealCalls;
}
