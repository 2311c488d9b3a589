/*
 * Turns display-effect settings into the parameter block of a GPU kernel and runs that kernel on
 * an image. Settings come from JSON through the record descriptor and are not range-checked there;
 * build_screens_gpu_params does the clamping, the unit conversion and the choice of ids. Both ways
 * in, run_screens_effect for bytes in memory and record_screens_kernel for a buffer already on the
 * GPU, build the block there and pass it to gpu::encode_screens_effect, so equal settings and
 * sizes give equal blocks. The stage flags are worked out from the finished block and so come
 * last.
 */
#include "effects/screens/screens.hpp"

#include <algorithm>
#include <cmath>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "gpu/image_pass.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer is not read: its type alone selects this overload. A member added to the struct
// needs an entry here as well to be read from JSON.
const json::RecordDesc& record_desc(const ScreensParameters*) {
  using R = ScreensParameters;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid; C++ makes this initialisation safe across threads.
  static const json::RecordDesc d =
      json::record<R>("ScreensParameters", {json::field<&R::effectType>("effectType").defaulted(),
                                            json::field<&R::intensity>("intensity").defaulted(),
                                            json::lenient<&R::seed>("seed").defaulted(),
                                            json::field<&R::curvature>("curvature").defaulted(),
                                            json::field<&R::cornerRadius>("cornerRadius").defaulted(),
                                            json::field<&R::overscan>("overscan").defaulted(),
                                            json::field<&R::centerX>("centerX").defaulted(),
                                            json::field<&R::centerY>("centerY").defaulted(),
                                            json::field<&R::vignette>("vignette").defaulted(),
                                            json::field<&R::convergence>("convergence").defaulted(),
                                            json::field<&R::convergenceUnit>("convergenceUnit").defaulted(),
                                            json::field<&R::scanlineIntensity>("scanlineIntensity").defaulted(),
                                            json::field<&R::beamWidth>("beamWidth").defaulted(),
                                            json::field<&R::maskType>("maskType").defaulted(),
                                            json::field<&R::maskPitch>("maskPitch").defaulted(),
                                            json::field<&R::maskPitchUnit>("maskPitchUnit").defaulted(),
                                            json::field<&R::maskStrength>("maskStrength").defaulted(),
                                            json::field<&R::maskMoireDepth>("maskMoireDepth").defaulted(),
                                            json::field<&R::maskMoirePitch>("maskMoirePitch").defaulted(),
                                            json::field<&R::maskMoirePitchUnit>("maskMoirePitchUnit").defaulted(),
                                            json::field<&R::maskMoireAngle>("maskMoireAngle").defaulted(),
                                            json::field<&R::chromaMoireStrength>("chromaMoireStrength").defaulted(),
                                            json::field<&R::chromaMoireSize>("chromaMoireSize").defaulted(),
                                            json::field<&R::chromaMoireSizeUnit>("chromaMoireSizeUnit").defaulted(),
                                            json::field<&R::chromaMoireAngle>("chromaMoireAngle").defaulted(),
                                            json::field<&R::chromaMoireHighlights>("chromaMoireHighlights").defaulted(),
                                            json::field<&R::chromaMoireSaturation>("chromaMoireSaturation").defaulted(),
                                            json::field<&R::scanlineDirection>("scanlineDirection").defaulted(),
                                            json::field<&R::scanlineSpacing>("scanlineSpacing").defaulted(),
                                            json::field<&R::scanlineSpacingUnit>("scanlineSpacingUnit").defaulted(),
                                            json::field<&R::bloom>("bloom").defaulted(),
                                            json::field<&R::bloomRadius>("bloomRadius").defaulted(),
                                            json::field<&R::bloomRadiusUnit>("bloomRadiusUnit").defaulted(),
                                            json::field<&R::bloomThreshold>("bloomThreshold").defaulted(),
                                            json::field<&R::bloomSoftKnee>("bloomSoftKnee").defaulted(),
                                            json::field<&R::bloomSaturation>("bloomSaturation").defaulted(),
                                            json::field<&R::bloomTint>("bloomTint").defaulted(),
                                            json::field<&R::persistence>("persistence").defaulted(),
                                            json::field<&R::glare>("glare").defaulted(),
                                            json::field<&R::compositeBleed>("compositeBleed").defaulted(),
                                            json::field<&R::dotCrawl>("dotCrawl").defaulted(),
                                            json::field<&R::chromaCrosstalk>("chromaCrosstalk").defaulted(),
                                            json::field<&R::ringing>("ringing").defaulted(),
                                            json::field<&R::ghosting>("ghosting").defaulted(),
                                            json::field<&R::ghostDelay>("ghostDelay").defaulted(),
                                            json::field<&R::ghostDelayUnit>("ghostDelayUnit").defaulted(),
                                            json::field<&R::signalNoise>("signalNoise").defaulted(),
                                            json::field<&R::trackingError>("trackingError").defaulted(),
                                            json::field<&R::wobble>("wobble").defaulted(),
                                            json::field<&R::headSwitching>("headSwitching").defaulted(),
                                            json::field<&R::headSwitchHeight>("headSwitchHeight").defaulted(),
                                            json::field<&R::headSwitchHeightUnit>("headSwitchHeightUnit").defaulted(),
                                            json::field<&R::tapeNoise>("tapeNoise").defaulted(),
                                            json::field<&R::dropouts>("dropouts").defaulted(),
                                            json::field<&R::tapePhase>("tapePhase").defaulted(),
                                            json::field<&R::dropoutPhase>("dropoutPhase").defaulted(),
                                            json::field<&R::chromaDelay>("chromaDelay").defaulted(),
                                            json::field<&R::chromaDelayUnit>("chromaDelayUnit").defaulted(),
                                            json::field<&R::generationLoss>("generationLoss").defaulted(),
                                            json::field<&R::panelType>("panelType").defaulted(),
                                            json::field<&R::pixelPitch>("pixelPitch").defaulted(),
                                            json::field<&R::pixelPitchUnit>("pixelPitchUnit").defaulted(),
                                            json::field<&R::emitterShape>("emitterShape").defaulted(),
                                            json::field<&R::cellGap>("cellGap").defaulted(),
                                            json::field<&R::backlightBleed>("backlightBleed").defaulted(),
                                            json::field<&R::responseGhosting>("responseGhosting").defaulted()});
  return d;
}

Result<ScreensParameters, json::JsonError> screens_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ScreensParameters>(parameters);
}

namespace {

// Degrees to radians: 90 becomes about 1.5708.
constexpr float kDeg = 0.017453292f;
// Serves as the threshold below which curvature counts as none, and as the floor of the size ratio
// behind the tube's line period.
constexpr float kTiny = 1.0f / 8388608.0f;  // 2^-23

float unit(float v) { return std::clamp(v, 0.0f, 1.0f); }
// The comparison is written this way round because a NaN fails it and falls to `least`;
// std::max(v, least) would hand the NaN back.
float at_least(float v, float least) { return v >= least ? v : least; }  // no number gives `least`

// Percent lengths: 0 the shorter side, 1 the width, 2 the height, 3 the diagonal.
float pixels(const std::string& unit_text, std::uint8_t mode, std::uint32_t w, std::uint32_t h, float value) {
  return percent_length_to_pixels(unit_text, mode, w, h, value);
}

// Matching is exact, case included, and aliases share an id. Any other text, the default
// "aperture" among them, gives 0.
std::uint32_t mask_type_id(const std::string& m) {
  if (m == "shadow" || m == "shadow_mask") return 1;
  if (m == "slot" || m == "slot_mask") return 2;
  if (m == "vertical_pills") return 3;
  if (m == "quad_pills") return 4;
  if (m == "brick" || m == "brick_subpixels") return 5;
  if (m == "luma_matrix" || m == "neutral_matrix") return 6;
  return 0;
}

// The scale s with s + k s^3 = 1: the farthest corner of the curved picture lands on the edge.
float geometry_scale(float curvature, float cx, float cy) {
  // The curvature arrives as the user gave it, so it is clamped here again.
  const float k0 = unit(curvature);
  // Distance from the centre to the farther edge, counted in half sides: a centre of 0.5 gives 1,
  // a centre of 0 or 1 gives 2. The sum of their squares is the squared distance of the farthest
  // corner.
  const float ex = 2 * std::max(cx, 1 - cx), ey = 2 * std::max(cy, 1 - cy);
  const float k = k0 * (ex * ex + ey * ey);
  // Written as a negated test so that a NaN also ends here, with a scale of 1 that leaves the
  // picture's size alone.
  if (!(k0 > kTiny && k > kTiny)) return 1;
  float s = 1;
  // Newton's method on s + k s^3 - 1, which rises and is convex for positive s, so starting from 1
  // the steps come down on the root without passing it. Curvature 0.25 with a centred picture
  // gives k = 0.5 and the steps 1, 0.8, 0.7714, settling near 0.771. The 24 rounds are a cap; the
  // settled test normally ends the loop much sooner.
  for (int i = 0; i < 24; ++i) {
    const float next = s - (s + k * s * s * s - 1) / (1 + 3 * k * s * s);
    const bool settled = std::abs(next - s) < 0.0000001f;
    s = next;
    if (settled) break;
  }
  // With the centre held to 0..1, k is at most 8 and the root stays above 0.4, so the lower bound
  // is far from the values met here.
  return std::clamp(s, 0.001f, 1.0f);
}

// Chooses which stages the kernel runs, from the device and the amounts in the block. It expects
// converted and clamped fields, as it compares them with small thresholds.
std::uint32_t stage_flags(const gpu::ScreensParams& g) {
  // Amounts up to 0.0001 count as off, which lets a stage be left out when its effect would be
  // negligible.
  const auto on = [](float v) { return v > 0.0001f; };
  // Used by the two signal devices, 1 and 2; the other cases ignore ghosting and ringing when they
  // pick their stages.
  const std::uint32_t signal_bleed = on(g.ghosting) || on(g.ringing) ? gpu::kScreensChromaBleed : 0;
  switch (g.device) {
    case 1:
      // One of the three composite amounts is enough to bring in the NTSC stage. With the defaults
      // 0.6, 0.4 and 0.3 it is on.
      return gpu::kScreensPost | signal_bleed |
             (on(g.composite_bleed) || on(g.dot_crawl) || on(g.chroma_crosstalk) ? gpu::kScreensNtsc : 0);
    case 2:
      // The VHS stage is set whatever its amounts are, unlike the NTSC one above.
      return gpu::kScreensPost | gpu::kScreensVhs | signal_bleed;
    case 3:
    case 4:
      // Both flat devices take the panel mask unconditionally. Curvature, overscan, centre and
      // convergence are not looked at, so no geometry or convergence stage is set for them.
      return gpu::kScreensPost | gpu::kScreensPanelMask | (on(g.bloom) ? gpu::kScreensBloom : 0);
    default: {
      // The geometry stage can be dropped when there is no curvature or overscan and the centre is
      // in the middle. Overscan may be negative, hence the absolute values.
      const bool flat = std::abs(g.curvature) <= 0.0001f && std::abs(g.overscan) <= 0.0001f &&
                        std::abs(g.center_x - 0.5f) <= 0.0001f && std::abs(g.center_y - 0.5f) <= 0.0001f;
      // The default settings give post, geometry (curvature 0.25), panel mask (strength 0.5) and
      // bloom (0.3), but not convergence, whose default is 0.
      return gpu::kScreensPost | (flat ? 0 : gpu::kScreensGeometry) |
             (on(g.convergence_px) ? gpu::kScreensConvergence : 0) |
             (on(g.mask_strength) || on(g.scanline_intensity) || on(g.mask_moire_depth) || on(g.chroma_moire_strength)
                  ? gpu::kScreensPanelMask
                  : 0) |
             (on(g.bloom) ? gpu::kScreensBloom : 0);
    }
  }
}

}  // namespace

// These ids are the cases of stage_flags and the value tested for the scanline period, so they
// must change together. The comparison is exact: "NTSC" in capitals gives 0.
std::uint32_t screens_device_id(const std::string& t) {
  return t == "ntsc" ? 1 : t == "vhs" ? 2 : t == "led_lcd" ? 3 : t == "scanlines" ? 4 : 0;
}

// Some steps depend on earlier ones: the device is needed for the scanline period, the clamped
// centre for the geometry scale, and nearly the whole block for the flags. The number passed to
// `pixels` selects the side that a percentage refers to.
gpu::ScreensParams build_screens_gpu_params(const ScreensParameters& p, std::uint32_t w, std::uint32_t h) {
  gpu::ScreensParams g;
  g.width = w, g.height = h;
  g.device = screens_device_id(p.effectType);
  g.curvature = unit(p.curvature), g.corner_radius = std::clamp(p.cornerRadius, 0.0f, 0.5f);
  // Negative values are allowed here, down to -0.9, while most amounts in the block start at 0.
  g.overscan = std::clamp(p.overscan, -0.9f, 0.5f);
  g.center_x = unit(p.centerX), g.center_y = unit(p.centerY), g.vignette = unit(p.vignette);
  g.convergence_px = at_least(pixels(p.convergenceUnit, 0, w, h, p.convergence), 0);
  g.scanline_intensity = unit(p.scanlineIntensity), g.beam_width = std::clamp(p.beamWidth, 0.05f, 1.0f);
  // Three pixels for a shorter side of 1080, growing with the image but not below 2: 2160 gives 6,
  // 720 gives 2, and 480 would give 1.33 and is raised to 2.
  const float tube_period = std::max(3 * std::max(float(std::min(w, h)) / 1080.0f, kTiny), 2.0f);
  g.ntsc_period = tube_period;
  // Device 4 takes the user's spacing, at least 2 pixels; the other devices ignore that setting
  // and use the tube's period.
  g.scanline_period =
      g.device == 4 ? at_least(pixels(p.scanlineSpacingUnit, 0, w, h, p.scanlineSpacing), 2) : tube_period;
  // Percentages shrink with the image, so small sizes meet the floor: 0.5% of a shorter side of
  // 100 is half a pixel and becomes 1.
  g.mask_pitch_px = at_least(pixels(p.maskPitchUnit, 0, w, h, p.maskPitch), 1);
  g.mask_strength = unit(p.maskStrength);
  g.mask_type = mask_type_id(p.maskType);
  g.bloom = std::clamp(p.bloom, 0.0f, 2.0f);
  // Measured against the diagonal: 0.4% at 1920x1080 is about 8.8 pixels. at_least comes first so
  // that a NaN is 0 before the clamp, which then caps the radius at 64.
  g.bloom_radius_px = std::clamp(at_least(pixels(p.bloomRadiusUnit, 3, w, h, p.bloomRadius), 0), 0.0f, 64.0f);
  g.glare = unit(p.glare), g.composite_bleed = unit(p.compositeBleed), g.dot_crawl = unit(p.dotCrawl);
  g.chroma_crosstalk = unit(p.chromaCrosstalk), g.ringing = unit(p.ringing), g.ghosting = unit(p.ghosting);
  // Taken from the width, as is the chroma delay below: 0.4% of 1920 is 7.68 pixels.
  g.ghost_delay_px = at_least(pixels(p.ghostDelayUnit, 1, w, h, p.ghostDelay), 0);
  g.signal_noise = unit(p.signalNoise), g.tracking_error = unit(p.trackingError), g.wobble = unit(p.wobble);
  g.head_switching = unit(p.headSwitching);
  // Taken from the height: 4% of 1080 is 43.2 pixels.
  g.head_switch_height_px = at_least(pixels(p.headSwitchHeightUnit, 2, w, h, p.headSwitchHeight), 1);
  g.tape_noise = unit(p.tapeNoise), g.dropouts = unit(p.dropouts);
  // Phases go through as given, neither clamped nor wrapped.
  g.tape_phase = p.tapePhase, g.dropout_phase = p.dropoutPhase;
  g.chroma_delay_px = at_least(pixels(p.chromaDelayUnit, 1, w, h, p.chromaDelay), 0);
  g.generation_loss = unit(p.generationLoss);
  const bool lcd = p.panelType == "lcd" || p.panelType == "lcd_rgb_stripe";
  g.panel_type = lcd ? 1 : 0;
  // The floor depends on the panel, 3 pixels for an LCD and 2 otherwise. A pitch of 1% on a
  // shorter side of 200 gives 2, which an LCD raises to 3.
  g.pixel_pitch_px = at_least(pixels(p.pixelPitchUnit, 0, w, h, p.pixelPitch), lcd ? 3.0f : 2.0f);
  g.emitter_shape = p.emitterShape == "square" ? 1 : 0;
  g.cell_gap = std::clamp(p.cellGap, 0.0f, 0.9f), g.backlight_bleed = unit(p.backlightBleed);
  g.response_ghosting = unit(p.responseGhosting), g.persistence = unit(p.persistence);
  g.intensity = unit(p.intensity);
  g.seed = p.seed;
  g.scanline_direction = p.scanlineDirection == "vertical" ? 1 : 0;
  // Must follow the clamping of the centre: the scale is derived from the same centre that the
  // kernel receives.
  g.geometry_scale = geometry_scale(p.curvature, g.center_x, g.center_y);
  g.mask_moire_depth = unit(p.maskMoireDepth);
  g.mask_moire_pitch_px = at_least(pixels(p.maskMoirePitchUnit, 0, w, h, p.maskMoirePitch), 1);
  // Angles are converted but not reduced to one turn, here and for the chroma moire.
  g.mask_moire_angle_rad = p.maskMoireAngle * kDeg;
  g.chroma_moire_strength = unit(p.chromaMoireStrength);
  g.chroma_moire_size_px = at_least(pixels(p.chromaMoireSizeUnit, 0, w, h, p.chromaMoireSize), 1);
  g.chroma_moire_angle_rad = p.chromaMoireAngle * kDeg;
  g.chroma_moire_highlights = unit(p.chromaMoireHighlights);
  g.chroma_moire_saturation = std::clamp(p.chromaMoireSaturation, 0.0f, 2.0f);
  g.bloom_threshold = unit(p.bloomThreshold), g.bloom_soft_knee = unit(p.bloomSoftKnee);
  g.bloom_saturation = std::clamp(p.bloomSaturation, 0.0f, 2.0f);
  // A text that does not parse as a colour falls back to white. The alpha is replaced by 1 below,
  // so an alpha written in the text has no effect.
  const std::array<float, 4> tint = parse_hex_color_rgba(p.bloomTint).value_or(std::array<float, 4>{1, 1, 1, 1});
  g.bloom_tint = {tint[0], tint[1], tint[2], 1};
  // Has to stay last: called earlier, it would judge stages by fields that are not filled in yet.
  g.stage_flags = stage_flags(g);
  return g;
}

// Checks the size, answers an empty image at once, then uploads, runs and reads back through the
// round trip.
Result<Bytes> run_screens_effect(const Bytes& pixels, std::uint32_t w, std::uint32_t h, const ScreensParameters& p) {
  // Widened before multiplying: 40000 x 40000 x 4 is 6.4 billion, which would wrap in 32 bits.
  const std::uint64_t expected = std::uint64_t(w) * h * 4;
  if (pixels.size() != expected)
    return Err{"Screens: image size mismatch (" + std::to_string(pixels.size()) + " vs " + std::to_string(expected) +
               ")"};
  // Placed after the size check, so a zero side with leftover bytes is still an error, while a
  // truly empty image needs no GPU.
  if (w == 0 || h == 0) return pixels;
  const gpu::ScreensParams params = build_screens_gpu_params(p, w, h);
  // The callback holds `params` by reference, so it has to run before this function returns.
  auto out = gpu::run_image_round_trip(
      "quorvane.gpu.screens", pixels, w, h,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) { return gpu::encode_screens_effect(registry, ctx, enc, params, input); });
  if (!out.ok()) return Err{"Screens requires a GPU adapter (" + out.error() + ")"};
  return std::move(*out);
}

// Adds the effect to the caller's encoder instead of running it. Lengths are resolved against the
// call's width and height, and there is no size or empty check here, so the caller must supply an
// input that matches them.
Result<gpu::GpuLayerBuffer> record_screens_kernel(const ScreensParameters& p, const ResidentKernelCall& call) {
  return gpu::encode_screens_effect(call.registry, call.ctx, call.encoder,
                                    build_screens_gpu_params(p, call.width, call.height), call.input);
}

}  // namespace qv::effects
