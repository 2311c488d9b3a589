// The crop effect: a crop window given as a transform over the input, a quarter-turn rotation
// of the canvas, flips, and aspect and grid settings. The default record is the identity crop.
// The output has the window's own size (turned by the canvas rotation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/transform.hpp"
#include "json/value.hpp"
#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "gpu/transform/crop_kernel.hpp"
#include "utils/result.hpp"

namespace qv::effects {

enum class CanvasRotate : std::uint8_t { None, Cw90, Half180, Ccw90 };
const json::EnumDesc& enum_desc(const CanvasRotate*);
// The turn alone, as the record reads it: a name, or a one-key object naming it with the value
// null.
Result<CanvasRotate, json::JsonError> canvas_rotation_from_value(const json::Value& value);

// Read as given; the three aspect and grid texts are free.
struct CropParameters {
  json::Transform transform{{0.5f, 0.5f}, 0.0f, {1.0f, 1.0f}, {0.5f, 0.5f}};
  bool lockAspect = false;
  std::string aspectRatioPreset = "freeform";
  std::string aspectOrientation = "landscape";
  std::string gridOverlay = "off";
  CanvasRotate canvasRotate = CanvasRotate::None;
  bool flipHorizontal = false;
  bool flipVertical = false;
};
const json::RecordDesc& record_desc(const CropParameters*);

Result<CropParameters, json::JsonError> crop_parameters_from_value(const json::Value& parameters);

// The field a key names, in declaration order; 8 for a key the reader skips.
std::size_t identify_crop_field(std::string_view key);

// The window's whole size, each side 1..16384, and the output's (the sides swapped by a quarter
// turn).
struct CropSize {
  std::uint32_t width = 1, height = 1;
};
CropSize crop_output_size(const CropParameters& parameters, std::uint32_t input_width, std::uint32_t input_height);

// The window cut out, straightened, turned and flipped, sampled bilinearly with transparent
// outside the input. "Crop: input is <n> bytes, expected <m> for <w>x<h> RGBA" on a byte length
// that is not the size's; an empty input gives an empty 0 x 0 result.
Result<CpuEffectOutput> apply_crop_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const CropParameters& parameters);
Result<CpuEffectOutput> run_crop_effect(const CpuEffectCall& call, const CropParameters& parameters);

// The kernel's block at an input size (its output size included).
gpu::CropParams crop_kernel_params(const CropParameters& parameters, std::uint32_t width, std::uint32_t height);
// The resident walk's crop; declines (the CPU dispatcher then crops) where the kernel is missing or
// the output is larger than the device can bind.
Result<std::optional<gpu::GpuLayerBuffer>> record_crop_kernel(const CropParameters& parameters,
                                                              const ResidentKernelCall& call);

}  // namespace qv::effects
