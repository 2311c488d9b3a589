// The teletext, data mask and RGB shift records (liquify has its own file).
#include <gtest/gtest.h>

#include "../json/record_runner.hpp"
#include "effects/data_corruption/rgb_shift.hpp"
#include "effects/data_corruption/teletext.hpp"
#include "effects/texture_print/data_mask.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// A null is an error for a field with a default; only a missing key or a short array falls back to
// the default.
TEST(TeletextParameters, Reads) {
  // The record has five fields, in this order, so the six-value array below is one too long.
  // Numbers are written back as floats, which is why a cell size given as 4 is expected as 4.0.
  const std::string defaults = R"({"teletextCellSize":3.5,"teletextCellSizeUnit":"%","teletextThreshold":0.5,)"
                               R"("teletextColorMode":"eight_color","teletextDoubleHeight":false})";
  // Where a row changes only some fields, its expected text is the defaults with those fields
  // replaced, so a changed default needs editing in one place only.
  run_rows<TeletextParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"teletextCellSize":4})", AllContexts, with(defaults, {{"teletextCellSize", "4.0"}})),
      fails(R"({"teletextDoubleHeight":null})", FromValue, "invalid type: null, expected a boolean"),
      fails(R"({"teletextColorMode":null})", FromValue, "invalid type: null, expected a string"),
      fails(R"([3.5,"%",0.5,"eight_color",false,0])", FromValue, "invalid length 6, expected fewer elements in array"),
  });
}

// Neighbouring fields of the same type could be swapped without a type error, so the order needs a
// test of its own.
TEST(DataMaskParameters, ReadsInItsBindingOrder) {
  const std::string defaults =
      R"({"dataMaskPattern":"blocks","dataMaskSource":"luminance","dataMaskScale":1.6,"dataMaskScaleUnit":"%",)"
      R"("dataMaskAngle":0.0,"dataMaskOffsetX":0.0,"dataMaskOffsetY":0.0,"dataMaskPower":0.85,)"
      R"("dataMaskRounding":0.1,"dataMaskSmoothness":0.025,"dataMaskInvert":false,"dataMaskColorMode":"source",)"
      R"("dataMaskBackground":"paper","dataMaskInkColor":"#e8e9e4","dataMaskPaperColor":"#101218"})";
  // Texts are kept as they come: "#000" is not widened to six digits, and "a" or "e" pass as a
  // pattern or an ink colour. A colour given as an array of channels is refused. There are fifteen
  // fields, so the sixteenth value fails.
  run_rows<DataMaskParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"({"dataMaskPaperColor":"#000"})", AllContexts, with(defaults, {{"dataMaskPaperColor", R"("#000")"}})),
      // Every position with a value of its own: rounding before smoothness, the four texts last.
      reads(R"(["a","b",1,"px",2,3,4,5,6,7,true,"c","d","e","f"])", AllContexts,
            R"({"dataMaskPattern":"a","dataMaskSource":"b","dataMaskScale":1.0,"dataMaskScaleUnit":"px",)"
            R"("dataMaskAngle":2.0,"dataMaskOffsetX":3.0,"dataMaskOffsetY":4.0,"dataMaskPower":5.0,)"
            R"("dataMaskRounding":6.0,"dataMaskSmoothness":7.0,"dataMaskInvert":true,"dataMaskColorMode":"c",)"
            R"("dataMaskBackground":"d","dataMaskInkColor":"e","dataMaskPaperColor":"f"})"),
      fails(R"(["a","b",1,"px",2,3,4,5,6,7,true,"c","d","e","f",0])", FromValue,
            "invalid length 16, expected fewer elements in array"),
      fails(R"({"dataMaskInkColor":[232,233,228,255]})", FromValue, "invalid type: sequence, expected a string"),
  });
}

TEST(RgbShiftParameters, Reads) {
  // Twelve fields: red, green, then blue, each with X before Y and each offset followed by its
  // unit. An array that leaves out a unit would therefore put the next number where a text is due.
  const std::string defaults =
      R"({"redOffsetX":0.0,"redOffsetXUnit":"%","redOffsetY":0.0,"redOffsetYUnit":"%","greenOffsetX":0.0,)"
      R"("greenOffsetXUnit":"%","greenOffsetY":0.0,"greenOffsetYUnit":"%","blueOffsetX":0.0,"blueOffsetXUnit":"%",)"
      R"("blueOffsetY":0.0,"blueOffsetYUnit":"%"})";
  // The short array reaches only as far as the red Y offset and leaves its unit at "%". The
  // unknown key redOffsetZ is skipped without an error, while a thirteenth array value is not.
  run_rows<RgbShiftParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"([1.5,"px",-2])", AllContexts,
            with(defaults, {{"redOffsetX", "1.5"}, {"redOffsetXUnit", R"("px")"}, {"redOffsetY", "-2.0"}})),
      reads(R"({"redOffsetX":2,"redOffsetZ":9})", AllContexts, with(defaults, {{"redOffsetX", "2.0"}})),
      fails(R"([0,"%",0,"%",0,"%",0,"%",0,"%",0,"%",0])", FromValue,
            "invalid length 13, expected fewer elements in array"),
      fails(R"({"blueOffsetYUnit":false})", FromValue, "invalid type: boolean `false`, expected a string"),
  });
}

}  // namespace
}  // namespace qv::effects
