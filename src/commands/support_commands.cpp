/*
 * Serves the support dialog's two commands, which share the reading of the project arguments and
 * the collection of sources. Saving a bundle gathers the entries, zips them in memory, works out
 * the target and then writes the archive through a temporary file. Sending a ticket packs the same
 * kind of input and passes it to the ticket code. Both keep the parsed project in a local variable
 * and pass on a pointer to it, so that variable must live until the work is done.
 */
#include "commands/support_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands/page_path.hpp"
#include "commands/support_collect.hpp"
#include "commands/support_ticket.hpp"
#include "json/writer.hpp"
#include "utils/atomic_file.hpp"
#include "utils/random.hpp"
#include "utils/try.hpp"

namespace qv::commands {

namespace {

struct SupportProjectArgs {
  std::optional<document::QuorvaneProject> project;
  std::optional<std::string> path;
};

// The open project as the page holds it (null or missing: none) and where it was saved.
Result<SupportProjectArgs> support_project_args(const CommandCall& call) {
  SupportProjectArgs out;
  // A missing or null project leaves the field empty, while one that is present but malformed is
  // an error.
  if (const json::Value* v = call.args.find("project"); v && !v->is_null()) {
    auto project = document::project_document_from_value(*v);
    if (!project.ok())
      return Err{"invalid args `project` for command `" + std::string(call.command) + "`: " + project.error().message};
    out.project = std::move(*project);
  }
  QV_TRY(path, arg<std::optional<std::string>>(call, "projectPath"));
  out.path = std::move(*path);
  return out;
}

// Six characters from an alphabet of 62 follow the prefix; the size is reduced by one to leave out
// the terminating null.
std::string support_temp_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kAlphabet[random_u64() % (sizeof kAlphabet - 1)];
  return name;
}

// The archive into a new owner-only file beside the target, renamed over it in one step.
Status<> persist_support_bundle(const WriteTarget& target, const Bytes& zip) {
  std::string temp;
  int fd = -1;
  // O_EXCL makes an existing name fail instead of being reused. Only that failure is worth another
  // name, so any other error ends the loop at once.
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    temp = support_temp_name();
    fd = ::openat(target.folder_fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Err{std::string(std::strerror(errno))};
  const std::string_view bytes(reinterpret_cast<const char*>(zip.data()), zip.size());
  const bool written = write_all(fd, bytes);
  // Saved before close, which may overwrite errno.
  const int write_error = errno;
  ::close(fd);
  if (!written) {
    ::unlinkat(target.folder_fd.get(), temp.c_str(), 0);
    return Err{std::string(std::strerror(write_error))};
  }
  // The target's name appears only once the archive is fully written. If the rename fails, the
  // temporary file is removed, as it is after a failed write.
  if (int e = rename_in_folder(target.folder_fd.get(), temp, target.name, target.exclusive); e != 0) {
    ::unlinkat(target.folder_fd.get(), temp.c_str(), 0);
    return Err{"failed to persist temporary file: " + std::string(std::strerror(e))};
  }
  return ok_unit;
}

}  // namespace

// Only the last extension is replaced: "notes.v2" gives "notes.zip", and ".notes" gives
// ".notes.zip".
std::string support_bundle_target(const std::string& path) {
  return std::filesystem::path(path).replace_extension(".zip").string();
}

CommandResult save_support_bundle(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(project, support_project_args(call));
  QV_TRY(selection, arg<SupportAttachmentSelection>(call, "selection"));
  QV_TRY(report, arg<std::string>(call, "report"));

  const SupportSources sources = support_sources(call.app);
  // The leading false marks this as a bundle, which brings in the report and the readme.
  SupportCollection in{false, *selection, project->project ? &*project->project : nullptr, project->path, *report};
  QV_TRY(entries, collect_support_entries(in, sources));
  std::vector<std::string> files;
  for (const auto& e : *entries) files.push_back(e.name);
  QV_TRY(zip, build_support_zip(*entries));

  // An empty path or the root names no file, so no folder to put it in.
  if (std::filesystem::path(*path).filename().empty()) return Err{"Choose a folder for the support bundle"};
  std::filesystem::path target = support_bundle_target(*path);
  // A relative path is resolved against the process's working directory, so the reply also names
  // the full location.
  if (target.is_relative()) target = std::filesystem::current_path() / target;
  QV_TRY(write, page_write_target(call, target.string(), ""));
  QV_TRY(saved, persist_support_bundle(*write, *zip));

  // The reply is put together as text, for example
  // {"path":"/a/b.zip","bytes":10,"files":["report.txt"]}. Paths and names go through
  // append_quoted, since they may hold quotes or backslashes.
  std::string out = "{\"path\":";
  json::append_quoted(out, target.string());
  out += ",\"bytes\":" + std::to_string(zip->size()) + ",\"files\":[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, files[i]);
  }
  return Reply(JsonText{out + "]}"});
}

CommandResult submit_support_ticket(const CommandCall& call) {
  QV_TRY(request, arg<SupportTicketRequest>(call, "request"));
  QV_TRY(project, support_project_args(call));
  QV_TRY(selection, arg<SupportAttachmentSelection>(call, "selection"));
  // The request is moved into the ticket, but the project is only pointed to.
  SupportTicketCall ticket{std::move(*request), project->project ? &*project->project : nullptr, project->path,
                           *selection};
  QV_TRY(receipt, submit_support_ticket(ticket, support_sources(call.app)));
  return Reply(JsonText{std::move(*receipt)});
}

}  // namespace qv::commands
