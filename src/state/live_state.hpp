// Managed state of live work: timeline audio and the shared playback pump's counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/activity_guard.hpp"
#include "state/timeline_audio.hpp"
#include "utils/guarded.hpp"

namespace qv {

class AppHandle;

// The shared playback pump's run counter; a page reload advances it.
std::atomic<std::uint64_t>& shared_playback_run_counter();

// Next value of a generation or sequence counter: increases by one and wraps to 1, never 0.
inline std::uint64_t next_generation(std::uint64_t g) { return g == UINT64_MAX ? 1 : g + 1; }

}  // namespace qv
