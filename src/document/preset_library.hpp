// The catalogue entries handed to the page: presets of the preset library (also written to
// preset export files and read back from them), example projects and capturable desktop
// video sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace qv::document {

struct EffectPreset {
  std::string id;
  std::string name;
  std::optional<std::string> description;  // written as null when absent
  bool builtin = false;
  std::optional<std::string> category;  // written as null when absent
  std::vector<std::string> tags;
  json::Value items;                      // the stack items, kept as the page sent them
  std::optional<json::Value> animation;   // left out when absent
  std::optional<std::string> demo_image;  // left out when absent
  std::int64_t created_at = 0;
};

enum class ExampleProjectKind : std::uint8_t { Still, Animation, Live };

struct ExampleProjectEntry {
  std::string id;
  std::string name;
  ExampleProjectKind kind = ExampleProjectKind::Still;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::string> thumbnail;  // written as null when absent
};

struct DesktopVideoSource {
  std::uint32_t id = 0;
  std::string label;
};

const json::RecordDesc& record_desc(const EffectPreset*);
const json::EnumDesc& enum_desc(const ExampleProjectKind*);
const json::RecordDesc& record_desc(const ExampleProjectEntry*);
const json::RecordDesc& record_desc(const DesktopVideoSource*);

// The preset list of a library or an export file.
Result<std::vector<EffectPreset>, json::JsonError> read_effect_presets(std::string_view text);

std::string serialize_effect_preset(const EffectPreset& p);
// The pretty layout, at the writer's current depth: one element of an export file.
void serialize_exported_effect_preset(json::Writer& w, const EffectPreset& p);
// An export file's whole text: a pretty array of the presets.
std::string serialize_exported_effect_presets(const std::vector<EffectPreset>& presets);
std::string serialize_example_project(const ExampleProjectEntry& e);
std::string serialize_desktop_video_source(const DesktopVideoSource& s);

}  // namespace qv::document
