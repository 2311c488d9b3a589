// Saving the page's document as a project archive, written in one atomic step.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "commands/project_archive.hpp"
#include "state/asset_store.hpp"
#include "state/file_grants.hpp"

namespace qv::commands {

struct ArchiveSources {
  std::vector<std::string> asset_ids;
  std::vector<std::pair<std::string, std::string>> generated;  // (video id, source path)
  std::vector<std::pair<std::string, std::string>> audio;      // (entry name, source path)
  std::vector<std::pair<std::string, std::string>> sources;    // (entry name, source path)
};

// The archive in memory: the manifest deflated first, then the media stored. Source files are
// read only when a grant covers them.
Result<Bytes> write_project_archive(const std::string& manifest, const ArchiveSources& media, AssetStore& assets,
                                    FileGrants* grants, const ArchiveLimits& limits = {});

// "." + name + "." + UUID + ".tmp" beside the target, created exclusively, synced, its manifest
// read back as a project document, then renamed over the target. On any failure the target is
// untouched and the temporary file is gone.
Status<> write_project_file_atomically(const std::string& path, const Bytes& bytes);

// The target with the extension "qorvex" (kept as written when it is already that, in any case).
std::string final_project_path(const std::string& path);

CommandResult save_project(const CommandCall& call);

}  // namespace qv::commands
