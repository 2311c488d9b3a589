/*
 * Prepares the bar pattern for the shared per-pixel pass, which draws it. Free-form settings are
 * read as they come and become plain floats only when the image size is known: a spacing in
 * pixels, a direction as cosine and sine, and colours on a 0 to 255 scale. Odd numbers are
 * replaced on the way, so the block gets a usable spacing and angle.
 */
#include "effects/data_corruption/spectral_barcode.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "effects/hex_color.hpp"
#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const SpectralBarcodeParameters*) {
  using R = SpectralBarcodeParameters;
  static const json::RecordDesc d = json::record<R>(
      "SpectralBarcodeParameters",
      {json::field<&R::barSpacing>("barSpacing").defaulted(),
       json::field<&R::barSpacingUnit>("barSpacingUnit").defaulted(), json::field<&R::barAngle>("barAngle").defaulted(),
       json::field<&R::barMode>("barMode").defaulted(), json::field<&R::barDepth>("barDepth").defaulted(),
       json::field<&R::barChromatic>("barChromatic").defaulted(),
       json::field<&R::barInkColor>("barInkColor").defaulted(),
       json::field<&R::barPaperColor>("barPaperColor").defaulted()});
  return d;
}

Result<SpectralBarcodeParameters, json::JsonError> spectral_barcode_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<SpectralBarcodeParameters>(parameters);
}

gpu::PerPixelParams spectral_barcode_per_pixel_params(const SpectralBarcodeParameters& p, std::uint32_t width,
                                                      std::uint32_t height) {
  // Axis code 0 measures a percentage against the shorter side: 1.5 % of a 1920 by 1080 image is
  // 16.2 pixels.
  const float spacing = percent_length_to_pixels(p.barSpacingUnit, 0, width, height, p.barSpacing);
  // An infinite or NaN angle would make both the sine and the cosine NaN, so it counts as 0.
  const double angle = std::isfinite(p.barAngle) ? double(p.barAngle) * 3.14159265358979323846 / 180.0 : 0.0;
  const auto ink = parse_hex_color_rgba_or_black(p.barInkColor), paper = parse_hex_color_rgba_or_black(p.barPaperColor);
  // The spacing test is written so that NaN fails it and becomes 1, while infinity is cut to the
  // upper limit. Only the exact text "image" selects mode 1; any other text, the default "lines"
  // included, gives 0. Alpha from the colour texts is not passed on. Designated initialisers must
  // follow the order of declaration, so sin_t stays last, apart from cos_t.
  return gpu::per_pixel_params(
      gpu::SpectralBarcodeParams{.spacing = spacing >= 1.0f ? std::min(spacing, 16777216.0f) : 1.0f,
                                 .cos_t = float(std::cos(angle)),
                                 .mode = p.barMode == "image" ? 1.0f : 0.0f,
                                 .chromatic = clamp_unit(p.barChromatic),
                                 .depth = clamp_unit(p.barDepth),
                                 .ink_red = ink[0] * 255.0f,
                                 .ink_green = ink[1] * 255.0f,
                                 .ink_blue = ink[2] * 255.0f,
                                 .paper_red = paper[0] * 255.0f,
                                 .paper_green = paper[1] * 255.0f,
                                 .paper_blue = paper[2] * 255.0f,
                                 .sin_t = float(std::sin(angle))},
      width, height);
}

Result<Bytes> run_spectral_barcode_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const SpectralBarcodeParameters& parameters) {
  return run_per_pixel_effect("Spectral barcode", pixels, spectral_barcode_per_pixel_params(parameters, width, height));
}

}  // namespace qv::effects
