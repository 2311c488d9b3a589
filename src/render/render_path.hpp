// Small helpers of the one-frame render path: the benchmark probe's path label, the
// bare-video frame placement, and the parameter checks that decide GPU residency.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/transform.hpp"
#include "utils/bytes.hpp"
#include "utils/guarded.hpp"

namespace qv {

// The benchmark probe of one render request; `walker` names the path the renderer chose.
struct RenderPathProbe {
  Guarded<std::optional<std::string>> walker{"RenderPathProbe poisoned"};
};

// Whether one-frame renders may take the GPU-resident path; on at start.
std::atomic<bool>& gpu_residency_enabled();

// Records the chosen path ("bareVideo", "gpuResident", "cpu"); a poisoned probe is written too.
void set_render_path_walker(RenderPathProbe& probe, std::string_view label);

// The bare-video path's picture: the frame placed on a transparent canvas of the render size.
// An identity placement of a frame without hidden colour is a plain copy.
Bytes place_frame_on_canvas(std::uint32_t render_width, std::uint32_t render_height, const Bytes& frame,
                            std::uint32_t frame_width, std::uint32_t frame_height, const json::Transform& transform);

// The error text of a stale prepared live render pump run that could not be finalized.
std::string stale_pump_run_error(std::uint64_t run_id);

}  // namespace qv
