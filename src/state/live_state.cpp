/*
 * Holds one process-wide atomic counter, created at zero on first use.
 */
#include "state/live_state.hpp"

namespace qv {

std::atomic<std::uint64_t>& shared_playback_run_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

}  // namespace qv
