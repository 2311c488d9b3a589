// Small animated WebP pictures of a layer stack: each frame rendered over a base picture at its
// time, laid on an opaque background and streamed to ffmpeg's libwebp encoder, so a long
// preview never holds more than one frame in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "animation/animated_frame.hpp"
#include "document/spec_animation.hpp"
#include "document/stack_item.hpp"
#include "host/app_handle.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::commands {

struct PreviewRenderOptions {
  std::optional<std::span<const std::uint8_t>> base_picture;  // encoded; none: the built-in base picture
  std::uint32_t longest_side = 512;                           // 0 counts as 1
  std::uint32_t frames = 1;                                   // 0 counts as 1
  std::uint32_t fallback_frame_rate = 12;                     // without a positive duration
  std::uint32_t background = 0xFF1A1A1A;                      // RGBA, red in the low byte; alpha taken as 255
  std::uint8_t quality = 80;
};

// Width and height for a picture of w x h whose longer side becomes `longest` (at least 1 each).
std::pair<std::uint32_t, std::uint32_t> preview_output_size(std::uint32_t w, std::uint32_t h, std::uint32_t longest);

// Drops the layers a preview never renders (pictures and generated media), at the top level and
// inside groups; a group keeps its place when it loses all its children.
void remove_preview_excluded_layers(std::vector<document::StackItem>& items);

// The frame's time for frame i of n over the duration: 0 for a still (no positive duration or
// fewer than two frames), else duration x i / n.
double preview_frame_time(double duration, std::uint32_t frames, std::uint32_t index);

// The rate ffmpeg is given: the shortest decimal that reads back to the same double, without
// a trailing ".0".
std::string preview_rate_text(double rate);

// A width x height canvas of the background with the rendered picture centred on it (cropped
// around its centre when larger), blended by its alpha; the result is opaque.
Bytes composite_preview_frame(const Bytes& rendered, std::uint32_t rw, std::uint32_t rh, std::uint32_t width,
                              std::uint32_t height, std::uint32_t background);

// The frames of a preview: the stack's enabled layers, less those a preview never renders, with
// the animation's tracks sampled at each frame's time over an RGBA base picture.
class PreviewFrames {
 public:
  PreviewFrames(const std::vector<document::StackItem>& stack, const document::PreviewAnimation& animation);
  Result<RenderedPixels> render(AppHandle& app, const std::shared_ptr<const Bytes>& base, std::uint32_t width,
                                std::uint32_t height, double time) const;

 private:
  std::vector<document::StackItem> enabled_;
  IdSet present_;
  document::PreviewAnimation animation_;
};

// The WebP bytes of the stack over the base picture, or the first failure's text.
Result<Bytes> encode_preview_webp(AppHandle& app, std::vector<document::StackItem> stack,
                                  const document::PreviewAnimation& animation, const PreviewRenderOptions& options);

}  // namespace qv::commands
