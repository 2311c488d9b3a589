// Refraction, of the distortion family: bright bands of a cosine carrier laid over the picture
// and bent by frequency modulation. Along sheared scan lines the running sum of each line's
// zero-mean luminance shifts the carrier's phase, red and blue a little apart.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include <optional>

#include "effects/effect_entry.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution.
struct RefractionParameters {
  float lineSpacing = 11;
  std::string lineSpacingUnit = "%";
  float refractionStrength = 0.42f;
  float lineDirection = 0;
  float lineOffset = 0;
  float scanDirection = 0;
};
const json::RecordDesc& record_desc(const RefractionParameters*);

Result<RefractionParameters, json::JsonError> refraction_parameters_from_value(const json::Value& parameters);

// The carrier and its modulation at a picture's size; the scan lines are sheared_lines' at
// `scanDirection`.
struct RefractionCarrier {
  float omega = 0;    // radians a pixel
  float fm_gain = 0;  // depth of the modulation
  float cos_t = 1, sin_t = 0;
  float phase_off = 0;  // radians
};
RefractionCarrier resolve_refraction(const RefractionParameters& parameters, std::uint32_t width,
                                     std::uint32_t height);

// "Refraction: image size mismatch (<len> vs <expected>)" on a byte length that is not the size's.
Result<Bytes> apply_refraction_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const RefractionParameters& parameters);

// The same scan on the resident buffer; none (the CPU dispatcher's) without the kernel or where
// the device cannot bind the picture.
Result<std::optional<gpu::GpuLayerBuffer>> record_refraction_kernel(const RefractionParameters& parameters,
                                                                    const ResidentKernelCall& call);

}  // namespace qv::effects
