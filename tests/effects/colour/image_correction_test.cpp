/*
 * Checks how the JSON parameters of the image correction effect are read: the outer record first,
 * then each adjustment inside it. Rows pair an input with either the full compact record it must
 * give or the exact error text, and name the contexts in which that must hold. Expected records
 * come from tables of defaults joined by one helper, so a row states just the members it changes.
 * One test goes through the CPU dispatcher to see the error text a caller gets, and the last one
 * checks the key lookups behind the object form.
 */
#include "effects/colour/image_correction/image_correction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../json/record_runner.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;
using json::parse;

// The compact record with some members written out otherwise, in declaration order.
std::string written(const std::vector<std::pair<std::string, std::string>>& defaults,
                    const std::map<std::string, std::string>& changes) {
  // The opening brace is already in the string, so a size above 1 means a member has been written
  // and the next one needs a comma before it.
  std::string out = "{";
  for (const auto& [key, value] : defaults) {
    // The loop runs over the defaults, so a key in changes that they lack is dropped without
    // notice; spell it exactly as in the table.
    auto it = changes.find(key);
    // Values are pasted in as raw JSON, so a string value must bring its own quotes. Changing
    // monochrome to true in the mixer table gives {"monochrome":true,"outputRed":... with the rest
    // as in the defaults.
    out += (out.size() > 1 ? ",\"" : "\"") + key + "\":" + (it == changes.end() ? value : it->second);
  }
  return out + "}";
}

// Must stay above the tables below: objects at namespace scope in one source file are initialised
// from top to bottom, and kBalance and kSelective copy these two strings while being built.
const std::string kBand = R"({"cyanRed":0.0,"magentaGreen":0.0,"yellowBlue":0.0})";
const std::string kInks = R"({"cyan":0.0,"magenta":0.0,"yellow":0.0,"black":0.0})";

// By default each output takes 100 of its own channel and nothing else, while the mono output
// mixes 40, 40 and 20, again 100 in total. The order of entries matters, as the expected text is
// compared with members in this order.
const std::vector<std::pair<std::string, std::string>> kMixer = {
    {"monochrome", "false"},
    {"outputRed", R"({"red":100.0,"green":0.0,"blue":0.0,"constant":0.0})"},
    {"outputGreen", R"({"red":0.0,"green":100.0,"blue":0.0,"constant":0.0})"},
    {"outputBlue", R"({"red":0.0,"green":0.0,"blue":100.0,"constant":0.0})"},
    {"outputMono", R"({"red":40.0,"green":40.0,"blue":20.0,"constant":0.0})"},
};
// Three equal bands followed by the flag, which is why a fifth array element is the first one too
// many in the tests below.
const std::vector<std::pair<std::string, std::string>> kBalance = {
    {"shadows", kBand}, {"midtones", kBand}, {"highlights", kBand}, {"preserveLuminosity", "true"}};
// The nine bands stand in the order of the array form, from reds at 0 to blacks at 8, the
// positions that the key test at the end expects.
const std::vector<std::pair<std::string, std::string>> kSelective = {
    {"reds", kInks},     {"yellows", kInks}, {"greens", kInks},   {"cyans", kInks}, {"blues", kInks},
    {"magentas", kInks}, {"whites", kInks},  {"neutrals", kInks}, {"blacks", kInks}};

// Called without changes, these three return the record with its defaults, which is also how they
// are nested in the outer record below.
std::string mixer(const std::map<std::string, std::string>& changes = {}) { return written(kMixer, changes); }
std::string balance(const std::map<std::string, std::string>& changes = {}) { return written(kBalance, changes); }
std::string selective(const std::map<std::string, std::string>& changes = {}) { return written(kSelective, changes); }

// The four limits are whole numbers and print without a decimal point, while gamma is a float and
// prints as 1.0. Expected texts must keep that difference.
const std::string kLevels = R"({"channel":"rgb","inBlack":0,"inWhite":255,"gamma":1.0,"outBlack":0,"outWhite":255})";

// Gives the outer record with its twelve members. A change replaces a whole member, not a part of
// it, so a row that alters one number of levels must still spell out all six levels members.
std::string corrected(const std::map<std::string, std::string>& changes = {}) {
  return written(
      {
          {"exposure", R"({"exposure":0.0,"offset":0.0})"},
          {"levels", kLevels},
          {"brightnessContrast", R"({"brightness":0.0,"contrast":0.0})"},
          {"curves", R"({"channel":"rgb","points":[{"x":0.0,"y":0.0},{"x":255.0,"y":255.0}]})"},
          {"shadowsHighlights", R"({"shadows":0.0,"highlights":0.0})"},
          {"channelMixer", mixer()},
          {"blackAndWhite", R"({"reds":40.0,"yellows":60.0,"greens":40.0,"cyans":60.0,"blues":20.0,"magentas":80.0,)"
                            R"("tintRed":0,"tintGreen":0,"tintBlue":0,"tintStrength":0.0})"},
          {"hueSaturation", R"({"band":"master","hue":0.0,"saturation":0.0,"lightness":0.0})"},
          {"colorBalance", balance()},
          {"selectiveColor", selective()},
          {"vibrance", R"({"vibrance":0.0,"saturation":0.0})"},
          {"photoFilter", R"({"tintRed":234,"tintGreen":159,"tintBlue":62,"density":0.0,"preserveLuminosity":true})"},
      },
      changes);
}

// An absent member, or an array that stops early, takes its defaults, but an explicit null is an
// error. Member errors arrive without a prefix, so a null vibrance names VibranceParameters and
// not the outer record. In text the column is that of the last character read: in
// {"vibrance":null} the null fills columns 13 to 16, hence 16. The last row expects the
// blackAndWhite error although vibrance comes first in the text, so it is run on a parsed value.
TEST(ImageCorrectionParameters, EveryMemberPresentAndMemberErrorsPassThrough) {
  run_rows<ImageCorrectionParameters>({
      reads("{}", AllContexts, corrected()),
      reads("[]", AllContexts, corrected()),
      reads(R"({"hueSaturation":{"band":"reds","hue":30}})", AllContexts,
            corrected({{"hueSaturation", R"({"band":"reds","hue":30.0,"saturation":0.0,"lightness":0.0})"}})),
      // Unknown keys (a differently cased member among them) are skipped with their values.
      reads(R"({"levels":{"gamma":0.8},"Levels":5,"sharpen":[1]})", AllContexts,
            corrected({{"levels",
                        R"({"channel":"rgb","inBlack":0,"inWhite":255,"gamma":0.8,"outBlack":0,"outWhite":255})"}})),
      // By position, each member in either of its own forms.
      reads(R"([{"offset":-1},["g",10,245]])", AllContexts,
            corrected(
                {{"exposure", R"({"exposure":0.0,"offset":-1.0})"},
                 {"levels", R"({"channel":"g","inBlack":10,"inWhite":245,"gamma":1.0,"outBlack":0,"outWhite":255})"}})),
      fails("[{},{},{},{},{},{},{},{},{},{},{},{},{}]", FromValue,
            "invalid length 13, expected fewer elements in array"),
      fails("null", FromValue | FromBuffered, "invalid type: null, expected struct ImageCorrectionParameters"),
      fails("null", FromText, "invalid type: null, expected struct ImageCorrectionParameters at line 1 column 4"),
      fails(R"({"vibrance":null})", FromValue | FromBuffered, "invalid type: null, expected struct VibranceParameters"),
      fails(R"({"vibrance":null})", FromText,
            "invalid type: null, expected struct VibranceParameters at line 1 column 16"),
      fails(R"({"photoFilter":"warm"})", FromValue,
            "invalid type: string \"warm\", expected struct PhotoFilterParameters"),
      fails(R"({"curves":{"points":[[0,0],[10]]}})", FromValue,
            "invalid length 1, expected struct CurvePoint with 2 elements"),
      fails(R"({"selectiveColor":{"blues":{"cyan":"10"}}})", FromValue, "invalid type: string \"10\", expected f32"),
      // The first failing member in key order.
      fails(R"({"vibrance":null,"blackAndWhite":{"tintRed":"x"}})", FromValue, "expected numeric value"),
  });
}

// Here the same member error does get a prefix, added on the way through the dispatcher, so that
// the caller can tell which effect refused its parameters.
TEST(ImageCorrectionParameters, DispatcherNamesTheEffect) {
  // Folds both outcomes into one string, so success and failure can be compared in the same way;
  // the rendered pixels themselves are not looked at.
  auto dispatch = [](const char* parameters) {
    // A 2 by 2 picture at four bytes per pixel needs exactly 16 bytes.
    const Bytes pixels(16);
    const json::Value value = parse(parameters).value();
    CpuEffectCall call{.effect_type = "image_correction",
                       .pixels = pixels,
                       .width = 2,
                       .height = 2,
                       .parameters = value,
                       .effect_id = "e"};
    auto out = dispatch_effect_cpu(call);
    return out.ok() ? std::string("rendered") : out.error();
  };
  // The channel l is valid for curves but not for levels, so this also keeps the two channel lists
  // apart.
  EXPECT_EQ(dispatch(R"({"levels":{"channel":"l"}})"),
            "Invalid image correction parameters: unknown variant `l`, expected one of `rgb`, `r`, `g`, `b`");
  // An empty object is a full set of defaults and must be accepted by the effect, not just by the
  // reader.
  EXPECT_EQ(dispatch("{}"), "rendered");
}

// Stops right after the gamma key, so a row appends the gamma value and the two output limits to
// complete the record.
const std::string kLevelsOut = R"({"channel":"rgb","inBlack":0,"inWhite":255,"gamma":)";

// The limits and gamma follow different number rules. A limit is rounded, then clamped: -20 gives
// 0, 300 gives 255, 250.5 gives 251 and 200.4999 gives 200, and the pair 251 and 200 stays in that
// order. A bad limit says "expected numeric value", a bad gamma "expected f32". A channel may be a
// string or an object with one key whose value is null, so {"b":null} reads as b; two keys or a
// value other than null fail.
TEST(ToneAdjustments, Levels) {
  run_rows<LevelsParameters>({
      // Lenient limits: rounded half away from zero, held to 0..255, never ordered.
      reads(R"({"inBlack":-20,"inWhite":300,"outBlack":250.5,"outWhite":200.4999})", AllContexts,
            R"({"channel":"rgb","inBlack":0,"inWhite":255,"gamma":1.0,"outBlack":251,"outWhite":200})"),
      reads(R"(["g",10,245])", AllContexts,
            R"({"channel":"g","inBlack":10,"inWhite":245,"gamma":1.0,"outBlack":0,"outWhite":255})"),
      reads(R"({"gamma":2,"Gamma":3})", AllContexts, kLevelsOut + R"(2.0,"outBlack":0,"outWhite":255})"),
      reads(R"({"channel":{"b":null}})", AllContexts,
            R"({"channel":"b","inBlack":0,"inWhite":255,"gamma":1.0,"outBlack":0,"outWhite":255})"),
      fails(R"({"channel":"l"})", FromValue, "unknown variant `l`, expected one of `rgb`, `r`, `g`, `b`"),
      fails(R"({"channel":"RGB"})", FromText,
            "unknown variant `RGB`, expected one of `rgb`, `r`, `g`, `b` at line 1 column 16"),
      fails(R"({"channel":{"rgb":null,"r":null}})", FromValue, "invalid value: map, expected map with a single key"),
      fails(R"({"channel":{"r":1}})", FromValue, "invalid type: integer `1`, expected unit"),
      fails(R"({"channel":2})", FromValue, "invalid type: integer `2`, expected string or map"),
      fails(R"({"gamma":null})", FromValue, "invalid type: null, expected f32"),
      fails(R"({"inWhite":null})", FromValue, "expected numeric value"),
      fails(R"({"outBlack":"10"})", FromValue, "expected numeric value"),
      fails(R"(["rgb",0,255,1,0,255,0])", FromValue, "invalid length 7, expected fewer elements in array"),
  });
  // Beyond the f32 range is an infinity, kept for the effect to refuse or clamp.
  EXPECT_TRUE(std::isinf(levels_parameters_from_value(parse(R"({"gamma":1e40})").value())->gamma));
}

// Points given by the caller replace the default line from (0,0) to (255,255) as a whole. Unlike
// the adjustment records, a point has no defaults: both coordinates are required, so {} fails on
// x, {"x":1} on y, and an array must hold exactly two numbers. Unknown keys such as tangent are
// still skipped.
TEST(ToneAdjustments, CurvesAndTheirPoints) {
  run_rows<CurvesParameters>({
      // A given list is kept as it is, also empty, unsorted or beyond 0..255.
      reads(R"({"channel":"l","points":[]})", AllContexts, R"({"channel":"l","points":[]})"),
      reads(R"({"points":[[10,20],{"x":128,"y":100,"tangent":1},[300,-5]],"redPoints":[1]})", AllContexts,
            R"({"channel":"rgb","points":[{"x":10.0,"y":20.0},{"x":128.0,"y":100.0},{"x":300.0,"y":-5.0}]})"),
      fails(R"({"points":[{}]})", FromValue, "missing field `x`"),
      fails(R"({"points":[{"x":1}]})", FromValue, "missing field `y`"),
      fails(R"({"points":[[]]})", FromValue, "invalid length 0, expected struct CurvePoint with 2 elements"),
      fails(R"({"points":[[1,2,3]]})", FromValue, "invalid length 3, expected fewer elements in array"),
      fails(R"({"points":[5]})", FromValue, "invalid type: integer `5`, expected struct CurvePoint"),
      fails(R"({"points":{}})", FromValue, "invalid type: map, expected a sequence"),
      fails(R"({"points":null})", FromText, "invalid type: null, expected a sequence at line 1 column 14"),
      fails(R"({"channel":"a"})", FromValue, "unknown variant `a`, expected one of `rgb`, `r`, `g`, `b`, `l`"),
  });
  // The list reader can also be called by itself on a bare array, without the record around it.
  EXPECT_EQ(curve_points_from_value(parse("[[1,2]]").value())->size(), 1u);
}

// These records hold nothing but floats, so whole numbers come out with a decimal point, 35 as
// 35.0, and strings or booleans are refused, not converted.
TEST(ToneAdjustments, PlainNumberRecords) {
  // An array may be shorter than the record, and [12.5] leaves highlights at 0.0, but a third
  // element is refused.
  run_rows<ShadowsHighlightsParameters>({
      reads(R"({"shadows":35})", AllContexts, R"({"shadows":35.0,"highlights":0.0})"),
      reads("[12.5]", AllContexts, R"({"shadows":12.5,"highlights":0.0})"),
      fails("[1,2,3]", FromValue, "invalid length 3, expected fewer elements in array"),
      fails(R"({"highlights":"1"})", FromValue, "invalid type: string \"1\", expected f32"),
      fails("7", FromValue, "invalid type: integer `7`, expected struct ShadowsHighlightsParameters"),
  });
  // The first array element is the exposure and the second the offset; negative values pass
  // unchanged.
  run_rows<ExposureParameters>({
      reads("[-1.5,0.25]", AllContexts, R"({"exposure":-1.5,"offset":0.25})"),
      fails(R"({"offset":true})", FromValue, "invalid type: boolean `true`, expected f32"),
  });
  // Output follows the declared order even when contrast is given first, and neither 150 nor -120
  // is clamped. The row with []1 applies to text alone, since the array is complete after two
  // characters and the leftover at column 3 would never reach a parsed value.
  run_rows<BrightnessContrastParameters>({
      reads(R"({"contrast":-120,"brightness":150})", AllContexts, R"({"brightness":150.0,"contrast":-120.0})"),
      fails("[]1", FromText, "trailing characters at line 1 column 3"),
  });
}

// An output left out altogether keeps its default, but one that is given must have all four
// numbers, since filling the gaps is not allowed here. In text a missing field is reported at the
// closing brace of that output, column 43 in the row below, because only there is it known to be
// missing. Elements are read before the length is judged: six elements with a null output report
// the null, while six with valid outputs report the length.
TEST(ColorAdjustments, ChannelMixerOutputsAreWholeOrAbsent) {
  run_rows<ChannelMixerParameters>({
      reads("[true]", AllContexts, mixer({{"monochrome", "true"}})),
      reads("[false,[0,100,0,0]]", AllContexts,
            mixer({{"outputRed", R"({"red":0.0,"green":100.0,"blue":0.0,"constant":0.0})"}})),
      // No clamping; a differently cased key is skipped.
      reads(R"({"outputMono":[250,-40,0,-10],"OutputRed":{}})", AllContexts,
            mixer({{"outputMono", R"({"red":250.0,"green":-40.0,"blue":0.0,"constant":-10.0})"}})),
      fails(R"({"outputRed":{}})", FromValue, "missing field `red`"),
      fails(R"({"outputRed":{"red":50,"blue":0}})", FromValue, "missing field `green`"),
      fails(R"({"outputGreen":{"red":0,"green":1,"blue":0}})", FromText,
            "missing field `constant` at line 1 column 43"),
      fails(R"({"outputRed":[100,0,0]})", FromValue,
            "invalid length 3, expected struct ChannelMixerOutput with 4 elements"),
      fails(R"({"outputBlue":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"outputRed":null})", FromValue, "invalid type: null, expected struct ChannelMixerOutput"),
      fails(R"({"monochrome":1})", FromValue, "invalid type: integer `1`, expected a boolean"),
      fails("[false,null,null,null,null,null]", FromValue, "invalid type: null, expected struct ChannelMixerOutput"),
      fails("[false,[1,0,0,0],[0,1,0,0],[0,0,1,0],[1,1,1,0],0]", FromValue,
            "invalid length 6, expected fewer elements in array"),
  });
}

// In contrast to the mixer outputs, a band may be given in part: {"cyanRed":20} leaves the other
// two at 0.0, and [10,-5] fills the first two by position.
TEST(ColorAdjustments, ColorBalanceBandsArePartial) {
  // The full band expected when just cyanRed is given, as a change must replace the complete text
  // of the shadows member.
  const std::string shadows20 = R"({"cyanRed":20.0,"magentaGreen":0.0,"yellowBlue":0.0})";
  run_rows<ColorBalanceParameters>({
      reads(R"({"shadows":{"cyanRed":20}})", AllContexts, balance({{"shadows", shadows20}})),
      reads(R"({"preserveLuminosity":false})", AllContexts, balance({{"preserveLuminosity", "false"}})),
      reads("[{},{},{},false]", AllContexts, balance({{"preserveLuminosity", "false"}})),
      reads(R"({"midtones":[10,-5]})", AllContexts,
            balance({{"midtones", R"({"cyanRed":10.0,"magentaGreen":-5.0,"yellowBlue":0.0})"}})),
      fails(R"({"midtones":[1,2,3,4]})", FromValue, "invalid length 4, expected fewer elements in array"),
      fails(R"({"highlights":null})", FromValue, "invalid type: null, expected struct ColorBalanceBand"),
      fails(R"({"preserveLuminosity":"yes"})", FromValue, "invalid type: string \"yes\", expected a boolean"),
      fails("[{},{},{},true,1]", FromValue, "invalid length 5, expected fewer elements in array"),
  });
}

// Arrays can be nested, and both levels may stop early: [[1,0,0,0],[0,2]] sets reds and yellows,
// gives yellows a magenta of 2.0 and leaves the other seven bands alone. The capitalised Reds must
// not overwrite reds. Ten empty bands are valid one by one, so that row fails purely on the
// length.
TEST(ColorAdjustments, SelectiveColorBands) {
  run_rows<SelectiveColorParameters>({
      reads(R"({"reds":{"cyan":-20,"black":5}})", AllContexts,
            selective({{"reds", R"({"cyan":-20.0,"magenta":0.0,"yellow":0.0,"black":5.0})"}})),
      reads(R"({"reds":[10,0,0,0],"Reds":[99,0,0,0]})", AllContexts,
            selective({{"reds", R"({"cyan":10.0,"magenta":0.0,"yellow":0.0,"black":0.0})"}})),
      reads("[[1,0,0,0],[0,2]]", AllContexts,
            selective({{"reds", R"({"cyan":1.0,"magenta":0.0,"yellow":0.0,"black":0.0})"},
                       {"yellows", R"({"cyan":0.0,"magenta":2.0,"yellow":0.0,"black":0.0})"}})),
      fails(R"({"neutrals":[1,2,3,4,5]})", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"({"blues":{"cyan":"10"}})", FromValue, "invalid type: string \"10\", expected f32"),
      fails(R"({"whites":5})", FromValue, "invalid type: integer `5`, expected struct SelectiveBand"),
      fails("[[],[],[],[],[],[],[],[],[],[]]", FromValue, "invalid length 10, expected fewer elements in array"),
      fails("null", FromValue, "invalid type: null, expected struct SelectiveColorParameters"),
  });
}

// Groups four small records that differ mainly in their first member: a named band, a plain float
// or a colour component held to a byte.
TEST(ColorAdjustments, HueSaturationVibranceBlackAndWhitePhotoFilter) {
  // The band takes the same two forms as the levels channel, a string or an object with a single
  // null member; an empty object has no key to name a band and fails.
  run_rows<HueSaturationParameters>({
      reads(R"(["blues",10,-20,5])", AllContexts, R"({"band":"blues","hue":10.0,"saturation":-20.0,"lightness":5.0})"),
      reads(R"({"band":{"cyans":null}})", AllContexts,
            R"({"band":"cyans","hue":0.0,"saturation":0.0,"lightness":0.0})"),
      fails(R"({"band":"Reds"})", FromValue,
            "unknown variant `Reds`, expected one of `master`, `reds`, `yellows`, `greens`, `cyans`, `blues`, "
            "`magentas`"),
      fails(R"({"band":{}})", FromValue, "invalid value: map, expected map with a single key"),
      fails(R"({"band":3})", FromValue, "invalid type: integer `3`, expected string or map"),
  });
  // Null does not stand for the default: vibrance has to be left out to get 0.0.
  run_rows<VibranceParameters>({
      reads("[1,2]", AllContexts, R"({"vibrance":1.0,"saturation":2.0})"),
      fails(R"({"vibrance":null})", FromValue, "invalid type: null, expected f32"),
  });
  // Tints are rounded and then clamped: 255.5 and 1e12 end at 255, and -0.6 at 0. The weights and
  // tintStrength are kept as given, so -50 and 2 survive. The record has ten members, so the
  // eleventh element is refused.
  run_rows<BlackAndWhiteParameters>({
      reads(R"({"reds":-50,"tintRed":255.5,"tintGreen":1e12,"tintBlue":-0.6,"tintStrength":2})", AllContexts,
            R"({"reds":-50.0,"yellows":60.0,"greens":40.0,"cyans":60.0,"blues":20.0,"magentas":80.0,)"
            R"("tintRed":255,"tintGreen":255,"tintBlue":0,"tintStrength":2.0})"),
      fails(R"({"tintBlue":"5"})", FromValue, "expected numeric value"),
      fails("[40,60,40,60,20,80,0,0,0,0,1]", FromValue, "invalid length 11, expected fewer elements in array"),
  });
  // The tint follows the same rule, 300.4 to 255, -5 to 0 and 12.5 to 13. The array [200] replaces
  // the red part alone and leaves 159 and 62 from the default colour.
  run_rows<PhotoFilterParameters>({
      reads(R"({"tintRed":300.4,"tintGreen":-5,"tintBlue":12.5})", AllContexts,
            R"({"tintRed":255,"tintGreen":0,"tintBlue":13,"density":0.0,"preserveLuminosity":true})"),
      reads("[200]", AllContexts,
            R"({"tintRed":200,"tintGreen":159,"tintBlue":62,"density":0.0,"preserveLuminosity":true})"),
      fails(R"({"tintRed":null})", FromValue, "expected numeric value"),
      fails(R"({"preserveLuminosity":"true"})", FromValue, "invalid type: string \"true\", expected a boolean"),
  });
  // The band reader is called directly here to check the enum value itself, which the text
  // comparisons above show only by name.
  EXPECT_EQ(hue_saturation_band_from_value(parse(R"("greens")").value()).value(), HueSaturationBand::Greens);
}

// Each key names its field's position, which is also its array index; any other key the count.
TEST(ImageCorrectionKeys, PositionsInDeclarationOrder) {
  // The second number is a position for a known key and the member count for an unknown one:
  // levels has six members, so Gamma gives 6, and an ink name such as cyan is unknown to a balance
  // band of three and gives 3. Inserting or moving a member shifts these numbers together with the
  // array form.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {identify_levels_field("channel"), 0},
      {identify_levels_field("gamma"), 3},
      {identify_levels_field("Gamma"), 6},
      {identify_channel_mixer_field("monochrome"), 0},
      {identify_channel_mixer_field("outputMono"), 4},
      {identify_channel_mixer_field("OutputRed"), 5},
      {identify_channel_mixer_output_field("constant"), 3},
      {identify_channel_mixer_output_field("alpha"), 4},
      {identify_color_balance_field("preserveLuminosity"), 3},
      {identify_color_balance_field(""), 4},
      {identify_color_balance_band_field("yellowBlue"), 2},
      {identify_color_balance_band_field("cyan"), 3},
      {identify_selective_band_field("black"), 3},
      {identify_selective_band_field("Black"), 4},
      {identify_selective_color_field("blacks"), 8},
      {identify_selective_color_field("ignore"), 9},
  };
  // The index is printed because the table keeps just the results, not the keys, and a failure
  // would otherwise show two bare numbers.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

}  // namespace
}  // namespace qv::effects
