/*
 * Resolves a risograph record into inks, plate offsets, screen angles and paper, then runs the
 * risograph kernel on it. There are two ways in: run_risograph_effect takes pixels from the CPU
 * and brings the result back, while record_risograph_kernel works on a buffer already on the GPU
 * and uses the caller's encoder. Both resolve the record, switch the press model on with
 * fill_print_press, and meet in dispatch_risograph_kernel, so they build the same block for the
 * same record, size and plan. The fill must precede the dispatch, since it sets the field that
 * picks the kernel's entry point.
 */
#include "effects/texture_print/risograph.hpp"

#include <algorithm>
#include <cmath>

#include "effects/gradient_lut.hpp"
#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/named_palettes.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// Built once on the first call and shared afterwards; the pointer is never read. The three
// unsigned fields, colorCount, registrationSeed and printSeed, are bound through lenient, the
// others through field.
const json::RecordDesc& record_desc(const RisographParameters*) {
  using R = RisographParameters;
  static const json::RecordDesc d = json::record<R>(
      "RisographParameters", {json::lenient<&R::colorCount>("colorCount").defaulted(),
                              json::field<&R::misregistration>("misregistration").defaulted(),
                              json::field<&R::misregistrationUnit>("misregistrationUnit").defaulted(),
                              json::field<&R::misregistrationDirection>("misregistrationDirection").defaulted(),
                              json::field<&R::halftone>("halftone").defaulted(),
                              json::field<&R::dotSize>("dotSize").defaulted(),
                              json::field<&R::dotSizeUnit>("dotSizeUnit").defaulted(),
                              json::field<&R::risoInk1Angle>("risoInk1Angle").defaulted(),
                              json::field<&R::risoInk2Angle>("risoInk2Angle").defaulted(),
                              json::field<&R::risoInk3Angle>("risoInk3Angle").defaulted(),
                              json::field<&R::risoInk4Angle>("risoInk4Angle").defaulted(),
                              json::field<&R::paperGrain>("paperGrain").defaulted(),
                              json::field<&R::saturation>("saturation").defaulted(),
                              json::field<&R::risoInkDensity>("risoInkDensity").defaulted(),
                              json::field<&R::risoInkSpread>("risoInkSpread").defaulted(),
                              json::field<&R::risoInkTexture>("risoInkTexture").defaulted(),
                              json::field<&R::palette>("palette").defaulted(),
                              json::field<&R::stops>("stops").defaulted(),
                              json::field<&R::paperColor>("paperColor").defaulted(),
                              json::field<&R::registrationChaos>("registrationChaos").defaulted(),
                              json::lenient<&R::registrationSeed>("registrationSeed").defaulted(),
                              json::field<&R::registrationPhase>("registrationPhase").defaulted(),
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

Result<RisographParameters, json::JsonError> risograph_parameters_from_value(const json::Value& parameters) {
  return json::from_value<RisographParameters>(parameters);
}

namespace {

constexpr float kPlateDegree = 0.017453292f;
constexpr float kTurn = 6.2831855f;

// This and at_least hold single numbers; at_least sets a floor with no ceiling, for values such as
// pixel lengths that have no natural maximum.
float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }
float at_least(float v, float least) { return v >= least ? v : least; }  // no number gives `least`

// A value's place in [0, period), negatives wrapped forward.
float wrapped(float v, float period) {
  // fmod keeps the sign of v, so -30 with a period of 360 leaves -30 and needs one period added to
  // give 330.
  const float m = std::fmod(v, period);
  return m < 0 ? m + period : m;
}

// Ink i of n at t = i / (n - 1): a named palette's nearest colour, else the gradient its name
// (or the record's own stops) gives.
void resolve_inks(const RisographParameters& p, std::uint32_t n, gpu::Vec4 (&inks)[4]) {
  // Slots from n upward keep this white, so the block never carries unset inks.
  for (auto& ink : inks) ink = {1, 1, 1, 0};
  // With one ink the division would be 0 / 0, so t is 0 and the first colour is used. Three inks
  // give 0, 0.5 and 1.
  const auto t = [n](std::uint32_t i) { return n >= 2 ? float(i) / float(n - 1) : 0.0f; };
  if (auto colours = named_palette_colors(p.palette); colours && !colours->empty()) {
    const std::size_t last = colours->size() - 1;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Five colours and four inks give positions 0, 1.33, 2.67 and 4, so colours 0, 1, 3 and 4. A
      // palette shorter than the ink count repeats colours: two colours for three inks give 0, 1,
      // 1. The min keeps the index inside the palette.
      const Rgb8& c = (*colours)[std::min<std::size_t>(std::lround(float(last) * t(i)), last)];
      inks[i] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 0};
    }
    return;
  }
  std::vector<GradientStop> stops;
  // "custom" skips the presets and goes to the record's stops. An unknown name, or a preset
  // without stops, ends there as well, because stops is still empty at the next test.
  if (p.palette != "custom")
    if (auto preset = gradient_preset_stops(p.palette)) stops = std::move(*preset);
  if (stops.empty()) stops = normalize_color_stops(p.stops);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto c = sample_gradient_color(stops, GradientColorSpace::Rgb, t(i), 1.0f);
    inks[i] = {unit(c[0]), unit(c[1]), unit(c[2]), 0};
  }
}

// Inks 1..3 shift along the direction's base vectors, turned by the phase, plus a seeded jitter
// of `registrationChaos` times the shift; ink 0 stays put.
void resolve_offsets(const RisographParameters& p, std::uint32_t width, std::uint32_t height, gpu::Vec2 (&offsets)[4]) {
  // A negative length or one that is not a number becomes 0, which leaves the plates aligned
  // whatever the direction, phase and chaos. The default 0.3% at 1920x1080 is 3.24 pixels.
  const float j = at_least(percent_length_to_pixels(p.misregistrationUnit, 0, width, height, p.misregistration), 0);
  float base[3][2];
  if (p.misregistrationDirection == "horizontal") {
    // Ink 1 moves right by j, ink 2 left by j and ink 3 right by 2j, so no two plates land
    // together.
    const float b[3][2] = {{j, 0}, {-j, 0}, {2 * j, 0}};
    std::copy(&b[0][0], &b[0][0] + 6, &base[0][0]);
  } else if (p.misregistrationDirection == "diagonal") {
    // The same pattern turned to 45 degrees: 0.7071 on both axes is a length of j, and 1.4142 on
    // both is 2j.
    const float b[3][2] = {
        {0.70710677f * j, 0.70710677f * j}, {-0.70710677f * j, -0.70710677f * j}, {1.4142135f * j, 1.4142135f * j}};
    std::copy(&b[0][0], &b[0][0] + 6, &base[0][0]);
  } else {
    // Taken for "random" and for unknown words. The three directions are fixed and each is j long,
    // so the result repeats from run to run; variation comes only from the phase, chaos and seed
    // below.
    const float b[3][2] = {
        {0.7648422f * j, 0.64421767f * j}, {-0.9364567f * j, -0.35078323f * j}, {0.4685165f * j, -0.88345474f * j}};
    std::copy(&b[0][0], &b[0][0] + 6, &base[0][0]);
  }
  // The phase counts whole turns, and only its fraction matters: 0.25 and 1.25 both turn the
  // vectors by 90 degrees, so a horizontal (j, 0) becomes (0, j).
  const float phi = kTurn * wrapped(p.registrationPhase, 1);
  const float c = std::cos(phi), s = std::sin(phi);
  const float chaos = at_least(p.registrationChaos, 0);
  offsets[0] = {0, 0};
  for (std::uint32_t k = 1; k <= 3; ++k) {
    const float bx = base[k - 1][0], by = base[k - 1][1];
    gpu::Vec2 o{bx * c - by * s, bx * s + by * c};
    if (chaos > 0) {
      // Mixes the seed with the ink number so that each plate gets its own direction. The
      // arithmetic is unsigned and wraps by design of the type, so a seed gives the same jitter
      // every time; changing a constant or shift would change existing prints.
      std::uint32_t h = p.registrationSeed * 0x9E3779B9u + k * 0x85EBCA6Bu;
      h ^= h >> 15;
      h *= 0x2C1B3C6Du;
      h ^= h >> 12;
      // Dividing by 2^32 turns the hash into a fraction of a full turn. Only the direction is
      // scattered; the jitter's length is fixed at chaos times j, so a chaos of 0.5 with j = 3.24
      // moves a plate by 1.62 pixels.
      const float theta = kTurn * float(double(h) / 4294967296.0);
      o.x += chaos * j * std::cos(theta), o.y += chaos * j * std::sin(theta);
    }
    offsets[k] = o;
  }
}

}  // namespace

gpu::RisographParams resolve_risograph_params(const RisographParameters& p, std::uint32_t width, std::uint32_t height) {
  gpu::RisographParams r;
  r.width = width, r.height = height;
  // Held before resolve_inks runs, which writes one slot per ink into an array of four; a larger
  // count would write past its end. Zero becomes one ink.
  r.color_count = std::clamp<std::uint32_t>(p.colorCount, 1, 4);
  r.halftone_on = p.halftone ? 1 : 0;
  resolve_inks(p, r.color_count, r.ink);
  // The offsets are filled for four plates even when fewer inks are in use.
  resolve_offsets(p, width, height, r.offset);
  r.paper_grain = unit(p.paperGrain);
  r.saturation = std::clamp(p.saturation, 0.0f, 3.0f);
  // At least one pixel, also when the length is not a number.
  r.dot_size = at_least(percent_length_to_pixels(p.dotSizeUnit, 0, width, height, p.dotSize), 1);
  // Unreadable paper text gives white, and the alpha that was read is replaced by 1 below.
  const std::array<float, 4> paper = parse_hex_color_rgba(p.paperColor).value_or(std::array<float, 4>{1, 1, 1, 1});
  r.paper_color = {paper[0], paper[1], paper[2], 1};
  // Wrapped before conversion, so 375 degrees and 15 give the same screen angle and negative
  // angles come out positive.
  const auto angle = [](float degrees) { return wrapped(degrees, 360) * kPlateDegree; };
  r.screen_angles = {angle(p.risoInk1Angle), angle(p.risoInk2Angle), angle(p.risoInk3Angle), angle(p.risoInk4Angle)};
  // Density may pass 1, up to 1.25, unlike the spread and texture beside it, which stop at 1.
  r.ink_density = std::clamp(p.risoInkDensity, 0.0f, 1.25f);
  r.ink_spread = unit(p.risoInkSpread);
  r.ink_texture = unit(p.risoInkTexture);
  return r;
}

// The pass size comes from the block itself, so params.width and params.height must match the
// input buffer. The entry name follows enhanced_mode: a block straight from
// resolve_risograph_params runs "main", one that went through fill_print_press runs
// "enhanced_main".
Result<gpu::GpuLayerBuffer> dispatch_risograph_kernel(const gpu::GpuPipelineRegistry& registry,
                                                      const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
                                                      const gpu::RisographParams& params,
                                                      const gpu::BufferHandle& input) {
  const auto* pipelines = registry.find("risograph");
  if (!pipelines) return Err{std::string("the pipeline registry has no risograph kernel")};
  return gpu::dispatch_image_pass(*pipelines, ctx, encoder, "risograph",
                                  params.enhanced_mode == 1 ? "enhanced_main" : "main", gpu::params_bytes(params),
                                  input, params.width, params.height);
}

Result<CpuEffectOutput> run_risograph_effect(const CpuEffectCall& call, const RisographParameters& parameters) {
  const std::uint32_t w = call.width, h = call.height;
  // An empty image succeeds here before the byte count and the plan are looked at, so it needs
  // neither.
  if (w == 0 || h == 0) return CpuEffectOutput{{}, w, h};
  // Widened to 64 bits before the product, which could otherwise wrap for large images and match a
  // wrong byte count.
  const std::uint64_t expected = std::uint64_t(w) * h * 4;
  if (call.pixels.size() != expected)
    return Err{"risograph input size mismatch: expected " + std::to_string(expected) + " bytes (" + std::to_string(w) +
               "x" + std::to_string(h) + " RGBA), got " + std::to_string(call.pixels.size())};
  if (!call.plan) return Err{std::string("Risograph execution plan missing")};
  gpu::RisographParams params = resolve_risograph_params(parameters, w, h);
  fill_print_press(params, parameters, call.plan->tier_values.octaves);
  // The round trip supplies the registry, context, encoder and input buffer, and the callback adds
  // only the block, so the pass is the same one record_risograph_kernel uses.
  auto out = gpu::run_image_round_trip(
      "quorvane.gpu.risograph", call.pixels, w, h,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) { return dispatch_risograph_kernel(registry, ctx, enc, params, input); });
  if (!out.ok()) return Err{out.error()};
  return CpuEffectOutput{std::move(*out), w, h};
}

// Takes its size from the call and compares no byte count, as there are no CPU pixels here. The
// caller must therefore give a width and height that describe call.input.
Result<gpu::GpuLayerBuffer> record_risograph_kernel(const RisographParameters& parameters,
                                                    const ResidentKernelCall& call) {
  if (!call.plan) return Err{std::string("Risograph execution plan missing")};
  gpu::RisographParams params = resolve_risograph_params(parameters, call.width, call.height);
  fill_print_press(params, parameters, call.plan->tier_values.octaves);
  return dispatch_risograph_kernel(call.registry, call.ctx, call.encoder, params, call.input);
}

}  // namespace qv::effects
