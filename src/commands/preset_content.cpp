/*
 * Finds files built into the executable by name and hands out views of their bytes without copying
 * them. Each lookup scans the table from its start and stops at the first exact match.
 */
#include "commands/preset_content.hpp"

#include <cstring>

extern "C" {
// The table the generated assembler file lays out: name, first byte, end.
struct QvPresetContentEntry {
  const char* name;
  const std::uint8_t* begin;
  // One past the last byte, so an entry's size is end minus begin.
  const std::uint8_t* end;
};
extern const QvPresetContentEntry qv_preset_content[];
extern const std::uint64_t qv_preset_content_count;
}

namespace qv::commands {

namespace {

std::optional<std::span<const std::uint8_t>> content_named(std::string_view name) {
  for (std::uint64_t i = 0; i < qv_preset_content_count; ++i) {
    const QvPresetContentEntry& e = qv_preset_content[i];
    if (name == e.name) return std::span<const std::uint8_t>(e.begin, e.end);
  }
  return std::nullopt;
}

}  // namespace

std::string_view builtin_catalogue(int index) {
  // Any index other than 0 selects the second catalogue.
  auto bytes = content_named(index == 0 ? "presets-1.json" : "presets-2.json");
  // A missing entry gives an empty view, which a caller cannot tell from an empty file.
  if (!bytes) return {};
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

std::string_view builtin_preview_catalogue() {
  auto bytes = content_named("preview_specs.json");
  if (!bytes) return {};
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

std::optional<std::span<const std::uint8_t>> builtin_picture(std::string_view file_name) {
  // Catalogues share the table with the pictures, so without this test "presets-1.json" would be
  // answered as a picture.
  if (file_name.ends_with(".json")) return std::nullopt;
  return content_named(file_name);
}

}  // namespace qv::commands
