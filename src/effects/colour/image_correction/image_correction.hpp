// The image correction effect: twelve tonal and colour adjustments carried at once, each a
// member record under its own key. Every adjustment is always present after reading (an
// absent key gives its defaults); whether one changes the picture is the effect's decision.
#pragma once

#include "effects/colour/image_correction/color_adjustments.hpp"
#include "effects/colour/image_correction/tone_adjustments.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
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

// Each stage's test for its identity values: a stage at them does nothing at all.
bool exposure_active(const ExposureParameters& p);
bool levels_active(const LevelsParameters& p);
bool brightness_contrast_active(const BrightnessContrastParameters& p);
bool curves_active(const CurvesParameters& p);
bool shadows_highlights_active(const ShadowsHighlightsParameters& p);
bool channel_mixer_active(const ChannelMixerParameters& p);
bool black_and_white_active(const BlackAndWhiteParameters& p);
bool hue_saturation_active(const HueSaturationParameters& p);
bool color_balance_active(const ColorBalanceParameters& p);
bool selective_color_active(const SelectiveColorParameters& p);
bool vibrance_active(const VibranceParameters& p);
bool photo_filter_active(const PhotoFilterParameters& p);

// The twelve stages in their fixed order on a copy of `pixels` (straight RGBA8; alpha is never
// touched). Fails only on a length that is not whole pixels.
Result<Bytes> apply_image_correction(const Bytes& pixels, const ImageCorrectionParameters& params);

// The CPU dispatcher's entry.
Result<Bytes> run_image_correction_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const ImageCorrectionParameters& params);

}  // namespace qv::effects
