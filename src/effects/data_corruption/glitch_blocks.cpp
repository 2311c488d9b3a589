/*
 * Turns the settings of the block glitch into a parameter block for the shared per-pixel kernel
 * and runs it. The JSON is read without correction; units, limits and the mode text are all
 * settled in the conversion step, which therefore needs the image size as well as the settings.
 * The pixel work itself is left to the shared runner.
 */
#include "effects/data_corruption/glitch_blocks.hpp"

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

// Numbers the modes from 1 by their place in the table, so "freeze" at index 3 becomes 4.
// Reordering the table would change which number each text sends to the kernel. The match is
// exact, so "Freeze" or an unknown text gives 0.
float block_mode(std::string_view mode) {
  constexpr std::string_view kModes[] = {"displace", "dc_fill", "channel_shift", "freeze", "noise"};
  for (std::size_t i = 0; i < std::size(kModes); ++i)
    if (mode == kModes[i]) return float(i + 1);
  return 0;  // mix: each run of blocks takes one of the five
}

}  // namespace

const json::RecordDesc& record_desc(const GlitchBlocksParameters*) {
  using R = GlitchBlocksParameters;
  // Built on the first call and reused afterwards; the unnamed pointer is never read and only
  // selects the overload by type.
  static const json::RecordDesc d = json::record<R>(
      "GlitchBlocksParameters",
      {json::field<&R::glitchBlockSize>("glitchBlockSize").defaulted(),
       json::field<&R::glitchBlockSizeUnit>("glitchBlockSizeUnit").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(), json::field<&R::displacement>("displacement").defaulted(),
       json::field<&R::coherence>("coherence").defaulted(), json::field<&R::blockMode>("blockMode").defaulted(),
       json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<GlitchBlocksParameters, json::JsonError> glitch_blocks_parameters_from_value(const json::Value& parameters) {
  return json::from_value<GlitchBlocksParameters>(parameters);
}

gpu::PerPixelParams glitch_blocks_per_pixel_params(const GlitchBlocksParameters& p, std::uint32_t width,
                                                   std::uint32_t height) {
  const float block =
      whole_pixels_at_least(percent_length_to_pixels(p.glitchBlockSizeUnit, 0, width, height, p.glitchBlockSize), 2);
  return gpu::per_pixel_params(gpu::GlitchBlocksParams{.block = block,
                                                       .intensity = clamp_unit(p.intensity),
                                                       .displacement = clamp_unit(p.displacement),
                                                       .coherence = clamp_unit(p.coherence),
                                                       .mode = block_mode(p.blockMode),
                                                       .seed = float(p.seed)},
                               width, height);
}

Result<Bytes> run_glitch_blocks_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                       const GlitchBlocksParameters& parameters) {
  // The runner takes no separate size: width and height reach it only inside the parameter block.
  return run_per_pixel_effect("Glitch blocks", pixels, glitch_blocks_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
