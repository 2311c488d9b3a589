/*
 * Cuts a scaled and rotated window out of an RGBA image, with quarter turns and flips, either on
 * the CPU or as a recorded GPU pass. Both routes take their output size from crop_output_size and
 * their geometry from crop_kernel_params, which keeps their results in step. Both also hand the
 * input straight back when the crop changes nothing. The GPU route can decline with an empty
 * optional, which is distinct from an error.
 */
#include "effects/transform/crop.hpp"

#include <algorithm>
#include <cmath>

#include "document/field_index.hpp"
#include "gpu/pipeline.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::EnumDesc& enum_desc(const CanvasRotate*) {
  // The names stand in the order of the enumerators, "cw90" being 1 in both; crop_kernel_params
  // passes that same number to the kernel.
  static const json::EnumDesc d = json::make_enum("CanvasRotate", {"none", "cw90", "half180", "ccw90"});
  return d;
}

Result<CanvasRotate, json::JsonError> canvas_rotation_from_value(const json::Value& value) {
  return json::from_value<CanvasRotate>(value);
}

const json::RecordDesc& record_desc(const CropParameters*) {
  using R = CropParameters;
  static const json::RecordDesc d =
      json::record<R>("CropParameters", {json::field<&R::transform>("transform").defaulted(),
                                         json::field<&R::lockAspect>("lockAspect").defaulted(),
                                         json::field<&R::aspectRatioPreset>("aspectRatioPreset").defaulted(),
                                         json::field<&R::aspectOrientation>("aspectOrientation").defaulted(),
                                         json::field<&R::gridOverlay>("gridOverlay").defaulted(),
                                         json::field<&R::canvasRotate>("canvasRotate").defaulted(),
                                         json::field<&R::flipHorizontal>("flipHorizontal").defaulted(),
                                         json::field<&R::flipVertical>("flipVertical").defaulted()});
  return d;
}

Result<CropParameters, json::JsonError> crop_parameters_from_value(const json::Value& parameters) {
  return json::from_value<CropParameters>(parameters);
}

std::size_t identify_crop_field(std::string_view key) { return document::field_index<CropParameters>(key); }

namespace {

// A side of the window in whole pixels: rounded half away from zero, 1..16384; no number is 1.
std::uint32_t window_side(float scale, std::uint32_t side) {
  // The sign of the scale is ignored, so -0.5 and 0.5 give the same side: 0.5 of 101 is 50.5,
  // rounded to 51. The upper limit is applied before the conversion because a float too large for
  // the integer type has no defined result.
  const float v = std::round(std::abs(scale) * float(side));
  return v >= 1.0f ? std::uint32_t(std::min(v, 16384.0f)) : 1u;
}

bool is_identity(const CropParameters& p) {
  const json::Transform& t = p.transform;
  // The comparisons are exact, so a rotation of 360 goes through the full crop although it looks
  // the same. The aspect and grid settings take no part.
  return t.translate == json::Vec2{0.5f, 0.5f} && t.rotate == 0 && t.scale == json::Vec2{1, 1} &&
         p.canvasRotate == CanvasRotate::None && !p.flipHorizontal && !p.flipVertical;
}

}  // namespace

CropSize crop_output_size(const CropParameters& p, std::uint32_t input_width, std::uint32_t input_height) {
  const std::uint32_t cw = window_side(p.transform.scale.x, input_width),
                      ch = window_side(p.transform.scale.y, input_height);
  // A half turn keeps the sides. With scale (0.5, 1) on 800 x 600 the window is 400 x 600, and a
  // quarter turn makes the output 600 x 400.
  const bool quarter = p.canvasRotate == CanvasRotate::Cw90 || p.canvasRotate == CanvasRotate::Ccw90;
  return quarter ? CropSize{ch, cw} : CropSize{cw, ch};
}

Result<CpuEffectOutput> apply_crop_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const CropParameters& p) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Crop: input is " + std::to_string(pixels.size()) + " bytes, expected " + std::to_string(expected) +
               " for " + std::to_string(width) + "x" + std::to_string(height) + " RGBA"};
  const CropSize size = crop_output_size(p, width, height);
  // The size must match as well: an input side above 16384 is cut to that limit, and a zero side
  // is counted as 1, so neither can pass through untouched.
  if (is_identity(p) && size.width == width && size.height == height) return CpuEffectOutput{pixels, width, height};
  // Has to come before the kernel block, whose output sides are at least 1 even for an empty
  // input.
  if (width == 0 || height == 0) return CpuEffectOutput{{}, 0, 0};
  const gpu::CropParams block = crop_kernel_params(p, width, height);
  Bytes out(std::size_t(block.out_width) * block.out_height * 4, 0);
  gpu::crop_cpu(block, pixels.data(), out.data());
  return CpuEffectOutput{std::move(out), block.out_width, block.out_height};
}

gpu::CropParams crop_kernel_params(const CropParameters& p, std::uint32_t width, std::uint32_t height) {
  const CropSize size = crop_output_size(p, width, height);
  const json::Transform& t = p.transform;
  gpu::CropParams m;
  m.in_width = width, m.in_height = height, m.out_width = size.width, m.out_height = size.height;
  // The window keeps its fraction here while the output is whole pixels: 0.5 of 101 gives a window
  // of 50.5 and an output of 51.
  m.rect_w = std::abs(t.scale.x) * float(width), m.rect_h = std::abs(t.scale.y) * float(height);
  // The anchor is given twice, as a point inside the window and as a point on the input. For the
  // default crop of 1000 x 800 both are (500, 400).
  m.anchor_local_x = t.anchor.x * m.rect_w, m.anchor_local_y = t.anchor.y * m.rect_h;
  m.anchor_world_x = t.translate.x * float(width), m.anchor_world_y = t.translate.y * float(height);
  const float angle = (t.rotate * 3.1415927f) / 180.0f;
  m.cos_t = std::cos(angle), m.sin_t = std::sin(angle);
  m.canvas_rotate = std::uint32_t(p.canvasRotate);
  m.flip_horizontal = p.flipHorizontal, m.flip_vertical = p.flipVertical;
  return m;
}

// Three outcomes: a buffer when the crop is done or recorded, an empty optional when the caller
// must crop another way, and an error when recording fails.
Result<std::optional<gpu::GpuLayerBuffer>> record_crop_kernel(const CropParameters& p, const ResidentKernelCall& call) {
  if (is_identity(p) && crop_output_size(p, call.width, call.height).width == call.width &&
      crop_output_size(p, call.width, call.height).height == call.height)
    return std::optional(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const auto* pipelines = call.registry.find("crop");
  if (!pipelines) return std::optional<gpu::GpuLayerBuffer>();
  // The largest output, 16384 x 16384, takes 1073741824 bytes, so the device's limit is tested
  // before anything is recorded.
  const gpu::CropParams block = crop_kernel_params(p, call.width, call.height);
  // An output the device cannot bind is the CPU dispatcher's.
  if (!gpu::check_binding_size(call.ctx, std::uint64_t(block.out_width) * block.out_height * 4, "quorvane.gpu.crop.out")
           .ok())
    return std::optional<gpu::GpuLayerBuffer>();
  // From here on a failure is returned as an error and no longer as a decline.
  auto out = gpu::dispatch_crop_kernel(*pipelines, call.ctx, call.encoder, block, call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional(std::move(*out));
}

Result<CpuEffectOutput> run_crop_effect(const CpuEffectCall& call, const CropParameters& parameters) {
  return apply_crop_effect(call.pixels, call.width, call.height, parameters);
}

}  // namespace qv::effects
