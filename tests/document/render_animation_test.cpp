// The render form of the keyframe animation and the preview catalogue's animation, as rows
// of the record runner.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "document/render_animation.hpp"
#include "document/spec_animation.hpp"
#include "golden.hpp"
#include "json/text.hpp"
#include "object_text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

// The extra members go in ahead of the tracks and have to bring their own leading comma. Duration
// and frame rate are whole numbers on purpose, as the output must show them as 10.0 and 30.0.
std::string project(const std::string& tracks, const std::string& extra = "") {
  return R"({"id":"a","name":"Anim","duration":10,"frameRate":30)" + extra + R"(,"tracks":)" + tracks +
         R"(,"createdAt":"t0","updatedAt":"t1"})";
}
// The frame step is written even when the input had none, hence the default of 1 here.
std::string project_out(const std::string& tracks, const std::string& step = "1") {
  return R"({"id":"a","name":"Anim","duration":10.0,"frameRate":30.0,"frameStep":)" + step + R"(,"tracks":)" + tracks +
         R"(,"createdAt":"t0","updatedAt":"t1"})";
}
// Wraps a list of keyframes in a list of one track, ready to be passed to either project helper.
std::string track(const std::string& keyframes) {
  return R"([{"id":"t","effectId":"e1","parameterPath":"color","keyframes":)" + keyframes + "}]";
}
// The common tail of the unknown-variant messages, in the order in which the reader lists the
// names.
const std::string interpolations = "expected one of `linear`, `ease-in`, `ease-out`, `ease-in-out`, `step`, `custom`";

// Members that the render form does not use are skipped without a look at their contents, so a
// preset instance list of [1] is no fault. Curve numbers become doubles, 0 turning into 0.0, but a
// keyframe's value keeps its form. Four array elements report length 5, because the frame step at
// index 4 has a default and the tracks at 5 are the first required place left.
TEST(RenderAnimation, Project) {
  run_rows<RenderAnimationProject>({
      reads(project("[]"), AllContexts, project_out("[]")),
      reads(
          project("[]", R"(,"dropLastFrame":true,"presetInstances":[1],"timelineCollapsedGroups":null,"frameStep":2)"),
          AllContexts, project_out("[]", "2")),
      reads(project(track("[]")), AllContexts, project_out(track("[]"))),
      reads(project(track(
                R"([{"id":"k","timestamp":0,"value":[255,0,0,255],"interpolation":"custom","presetInstanceId":"p"},)"
                R"({"id":"k2","name":"n","timestamp":1.5,"value":{"a":1},"interpolation":"ease-in-out",)"
                R"("bezier":[0,0.5,1,1],"disabled":true}])")),
            AllContexts,
            project_out(track(R"([{"id":"k","timestamp":0.0,"value":[255,0,0,255],"interpolation":"custom"},)"
                              R"({"id":"k2","name":"n","timestamp":1.5,"value":{"a":1},"interpolation":"ease-in-out",)"
                              R"("bezier":[0.0,0.5,1.0,1.0],"disabled":true}])"))),
      reads(R"(["a","Anim",10,30,1,[],"t0","t1"])", AllContexts, project_out("[]")),
      fails("null", FromTree, "invalid type: null, expected struct AnimationProject"),
      fails(R"(["a","Anim",10,30])", FromTree, "invalid length 5, expected struct AnimationProject with 8 elements"),
      fails(R"(["a","Anim",10,30,1,[],"t0","t1",null])", FromValue,
            "invalid length 9, expected fewer elements in array"),
      fails(R"({"id":"a","name":"Anim","duration":10,"frameRate":30,"createdAt":"c","updatedAt":"u"})", FromTree,
            "missing field `tracks`"),
      fails(project(track(R"([{"id":"k","timestamp":0,"value":1,"interpolation":"Linear"}])")), FromTree,
            "unknown variant `Linear`, " + interpolations),
      fails(project(track(R"([{"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":[1,2]}])")), FromTree,
            "invalid length 2, expected an array of length 4"),
      fails(project(track(R"([{"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":[1,2,3,4,5]}])")),
            FromValue, "invalid length 5, expected fewer elements in array"),
      fails(project(track(R"([{"id":"k","timestamp":0,"interpolation":"step"}])")), FromTree, "missing field `value`"),
      fails(project("[]", R"(,"frameStep":1.0)"), FromTree, "invalid type: floating point `1.0`, expected u32"),
      fails(project(R"([["t","e","p"]])"), FromTree,
            "invalid length 3, expected struct AnimationTrack with 5 elements"),
      fails(project(track(R"([["k",null,0,1]])")), FromTree,
            "invalid length 4, expected struct Keyframe with 7 elements"),
  });
}

// The smallest complete keyframe, already in the writer's order and number forms, so it serves as
// input and as expected output. Error columns below are counted in this text, so a change to a
// member moves them.
const ObjectText keyframe{{{"id", R"("k")"}, {"timestamp", "0.0"}, {"value", "1"}, {"interpolation", R"("linear")"}}};

TEST(RenderAnimation, Keyframes) {
  // The unchanged text, expected from inputs that say the same thing in another form.
  const std::string k = keyframe.text();
  // Gives the base text with one member set, leaving the shared base as it is, so no row affects
  // the next.
  auto with = [](std::string_view key, std::string value) { return keyframe.with(key, std::move(value)).text(); };
  // 18446744073709551615 is the largest unsigned 64-bit integer and would be rounded if it passed
  // through a double. Null is a real value for the value member, means absent for the name and
  // curve, and is refused for the timestamp and flag. In the text rows, the interpolation starts
  // at column 53: a bare 3 fails there, and the unknown "bezier" at its closing quote in column
  // 60.
  run_rows<RenderKeyframe>({
      // The array form may stop before the curve and the flag, but holds the name's place.
      reads(R"(["k",null,0.0,1,"linear"])", AllContexts, k),
      reads(R"(["k","n",0,1,"custom",[0,0,1,1]])", AllContexts,
            R"({"id":"k","name":"n","timestamp":0.0,"value":1,"interpolation":"custom","bezier":[0.0,0.0,1.0,1.0]})"),
      reads(R"(["k",null,0,1,"linear",null,true])", AllContexts, with("disabled", "true")),
      // Every value is kept as it came, its kind of number too.
      reads(with("value", "-2"), AllContexts, with("value", "-2")),
      reads(with("value", "18446744073709551615"), AllContexts, with("value", "18446744073709551615")),
      reads(with("value", R"({"b":[1,2.5],"a":"red"})"), AllContexts, with("value", R"({"a":"red","b":[1,2.5]})")),
      reads(keyframe.with("value", "null")
                .with("name", "null")
                .with("bezier", "null")
                .with("presetInstanceId", R"("p")")
                .text(),
            AllContexts, with("value", "null")),
      reads(with("interpolation", R"({"step":null})"), AllContexts, with("interpolation", R"("step")")),
      reads(with("timestamp", "2"), AllContexts, with("timestamp", "2.0")),
      fails(R"(["k",0.5,1,"linear"])", FromTree, "invalid type: floating point `0.5`, expected a string"),
      fails(R"(["k",null,0.5,1,"linear",null,false,0])", FromValue,
            "invalid length 8, expected fewer elements in array"),
      fails(R"(["k",null,0.5,1])", FromTree, "invalid length 4, expected struct Keyframe with 7 elements"),
      fails(with("interpolation", R"("bezier")"), FromTree, "unknown variant `bezier`, " + interpolations),
      fails(with("interpolation", R"("bezier")"), FromText,
            "unknown variant `bezier`, " + interpolations + " at line 1 column 60"),
      fails(with("interpolation", R"("Linear")"), FromTree, "unknown variant `Linear`, " + interpolations),
      fails(with("interpolation", R"({"step":1})"), FromTree, "invalid type: integer `1`, expected unit"),
      fails(with("interpolation", "{}"), FromTree, "invalid value: map, expected map with a single key"),
      fails(with("interpolation", "null"), FromTree, "invalid type: null, expected string or map"),
      fails(with("interpolation", "3"), FromText, "expected value at line 1 column 53"),
      fails(with("timestamp", R"("2")"), FromTree, R"(invalid type: string "2", expected f64)"),
      fails(with("timestamp", "null"), FromTree, "invalid type: null, expected f64"),
      fails(with("disabled", "null"), FromTree, "invalid type: null, expected a boolean"),
      fails(with("bezier", "[0.42,0,0.58]"), FromTree, "invalid length 3, expected an array of length 4"),
      fails(with("bezier", R"([0.42,0,"x",1])"), FromTree, R"(invalid type: string "x", expected f64)"),
      fails(with("bezier", "{}"), FromTree, "invalid type: map, expected an array of length 4"),
      fails(keyframe.without("value").text(), FromTree, "missing field `value`"),
      fails(keyframe.without("id").without("timestamp").text(), FromTree, "missing field `id`"),
      fails("true", FromTree, "invalid type: boolean `true`, expected struct Keyframe"),
  });
}

TEST(RenderAnimation, Tracks) {
  // Placed ahead of the base keyframe in a row below; both have the id "k", and its time of 2.0 is
  // later than the base's 0.0.
  const std::string later = keyframe.with("timestamp", "2.0").text();
  // The step is the fifth and last place, so a sixth element is too many even when it is null. The
  // tree reader reports the full length of 6, and the text reader stops at column 22, where that
  // sixth element begins. Keyframes have to be a list, as null is not taken for an empty one.
  run_rows<RenderAnimationTrack>({
      // A discrete parameter's step is kept (live values land on it); other members are not.
      reads(R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[],"step":1,"name":"x"})", AllContexts,
            R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[],"step":1.0})"),
      // Out of time order, and a repeated id, stay as sent.
      reads(R"(["t","e","p",[)" + later + "," + keyframe.text() + "]]", AllContexts,
            R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[)" + later + "," + keyframe.text() + "]}"),
      fails(R"(["t","e","p",[],null,null])", FromValue, "invalid length 6, expected fewer elements in array"),
      fails(R"(["t","e","p",[],null,null])", FromText, "trailing characters at line 1 column 22"),
      fails(R"({"id":"t","parameterPath":"p"})", FromTree, "missing field `effectId`"),
      fails(R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":null})", FromTree,
            "invalid type: null, expected a sequence"),
      fails(R"({"id":"t","effectId":"e","parameterPath":"p","keyframes":[{"timestamp":0,"value":1}]})", FromTree,
            "missing field `id`"),
  });
}

// Every interpolation kind, every kind of value, names, curves and disabled keyframes.
TEST(RenderAnimation, GoldenRoundTrip) {
  std::string text = testing::golden("animation_render.json");
  // Makes sure that the character removed next is the file's final line end and not part of the
  // JSON; the writers end without one.
  ASSERT_EQ(text.back(), '\n');
  text.pop_back();
  auto tracks = animation_tracks_from_value(*json::parse(text));
  ASSERT_TRUE(tracks.ok()) << tracks.error().display();
  ASSERT_EQ(tracks->size(), 3u);
  // The single-track writer makes no list, so the brackets and commas are added by hand. A length
  // above 1 means that a track already follows the opening bracket and a comma is due.
  std::string written = "[";
  for (const RenderAnimationTrack& t : *tracks)
    written += (written.size() > 1 ? "," : "") + serialize_animation_track(t);
  EXPECT_EQ(written + "]", text);
  // The same list read straight from text and written as a whole must give the same bytes as the
  // tracks written one by one.
  auto from_text = json::from_text<std::vector<RenderAnimationTrack>>(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().display();
  EXPECT_EQ(json::to_compact(*from_text), text);
  // The golden file's sixth keyframe of its first track has to stay the custom one with this
  // curve. The four numbers are compared exactly, as reading must not change them.
  const auto& custom = (*tracks)[0].keyframes[5];
  EXPECT_EQ(custom.interpolation, KeyframeInterpolation::Custom);
  EXPECT_EQ(custom.bezier, (std::array<double, 4>{0.42, 0, 0.58, 1}));
}

TEST(RenderAnimation, GoldenFaultFailsTheWholeList) {
  const std::string text = testing::golden("animation_render.json");
  // One curve is a number short and one interpolation name has a space at its end; names are
  // compared whole, with no trimming. Either fault sits inside a single keyframe, yet no track at
  // all is returned.
  const std::pair<std::string, std::string> cases[] = {
      {testing::planted(text, R"("bezier":[-0.5,2.0,1.5,-1.0])", R"("bezier":[-0.5,2.0,1.5])"),
       "invalid length 3, expected an array of length 4"},
      {testing::planted(text, R"("id":"c4","timestamp":0.25,"value":null,"interpolation":"ease-in-out")",
                        R"("id":"c4","timestamp":0.25,"value":null,"interpolation":"ease-in-out ")"),
       "unknown variant `ease-in-out `, " + interpolations},
  };
  // In step with the cases by index. The columns count bytes of the golden file's single line, so
  // an edit ahead of a changed keyframe moves them.
  const std::string positions[] = {" at line 1 column 1230", " at line 1 column 1140"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [bad, message] = cases[i];
    auto r = json::from_text<std::vector<RenderAnimationTrack>>(bad);
    ASSERT_FALSE(r.ok());
    // The text reader adds the position to the message; the same fault found in the value tree
    // below has the message alone.
    EXPECT_EQ(r.error().display(), message + positions[i]);
    auto v = animation_tracks_from_value(*json::parse(bad));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().display(), message);
  }
}

TEST(RenderAnimation, EntryPointsAndTrackWriter) {
  // A disabled flag of false is the default, so it is read here and missing from the text written
  // below.
  auto p = animation_project_from_value(*json::parse(project(
      track(R"([{"id":"k","timestamp":0.1,"value":[255,0,0,255],"interpolation":"linear","disabled":false}])"))));
  ASSERT_TRUE(p.ok()) << p.error().display();
  // The input has no frame step, so this is the default.
  EXPECT_EQ(p->frame_step, 1u);
  EXPECT_EQ(p->tracks[0].keyframes[0].interpolation, KeyframeInterpolation::Linear);
  EXPECT_EQ(
      serialize_animation_track(p->tracks[0]),
      R"({"id":"t","effectId":"e1","parameterPath":"color","keyframes":[{"id":"k","timestamp":0.1,"value":[255,0,0,255],"interpolation":"linear"}]})");
  // JSON has no NaN, so the writer puts null for the timestamp. That text does not read back as a
  // keyframe, since a null timestamp is refused.
  RenderKeyframe k{
      .id = "n", .timestamp = std::nan(""), .value = json::Value(true), .interpolation = KeyframeInterpolation::Step};
  EXPECT_EQ(serialize_keyframe(k), R"({"id":"n","timestamp":null,"value":true,"interpolation":"step"})");
  EXPECT_EQ(animation_tracks_from_value(*json::parse("{}")).error().display(),
            "invalid type: map, expected a sequence");
  // An empty list is a valid set of keyframes.
  EXPECT_EQ(keyframes_from_value(*json::parse("[]"))->size(), 0u);
  // The flag is the last of the seven fields, index 6. The preset instance id is not part of the
  // render form and gets 7, the number for a key to skip.
  EXPECT_EQ(identify_keyframe_field("disabled"), 6u);
  EXPECT_EQ(identify_keyframe_field("presetInstanceId"), 7u);
  // The names match by exact case, as the refused upper-case form of the same name shows.
  EXPECT_EQ(keyframe_interpolation_from_value(json::Value("ease-out")).value(), KeyframeInterpolation::EaseOut);
  EXPECT_EQ(keyframe_interpolation_from_value(json::Value("EASE-OUT")).error().display(),
            "unknown variant `EASE-OUT`, " + interpolations);
  // Null means that the keyframe has no curve, which is a success with an empty optional. Anything
  // else has to be an array of exactly four numbers.
  EXPECT_FALSE(keyframe_bezier_from_value(json::Value())->has_value());
  EXPECT_EQ(keyframe_bezier_from_value(*json::parse("[0.42,0,0.58,1]")).value(),
            (std::array<double, 4>{0.42, 0, 0.58, 1}));
  EXPECT_EQ(keyframe_bezier_from_value(*json::parse("[1,2,3,4,5]")).error().display(),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(keyframe_bezier_from_value(json::Value(1)).error().display(),
            "invalid type: integer `1`, expected an array of length 4");
}

// A null interpolation counts as absent and is not written back, and members may come in any
// order. The text positions show when a fault is found: a repeated key at its closing quote,
// column 24, and an extra element at its first character, column 9.
TEST(SpecAnimation, Records) {
  run_rows<SpecAnimation>({
      reads(R"({"duration":2,"tracks":[],"loop":true})", AllContexts, R"({"duration":2.0,"tracks":[]})"),
      reads("[1.5,[]]", AllContexts, R"({"duration":1.5,"tracks":[]})"),
      reads(
          R"({"tracks":[{"parameterPath":"amount","keyframes":[{"timestamp":0,"value":0},)"
          R"({"timestamp":1,"value":[1,2],"interpolation":"ease-in"},{"timestamp":2,"value":1,"interpolation":null}]}],"duration":2})",
          AllContexts,
          R"({"duration":2.0,"tracks":[{"parameterPath":"amount","keyframes":[{"timestamp":0.0,"value":0},)"
          R"({"timestamp":1.0,"value":[1,2],"interpolation":"ease-in"},{"timestamp":2.0,"value":1}]}]})"),
      fails(R"({"duration":2})", FromTree, "missing field `tracks`"),
      fails("{}", FromTree, "missing field `duration`"),
      fails("[1.5]", FromTree, "invalid length 1, expected struct SpecAnimation with 2 elements"),
      fails("[1.5,[],3]", FromText, "trailing characters at line 1 column 9"),
      fails(R"({"duration":1,"duration":2,"tracks":[]})", FromText, "duplicate field `duration` at line 1 column 24"),
      fails(R"({"duration":1,"tracks":[{"keyframes":[]}]})", FromTree, "missing field `parameterPath`"),
      fails(R"({"duration":1,"tracks":[{"parameterPath":"p","keyframes":[{"value":1}]}]})", FromTree,
            "missing field `timestamp`"),
  });
  // The leading space shows that the null is recognised after whitespace is skipped, not by
  // comparing the whole text.
  EXPECT_FALSE(read_spec_animation(" null")->has_value());
  EXPECT_EQ((*read_spec_animation(R"({"duration":2,"tracks":[]})"))->duration, 2.0);
  EXPECT_EQ(read_spec_tracks(R"([{"parameterPath":"p","keyframes":[]}])")->size(), 1u);
  // A missing member is known only once the object ends, so the position is that of its closing
  // brace, column 16.
  EXPECT_EQ(read_spec_keyframes(R"([{"timestamp":1}])").error().display(), "missing field `value` at line 1 column 16");
}

// Parameters left out become an empty object, while an explicit null stays null. The animation is
// written as null when there is none. The array form works at every level: [0,1] is a keyframe
// without interpolation, and [1] fails because the value is required.
TEST(SpecAnimation, PreviewSpec) {
  run_rows<PreviewSpec>({
      reads(R"(["k","blur"])", AllContexts,
            R"({"previewKey":"k","effectType":"blur","parameters":{},"animation":null})"),
      reads(R"(["k","blur",null,null])", AllContexts,
            R"({"previewKey":"k","effectType":"blur","parameters":null,"animation":null})"),
      reads(
          R"({"effectType":"wave","previewKey":"w","parameters":{"amp":2},"animation":[2,[["amp",[[0,1],[1,{"x":1},"linear"]]]]],"tags":["x"]})",
          AllContexts,
          R"({"previewKey":"w","effectType":"wave","parameters":{"amp":2},"animation":{"duration":2.0,"tracks":[{"parameterPath":"amp",)"
          R"("keyframes":[{"timestamp":0.0,"value":1},{"timestamp":1.0,"value":{"x":1},"interpolation":"linear"}]}]}})"),
      fails(R"(["k"])", FromTree, "invalid length 1, expected struct PreviewSpec with 4 elements"),
      fails(R"({"previewKey":"k"})", FromTree, "missing field `effectType`"),
      fails(R"(["k","blur",{},null,1])", FromValue, "invalid length 5, expected fewer elements in array"),
      fails(R"(["k","b",{},{"duration":2,"tracks":[{"parameterPath":"p","keyframes":[[1]]}]}])", FromTree,
            "invalid length 1, expected struct SpecKeyframe with 3 elements"),
  });
}

TEST(SpecAnimation, PreviewTracks) {
  // The interpolation is free text in a spec, so "Linear" and "wobble" pass the reader and are
  // settled when the tracks are built. The first track's keyframes are out of time order so that
  // sorting would show.
  auto spec = json::from_text<PreviewSpec>(
      R"({"previewKey":"k","effectType":"wave","animation":{"duration":2,"tracks":[)"
      R"({"parameterPath":"amp","keyframes":[{"timestamp":2,"value":1,"interpolation":"linear"},[0,0]]},)"
      R"({"parameterPath":"wave.phase","keyframes":[[0,"a","ease-in"],[1,{"b":1},"ease-out"],[1.5,3,"step"],)"
      R"([1.75,4,"ease-in-out"],[1.8,5,"custom"],[1.9,6,"Linear"],[2,7,"wobble"],[2,8,null]]}]}})");
  ASSERT_TRUE(spec.ok()) << spec.error().display();
  const PreviewAnimation built = build_preview_animation_tracks(*spec);
  EXPECT_EQ(built.duration, 2.0);
  // Has to hold before the tracks are indexed below.
  ASSERT_EQ(built.tracks.size(), 2u);
  // Ids by position, keyframes in the spec's order (not by time), the one effect's id.
  EXPECT_EQ(serialize_animation_track(built.tracks[0]),
            R"({"id":"preview-trk-0","effectId":"preview-fx","parameterPath":"amp","keyframes":[)"
            R"({"id":"preview-kf-0-0","timestamp":2.0,"value":1,"interpolation":"linear"},)"
            R"({"id":"preview-kf-0-1","timestamp":0.0,"value":0,"interpolation":"ease-in-out"}]})");
  const RenderAnimationTrack& second = built.tracks[1];
  EXPECT_EQ(second.id, "preview-trk-1");
  // The id is made of the track's index and then the keyframe's index within that track, both
  // counted from 0.
  EXPECT_EQ(second.keyframes[1].id, "preview-kf-1-1");
  // A value that is an object is carried over whole, not just numbers and text.
  EXPECT_EQ(json::to_compact(second.keyframes[1].value), R"({"b":1})");
  using enum KeyframeInterpolation;
  // A name the builder does not take becomes ease-in-out, as does a null. That includes "Linear"
  // by its capital letter, and "custom", for which a spec keyframe of time, value and
  // interpolation has no curve to give.
  const KeyframeInterpolation want[] = {EaseIn, EaseOut, Step, EaseInOut, EaseInOut, EaseInOut, EaseInOut, EaseInOut};
  // Compared first, because the loop indexes the keyframes by the length of the expected list.
  ASSERT_EQ(second.keyframes.size(), std::size(want));
  for (std::size_t k = 0; k < std::size(want); ++k) EXPECT_EQ(second.keyframes[k].interpolation, want[k]) << k;

  // A spec without an animation is a valid still preview: the builder answers no tracks and a
  // duration of 0 instead of an error.
  PreviewSpec still;
  still.animation = std::nullopt;
  const PreviewAnimation none = build_preview_animation_tracks(still);
  EXPECT_TRUE(none.tracks.empty());
  EXPECT_EQ(none.duration, 0.0);
}

}  // namespace
}  // namespace qv::document
