/*
 * Turns the modulation settings into the parameter block and colour table for the GPU kernel, and
 * dispatches that kernel. There are two ways in: one records into an encoder the caller owns, the
 * other takes bytes and gives bytes back. Both go through modulation_gpu_params, so the clamping
 * and the scan-line geometry are the same on either path. Numbers are not range-checked when read
 * from JSON; they are held to their limits only while the block is built.
 */
#include "effects/glitch/modulation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "effects/gradient_lut.hpp"
#include "effects/length_units.hpp"
#include "effects/named_palettes.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The names stand in the order of the enumerators, so a new shape needs the same place in both
// lists. The unnamed pointer is never read and only picks the overload.
const json::EnumDesc& enum_desc(const ModulationCarrierShape*) {
  static const json::EnumDesc d = json::make_enum("ModulationCarrierShape", {"lines", "pixels", "segments"});
  return d;
}

const json::EnumDesc& enum_desc(const ModulationBroadcastMode*) {
  static const json::EnumDesc d = json::make_enum("ModulationBroadcastMode", {"linear", "radial"});
  return d;
}

const json::EnumDesc& enum_desc(const ModulationColorMode*) {
  static const json::EnumDesc d = json::make_enum("ModulationColorMode", {"duotone", "gradientPalette"});
  return d;
}

const json::EnumDesc& enum_desc(const ModulationColorSource*) {
  static const json::EnumDesc d = json::make_enum("ModulationColorSource", {"luma", "lineMask", "scan", "carrier"});
  return d;
}

const json::RecordDesc& record_desc(const ModulationParameters*) {
  using R = ModulationParameters;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::RecordDesc d = json::record<R>(
      "ModulationParameters", {json::field<&R::lineCount>("lineCount").defaulted(),
                               json::field<&R::lineDensity>("lineDensity").defaulted(),
                               json::field<&R::warpStrength>("warpStrength").defaulted(),
                               json::field<&R::phase>("phase").defaulted(),
                               json::field<&R::phaseScale>("phaseScale").alt("animationSpeed").defaulted(),
                               json::field<&R::lineAngle>("lineAngle").defaulted(),
                               json::field<&R::scanDirection>("scanDirection").defaulted(),
                               json::field<&R::lineSharpness>("lineSharpness").defaulted(),
                               json::field<&R::carrierShape>("carrierShape").defaulted(),
                               json::field<&R::broadcastMode>("broadcastMode").defaulted(),
                               json::field<&R::centerX>("centerX").defaulted(),
                               json::field<&R::centerY>("centerY").defaulted(),
                               json::field<&R::pixelsPerLine>("pixelsPerLine").defaulted(),
                               json::field<&R::pixelSize>("pixelSize").defaulted(),
                               json::field<&R::pixelSizeUnit>("pixelSizeUnit").defaulted(),
                               json::field<&R::lumaFloor>("lumaFloor").defaulted(),
                               json::field<&R::maskToAlpha>("maskToAlpha").defaulted(),
                               json::field<&R::colorMode>("colorMode").defaulted(),
                               json::field<&R::palette>("palette").defaulted(),
                               json::field<&R::stops>("stops").defaulted(),
                               json::field<&R::colorSource>("colorSource").defaulted(),
                               json::field<&R::lineColor>("lineColor").defaulted(),
                               json::field<&R::backgroundColor>("backgroundColor").defaulted(),
                               json::field<&R::colorPhase>("colorPhase").defaulted(),
                               json::field<&R::colorScale>("colorScale").defaulted(),
                               json::field<&R::colorContrast>("colorContrast").defaulted(),
                               json::field<&R::rgbChromaOffset>("rgbChromaOffset").defaulted()});
  return d;
}

Result<ModulationParameters, json::JsonError> modulation_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ModulationParameters>(parameters);
}

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Held to lo..hi; no number counts as lo.
float held(float v, float lo, float hi) { return v >= lo ? std::min(v, hi) : lo; }
// For angles and phases, which have no end to be held to. Infinity becomes 0 here, whereas held()
// turns plus infinity into the upper limit.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

std::array<float, 4> unit_colour(const std::array<std::uint8_t, 4>& c) {
  return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

}  // namespace

ModulationGpuValues modulation_gpu_params(const ModulationParameters& p, std::uint32_t width, std::uint32_t height) {
  ModulationGpuValues v;
  gpu::ModulationParams& b = v.params;
  b.width = width;
  b.height = height;
  // The floor of 1 keeps the division for omega defined at a zero width or height, which the
  // recording path does not turn away.
  const float w = float(width), h = float(height), shorter = float(std::max(std::min(width, height), 1u));
  // Scan lines run along the axis nearer the scan direction, sheared by at most one per step.
  const double a = double(finite_or_zero(p.scanDirection)) * std::numbers::pi / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  // Taking the larger component as the major axis keeps the divisor below at about 0.707 or more,
  // so the slope stays within -1..1 and cannot divide by zero. At 70 degrees the cosine is 0.342
  // and the sine 0.940, so y is major and the slope is 0.364.
  const bool major_x = std::abs(ca) >= std::abs(sa);
  const double slope = major_x ? sa / ca : ca / sa;
  const std::uint32_t major_length = major_x ? width : height, minor_length = major_x ? height : width;
  // How far a line drifts along the minor axis from one end of the major axis to the other,
  // rounded up. At 70 degrees on 1920 x 1080 that is 1079 steps of 0.364, or 393. The test for
  // zero keeps the unsigned length from wrapping.
  const double shear = std::ceil(std::abs(slope) * double(major_length > 0 ? major_length - 1 : 0));
  b.major_x = major_x;
  // Opposite directions share one slope (70 and 250 degrees both give 0.364), so the sense of
  // travel needs its own flag.
  b.forward = (major_x ? ca : sa) >= 0.0;
  b.slope = float(slope);
  // The extra lines cover the corners that the shear uncovers: 1920 + 393 = 2313 in the example
  // above.
  b.n_lines = minor_length + std::uint32_t(shear);
  // With a positive slope the lines reaching the far end begin before zero on the minor axis, by
  // up to the whole shear. With a negative slope they begin past its end, so no offset is needed.
  b.line_off = slope > 0.0 ? float(shear) : 0.0f;
  const double t = double(finite_or_zero(p.lineAngle)) * std::numbers::pi / 180.0;
  b.cos_t = float(std::cos(t));
  b.sin_t = float(std::sin(t));
  // Radians per pixel: 18 cycles across the shorter side for each unit of lineCount. The default
  // 2.4 gives 43.2 cycles, which at 1080 pixels is one every 25 pixels.
  b.omega = held(p.lineCount, 0.05f, 24.0f) * 18.0f * kTwoPi / shorter;
  // The circumference of a circle with half the diagonal as radius, so neighbouring rays are about
  // a pixel apart there; 1920 x 1080 gives 6921. The limits bound the work on very small and very
  // large frames.
  b.ray_count = std::uint32_t(
      std::clamp(std::ceil(std::sqrt(double(w) * w + double(h) * h) / 2.0 * double(kTwoPi)), 64.0, 16384.0));
  // A percentage is taken of the shorter side, so 0.5 at 1920 x 1080 is 5.4 pixels. The hold to
  // 1..128 comes after the conversion and therefore applies to pixels in either unit.
  const float size =
      is_percent_unit(p.pixelSizeUnit) ? p.pixelSize * float(std::min(width, height)) / 100.0f : p.pixelSize;
  b.pixel_size = held(size, 1.0f, 128.0f);
  b.pixels_per_line = held(p.pixelsPerLine, 1.0f, 512.0f);
  b.sharp = held(p.lineSharpness, 1.0f, 220.0f);
  b.bright = 1;
  b.luma_floor = held(p.lumaFloor, 0.0f, 1.0f);
  b.chroma_px = held(p.rgbChromaOffset, 0.0f, 64.0f);
  b.warp_strength = held(p.warpStrength, 0.0f, 5.0f);
  b.line_density = held(p.lineDensity, -2.0f, 2.0f);
  // Phase counts whole turns and is negated: 0.25 at scale 1 gives about -1.571. A negative scale
  // counts as 0, and the finite check covers the whole product, so an overflow also ends as 0.
  b.phase_off = finite_or_zero(-kTwoPi * p.phase * std::max(p.phaseScale, 0.0f));
  b.color_phase = finite_or_zero(p.colorPhase);
  b.color_scale = held(p.colorScale, 0.05f, 12.0f);
  b.color_contrast = held(p.colorContrast, 0.0f, 4.0f);
  b.scanline_offset = 0;
  b.center_x = held(p.centerX, 0.0f, 1.0f);
  b.center_y = held(p.centerY, 0.0f, 1.0f);
  b.mask_to_alpha = p.maskToAlpha;
  // The modes travel as the enumerators' numbers, so reordering an enum changes what the kernel
  // receives even though the JSON names stay the same.
  b.color_mode = std::uint32_t(p.colorMode);
  b.color_source = std::uint32_t(p.colorSource);
  b.carrier_shape = std::uint32_t(p.carrierShape);
  b.broadcast_mode = std::uint32_t(p.broadcastMode);
  b.bg = unit_colour(p.backgroundColor);
  b.line = unit_colour(p.lineColor);
  // In duotone mode the table keeps its zeroed initial value and no gradient is resolved.
  if (p.colorMode == ModulationColorMode::GradientPalette) {
    const auto stops = resolve_named_gradient(p.palette, p.stops);
    v.palette = cached_gradient_lut(stops, GradientLutOptions{});
  }
  return v;
}

// A missing kernel is an error here, not a reason to decline, because the effect has no CPU form
// to fall back on.
Result<gpu::GpuLayerBuffer> record_modulation_kernel(const ModulationParameters& parameters,
                                                     const ResidentKernelCall& call) {
  const auto* pipelines = call.registry.find("modulation");
  if (!pipelines) return Err{std::string("modulation: the GPU kernel is not available")};
  const ModulationGpuValues v = modulation_gpu_params(parameters, call.width, call.height);
  return gpu::dispatch_modulation_kernel(*pipelines, call.ctx, call.encoder, v.params, v.palette, call.input);
}

Result<Bytes> run_modulation_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const ModulationParameters& parameters) {
  // Widened before multiplying, so that a large width and height cannot wrap in 32 bits and match
  // a short buffer.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Frequency Modulation: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  // Comes after the size check, so an empty image must also have no bytes, and before any GPU
  // work, so it succeeds without an adapter.
  if (width == 0 || height == 0) return pixels;
  const ModulationGpuValues v = modulation_gpu_params(parameters, width, height);
  // The callback holds the block and palette by reference, so it must run before this function
  // returns.
  auto out = gpu::run_image_round_trip(
      "quorvane.gpu.modulation", pixels, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
          const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
        const auto* pipelines = registry.find("modulation");
        if (!pipelines) return Err{std::string("the pipeline registry has no modulation kernel")};
        return gpu::dispatch_modulation_kernel(*pipelines, ctx, encoder, v.params, v.palette, input);
      });
  if (!out.ok()) return Err{"Frequency Modulation requires a GPU adapter: " + out.error()};
  return std::move(*out);
}

}  // namespace qv::effects
