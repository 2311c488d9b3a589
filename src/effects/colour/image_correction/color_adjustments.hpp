// The colour adjustments of the image correction effect: channel mixer, black and white, hue
// and saturation, colour balance, selective colour, vibrance and photo filter. Each is a member
// of ImageCorrectionParameters under its own key. Nothing is clamped when read (the 8-bit tints
// excepted, which are lenient); the colour and tone effects interpret the values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "document/field_index.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Percentages of the input channels plus a constant (in percent of 255). A given output must
// carry all four numbers: only an absent one takes its default.
struct ChannelMixerOutput {
  float red = 0;
  float green = 0;
  float blue = 0;
  float constant = 0;
};

// The defaults leave the image unchanged; `outputMono` is used only with `monochrome`.
struct ChannelMixerParameters {
  bool monochrome = false;
  ChannelMixerOutput outputRed{100, 0, 0, 0};
  ChannelMixerOutput outputGreen{0, 100, 0, 0};
  ChannelMixerOutput outputBlue{0, 0, 100, 0};
  ChannelMixerOutput outputMono{40, 40, 20, 0};
};

// Weights of the six hue ranges, and a tint (lenient 8-bit) laid over the grey.
struct BlackAndWhiteParameters {
  float reds = 40;
  float yellows = 60;
  float greens = 40;
  float cyans = 60;
  float blues = 20;
  float magentas = 80;
  std::uint8_t tintRed = 0;
  std::uint8_t tintGreen = 0;
  std::uint8_t tintBlue = 0;
  float tintStrength = 0;
};

// The colour range the hue and saturation adjustment acts on.
enum class HueSaturationBand : std::uint8_t { Master, Reds, Yellows, Greens, Cyans, Blues, Magentas };

struct HueSaturationParameters {
  HueSaturationBand band = HueSaturationBand::Master;
  float hue = 0;
  float saturation = 0;
  float lightness = 0;
};

// Signed shifts along the three opponent axes; a partial band is accepted.
struct ColorBalanceBand {
  float cyanRed = 0;
  float magentaGreen = 0;
  float yellowBlue = 0;
};

struct ColorBalanceParameters {
  ColorBalanceBand shadows;
  ColorBalanceBand midtones;
  ColorBalanceBand highlights;
  bool preserveLuminosity = true;
};

// The four ink amounts applied to one colour range.
struct SelectiveBand {
  float cyan = 0;
  float magenta = 0;
  float yellow = 0;
  float black = 0;
};

struct SelectiveColorParameters {
  SelectiveBand reds;
  SelectiveBand yellows;
  SelectiveBand greens;
  SelectiveBand cyans;
  SelectiveBand blues;
  SelectiveBand magentas;
  SelectiveBand whites;
  SelectiveBand neutrals;
  SelectiveBand blacks;
};

struct VibranceParameters {
  float vibrance = 0;
  float saturation = 0;
};

// The tint is lenient 8-bit, rounded half away from zero and held to 0..255.
struct PhotoFilterParameters {
  std::uint8_t tintRed = 234;
  std::uint8_t tintGreen = 159;
  std::uint8_t tintBlue = 62;
  float density = 0;
  bool preserveLuminosity = true;
};

const json::RecordDesc& record_desc(const ChannelMixerOutput*);
const json::RecordDesc& record_desc(const ChannelMixerParameters*);
const json::RecordDesc& record_desc(const BlackAndWhiteParameters*);
const json::EnumDesc& enum_desc(const HueSaturationBand*);
const json::RecordDesc& record_desc(const HueSaturationParameters*);
const json::RecordDesc& record_desc(const ColorBalanceBand*);
const json::RecordDesc& record_desc(const ColorBalanceParameters*);
const json::RecordDesc& record_desc(const SelectiveBand*);
const json::RecordDesc& record_desc(const SelectiveColorParameters*);
const json::RecordDesc& record_desc(const VibranceParameters*);
const json::RecordDesc& record_desc(const PhotoFilterParameters*);

Result<ChannelMixerOutput, json::JsonError> channel_mixer_output_from_value(const json::Value& v);
Result<ChannelMixerParameters, json::JsonError> channel_mixer_parameters_from_value(const json::Value& v);
Result<BlackAndWhiteParameters, json::JsonError> black_and_white_parameters_from_value(const json::Value& v);
Result<HueSaturationBand, json::JsonError> hue_saturation_band_from_value(const json::Value& v);
Result<HueSaturationParameters, json::JsonError> hue_saturation_parameters_from_value(const json::Value& v);
Result<ColorBalanceBand, json::JsonError> color_balance_band_from_value(const json::Value& v);
Result<ColorBalanceParameters, json::JsonError> color_balance_parameters_from_value(const json::Value& v);
Result<SelectiveBand, json::JsonError> selective_band_from_value(const json::Value& v);
Result<SelectiveColorParameters, json::JsonError> selective_color_parameters_from_value(const json::Value& v);
Result<VibranceParameters, json::JsonError> vibrance_parameters_from_value(const json::Value& v);
Result<PhotoFilterParameters, json::JsonError> photo_filter_parameters_from_value(const json::Value& v);

// A field's position in declaration order (also its array index); the field count for a key
// that names no field and is skipped.
inline std::size_t identify_channel_mixer_field(std::string_view key) {
  return document::field_index<ChannelMixerParameters>(key);
}
inline std::size_t identify_channel_mixer_output_field(std::string_view key) {
  return document::field_index<ChannelMixerOutput>(key);
}
inline std::size_t identify_color_balance_field(std::string_view key) {
  return document::field_index<ColorBalanceParameters>(key);
}
inline std::size_t identify_color_balance_band_field(std::string_view key) {
  return document::field_index<ColorBalanceBand>(key);
}
inline std::size_t identify_selective_color_field(std::string_view key) {
  return document::field_index<SelectiveColorParameters>(key);
}
inline std::size_t identify_selective_band_field(std::string_view key) {
  return document::field_index<SelectiveBand>(key);
}

}  // namespace qv::effects
