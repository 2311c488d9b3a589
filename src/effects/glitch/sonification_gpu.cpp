/*
 * Turns a sonification record into the parameter block of the GPU kernel and records that kernel
 * for a resident call. build_sonification_gpu_params settles the scan angle, the sample layout and
 * the row length, resolves picture lengths as the FFmpeg route does, and lets
 * sonification_shader_params fill in the mode and its numbers. The layout and angle are written
 * last, because the inner function knows only one signal.
 */
#include "effects/glitch/sonification_gpu.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "gpu/rotated_scan.hpp"

namespace qv::effects {
namespace {

// The position of a name is the mode number sent to the shader and the case in the switch below,
// so the order must not change on its own. It differs from the order in
// is_sonification_effect_type, where position means nothing.
constexpr std::array<std::string_view, 14> kModes = {"echo",         "bass",       "treble",   "phaser",     "flanger",
                                                     "chorus",       "vibrato",    "tremolo",  "distortion", "acrusher",
                                                     "time_stretch", "compressor", "highpass", "lowpass"};

}  // namespace

Result<gpu::SonificationParams> sonification_shader_params(const SonificationFilterSettings& settings,
                                                           std::uint64_t sample_count) {
  // The count is narrowed to 32 bits below. A 33000 x 33000 picture with four samples a pixel has
  // 4356000000 samples and is refused here instead of wrapping.
  if (sample_count >= (std::uint64_t(1) << 32)) return Err{std::string("Sonification shader input is too large")};
  const auto& v = settings.values;
  const auto mode = std::find(kModes.begin(), kModes.end(), std::string_view(v.effectType));
  if (mode == kModes.end()) return Err{"Unknown shader sonification effect type: " + v.effectType};
  gpu::SonificationParams p;
  p.sample_count = std::uint32_t(sample_count);
  p.mode = std::uint32_t(mode - kModes.begin());
  // Slot 0 is the phase shift in samples; slots 1 and 2 are left for
  // build_sonification_gpu_params.
  p.params_c[0] = std::max(settings.phase_offset, 0.0f);
  auto& a = p.params_a;
  auto& b = p.params_b;
  switch (p.mode) {
    case 0:
      a = {value_or(v.inGain, 0.8f), value_or(v.outGain, 0.9f), value_or(v.delay, 1000), value_or(v.decay, 0.3f)};
      break;
    case 1:
      a = {value_or(v.gain, 5), 110, 0, 0};
      break;
    case 2:
      a = {value_or(v.gain, 5), 5000, 0, 0};
      break;
    case 3:
      a = {value_or(v.inGain, 0.8f), value_or(v.outGain, 0.7f), clamped_or(v.delay, 3, 0.1f, 5),
           clamped_or(v.decay, 0.4f, 0, 0.99f)};
      break;
    case 4:
      // `regen` goes in as the plain 0 to 1 value with 0.5 as its default, unlike the FFmpeg text,
      // which scales it to a percentage.
      a = {value_or(v.delay, 0), value_or(v.depth, 2), value_or(v.regen, 0.5f), value_or(v.width, 71)};
      b = {value_or(v.speed, 0.5f), v.shape == "triangle" ? 1.0f : 0.0f, 0, 0};
      break;
    case 5:
      a = {value_or(v.inGain, 0.7f), value_or(v.outGain, 0.9f), value_or(v.delay, 55), value_or(v.decay, 0.4f)};
      b = {value_or(v.speed, 0.25f), value_or(v.depth, 2), 0, 0};
      break;
    case 6:
      a = {value_or(v.freq, 5), value_or(v.depth, 0.5f), 0, 0};
      break;
    case 7:
      a = {clamped_or(v.freq, 5, 0.1f, 20000), clamped_or(v.depth, 0.5f, 0, 1), 0, 0};
      break;
    case 8:
      a = {value_or(v.levelIn, 1), value_or(v.levelOut, 1), value_or(v.amount, 0.5f), 0};
      break;
    case 9:
      a = {clamped_or(v.levelIn, 1, 1.0f / 64, 64), clamped_or(v.levelOut, 1, 1.0f / 64, 64),
           clamped_or(v.bits, 8, 1, 16), 1};
      break;
    case 10:
      a = {clamped_or(v.tempo, 0.5f, 0.5f, 2), 0, 0, 0};
      break;
    case 11:
      // Attack and decay stay in seconds here, where the FFmpeg text has milliseconds: the default
      // 0.02 is its 20.
      a = {value_or(v.attack, 0.02f), value_or(v.decay, 0.25f), value_or(v.threshold, -20), value_or(v.ratio, 2)};
      b = {v.softKnee ? 10.0f * *v.softKnee : 2.8284202f, value_or(v.makeup, 0), 0, 0};
      break;
    case 12:
      a = {value_or(v.frequency, 500), 0, 0, 0};
      break;
    // Only mode 13, lowpass, can get here, since a name outside the table has already returned.
    default:
      a = {value_or(v.frequency, 5000), 0, 0, 0};
      break;
  }
  return p;
}

Result<gpu::SonificationParams> build_sonification_gpu_params(const SonificationParameters& parameters,
                                                              std::uint32_t width, std::uint32_t height) {
  if (!is_sonification_effect_type(parameters.effectType))
    return Err{"Unknown sonification effect type: " + parameters.effectType};
  float angle = std::fmod(parameters.scanDirection.value_or(0), 360.0f);
  if (!std::isfinite(angle)) angle = 0;
  if (angle < 0) angle += 360;
  // In float, adding 360 to a tiny negative angle can round to exactly 360, which has to count as
  // the unrotated scan.
  if (angle >= 360) angle = 0;
  std::uint64_t pixels = std::uint64_t(width) * height;
  std::uint32_t row_length = width;
  // A rotated scan visits its own number of pixels in rows of its own length, so both replace the
  // picture's figures before the sample count and the phase shift are worked out.
  if (angle != 0) {
    const gpu::RotatedScanGeometry geometry = gpu::build_rotated_scan_geometry(width, height, angle);
    pixels = geometry.sample_count;
    row_length = geometry.scan_width;
  }
  const bool per_channel = parameters.processingMode == "per_channel";
  // Layout 0 is four interleaved samples a pixel, 1 is three without alpha, and 2 is separate
  // channels, which wins over `ignoreAlpha`. The sample count is that of one signal: 100 x 100
  // pixels give 40000, 30000 or 10000.
  const std::uint32_t layout = per_channel ? 2 : (parameters.ignoreAlpha ? 1 : 0);
  const std::uint32_t per_pixel = per_channel ? 1 : (parameters.ignoreAlpha ? 3 : 4);
  const SonificationFilterSettings settings =
      resolve_sonification_settings(parameters, width, height, layout == 1, row_length, per_pixel);
  auto p = sonification_shader_params(settings, pixels * per_pixel);
  if (!p.ok()) return p;
  // Written after the error check, as a failed result holds no block to write to.
  p->params_c[1] = float(layout);
  p->params_c[2] = angle;
  return p;
}

// Looks at the record and the process name only. The frame size is not known here, so a picture
// with too many samples is still turned down when the kernel is recorded.
bool sonification_resident(const json::Value& parameters) {
  auto record = sonification_parameters_from_value(parameters);
  return record.ok() && is_sonification_effect_type(record->effectType);
}

Result<ResidentKernelOutput> record_sonification_kernel(const SonificationParameters& parameters,
                                                        const ResidentKernelCall& call) {
  // An unknown process or a block that cannot be built gives an empty output, not an error. Only a
  // failure of the kernel run itself is passed on as one, so callers must tell the two apart.
  if (!is_sonification_effect_type(parameters.effectType)) return ResidentKernelOutput{};
  auto block = build_sonification_gpu_params(parameters, call.width, call.height);
  if (!block.ok()) return ResidentKernelOutput{};
  auto out = gpu::run_gpu_sonification(call.registry, call.ctx, call.encoder, *block, call.input, call.width,
                                       call.height);
  if (!out.ok()) return Err{std::move(out).error()};
  return ResidentKernelOutput(std::move(*out));
}

}  // namespace qv::effects
