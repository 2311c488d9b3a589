/*
 * Turns a JSON record into motion trail settings and applies them to a frame of RGBA8 pixels. The
 * record passes through three shapes: parameters as read, values resolved against the frame size,
 * and the parameter block of the directional gather on the GPU. run_motion_trails_effect drives
 * the last two steps, unless the record asks for temporal frames, in which case the call is handed
 * over before anything is resolved here. Settings too weak to show return the input pixels.
 */
#include "effects/surface/motion_trails.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/temporal/temporal_motion_trails.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"

namespace qv::effects {

// The pointer is unnamed and never read; its type alone selects this overload among the
// record_desc functions. The description is a function-local static, so it is built once, on the
// first call, and the returned reference stays valid afterwards.
const json::RecordDesc& record_desc(const MotionTrailsParameters*) {
  using R = MotionTrailsParameters;
  static const json::RecordDesc d = json::record<R>(
      "MotionTrailsParameters",
      {json::field<&R::angle>("angle").defaulted(), json::field<&R::length>("length").defaulted(),
       json::field<&R::lengthUnit>("lengthUnit").defaulted(), json::field<&R::decay>("decay").defaulted(),
       json::field<&R::highlightThreshold>("highlightThreshold").defaulted(), json::field<&R::knee>("knee").defaulted(),
       json::field<&R::intensity>("intensity").defaulted(), json::lenient<&R::samples>("samples").defaulted(),
       json::field<&R::blend>("blend").defaulted(),
       json::field<&R::usesTemporalFrames>("usesTemporalFrames").defaulted()});
  return d;
}

Result<MotionTrailsParameters, json::JsonError> motion_trails_parameters_from_value(const json::Value& parameters) {
  return json::from_value<MotionTrailsParameters>(parameters);
}

namespace {

// NaN is tested first because std::clamp would hand it back unchanged: both of its comparisons are
// false for NaN.
float unit_interval(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// The taps each quality tier allows.
constexpr std::array<std::uint32_t, 5> kTierSamples{16, 32, 128, 192, 256};

}  // namespace

std::optional<ResolvedMotionTrails> resolve_motion_trails_params(const MotionTrailsParameters& p, std::uint32_t width,
                                                                 std::uint32_t height) {
  ResolvedMotionTrails r;
  r.length_px = p.length >= 0 ? p.length : 0.0f;  // negative or no number: 0
  // The percentage is of the shorter side, so the default 8 on a 1920x1080 frame gives 1080 * 8 /
  // 100 = 86.4 px, and the same trail length in portrait.
  if (is_percent_unit(p.lengthUnit)) r.length_px = r.length_px * float(std::min(width, height)) / 100.0f;
  // Degrees to radians (pi / 180): an angle of 0 gives direction (1, 0), and 90 gives about (0,
  // 1).
  const float angle = p.angle * 0.017453292f;
  r.dir_x = std::cos(angle), r.dir_y = std::sin(angle);
  r.decay = unit_interval(p.decay);
  r.highlight_threshold = unit_interval(p.highlightThreshold);
  r.knee = unit_interval(p.knee);
  r.intensity = p.intensity >= 0 ? p.intensity : 0.0f;
  // A request for 0 taps becomes 1 and 1000 becomes 256. The quality tier's limit is applied
  // later, in motion_trails_gather_params.
  r.samples = std::clamp(p.samples, 1u, 256u);
  // The comparison is exact, including case, so "Add" is not additive.
  r.additive = p.blend == "add" || p.blend == "additive";
  // The length test is negated so that NaN also ends here; an infinite percentage of a zero-sized
  // side would produce one.
  if (!(r.length_px >= 0.001f) || r.intensity < 0.0001f) return std::nullopt;
  log::debug("skelvarin::motion_trails", "resolved motion trails parameters",
             {{"length_px", double(r.length_px)}, {"samples", r.samples}});
  return r;
}

// The smaller of the resolved taps and the cap wins: the default 64 taps become 16 under a cap of
// 16 and stay 64 under a cap of 128.
gpu::DirGatherParams motion_trails_gather_params(const ResolvedMotionTrails& r, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t sample_cap) {
  return gpu::DirGatherParams{.width = width,
                              .height = height,
                              .mode = 4,
                              .samples = std::min(r.samples, sample_cap),
                              .dir_x = r.dir_x,
                              .dir_y = r.dir_y,
                              .length_px = r.length_px,
                              .p0 = r.highlight_threshold,
                              .p1 = r.knee,
                              .p2 = r.decay,
                              .p3 = r.intensity,
                              .blend_mode = r.additive ? 1.0f : 0.0f};
}

Result<CpuEffectOutput> run_motion_trails_effect(const CpuEffectCall& call, const MotionTrailsParameters& parameters) {
  // This branch comes first, so the plan, size and visibility checks below apply only to the
  // single-frame trails.
  if (parameters.usesTemporalFrames)
    return run_temporal_motion_trails_effect(call, motion_trails_to_temporal(parameters));
  if (!call.plan) return Err{std::string("Motion Trails execution plan missing")};
  // Widening before the multiplication keeps the product in 64 bits; in 32 bits a 65536x65536
  // frame would wrap to 0.
  const std::uint64_t expected = std::uint64_t(call.width) * call.height * 4;
  if (call.pixels.size() != expected)
    return Err{"Motion Trails: image size mismatch (" + std::to_string(call.pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  const auto resolved = resolve_motion_trails_params(parameters, call.width, call.height);
  // The zero-size test is needed beside the resolved one: a length in pixels resolves even for an
  // empty frame, whose empty buffer also passes the size check.
  if (call.width == 0 || call.height == 0 || !resolved) return CpuEffectOutput{call.pixels, call.width, call.height};
  // Tiers past the end of the table use its last entry, so tier 7 allows 256 taps and the index
  // stays in range.
  const std::uint32_t cap = kTierSamples[std::min<std::size_t>(call.plan->quality_tier, kTierSamples.size() - 1)];
  auto out =
      gpu::run_dir_gather_on_pixels(motion_trails_gather_params(*resolved, call.width, call.height, cap), call.pixels);
  // There is no CPU fallback for the gather, so its failure becomes the effect's error with the
  // cause appended.
  if (!out.ok()) return Err{"Motion Trails requires a GPU adapter: " + out.error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

}  // namespace qv::effects
