// Reading a project archive and making it the open project.
#pragma once

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/project_archive.hpp"
#include "document/project.hpp"
#include "state/asset_store.hpp"

namespace qv::commands {

struct LoadedArchive {
  document::QuorvaneProject project;  // media references pointing at the extracted files
  std::size_t assets = 0;
  std::vector<std::string> temp_files;  // what the read extracted, in order
  std::vector<std::string> missing_models;  // imported models' assets the archive lacks
};

// Applies every reader rule of the format: limits before inflating, entry names, duplicate
// ids, embedded assets into `fresh`, generated videos, audio and video sources extracted into
// the private temporary folder, each written to its file as it inflates. The manifest is read
// as a project document; one that does not read fails with "Failed to parse project layers: …"
// when its layers are at fault, else "Failed to parse project manifest: …". Nothing extracted
// survives a failure. Only an imported model's assets may be missing: the project opens and
// lists them.
Result<LoadedArchive> load_project_archive(ArchiveEntries& entries, AssetStore& fresh);
Result<LoadedArchive> load_project_archive(const Bytes& archive, AssetStore& fresh, const ArchiveLimits& limits = {});

// The primary media's missing file: at most one path.
std::vector<std::string> find_missing_primary_media(const document::QuorvaneProject& p,
                                                    const std::string& project_path);
void clamp_media_dimensions(document::MediaAsset& media);

CommandResult load_project(const CommandCall& call);

}  // namespace qv::commands
