// The canvas and animation blocks of the project document, with the document form of the
// keyframe animation: its tracks, keyframes and preset instances. The render requests carry
// a smaller record of the same names; the two are never converted into each other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/field_index.hpp"
#include "document/preset_instance.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

enum class CanvasColorSpace : std::uint8_t { Srgb, DisplayP3 };

struct ViewState {
  double zoom = 0;
  double pan_x = 0;
  double pan_y = 0;
};

// Nothing has a default: an absent value stays absent when written.
struct CanvasSettings {
  std::optional<CanvasColorSpace> blank_color_space;  // the page treats none as "display-p3"
  std::optional<ViewState> view_state;
  std::optional<double> preview_quality;
  std::optional<std::string> background_color;
};

struct Keyframe {
  std::string id;
  std::optional<std::string> name;
  double timestamp = 0;
  json::Value value;          // kept as sent: a number, a colour text, a flag or a structure
  std::string interpolation;  // free text here; only the render form restricts it
  std::optional<std::array<double, 4>> bezier;
  std::optional<std::string> preset_instance_id;
  bool disabled = false;
};

struct AnimationTrack {
  std::string id;
  std::string effect_id;
  std::string parameter_path;
  std::vector<Keyframe> keyframes;
  std::optional<double> step;
};

struct AnimationProject {
  std::string id;
  std::string name;
  double duration = 0;
  double frame_rate = 0;
  std::uint32_t frame_step = 1;
  bool drop_last_frame = false;
  std::vector<AnimationTrack> tracks;
  std::vector<PresetInstance> preset_instances;
  std::vector<std::string> timeline_collapsed_groups;
  std::string created_at;
  std::string updated_at;
};

enum class AnimationPreviewMode : std::uint8_t { Still, Animation, Realtime };

struct AnimationSettings {
  bool enabled = false;
  std::optional<AnimationPreviewMode> preview_mode;
  std::optional<AnimationProject> project;
};

const json::EnumDesc& enum_desc(const CanvasColorSpace*);
const json::RecordDesc& record_desc(const ViewState*);
const json::RecordDesc& record_desc(const CanvasSettings*);
const json::RecordDesc& record_desc(const Keyframe*);
const json::RecordDesc& record_desc(const AnimationTrack*);
const json::RecordDesc& record_desc(const AnimationProject*);
const json::EnumDesc& enum_desc(const AnimationPreviewMode*);
const json::RecordDesc& record_desc(const AnimationSettings*);

Result<CanvasSettings, json::JsonError> canvas_settings_from_value(const json::Value& v);
Result<CanvasSettings, json::JsonError> read_canvas_settings(std::string_view text);
Result<AnimationSettings, json::JsonError> animation_settings_from_value(const json::Value& v);
Result<AnimationSettings, json::JsonError> read_animation_settings(std::string_view text);
// The canvas block's pieces; null gives none.
Result<std::optional<CanvasColorSpace>, json::JsonError> read_blank_color_space(std::string_view text);
Result<std::optional<ViewState>, json::JsonError> read_view_state(std::string_view text);
Result<std::optional<ViewState>, json::JsonError> view_state_from_value(const json::Value& v);
void canvas_settings_to_value(json::Value::Object& out, const CanvasSettings& c);
void animation_settings_to_value(json::Value::Object& out, const AnimationSettings& a);
// Null gives no project.
Result<std::optional<AnimationProject>, json::JsonError> read_document_animation_project(std::string_view text);
Result<std::optional<AnimationProject>, json::JsonError> document_animation_project_from_value(const json::Value& v);

std::string serialize_document_animation_track(const AnimationTrack& t);
std::string write_animation_tracks_entry(const AnimationTrack& t);  // indented
std::string serialize_document_keyframe(const Keyframe& k);
std::string write_document_keyframe_entry(const Keyframe& k);  // indented
Result<std::vector<AnimationTrack>, json::JsonError> document_animation_tracks_from_value(const json::Value& v);
Result<std::vector<AnimationTrack>, json::JsonError> read_document_animation_tracks(std::string_view text);
// Sets "tracks" of a support bundle's animation object.
void document_animation_track_to_value(json::Value::Object& out, const std::vector<AnimationTrack>& tracks);
Result<std::vector<Keyframe>, json::JsonError> document_keyframes_from_value(const json::Value& v);
Result<std::vector<Keyframe>, json::JsonError> read_document_keyframes(std::string_view text);

inline std::size_t identify_animation_project_field(std::string_view key) { return field_index<AnimationProject>(key); }
inline std::size_t identify_document_keyframe_field(std::string_view key) { return field_index<Keyframe>(key); }

}  // namespace qv::document
