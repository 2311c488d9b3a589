/*
 * Converts the channel-swap record into numeric modes, a region size in pixels and limited
 * fractions, then passes them with the frame to the shared per-pixel runner. The texts are
 * resolved once per run, so the kernel receives only numbers. Choosing the regions and moving the
 * pixels happen in the kernel; this code decides only what it is told.
 */
#include "effects/data_corruption/channel_swap.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// The code is the table position plus one, so "rbg" is 1, "gbr" is 3 and "bgr" is 5, while 0 is
// left for the mix. Reordering the table would change the number sent for a given text.
float swap_mode(std::string_view mode) {
  constexpr std::string_view kOrders[] = {"rbg", "grb", "gbr", "brg", "bgr"};
  for (std::size_t i = 0; i < std::size(kOrders); ++i)
    if (mode == kOrders[i]) return float(i + 1);
  return 0;  // mix: each region takes one of the five
}

// The match is exact, and an unknown text falls back to horizontal bands, code 0.
float orientation(std::string_view text) { return text == "blocks" ? 2.0f : text == "vertical" ? 1.0f : 0.0f; }

}  // namespace

const json::RecordDesc& record_desc(const ChannelSwapParameters*) {
  using R = ChannelSwapParameters;
  static const json::RecordDesc d = json::record<R>(
      "ChannelSwapParameters",
      {json::field<&R::intensity>("intensity").defaulted(), json::field<&R::swapMode>("swapMode").defaulted(),
       json::field<&R::bandSize>("bandSize").defaulted(), json::field<&R::bandSizeUnit>("bandSizeUnit").defaulted(),
       json::field<&R::bandOrientation>("bandOrientation").defaulted(),
       json::field<&R::channelOffset>("channelOffset").defaulted(),
       json::field<&R::colorSpace>("colorSpace").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<ChannelSwapParameters, json::JsonError> channel_swap_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ChannelSwapParameters>(parameters);
}

// The seed is passed as a float, so seeds are distinct up to 16777216 and may merge with a
// neighbour above it.
gpu::PerPixelParams channel_swap_per_pixel_params(const ChannelSwapParameters& p, std::uint32_t width,
                                                  std::uint32_t height) {
  // Rounding comes before the minimum: 2.5 pixels becomes 3, while 0.4 becomes 0 and is then
  // raised to 1.
  const float band = std::round(percent_length_to_pixels(p.bandSizeUnit, 0, width, height, p.bandSize));
  // At least one pixel; a length that is no number at all (an infinite one on an empty frame)
  // counts as one too.
  return gpu::per_pixel_params(gpu::ChannelSwapParams{.intensity = std::clamp(p.intensity, 0.0f, 1.0f),
                                                      .mode = swap_mode(p.swapMode),
                                                      .band = band >= 1.0f ? band : 1.0f,
                                                      .orientation = orientation(p.bandOrientation),
                                                      .offset = std::clamp(p.channelOffset, 0.0f, 1.0f),
                                                      .color_space = p.colorSpace == "ycbcr" ? 1.0f : 0.0f,
                                                      .seed = float(p.seed)},
                               width, height);
}

// The parameters are computed before the runner sees the pixels, so the conversion must also cope
// with a zero width or height.
Result<Bytes> run_channel_swap_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const ChannelSwapParameters& parameters) {
  return run_per_pixel_effect("Channel swap", pixels, channel_swap_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
