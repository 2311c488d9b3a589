// The channel-swap effect of the data-corruption family: bands or blocks of the image, chosen by
// a hash, are sampled from a slid position with their colour channels permuted (or their two
// chroma planes exchanged). One pass of the shared per-pixel kernel, with its CPU twin when the
// GPU is unavailable.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution; the texts are free and kept exactly.
struct ChannelSwapParameters {
  float intensity = 0.5f;        // chance that a region is corrupted, 0..1
  std::string swapMode = "mix";  // "rbg", "grb", "gbr", "brg", "bgr"; anything else mixes
  float bandSize = 8;            // region size, a length
  std::string bandSizeUnit = "%";
  std::string bandOrientation = "horizontal";  // "vertical", "blocks"; anything else horizontal
  float channelOffset = 0;                     // slide of the tap as a fraction of the region, 0..1
  std::string colorSpace = "rgb";              // "ycbcr" exchanges the chroma planes instead
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const ChannelSwapParameters*);

Result<ChannelSwapParameters, json::JsonError> channel_swap_parameters_from_value(const json::Value& parameters);

// The kernel's block at this frame size: modes and orientation as numbers, the band in whole
// pixels (at least 1), intensity and offset held to 0..1.
gpu::PerPixelParams channel_swap_per_pixel_params(const ChannelSwapParameters& parameters, std::uint32_t width,
                                                  std::uint32_t height);

// The kernel on the GPU, else the CPU pass; fails only on a byte length that is not the size's.
Result<Bytes> run_channel_swap_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const ChannelSwapParameters& parameters);

}  // namespace qv::effects
