// CPU layer blending: the twelve blend modes in premultiplied float (the same formulas, guards
// and rounding as the GPU composite kernel), the whole-image blend on the data-parallel pool and
// the composite of one stack item onto the image below it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/stack_item.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

using Rgba8 = std::array<std::uint8_t, 4>;

// A mask read where the composite reads the layer: the alpha of a width x height RGBA picture
// (255 minus it when inverted) multiplies the layer's, (m a + 127) / 255, as the layer's pixels
// are read, the bytes a pass of its own over the layer would give. No picture masks nothing.
struct RgbaAlphaMask {
  const std::uint8_t* rgba = nullptr;
  bool invert = false;
};

// One pixel of `overlay` over `base`; `mode` is compared exactly, any unknown text is normal.
Rgba8 blend_pixel(Rgba8 base, Rgba8 overlay, std::string_view mode, float opacity);

// Every whole pixel of `base` blended with the overlay pixel at the same offset; the result has
// the base's length (a trailing partial pixel is 0). The overlay holds at least as many pixels;
// the result is written into its buffer, so a moved-in overlay costs no new image.
Bytes blend_images(const Bytes& base, Bytes overlay, std::string_view mode, float opacity, RgbaAlphaMask mask = {});

// The normal composite in its byte form (straight alpha over), base's length, written into the
// layer's buffer.
Bytes composite_normal_bytes(const Bytes& base, Bytes layer, float opacity, RgbaAlphaMask mask = {});

// Pulls each channel whose clamped value is not 1 back towards the base; all-1 does nothing.
void apply_channel_opacity(const Bytes& base, Bytes& result, const document::ChannelOpacity& channels);

// The mode text for a composite mode id 1..11 (the CPU fallback of the GPU composite); 0 and
// unknown ids are "normal".
std::string_view blend_mode_text(std::uint32_t mode_id);

struct CompositeImage {
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};

// The CPU composite of one layer onto the base: the result has the layer's size (a base of
// another size is resampled to it first). Without `force_over` a normal layer at full opacity
// is its own result, since an effect layer already holds the base; a masked one never is.
Result<CompositeImage> composite_layer_cpu(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height,
                                           Bytes layer, std::uint32_t layer_width, std::uint32_t layer_height,
                                           float opacity, const std::optional<std::string>& blend_mode, bool force_over,
                                           const std::optional<document::ChannelOpacity>& channel_opacity,
                                           RgbaAlphaMask mask = {});

}  // namespace qv
