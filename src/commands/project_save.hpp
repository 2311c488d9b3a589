// Saving the page's document as a project archive, written in one atomic step.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "commands/project_archive.hpp"
#include "state/asset_store.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"

namespace qv::commands {

// A source file to embed, read as the kind of media it is.
struct ArchiveSource {
  std::string name, path;  // entry name, source path
  FileKind kind = FileKind::Video;
};

struct ArchiveSources {
  std::vector<std::string> asset_ids;
  std::vector<std::pair<std::string, std::string>> generated;  // (video id, source path)
  std::vector<std::pair<std::string, std::string>> audio;      // (entry name, source path)
  std::vector<ArchiveSource> sources;
};

// Writes the archive straight into a save's temporary file (save_temp_name) in the target's
// folder (created exclusively): the manifest deflated first, then the media stored, each
// source file read as it is written; then syncs it, reads its manifest back as a project
// document and renames it over the target. Limits, grants and source files are checked
// (and the sources opened) before the file is created; on any failure the target is
// untouched and the temporary file is gone. Answers the size. Without grants the sources are
// the caller's to vouch for.
Result<std::uint64_t> write_project_file(const WriteTarget& target, const std::string& manifest,
                                         const ArchiveSources& media, AssetStore& assets, FileGrants* grants,
                                         const ArchiveLimits& limits = {});
// The same at a path of the editor's own choosing, taken as it resolves.
Result<std::uint64_t> write_project_file(const std::string& path, const std::string& manifest,
                                         const ArchiveSources& media, AssetStore& assets, FileGrants* grants,
                                         const ArchiveLimits& limits = {});

// The target with the extension "qorvex" (kept as written when it is already that, in any case).
std::string final_project_path(const std::string& path);

CommandResult save_project(const CommandCall& call);

// At start-up: the save temporary files that killed saves left beside the recent projects,
// older than an hour and of no running process, removed. Answers how many.
std::size_t remove_stale_saves_of_recent_projects(StateRegistry& state);

}  // namespace qv::commands
