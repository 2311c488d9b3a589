/*
 * Maps the canvas and animation settings, tracks and keyframes of a document to and from JSON. One
 * description per type ties its members to their JSON keys, and the generic readers and writers
 * work from these descriptions. The functions further down are thin typed entry points: some read
 * from text, some from an already parsed value, and others write text or put an entry into an
 * existing object. A change to a description therefore reaches every one of these paths that
 * handles the type, and a renamed key no longer matches documents already saved.
 */
#include "document/animation.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

// The pointer parameter selects the overload by type and its value is unused. The function-local
// static is built at the first call, safely even when threads race for it, and the reference stays
// valid afterwards. The other descriptions here work the same way.
const EnumDesc& enum_desc(const CanvasColorSpace*) {
  static const EnumDesc d = make_enum("CanvasColorSpace", {"srgb", "display-p3"});
  return d;
}

const RecordDesc& record_desc(const ViewState*) {
  static const RecordDesc d = record<ViewState>(
      "ViewState",
      {field<&ViewState::zoom>("zoom"), field<&ViewState::pan_x>("panX"), field<&ViewState::pan_y>("panY")});
  return d;
}

// All four settings carry both marks, the default for reading and the omission for writing, so the
// two directions agree about an absent setting.
const RecordDesc& record_desc(const CanvasSettings*) {
  using C = CanvasSettings;
  static const RecordDesc d =
      record<C>("CanvasSettings", {
                                      field<&C::blank_color_space>("blankColorSpace").defaulted().omit_if_none(),
                                      field<&C::view_state>("viewState").defaulted().omit_if_none(),
                                      field<&C::preview_quality>("previewQuality").defaulted().omit_if_none(),
                                      field<&C::background_color>("backgroundColor").defaulted().omit_if_none(),
                                  });
  return d;
}

// The id, timestamp, value and interpolation carry no mark, unlike the rest. The name is omitted
// when there is none but is not marked as defaulted, in contrast to the curve and the preset id.
// The disabled flag is left out at its default value, not when empty.
const RecordDesc& record_desc(const Keyframe*) {
  using K = Keyframe;
  static const RecordDesc d =
      record<K>("Keyframe", {
                                field<&K::id>("id"),
                                field<&K::name>("name").omit_if_none(),
                                field<&K::timestamp>("timestamp"),
                                field<&K::value>("value"),
                                field<&K::interpolation>("interpolation"),
                                field<&K::bezier>("bezier").defaulted().omit_if_none(),
                                field<&K::preset_instance_id>("presetInstanceId").defaulted().omit_if_none(),
                                field<&K::disabled>("disabled").defaulted().omit_if_default(),
                            });
  return d;
}

// The step, like a keyframe's name, is omitted when there is none without being marked as
// defaulted.
const RecordDesc& record_desc(const AnimationTrack*) {
  using T = AnimationTrack;
  static const RecordDesc d = record<T>("AnimationTrack", {
                                                              field<&T::id>("id"),
                                                              field<&T::effect_id>("effectId"),
                                                              field<&T::parameter_path>("parameterPath"),
                                                              field<&T::keyframes>("keyframes"),
                                                              field<&T::step>("step").omit_if_none(),
                                                          });
  return d;
}

// The frame step is marked as defaulted but has no omission mark, so unlike the drop flag, the
// preset instances and the collapsed groups it is written even at its default.
const RecordDesc& record_desc(const AnimationProject*) {
  using A = AnimationProject;
  static const RecordDesc d =
      record<A>("AnimationProject",
                {
                    field<&A::id>("id"),
                    field<&A::name>("name"),
                    field<&A::duration>("duration"),
                    field<&A::frame_rate>("frameRate"),
                    field<&A::frame_step>("frameStep").defaulted(),
                    field<&A::drop_last_frame>("dropLastFrame").defaulted().omit_if_default(),
                    field<&A::tracks>("tracks"),
                    field<&A::preset_instances>("presetInstances").defaulted().omit_if_default(),
                    field<&A::timeline_collapsed_groups>("timelineCollapsedGroups").defaulted().omit_if_default(),
                    field<&A::created_at>("createdAt"),
                    field<&A::updated_at>("updatedAt"),
                });
  return d;
}

const EnumDesc& enum_desc(const AnimationPreviewMode*) {
  static const EnumDesc d = make_enum("AnimationPreviewMode", {"still", "animation", "realtime"});
  return d;
}

// The enabled flag is the one member without a mark; the preview mode and the project may be
// absent.
const RecordDesc& record_desc(const AnimationSettings*) {
  using S = AnimationSettings;
  static const RecordDesc d =
      record<S>("AnimationSettings", {
                                         field<&S::enabled>("enabled"),
                                         field<&S::preview_mode>("previewMode").defaulted().omit_if_none(),
                                         field<&S::project>("project").defaulted().omit_if_none(),
                                     });
  return d;
}

// Reads from a value that is already parsed, while the next function starts from text. Both use
// the same description.
Result<CanvasSettings, JsonError> canvas_settings_from_value(const Value& v) { return from_value<CanvasSettings>(v); }
Result<CanvasSettings, JsonError> read_canvas_settings(std::string_view text) {
  return from_text<CanvasSettings>(text);
}
Result<AnimationSettings, JsonError> animation_settings_from_value(const Value& v) {
  return from_value<AnimationSettings>(v);
}
Result<AnimationSettings, JsonError> read_animation_settings(std::string_view text) {
  return from_text<AnimationSettings>(text);
}
// The result has two layers: an error when the reading failed, and an empty optional when it
// succeeded without a colour space. Callers must test both before using the value. The view state
// and project readers below return the same shape.
Result<std::optional<CanvasColorSpace>, JsonError> read_blank_color_space(std::string_view text) {
  return from_text<std::optional<CanvasColorSpace>>(text);
}
Result<std::optional<ViewState>, JsonError> read_view_state(std::string_view text) {
  return from_text<std::optional<ViewState>>(text);
}
Result<std::optional<ViewState>, JsonError> view_state_from_value(const Value& v) {
  return from_value<std::optional<ViewState>>(v);
}
// Replaces an existing "canvas" entry and leaves the object's other keys as they are.
void canvas_settings_to_value(Value::Object& out, const CanvasSettings& c) {
  out.insert_or_assign("canvas", to_value(c));
}
void animation_settings_to_value(Value::Object& out, const AnimationSettings& a) {
  out.insert_or_assign("animation", to_value(a));
}
Result<std::optional<AnimationProject>, JsonError> read_document_animation_project(std::string_view text) {
  return from_text<std::optional<AnimationProject>>(text);
}
Result<std::optional<AnimationProject>, JsonError> document_animation_project_from_value(const Value& v) {
  return from_value<std::optional<AnimationProject>>(v);
}

// The compact and the indented writers use one description, so they differ in layout and not in
// the members they write.
std::string serialize_document_animation_track(const AnimationTrack& t) { return to_compact(t); }
std::string write_animation_tracks_entry(const AnimationTrack& t) { return to_indented(t); }
std::string serialize_document_keyframe(const Keyframe& k) { return to_compact(k); }
std::string write_document_keyframe_entry(const Keyframe& k) { return to_indented(k); }
// Gives the whole list or an error, so a caller does not get the part of a list that came before a
// bad track.
Result<std::vector<AnimationTrack>, JsonError> document_animation_tracks_from_value(const Value& v) {
  return from_value<std::vector<AnimationTrack>>(v);
}
Result<std::vector<AnimationTrack>, JsonError> read_document_animation_tracks(std::string_view text) {
  return from_text<std::vector<AnimationTrack>>(text);
}
// Writes the full list under "tracks" in place of what was there, despite the singular name. To
// add one track, pass the existing ones along with it.
void document_animation_track_to_value(Value::Object& out, const std::vector<AnimationTrack>& tracks) {
  out.insert_or_assign("tracks", to_value(tracks));
}
// The keyframes are read on their own, without the track that holds them, so the caller has to
// know where they belong.
Result<std::vector<Keyframe>, JsonError> document_keyframes_from_value(const Value& v) {
  return from_value<std::vector<Keyframe>>(v);
}
Result<std::vector<Keyframe>, JsonError> read_document_keyframes(std::string_view text) {
  return from_text<std::vector<Keyframe>>(text);
}

}  // namespace qv::document
