// The translate record, its two readers and its key matcher.
#include <gtest/gtest.h>

#include <string>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "effects/transform/translate.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Sixteen fields in array order, the first being a nested record with its own order: translate,
// rotate, scale, anchor. An override for transform therefore replaces the whole nested text, not a
// single key inside it.
const std::string kTranslateDefaults =
    R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0.0,"scale":{"x":1.0,"y":1.0},"anchor":{"x":0.5,"y":0.5}},)"
    R"("skewX":0.0,"skewY":0.0,"flipHorizontal":false,"flipVertical":false,"lockAspect":false,"perspectiveTlX":0.0,)"
    R"("perspectiveTlY":0.0,"perspectiveTrX":1.0,"perspectiveTrY":0.0,"perspectiveBlX":0.0,"perspectiveBlY":1.0,)"
    R"("perspectiveBrX":1.0,"perspectiveBrY":1.0,"boundary":"transparent","interpolation":"bilinear"})";

TEST(TranslateParameters, Reads) {
  // The outer record fills gaps with defaults, but the nested transform does not. With rotate and
  // anchor given, both translate and scale are missing, and translate is reported because it comes
  // first; once it is supplied, scale is named instead. The array row with one element sets the
  // transform alone, and the 17-element row is one longer than the record.
  run_rows<TranslateParameters>({
      reads("{}", AllContexts, kTranslateDefaults),
      reads("[]", AllContexts, kTranslateDefaults),
      reads(R"([[[0.1,0.2],45,[2,2],[0,1]]])", AllContexts,
            with(kTranslateDefaults,
                 {{"transform", R"({"translate":{"x":0.1,"y":0.2},"rotate":45.0,"scale":{"x":2.0,"y":2.0},)"
                                R"("anchor":{"x":0.0,"y":1.0}})"}})),
      reads(R"({"perspectiveTrX":0.8,"boundary":"wrap","interpolation":"cubic"})", AllContexts,
            with(kTranslateDefaults,
                 {{"perspectiveTrX", "0.8"}, {"boundary", R"("wrap")"}, {"interpolation", R"("cubic")"}})),
      // A given transform must be whole: its keys are checked in their own order.
      fails(R"({"transform":{}})", FromValue | FromBuffered, "missing field `translate`"),
      fails(R"({"transform":{"rotate":0,"anchor":[0,0]}})", FromValue, "missing field `translate`"),
      fails(R"({"transform":{"translate":[0,0],"rotate":0,"anchor":[0,0]}})", FromValue, "missing field `scale`"),
      fails(R"({"transform":"identity"})", FromValue, R"(invalid type: string "identity", expected struct Transform)"),
      fails(R"({"flipHorizontal":0})", FromValue, "invalid type: integer `0`, expected a boolean"),
      fails(R"({"interpolation":null})", FromValue, "invalid type: null, expected a string"),
      fails(R"([[[0.5,0.5],0,[1,1],[0.5,0.5]],0,0,false,false,false,0,0,1,0,0,1,1,1,"transparent","bilinear",0])",
            FromValue, "invalid length 17, expected fewer elements in array"),
  });
}

TEST(TranslateParameters, BothReadersAgree) {
  // The inputs cover an empty object, named keys, the array form, an incomplete nested record and
  // a bare number, so agreement is checked on failures as well as on successes.
  for (const char* text : {"{}", R"({"skewX":0.25,"flipVertical":true,"perspectiveBlY":0.9})",
                           R"([[[0,0],90,[1,1],[0,0]],1])", R"({"transform":{}})", "3"}) {
    const json::Value v = json::parse(text).value();
    auto borrowed = translate_parameters_from_value(v);
    // The copy gives the owning reader a tree of its own, since v is const and was lent to the
    // other reader.
    auto owned = translate_parameters_from_owned_value(json::Value(v));
    // This has to stop the test on a mismatch, because the branches below take a value from both
    // results or an error from both.
    ASSERT_EQ(borrowed.ok(), owned.ok()) << text;
    if (borrowed.ok())
      EXPECT_EQ(json::to_compact(*borrowed), json::to_compact(*owned)) << text;
    else
      EXPECT_EQ(borrowed.error().display(), owned.error().display()) << text;
  }
}

TEST(TranslateParameters, KeyMatcher) {
  // Each key's position is its expected field number, so the table must keep the record's field
  // order; a new field also moves the no-match number below.
  const char* keys[] = {"transform",      "skewX",          "skewY",          "flipHorizontal",
                        "flipVertical",   "lockAspect",     "perspectiveTlX", "perspectiveTlY",
                        "perspectiveTrX", "perspectiveTrY", "perspectiveBlX", "perspectiveBlY",
                        "perspectiveBrX", "perspectiveBrY", "boundary",       "interpolation"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(identify_translate_field(keys[i]), i) << keys[i];
  // Near misses must not match: the empty key, a key that belongs to the nested transform, two
  // with different case and one with a trailing space. With fields numbered 0 to 15, 16 means no
  // match.
  for (const char* other : {"", "translate", "SkewX", "perspectivetlx", "boundary "})
    EXPECT_EQ(identify_translate_field(other), 16u) << other;
}

}  // namespace
}  // namespace qv::effects
