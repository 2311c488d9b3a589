/*
 * Checks a project file before it is opened for a client, by reading the manifest out of the
 * archive and testing each media file it names against the folders the client may read.
 */
#include "mcp/project_check.hpp"

#include <sys/stat.h>

#include "commands/project_archive.hpp"
#include "commands/project_walk.hpp"
#include "document/project.hpp"
#include "mcp/path_check.hpp"
#include "state/file_grants.hpp"

namespace qv::mcp {

// Works through the archive in steps, each of which ends the check with its own error: open, list
// entries, find the manifest, read it within its size limit, parse it. Only then are the
// references checked, and the first one outside the client's folders refuses the whole project. A
// project without references passes.
Status<> check_project_for_client(const document::Client& client, const std::string& path, const std::string& extra_root) {
  auto file = open_regular_file_at_real_path(path);
  if (!file.ok()) return Err{"Failed to read project file: " + file.error().text};
  auto entries = commands::ArchiveEntries::open_file(file->fd.get());
  if (!entries.ok()) return Err{entries.error()};
  auto index = entries->find(std::string(commands::kManifestEntry));
  if (!index) return Err{"manifest.json missing from project file"};
  auto manifest = entries->read_text(*index, entries->limits().manifest, "zip: open manifest: ");
  if (!manifest.ok()) return Err{manifest.error()};
  auto project = document::read_project_manifest(*manifest);
  if (!project.ok()) return Err{"Failed to parse project manifest: " + project.error().display()};
  // The real path of the opened file is handed over, not the `path` argument, which may have led
  // there through a link.
  for (const auto& reference : commands::project_media_references(*project, file->path)) {
    struct stat st {};
    // lstat succeeds on a link whose target is gone, so such a reference is not skipped as
    // missing: it goes on to the check below, which cannot resolve it and refuses the project.
    if (::lstat(reference.path.c_str(), &st) != 0) continue;
    // Read mode, as the media is opened and not written. The detailed reason is replaced by a
    // message that names the reference, so the client can tell which file to move or approve.
    if (auto allowed = authorize_mcp_output_path(client, reference.path, false, extra_root); !allowed.ok())
      return Err{"FILE_ACCESS_DENIED: The project names " + reference.path + ", outside this client's folders"};
  }
  return ok_unit;
}

}  // namespace qv::mcp
