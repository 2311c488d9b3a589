// Small helpers of the one-frame render path: the benchmark probe's path label, the
// bare-video frame placement, and the parameter checks that decide GPU residency.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/guarded.hpp"

namespace qv {

// The benchmark probe of one render request; `walker` names the path the renderer chose.
struct RenderPathProbe {
  Guarded<std::optional<std::string>> walker{"RenderPathProbe poisoned"};
};

// Records the chosen path ("bareVideo", "gpuResident", "cpu"); a poisoned probe is written too.
void set_render_path_walker(RenderPathProbe& probe, std::string_view label);

// The error text of a stale prepared live render pump run that could not be finalized.
std::string stale_pump_run_error(std::uint64_t run_id);

}  // namespace qv
