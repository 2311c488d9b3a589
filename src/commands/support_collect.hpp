// Gathering a support bundle's or ticket's files: the user's report, a copy of the open project
// with the media it depends on, and the latest log. Files a project names are read only when
// the user's grants cover their real path, and never from the editor's own data, cache, log or
// keyring folders, whatever the document says.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/support_files.hpp"
#include "document/project.hpp"
#include "utils/result.hpp"

namespace qv {
class AssetStore;
class FileGrants;
class AppHandle;
}  // namespace qv

namespace qv::json {
struct RecordDesc;
}

namespace qv::commands {

struct SupportAttachmentSelection {
  bool project = false;
  bool logs = false;
  bool media = false;
};
const json::RecordDesc& record_desc(const SupportAttachmentSelection*);

// Where the collection reads from.
struct SupportSources {
  AssetStore* assets = nullptr;
  FileGrants* grants = nullptr;              // nothing is granted without it
  std::vector<std::string> private_folders;  // real paths no project file may come from
  std::string log_dir;
};
// The application's store, grants, private folders and log folder.
SupportSources support_sources(AppHandle& app);

struct SupportCollection {
  bool ticket = false;
  SupportAttachmentSelection selection;
  const document::QuorvaneProject* project = nullptr;  // none open
  std::optional<std::string> project_path;             // where it was last saved
  std::string report;                                  // bundles only
};

// The entries in the order the bundle or ticket carries them, or the first failure's text.
Result<std::vector<SupportEntry>> collect_support_entries(const SupportCollection& in, const SupportSources& sources);
// The project copy, its image assets and the files it links or embeds, appended to `entries`.
Status<> collect_project_support_files(const SupportCollection& in, const SupportSources& sources,
                                       std::vector<SupportEntry>& entries, SupportBudget& budget);
// Every asset the stack refers to, masks, groups and 3D nodes included.
void collect_stack_asset_ids(const std::vector<document::StackItem>& items, std::set<std::string, std::less<>>& ids);

}  // namespace qv::commands
