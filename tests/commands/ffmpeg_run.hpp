// Runs ffmpeg (quiet, never asking, overwriting) to make a small media file for a test; a
// failure fails the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "utils/process.hpp"

namespace qv::testing {

inline void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error", "-nostdin", "-y"});
  ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  auto r = run_process(args, options);
  ASSERT_TRUE(r.ok() && r->success()) << (r.ok() ? r->err : r.error());
}

}  // namespace qv::testing
