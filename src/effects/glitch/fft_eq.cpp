/*
 * Reads the equaliser's record from JSON and turns it into settings the transforms can use
 * directly. fft_eq_preset_params applies the preset and holds the values to their ranges;
 * fft_eq_gpu_block then lays the settings out for the kernels, and identity settings skip the
 * kernel altogether. The band gains have their own codec: JSON values, buffered content and text
 * all end in read_gains, so they accept the same shapes. Writing chooses between an array and an
 * object by whether the list has gaps.
 */
#include "effects/glitch/fft_eq.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "json/from_value.hpp"
#include "json/messages.hpp"
#include "json/record.hpp"
#include "json/text_tree.hpp"
#include "json/writer.hpp"

namespace qv::effects {

namespace {

// An unsigned decimal band number, "+" allowed in front; none for any other key, and for a
// number no band list could reach.
std::optional<std::uint64_t> band_of(std::string_view key) {
  // One plus sign is removed by hand because from_chars does not accept it; "++3" and "-3"
  // therefore fail. Leading zeros are accepted, so "03" and "+3" both name band 3.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t band = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), band);
  // The whole key must be digits, and a number too large for 64 bits fails. The largest 64-bit
  // value is refused too, since the list's length is the band plus one and would wrap to 0.
  if (error != std::errc() || end != key.data() + key.size() || band == UINT64_MAX) return std::nullopt;
  return band;
}

// A gain: a number as its f32, null as 1.
template <class Node>
std::optional<float> gain_of(const Node& v) {
  if (v.is_null()) return 1.0f;
  if (auto n = v.as_f64()) return float(*n);
  return std::nullopt;
}

// One reader for both node types. It clears the output first, so nothing of an earlier value
// remains; after an error the output may hold the gains read so far, and callers must go by the
// status.
template <class Node>
json::JsonStatus read_gains(const Node& v, BandGains& out) {
  out = {};
  if (v.is_null()) return json::ok();
  if (const auto* array = v.as_array()) {
    for (const Node& element : *array) {
      const auto gain = gain_of(element);
      if (!gain) return Err{json::custom_error("array element is not a number")};
      // A null element is stored as an explicit 1, so an array read here has no gaps and is
      // written back as an array.
      out.explicit_gains[out.length++] = *gain;
    }
    return json::ok();
  }
  if (const auto* object = v.as_object()) {
    // Objects visit their entries in the node's own order; a repeated band keeps its last gain.
    for (const auto& [key, value] : *object) {
      const auto band = band_of(key);
      if (!band) continue;
      const auto gain = gain_of(value);
      if (!gain) return Err{json::custom_error("object value is not a number")};
      out.explicit_gains[*band] = *gain;
      // Only accepted keys extend the list: {"2": 0.5, "x": 3} gives length 3 with one explicit
      // gain, and bands 0 and 1 read as 1.
      out.length = std::max(out.length, *band + 1);
    }
    return json::ok();
  }
  return Err{json::custom_error("expected array or numeric-keyed object")};
}

}  // namespace

float BandGains::at(std::uint64_t band) const {
  const auto it = explicit_gains.find(band);
  return it == explicit_gains.end() ? 1.0f : it->second;
}

// The pointer is not read; its type only selects this overload. The descriptor is built on the
// first call and shared afterwards.
const json::RecordDesc& record_desc(const FftEqParameters*) {
  using R = FftEqParameters;
  static const json::RecordDesc d = json::record<R>(
      "FftEqParameters",
      {json::field<&R::preset>("preset").defaulted(), json::lenient<&R::bandCount>("bandCount").defaulted(),
       json::field<&R::gain>("gain").defaulted(), json::field<&R::bandGains>("bandGains").defaulted(),
       json::field<&R::phaseScramble>("phaseScramble").defaulted(),
       json::lenient<&R::phaseLowBand>("phaseLowBand").defaulted(),
       json::lenient<&R::phaseHighBand>("phaseHighBand").defaulted(),
       json::lenient<&R::phaseSeed>("phaseSeed").defaulted(),
       json::field<&R::windowFalloff>("windowFalloff").defaulted(),
       json::field<&R::useLogSpacing>("useLogSpacing").defaulted()});
  return d;
}

Result<FftEqParameters, json::JsonError> fft_eq_parameters_from_value(const json::Value& parameters) {
  return json::from_value<FftEqParameters>(parameters);
}

// The falloff, band spacing and phase range are not compared: a cross-fade between equal gains
// changes nothing, and the range is unused without a scramble.
bool FftEqSettings::is_identity() const {
  return gain == 1.0f && phase_scramble == 0.0f &&
         std::all_of(band_gains.begin(), band_gains.end(), [](float g) { return g == 1.0f; });
}

FftEqSettings fft_eq_preset_params(const FftEqParameters& parameters) {
  const std::uint32_t bands = std::clamp(parameters.bandCount, 1u, 64u);
  const auto t = [&](std::uint32_t i) { return float(i) / float(bands - 1); };
  // A straight line from the first band to the last. A single band takes its own value, because t
  // would divide by zero there.
  const auto ramp = [&](float from, float span, float single) {
    std::vector<float> gains(bands, single);
    if (bands > 1)
      for (std::uint32_t i = 0; i < bands; ++i) gains[i] = from + span * t(i);
    return gains;
  };
  FftEqSettings s;
  s.phase_high_band = bands;
  const std::string& preset = parameters.preset;
  if (preset == "flat") {
    s.band_gains.assign(bands, 1.0f);
  } else if (preset == "bright_sharp") {
    // Rises from 0.5 to 2.0. The two presets below fall, from 1.6 to 0.2 and from 1.4 to 0.6.
    s.band_gains = ramp(0.5f, 1.5f, 1.25f);
  } else if (preset == "soft_smooth") {
    s.band_gains = ramp(1.6f, -1.4f, 0.9f);
  } else if (preset == "vintage") {
    s.band_gains = ramp(1.4f, -0.8f, 1.0f);
  } else if (preset == "wireframe") {
    // The lowest quarter of the bands is silenced: 10 bands give round(2.5) = 3 dark ones, and a
    // single band gives none.
    const std::uint32_t dark = std::uint32_t(std::round(float(bands) * 0.25f));
    for (std::uint32_t i = 0; i < bands; ++i) s.band_gains.push_back(i < dark ? 0.0f : 1.5f);
  } else if (preset == "phase_mosh") {
    s.band_gains.assign(bands, 1.0f);
    s.phase_scramble = 1.0f;
    // With 10 bands the scrambled range is 4 to 8. With one band 0.4 rounds to 0, so the lower
    // limit of 1 keeps the band number valid.
    s.phase_low_band = std::max(std::uint32_t(std::round(float(bands) * 0.4f)), 1u);
    s.phase_high_band = std::max(s.phase_low_band, std::min(std::uint32_t(std::round(float(bands) * 0.8f)), bands));
  } else {
    // Any other preset name uses the record's own gains and phase fields, which the named presets
    // ignore. Bands past the given list get 1, and gains past the band count are dropped.
    const std::uint64_t given = std::min<std::uint64_t>(bands, parameters.bandGains.length);
    for (std::uint32_t i = 0; i < bands; ++i)
      s.band_gains.push_back(i < given ? std::clamp(parameters.bandGains.at(i), 0.0f, 4.0f) : 1.0f);
    s.phase_scramble = std::clamp(parameters.phaseScramble, 0.0f, 1.0f);
    s.phase_low_band = std::clamp(parameters.phaseLowBand, 1u, bands);
    // The high band is raised to the low one last, so a reversed range shrinks to a single band:
    // low 8 with high 3 becomes 8 to 8.
    s.phase_high_band = std::max(std::min(parameters.phaseHighBand, bands), s.phase_low_band);
  }
  s.gain = std::clamp(parameters.gain, 0.0f, 4.0f);
  s.window_falloff = std::clamp(parameters.windowFalloff, 0.0f, 1.0f);
  s.use_log_spacing = parameters.useLogSpacing;
  s.phase_seed = parameters.phaseSeed;
  return s;
}

gpu::FftEqParams fft_eq_gpu_block(const FftEqSettings& s) {
  gpu::FftEqParams p;
  p.band_count = std::clamp<std::uint32_t>(std::uint32_t(s.band_gains.size()), 1, 64);
  p.use_log_spacing = s.use_log_spacing ? 1 : 0;
  p.window_falloff = s.window_falloff;
  p.phase_scramble = s.phase_scramble;
  // Turns the 1-based band into a 0-based one; the test keeps an unsigned 0 from wrapping around.
  p.phase_lo = std::int32_t(s.phase_low_band > 0 ? s.phase_low_band - 1 : 0);
  p.phase_hi = std::int32_t(s.phase_high_band > 0 ? s.phase_high_band - 1 : 0);
  p.phase_seed = s.phase_seed;
  p.gain = s.gain;
  for (std::size_t i = 0; i < 64; ++i) p.gains[i] = i < s.band_gains.size() ? s.band_gains[i] : 1.0f;
  return p;
}

Result<gpu::GpuLayerBuffer> record_fft_eq_kernel(const FftEqParameters& parameters, const ResidentKernelCall& call) {
  const FftEqSettings settings = fft_eq_preset_params(parameters);
  if (settings.is_identity()) return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  return gpu::encode_fft_eq(call.registry, call.ctx, call.encoder, fft_eq_gpu_block(settings), call.input, call.width,
                            call.height);
}

Result<BandGains, json::JsonError> deserialize_band_gains(const json::Value& value) {
  BandGains out;
  if (auto st = read_gains(value, out); !st) return Err{std::move(st).error()};
  return out;
}

}  // namespace qv::effects

namespace qv::json {

using effects::BandGains;

JsonStatus Codec<BandGains>::read(const Value& v, BandGains& out, Ctx) { return effects::read_gains(v, out); }
JsonStatus Codec<BandGains>::read(const Content& v, BandGains& out, Ctx) { return effects::read_gains(v, out); }

bool Codec<BandGains>::read_text(TextReader& r, BandGains& out) {
  // Text is first built into a value tree, so it follows the same rules and gives the same errors
  // as the other forms.
  Value v;
  if (!read_text_tree(r, v)) return false;
  if (auto st = effects::read_gains(v, out); !st) return r.fail_with(std::move(st).error());
  return true;
}

void Codec<BandGains>::write(Writer& w, const BandGains& v) {
  // Keys are distinct and below the length, so equal counts mean the bands run 0, 1, 2 and so on
  // without a gap, and the map's ascending order is the array's order. An empty list also lands
  // here, which keeps length - 1 below from wrapping.
  if (v.explicit_gains.size() == v.length) {
    w.begin_array();
    for (const auto& [band, gain] : v.explicit_gains) {
      w.element();
      w.f32(gain);
    }
    w.end_array();
    return;
  }
  // The last band is written even at gain 1, so the list keeps its length.
  w.begin_object();
  auto entries = v.explicit_gains;
  // Adds nothing when the last band already has a gain, as it does in any non-empty list filled by
  // read_gains.
  entries.try_emplace(v.length - 1, 1.0f);
  for (const auto& [band, gain] : entries) {
    w.key(std::to_string(band));
    w.f32(gain);
  }
  w.end_object();
}

Value Codec<BandGains>::to_value(const BandGains& v) {
  if (v.explicit_gains.size() == v.length) {
    Value::Array gains;
    for (const auto& [band, gain] : v.explicit_gains) gains.emplace_back(double(gain));
    return Value(std::move(gains));
  }
  Value::Object gains;
  for (const auto& [band, gain] : v.explicit_gains) gains.emplace(std::to_string(band), Value(double(gain)));
  // As in write, the last band is present so that reading the object back gives the same length.
  gains.try_emplace(std::to_string(v.length - 1), Value(1.0));
  return Value(std::move(gains));
}

}  // namespace qv::json
