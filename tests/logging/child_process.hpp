// Scenarios that change process-wide state (the logger, signal handlers, the environment)
// run in a fresh copy of the test program. The scenario checks with `child_check`; the test
// fails with the child's message when one does not hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::testing {

inline void child_check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "child check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace qv::testing

// The child re-runs the test from its start, so a scenario creates what it needs itself.
#define QV_EXPECT_IN_CHILD(scenario)                \
  do {                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe"); \
    EXPECT_EXIT(                                    \
        {                                           \
          scenario();                               \
          std::fflush(nullptr);                     \
          std::_Exit(0);                            \
        },                                          \
        ::testing::ExitedWithCode(0), "");          \
  } while (0)
