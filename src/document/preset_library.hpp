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

// A preset catalogue: {"presets": [...]}, the form of the built-in catalogues.
struct BuiltinFile {
  std::vector<EffectPreset> presets;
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
const json::RecordDesc& record_desc(const BuiltinFile*);
const json::EnumDesc& enum_desc(const ExampleProjectKind*);
const json::RecordDesc& record_desc(const ExampleProjectEntry*);
const json::RecordDesc& record_desc(const DesktopVideoSource*);

// The preset list of an export file (a bare array), and a catalogue.
Result<std::vector<EffectPreset>, json::JsonError> read_effect_presets(std::string_view text);
Result<BuiltinFile, json::JsonError> parse_builtin_presets_file(std::string_view text);

// A preset file is far smaller than this; a larger one is refused before it is read.
inline constexpr std::uintmax_t max_preset_file_bytes = std::uintmax_t{64} << 20;

// The presets of a file the user picked: a catalogue or, failing that, a bare array. Errors:
// "Failed to read <path>: <why>" (missing, not a regular file, over the size limit, not UTF-8)
// and "Failed to parse <path>: not a preset array or {"presets": [...]}: " with the message of
// the bare-array reading. Nothing of a refused file comes out. The texts name `shown` when it is
// given (the path the user picked, when `path` is the descriptor opened from it).
Result<std::vector<EffectPreset>> read_preset_file(const std::string& path, const std::string& shown = {});

// The user presets live in this store, under this key.
inline constexpr std::string_view user_presets_store = "effect-presets.json";
inline constexpr std::string_view user_presets_key = "effect_presets";
// The stored value (nullptr when the key is absent: no presets). One bad entry refuses the whole
// list with "Failed to deserialize user presets: <message>", so the stored value stays as it is.
Result<std::vector<EffectPreset>> user_presets_from_value(const json::Value* stored);
json::Value user_presets_to_value(const std::vector<EffectPreset>& presets);

std::string serialize_effect_preset(const EffectPreset& p);
// One preset in the pretty layout of an export file.
std::string serialize_exported_effect_preset(const EffectPreset& p);
// An export file's whole text: a pretty array of the presets, "[]" when there are none.
std::string serialize_exported_effect_presets(const std::vector<EffectPreset>& presets);
std::string serialize_example_project(const ExampleProjectEntry& e);
std::string serialize_desktop_video_source(const DesktopVideoSource& s);

}  // namespace qv::document
