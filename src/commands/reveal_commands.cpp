/*
 * Resolves the path it is given to canonical form, checks it against the places that may be
 * revealed, and asks the desktop's file manager to show it. The export scope is asked first and
 * the folder list after it, both with the canonical path, so symlinks and dot segments are gone
 * before any comparison. A refused path never reaches the session bus.
 */
#include "commands/reveal_commands.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

#include "state/export_reveal.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Compares path components, not text, so both paths must already be canonical. With root
// /home/u/Music, /home/u/Music/a.wav gives a.wav and passes, while /home/u/Music2/a.wav gives
// ../Music2/a.wav and fails. The root itself gives a single dot and passes.
bool lies_within(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// The file manager opens on the file's folder with the file selected. It is not waited for:
// the command runs on the main thread.
Status<> show_in_file_manager(const std::string& canonical) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return Err{text};
  }
  gchar* uri = g_filename_to_uri(canonical.c_str(), nullptr, nullptr);
  const gchar* uris[] = {uri, nullptr};
  // The variant copies the strings, so the URI can be freed right after. With no callback the
  // outcome is not seen: success here means no more than that the request was handed to the
  // connection.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_free(uri);
  g_object_unref(bus);
  return ok_unit;
}

}  // namespace

std::vector<std::string> allowed_reveal_roots() {
  std::vector<std::string> roots;
  if (auto home = home_folder()) {
    const std::pair<GUserDirectory, const char*> kinds[] = {{G_USER_DIRECTORY_MUSIC, "Music"},
                                                            {G_USER_DIRECTORY_VIDEOS, "Videos"},
                                                            {G_USER_DIRECTORY_DOCUMENTS, "Documents"},
                                                            {G_USER_DIRECTORY_DOWNLOAD, "Downloads"},
                                                            {G_USER_DIRECTORY_DESKTOP, "Desktop"}};
    for (auto [kind, name] : kinds) {
      const char* set = g_get_user_special_dir(kind);
      // A folder the user-dirs file leaves unset or points at the home folder itself falls back.
      roots.push_back(set && *home != set ? std::string(set) : (fs::path(*home) / name).string());
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  roots.push_back(tmp ? tmp : "/tmp");
  return roots;
}

namespace commands {

CommandResult reveal_recent_file(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  const auto roots = allowed_reveal_roots();
  std::error_code ec;
  fs::path canonical;
  // A NUL would end the path early in the system calls, which would then look up a different file
  // from the one named.
  if (path->empty() || path->find('\0') != std::string::npos)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  else
    canonical = fs::canonical(fs::absolute(*path, ec), ec);
  if (ec) return Err{"recent file is not accessible: " + ec.message()};
  bool allowed = export_reveal_scope_contains(canonical.string());
  for (const auto& root : roots) {
    if (allowed) break;
    std::error_code skip;
    // Roots are resolved as well, since one reached through a symlink could fail to match a
    // canonical path. A root that cannot be resolved is skipped.
    const fs::path real_root = fs::canonical(root, skip);
    allowed = !skip && lies_within(canonical, real_root);
  }
  if (!allowed) return Err{std::string("recent file is outside the allowed reveal locations")};
  if (auto shown = show_in_file_manager(canonical.string()); !shown.ok())
    return Err{"failed to reveal recent file: " + shown.error()};
  return Reply();
}

}  // namespace commands
}  // namespace qv
