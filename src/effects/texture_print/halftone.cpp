/*
 * Turns a JSON record into the halftone kernel's parameter block and runs that kernel once over
 * RGBA bytes. The record keeps its values as given; halftone_gpu_params converts units, holds
 * ranges and maps words to numbers, with a fallback for words it does not know.
 * run_halftone_effect then checks the input, adds the press settings through fill_print_press and
 * hands the finished block to the GPU pass. That fill has to come between building the block and
 * turning it into bytes, because halftone_gpu_params leaves the press fields untouched.
 */
#include "effects/texture_print/halftone.hpp"

#include <algorithm>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer argument only selects this overload by type and is never read. The description is a
// function-local static, so it is built on the first call and the returned reference stays valid
// for later callers. printSeed, the record's one integer, is the one field bound through lenient.
const json::RecordDesc& record_desc(const HalftoneParameters*) {
  using R = HalftoneParameters;
  static const json::RecordDesc d = json::record<R>(
      "HalftoneParameters", {json::field<&R::pattern>("pattern").defaulted(),
                             json::field<&R::angle>("angle").defaulted(),
                             json::field<&R::dotSize>("dotSize").defaulted(),
                             json::field<&R::dotSizeUnit>("dotSizeUnit").defaulted(),
                             json::field<&R::threshold>("threshold").defaulted(),
                             json::field<&R::printColorMode>("printColorMode").defaulted(),
                             json::field<&R::printInkColor>("printInkColor").defaulted(),
                             json::field<&R::printPaperColor>("printPaperColor").defaulted(),
                             json::field<&R::registrationMarks>("registrationMarks").defaulted(),
                             json::field<&R::cyanAngle>("cyanAngle").defaulted(),
                             json::field<&R::magentaAngle>("magentaAngle").defaulted(),
                             json::field<&R::yellowAngle>("yellowAngle").defaulted(),
                             json::field<&R::blackAngle>("blackAngle").defaulted(),
                             json::field<&R::cyanOffsetX>("cyanOffsetX").defaulted(),
                             json::field<&R::cyanOffsetY>("cyanOffsetY").defaulted(),
                             json::field<&R::magentaOffsetX>("magentaOffsetX").defaulted(),
                             json::field<&R::magentaOffsetY>("magentaOffsetY").defaulted(),
                             json::field<&R::yellowOffsetX>("yellowOffsetX").defaulted(),
                             json::field<&R::yellowOffsetY>("yellowOffsetY").defaulted(),
                             json::field<&R::blackOffsetX>("blackOffsetX").defaulted(),
                             json::field<&R::blackOffsetY>("blackOffsetY").defaulted(),
                             json::field<&R::dotGain>("dotGain").defaulted(),
                             json::field<&R::printBlackGeneration>("printBlackGeneration").defaulted(),
                             json::field<&R::printInkLimit>("printInkLimit").defaulted(),
                             json::field<&R::printPlateCurve>("printPlateCurve").defaulted(),
                             json::field<&R::printTrapping>("printTrapping").defaulted(),
                             json::field<&R::printOverprint>("printOverprint").defaulted(),
                             json::field<&R::printPaperAbsorption>("printPaperAbsorption").defaulted(),
                             json::field<&R::printRegistrationDrift>("printRegistrationDrift").defaulted(),
                             json::lenient<&R::printSeed>("printSeed").defaulted()});
  return d;
}

Result<HalftoneParameters, json::JsonError> halftone_parameters_from_value(const json::Value& parameters) {
  return json::from_value<HalftoneParameters>(parameters);
}

namespace {

// Radians in one degree, pi / 180: the default angle of 45 becomes about 0.7854.
constexpr float kScreenDegree = 0.017453292f;

// Text that does not parse gives the fallback. The alpha of either is dropped and 1 is written, so
// a translucent ink or paper colour still comes out opaque.
gpu::Vec4 colour(const std::string& text, std::array<float, 4> fallback) {
  const std::array<float, 4> c = parse_hex_color_rgba(text).value_or(fallback);
  return {c[0], c[1], c[2], 1.0f};
}

// The position in kNames is the number returned, so reordering the list changes what the kernel
// receives: "ring" gives 5. The search starts at 1 because "dot" is 0, which is also the answer
// for an unknown word.
std::uint32_t pattern_id(const std::string& p) {
  constexpr const char* kNames[] = {"dot", "line", "square", "cross", "diamond", "ring", "ellipse", "euclidean"};
  for (std::uint32_t i = 1; i < std::size(kNames); ++i)
    if (p == kNames[i]) return i;
  return 0;
}

float unit_clamped(float v) { return std::clamp(v, 0.0f, 1.0f); }
float plate_shift(float v) { return std::clamp(v, -64.0f, 64.0f); }

}  // namespace

gpu::HalftoneParams halftone_gpu_params(const HalftoneParameters& p, std::uint32_t width, std::uint32_t height) {
  gpu::HalftoneParams h;
  h.width = width, h.height = height;
  h.pattern = pattern_id(p.pattern);
  // The words are compared exactly, so "CMYK" in capitals falls to 0 just as "mono" does.
  h.color_mode = p.printColorMode == "cmyk" ? 2 : p.printColorMode == "duotone" ? 1 : 0;
  h.angle_rad = p.angle * kScreenDegree;
  // A percentage is taken of the shorter side: 0.8% at 1920x1080 is 8.64 pixels. At 100x100 it is
  // 0.8, which the next step raises to 1. A size that is not a number also fails the comparison
  // and becomes 1.
  const float size = percent_length_to_pixels(p.dotSizeUnit, 0, width, height, p.dotSize);
  h.dot_size = size >= 1 ? size : 1.0f;
  h.threshold = unit_clamped(p.threshold);
  h.registration_marks = p.registrationMarks ? 1 : 0;
  h.ink = colour(p.printInkColor, {0, 0, 0, 1});
  h.paper = colour(p.printPaperColor, {1, 1, 1, 1});
  h.cmyk_angles = {p.cyanAngle * kScreenDegree, p.magentaAngle * kScreenDegree, p.yellowAngle * kScreenDegree,
                   p.blackAngle * kScreenDegree};
  h.dot_gain = unit_clamped(p.dotGain);
  // Two plates share one vector as x, y, x, y: cyan and magenta here, yellow and black in the
  // next. Shifts are held to 64 pixels either way and, unlike the dot size, have no unit to
  // resolve.
  h.plate_offsets_01 = {plate_shift(p.cyanOffsetX), plate_shift(p.cyanOffsetY), plate_shift(p.magentaOffsetX),
                        plate_shift(p.magentaOffsetY)};
  h.plate_offsets_23 = {plate_shift(p.yellowOffsetX), plate_shift(p.yellowOffsetY), plate_shift(p.blackOffsetX),
                        plate_shift(p.blackOffsetY)};
  return h;
}

Result<CpuEffectOutput> run_halftone_effect(const CpuEffectCall& call, const HalftoneParameters& parameters) {
  // The plan is checked before the size, so a missing plan is an error even for an empty image.
  if (!call.plan) return Err{std::string("Halftone execution plan missing")};
  const std::uint32_t w = call.width, h = call.height;
  gpu::HalftoneParams params = halftone_gpu_params(parameters, w, h);
  // An image with a zero side succeeds with no pixels, before the byte count is compared or a GPU
  // is needed.
  if (w == 0 || h == 0) return CpuEffectOutput{{}, w, h};
  // Widened before multiplying: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits.
  const std::uint64_t expected = std::uint64_t(w) * h * 4;
  if (call.pixels.size() != expected)
    return Err{"halftone input size mismatch: expected " + std::to_string(expected) + " bytes (" + std::to_string(w) +
               "x" + std::to_string(h) + " RGBA), got " + std::to_string(call.pixels.size())};
  fill_print_press(params, parameters, call.plan->tier_values.octaves);
  auto out = gpu::run_image_pass("halftone", "main", gpu::params_bytes(params), call.pixels, w, h);
  if (!out.ok()) return Err{out.error()};
  return CpuEffectOutput{std::move(*out), w, h};
}

}  // namespace qv::effects
