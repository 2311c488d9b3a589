/*
 * Holds the parameter reader of the spectral barcode to its defaults, its array order and its
 * error texts, by running rows of JSON text through the shared record runner.
 */
#include "effects/data_corruption/spectral_barcode.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using namespace testing;

// The keys stand in the order of the array form, because as_array builds positional rows from this
// same text.
const std::string kSpectralBarcodeDefaults =
    R"({"barSpacing":1.5,"barSpacingUnit":"%","barAngle":0.0,"barMode":"lines","barDepth":1.0,"barChromatic":0.0,)"
    R"("barInkColor":"#000000","barPaperColor":"#ffffff"})";

TEST(SpectralBarcodeParameters, ReadsAsGiven) {
  // Short arrays fill fields from the front and leave the rest at their defaults. In
  // [1,"%","dots"] the mode lands in the angle's place and fails as a number. The appended "0"
  // makes a ninth element, one more than the record has.
  run_rows<SpectralBarcodeParameters>({
      reads("{}", AllContexts, kSpectralBarcodeDefaults),
      reads("[]", AllContexts, kSpectralBarcodeDefaults),
      reads(as_array(kSpectralBarcodeDefaults), AllContexts, kSpectralBarcodeDefaults),
      // The angle stands before the mode and the depth in the array form.
      reads(
          R"([2,"px",90,"dots"])", AllContexts,
          with(kSpectralBarcodeDefaults,
               {{"barSpacing", "2.0"}, {"barSpacingUnit", R"("px")"}, {"barAngle", "90.0"}, {"barMode", R"("dots")"}})),
      fails(as_array(kSpectralBarcodeDefaults, "0"), FromValue, "invalid length 9, expected fewer elements in array"),
      fails(R"({"barChromatic":true})", FromTree, "invalid type: boolean `true`, expected f32"),
      fails(R"([1,"%","dots"])", FromTree, R"(invalid type: string "dots", expected f32)"),
      fails(R"({"barInkColor":null})", FromTree, "invalid type: null, expected a string"),
      fails("null", FromTree, "invalid type: null, expected struct SpectralBarcodeParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
