// The two trails records side by side: the temporal one lacks `samples` and `blend`, which
// moves `usesTemporalFrames` in the array form.
#include "effects/motion_trails.hpp"

#include <gtest/gtest.h>

#include "effects/temporal_motion_trails.hpp"
#include "record_rows.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::FromTree;
using testing::with;

// Ten fields. Samples and blend sit in eighth and ninth place, ahead of usesTemporalFrames in
// tenth.
const std::string trails_defaults =
    R"({"angle":0.0,"length":8.0,"lengthUnit":"%","decay":0.85,"highlightThreshold":0.7,"knee":0.08,)"
    R"("intensity":1.0,"samples":64,"blend":"screen","usesTemporalFrames":false})";
// The first seven fields match the other record in name, order and default; usesTemporalFrames
// follows directly in eighth place.
const std::string temporal_defaults =
    R"({"angle":0.0,"length":8.0,"lengthUnit":"%","decay":0.85,"highlightThreshold":0.7,"knee":0.08,)"
    R"("intensity":1.0,"usesTemporalFrames":false})";

// Nine elements laid out for the temporal record: true is its eighth and last field, and 5 is one
// too many. Both tests read this same text to show that the two layouts fail on it for different
// reasons.
const char* const temporal_nine = R"([0,8,"%",0.85,0.7,0.08,1,true,5])";
// Sets only fields that both records have, plus an unknown key, trail, that both must skip.
const char* const given = R"({"length":12,"lengthUnit":"px","usesTemporalFrames":true,"trail":3})";

// Samples rounds a half up, 10.5 to 11, and raises -3 to 0, but takes no string, not even "12".
// The same holds for the flag, where neither 1 nor "true" passes for a boolean. For the null decay
// the text error points at column 13, the last letter of null.
TEST(MotionTrailsParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<MotionTrailsParameters>({
      reads("{}", AllContexts, trails_defaults),
      reads("[]", AllContexts, trails_defaults),
      reads("[30,5]", AllContexts, with(trails_defaults, {{"angle", "30.0"}, {"length", "5.0"}})),
      reads(given, AllContexts,
            with(trails_defaults, {{"length", "12.0"}, {"lengthUnit", R"("px")"}, {"usesTemporalFrames", "true"}})),
      reads(R"([0,8,"%",0.85,0.7,0.08,1,64,"add"])", AllContexts, with(trails_defaults, {{"blend", R"("add")"}})),
      reads(R"({"samples":10.5})", AllContexts, with(trails_defaults, {{"samples", "11"}})),
      reads(R"({"samples":-3})", AllContexts, with(trails_defaults, {{"samples", "0"}})),
      fails(R"({"samples":"12"})", FromTree, "expected numeric value"),
      fails(R"({"samples":"many"})", FromTree, "expected numeric value"),
      // The eighth element is `samples` here, read before the length is judged.
      fails(temporal_nine, FromTree, "expected numeric value"),
      fails(R"([0,8,"%",0.85,0.7,0.08,1,64,"add",false,1])", FromValue,
            "invalid length 11, expected fewer elements in array"),
      fails(R"({"usesTemporalFrames":1})", FromTree, "invalid type: integer `1`, expected a boolean"),
      fails(R"({"usesTemporalFrames":"true"})", FromTree, "invalid type: string \"true\", expected a boolean"),
      fails(R"({"decay":null})", FromTree, "invalid type: null, expected f32"),
      fails(R"({"decay":null})", FromText, "invalid type: null, expected f32 at line 1 column 13"),
      fails("false", FromTree, "invalid type: boolean `false`, expected struct MotionTrailsParameters"),
  });
}

// A surplus element gets a different error in each context. The value reader counts all nine
// elements, the text reader stops at column 31, where the 5 begins, and the buffered reader names
// the eight it wanted. The row with samples as a string passes here, though the other record
// refuses it, because an unknown key's value is never checked.
TEST(TemporalMotionTrailsParameters, ReadsAsGivenWithEveryDefault) {
  run_rows<TemporalMotionTrailsParameters>({
      reads("{}", AllContexts, temporal_defaults),
      reads("[]", AllContexts, temporal_defaults),
      reads(given, AllContexts,
            with(temporal_defaults, {{"length", "12.0"}, {"lengthUnit", R"("px")"}, {"usesTemporalFrames", "true"}})),
      // `samples` and `blend` are no fields of this record.
      reads(R"({"samples":"many","blend":3})", AllContexts, temporal_defaults),
      reads(R"([0,8,"%",0.85,0.7,0.08,1,true])", AllContexts,
            with(temporal_defaults, {{"usesTemporalFrames", "true"}})),
      fails(temporal_nine, FromValue, "invalid length 9, expected fewer elements in array"),
      fails(temporal_nine, FromText, "trailing characters at line 1 column 31"),
      fails(temporal_nine, FromBuffered, "invalid length 9, expected 8 elements in sequence"),
      fails(R"({"lengthUnit":5})", FromTree, "invalid type: integer `5`, expected a string"),
      fails("3.5", FromTree, "invalid type: floating point `3.5`, expected struct TemporalMotionTrailsParameters"),
  });
}

}  // namespace
}  // namespace qv::effects
