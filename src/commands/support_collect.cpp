/*
 * Gathers the files of a support bundle or ticket in a fixed order under one shared budget:
 * report, project files, newest log, readme. Tickets leave out the report and the readme. The
 * first step that fails returns its error in place of the entries, so a partial collection is not
 * handed on. The sources are passed in ready-made, and support_sources fills them from the running
 * application.
 */
#include "commands/support_collect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/app_handle.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "state/asset_store.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "utils/real_path.hpp"
#include "utils/try.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::commands {

namespace {

constexpr std::string_view kSupportReadme =
    "Support attachments prepared locally. Nothing was uploaded. Review all files before sharing. Email providers "
    "have their own attachment limits; contact support for a separate transfer if necessary.\n"
    "Extract this ZIP before opening project.qorvex. Project-only exports omit image assets and embedded media. "
    "Linked video, audio, and custom LUT paths may need relinking to the files in media/ on the receiving "
    "computer. Logs are the latest app log file, not the entire log history.\n";

Bytes support_text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The newest daily log: the greatest "quorvane.<date>.log" name in the folder.
Result<Bytes> latest_support_log(const std::string& folder, std::uint64_t max) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return Err{std::string("Logs unavailable: ") + std::strerror(errno)};
  std::string newest;
  while (const dirent* e = ::readdir(dir)) {
    // This view points into the directory entry, which the next readdir may overwrite, so the best
    // name so far is kept as a copy.
    const std::string_view name = e->d_name;
    // The prefix and suffix take 9 and 4 characters, so more than 13 means there is something
    // between them. Names compare as text: "quorvane.b.log" beats "quorvane.a.log". An unreadable
    // file is passed over in favour of an older readable one.
    if (name.starts_with("quorvane.") && name.ends_with(".log") && name.size() > 13 && name > newest &&
        ::faccessat(::dirfd(dir), e->d_name, R_OK, 0) == 0)
      newest = std::string(name);
  }
  ::closedir(dir);
  if (newest.empty()) return Err{"No app log file is available"};
  return read_support_file(folder + "/" + newest, max);
}

// Falls back to tidying the text when the real path cannot be found, so "/a/b/../c" becomes
// "/a/c".
std::string support_real_folder(const std::string& folder) {
  auto real = real_path_of(folder);
  return real.ok() ? *real : std::filesystem::path(folder).lexically_normal().string();
}

}  // namespace

// The pointer only selects the overload by type and is not read.
const json::RecordDesc& record_desc(const SupportAttachmentSelection*) {
  using S = SupportAttachmentSelection;
  static const json::RecordDesc d = json::record<S>(
      "SupportAttachmentSelection",
      {json::field<&S::project>("project"), json::field<&S::logs>("logs"), json::field<&S::media>("media")});
  return d;
}

SupportSources support_sources(AppHandle& app) {
  SupportSources s;
  s.assets = app.state().find<AssetStore>();
  s.grants = app.state().find<FileGrants>();
  s.log_dir = log::resolve_log_dir();
  // The editor's data (sessions, consent, queues), its cache, its logs and the keyring files
  // beside the data folder are never support material, whatever a project links.
  std::vector<std::string> folders = {s.log_dir};
  if (auto data = app_data_dir(kAppIdentifier); data.ok()) {
    folders.push_back(*data);
    // For a data folder "/d/app" this is "/d/keyrings".
    folders.push_back(std::filesystem::path(*data).parent_path().string() + "/keyrings");
  }
  if (auto cache = app_cache_dir(kAppIdentifier); cache.ok()) folders.push_back(*cache);
  // Stored resolved, because project files are judged by their real path and a linked spelling of
  // a folder would not match.
  for (const auto& f : folders) s.private_folders.push_back(support_real_folder(f));
  return s;
}

Result<std::vector<SupportEntry>> collect_support_entries(const SupportCollection& in, const SupportSources& sources) {
  const auto& sel = in.selection;
  if (!sel.project && !sel.logs && !sel.media) return Err{"Select at least one attachment"};
  // Logs alone can be sent with no project open.
  if (!in.project && (sel.project || sel.media)) return Err{"Open a project to include its project or media"};
  std::vector<SupportEntry> entries;
  SupportBudget budget;
  budget.ticket = in.ticket;
  if (!in.ticket) {
    QV_TRY(added, add_support_entry(entries, budget, "report.txt", support_text_bytes(in.report)));
  }
  if (in.project && (sel.project || sel.media)) {
    QV_TRY(project, collect_project_support_files(in, sources, entries, budget));
  }
  if (sel.logs) {
    // The log is read after the project files, so it may use only what they left of the budget.
    QV_TRY(log, latest_support_log(sources.log_dir, budget.remaining()));
    // The ticket name matters: add_support_entry exempts it from the attachment type check.
    QV_TRY(added, add_support_entry(entries, budget, in.ticket ? std::string(kSupportLogEntry) : "logs/latest.log",
                                    std::move(*log)));
  }
  if (!in.ticket) {
    QV_TRY(added, add_support_entry(entries, budget, "README.txt", support_text_bytes(kSupportReadme)));
  }
  return entries;
}

}  // namespace qv::commands
