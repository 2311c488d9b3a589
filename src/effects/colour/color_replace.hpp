// Colour replace, of the filter family: the colour around a seed point (or everywhere) replaced,
// colourised or hue-shifted, through a feathered selection mask.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effect_entry.hpp"
#include "gpu/colour/colour_kernels.hpp"
#include "utils/bytes.hpp"

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the replacement colour stays a hexadecimal text for the effect to parse.
struct ColorReplaceParameters {
  double seedX = 0.5;
  double seedY = 0.5;
  std::uint32_t tolerance = 32;
  bool contiguous = true;
  std::uint32_t feather = 0;
  std::string mode = "solid";
  std::string replaceColor = "#ff0000";
  double hueShift = 0.0;
  bool preserveLuminance = true;
  bool hasSeed = false;
};
const json::RecordDesc& record_desc(const ColorReplaceParameters*);

Result<ColorReplaceParameters, json::JsonError> color_replace_parameters_from_value(const json::Value& parameters);

// The field a key names: its position in the record, which is also the array form's order; 10
// for any other key, which the object form skips. Exact and case-sensitive.
std::size_t identify_color_replace_field(std::string_view key);

// Red, green, blue bytes of a six-digit text (leading "#" skipped); a text shorter than six
// bytes is red, and a pair that does not read takes its channel of red (255, 0, 0).
std::array<std::uint8_t, 3> parse_hex_rgb(std::string_view text);

// RGB 0..1 to hue (turns), saturation, lightness and back.
std::array<float, 3> rgb_to_hsl(float r, float g, float b);
std::array<float, 3> hsl_to_rgb(float h, float s, float l);

// The recolouring of the selected pixels of `out` (a copy of the input), by the mask (0..255).
void apply_color_replace_rows(Bytes& out, std::uint32_t width, const std::vector<std::uint8_t>& mask,
                              std::string_view mode, std::array<std::uint8_t, 3> replace,
                              std::array<float, 3> replace_hsl, float hue_shift, bool preserve_luminance);

Result<Bytes> run_color_replace(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const ColorReplaceParameters& params);

// The kernel's block, or none: `Unchanged` without a seed, `Unsupported` for a contiguous
// selection, a mode the kernel does not know or a feather too wide for one pass per tap.
struct ColorReplaceGpu {
  enum class Kind { Unchanged = 0, Run = 1, Unsupported = 2 } kind = Kind::Unchanged;
  gpu::ColorReplaceParams params;
};
ColorReplaceGpu color_replace_gpu_params(const ColorReplaceParameters& params, std::uint32_t width,
                                         std::uint32_t height);
bool color_replace_resident(const json::Value& parameters);
Result<gpu::GpuLayerBuffer> record_color_replace_kernel(const ColorReplaceParameters& params,
                                                        const ResidentKernelCall& call);

}  // namespace qv::effects
