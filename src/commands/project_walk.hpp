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

// The files an opened project names (primary and additional media, audio inputs, effect videos,
// absolute once loaded), granted as the project itself was.
void grant_project_media(FileGrants& grants, document::QuorvaneProject& project, const std::string& project_path);

}  // namespace qv::commands
