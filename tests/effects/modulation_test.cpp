// The modulation record: its closed modes, the second key of its phase scale and its stop list.
#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "effects/modulation.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// The 27 fields in the order they are written, which is also their order in the array form. A
// field moved here must move in the long array row of the Reads test as well, or that row stops on
// a wrong type before its length is judged.
const std::string kDefaults =
    R"({"lineCount":2.4,"lineDensity":0.3,"warpStrength":0.9,"phase":0.0,"phaseScale":1.0,"lineAngle":70.0,)"
    R"("scanDirection":70.0,"lineSharpness":6.0,"carrierShape":"pixels","broadcastMode":"linear","centerX":0.5,)"
    R"("centerY":0.5,"pixelsPerLine":112.0,"pixelSize":0.5,"pixelSizeUnit":"%","lumaFloor":0.02,"maskToAlpha":false,)"
    R"("colorMode":"gradientPalette","palette":"risoInkTealPinkYellow","stops":[],"colorSource":"luma",)"
    R"("lineColor":[235,238,255,255],"backgroundColor":[5,7,18,255],"colorPhase":0.0,"colorScale":1.0,)"
    R"("colorContrast":0.8,"rgbChromaOffset":0.0})";

// animationSpeed is a second key for phaseScale, so giving both is a duplicate in either order,
// and the error names phaseScale whichever key was repeated. In text the error stands at column
// 32, the closing quote of the second key, so it is raised before that key's value is read. Stops
// may mix objects and arrays in one list, and an alpha or interp left out is written as null.
// Colours need exactly four elements, each within 0 to 255. The last array row has 28 elements for
// 27 fields.
TEST(ModulationParameters, Reads) {
  run_rows<ModulationParameters>({
      reads("{}", AllContexts, kDefaults),
      reads("[]", AllContexts, kDefaults),
      reads(R"({"animationSpeed":2})", AllContexts, with(kDefaults, {{"phaseScale", "2.0"}})),
      // In the array form the field is simply its position.
      reads("[2.4,0.3,0.9,0,5]", AllContexts, with(kDefaults, {{"phaseScale", "5.0"}})),
      reads(R"({"stops":[{"position":0.25,"color":"#fff"},[1,"#000",0.5]],"palette":"none"})", FromValue,
            with(kDefaults, {{"palette", R"("none")"},
                             {"stops", R"([{"position":0.25,"color":"#fff","alpha":null,"interp":null},)"
                                       R"({"position":1.0,"color":"#000","alpha":0.5,"interp":null}])"}})),
      fails(R"({"animationSpeed":2,"phaseScale":3})", FromValue | FromBuffered, "duplicate field `phaseScale`"),
      fails(R"({"phaseScale":3,"animationSpeed":2})", FromText, "duplicate field `phaseScale` at line 1 column 32"),
      fails(R"({"maskToAlpha":1})", FromValue, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"scanDirection":"up"})", FromValue, R"(invalid type: string "up", expected f32)"),
      fails(R"({"lineColor":[1,2,3]})", FromValue, "invalid length 3, expected an array of length 4"),
      fails(R"({"lineColor":[1,2,3,300]})", FromValue, "invalid value: integer `300`, expected u8"),
      fails("[2.4,0.3,0.9,0,1,70,70,6,\"pixels\",\"linear\",0.5,0.5,112,0.5,\"%\",0.02,false,\"gradientPalette\","
            "\"p\",[],\"luma\",[235,238,255,255],[5,7,18,255],0,1,0.8,0,0]",
            FromValue, "invalid length 28, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct ModulationParameters"),
  });
}

// A mode may be given as a plain string or as a map of one key whose value is null, and both are
// written back as the plain string. Names are matched by case, so Lines is unknown although lines
// is a mode. A map with no key or with two is refused for its shape, while {"scan":1} gets past
// the key and fails on the value. The wording of an unknown name depends on the count: two choices
// are joined with "or", three or more follow "one of".
TEST(ModulationParameters, ClosedModes) {
  run_rows<ModulationParameters>({
      reads(R"({"carrierShape":"segments","broadcastMode":"radial","colorMode":{"duotone":null},)"
            R"("colorSource":"lineMask"})",
            AllContexts,
            with(kDefaults, {{"carrierShape", R"("segments")"},
                             {"broadcastMode", R"("radial")"},
                             {"colorMode", R"("duotone")"},
                             {"colorSource", R"("lineMask")"}})),
      fails(R"({"carrierShape":"Lines"})", FromValue,
            "unknown variant `Lines`, expected one of `lines`, `pixels`, `segments`"),
      fails(R"({"broadcastMode":"circular"})", FromValue, "unknown variant `circular`, expected `linear` or `radial`"),
      fails(R"({"colorSource":"hue"})", FromValue,
            "unknown variant `hue`, expected one of `luma`, `lineMask`, `scan`, `carrier`"),
      fails(R"({"broadcastMode":null})", FromValue, "invalid type: null, expected string or map"),
      fails(R"({"colorSource":{"scan":1}})", FromValue, "invalid type: integer `1`, expected unit"),
      fails(R"({"colorSource":{}})", FromValue, "invalid value: map, expected map with a single key"),
      fails(R"({"colorSource":{"luma":null,"scan":null}})", FromValue,
            "invalid value: map, expected map with a single key"),
  });
}

// The list reader's errors come through unchanged, from however deep in an element.
TEST(ModulationParameters, StopErrorsPassThrough) {
  // In the first row the first stop is valid, so the error must come from the second one. Position
  // and color are required in a stop: the one-element array [0] fails for its length, whereas a
  // three-element stop is accepted in the Reads test with interp left null.
  run_rows<ModulationParameters>({
      fails(R"({"stops":[{"position":0,"color":"#fff"},{"position":"x","color":"#000"}]})", FromValue,
            R"(invalid type: string "x", expected f32)"),
      fails(R"({"stops":[{"color":"#000"}]})", FromValue, "missing field `position`"),
      fails(R"({"stops":[[0]]})", FromValue, "invalid length 1, expected struct ColorStop with 4 elements"),
      fails(R"({"stops":{}})", FromValue, "invalid type: map, expected a sequence"),
  });
}

}  // namespace
}  // namespace qv::effects
