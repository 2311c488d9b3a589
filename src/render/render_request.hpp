// The body both interactive render commands run once they have read their arguments: render
// the stack at the preview scale, record the stack mirror and the last render, and give the
// frame for an answer of one byte buffer (18-byte header, then straight RGBA).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "document/stack_item.hpp"
#include "render/render_path.hpp"
#include "render_context/progress.hpp"
#include "render_context/render_perf.hpp"
#include "state/image_state.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

class AppHandle;

// Interactive writes the stack mirror; Animation leaves it; ParamUpdate reports the generation
// its command already gave the patched mirror.
enum class RenderRequestMode { Interactive, Animation, ParamUpdate };

struct RenderRequest {
  std::vector<document::StackItem> items;
  float scale = 1;
  std::uint64_t source_frame = 0;
  std::optional<double> timeline_time;
  bool for_animation = false;
  bool realtime_playback = false;
  RenderRequestMode mode = RenderRequestMode::Interactive;
  std::uint64_t stack_generation = 0;  // ParamUpdate only
  std::optional<std::uint64_t> temporal_previous_generation;
  bool store_temporal_frame = false;
  // The space the caller shows frames in: a Display P3 frame asked for in sRGB is converted
  // (the page's canvas may have no P3); the kept render stays in the canvas's own space.
  std::optional<CanvasColorSpace> shown_color_space;
  // Offered to Canvas Output under this candidate when the command found it accepting frames
  // for `output_target` (its activation generation).
  std::optional<std::string> output_candidate;
  std::optional<std::uint64_t> output_target;
  AppHandle* app = nullptr;
  RenderProgressReporter* progress = nullptr;
  RenderPathProbe* probe = nullptr;
};

inline constexpr std::size_t kFrameHeaderSize = 18;

// A rendered frame before its answer is written: the pixels as the render left them (shared with
// the kept last render), written once, converted on the way when shown in another space, into
// wherever the answer goes (a buffer of its own, or the memory file of the page's hand-off).
struct FrameAnswer {
  std::uint32_t width = 0, height = 0;
  CanvasColorSpace rendered = CanvasColorSpace::Srgb, shown = CanvasColorSpace::Srgb;
  std::uint64_t generation = 0;
  std::shared_ptr<const Bytes> pixels;
  // The walk's time, and when it ended: the answer's writer notes the response time after it.
  PerfDuration walk{};
  std::chrono::steady_clock::time_point walked{};
  StackWalk walker = StackWalk::Cpu;

  std::size_t size() const { return kFrameHeaderSize + pixels->size(); }
  // Delivery 0: the pixels follow.
  std::array<std::uint8_t, kFrameHeaderSize> header() const;
  // The header and the pixels in the shown space; `into` holds size() bytes.
  Status<> write(std::span<std::uint8_t> into) const;
  Result<Bytes> encode() const;
};

Result<FrameAnswer> run_render_request(RenderRequest request);

}  // namespace qv
