// The body both interactive render commands run once they have read their arguments: render
// the stack at the preview scale, record the stack mirror and the last render, and answer the
// frame as one byte buffer (18-byte header, then straight RGBA).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "document/stack_item.hpp"
#include "render/render_path.hpp"
#include "render_context/progress.hpp"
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
  AppHandle* app = nullptr;
  RenderProgressReporter* progress = nullptr;
  RenderPathProbe* probe = nullptr;
};

inline constexpr std::size_t kFrameHeaderSize = 18;

// The header with delivery 0 followed by the pixels.
Bytes encode_frame_response(std::uint32_t width, std::uint32_t height, CanvasColorSpace space, std::uint64_t generation,
                            const Bytes& pixels);

Result<Bytes> run_render_request(RenderRequest request);

}  // namespace qv
