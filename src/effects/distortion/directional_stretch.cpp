/*
 * Smears a picture along a direction or from a centre, either on the CPU over bytes or by
 * recording a GPU kernel. Both routes first resolve the record into the same gather block, so
 * modes, limits and defaults agree between them. Resolving has three outcomes: a block to run, no
 * block when the distance is too small to show, or an error for an unknown mode word. Each route
 * must handle all three before it touches pixels or pipelines.
 */
#include "effects/distortion/directional_stretch.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/length_units.hpp"
#include "effects/row_loops.hpp"
#include "effects/surface/optics_chain.hpp"
#include "gpu/distortion/directional_stretch_cpu.hpp"
#include "gpu/pipeline_registry.hpp"
#include "logging/logging.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const DirectionalStretchParameters*) {
  using R = DirectionalStretchParameters;
  static const json::RecordDesc d = json::record<R>(
      "DirectionalStretchParameters",
      {json::field<&R::stretchAngle>("stretchAngle").defaulted(),
       json::field<&R::stretchDistance>("stretchDistance").defaulted(),
       json::field<&R::stretchDistanceUnit>("stretchDistanceUnit").defaulted(),
       json::lenient<&R::stretchSamples>("stretchSamples").defaulted(),
       json::field<&R::stretchDecay>("stretchDecay").defaulted(),
       json::field<&R::stretchThreshold>("stretchThreshold").alt("lumaGate").defaulted(),
       json::field<&R::stretchMode>("stretchMode").defaulted(),
       json::field<&R::stretchChromatic>("stretchChromatic").defaulted(),
       json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted()});
  return d;
}

Result<DirectionalStretchParameters, json::JsonError> directional_stretch_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<DirectionalStretchParameters>(parameters);
}

namespace {

// Controls held to 0..1; no number counts as 0.
float unit_interval(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }

// Beyond this a line of taps is past any picture's edge; keeping it finite keeps every tap
// position a number.
constexpr float kLongestStretchPx = 1.0e6f;

}  // namespace

Result<std::optional<gpu::DirGatherParams>> resolve_directional_stretch_params(const DirectionalStretchParameters& p,
                                                                               std::uint32_t width,
                                                                               std::uint32_t height) {
  const float distance = percent_length_to_pixels(p.stretchDistanceUnit, 0, width, height, p.stretchDistance);
  // The negated test also catches NaN and negative distances. It comes before the mode words are
  // read, so an unknown mode with no distance leaves the picture as it is and does not fail.
  if (!(distance >= 0.001f)) return std::optional<gpu::DirGatherParams>{};
  // The words are matched exactly, case included. The number goes to the block's p3 lane; it is
  // not the block's own mode field, which is fixed at 3 below to select the stretch among the
  // gather's modes.
  float mode = 0;
  if (p.stretchMode == "backward")
    mode = 1;
  else if (p.stretchMode == "bidirectional" || p.stretchMode == "bi")
    mode = 2;
  else if (p.stretchMode == "radial")
    mode = 3;
  else if (p.stretchMode != "forward")
    return Err{"Unknown directional stretch mode: " + p.stretchMode};
  // An angle that is no number (or too large to turn) points along x.
  const float radians =
      std::isfinite(p.stretchAngle) ? std::fmod(p.stretchAngle, 360.0f) * std::numbers::pi_v<float> / 180.0f : 0.0f;
  // An infinite distance is cut to a million pixels here, and a sample count of 0 becomes 1 while
  // 1000 becomes 256. p2 is a constant that the record cannot change. The centre stays a fraction
  // of the frame and cannot leave it, as its two lanes are held to 0..1.
  gpu::DirGatherParams block{.width = width,
                             .height = height,
                             .mode = 3,
                             .samples = std::clamp(p.stretchSamples, 1u, 256u),
                             .dir_x = std::cos(radians),
                             .dir_y = std::sin(radians),
                             .length_px = std::min(distance, kLongestStretchPx),
                             .p0 = unit_interval(p.stretchDecay),
                             .p1 = unit_interval(p.stretchThreshold),
                             .p2 = 0.08f,
                             .p3 = mode,
                             .p4 = unit_interval(p.stretchChromatic),
                             .p5 = unit_interval(p.centerX),
                             .p6 = unit_interval(p.centerY)};
  log::debug("skelvarin::directional_stretch", "resolved directional stretch parameters",
             {{"distance", double(block.length_px)}, {"samples", block.samples}, {"mode", p.stretchMode}});
  return std::optional{block};
}

Result<Bytes> run_directional_stretch_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                             const DirectionalStretchParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Directional Stretch: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  // Resolved before the empty-frame return, so an unknown mode is reported even for a frame
  // without pixels.
  auto block = resolve_directional_stretch_params(parameters, width, height);
  if (!block.ok()) return Err{block.error()};
  // Two layers are opened here: the Result was tested above, and *block is the optional inside it,
  // empty when there is nothing to stretch.
  if (width == 0 || height == 0 || !*block) return pixels;
  // The taps read pixels away from the one being written, so the input stays whole and the result
  // goes to a second buffer. The bands share the input, and each is given its own range of rows to
  // write.
  const std::vector<std::uint32_t> in = optics::layer_words(pixels);
  std::vector<std::uint32_t> out(in.size());
  for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1) {
    gpu::directional_stretch_cpu_rows(**block, in.data(), out.data(), y0, y1);
  });
  return optics::layer_bytes(out);
}

Result<ResidentKernelOutput> record_directional_stretch_kernel(const DirectionalStretchParameters& parameters,
                                                               const ResidentKernelCall& call) {
  auto block = resolve_directional_stretch_params(parameters, call.width, call.height);
  if (!block.ok()) return Err{block.error()};
  // With nothing to stretch, the input buffer itself is handed on and no work is recorded. This
  // comes before the registry lookup, so an unchanged picture does not need the kernel to be
  // registered.
  if (!*block) return ResidentKernelOutput(gpu::GpuLayerBuffer{call.input, call.width, call.height});
  const gpu::KernelPipelines* pipelines = call.registry.find("dir_gather");
  if (!pipelines) return Err{std::string("the pipeline registry has no dir_gather kernel")};
  auto out = gpu::dispatch_dir_gather_kernel(*pipelines, call.ctx, call.encoder, **block, call.input);
  if (!out.ok()) return Err{out.error()};
  return ResidentKernelOutput(std::move(*out));
}

}  // namespace qv::effects
