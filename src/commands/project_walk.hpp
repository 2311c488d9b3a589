// Walks over a project's stack, depth first, where media references live: an item's mask
// layers first, then the item, then a group's children.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "document/project.hpp"
#include "json/value.hpp"
#include "state/file_grants.hpp"
#include "utils/result.hpp"

namespace qv::commands {

// Over the records: every effect's parameters.
void for_each_effect(std::vector<document::StackItem>& items,
                     const std::function<void(document::EffectDescriptor& effect)>& fn);

// Every non-empty `videoPath` and `customPath` made absolute against the project file.
Status<> resolve_relative_effect_paths(std::vector<document::StackItem>& items, const std::string& project_path);

// A file an opened project names, as it reads before loading resolves its references: the
// absolute path and the kind it is read as.
struct ProjectReference {
  std::string path;
  FileKind kind;
};
// The primary and additional media, the audio inputs, the effects' videos and LUT files.
std::vector<ProjectReference> project_media_references(document::QuorvaneProject& project,
                                                       const std::string& project_path);
// What opening the project grants: each reference as one regular file for reading as its
// kind, once it opens as that kind. A relative reference may lead out of the project's folder
// (a save writes "../media/x.png" for media beside the project's folder) and is held to the
// same rule as an absolute one. Any other reference stays ungranted and shows as missing media.
void grant_project_media(FileGrants& grants, const std::vector<ProjectReference>& references);

}  // namespace qv::commands
