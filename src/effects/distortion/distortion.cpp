/*
 * Resolves one wide record, which holds the controls of all the distortion types, into the single
 * block that the per-pixel distortion kernel takes, and runs it. The type word picks a mode
 * number, and that number decides which controls are packed and what each lane of the block means.
 * Units, angles and limits are settled during packing, and a last pass bounds every lane. The byte
 * route and the set-up route share this packing, so an unknown type gives the same error in both.
 * Reading a record from JSON does not test the type word; that happens at packing.
 */
#include "effects/distortion/distortion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const DistortionParameters*) {
  using R = DistortionParameters;
  static const json::RecordDesc d = json::record<R>(
      "DistortionParameters", {json::field<&R::distortionType>("distortionType").defaulted(),
                               json::field<&R::amplitude>("amplitude").defaulted(),
                               json::field<&R::amplitudeUnit>("amplitudeUnit").defaulted(),
                               json::field<&R::frequency>("frequency").defaulted(),
                               json::field<&R::phase>("phase").defaulted(),
                               json::field<&R::waveform>("waveform").defaulted(),
                               json::field<&R::angle>("angle").defaulted(),
                               json::field<&R::chromatic>("chromatic").defaulted(),
                               json::field<&R::decay>("decay").defaulted(),
                               json::field<&R::bulgeStrength>("bulgeStrength").defaulted(),
                               json::field<&R::bulgeRadius>("bulgeRadius").defaulted(),
                               json::field<&R::swirlAngle>("swirlAngle").defaulted(),
                               json::field<&R::swirlRadius>("swirlRadius").defaulted(),
                               json::field<&R::centerX>("centerX").defaulted(),
                               json::field<&R::centerY>("centerY").defaulted(),
                               json::field<&R::pinchStrength>("pinchStrength").defaulted(),
                               json::field<&R::pinchRadius>("pinchRadius").defaulted(),
                               json::field<&R::pinchFalloff>("pinchFalloff").defaulted(),
                               json::field<&R::fisheyeStrength>("fisheyeStrength").defaulted(),
                               json::field<&R::fisheyeRadius>("fisheyeRadius").defaulted(),
                               json::field<&R::twirlAngle>("twirlAngle").defaulted(),
                               json::field<&R::twirlRadius>("twirlRadius").defaulted(),
                               json::field<&R::twirlFalloff>("twirlFalloff").defaulted(),
                               json::field<&R::kaleidoSegments>("kaleidoSegments").defaulted(),
                               json::field<&R::kaleidoRotation>("kaleidoRotation").defaulted(),
                               json::field<&R::kaleidoZoom>("kaleidoZoom").defaulted(),
                               json::field<&R::dimensionLensMode>("dimensionLensMode").defaulted(),
                               json::field<&R::dimensionRadius>("dimensionRadius").defaulted(),
                               json::field<&R::dimensionSmoothness>("dimensionSmoothness").defaulted(),
                               json::field<&R::dimensionPower>("dimensionPower").defaulted(),
                               json::field<&R::dimensionScale>("dimensionScale").defaulted(),
                               json::field<&R::dimensionDispersion>("dimensionDispersion").defaulted(),
                               json::field<&R::dimensionSpecular>("dimensionSpecular").defaulted(),
                               json::field<&R::dimensionRim>("dimensionRim").defaulted(),
                               json::field<&R::starburstRays>("starburstRays").defaulted(),
                               json::field<&R::starburstScale>("starburstScale").defaulted(),
                               json::field<&R::starburstPower>("starburstPower").defaulted(),
                               json::field<&R::starburstGravity>("starburstGravity").defaulted(),
                               json::field<&R::starburstRotation>("starburstRotation").defaulted(),
                               json::field<&R::starburstMode>("starburstMode").defaulted(),
                               json::field<&R::starburstChromatic>("starburstChromatic").defaulted(),
                               json::field<&R::phoenixScale>("phoenixScale").defaulted(),
                               json::field<&R::phoenixPower>("phoenixPower").defaulted(),
                               json::field<&R::phoenixPhase>("phoenixPhase").defaulted(),
                               json::field<&R::phoenixLiquidity>("phoenixLiquidity").defaulted(),
                               json::field<&R::phoenixRotation>("phoenixRotation").defaulted(),
                               json::field<&R::phoenixGravity>("phoenixGravity").defaulted(),
                               json::field<&R::phoenixChromatic>("phoenixChromatic").defaulted(),
                               json::field<&R::prismAngle>("prismAngle").defaulted(),
                               json::field<&R::prismStrength>("prismStrength").defaulted(),
                               json::field<&R::prismDispersion>("prismDispersion").defaulted(),
                               json::field<&R::prismFacets>("prismFacets").defaulted(),
                               json::field<&R::prismBevel>("prismBevel").defaulted(),
                               json::field<&R::prismShift>("prismShift").defaulted(),
                               json::field<&R::mirageAmount>("mirageAmount").defaulted(),
                               json::field<&R::mirageScale>("mirageScale").defaulted(),
                               json::field<&R::miragePhase>("miragePhase").defaulted(),
                               json::field<&R::mirageVerticalBias>("mirageVerticalBias").defaulted(),
                               json::field<&R::mirageChromatic>("mirageChromatic").defaulted(),
                               json::field<&R::tearAngle>("tearAngle").defaulted(),
                               json::field<&R::tearDistance>("tearDistance").defaulted(),
                               json::field<&R::tearDistanceUnit>("tearDistanceUnit").defaulted(),
                               json::field<&R::tearBandScale>("tearBandScale").defaulted(),
                               json::field<&R::tearBandScaleUnit>("tearBandScaleUnit").defaulted(),
                               json::field<&R::tearDensity>("tearDensity").defaulted(),
                               json::field<&R::tearJaggedness>("tearJaggedness").defaulted(),
                               json::field<&R::tearThreshold>("tearThreshold").defaulted(),
                               json::field<&R::spectralSpread>("spectralSpread").defaulted(),
                               json::field<&R::tearPhase>("tearPhase").defaulted(),
                               json::field<&R::tearSeed>("tearSeed").defaulted(),
                               json::field<&R::smearAngle>("smearAngle").defaulted(),
                               json::field<&R::smearDistance>("smearDistance").defaulted(),
                               json::field<&R::smearDistanceUnit>("smearDistanceUnit").defaulted(),
                               json::field<&R::smearStreakScale>("smearStreakScale").defaulted(),
                               json::field<&R::smearStreakScaleUnit>("smearStreakScaleUnit").defaulted(),
                               json::field<&R::smearDensity>("smearDensity").defaulted(),
                               json::field<&R::smearJaggedness>("smearJaggedness").defaulted(),
                               json::field<&R::smearThreshold>("smearThreshold").defaulted(),
                               json::field<&R::smearSpectralSpread>("smearSpectralSpread").defaulted(),
                               json::field<&R::smearPhase>("smearPhase").defaulted(),
                               json::field<&R::smearSeed>("smearSeed").defaulted(),
                               json::field<&R::edgeMode>("edgeMode").defaulted()});
  return d;
}

Result<DistortionParameters, json::JsonError> distortion_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DistortionParameters>(parameters);
}

// Lets a member of the family be named by the effect itself: with effectType "swirl" and
// distortionType "wave", the record comes out as swirl. The plain name "distortion" leaves
// distortionType in charge, as does an effectType that is missing or not a string. The name is
// copied untested, so an unknown one fails later, when the block is built.
Result<DistortionParameters, json::JsonError> distortion_member_parameters_from_value(const json::Value& parameters) {
  auto record = distortion_parameters_from_value(parameters);
  if (!record.ok() || !parameters.is_object()) return record;
  if (const json::Value* member = parameters.find("effectType"))
    if (const std::string* name = member->as_string(); name && *name != "distortion") record->distortionType = *name;
  return record;
}

namespace {

constexpr float kPi = 3.14159265358979f;

// No number reads as 0; an infinity stays for the limits below to meet.
float num(float v) { return v == v ? v : 0.0f; }
// num has to come first: std::clamp passes a NaN straight through, because both of its comparisons
// are false. An infinity ends at the nearer limit.
float clamped(float v, float lo, float hi) { return std::clamp(num(v), lo, hi); }
float unit(float v) { return clamped(v, 0.0f, 1.0f); }
float radians(float degrees) { return num(degrees) * kPi / 180.0f; }
// The fraction of a turn, in 0..1; 0 for no number or an infinity.
float turns(float v) {
  // Needed because an infinity less its own truncation is NaN.
  if (!std::isfinite(v)) return 0.0f;
  // Truncation goes towards zero, so negative input leaves a negative fraction: -0.25 becomes
  // 0.75. A tiny one such as -1e-9 rounds up to 1 itself.
  const float f = v - std::trunc(v);
  return f < 0.0f ? f + 1.0f : f;
}
// A count rounded half away from zero, within its range.
float count(float v, float lo, float hi) { return std::clamp(std::round(num(v)), lo, hi); }

// Several words share a number, such as "spectral_smear" and "glitch_machine", so the word cannot
// be recovered from the id. The numbers must match the cases of the packing switch below: an id
// without a case would leave with only the shared first row packed. An empty result means that the
// word is unknown.
std::optional<float> mode_id(const DistortionParameters& p) {
  const std::string& t = p.distortionType;
  static constexpr std::pair<std::string_view, float> kModes[] = {
      {"wave", 0},         {"ripple", 1},        {"bulge", 2},
      {"swirl", 3},        {"pinch", 4},         {"fisheye", 5},
      {"twirl", 6},        {"kaleidoscope", 7},  {"starburst", 9},
      {"starburst_warp", 9}, {"phoenix_flow", 10}, {"prismatic_refraction", 11},
      {"prism_refraction", 11}, {"heat_mirage", 12}, {"atmospheric_shimmer", 12},
      {"liquid_glass", 13}, {"spectral_tear", 16}, {"spectral_smear", 17},
      {"glitch_machine", 17}};
  // This type is absent from the table because a second word splits it into three modes:
  // "observer" gives 14, "spoon" gives 15 and anything else gives 8.
  if (t == "dimension_lens") return p.dimensionLensMode == "observer" ? 14.0f : p.dimensionLensMode == "spoon" ? 15.0f : 8.0f;
  for (const auto& [name, id] : kModes)
    if (t == name) return id;
  return std::nullopt;
}

// Unlike the distortion type, an unknown waveform is no error; it falls back to 0.
float waveform_id(const std::string& w) {
  if (w == "triangle") return 1;
  if (w == "square") return 2;
  if (w == "saw" || w == "sawtooth") return 3;
  return 0;
}

// Any word but these three, the empty one included, gives 3.
float edge_id(const std::string& e) {
  if (e == "clamp") return 0;
  if (e == "wrap") return 1;
  if (e == "mirror") return 2;
  return 3;
}

// The fallback here is the middle id, 1, and not 0: an unknown word is treated neither as a burst
// nor as a spiral.
float starburst_mode_id(const std::string& m) {
  if (m == "burst" || m == "radial") return 0;
  if (m == "spiral" || m == "vortex") return 2;
  return 1;
}

}  // namespace

// Row a is the same for every mode: amplitude in pixels, centre x, centre y, mode. Rows b, c and d
// change meaning with the mode, and even the edge id moves: it sits in b[3] for pinch, c[3] for
// starburst and c[1] for heat mirage. Moving a lane here means moving it in the kernel as well.
Result<gpu::PerPixelParams> distortion_per_pixel_params(const DistortionParameters& p, std::uint32_t width,
                                                        std::uint32_t height) {
  const std::optional<float> mode = mode_id(p);
  if (!mode) return Err{"Unknown distortion type: " + p.distortionType};
  const float w = float(width), h = float(height);
  // Two yardsticks: the shorter side and half the diagonal. At 800 by 600 they are 600 and 500.
  // Both are held to at least 1 because the wave and ripple cases divide by them, which an empty
  // frame would otherwise turn into a division by zero.
  const float shorter = std::max(std::min(w, h), 1.0f), hd = std::max(std::sqrt(w * w + h * h) / 2.0f, 1.0f);
  // A percentage is taken of the shorter side, so 2.5 on a 1920 by 1080 frame is 27 pixels; with
  // any other unit the number is already pixels. The side is used without the floor of 1, so an
  // empty frame gives 0.
  const auto pct = [&](float v, const std::string& u) { return is_percent_unit(u) ? num(v) * std::min(w, h) / 100.0f : num(v); };
  const float cx = num(p.centerX) * w, cy = num(p.centerY) * h;
  const float edge = edge_id(p.edgeMode);
  gpu::DistortionParams b;
  b.a[0] = pct(p.amplitude, p.amplitudeUnit), b.a[1] = cx, b.a[2] = cy, b.a[3] = *mode;
  // Mode 13 measures its radius against twice the distance from the centre to the farthest corner,
  // the others against half the diagonal. With dimensionRadius 0.5 at 800 by 600, a centred mode
  // 13 gets 500 pixels and the others 250; moving the centre to a corner doubles mode 13's radius
  // to 1000 and leaves the others alone.
  const float lens_radius = [&] {
    if (*mode != 13) return std::max(hd * num(p.dimensionRadius), 1.0f);
    const float fx = std::max(std::abs(cx), std::abs(w - cx)), fy = std::max(std::abs(cy), std::abs(h - cy));
    return std::max(2.0f * std::sqrt(fx * fx + fy * fy) * num(p.dimensionRadius), 1.0f);
  }();
  // The ids are small whole numbers, which a float holds exactly, so the cast loses nothing.
  switch (int(*mode)) {
    case 0:
      // The frequency counts waves across the shorter side and is stored as radians per pixel: 3
      // over 1080 pixels is one full turn every 360. A negative frequency counts as 0. The
      // chromatic control becomes a phase, with 1 as a full turn.
      b.b[0] = 2.0f * kPi * std::max(num(p.frequency), 0.0f) / shorter, b.b[1] = radians(p.angle),
      b.b[2] = num(p.chromatic) * 2.0f * kPi, b.b[3] = radians(p.phase);
      b.c[0] = waveform_id(p.waveform);
      break;
    case 1:
      // Here the waves are counted along half the diagonal: 5 over 500 pixels is one full turn
      // every 100. The lanes are not in the order of the wave case; the waveform sits in b[1] and
      // not in c[0].
      b.b[0] = num(p.chromatic) * 2.0f * kPi, b.b[1] = waveform_id(p.waveform),
      b.b[2] = 2.0f * kPi * std::max(num(p.frequency), 0.0f) / hd, b.b[3] = num(p.decay);
      break;
    case 2:
    case 3:
      // Bulge and swirl share one layout, and both sets of controls are packed for either; the
      // mode lane tells them apart. The strength is a signed percentage, so 150 is held to 1 and
      // -50 becomes -0.5.
      b.c[0] = std::max(hd * num(p.bulgeRadius), 1.0f), b.c[1] = clamped(p.bulgeStrength / 100.0f, -1.0f, 1.0f),
      b.c[2] = std::max(hd * num(p.swirlRadius), 1.0f), b.c[3] = radians(p.swirlAngle);
      break;
    case 4:
      // The radius stays at least a pixel and the falloff at least 0.01, so neither reaches the
      // kernel as zero or below.
      b.b[0] = clamped(p.pinchStrength / 100.0f, -1.0f, 1.0f), b.b[1] = std::max(hd * num(p.pinchRadius), 1.0f),
      b.b[2] = std::max(num(p.pinchFalloff), 0.01f), b.b[3] = edge;
      break;
    case 5: {
      // The sign flips and the size halves: strength 100 gives -0.5, and a negative strength gives
      // a positive k1.
      const float k1 = -0.5f * clamped(p.fisheyeStrength / 100.0f, -1.0f, 1.0f);
      const float lens_r = std::max(shorter * num(p.fisheyeRadius) * 0.5f, 1.0f);
      // For a negative k1, b[2] is the radius r at which 1 + k1 * (r / lens_r)^2 has fallen to
      // 0.05. Strength 100 gives lens_r * sqrt(1.9), about 1.38 times the lens radius; strength 10
      // gives about 4.36 times. Testing the sign first also keeps a zero k1 out of the division.
      b.b[0] = k1, b.b[1] = lens_r, b.b[2] = k1 < 0.0f ? lens_r * std::sqrt(std::max(-0.95f / k1, 1.0f)) : lens_r,
      b.b[3] = edge;
      break;
    }
    case 6:
      b.b[0] = radians(p.twirlAngle), b.b[1] = std::max(hd * num(p.twirlRadius), 1.0f),
      b.b[2] = std::max(num(p.twirlFalloff), 0.01f), b.b[3] = edge;
      break;
    case 7:
      // The segments are not rounded, unlike the starburst rays and prism facets, so 6.5 stays
      // 6.5. The zoom is stored as its inverse: 2 gives 0.5, and the floor of 0.01 limits the lane
      // to 100.
      b.b[0] = std::max(num(p.kaleidoSegments), 2.0f), b.b[1] = radians(p.kaleidoRotation),
      b.b[2] = 1.0f / std::max(num(p.kaleidoZoom), 0.01f), b.b[3] = edge;
      break;
    case 8:
    case 13:
    case 14:
    case 15:
      // The four lens modes share this layout, and b[0] already carries the radius rule that sets
      // mode 13 apart. The power keeps its sign while smoothness, dispersion, specular and rim are
      // held to 0..1.
      b.b[0] = lens_radius, b.b[1] = unit(p.dimensionSmoothness), b.b[2] = clamped(p.dimensionPower / 100.0f, -1.0f, 1.0f),
      b.b[3] = edge;
      b.c[0] = std::max(num(p.dimensionScale), 0.05f), b.c[1] = unit(p.dimensionDispersion),
      b.c[2] = unit(p.dimensionSpecular), b.c[3] = unit(p.dimensionRim);
      break;
    case 9:
      // Rays are whole after rounding: 2.5 becomes 3, and 100 is held to 64. The scale is a
      // percentage of the shorter side whatever the frame's shape, so 20 on a side of 1080 is 216
      // pixels.
      b.b[0] = count(p.starburstRays, 2, 64), b.b[1] = shorter * std::max(num(p.starburstScale), 0.0f) / 100.0f,
      b.b[2] = std::max(num(p.starburstPower), 0.05f), b.b[3] = clamped(p.starburstGravity, -1.0f, 1.0f);
      b.c[0] = radians(p.starburstRotation), b.c[1] = starburst_mode_id(p.starburstMode),
      b.c[2] = unit(p.starburstChromatic), b.c[3] = edge;
      break;
    case 10:
      // Power 100 reaches 0.18 of the shorter side, 194.4 pixels at 1080, and the limit of 200
      // doubles that. The phase keeps only its fraction of a turn, so an animation over whole
      // turns closes on itself.
      b.b[0] = shorter * clamped(p.phoenixPower, 0.0f, 200.0f) / 100.0f * 0.18f,
      b.b[1] = std::max(num(p.phoenixScale), 1.0f), b.b[2] = turns(p.phoenixPhase),
      b.b[3] = clamped(p.phoenixLiquidity, 0.0f, 12.0f);
      b.c[0] = radians(p.phoenixRotation), b.c[1] = clamped(p.phoenixGravity, -1.0f, 1.0f),
      b.c[2] = unit(p.phoenixChromatic), b.c[3] = edge;
      break;
    case 11:
      // The same percentage form with its own reach: strength 100 is 0.28 of the shorter side,
      // 302.4 pixels at 1080.
      b.b[0] = radians(p.prismAngle), b.b[1] = shorter * clamped(p.prismStrength, 0.0f, 200.0f) / 100.0f * 0.28f,
      b.b[2] = unit(p.prismDispersion), b.b[3] = edge;
      b.c[0] = count(p.prismFacets, 2, 64), b.c[1] = unit(p.prismBevel), b.c[2] = turns(p.prismShift);
      break;
    case 12:
      // Amount 100 is 0.22 of the shorter side, 237.6 pixels at 1080. The scale is not resolved
      // against the frame; it is only kept at 4 or more.
      b.b[0] = shorter * clamped(p.mirageAmount, 0.0f, 200.0f) / 100.0f * 0.22f,
      b.b[1] = std::max(num(p.mirageScale), 4.0f), b.b[2] = turns(p.miragePhase),
      b.b[3] = clamped(p.mirageVerticalBias, -1.0f, 1.0f);
      b.c[0] = unit(p.mirageChromatic), b.c[1] = edge;
      break;
    case 16:
    case 17: {
      // Both modes use one layout, but each reads its own set of fields, so every choice below
      // must follow this flag. The plain spectralSpread field belongs to the tear.
      const bool tear = *mode == 16;
      b.b[0] = radians(tear ? p.tearAngle : p.smearAngle);
      b.b[1] = pct(std::max(num(tear ? p.tearDistance : p.smearDistance), 0.0f),
                   tear ? p.tearDistanceUnit : p.smearDistanceUnit);
      // Held twice: at 0.01 before the unit is resolved and at one pixel after. On a side of 1080,
      // 0.01 percent is 0.108 pixels and becomes 1, while 2 percent gives 21.6.
      b.b[2] = std::max(pct(std::max(num(tear ? p.tearBandScale : p.smearStreakScale), 0.01f),
                            tear ? p.tearBandScaleUnit : p.smearStreakScaleUnit),
                        1.0f);
      b.b[3] = unit(tear ? p.tearDensity : p.smearDensity);
      b.c[0] = unit(tear ? p.tearJaggedness : p.smearJaggedness), b.c[1] = unit(tear ? p.tearThreshold : p.smearThreshold),
      b.c[2] = unit(tear ? p.spectralSpread : p.smearSpectralSpread), b.c[3] = edge;
      const float seed = tear ? p.tearSeed : p.smearSeed;
      // The seed is not rounded, so a fraction survives. An infinite seed counts as 0, where the
      // clamp alone would have made it 9999.
      b.d[0] = turns(tear ? p.tearPhase : p.smearPhase), b.d[1] = std::isfinite(seed) ? std::clamp(seed, 0.0f, 9999.0f) : 0.0f;
      break;
    }
  }
  // Past 2^24 a float no longer counts pixels; holding every lane there keeps the kernel's
  // products finite, so no infinity or NaN reaches its casts.
  constexpr float kLimit = 16777216.0f;
  // Infinities let through by num end here, as do the NaNs they can make on the way, such as an
  // infinite centre times a width of 0, which becomes 0.
  for (float* lane : {b.a, b.b, b.c, b.d})
    for (int i = 0; i < 4; ++i) lane[i] = std::clamp(num(lane[i]), -kLimit, kLimit);
  return gpu::per_pixel_params(b, width, height);
}

Result<PerPixelSetup> distortion_per_pixel_setup(const DistortionParameters& p, std::uint32_t width,
                                                 std::uint32_t height, float) {
  // Packed before the empty-frame test, so an unknown type fails even where there is nothing to
  // draw.
  auto params = distortion_per_pixel_params(p, width, height);
  if (!params.ok()) return Err{std::move(params).error()};
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{PerPixelSetup::Kind::Run, *params};
}

Result<Bytes> run_distortion_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const DistortionParameters& p) {
  // The size is checked before the mode, as the effect's texts come in that order.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  // The pixel count fits 64 bits, but four times it may not: 2^31 by 2^31 pixels would wrap to 0
  // bytes and match an empty buffer. Dividing the limit instead of multiplying the count catches
  // this.
  if (std::uint64_t(width) * height > std::numeric_limits<std::uint64_t>::max() / 4 || pixels.size() != expected)
    return Err{"Distortion: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  auto params = distortion_per_pixel_params(p, width, height);
  if (!params.ok()) return Err{std::move(params).error()};
  // Read back from the packed block, so the trace shows the amplitude after units and limits, as
  // the kernel gets it.
  log::trace("skelvarin::distortion", "resolved distortion amplitude in px",
             {{"amp", double(gpu::per_pixel_block<gpu::DistortionParams>(*params).a[0])}});
  return run_per_pixel_effect("Distortion", pixels, *params);
}

}  // namespace qv::effects
