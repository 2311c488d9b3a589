/*
 * Translates the image correction record into what the GPU kernel takes: a block of numbers
 * already scaled to the kernel's units, and a set of active stage bits with a packed tone table.
 * The recording function looks up the kernel, builds the block, and only then builds the stages
 * and dispatches. An effect the block builder declines is reported as an empty optional, which is
 * distinct from an error.
 */
#include "effects/colour/image_correction/gpu_params.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/colour/image_correction/stages.hpp"

namespace qv::effects {

namespace {

using Vec4 = gpu::ImageCorrectionParams::Vec4;

// Holds a percentage to -100..100 before scaling. A saturation of -100 thus becomes a factor of 0,
// and +100 a factor of 2.
float clamp100(float v) { return std::clamp(v, -100.0f, 100.0f); }

// Writes all four components, so those a caller leaves out become zero and do not keep an earlier
// value.
void set(Vec4& out, float x, float y = 0, float z = 0, float w = 0) { out[0] = x, out[1] = y, out[2] = z, out[3] = w; }

// Channel percentages become factors, while the constant becomes a byte offset: 40 gives 0.4, but
// a constant of 100 gives 255.
void mixer_row(Vec4& out, const ChannelMixerOutput& o) {
  set(out, o.red / 100, o.green / 100, o.blue / 100, o.constant * 2.55f);
}

// Scales a shift of 100 to 127.5, half the byte range.
void balance_row(Vec4& out, const ColorBalanceBand& b) {
  set(out, b.cyanRed * 1.275f, b.magentaGreen * 1.275f, b.yellowBlue * 1.275f);
}

void inks(Vec4& out, const SelectiveBand& b) { set(out, b.cyan / 100, b.magenta / 100, b.yellow / 100, b.black / 100); }

}  // namespace

// Fills the values of every stage, active or not; which stages run is decided by the bits built
// separately below.
std::optional<gpu::ImageCorrectionParams> build_image_correction_gpu_params(const ImageCorrectionParameters& p,
                                                                            std::uint32_t width, std::uint32_t height) {
  // The kernel has no curves: a curve sends the whole effect to the CPU, so that every other
  // stage rounds as the CPU's does around it.
  if (curves_active(p.curves)) return std::nullopt;
  gpu::ImageCorrectionParams g;
  g.width = width;
  g.height = height;
  g.levels_channel = std::uint32_t(p.levels.channel);
  g.channel_mono = p.channelMixer.monochrome ? 1 : 0;
  set(g.exposure, std::exp2(p.exposure.exposure), p.exposure.offset);
  // The white point is kept at least one above the black point, so the input range cannot be zero
  // or negative: black 200 with white 100 uses 201. Gamma is passed as its inverse, 2 as 0.5, and
  // a gamma near zero or below becomes 1.
  const float in_black = p.levels.inBlack, in_white = p.levels.inWhite;
  set(g.levels, in_black, std::max(in_white, in_black + 1), p.levels.gamma > 0.000001f ? 1 / p.levels.gamma : 1.0f);
  set(g.levels_out, p.levels.outBlack, p.levels.outWhite);
  set(g.brightness, correction::contrast_factor(p.brightnessContrast.contrast),
      clamp100(p.brightnessContrast.brightness) * 1.27f);
  set(g.shadows, clamp100(p.shadowsHighlights.shadows) / 100, clamp100(p.shadowsHighlights.highlights) / 100);
  // The three colour rows and the mono row are all sent; the monochrome flag set above tells them
  // apart for the kernel.
  mixer_row(g.mixer_r, p.channelMixer.outputRed);
  mixer_row(g.mixer_g, p.channelMixer.outputGreen);
  mixer_row(g.mixer_b, p.channelMixer.outputBlue);
  mixer_row(g.mixer_mono, p.channelMixer.outputMono);
  set(g.hsl, p.hueSaturation.hue, clamp100(p.hueSaturation.saturation) / 100 + 1,
      clamp100(p.hueSaturation.lightness) / 100);
  balance_row(g.cb_shadows, p.colorBalance.shadows);
  balance_row(g.cb_midtones, p.colorBalance.midtones);
  balance_row(g.cb_highlights, p.colorBalance.highlights);
  set(g.color_balance, p.colorBalance.preserveLuminosity ? 1.0f : 0.0f);
  set(g.vibrance, clamp100(p.vibrance.vibrance) / 100, clamp100(p.vibrance.saturation) / 100 + 1);
  const auto& f = p.photoFilter;
  set(g.photo_filter, f.tintRed, f.tintGreen, f.tintBlue, std::clamp(f.density, 0.0f, 100.0f) / 100);
  set(g.photo_filter_extra, f.preserveLuminosity ? 1.0f : 0.0f);
  // Six weights do not fit one vector, so blues and magentas go into a second, whose third
  // component carries the stage's active flag.
  const auto& bw = p.blackAndWhite;
  set(g.black_white_weights_a, bw.reds, bw.yellows, bw.greens, bw.cyans);
  set(g.black_white_weights_b, bw.blues, bw.magentas, black_and_white_active(bw) ? 1.0f : 0.0f);
  set(g.black_white_tint, bw.tintRed, bw.tintGreen, bw.tintBlue, std::clamp(bw.tintStrength, 0.0f, 1.0f));
  const auto& s = p.selectiveColor;
  // The position in this list is the index in the kernel's array, so the order must stay in step
  // with it: whites are 6, neutrals 7 and blacks 8.
  const SelectiveBand* bands[9] = {&s.reds,     &s.yellows, &s.greens,   &s.cyans, &s.blues,
                                   &s.magentas, &s.whites,  &s.neutrals, &s.blacks};
  for (int i = 0; i < 9; ++i) inks(g.selective[i], *bands[i]);
  return g;
}

// Collects one bit for each stage whose settings have an effect. The table's order does not
// matter, since the bits are simply joined.
gpu::ImageCorrectionStages build_image_correction_stages(const ImageCorrectionParameters& p) {
  gpu::ImageCorrectionStages s;
  const std::pair<bool, gpu::ImageCorrectionStage> stages[] = {
      {shadows_highlights_active(p.shadowsHighlights), gpu::kStageShadows},
      {channel_mixer_active(p.channelMixer), gpu::kStageMixer},
      {black_and_white_active(p.blackAndWhite), gpu::kStageBlackWhite},
      {hue_saturation_active(p.hueSaturation), gpu::kStageHsl},
      {color_balance_active(p.colorBalance), gpu::kStageColorBalance},
      {selective_color_active(p.selectiveColor), gpu::kStageSelective},
      {vibrance_active(p.vibrance), gpu::kStageVibrance},
      {photo_filter_active(p.photoFilter), gpu::kStagePhotoFilter}};
  for (const auto& [on, bit] : stages)
    if (on) s.active |= bit;
  // The tone tables have their own flag, and the packed table is filled only when it is set. Each
  // entry holds three bytes, the first table's lowest: outputs 10, 20 and 30 pack to 10 + 5120 +
  // 1966080 = 1971210.
  if (const correction::ToneTables tone = correction::tone_tables(p); tone.on) {
    s.active |= gpu::kStageTone;
    for (int v = 0; v < 256; ++v) s.tone[v] = tone.t[0][v] | tone.t[1][v] << 8 | tone.t[2][v] << 16;
  }
  return s;
}

// Has three outcomes: an error when the kernel is missing or the dispatch fails, an empty optional
// when the settings need the CPU, and otherwise the output buffer.
Result<std::optional<gpu::GpuLayerBuffer>> record_image_correction_kernel(const ImageCorrectionParameters& params,
                                                                          const ResidentKernelCall& call) {
  const auto* pipelines = call.registry.find("image_correction");
  if (!pipelines) return Err{std::string("image correction: the GPU kernel is not available")};
  const auto block = build_image_correction_gpu_params(params, call.width, call.height);
  // Returns before the dispatch, so nothing has been recorded when the caller turns to the CPU.
  if (!block) return std::optional<gpu::GpuLayerBuffer>{};
  auto out = gpu::dispatch_image_correction_kernel(*pipelines, call.ctx, call.encoder, *block,
                                                   build_image_correction_stages(params), call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional(std::move(*out));
}

}  // namespace qv::effects
