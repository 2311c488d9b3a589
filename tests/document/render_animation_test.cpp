// The render form of the keyframe animation and the preview catalogue's animation, as rows
// of the record runner.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "document/render_animation.hpp"
#include "document/spec_animation.hpp"
#include "json/text.hpp"
#include "record_runner.hpp"

namespace qv::document {
namespace {

using namespace qv::json::testing;

constexpr unsigned Tree = FromValue | FromBuffered;

std::string project(const std::string& tracks, const std::string& extra = "") {
  return R"({"id":"a","name":"Anim","duration":10,"frameRate":30)" + extra + R"(,"tracks":)" + tracks +
         R"(,"createdAt":"t0","updatedAt":"t1"})";
}
std::string project_out(const std::string& tracks, const std::string& step = "1") {
  return R"({"id":"a","name":"Anim","duration":10.0,"frameRate":30.0,"frameStep":)" + step + R"(,"tracks":)" + tracks +
         R"(,"createdAt":"t0","updatedAt":"t1"})";
}
std::string track(const std::string& keyframes) {
  return R"([{"id":"t","effectId":"e1","parameterPath":"color","keyframes":)" + keyframes + "}]";
}
const std::string interpolations = "expected one of `linear`, `ease-in`, `ease-out`, `ease-in-out`, `step`, `custom`";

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
      fails("null", Tree, "invalid type: null, expected struct AnimationProject"),
      fails(R"(["a","Anim",10,30])", Tree, "invalid length 5, expected struct AnimationProject with 8 elements"),
      fails(R"(["a","Anim",10,30,1,[],"t0","t1",null])", FromValue,
            "invalid length 9, expected fewer elements in array"),
      fails(R"({"id":"a","name":"Anim","duration":10,"frameRate":30,"createdAt":"c","updatedAt":"u"})", Tree,
            "missing field `tracks`"),
      fails(project(track(R"([{"id":"k","timestamp":0,"value":1,"interpolation":"Linear"}])")), Tree,
            "unknown variant `Linear`, " + interpolations),
      fails(project(track(R"([{"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":[1,2]}])")), Tree,
            "invalid length 2, expected an array of length 4"),
      fails(project(track(R"([{"id":"k","timestamp":0,"value":1,"interpolation":"step","bezier":[1,2,3,4,5]}])")),
            FromValue, "invalid length 5, expected fewer elements in array"),
      fails(project(track(R"([{"id":"k","timestamp":0,"interpolation":"step"}])")), Tree, "missing field `value`"),
      fails(project("[]", R"(,"frameStep":1.0)"), Tree, "invalid type: floating point `1.0`, expected u32"),
      fails(project(R"([["t","e","p"]])"), Tree, "invalid length 3, expected struct AnimationTrack with 4 elements"),
      fails(project(track(R"([["k",null,0,1]])")), Tree, "invalid length 4, expected struct Keyframe with 7 elements"),
  });
}

TEST(RenderAnimation, EntryPointsAndTrackWriter) {
  auto p = animation_project_from_value(*json::parse(project(
      track(R"([{"id":"k","timestamp":0.1,"value":[255,0,0,255],"interpolation":"linear","disabled":false}])"))));
  ASSERT_TRUE(p.ok()) << p.error().display();
  EXPECT_EQ(p->frame_step, 1u);
  EXPECT_EQ(p->tracks[0].keyframes[0].interpolation, KeyframeInterpolation::Linear);
  EXPECT_EQ(
      serialize_animation_track(p->tracks[0]),
      R"({"id":"t","effectId":"e1","parameterPath":"color","keyframes":[{"id":"k","timestamp":0.1,"value":[255,0,0,255],"interpolation":"linear"}]})");
  RenderKeyframe k{
      .id = "n", .timestamp = std::nan(""), .value = json::Value(true), .interpolation = KeyframeInterpolation::Step};
  EXPECT_EQ(serialize_keyframe(k), R"({"id":"n","timestamp":null,"value":true,"interpolation":"step"})");
  EXPECT_EQ(animation_tracks_from_value(*json::parse("{}")).error().display(),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(keyframes_from_value(*json::parse("[]"))->size(), 0u);
  EXPECT_EQ(identify_keyframe_field("disabled"), 6u);
  EXPECT_EQ(identify_keyframe_field("presetInstanceId"), 7u);
}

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
      fails(R"({"duration":2})", Tree, "missing field `tracks`"),
      fails("{}", Tree, "missing field `duration`"),
      fails("[1.5]", Tree, "invalid length 1, expected struct SpecAnimation with 2 elements"),
      fails("[1.5,[],3]", FromText, "trailing characters at line 1 column 9"),
      fails(R"({"duration":1,"duration":2,"tracks":[]})", FromText, "duplicate field `duration` at line 1 column 24"),
      fails(R"({"duration":1,"tracks":[{"keyframes":[]}]})", Tree, "missing field `parameterPath`"),
      fails(R"({"duration":1,"tracks":[{"parameterPath":"p","keyframes":[{"value":1}]}]})", Tree,
            "missing field `timestamp`"),
  });
  EXPECT_FALSE(read_spec_animation(" null")->has_value());
  EXPECT_EQ((*read_spec_animation(R"({"duration":2,"tracks":[]})"))->duration, 2.0);
  EXPECT_EQ(read_spec_tracks(R"([{"parameterPath":"p","keyframes":[]}])")->size(), 1u);
  EXPECT_EQ(read_spec_keyframes(R"([{"timestamp":1}])").error().display(), "missing field `value` at line 1 column 16");
}

}  // namespace
}  // namespace qv::document
