#include "effects/pixel_sort/gpu_trace.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "effects/pixel_sort.hpp"
#include "gpu/context.hpp"
#include "gpu/env_switch.hpp"

namespace qv::effects::pixel_sort {

namespace {

// The shortest text that reads back as the same float ("100", "99.9").
std::string number_text(float v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

bool is_trace_mode(const std::string& mode) {
  for (const char* m :
       {"perlin", "karman", "topographic", "flow_obstacle", "image_gradient", "image_isophote", "magnetic_dipole"})
    if (mode == m) return true;
  return false;
}

bool near(float v, float target) { return std::abs(v - target) <= 0.001f; }

}  // namespace

bool pixel_sort_gpu_trace_enabled(const PixelSortParameters& p, PixelSortKey key) {
  const bool debug = gpu::env_text_set("SKELVARIN_PIXEL_SORT_GPU_TRACE_DEBUG");
  const auto line = [&](const std::string& text) {
    if (debug) std::fprintf(stderr, "[gpu_trace_enabled] %s\n", text.c_str());
    return false;
  };
  const auto rejected = [&](const std::string& reason) { return line("rejected: " + reason); };
  if (!gpu::env_text_set("SKELVARIN_ENABLE_GPU_FULL_IMAGE"))
    return rejected("full-image lane not enabled (opt-in via SKELVARIN_ENABLE_GPU_FULL_IMAGE)");
  if (gpu::env_text_set("SKELVARIN_DISABLE_GPU_TRACE") || !gpu::shared_gpu_device().ok())
    return rejected("gpu streamline construction not enabled");
  if (!is_trace_mode(p.pathMode)) return rejected("unsupported path_mode=" + p.pathMode);
  if (key >= 10) return rejected("sort_mode=" + std::to_string(key) + " not in 1..=9");
  if (p.continuousStreamlines) return rejected("continuous_streamlines requested (GPU lane can't reproduce it)");
  if (p.intervalMode != "all" && p.intervalMode != "threshold") return rejected("interval_mode=" + p.intervalMode);
  if (p.intervalLengthUnit != "%" || !(std::abs(p.intervalLength - 100) < 0.001f))
    return rejected("interval_length=" + number_text(p.intervalLength) + " " + p.intervalLengthUnit);
  if (!(std::abs(p.randomOffset) <= 0.001f)) return rejected("random_offset=" + number_text(p.randomOffset));
  if (p.mirror || p.onlySorted) return rejected("mirror || only_sorted");
  if (!near(p.quantity, 100)) return rejected("quantity=" + number_text(p.quantity));
  if (!near(p.smoothing, 0) || !near(p.intervalBlur, 0) || !near(p.featherStart, 0) || !near(p.featherMid, 0) ||
      !near(p.featherEnd, 0) || p.feather || p.gradient)
    return rejected("post-pass set");
  line("ENGAGED for path_mode=" + p.pathMode);
  return true;
}

}  // namespace qv::effects::pixel_sort
