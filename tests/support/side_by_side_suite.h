// A suite of tests that read runs of the real program made side by side: the
// suite's SetUpTestSuite makes runs_, starts each run and watches it; a test
// waits for the watch of its own run (Done); the suite's end waits for every
// watch within boundMs and lets the runs go.
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ts {

template <typename Runs, DWORD boundMs> class SideBySideSuite : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        watches_.JoinAll(boundMs);
        delete runs_;
        runs_ = nullptr;
    }
    // Whether the watch of run number index (in the order watched) ended.
    static bool Done(int index) { return watches_.Done(index, boundMs); }

    static Runs* runs_;
    static SideBySide watches_;
};

template <typename Runs, DWORD boundMs> Runs* SideBySideSuite<Runs, boundMs>::runs_ = nullptr;
template <typename Runs, DWORD boundMs> SideBySide SideBySideSuite<Runs, boundMs>::watches_;

} // namespace ts
