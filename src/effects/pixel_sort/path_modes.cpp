/*
 * Turns the path settings of a pixel sort into the ordered pixel paths along which it sorts.
 * Geometric modes become a generator whose paths are made exclusive, field modes are traced
 * through a vector field, and both are then grouped into bands of the requested thickness. The
 * spline modes build their own ribbons and skip that last step. Lengths are resolved against the
 * shorter image side, and the angle is negated before it reaches a generator or field. The spacing
 * and bucket helpers are shared with the GPU lane, so changing them changes both routes.
 */
#include "effects/pixel_sort/path_modes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "effects/length_units.hpp"
#include "effects/pixel_sort/banding.hpp"
#include "effects/pixel_sort/pixel_paths/exclusive_paths.hpp"
#include "effects/pixel_sort/pixel_paths/field_walk.hpp"
#include "effects/pixel_sort/pixel_paths/image_gradient.hpp"
#include "effects/pixel_sort/pixel_paths/lines.hpp"
#include "effects/pixel_sort/pixel_paths/patterns.hpp"
#include "effects/pixel_sort/pixel_paths/streamlines.hpp"
#include "effects/pixel_sort/pixel_sort.hpp"
#include "effects/pixel_sort/spline_ribbon.hpp"
#include "logging/logging.hpp"
#include "utils/saturating.hpp"

namespace qv::effects::pixel_sort {

using namespace pixel_paths;

namespace {

// Percentages refer to the shorter side: 5 percent of a 1280 x 720 image is 36 pixels. Other units
// are taken as pixels already.
float length_in_pixels(float value, const std::string& unit, const PixelSortParameters& p) {
  return is_percent_unit(unit) ? value * float(std::min(p.width, p.height)) / 100.0f : value;
}

float fraction(float percent) { return std::clamp(percent / 100.0f, 0.0f, 1.0f); }

// Streamlines: optional segment length, separation 2.
StreamlinePartitionOptions streamline_options(std::optional<std::uint32_t> spacing) {
  StreamlinePartitionOptions o;
  // Without a spacing the streamlines are not cut into segments at all.
  o.segmenting = spacing ? 1 : 0;
  o.segment_length = spacing ? float(*spacing) : 0.0f;
  o.separation = 2.0f;
  return o;
}

VectorField snapped(VectorField field, float curve_smoothness) {
  const std::uint32_t buckets = direction_buckets(curve_smoothness);
  // Zero buckets means no snapping, so the field passes through unwrapped; otherwise the wrapper
  // shares ownership of the original field and keeps it alive.
  if (buckets == 0) return field;
  return SnappedField{std::make_shared<const VectorField>(std::move(field)), buckets};
}

// The generic field lane: guided streamlines, continuous exclusive streamlines, or the claiming
// walk limited by the spacing.
PixelPathSet trace_cpu_field_paths(const PixelSortParameters& p, VectorField field, std::uint32_t spacing) {
  const auto w = std::uint32_t(p.width), h = std::uint32_t(p.height);
  const VectorField f = snapped(std::move(field), p.curveSmoothness);
  // The guided style is tested first, so together with continuous streamlines it gives uncut
  // guided lines and not the exclusive walk.
  if (p.streamlineStyle == "guided")
    return trace_field_streamlines(f, w, h,
                                   streamline_options(p.continuousStreamlines ? std::nullopt : std::optional(spacing)));
  if (p.continuousStreamlines) return trace_exclusive_field_paths(f, w, h);
  return build_pixel_sort_mode_paths(f, w, h, spacing);
}

// Returns a generator for the geometric modes, or nothing for a mode that build_pixel_sort_paths
// handles elsewhere. The lambdas capture by value, including a copy of the parameters where they
// use p, so a generator does not depend on the caller's object.
std::optional<PathGenerator> closure_mode(const PixelSortParameters& p) {
  const float angle = -p.angle;
  const float cx = fraction(p.xOrigin), cy = fraction(p.yOrigin);
  const std::string& mode = p.pathMode;
  if (mode == "radial") return [=](auto w, auto h) { return build_radial_paths({cx, cy, p.randomOffset}, w, h); };
  if (mode == "circular")
    return [=](auto w, auto h) { return build_circular_paths({cx, cy, angle, p.randomOffset}, w, h); };
  if (mode == "spiral") {
    const std::uint32_t sides = direction_buckets(p.curveSmoothness);
    return [=](auto w, auto h) { return build_spiral_paths({cx, cy, p.fieldTightness, sides}, w, h); };
  }
  const WavePattern wave{angle, p.amplitude, p.wavelength, p.origin, 1.0f};
  if (mode == "zigzag") return [=](auto w, auto h) { return build_zigzag_paths(wave, w, h); };
  if (mode == "wave") return [=](auto w, auto h) { return build_wave_paths(wave, w, h); };
  if (mode == "curve")
    return [=](auto w, auto h) { return build_curve_paths({angle, p.pathScale / 100.0f, 1.0f}, w, h); };
  if (mode == "blast") return [=](auto w, auto h) { return build_blast_paths({p.blastOriginX, p.blastOriginY}, w, h); };
  if (mode == "sweep") {
    const SweepLines sweep{angle, p.origin, p.pathScale / 100.0f, p.sweepExponent, p.sweepMirror};
    return [=](auto w, auto h) { return build_sweep_lines(sweep, w, h); };
  }
  if (mode == "rain") {
    // The factor converts degrees to radians, so a rain angle of 90 becomes about 1.5708.
    const RainLines rain{p.rainAngle * 0.017453292f, p.rainNoiseScale, p.rainNoiseAmplitude, p.rainSeed};
    return [=](auto w, auto h) { return build_rain_lines(rain, w, h); };
  }
  // Modes traced elsewhere must be listed here: a name that is missing falls through to the linear
  // paths below and never reaches its own branch in build_pixel_sort_paths.
  static const char* const kFieldModes[] = {"perlin",      "magnetic_dipole", "flow_obstacle",  "karman",
                                            "topographic", "image_gradient",  "image_isophote", "path",
                                            "spline"};
  for (const char* field_mode : kFieldModes)
    if (mode == field_mode) return std::nullopt;
  return [=](auto w, auto h) { return build_linear_paths({angle}, w, h); };
}

// The debug line naming the field closure a pattern mode traced, with its parameters.
void note_closure_dispatch(const PixelSortParameters& p, std::uint32_t w, std::uint32_t h, std::size_t paths) {
  constexpr const char* kLog = "quorvane::effects::pixel_sort";
  const std::string& mode = p.pathMode;
  const float angle = -p.angle;
  // Radial, circular, spiral and linear paths match no branch and log nothing.
  if (mode == "zigzag" || mode == "wave")
    log::debug(
        kLog,
        mode == "zigzag" ? "zigzag path mode dispatched via ZigzagField" : "wave path mode dispatched via WaveField",
        {{"width", w},
         {"height", h},
         {"paths", paths},
         {"angle", angle},
         {"amplitude", p.amplitude},
         {"wavelength", p.wavelength},
         {"origin", p.origin}});
  else if (mode == "curve")
    log::debug(kLog, "curve path mode dispatched via CurveField",
               {{"width", w}, {"height", h}, {"paths", paths}, {"angle", angle}, {"scale", p.pathScale / 100.0f}});
  else if (mode == "blast")
    log::debug(
        kLog, "blast path mode dispatched via BlastField",
        {{"width", w}, {"height", h}, {"paths", paths}, {"origin_x", p.blastOriginX}, {"origin_y", p.blastOriginY}});
  else if (mode == "sweep")
    log::debug(kLog, "sweep path mode dispatched via SweepField",
               {{"width", w},
                {"height", h},
                {"paths", paths},
                {"angle", angle},
                {"origin", p.origin},
                {"scale", p.pathScale / 100.0f},
                {"exponent", p.sweepExponent},
                {"mirror", p.sweepMirror}});
  else if (mode == "rain")
    log::debug(kLog, "rain path mode dispatched via RainField",
               {{"width", w},
                {"height", h},
                {"paths", paths},
                {"angle", p.rainAngle * 0.017453292f},
                {"noise_scale", p.rainNoiseScale},
                {"noise_amplitude", p.rainNoiseAmplitude},
                {"seed", p.rainSeed}});
}

// At least one octave is used, so zero or a negative count still gives a noise field.
FbmNoise mode_noise(const PixelSortParameters& p) { return make_fbm_noise(p.fieldSeed, std::max(p.fieldOctaves, 1)); }

float feature_size(const PixelSortParameters& p) {
  const float size = length_in_pixels(p.fieldScale, p.fieldScaleUnit, p);
  // Phrased so that NaN, like any size below one pixel, becomes 1.
  return size >= 1 ? size : 1.0f;
}

// The analytic field modes on the CPU.
PixelPathSet field_mode_paths(const PixelSortParameters& p, std::uint32_t spacing) {
  const auto w = std::uint32_t(p.width), h = std::uint32_t(p.height);
  const float angle = -p.angle;
  // Segments are cut at the spacing only if the mode asks for it and continuous streamlines are
  // off.
  const auto guided = [&](VectorField field, bool with_spacing) {
    const bool segmented = with_spacing && !p.continuousStreamlines;
    return trace_field_streamlines(snapped(std::move(field), p.curveSmoothness), w, h,
                                   streamline_options(segmented ? std::optional(spacing) : std::nullopt));
  };
  if (p.pathMode == "magnetic_dipole") {
    const auto sign = p.dipoleSign == "same"           ? DipoleSign::Same
                      : p.dipoleSign == "both_attract" ? DipoleSign::BothAttract
                                                       : DipoleSign::Opposite;
    const auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    // The dipole's lines run whole whatever the spacing; chain_claim leaves out the segment length
    // for the same mode.
    return guided(MagneticDipoleField{unit(p.dipoleAX), unit(p.dipoleAY), unit(p.dipoleBX), unit(p.dipoleBY), sign},
                  false);
  }
  if (p.pathMode == "karman") {
    // The comparison picks the minimum for NaN as well, matching at_least in the GPU lane.
    const float spacing_fraction = p.karmanSpacing >= 0.01f ? p.karmanSpacing : 0.01f;
    const float radius = p.karmanRadius >= 0.005f ? p.karmanRadius : 0.005f;
    return guided(
        KarmanStreetField{angle, spacing_fraction, radius, p.karmanStrength, std::clamp(p.karmanOffset, -0.5f, 0.5f)},
        true);
  }
  if (p.pathMode == "flow_obstacle")
    return guided(FlowObstacleField{angle, std::clamp(p.obstacleX, 0.0f, 1.0f), std::clamp(p.obstacleY, 0.0f, 1.0f),
                                    p.obstacleRadius >= 0.001f ? p.obstacleRadius : 0.001f},
                  true);
  if (p.pathMode == "topographic")
    return trace_cpu_field_paths(p, PerlinContourField{mode_noise(p), feature_size(p)}, spacing);
  // The remaining mode to reach this point is "perlin", as closure_mode sends unknown names to
  // linear paths.
  return trace_cpu_field_paths(p, PerlinField{mode_noise(p), feature_size(p)}, spacing);
}

PixelPathSet image_field_paths(const PixelSortParameters& p, std::span<const std::uint32_t> pixels,
                               std::uint32_t spacing) {
  const auto w = std::uint32_t(p.width), h = std::uint32_t(p.height);
  const float blur = std::max(length_in_pixels(p.sourceBlur, p.sourceBlurUnit, p), 0.0f);
  std::vector<std::uint8_t> bytes(pixels.size() * 4);
  // Copies the packed pixels in memory order, four bytes each, since the gradient takes bytes.
  std::memcpy(bytes.data(), pixels.data(), bytes.size());
  ImageDerivedField field{compute_image_gradient(bytes, w, h, blur), w, h, p.pathMode == "image_isophote"};
  return trace_cpu_field_paths(p, std::move(field), spacing);
}

}  // namespace

std::uint32_t path_band_thickness(const PixelSortParameters& p) {
  // Rounds before testing: 1.4 gives 1, 2.5 gives 3, and anything above 500 is held at 500. NaN
  // fails the test and gives 1, a band a single path wide.
  const float t = std::round(length_in_pixels(p.intervalThickness, p.intervalThicknessUnit, p));
  if (!(t >= 2)) return 1;
  return std::uint32_t(std::min(t, 500.0f));
}

// Only the size of the wavelength counts, without sign or fraction: -37.8 gives 37, and 1.5 gives
// the minimum of 2.
std::uint32_t streamline_spacing(float wavelength) {
  const auto s = saturating_cast<std::uint32_t>(std::trunc(std::abs(wavelength)));
  return s <= 2 ? 2 : s;
}

// The number of directions a field is snapped to, doubling with every 16 points of smoothness: 0
// gives 8, 16 gives 16 and 48 gives 64. At 88 the formula reaches about 362 and is held at 360.
// From 99.5 upwards the result is 0, which callers read as no snapping.
std::uint32_t direction_buckets(float curve_smoothness) {
  const float v = std::clamp(curve_smoothness, 0.0f, 100.0f);
  if (!(v < 99.5f)) return 0;
  return std::uint32_t(std::clamp(std::round(8.0f * std::exp2(v / 16.0f)), 8.0f, 360.0f));
}

// The pixels matter even to the geometric modes, because banding receives them too. An image
// without area returns no paths before the sides are cast to unsigned.
std::vector<SortPath> build_pixel_sort_paths(const PixelSortParameters& p, std::span<const std::uint32_t> pixels) {
  if (p.width < 1 || p.height < 1) return {};
  const auto w = std::uint32_t(p.width), h = std::uint32_t(p.height);
  const std::uint32_t thickness = path_band_thickness(p);
  const std::uint32_t spacing = streamline_spacing(p.wavelength);
  PixelPathSet traced;
  // Asked first, since an empty generator is what marks a mode as belonging to one of the branches
  // below.
  if (const auto generator = closure_mode(p)) {
    traced = build_exclusive_pixel_paths(*generator, w, h);
    note_closure_dispatch(p, w, h, traced.path_count());
  } else if (p.pathMode == "image_gradient" || p.pathMode == "image_isophote")
    traced = image_field_paths(p, pixels, spacing);
  else if (p.pathMode == "path" || p.pathMode == "spline")
    return build_spline_ribbon_paths(p, pixels);
  else
    traced = field_mode_paths(p, spacing);
  return band_traced_paths(traced, w, thickness, pixels);
}

}  // namespace qv::effects::pixel_sort
