// The FFT equaliser: the image filtered in the frequency domain band by band. Its record is
// read as given; the settings apply the preset and the bands.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "effects/effect_entry.hpp"
#include "gpu/glitch/fft_eq_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// The per-band gains, a list whose bands without a gain of their own hold 1. Held sparse: a
// band number given as an object key may be huge, and must not size a buffer.
struct BandGains {
  std::uint64_t length = 0;                       // the list's length: the largest band given, plus one
  std::map<std::uint64_t, float> explicit_gains;  // band -> gain, for the bands given a number
  float at(std::uint64_t band) const;
  bool operator==(const BandGains&) const = default;
};

struct FftEqParameters {
  std::string preset = "flat";
  std::uint32_t bandCount = 10;
  float gain = 1.0f;
  BandGains bandGains;
  float phaseScramble = 0.0f;
  std::uint32_t phaseLowBand = 1;
  std::uint32_t phaseHighBand = 10;
  std::uint32_t phaseSeed = 0;
  float windowFalloff = 0.05f;
  bool useLogSpacing = true;
};
const json::RecordDesc& record_desc(const FftEqParameters*);

Result<FftEqParameters, json::JsonError> fft_eq_parameters_from_value(const json::Value& parameters);

// The record with its preset applied: 1 to 64 band gains, band numbers 1-based with
// 1 <= low <= high <= the band count, everything held to its range.
struct FftEqSettings {
  std::vector<float> band_gains;
  float phase_scramble = 0;
  std::uint32_t phase_low_band = 1, phase_high_band = 1;
  float gain = 1;
  float window_falloff = 0;
  bool use_log_spacing = true;
  std::uint32_t phase_seed = 0;
  // No gain, no scramble and every band at 1: the image comes back as it is.
  bool is_identity() const;
};
FftEqSettings fft_eq_preset_params(const FftEqParameters& parameters);

// The kernels' band block of the settings (band numbers 0-based, gains beyond the count 1).
gpu::FftEqParams fft_eq_gpu_block(const FftEqSettings& settings);

// The resident form: the input itself for identity settings.
Result<gpu::GpuLayerBuffer> record_fft_eq_kernel(const FftEqParameters& parameters, const ResidentKernelCall& call);

// The CPU lane's unnormalised 2-D transform of three w x h planes of interleaved complex floats in
// place, in parallel: FFTW, planned once per grid size. The planes come from fftwf_malloc (the
// plans assume its alignment).
void fft_eq_transform_planes(float* const planes[3], std::uint32_t w, std::uint32_t h, bool inverse);

// The CPU lane on FFTW: `pixels` holds width x height RGBA8.
Bytes fft_eq_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const FftEqSettings& settings);

// The equaliser over the image's spectrum (the GPU transform, else FFTW on the CPU): the transform grid holds at most
// 2048 on the longer side (the image resampled down and back up when larger), each bin scaled by
// its radial band's gain, the band range's phases scrambled, alpha passed through.
Result<Bytes> run_fft_eq_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                const FftEqParameters& parameters);

// The gain list of a parameters value: null is empty; an array gives a gain per element (null
// is 1); an object is indexed by its unsigned decimal keys (a leading "+" allowed, other keys
// skipped, null is 1); anything else fails.
Result<BandGains, json::JsonError> deserialize_band_gains(const json::Value& value);

}  // namespace qv::effects

namespace qv::json {

template <>
struct Codec<effects::BandGains> {
  static JsonStatus read(const Value& v, effects::BandGains& out, Ctx ctx);
  static JsonStatus read(const Content& v, effects::BandGains& out, Ctx ctx);
  static bool read_text(TextReader& r, effects::BandGains& out);
  // An array while every band holds its own gain, else an object of the bands given.
  static void write(Writer& w, const effects::BandGains& v);
  static Value to_value(const effects::BandGains& v);
};

}  // namespace qv::json
