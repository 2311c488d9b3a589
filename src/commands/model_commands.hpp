// The commands with which the page imports 3D models into the asset store.
#pragma once

#include "commands/command.hpp"

namespace qv::commands {

// A model file the page names, read inside the granted roots; its sidecars beneath its folder.
CommandResult import_model_asset_path(const CommandCall& call);
// Model bytes without a folder: sidecar files are refused.
CommandResult import_model_asset_bytes(const CommandCall& call);

}  // namespace qv::commands
