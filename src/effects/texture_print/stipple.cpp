/*
 * Reads stipple settings from JSON, turns them into the GPU kernel's parameter struct and runs
 * that kernel over an RGBA image. Limits, unit conversion and the mapping of texts to numbers
 * happen in stipple_gpu_params, after the record has been read unchanged. run_stipple_effect
 * builds those parameters first, then checks the image size and hands both to the image pass.
 * There is no CPU route here, so an error from the pass goes straight to the caller.
 */
#include "effects/texture_print/stipple.hpp"

#include <algorithm>
#include <atomic>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const StippleParameters*) {
  using R = StippleParameters;
  // Built once, on the first call, and shared by later ones. The seed is the one field read
  // leniently; the others use the plain reader.
  static const json::RecordDesc d = json::record<R>(
      "StippleParameters",
      {json::field<&R::distribution>("distribution").defaulted(), json::field<&R::spacing>("spacing").defaulted(),
       json::field<&R::spacingUnit>("spacingUnit").defaulted(), json::field<&R::jitter>("jitter").defaulted(),
       json::field<&R::dotScale>("dotScale").defaulted(), json::field<&R::dotShape>("dotShape").defaulted(),
       json::field<&R::dotRotation>("dotRotation").defaulted(),
       json::field<&R::dotRandomRotation>("dotRandomRotation").defaulted(),
       json::field<&R::sizeVariance>("sizeVariance").defaulted(), json::field<&R::density>("density").defaulted(),
       json::field<&R::minDotScale>("minDotScale").defaulted(),
       json::field<&R::edgeEmphasis>("edgeEmphasis").defaulted(),
       json::field<&R::dotRoughness>("dotRoughness").defaulted(), json::field<&R::paperGrain>("paperGrain").defaulted(),
       json::field<&R::gamma>("gamma").defaulted(), json::lenient<&R::seed>("seed").defaulted(),
       json::field<&R::printColorMode>("printColorMode").defaulted(),
       json::field<&R::printInkColor>("printInkColor").defaulted(),
       json::field<&R::printPaperColor>("printPaperColor").defaulted()});
  return d;
}

Result<StippleParameters, json::JsonError> stipple_parameters_from_value(const json::Value& parameters) {
  return json::from_value<StippleParameters>(parameters);
}

namespace {

gpu::Vec4 print_rgb_of(const std::string& text, std::array<float, 4> fallback) {
  // The fallback stands in for text that does not parse. Alpha is then set to 1, so alpha digits
  // in a colour text have no effect.
  const auto c = parse_hex_color_rgba(text).value_or(fallback);
  return {c[0], c[1], c[2], 1};
}

std::uint32_t shape_id(const std::string& s) {
  // Any text not listed, "circle" included, gives 0.
  return s == "square" ? 1 : s == "diamond" ? 2 : s == "line" ? 3 : s == "cross" ? 4 : s == "star" ? 5 : 0;
}

}  // namespace

gpu::StippleParams stipple_gpu_params(const StippleParameters& p, std::uint32_t width, std::uint32_t height) {
  gpu::StippleParams s;
  s.width = width, s.height = height, s.seed = p.seed;
  const float spacing = percent_length_to_pixels(p.spacingUnit, 0, width, height, p.spacing);
  // Dots are kept at least 2 pixels apart: the default 1.2 % is 12 pixels when the shorter side is
  // 1000, but 1.2 when it is 100, which is raised to 2. The comparison also turns NaN into 2.
  s.spacing = spacing >= 2 ? spacing : 2.0f;
  s.jitter = std::clamp(p.jitter, 0.0f, 1.0f);
  // Bounded below only; a large dot scale passes through as given.
  s.dot_scale = std::max(p.dotScale, 0.0f);
  // The lower bound keeps gamma above zero.
  s.gamma = std::clamp(p.gamma, 0.05f, 5.0f);
  s.size_variance = std::clamp(p.sizeVariance, 0.0f, 1.0f);
  s.edge_emphasis = std::clamp(p.edgeEmphasis, 0.0f, 1.0f);
  s.dot_roughness = std::clamp(p.dotRoughness, 0.0f, 1.0f);
  s.paper_grain = std::clamp(p.paperGrain, 0.0f, 1.0f);
  // Any text other than "blue_noise" selects distribution 0.
  s.distribution = p.distribution == "blue_noise" ? 1 : 0;
  s.density = std::clamp(p.density, 0.0f, 1.5f);
  s.min_dot_scale = std::clamp(p.minDotScale, 0.0f, 0.5f);
  s.dot_shape = shape_id(p.dotShape);
  // Degrees to radians without wrapping: 90 becomes about 1.571, and 450 stays a full turn above
  // it.
  s.dot_rotation = p.dotRotation * 0.017453292f;
  s.dot_random_rotation = std::clamp(p.dotRandomRotation, 0.0f, 1.0f);
  // The two colour texts count only in "duotone". Any other mode, the default "mono" included,
  // uses white paper and a fixed near-black ink; its 0.0625 is close to the default "#101010",
  // which is 16 / 255, about 0.0627.
  const bool duotone = p.printColorMode == "duotone";
  s.ink =
      duotone ? print_rgb_of(p.printInkColor, {0.0625f, 0.0625f, 0.0625f, 1}) : gpu::Vec4{0.0625f, 0.0625f, 0.0625f, 1};
  s.paper = duotone ? print_rgb_of(p.printPaperColor, {1, 1, 1, 1}) : gpu::Vec4{1, 1, 1, 1};
  return s;
}

Result<Bytes> run_stipple_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                 const StippleParameters& parameters) {
  const gpu::StippleParams params = stipple_gpu_params(parameters, width, height);
  static std::atomic<bool> dispatched{false};
  // The exchange tests and sets the flag in one step, so calls racing to be first still produce a
  // single log entry per process.
  if (!dispatched.exchange(true))
    log::info("quorvane::effects::stipple", "stipple effect dispatched on GPU",
              {{"event", "first_dispatch"},
               {"spacing_px", double(params.spacing)},
               {"jitter", double(params.jitter)},
               {"dot_scale", double(params.dot_scale)},
               {"distribution", parameters.distribution},
               {"density", double(params.density)},
               {"print_color_mode", parameters.printColorMode},
               {"width", double(width)},
               {"height", double(height)}});
  // Checked before the byte length, so an image with a zero side succeeds with no bytes whatever
  // the input holds.
  if (width == 0 || height == 0) return Bytes{};
  // Widened before multiplying: 40000 x 40000 x 4 is 6400000000, which does not fit in 32 bits.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"stipple input size mismatch: expected " + std::to_string(expected) + " bytes (" +
               std::to_string(width) + "x" + std::to_string(height) + " RGBA), got " + std::to_string(pixels.size())};
  return gpu::run_image_pass("stipple", "main", gpu::params_bytes(params), pixels, width, height);
}

}  // namespace qv::effects
