// The ink bleed effect of the texture family: dark ink spreading along a direction into the
// paper, optionally recoloured. Each pixel marches a ray of taps, keeps the strongest ink within
// reach and blends it in: mode 1 of the directional gather kernel, on the GPU only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gpu/dir_gather.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks; the set-up clamps.
struct InkBleedParameters {
  float angle = 270;
  float amount = 1.5f;  // a length
  std::string amountUnit = "%";
  float strength = 0.8f;
  float inkThreshold = 0.35f;
  float contrast = 1.5f;
  float softness = 0.5f;
  float bleedWobble = 0.18f;
  float edgeOnly = 0;  // a number, not a flag
  float paperAbsorbency = 0.35f;
  std::uint32_t iterations = 16;  // rounded and clamped to u32 when read
  bool useInkColor = false;
  std::array<std::uint8_t, 4> inkColor{12, 12, 14, 255};
};
const json::RecordDesc& record_desc(const InkBleedParameters*);

Result<InkBleedParameters, json::JsonError> ink_bleed_parameters_from_value(const json::Value& parameters);

// The record at the render size: reach in pixels, the direction (y down) and the held values.
struct ResolvedInkBleed {
  float reach_px = 0;
  float cos = 1, sin = 0;
  float ink_threshold = 0, contrast = 1, strength = 0, softness = 0.05f, wobble = 0, edge_only = 0, absorbency = 0;
  std::uint32_t taps = 1;                 // 1..256
  float ink_r = 0, ink_g = 0, ink_b = 0;  // 0..255
  bool use_ink_color = false;
};

// Nothing when the reach is below 0.001 px or the strength below 0.0001: the image passes through.
std::optional<ResolvedInkBleed> resolve_ink_bleed_params(const InkBleedParameters& parameters, std::uint32_t width,
                                                         std::uint32_t height);

gpu::DirGatherParams ink_bleed_gather_params(const ResolvedInkBleed& resolved, std::uint32_t width,
                                             std::uint32_t height);

// Fails with "Ink Bleed: image size mismatch (…)" on a wrong byte length and with "Ink Bleed
// requires a GPU adapter: <reason>" when the kernel cannot run.
Result<Bytes> run_ink_bleed_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const InkBleedParameters& parameters);

}  // namespace qv::effects
