// The matte effect: a luma key ("luma_key") that keys out dark or bright areas, or a colour key
// ("color_key") that keys out pixels near a key colour, both with feather and strength. Each
// kind reads only its own fields; the other kind's are kept and do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "gpu/kernel_params.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the key resolutions interpret the texts and clamp the fractions.
struct MatteParameters {
  std::string effectType = "luma_key";  // "color_key" runs the colour key, anything else the luma key
  std::string source = "luminance";     // luma key
  std::string keyTarget = "shadows";
  float threshold = 0.1f;
  std::string keyColor = "#00ff00";  // colour key
  std::string distanceMode = "rgb";
  float tolerance = 0.25f;
  bool invert = false;
  float softness = 0.0f;  // both kinds
  float feather = 0.0f;
  std::string featherUnit = "%";
  float strength = 1.0f;
};
const json::RecordDesc& record_desc(const MatteParameters*);

Result<MatteParameters, json::JsonError> matte_parameters_from_value(const json::Value& parameters);

// The luma key at a render size: channel 0 luminance, 1 min, 2 max, 3 red, 4 green, 5 blue;
// target 1 removes the highlights, 0 the shadows; fractions held to 0..1; feather in pixels.
struct LumaKeySpec {
  std::uint32_t channel = 0;
  std::uint32_t target = 0;
  float threshold = 0, softness = 0, strength = 0, feather = 0;
};
LumaKeySpec resolve_luma_key_parameters(const MatteParameters& p, std::uint32_t width, std::uint32_t height);

// The colour key: the key colour as 0..1, distance 0 RGB, 1 weighted, 2 chroma.
struct ColorKeySpec {
  std::array<float, 3> key{};
  std::uint32_t distance_mode = 0;
  float tolerance = 0, softness = 0, strength = 0, feather = 0;
  bool invert = false;
};
ColorKeySpec resolve_matte_parameters(const MatteParameters& p, std::uint32_t width, std::uint32_t height);

// The key's per-pixel block (luma key or colour key as `effectType` says) and its feather radius.
struct MatteKernel {
  gpu::PerPixelParams params;
  float feather = 0;
  float strength = 0;
};
MatteKernel matte_kernel(const MatteParameters& p, std::uint32_t width, std::uint32_t height);

// The CPU dispatcher's entry: the key on the GPU when there is one, else on the CPU; the same
// alpha either way within float rounding.
Result<Bytes> run_matte_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const MatteParameters& p);

// The widest form of the CPU feather's box passes this processor runs; every level gives the
// same bytes.
enum class FeatherLevel { Plain, Avx2, Avx512 };
FeatherLevel widest_feather_level();

// The CPU feather: the keep field blurred by three box passes of 2r + 1 taps each way (edges
// repeat) when the radius is at least 0.5, then alpha = A (1 - strength (1 - keep)). A level
// past this processor's runs as its widest.
Bytes feather_matte_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, std::vector<float> keep,
                        float radius, float strength, FeatherLevel level = widest_feather_level());

// The resident arm: one pass of the per-pixel kernel, or the feather chain; a feather wider than
// the GPU passes take declines to the CPU entry.
Result<ResidentKernelOutput> record_matte_kernel(const MatteParameters& p, const ResidentKernelCall& call);

}  // namespace qv::effects
