/*
 * Prepares a sonification record for one signal and runs a byte stream through FFmpeg.
 * resolve_sonification_settings turns picture lengths into milliseconds and rates,
 * build_ffmpeg_audio_filter writes the result as filter text, and sonify_byte_stream converts
 * bytes to float samples, runs the text on the FFmpeg pool and converts back. Settings must be
 * resolved before the text is built, since the builder ignores the unit fields. The GPU block is
 * made from the same resolved settings, so a change to a conversion affects both routes.
 */
#include "effects/glitch/sonification_filter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "effects/length_units.hpp"
#include "video/ffmpeg_pool.hpp"

namespace qv::effects {
namespace {

constexpr float kSampleRate = 44100;

// The shortest text that reads back as the same float.
std::string num(float v) {
  // to_chars ignores the locale, so the decimal mark is a point whatever the host's language, and
  // 32 characters hold the shortest form of any float.
  std::array<char, 32> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

// aecho delays by trunc(float ms x rate / 1000) whole samples and refuses a delay of no sample or
// of more than 90000 ms. So the delay becomes the nearest whole number of samples within that
// range, written as the smallest ms that aecho turns into that many: a delay under a millisecond
// (a few pixels of scan) must not truncate to the 0 that aecho refuses.
double aecho_samples(float ms) { return std::trunc(double(ms * kSampleRate) / 1000.0); }

float aecho_delay_ms(float ms) {
  constexpr float kMaxMs = 90000;
  // For 0.01 ms the wanted count is 0.441, rounded to 0 and raised to 1 sample, about 0.02268 ms.
  // A delay that is not finite also becomes one sample. The upper limit goes through aecho_samples
  // itself, so the loop below has a count it can reach by 90000 ms.
  const double wanted = std::isfinite(ms) ? std::nearbyint(double(ms) * kSampleRate / 1000.0) : 1.0;
  const double samples = std::clamp(wanted, 1.0, aecho_samples(kMaxMs));
  float f = std::min(float(samples * 1000.0 / kSampleRate), kMaxMs);
  while (aecho_samples(f) < samples) f = std::nextafter(f, kMaxMs);
  return f;
}

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// A picture length in pixels, or none when its unit names no picture length.
std::optional<float> picture_pixels(float value, std::string_view unit, std::uint32_t width, std::uint32_t height) {
  // A percentage is taken of the shorter side: 10 on 1920 x 1080 is 108 px.
  if (is_percent_unit(unit)) return value * float(std::min(width, height)) / 100.0f;
  if (unit == "px") return value;
  return std::nullopt;
}

}  // namespace

// The names must match the branches of build_ffmpeg_audio_filter and the table of shader modes; a
// name added here alone passes this check and then fails in both.
bool is_sonification_effect_type(std::string_view type) {
  return is_one_of(type, {"echo", "bass", "treble", "phaser", "chorus", "flanger", "vibrato", "tremolo", "lowpass",
                          "acrusher", "highpass", "distortion", "compressor", "time_stretch"});
}

// Works on a copy and replaces values in place, but leaves the unit texts as they were, so
// resolving a result again would convert it twice. A value whose unit names no picture length is
// kept as given, already in the process's own unit.
SonificationFilterSettings resolve_sonification_settings(const SonificationParameters& p, std::uint32_t width,
                                                         std::uint32_t height, bool alpha_split,
                                                         std::uint32_t row_length, std::uint32_t samples_per_pixel) {
  SonificationFilterSettings s{p, 0, 0, alpha_split};
  const float spp = float(samples_per_pixel);
  const std::string_view type = p.effectType;
  auto& v = s.values;
  // The time the signal takes to pass that many pixels: 108 px at 4 samples each is 432 samples,
  // or about 9.8 ms. Negative lengths count as 0.
  const auto to_ms = [&](float px) { return std::max(px, 0.0f) * spp * 1000.0f / kSampleRate; };
  // The length is the period of the rate: 432 samples with a top of 44100 give about 102 Hz. The
  // period is held to at least one sample, so a zero length gives `top` and not a division by
  // zero.
  const auto to_rate = [&](float px, float top) { return top / std::max(std::max(px, 0.001f) * spp, 1.0f); };
  const auto convert = [&](std::optional<float>& field, std::string_view unit, auto&& f) {
    if (!field) return;
    if (auto px = picture_pixels(*field, unit, width, height)) field = f(*px);
  };
  if (is_one_of(type, {"echo", "phaser", "chorus", "flanger"})) convert(v.delay, p.delayUnit, to_ms);
  if (is_one_of(type, {"flanger", "chorus"})) convert(v.depth, p.depthUnit, to_ms);
  // Vibrato depth is a fraction, with 20 ms as the full 1: 9.8 ms becomes 0.49, and longer lengths
  // stop at 1.
  if (type == "vibrato")
    convert(v.depth, p.depthUnit, [&](float px) { return std::clamp(to_ms(px) / 20.0f, 0.0f, 1.0f); });
  if (is_one_of(type, {"vibrato", "tremolo"}))
    convert(v.freq, p.freqUnit, [&](float px) { return to_rate(px, kSampleRate); });
  if (is_one_of(type, {"flanger", "chorus"}))
    convert(v.speed, p.speedUnit, [&](float px) { return to_rate(px, kSampleRate); });
  // The cutoff tops out at 11025 Hz, a quarter of the sample rate, so 432 samples give about 25.5
  // Hz.
  if (is_one_of(type, {"lowpass", "highpass"}))
    convert(v.frequency, p.frequencyUnit, [&](float px) { return to_rate(px, 11025.0f); });
  // Whole turns drop out: 1.25 gives 0.25 and -0.25 gives 0.75. Adding 1 to a tiny negative
  // fraction can round to exactly 1, which is taken as 0 to stay below 1. On rows of 1920 px with
  // 4 samples, 0.75 is an offset of 5760 samples.
  if (p.phase && std::isfinite(*p.phase)) {
    float f = *p.phase - std::trunc(*p.phase);
    if (f < 0) f += 1;
    s.phase_fraction = f < 1 ? f : 0;
    s.phase_offset = row_length == 0 ? 0 : s.phase_fraction * float(row_length) * spp;
  }
  return s;
}

// aecho and chorus take their arguments by position, so the order of those values matters; the
// other filters name theirs. The defaults and clamps are repeated in sonification_shader_params
// and have to be changed together.
Result<std::string> build_ffmpeg_audio_filter(const SonificationFilterSettings& settings) {
  const auto& v = settings.values;
  const std::string_view type = v.effectType;
  if (type == "echo")
    return "aecho=" + num(value_or(v.inGain, 0.8f)) + ":" + num(value_or(v.outGain, 0.9f)) + ":" +
           num(aecho_delay_ms(value_or(v.delay, 1000))) + ":" + num(value_or(v.decay, 0.3f));
  if (type == "bass") return "bass=g=" + num(value_or(v.gain, 5)) + ":f=110";
  if (type == "treble") return "treble=g=" + num(value_or(v.gain, 5)) + ":f=5000";
  if (type == "phaser")
    return "aphaser=in_gain=" + num(value_or(v.inGain, 0.8f)) + ":out_gain=" + num(value_or(v.outGain, 0.7f)) +
           ":delay=" + num(clamped_or(v.delay, 3, 0.1f, 5)) + ":decay=" + num(clamped_or(v.decay, 0.4f, 0, 0.99f));
  if (type == "chorus")
    return "chorus=" + num(value_or(v.inGain, 0.7f)) + ":" + num(value_or(v.outGain, 0.9f)) + ":" +
           num(value_or(v.delay, 55)) + ":" + num(value_or(v.decay, 0.4f)) + ":" + num(value_or(v.speed, 0.25f)) + ":" +
           num(value_or(v.depth, 2));
  // `regen` runs from 0 to 1 around a neutral 0.5, while the filter takes a percentage from -95 to
  // 95: 0.5 gives 0 and 1 gives 95.
  if (type == "flanger")
    return "flanger=delay=" + num(value_or(v.delay, 0)) + ":depth=" + num(value_or(v.depth, 2)) +
           ":regen=" + num(v.regen ? (*v.regen - 0.5f) * 190.0f : 0.0f) + ":width=" + num(value_or(v.width, 71)) +
           ":speed=" + num(value_or(v.speed, 0.5f)) + ":shape=" + (v.shape == "triangle" ? "1" : "0");
  if (type == "vibrato") return "vibrato=f=" + num(value_or(v.freq, 5)) + ":d=" + num(value_or(v.depth, 0.5f));
  // A very short length converts to 44100 Hz, above what the filter accepts, so the rate is held
  // to 20000.
  if (type == "tremolo")
    return "tremolo=f=" + num(clamped_or(v.freq, 5, 0.1f, 20000)) + ":d=" + num(clamped_or(v.depth, 0.5f, 0, 1));
  if (type == "distortion")
    return "aexciter=level_in=" + num(value_or(v.levelIn, 1)) + ":level_out=" + num(value_or(v.levelOut, 1)) +
           ":amount=" + num(value_or(v.amount, 0.5f));
  if (type == "acrusher")
    return "acrusher=level_in=" + num(clamped_or(v.levelIn, 1, 1.0f / 64, 64)) +
           ":level_out=" + num(clamped_or(v.levelOut, 1, 1.0f / 64, 64)) +
           ":bits=" + num(clamped_or(v.bits, 8, 1, 16)) + ":mix=1:mode=lin";
  // This process changes the number of samples: 0.5 doubles it and 2 halves it. sonify_byte_stream
  // fits the result to the picture again.
  if (type == "time_stretch") return "atempo=" + num(clamped_or(v.tempo, 0.5f, 0.5f, 2));
  // The record holds attack and decay in seconds and the filter takes milliseconds, so 0.02
  // becomes 20.
  if (type == "compressor")
    return "acompressor=attack=" + num(v.attack ? *v.attack * 1000.0f : 20.0f) +
           ":release=" + num(v.decay ? *v.decay * 1000.0f : 250.0f) + ":threshold=" + num(value_or(v.threshold, -20)) +
           "dB:ratio=" + num(value_or(v.ratio, 2)) + ":knee=" + num(v.softKnee ? 10.0f * *v.softKnee : 2.8284202f) +
           "dB:makeup=" + num(value_or(v.makeup, 0)) + "dB";
  if (type == "highpass") return "highpass=f=" + num(value_or(v.frequency, 500));
  if (type == "lowpass") return "lowpass=f=" + num(value_or(v.frequency, 5000));
  return Err{"Unknown FFmpeg effect type: " + v.effectType};
}

Result<Bytes> sonify_byte_stream(const Bytes& stream, const SonificationFilterSettings& settings,
                                 const std::optional<std::string>& ffmpeg, std::string_view gpu_reason) {
  const AudioSamples signal = pixels_to_audio_samples(stream, settings.alpha_split);
  if (!ffmpeg)
    return Err{"GPU sonification failed (" + std::string(gpu_reason) + "); FFmpeg path not provided for fallback"};
  auto filter = build_ffmpeg_audio_filter(settings);
  if (!filter.ok()) return Err{filter.error()};
  // Four bytes for each float sample. The copy is skipped when empty, since memcpy must not be
  // given a null pointer even for no bytes.
  Bytes samples(signal.samples.size() * 4);
  if (!samples.empty()) std::memcpy(samples.data(), signal.samples.data(), samples.size());  // little-endian hosts
  const auto pool = process_ffmpeg_pool();
  configure_ffmpeg_pool_binary(*pool, *ffmpeg);
  auto filtered = run_pooled_audio_filter(*pool, *filter, samples);
  if (!filtered.ok()) return Err{filtered.error()};
  // The length asked for is that of the whole input stream, including any alpha bytes that were
  // held off the signal and are handed back here.
  return audio_samples_to_pixels(*filtered, stream.size(), signal.alpha);
}

}  // namespace qv::effects
