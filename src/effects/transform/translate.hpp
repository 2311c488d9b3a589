// Translate: the layer picture placed in two dimensions, with skew, mirroring, a free
// four-corner perspective quad, a boundary treatment and a sampling filter. Every output pixel
// centre is taken back through the inverse of the whole transform into the source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "effects/effect_entry.hpp"
#include "gpu/transform/translate_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/transform.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given. An absent transform is the centred identity; one that is given must be whole,
// since the transform's own keys are all required. The perspective quad defaults to the unit
// square.
struct TranslateParameters {
  json::Transform transform{{0.5f, 0.5f}, 0.0f, {1.0f, 1.0f}, {0.5f, 0.5f}};
  float skewX = 0;
  float skewY = 0;
  bool flipHorizontal = false;
  bool flipVertical = false;
  bool lockAspect = false;
  float perspectiveTlX = 0;
  float perspectiveTlY = 0;
  float perspectiveTrX = 1;
  float perspectiveTrY = 0;
  float perspectiveBlX = 0;
  float perspectiveBlY = 1;
  float perspectiveBrX = 1;
  float perspectiveBrY = 1;
  std::string boundary = "transparent";
  std::string interpolation = "bilinear";
};
const json::RecordDesc& record_desc(const TranslateParameters*);

Result<TranslateParameters, json::JsonError> translate_parameters_from_value(const json::Value& parameters);
// The stack renderers hand over a copy of the parameters; read exactly as the borrowed form.
Result<TranslateParameters, json::JsonError> translate_parameters_from_owned_value(json::Value parameters);

// The field a key names: its position in the record, which is also the array form's order; 16
// for any other key, which the object form skips. Exact and case-sensitive.
std::size_t identify_translate_field(std::string_view key);

// Rows of a 3 x 3 matrix taking a homogeneous output point (x, y, 1) to the source.
using TranslateMatrix = std::array<std::array<double, 3>, 3>;

// The inverse of: move, rotate, skew, scale and flip about the anchor, then the perspective quad,
// then the input centred on the output canvas. A transform that cannot be undone (a scale of 0)
// gives the identity.
TranslateMatrix build_translate_inverse_matrix(const TranslateParameters& parameters, std::uint32_t input_width,
                                               std::uint32_t input_height, std::uint32_t output_width,
                                               std::uint32_t output_height);

// The picture through the transform onto an output_width x output_height canvas, in double
// precision. "Translate: size mismatch (<len> vs <expected>)" on a byte length that is not the
// input's; an empty output is empty.
Result<Bytes> translate_image_cpu(const Bytes& pixels, std::uint32_t input_width, std::uint32_t input_height,
                                  std::uint32_t output_width, std::uint32_t output_height,
                                  const TranslateParameters& parameters);

// The dispatcher's entry: the output canvas is the input's size.
Result<Bytes> run_translate_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const TranslateParameters& parameters);

// The kernel's block for the transform at these sizes.
gpu::TranslateParams translate_kernel_params(const TranslateParameters& parameters, std::uint32_t input_width,
                                             std::uint32_t input_height, std::uint32_t output_width,
                                             std::uint32_t output_height);

// The same warp on the resident buffer, the canvas the input's size; none (the CPU dispatcher's)
// without the kernel or where the device cannot bind the picture.
Result<std::optional<gpu::GpuLayerBuffer>> record_translate_kernel(const TranslateParameters& parameters,
                                                                   const ResidentKernelCall& call);

}  // namespace qv::effects
