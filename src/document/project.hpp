// The root of the project document: its identity, media, canvas, layer stack, animation and
// the optional blocks. Read from the page's value on save and from manifest text on open;
// written compact for the page and indented as the archive's manifest. And the creative
// document, a whole composition that an automation client describes for validation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/animation.hpp"
#include "document/audio.hpp"
#include "document/control.hpp"
#include "document/media_asset.hpp"
#include "document/stack_item.hpp"

namespace qv::document {

struct ExportConfig {
  std::string format;
  std::uint32_t quality = 0;
  std::optional<std::string> path;
  std::optional<FreeMap> settings;
};

struct QuorvaneProject {
  std::string version;  // kept as the page sets it
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  MediaAssets media;
  CanvasSettings canvas;
  std::vector<StackItem> items;
  AnimationSettings animation;
  std::optional<ExportConfig> export_settings;
  std::optional<std::string> thumbnail;
  // A legacy block the page no longer sends: carried unchanged, given no meaning.
  std::map<std::string, std::string, std::less<>> masks;
  std::optional<AudioSettings> audio;
  std::vector<ControlBinding> control_bindings;
  std::optional<ProjectControlInput> control_input;
};

// Refuses any key beyond its own four.
struct CreativeDocument {
  std::vector<StackItem> items;
  std::optional<AnimationProject> animation;
  std::vector<ControlBinding> control_bindings;
  std::optional<std::string> name;
};

const json::RecordDesc& record_desc(const ExportConfig*);
const json::RecordDesc& record_desc(const QuorvaneProject*);
const json::RecordDesc& record_desc(const CreativeDocument*);

Result<QuorvaneProject, json::JsonError> project_document_from_value(const json::Value& v);
Result<QuorvaneProject, json::JsonError> read_project_document(std::string_view text);
// The same reading of a saved (indented) manifest, its layers and the rest read side by side
// on the pool's threads; any other text, and any fault, is read as one.
Result<QuorvaneProject, json::JsonError> read_project_manifest(std::string_view text);
Result<std::optional<ExportConfig>, json::JsonError> export_config_from_value(const json::Value& v);
// The page form (compact) and the archive's manifest form (indented) of one serialization.
std::string serialize_project_document(const QuorvaneProject& p);
// The same text, a long layer list written in runs on the pool's threads; the layers leave
// the document while the rest is written and are back when it answers.
std::string serialize_project_document_in_runs(QuorvaneProject& p);
// Indented, in the record's order. `non_finite` (when given) receives where the first number
// that JSON cannot carry (a non-finite float, or one past a 32-bit float's range) was written
// as null, or npos.
std::string write_project_manifest(const QuorvaneProject& p, std::size_t* non_finite = nullptr);

inline std::size_t identify_project_document_field(std::string_view key) { return field_index<QuorvaneProject>(key); }
// 0 items, 1 animation, 2 controlBindings, 3 name; any other key fails with the unknown-field
// error listing the four.
Result<std::size_t, json::JsonError> identify_creative_document_field(std::string_view key);

}  // namespace qv::document
