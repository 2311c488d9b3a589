// What one frame's render carries from the request into the stack walkers, and the entries
// the render paths share. The CPU walk (with its prefix cache) and the GPU-resident walk both
// take a `StackRenderContext`; nothing of a render travels in thread-locals across the pool.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "document/stack_item.hpp"
#include "render/render_path.hpp"
#include "render_context/progress.hpp"
#include "state/effect_cache.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

class AppHandle;
struct TemporalRenderContext;  // temporal sites with their history; owned by the request

// The prepared stack of one request: enabled items only, group children included.
struct StackRenderInput {
  std::span<const document::StackItem> items;
  std::uint64_t image_generation = 0;
  std::uint32_t canvas_width = 1, canvas_height = 1;
  std::optional<std::array<std::uint8_t, 4>> canvas_fill;  // RGBA, for a blank canvas
  bool cache_enabled = true;
  // Canvas-sized RGBA8 the walk starts from instead of the fill: an animation's stable prefix.
  std::shared_ptr<const Bytes> start_pixels;
};

struct StackRenderContext {
  std::uint64_t time_mode = 0;  // 1 when the request gives a timeline time
  double timeline_time = 0;
  AppHandle* app = nullptr;
  EffectCache* cache = nullptr;
  std::uint64_t image_generation = 0;
  RenderProgressReporter* progress = nullptr;
  std::uint64_t source_frame = 0;
  std::uint64_t cache_salt = 0;
  const TemporalRenderContext* temporal = nullptr;
  RenderPathProbe* trace = nullptr;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size;  // children of self-contained groups
  float preview_scale = 1;
  std::uint32_t canvas_width = 1, canvas_height = 1;
  std::uint32_t item_count = 0;
  bool cache_enabled = true;
  bool store_suppressed = false;
  bool temporal_below = false;
};

struct RenderedFrame {
  LayerImage image;
  bool seed_uploaded = false;  // this render uploaded a new blank canvas to the GPU
  StackWalk walk = StackWalk::Cpu;
};

// RGBA8 of width x height: the fill colour everywhere when it is given and not all zero, else
// transparent.
Bytes fill_canvas_pixels(const std::optional<std::array<std::uint8_t, 4>>& fill, std::uint32_t width,
                         std::uint32_t height);

// The base of the key salt unchanged when `history` is 0, else a digest of both.
std::uint64_t temporal_cache_salt(std::uint64_t base, std::uint64_t history);

// Whether a portal is among the items, their groups' children or their masks' items.
bool stack_holds_portal(std::span<const document::StackItem> items);

// The one-frame render on the walk `chosen_stack_walk` names.
// `trace` receives the label of the path taken.
struct OneFrameRequest {
  const StackRenderInput* input = nullptr;
  AppHandle* app = nullptr;
  EffectCache* cache = nullptr;
  bool store_suppressed = false;
  RenderProgressReporter* progress = nullptr;
  std::uint64_t source_frame = 0;
  std::uint64_t time_mode = 0;
  float preview_scale = 1;
  double timeline_time = 0;
  const TemporalRenderContext* temporal = nullptr;
  RenderPathProbe* trace = nullptr;
  bool bare_video_allowed = false;
};
Result<RenderedFrame> render_stack_on_selected_path(const OneFrameRequest& request);

}  // namespace qv
