/*
 * Checks how the texture record reads from JSON and what it reports when a value does not fit. A
 * row gives an input, the reading contexts to try and either the record written back as JSON or
 * the error text. Expected records start from one string of defaults in which `with` replaces
 * single values. The last two tests go through the effect's row and then ask the key lookup
 * directly for field positions.
 */
#include "effects/generative/texture.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// The keys stand in field order, which is also the order of the array form: effectType is position
// 0, stops 32 and brightnessMax 40. A new field changes this string, the positions tested below
// and the over-long array.
const std::string kDefaults =
    R"({"effectType":"","phase":null,"featureSize":null,"featureSizeUnit":"%","octaves":null,)"
    R"("lacunarity":null,"persistence":null,"seed":null,"flow":null,"flowDepth":null,"flowDepthUnit":"%",)"
    R"("colorPhase":null,"colorSpread":null,"saturation":null,"lightness":null,"cellSize":null,)"
    R"("cellSizeUnit":"%","jitter":null,"worleyMode":null,"paletteMode":null,"lightnessFloor":null,)"
    R"("gradientMode":null,"startX":null,"startY":null,"endX":null,"endY":null,"centerX":null,)"
    R"("centerY":null,"edgeX":null,"edgeY":null,"angle":null,"palette":null,"stops":[],"colorA":null,)"
    R"("colorB":null,"patternMode":null,"tileSize":null,"tileSizeUnit":"%","colorMode":null,)"
    R"("brightnessMin":null,"brightnessMax":null})";

TEST(TextureParameters, ReadsAsGiven) {
  // Whole numbers are rounded and held to 32 unsigned bits: 4.5 gives 5, -3 gives 0 and 1e12 gives
  // 4294967295. Column 18 is the last letter of null in its text. The last array holds 42 values
  // for 41 fields, so a surplus value is an error and not ignored.
  run_rows<TextureParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      // An optional position may hold null; the dispatchers' selectors are not fields.
      reads(R"(["voronoi",null,4,"px"])", AllContexts,
            with(kDefaults, {{"effectType", R"("voronoi")"}, {"featureSize", "4.0"}, {"featureSizeUnit", R"("px")"}})),
      reads(R"({"mode":"pattern","patternType":"perlin","angle":null,"jitter":30,"worleyMode":"F2",)"
            R"("tileSizeUnit":"percent"})",
            AllContexts,
            with(kDefaults, {{"jitter", "30.0"}, {"worleyMode", R"("F2")"}, {"tileSizeUnit", R"("percent")"}})),
      // The optional whole numbers are lenient; null is no value.
      reads(R"({"octaves":4.5,"seed":-3})", AllContexts, with(kDefaults, {{"octaves", "5"}, {"seed", "0"}})),
      reads(R"({"octaves":null,"seed":1e12})", AllContexts, with(kDefaults, {{"seed", "4294967295"}})),
      fails(R"({"octaves":"4"})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"seed":true})", FromValue | FromBuffered, "expected numeric value"),
      fails(R"({"angle":"30"})", FromValue | FromBuffered, "invalid type: string \"30\", expected f32"),
      fails(R"({"gradientMode":3})", FromValue | FromBuffered, "invalid type: integer `3`, expected a string"),
      // The plain fields refuse null.
      fails(R"({"cellSizeUnit":null})", FromValue | FromBuffered, "invalid type: null, expected a string"),
      fails(R"({"effectType":null})", FromText, "invalid type: null, expected a string at line 1 column 18"),
      fails(R"({"stops":null})", FromValue | FromBuffered, "invalid type: null, expected a sequence"),
      fails(R"(["",null,null,"%",null,null,null,null,null,null,"%",null,null,null,null,null,"%",null,null,null,)"
            R"(null,null,null,null,null,null,null,null,null,null,null,null,[],null,null,null,null,"%",null,null,)"
            "null,0]",
            FromValue, "invalid length 42, expected fewer elements in array"),
  });
}

// The row puts the effect's own prefix before the reader's message.
TEST(TextureParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("generative", "", R"({"mode":"pattern","octaves":"x"})"),
            "Invalid texture parameters: expected numeric value");
}

TEST(TextureParameters, KeysNameTheirPositions) {
  EXPECT_EQ(identify_texture_field("effectType"), 0u);
  EXPECT_EQ(identify_texture_field("stops"), 32u);
  EXPECT_EQ(identify_texture_field("brightnessMax"), 40u);
  // 41, one past the last position, marks a key that is no field. The match is case-sensitive, so
  // Angle is unknown although angle is a field.
  for (const char* other : {"mode", "patternType", "Angle"}) EXPECT_EQ(identify_texture_field(other), 41u) << other;
}

}  // namespace
}  // namespace qv::effects
