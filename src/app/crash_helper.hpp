// The native-crash helper: this executable started again as
//   <exe> --qv-crash-helper <report folder> <parent pid>
// It sends the reports waiting in the folder (its parent's, and those a crash left behind)
// and ends with status 0 when its parent ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv {

inline constexpr std::string_view kCrashHelperFlag = "--qv-crash-helper";

bool is_crash_helper(int argc, char** argv);

// Starts the helper for this process. Must run on the main thread: the helper is told of
// its parent's end when the thread that started it ends.
Result<pid_t> start_crash_helper(const std::string& folder);
// The helper started by this process, if any.
std::optional<pid_t> crash_helper_pid();

// The helper's whole life. Sends only when consent and an address are found again here;
// without them it ends at once.
[[noreturn]] void serve_crash_helper(int argc, char** argv);

}  // namespace qv
