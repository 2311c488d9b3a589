/*
 * Describes the colour adjustment records to the JSON layer and reads them from JSON values. Each
 * descriptor ties a key to a struct member and says whether the key may be absent and whether its
 * number is read leniently; the reading functions at the end are thin typed wrappers over the
 * generic reader. Descriptors are function-local statics, built on first use and then shared.
 * Ranges are not checked here, so the code that uses the values must hold them to its own limits.
 */
#include "effects/colour/image_correction/color_adjustments.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// These four fields are not defaulted, unlike those of the other records here: an output given
// with only "red" is an error, and its missing numbers are not taken as zero.
const json::RecordDesc& record_desc(const ChannelMixerOutput*) {
  using R = ChannelMixerOutput;
  static const json::RecordDesc d =
      json::record<R>("ChannelMixerOutput", {json::field<&R::red>("red"), json::field<&R::green>("green"),
                                             json::field<&R::blue>("blue"), json::field<&R::constant>("constant")});
  return d;
}

const json::RecordDesc& record_desc(const ChannelMixerParameters*) {
  using R = ChannelMixerParameters;
  // Every output may be absent as a whole and then keeps the struct's initial row, such as 40, 40,
  // 20, 0 for the mono one. Once an output is present, the stricter rule of its own record
  // applies.
  static const json::RecordDesc d = json::record<R>(
      "ChannelMixerParameters",
      {json::field<&R::monochrome>("monochrome").defaulted(), json::field<&R::outputRed>("outputRed").defaulted(),
       json::field<&R::outputGreen>("outputGreen").defaulted(), json::field<&R::outputBlue>("outputBlue").defaulted(),
       json::field<&R::outputMono>("outputMono").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const BlackAndWhiteParameters*) {
  using R = BlackAndWhiteParameters;
  // The tint channels are bytes and use the lenient form, so a number that is fractional or out of
  // range is brought to a byte instead of being refused. The weights and the tint strength are
  // plain floats, kept as given.
  static const json::RecordDesc d = json::record<R>(
      "BlackAndWhiteParameters",
      {json::field<&R::reds>("reds").defaulted(), json::field<&R::yellows>("yellows").defaulted(),
       json::field<&R::greens>("greens").defaulted(), json::field<&R::cyans>("cyans").defaulted(),
       json::field<&R::blues>("blues").defaulted(), json::field<&R::magentas>("magentas").defaulted(),
       json::lenient<&R::tintRed>("tintRed").defaulted(), json::lenient<&R::tintGreen>("tintGreen").defaulted(),
       json::lenient<&R::tintBlue>("tintBlue").defaulted(), json::field<&R::tintStrength>("tintStrength").defaulted()});
  return d;
}

// The texts carry no explicit values, so their order must be that of the enumerators. A band added
// to the enum needs its text at the same place in this list.
const json::EnumDesc& enum_desc(const HueSaturationBand*) {
  static const json::EnumDesc d =
      json::make_enum("HueSaturationBand", {"master", "reds", "yellows", "greens", "cyans", "blues", "magentas"});
  return d;
}

const json::RecordDesc& record_desc(const HueSaturationParameters*) {
  using R = HueSaturationParameters;
  // An empty object gives the master band with zero shifts, which are the struct's initial values.
  static const json::RecordDesc d = json::record<R>(
      "HueSaturationParameters",
      {json::field<&R::band>("band").defaulted(), json::field<&R::hue>("hue").defaulted(),
       json::field<&R::saturation>("saturation").defaulted(), json::field<&R::lightness>("lightness").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const ColorBalanceBand*) {
  using R = ColorBalanceBand;
  // Each axis may be left out and is then zero, so a band can name only the shift it needs.
  static const json::RecordDesc d =
      json::record<R>("ColorBalanceBand", {json::field<&R::cyanRed>("cyanRed").defaulted(),
                                           json::field<&R::magentaGreen>("magentaGreen").defaulted(),
                                           json::field<&R::yellowBlue>("yellowBlue").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const ColorBalanceParameters*) {
  using R = ColorBalanceParameters;
  // Defaults work at two levels: a missing band is all zeros, and a band that is present may still
  // lack some axes. Luminosity is preserved unless the key says otherwise.
  static const json::RecordDesc d = json::record<R>(
      "ColorBalanceParameters",
      {json::field<&R::shadows>("shadows").defaulted(), json::field<&R::midtones>("midtones").defaulted(),
       json::field<&R::highlights>("highlights").defaulted(),
       json::field<&R::preserveLuminosity>("preserveLuminosity").defaulted()});
  return d;
}

// Shared by all nine ranges of the selective colour record, so a change to a key here changes each
// of them.
const json::RecordDesc& record_desc(const SelectiveBand*) {
  using R = SelectiveBand;
  static const json::RecordDesc d = json::record<R>(
      "SelectiveBand", {json::field<&R::cyan>("cyan").defaulted(), json::field<&R::magenta>("magenta").defaulted(),
                        json::field<&R::yellow>("yellow").defaulted(), json::field<&R::black>("black").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const SelectiveColorParameters*) {
  using R = SelectiveColorParameters;
  // The fields follow the struct's declaration order, which is also the order of the array form.
  // Moving one here would make positional input land in another range.
  static const json::RecordDesc d =
      json::record<R>("SelectiveColorParameters",
                      {json::field<&R::reds>("reds").defaulted(), json::field<&R::yellows>("yellows").defaulted(),
                       json::field<&R::greens>("greens").defaulted(), json::field<&R::cyans>("cyans").defaulted(),
                       json::field<&R::blues>("blues").defaulted(), json::field<&R::magentas>("magentas").defaulted(),
                       json::field<&R::whites>("whites").defaulted(), json::field<&R::neutrals>("neutrals").defaulted(),
                       json::field<&R::blacks>("blacks").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const VibranceParameters*) {
  using R = VibranceParameters;
  // Both amounts start at zero, so leaving out a key leaves that part of the adjustment without
  // effect.
  static const json::RecordDesc d = json::record<R>(
      "VibranceParameters",
      {json::field<&R::vibrance>("vibrance").defaulted(), json::field<&R::saturation>("saturation").defaulted()});
  return d;
}

const json::RecordDesc& record_desc(const PhotoFilterParameters*) {
  using R = PhotoFilterParameters;
  // The tint is lenient as in black and white, but its defaults are a warm colour, not black.
  // Density defaults to zero, so giving a tint alone does not yet ask for any filtering.
  static const json::RecordDesc d = json::record<R>(
      "PhotoFilterParameters",
      {json::lenient<&R::tintRed>("tintRed").defaulted(), json::lenient<&R::tintGreen>("tintGreen").defaulted(),
       json::lenient<&R::tintBlue>("tintBlue").defaulted(), json::field<&R::density>("density").defaulted(),
       json::field<&R::preserveLuminosity>("preserveLuminosity").defaulted()});
  return d;
}

// This and the wrappers below fix the type for the generic reader and pass on its result, value or
// error, unchanged. Callers can thus read a record without including the generic reader's header.
Result<ChannelMixerOutput, json::JsonError> channel_mixer_output_from_value(const json::Value& v) {
  return json::from_value<ChannelMixerOutput>(v);
}
Result<ChannelMixerParameters, json::JsonError> channel_mixer_parameters_from_value(const json::Value& v) {
  return json::from_value<ChannelMixerParameters>(v);
}
Result<BlackAndWhiteParameters, json::JsonError> black_and_white_parameters_from_value(const json::Value& v) {
  return json::from_value<BlackAndWhiteParameters>(v);
}
// The one wrapper here that reads an enum, through the list of texts above, instead of a record.
Result<HueSaturationBand, json::JsonError> hue_saturation_band_from_value(const json::Value& v) {
  return json::from_value<HueSaturationBand>(v);
}
Result<HueSaturationParameters, json::JsonError> hue_saturation_parameters_from_value(const json::Value& v) {
  return json::from_value<HueSaturationParameters>(v);
}
Result<ColorBalanceBand, json::JsonError> color_balance_band_from_value(const json::Value& v) {
  return json::from_value<ColorBalanceBand>(v);
}
Result<ColorBalanceParameters, json::JsonError> color_balance_parameters_from_value(const json::Value& v) {
  return json::from_value<ColorBalanceParameters>(v);
}
// Reads a single range on its own; a whole selective colour record is read by the next function.
Result<SelectiveBand, json::JsonError> selective_band_from_value(const json::Value& v) {
  return json::from_value<SelectiveBand>(v);
}
Result<SelectiveColorParameters, json::JsonError> selective_color_parameters_from_value(const json::Value& v) {
  return json::from_value<SelectiveColorParameters>(v);
}
Result<VibranceParameters, json::JsonError> vibrance_parameters_from_value(const json::Value& v) {
  return json::from_value<VibranceParameters>(v);
}
Result<PhotoFilterParameters, json::JsonError> photo_filter_parameters_from_value(const json::Value& v) {
  return json::from_value<PhotoFilterParameters>(v);
}

}  // namespace qv::effects
