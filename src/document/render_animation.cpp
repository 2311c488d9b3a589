/*
 * Ties the render form of a keyframe animation to JSON. A project holds tracks and a track holds
 * keyframes, and each level has one table that serves both reading and writing, so a change to a
 * table alters both directions. The readers take an already parsed value and give back either the
 * typed form or an error, while the two serializers write one track or one keyframe as compact
 * text. Every table is a function-local static, built on the first call and shared by reference
 * afterwards.
 */
#include "document/render_animation.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const EnumDesc& enum_desc(const KeyframeInterpolation*) {
  // The texts pair with the enumerators by position: index 3 is both "ease-in-out" and
  // `EaseInOut`. A new easing has to take the same place in both lists.
  static const EnumDesc d =
      make_enum("KeyframeInterpolation", {"linear", "ease-in", "ease-out", "ease-in-out", "step", "custom"});
  return d;
}

const RecordDesc& record_desc(const RenderKeyframe*) {
  using K = RenderKeyframe;
  // The order of the entries is the numbering that `identify_keyframe_field` reports, so moving
  // one renumbers the rest. Nothing here ties `bezier` to the "custom" interpolation; either can
  // arrive without the other.
  static const RecordDesc d = record<K>("Keyframe", {
                                                        field<&K::id>("id"),
                                                        field<&K::name>("name").omit_if_none(),
                                                        field<&K::timestamp>("timestamp"),
                                                        field<&K::value>("value"),
                                                        field<&K::interpolation>("interpolation"),
                                                        field<&K::bezier>("bezier").defaulted().omit_if_none(),
                                                        field<&K::disabled>("disabled").defaulted().omit_if_default(),
                                                    });
  return d;
}

const RecordDesc& record_desc(const RenderAnimationTrack*) {
  using T = RenderAnimationTrack;
  // The preview warm-up hashes text written from this table, so renaming, reordering or newly
  // omitting a field changes that hash even for the same animation.
  static const RecordDesc d = record<T>("AnimationTrack", {
                                                              field<&T::id>("id"),
                                                              field<&T::effect_id>("effectId"),
                                                              field<&T::parameter_path>("parameterPath"),
                                                              field<&T::keyframes>("keyframes"),
                                                              field<&T::step>("step").defaulted().omit_if_none(),
                                                          });
  return d;
}

const RecordDesc& record_desc(const RenderAnimationProject*) {
  using A = RenderAnimationProject;
  // Only `frameStep` may be left out, and then stays 1. No range is checked here: a zero duration
  // or a negative frame rate passes through to the commands.
  static const RecordDesc d = record<A>("AnimationProject", {
                                                                field<&A::id>("id"),
                                                                field<&A::name>("name"),
                                                                field<&A::duration>("duration"),
                                                                field<&A::frame_rate>("frameRate"),
                                                                field<&A::frame_step>("frameStep").defaulted(),
                                                                field<&A::tracks>("tracks"),
                                                                field<&A::created_at>("createdAt"),
                                                                field<&A::updated_at>("updatedAt"),
                                                            });
  return d;
}

Result<RenderAnimationProject, JsonError> animation_project_from_value(const Value& v) {
  return from_value<RenderAnimationProject>(v);
}
Result<std::vector<RenderAnimationTrack>, JsonError> animation_tracks_from_value(const Value& v) {
  return from_value<std::vector<RenderAnimationTrack>>(v);
}
Result<std::vector<RenderKeyframe>, JsonError> keyframes_from_value(const Value& v) {
  return from_value<std::vector<RenderKeyframe>>(v);
}
Result<KeyframeInterpolation, JsonError> keyframe_interpolation_from_value(const Value& v) {
  return from_value<KeyframeInterpolation>(v);
}
Result<std::optional<std::array<double, 4>>, JsonError> keyframe_bezier_from_value(const Value& v) {
  return from_value<std::optional<std::array<double, 4>>>(v);
}
// A track's text includes its keyframes, so a change to the keyframe table also changes what is
// written here.
std::string serialize_animation_track(const RenderAnimationTrack& t) { return to_compact(t); }
std::string serialize_keyframe(const RenderKeyframe& k) { return to_compact(k); }

}  // namespace qv::document
