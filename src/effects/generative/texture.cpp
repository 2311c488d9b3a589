/*
 * Describes the texture generator's parameters as one field table and reads them from JSON through
 * it. The table links each key to its struct member, from effectType to brightnessMax, and the
 * reader works from that description instead of parsing by hand. A separate lookup turns a key
 * into its field position. No values are checked for range or replaced by generator defaults here;
 * an absent optional simply stays empty for later code to interpret.
 */
#include "effects/generative/texture.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The unnamed pointer only tells this overload apart from those of other parameter types, so a
// null pointer of the right type is enough to call it.
const json::RecordDesc& record_desc(const TextureParameters*) {
  using R = TextureParameters;
  // Built once on first use; later calls return a reference to the same object, which lives until
  // the program ends. The entries stand in the same order as the struct's members, 41 in all, so
  // effectType is at 0, featureSize at 2 and brightnessMax at 40. Adding a field in the middle
  // shifts every later position, which matters to code that stores or compares the numbers from
  // identify_texture_field. The whole-number fields octaves and seed are declared with lenient,
  // the others with field.
  static const json::RecordDesc d =
      json::record<R>("TextureParameters", {json::field<&R::effectType>("effectType").defaulted(),
                                            json::field<&R::phase>("phase").defaulted(),
                                            json::field<&R::featureSize>("featureSize").defaulted(),
                                            json::field<&R::featureSizeUnit>("featureSizeUnit").defaulted(),
                                            json::lenient<&R::octaves>("octaves").defaulted(),
                                            json::field<&R::lacunarity>("lacunarity").defaulted(),
                                            json::field<&R::persistence>("persistence").defaulted(),
                                            json::lenient<&R::seed>("seed").defaulted(),
                                            json::field<&R::flow>("flow").defaulted(),
                                            json::field<&R::flowDepth>("flowDepth").defaulted(),
                                            json::field<&R::flowDepthUnit>("flowDepthUnit").defaulted(),
                                            json::field<&R::colorPhase>("colorPhase").defaulted(),
                                            json::field<&R::colorSpread>("colorSpread").defaulted(),
                                            json::field<&R::saturation>("saturation").defaulted(),
                                            json::field<&R::lightness>("lightness").defaulted(),
                                            json::field<&R::cellSize>("cellSize").defaulted(),
                                            json::field<&R::cellSizeUnit>("cellSizeUnit").defaulted(),
                                            json::field<&R::jitter>("jitter").defaulted(),
                                            json::field<&R::worleyMode>("worleyMode").defaulted(),
                                            json::field<&R::paletteMode>("paletteMode").defaulted(),
                                            json::field<&R::lightnessFloor>("lightnessFloor").defaulted(),
                                            json::field<&R::gradientMode>("gradientMode").defaulted(),
                                            json::field<&R::startX>("startX").defaulted(),
                                            json::field<&R::startY>("startY").defaulted(),
                                            json::field<&R::endX>("endX").defaulted(),
                                            json::field<&R::endY>("endY").defaulted(),
                                            json::field<&R::centerX>("centerX").defaulted(),
                                            json::field<&R::centerY>("centerY").defaulted(),
                                            json::field<&R::edgeX>("edgeX").defaulted(),
                                            json::field<&R::edgeY>("edgeY").defaulted(),
                                            json::field<&R::angle>("angle").defaulted(),
                                            json::field<&R::palette>("palette").defaulted(),
                                            json::field<&R::stops>("stops").defaulted(),
                                            json::field<&R::colorA>("colorA").defaulted(),
                                            json::field<&R::colorB>("colorB").defaulted(),
                                            json::field<&R::patternMode>("patternMode").defaulted(),
                                            json::field<&R::tileSize>("tileSize").defaulted(),
                                            json::field<&R::tileSizeUnit>("tileSizeUnit").defaulted(),
                                            json::field<&R::colorMode>("colorMode").defaulted(),
                                            json::field<&R::brightnessMin>("brightnessMin").defaulted(),
                                            json::field<&R::brightnessMax>("brightnessMax").defaulted()});
  return d;
}

// A failure comes back as a JsonError for the caller to report, not as a partly filled struct. The
// pattern type must already be under the effectType key, because patternType is not in the table.
Result<TextureParameters, json::JsonError> texture_parameters_from_value(const json::Value& parameters) {
  return json::from_value<TextureParameters>(parameters);
}

// Names match the JSON keys listed above, so "stops" gives 32. A result equal to the field count,
// 41, means no match and must not be used as an index.
std::size_t identify_texture_field(std::string_view key) { return document::field_index<TextureParameters>(key); }

}  // namespace qv::effects
