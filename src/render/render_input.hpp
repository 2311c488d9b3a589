// A stack made ready for the one-frame render: its enabled items in render order and the
// canvas it starts from, and the road from a stack to CPU pixels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "document/stack_item.hpp"
#include "render/stack_render.hpp"
#include "state/image_state.hpp"

namespace qv {

struct PreparedRenderInput {
  std::vector<document::StackItem> items;
  std::uint64_t image_generation = 0;
  std::uint32_t canvas_width = 1, canvas_height = 1;
  std::optional<std::array<std::uint8_t, 4>> canvas_fill;
  bool cache_enabled = true;

  StackRenderInput view() const {
    return {items, image_generation, canvas_width, canvas_height, canvas_fill, cache_enabled, nullptr};
  }
};

// Fails with "No image loaded" without a canvas image, and on a scale that is not a finite
// number above 0 or gives a render larger than a canvas may be.
Result<PreparedRenderInput> prepare_stack_render_input(const std::vector<document::StackItem>& stack,
                                                       ImageStateManager& image_state, EffectCache& cache, float scale,
                                                       double time_seconds);

struct RenderedPixels {
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};

// A frame's bytes as the render left them, shared with the effect cache or the read-back.
struct SharedRenderedPixels {
  std::shared_ptr<const Bytes> pixels;
  std::uint32_t width = 0, height = 0;
  StackWalk walk = StackWalk::Cpu;  // the walk that made a stack's frame
};

struct StackToPixelsRequest {
  const std::vector<document::StackItem>* items = nullptr;
  AppHandle* app = nullptr;
  ImageStateManager* image_state = nullptr;
  EffectCache* cache = nullptr;
  bool continuation = false;  // rendered prefixes are not stored
  RenderProgressReporter* progress = nullptr;
  float scale = 1;
  std::optional<double> timeline_time;
  std::uint64_t source_frame = 0;
  RenderPathProbe* probe = nullptr;
  bool bare_video_allowed = false;
  const TemporalRenderContext* temporal = nullptr;
};

// The one-frame render, read back to main memory when it ended on the GPU.
Result<SharedRenderedPixels> render_stack_to_pixels(const StackToPixelsRequest& request);
// The pixels of a rendered image, read back from the GPU when they are there: the first shares
// them; the second hands them out, moved when nothing else holds them, else copied.
Result<SharedRenderedPixels> layer_image_shared_pixels(const LayerImage& image);
Result<RenderedPixels> layer_image_pixels(LayerImage image);

}  // namespace qv
