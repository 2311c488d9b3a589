// The image correction effect: twelve tonal and colour adjustments carried at once, each a
// member record under its own key. Every adjustment is always present after reading (an
// absent key gives its defaults); whether one changes the picture is the effect's decision.
#pragma once

#include "effects/image_correction/color_adjustments.hpp"
#include "effects/image_correction/tone_adjustments.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Array position is declaration order. A member given as null fails like any wrong type.
struct ImageCorrectionParameters {
  ExposureParameters exposure;
  LevelsParameters levels;
  BrightnessContrastParameters brightnessContrast;
  CurvesParameters curves;
  ShadowsHighlightsParameters shadowsHighlights;
  ChannelMixerParameters channelMixer;
  BlackAndWhiteParameters blackAndWhite;
  HueSaturationParameters hueSaturation;
  ColorBalanceParameters colorBalance;
  SelectiveColorParameters selectiveColor;
  VibranceParameters vibrance;
  PhotoFilterParameters photoFilter;
};
const json::RecordDesc& record_desc(const ImageCorrectionParameters*);

Result<ImageCorrectionParameters, json::JsonError> image_correction_parameters_from_value(
    const json::Value& parameters);

}  // namespace qv::effects
