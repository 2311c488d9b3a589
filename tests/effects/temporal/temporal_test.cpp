// The records of the eleven temporal effects.
#include <gtest/gtest.h>

#include <string>

#include "../../json/record_runner.hpp"
#include "../record_rows.hpp"
#include "effects/pixel_sort/temporal_pixel_sort.hpp"
#include "effects/temporal/temporal_difference.hpp"
#include "effects/temporal/temporal_feedback_warp.hpp"
#include "effects/temporal/temporal_frame_echo.hpp"
#include "effects/temporal/temporal_freeze_holdout.hpp"
#include "effects/temporal/temporal_long_exposure.hpp"
#include "effects/temporal/temporal_phosphor_persistence.hpp"
#include "effects/temporal/temporal_pixel_smear.hpp"
#include "effects/temporal/temporal_rgb_delay.hpp"
#include "effects/temporal/temporal_slit_scan.hpp"
#include "effects/temporal/temporal_time_shear.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using testing::with;

// Every record: its defaults from an empty object and an empty array; `full` is an array of one
// value per field, which one element more makes too long.
template <class T>
void defaults_and_length(const std::string& defaults, const std::string& full, std::size_t fields) {
  // Dropping the last character opens the array again, so full must end with its closing bracket:
  // "[8,0.5]" becomes "[8,0.5,0]". The added 0 has no field to go to.
  const std::string surplus = full.substr(0, full.size() - 1) + ",0]";
  // Only the overlong array is built from full, so fields must equal its element count. Were full
  // one value short, surplus would fit the record and the failing row would not hold. The count in
  // the message is that of the input, for example 15 for a record of 14 fields.
  run_rows<T>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      fails(surplus, FromValue, "invalid length " + std::to_string(fields + 1) + ", expected fewer elements in array"),
  });
}

// Keys stand in the order in which the array form fills them, and fractional fields keep a decimal
// even when whole, as in 4.0. The expected texts below are made from this one by replacing values.
const std::string kFeedbackWarp =
    R"({"warpMode":"radial","feedback":0.72,"zoom":1.015,"rotation":0.0,"offsetX":0.0,"offsetXUnit":"%",)"
    R"("offsetY":0.0,"offsetYUnit":"%","linearDistance":4.0,"linearDistanceUnit":"%","angle":0.0,"decay":0.96,)"
    R"("mix":1.0,"usesTemporalFrames":true})";

// Both angle and linearAngle fill the one field that is written back as angle.
TEST(TemporalFeedbackWarpParameters, AngleHasASecondKey) {
  defaults_and_length<TemporalFeedbackWarpParameters>(kFeedbackWarp,
                                                      R"(["radial",0.72,1.015,0,0,"%",0,"%",4,"%",0,0.96,1,true])", 14);
  // The input spells the number 30, but an f32 field is written back as 30.0, so the replacement
  // needs the decimal.
  const std::string angle30 = with(kFeedbackWarp, {{"angle", "30.0"}});
  // Either key alone gives the same record. Together they count as one field given twice, and the
  // error names angle although linearAngle is the key that came second. Booleans and numbers do
  // not convert into each other in either direction.
  run_rows<TemporalFeedbackWarpParameters>({
      reads(R"({"linearAngle":30})", AllContexts, angle30),
      reads(R"({"angle":30})", AllContexts, angle30),
      fails(R"({"angle":1,"linearAngle":30})", FromValue | FromBuffered, "duplicate field `angle`"),
      fails(R"({"zoom":true})", FromValue, "invalid type: boolean `true`, expected f32"),
      fails(R"({"usesTemporalFrames":1})", FromValue, "invalid type: integer `1`, expected a boolean"),
  });
}

TEST(TemporalRgbDelayParameters, Reads) {
  const std::string defaults =
      R"({"redLag":0.0,"greenLag":0.45,"blueLag":0.85,"shiftX":0.0,"shiftXUnit":"%","shiftY":0.0,"shiftYUnit":"%",)"
      R"("usesTemporalFrames":true})";
  // Each lag and shift is a number, and each shift is followed by its unit, which gives three
  // lags, two pairs and the flag: 8 fields.
  defaults_and_length<TemporalRgbDelayParameters>(defaults, R"([0,0.45,0.85,0,"%",0,"%",true])", 8);
  // A short array fills the leading fields and leaves the rest at their defaults. Keys match by
  // exact case, so RedLag is an unknown key that is skipped without an error and redLag stays 0.0.
  run_rows<TemporalRgbDelayParameters>({
      reads("[0.1]", AllContexts, with(defaults, {{"redLag", "0.1"}})),
      reads(R"({"RedLag":0.1})", AllContexts, defaults),
  });
}

// Reading does not clamp, so code that uses the record can meet a negative decay or a strength
// above 1.
TEST(TemporalPixelSmearParameters, KeepsValuesOutsideTheirRange) {
  const std::string defaults =
      R"({"threshold":0.08,"distance":4.0,"distanceUnit":"%","angle":0.0,"strength":0.75,"decay":0.96,)"
      R"("usesTemporalFrames":true})";
  defaults_and_length<TemporalPixelSmearParameters>(defaults, R"([0.08,4,"%",0,0.75,0.96,true])", 7);
  // The integer 3 comes back as 3.0, and -0.5 keeps its sign. Fields that the object leaves out,
  // such as threshold, still get their defaults.
  run_rows<TemporalPixelSmearParameters>({
      reads(R"({"decay":-0.5,"strength":3,"distanceUnit":"px"})", AllContexts,
            with(defaults, {{"distanceUnit", R"("px")"}, {"strength", "3.0"}, {"decay", "-0.5"}})),
  });
}

TEST(TemporalFreezeHoldoutParameters, Reads) {
  // The array follows the key order of the defaults, so false stands for invert in fifth place and
  // true for usesTemporalFrames in sixth.
  defaults_and_length<TemporalFreezeHoldoutParameters>(
      R"({"threshold":0.06,"hold":0.85,"refresh":0.0,"decay":0.96,"invert":false,"usesTemporalFrames":true})",
      "[0.06,0.85,0,0.96,false,true]", 6);
}

TEST(TemporalSlitScanParameters, Reads) {
  const std::string defaults =
      R"({"orientation":"horizontal","position":0.5,"width":0.18,"softness":0.08,"phase":0.0,"blend":1.0,)"
      R"("usesTemporalFrames":true})";
  defaults_and_length<TemporalSlitScanParameters>(defaults, R"(["horizontal",0.5,0.18,0.08,0,1,true])", 7);
  // The orientation is kept as text without a check against known names, so a word such as
  // diagonal passes. A bare number is neither an object nor an array, and the error then names the
  // whole struct instead of a field.
  run_rows<TemporalSlitScanParameters>({
      reads(R"({"orientation":"diagonal"})", AllContexts, with(defaults, {{"orientation", R"("diagonal")"}})),
      fails("7", FromValue, "invalid type: integer `7`, expected struct TemporalSlitScanParameters"),
  });
}

// The flag defaults to true, but a false in the input is kept rather than forced back.
TEST(TemporalDifferenceParameters, KeepsUsesTemporalFramesAsRead) {
  const std::string defaults =
      R"({"threshold":0.08,"gain":4.0,"blend":1.0,"colorize":true,"invert":false,"usesTemporalFrames":true})";
  defaults_and_length<TemporalDifferenceParameters>(defaults, "[0.08,4,1,true,false,true]", 6);
  // Only the false row can tell a flag that is read from one that is fixed, since true is also the
  // default.
  run_rows<TemporalDifferenceParameters>({
      reads(R"({"usesTemporalFrames":false})", AllContexts, with(defaults, {{"usesTemporalFrames", "false"}})),
  });
}

TEST(TemporalPixelSortParameters, Reads) {
  // The interval takes two places in the array, the number and then its unit, so the direction is
  // the fourth element.
  defaults_and_length<TemporalPixelSortParameters>(
      R"({"threshold":0.12,"interval":8.0,"intervalUnit":"%","direction":"horizontal","amount":1.0,"reverse":false,)"
      R"("usesTemporalFrames":true})",
      R"([0.12,8,"%","horizontal",1,false,true])", 7);
}

// The frame count is a whole number, yet it accepts fractional and negative input, which is
// rounded and then held at 0 or above.
TEST(TemporalLongExposureParameters, RoundsItsFrameCount) {
  const std::string defaults =
      R"({"frames":8,"decay":0.86,"blend":0.75,"exposure":1.0,"mode":"average","usesTemporalFrames":true})";
  defaults_and_length<TemporalLongExposureParameters>(defaults, R"([8,0.86,0.75,1,"average",true])", 6);
  // 2.5 gives 3, which rules out both truncation and rounding halves to even. -1 gives 0 instead
  // of wrapping round to a huge unsigned count. A numeric string is still refused, with a message
  // of its own that names no type.
  run_rows<TemporalLongExposureParameters>({
      reads(R"({"frames":2.5,"mode":"lighten"})", AllContexts,
            with(defaults, {{"frames", "3"}, {"mode", R"("lighten")"}})),
      reads(R"({"frames":-1})", AllContexts, with(defaults, {{"frames", "0"}})),
      fails(R"({"frames":"8"})", FromValue, "expected numeric value"),
  });
}

TEST(TemporalFrameEchoParameters, RoundsItsDelay) {
  const std::string defaults = R"({"delay":3,"blend":0.75,"decay":0.86,"mode":"mix","usesTemporalFrames":true})";
  defaults_and_length<TemporalFrameEchoParameters>(defaults, R"([3,0.75,0.86,"mix",true])", 5);
  // 1e12 does not fit in 32 bits and ends at the largest unsigned value, 4294967295, rather than
  // wrapping or failing.
  run_rows<TemporalFrameEchoParameters>({
      reads(R"({"delay":1e12})", AllContexts, with(defaults, {{"delay", "4294967295"}})),
  });
}

TEST(TemporalTimeShearParameters, Reads) {
  const std::string defaults =
      R"({"orientation":"vertical","depth":8,"amount":1.0,"phase":0.0,"blend":0.75,"usesTemporalFrames":true})";
  defaults_and_length<TemporalTimeShearParameters>(defaults, R"(["vertical",8,1,0,0.75,true])", 6);
  // 5.5 goes up to 6 and 6.4 goes down to 6, so the depth is rounded to the nearest whole number
  // and not simply upwards. The two-element array also shows that the fields after depth keep
  // their defaults.
  run_rows<TemporalTimeShearParameters>({
      reads(R"(["diagonal",5.5])", AllContexts, with(defaults, {{"orientation", R"("diagonal")"}, {"depth", "6"}})),
      reads(R"({"depth":6.4})", AllContexts, with(defaults, {{"depth", "6"}})),
  });
}

TEST(TemporalPhosphorPersistenceParameters, Reads) {
  // Here frames is the whole number 8, while the four fields after it are fractional.
  defaults_and_length<TemporalPhosphorPersistenceParameters>(
      R"({"frames":8,"threshold":0.22,"decay":0.86,"intensity":0.9,"blend":0.75,"usesTemporalFrames":true})",
      "[8,0.22,0.86,0.9,0.75,true]", 6);
}

}  // namespace
}  // namespace qv::effects
