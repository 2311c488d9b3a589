/*
 * Checks how one record with a nested list of colour stops is read, using a single default text
 * both as an object and, through as_array, as an array.
 */
#include "effects/texture/pixel_art.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// An empty stops list is a valid default even though the palette is named elsewhere in the record.
const std::string kDefaults =
    R"({"pixelSize":0.6,"pixelSizeUnit":"%","palette":"gameboy","stops":[],"paletteCount":8,"dither":false,)"
    R"("ditherPattern":"bayer4","pixelDitherStrength":1.0,"pixelGamma":1.0,"pixelDistanceMode":"rgb",)"
    R"("pixelPaletteBandMode":"even","paletteCycle":0.0})";

TEST(PixelArtParameters, ReadsAsGiven) {
  // paletteCount rounds 3.5 to 4 but refuses null, whereas a stop keeps null for alpha and interp.
  // Stops can be arrays too: [0,"#000",null,null] fills position, color, alpha and interp in that
  // order. A stop has no default position, so leaving it out fails the whole record. The record
  // has 12 fields, hence length 13 with one more.
  run_rows<PixelArtParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(as_array(kDefaults), AllContexts, kDefaults),
      reads(R"({"pixelSize":2,"pixelSizeUnit":"px","paletteCount":3.5})", AllContexts,
            with(kDefaults, {{"pixelSize", "2.0"}, {"pixelSizeUnit", R"("px")"}, {"paletteCount", "4"}})),
      reads(R"([1,"%","custom",[[0,"#000",null,null]]])", AllContexts,
            with(kDefaults, {{"pixelSize", "1.0"},
                             {"palette", R"("custom")"},
                             {"stops", R"([{"position":0.0,"color":"#000","alpha":null,"interp":null}])"}})),
      fails(as_array(kDefaults, "0"), FromValue, "invalid length 13, expected fewer elements in array"),
      fails(R"({"dither":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"paletteCount":null})", FromTree, "expected numeric value"),
      fails(R"({"stops":[{"color":"#000"}]})", FromTree, "missing field `position`"),
      fails(R"({"stops":{}})", FromTree, "invalid type: map, expected a sequence"),
      fails("\"gameboy\"", FromTree, R"(invalid type: string "gameboy", expected struct PixelArtParameters)"),
  });
}

}  // namespace
}  // namespace qv::effects
