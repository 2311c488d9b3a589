// The built-in example projects: a constant catalogue whose archives are linked into the
// program, listed for the start screen and opened through the project archive loader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

namespace qv::commands {

enum class ExampleKind : std::uint8_t { Still, Animation, Live };

struct ExampleProjectEntry {
  std::string_view id;
  ExampleKind kind;
  std::string_view description;
  std::vector<std::string_view> tags;
};

struct ExampleProjectInfo {
  std::string id;
  std::string name;
  ExampleKind kind = ExampleKind::Still;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::string> thumbnail;
};

// Every catalogue row in listing order, whether or not this build brings its archive.
std::span<const ExampleProjectEntry> example_catalogue();
// The linked archive of an example, or nothing when this build does not bring it.
std::optional<std::span<const std::uint8_t>> example_archive(std::string_view id);
// Nothing when the archive or its manifest cannot be read, or the manifest has no text `name`.
std::optional<ExampleProjectInfo> describe_example_project(const ExampleProjectEntry& entry);
// The object with the keys id, name, kind, description, tags, thumbnail in that order.
std::string serialize_example_project(const ExampleProjectInfo& info);

CommandResult get_example_projects(const CommandCall& call);
CommandResult load_example_project(const CommandCall& call);

}  // namespace qv::commands
