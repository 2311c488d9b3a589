/*
 * Checks how the AI outpaint record is read, with its two-way output mode, optional asset fields
 * and nested transform, and that the effect table puts its own prefix before a reading error.
 * Errors read from text also carry a line and column, so they have rows of their own.
 */
#include "effects/genai/ai_outpaint.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::row_read_error;
using testing::with;

// The canvas offsets default to null while the other offsets default to 0, so an offset that was
// not given stays distinct from zero.
const std::string kAiOutpaintDefaults =
    R"({"outputMode":"canvas","assetId":null,"assetFilename":null,"assetWidth":0,"assetHeight":0,)"
    R"("assetMime":null,"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0.0,"scale":{"x":1.0,"y":1.0},)"
    R"("anchor":{"x":0.5,"y":0.5}},"outpaintSourceWidth":0,"outpaintSourceHeight":0,"outpaintOffsetX":0,)"
    R"("outpaintOffsetY":0,"outpaintCanvasOffsetX":null,"outpaintCanvasOffsetY":null})";

// An output mode may be a plain name or an object with that name and a null value; names are
// case-sensitive. In a transform, points may be given as [x,y] and whole numbers are accepted, but
// leaving out rotate is an error even though the whole transform may be omitted. The record has 13
// fields, so 14 array entries are too many.
TEST(AiOutpaintParameters, ReadsAsGiven) {
  run_rows<AiOutpaintParameters>({
      reads("{}", AllContexts, kAiOutpaintDefaults),
      reads("[]", AllContexts, kAiOutpaintDefaults),
      reads(R"(["image"])", AllContexts, with(kAiOutpaintDefaults, {{"outputMode", R"("image")"}})),
      reads(R"({"outputMode":{"image":null},"assetId":"a1","assetMime":null,"outpaintCanvasOffsetX":32,)"
            R"("outpaintCanvasOffsetY":null,"assetWidth":1024})",
            AllContexts,
            with(kAiOutpaintDefaults, {{"outputMode", R"("image")"},
                                       {"assetId", R"("a1")"},
                                       {"assetWidth", "1024"},
                                       {"outpaintCanvasOffsetX", "32"}})),
      // Optional fields take no value where the array ends or holds null.
      reads(
          R"(["canvas",null,"f.png",8,4,null,[[0,0],1,[2,2],[0,0]]])", AllContexts,
          with(
              kAiOutpaintDefaults,
              {{"assetFilename", R"("f.png")"},
               {"assetWidth", "8"},
               {"assetHeight", "4"},
               {"transform",
                R"({"translate":{"x":0.0,"y":0.0},"rotate":1.0,"scale":{"x":2.0,"y":2.0},"anchor":{"x":0.0,"y":0.0}})"}})),
      fails(R"({"outputMode":"Canvas"})", FromValue | FromBuffered,
            "unknown variant `Canvas`, expected `image` or `canvas`"),
      fails(R"({"outputMode":{"image":1}})", FromValue, "invalid type: integer `1`, expected unit"),
      // Sizes and offsets are strict integers.
      fails(R"({"assetWidth":1024.0})", FromValue | FromBuffered,
            "invalid type: floating point `1024.0`, expected u32"),
      fails(R"({"outpaintOffsetX":-16})", FromValue | FromBuffered, "invalid value: integer `-16`, expected u32"),
      fails(R"({"outpaintOffsetX":-16})", FromText, "invalid value: integer `-16`, expected u32 at line 1 column 22"),
      fails(R"({"outpaintCanvasOffsetY":4294967296})", FromValue | FromBuffered,
            "invalid value: integer `4294967296`, expected u32"),
      // A transform that is given must be whole.
      fails(R"({"transform":{"translate":[0,0]}})", FromValue | FromBuffered, "missing field `rotate`"),
      fails(R"(["canvas",null,null,0,0,null,[[0,0],0,[1,1],[0,0]],0,0,0,0,null,null,0])", FromValue,
            "invalid length 14, expected fewer elements in array"),
  });
}

// Goes through the table lookup by effect name instead of calling the reader directly, so it also
// fails if the name is not registered or the prefix changes.
TEST(AiOutpaintParameters, ItsRowReadsIt) {
  EXPECT_EQ(row_read_error("", "ai_outpaint", R"({"outputMode":"none"})"),
            "Invalid AI outpaint parameters: unknown variant `none`, expected `image` or `canvas`");
}

}  // namespace
}  // namespace qv::effects
