// An effect's answer to a cancelled render: "RENDER_CANCELLED:" followed directly by its own
// words ("data_mosh cancelled at step 3").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "render_context/cancellation.hpp"
#include "utils/result.hpp"

namespace qv::effects {

inline Status<> check_render_cancelled(std::string_view words) {
  if (!current_render_cancelled()) return ok_unit;
  return Err{"RENDER_CANCELLED:" + std::string(words)};
}

// The test a GPU lane asks between its batches.
inline std::function<bool()> render_cancel_test() {
  return [] { return current_render_cancelled(); };
}

// The same test on the resident walk, where the lane's steps so far are no result for the frame:
// a cancelled render fails with "<effect> cancelled at step <i>".
inline std::function<Status<>(std::uint32_t)> step_cancel_check(std::string effect) {
  return [effect = std::move(effect)](std::uint32_t step) {
    return check_render_cancelled(effect + " cancelled at step " + std::to_string(step));
  };
}

}  // namespace qv::effects
