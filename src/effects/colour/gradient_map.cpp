/*
 * Recolours RGBA pixels by turning each one's luminance into an index into a gradient table. The
 * CPU and GPU routes share their preparation: the preset or the record's own stops are resolved,
 * the colour space and loop mode texts become options, and both together fetch the table from the
 * cache. The CPU route checks the buffer's size, works on a copy and returns it; the GPU route
 * records a kernel into the caller's encoder. Strength is clamped to 0..1 separately in each
 * route, since the parameters are read without a range check.
 */
#include "effects/colour/gradient_map.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "effects/named_palettes.hpp"
#include "gpu/colour/colour_kernels.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// The pointer is unnamed and never read: its type alone selects the overload, so a null pointer
// will do.
const json::RecordDesc& record_desc(const GradientMapParameters*) {
  using R = GradientMapParameters;
  // Built on the first call and kept for the life of the program; C++ makes this initialisation
  // thread-safe, so the returned reference stays valid.
  static const json::RecordDesc d = json::record<R>(
      "GradientMapParameters",
      {json::field<&R::preset>("preset").defaulted(), json::field<&R::stops>("stops").defaulted(),
       json::field<&R::smoothing>("smoothing").defaulted(), json::field<&R::strength>("strength").defaulted(),
       json::field<&R::colorSpace>("colorSpace").defaulted(), json::field<&R::loopMode>("loopMode").defaulted(),
       json::field<&R::cycles>("cycles").defaulted(), json::field<&R::offset>("offset").defaulted(),
       json::field<&R::alphaMode>("alphaMode").defaulted()});
  return d;
}

Result<GradientMapParameters, json::JsonError> gradient_map_parameters_from_value(const json::Value& parameters) {
  return json::from_value<GradientMapParameters>(parameters);
}

// The comparisons are exact, so "HSL" in capitals falls to RGB. The record's default loop mode,
// "none", matches neither text and so ends as clamp.
GradientLutOptions parse_gradient_space_and_loop(const GradientMapParameters& p) {
  GradientLutOptions o{.smoothing = p.smoothing, .cycles = p.cycles, .offset = p.offset};
  o.color_space = p.colorSpace == "hsl"     ? GradientColorSpace::Hsl
                  : p.colorSpace == "oklab" ? GradientColorSpace::Oklab
                                            : GradientColorSpace::Rgb;
  o.loop_mode = p.loopMode == "repeat"   ? GradientLoopMode::Repeat
                : p.loopMode == "mirror" ? GradientLoopMode::Mirror
                                         : GradientLoopMode::Clamp;
  return o;
}

std::vector<GradientStop> resolve_gradient_stops(const GradientMapParameters& p) {
  return resolve_named_gradient(p.preset, p.stops);
}

namespace {

// Rounds halves up and then saturates: 127.5 gives 128, and 260 gives 255 instead of wrapping.
std::uint8_t byte_of(float v) { return std::uint8_t(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); }

// The kernel's block carries the cut-out flag as 1 or 0. Strength is clamped here because the GPU
// route passes it straight from the record.
gpu::GradientMapParams kernel_params(std::uint32_t width, std::uint32_t height, float strength, bool cutout) {
  return {width, height, std::clamp(strength, 0.0f, 1.0f), cutout ? 1u : 0u};
}

}  // namespace

// Rewrites the buffer in place. Each pixel reads and writes its own four bytes and the table is
// only read, so the ranges can run in parallel without locks. Strength is not clamped here: the
// caller must pass 0..1.
void apply_gradient_map_cpu(Bytes& pixels, const GradientLut& lut, float strength, bool cutout) {
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, pixels.size() / 4, 4096), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
          std::uint8_t* px = pixels.data() + i * 4;
          const float r = px[0], g = px[1], b = px[2], a = px[3];
          // Rec. 709 weights, rounded to a whole table index: pure green gives 182.4, so entry
          // 182. The minimum on the next line keeps a rounding excess inside the table.
          const float l = std::round(0.2126f * r + 0.7152f * g + 0.0722f * b);
          const std::uint32_t entry = lut[std::size_t(std::min(l, 255.0f))];
          // An entry packs red in its lowest byte, then green, blue and, in the top byte, alpha.
          const float mapped[3] = {float(entry & 0xff), float(entry >> 8 & 0xff), float(entry >> 16 & 0xff)};
          const float q = float(entry >> 24) / 255;
          // With strength 0.5 and a table alpha of about a half, k is 0.25, so a channel of 100
          // mapped to 200 becomes 125. In cut-out mode the table's alpha is left out here because
          // it acts on the pixel's alpha below.
          const float k = cutout ? strength : strength * q;
          for (int c = 0; c < 3; ++c) px[c] = byte_of(float(px[c]) + (mapped[c] - float(px[c])) * k);
          // At full strength a table alpha of a quarter turns pixel alpha 200 into 50; an opaque
          // entry leaves it as it was.
          if (cutout) px[3] = byte_of(a * (1 - strength * (1 - q)));
        }
      });
}

Result<Bytes> run_gradient_map_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const GradientMapParameters& p) {
  // Widened before multiplying, so that large dimensions do not wrap in 32 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() % 4 != 0)
    return Err{"Gradient Map: buffer length " + std::to_string(pixels.size()) + " is not a multiple of 4"};
  if (pixels.size() != expected)
    return Err{"Gradient Map: buffer length " + std::to_string(pixels.size()) + " does not match " +
               std::to_string(width) + "x" + std::to_string(height) + " RGBA (" + std::to_string(expected) + " bytes)"};
  const float strength = std::clamp(p.strength, 0.0f, 1.0f);
  // Written as a negated test so that a strength that is not a number also returns the input
  // unchanged, before any table is built.
  if (!(strength > 0)) return pixels;
  const std::vector<GradientStop> stops = resolve_gradient_stops(p);
  const GradientLut lut = cached_gradient_lut(stops, parse_gradient_space_and_loop(p));
  static std::atomic<bool> logged{false};
  // The exchange returns the old value, so one caller alone logs even when several arrive
  // together.
  if (!logged.exchange(true))
    log::info("quorvane::effects::gradient_map", "first Gradient Map dispatch",
              {{"preset", p.preset},
               {"stop_count", std::uint64_t(stops.size())},
               {"smoothing", double(p.smoothing)},
               {"strength", double(strength)}});
  if (width == 0 || height == 0) return Bytes{};
  Bytes out = pixels;
  apply_gradient_map_cpu(out, lut, strength, p.alphaMode == "cutout");
  return out;
}

// A kernel missing from the registry is an error for the caller to handle; nothing is recorded
// then. There is no early return for zero strength on this route.
Result<gpu::GpuLayerBuffer> record_gradient_map_kernel(const GradientMapParameters& p, const ResidentKernelCall& call) {
  const auto* pipelines = call.registry.find("gradient_map");
  if (!pipelines) return Err{std::string("gradient map: the GPU kernel is not available")};
  const GradientLut lut = cached_gradient_lut(resolve_gradient_stops(p), parse_gradient_space_and_loop(p));
  return gpu::dispatch_gradient_map_kernel(*pipelines, call.ctx, call.encoder,
                                           kernel_params(call.width, call.height, p.strength, p.alphaMode == "cutout"),
                                           call.input, lut);
}

}  // namespace qv::effects
