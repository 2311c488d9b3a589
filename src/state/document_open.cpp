/*
 * Decides which files handed over by the system, the command line or a drag reach the page, and
 * announces them as events. Opened documents are judged by extension alone, dropped files by being
 * regular files with a valid UTF-8 path. Where the grants state exists, both kinds are granted
 * before their event goes out, so that the page can open them as soon as it hears of them. Opened
 * paths go through a pending queue, whereas refusals, drags and drops are only emitted, with a
 * failed send logged and not repeated.
 */
#include "state/document_open.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "host/app_handle.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "logging/logging.hpp"
#include "state/file_grants.hpp"
#include "state/pending_queue.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {
// The picture formats the editor also opens from its Open dialog (tga, exr, ico) are accepted
// too: a file the editor reads must not be dropped when the system hands it over.
constexpr std::array<std::string_view, 19> kExtensions = {"qorvex", "qorpres", "png",  "jpg", "jpeg", "gif", "bmp",
                                                          "tif",    "tiff",    "webp", "mp4", "mov",  "mkv", "m4v",
                                                          "avi",    "webm",    "tga",  "exr", "ico"};
}  // namespace

std::optional<std::string> accept_opened_document_path(std::string_view path) {
  // Trailing slashes are cut from the name only, and the answer keeps the path as given:
  // "/tmp/Plan.QORVEX/" is matched as "qorvex" and returned with its slash. The disk is not
  // consulted.
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A name such as ".png" has no extension and is refused.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (std::find(kExtensions.begin(), kExtensions.end(), ext) == kExtensions.end()) return std::nullopt;
  return std::string(path);
}

void enqueue_document_open_paths(AppHandle& app, const std::vector<std::string>& paths) {
  std::vector<std::string> accepted;
  for (const auto& p : paths)
    if (auto a = accept_opened_document_path(p)) accepted.push_back(std::move(*a));
  // The system handed these over on the user's behalf: the page may open them.
  if (auto* grants = app.state().find<FileGrants>())
    for (const auto& p : accepted) grants->grant_file(p);
  // Comes after the grants because the call below moves the list away.
  auto* state = app.state().find<DocumentOpenState>();
  queue_and_announce(
      app, state ? &state->pending : nullptr, std::move(accepted),
      {"quorvane:document-open", "quorvane::document_open", "document-open paths arrived before state was managed",
       "failed to emit document-open event; frontend can still drain pending paths"});
}

void announce_refused_document_paths(AppHandle& app, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  json::Value::Array names;
  for (const auto& p : paths) {
    std::string_view name = p;
    // A path that ends in a slash stays whole, since cutting it would leave an empty name.
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos && slash + 1 < name.size())
      name = name.substr(slash + 1);
    names.emplace_back(to_valid_utf8(name));
    log::warn("quorvane::document_open", "handed-over file is not a document the editor opens",
              {{"path", to_valid_utf8(p)}});
  }
  json::Value::Object payload;
  payload["names"] = json::Value(std::move(names));
  auto sent = app.emit("quorvane:document-open-refused", json::write_compact(json::Value(std::move(payload))));
  if (!sent.ok())
    log::warn("quorvane::document_open", "failed to emit document-open-refused event", {{"error", sent.error()}});
}

void announce_dropped_files(AppHandle& app, std::string_view window_label, const std::vector<std::string>& paths) {
  json::Value::Array files;
  auto* grants = app.state().find<FileGrants>();
  for (const auto& p : paths) {
    // With the error code, a path that can't be examined counts as no regular file and is skipped
    // instead of throwing.
    std::error_code ec;
    // The page names files in UTF-8: a path it cannot name exactly it could not open either.
    if (!std::filesystem::is_regular_file(p, ec) || to_valid_utf8(p) != p) continue;
    if (grants) grants->grant_file(p);
    files.emplace_back(p);
  }
  log::info("quorvane::document_open", "files dropped",
            {{"window", std::string(window_label)}, {"count", static_cast<long long>(files.size())}});
  // A drop without a usable file, such as a folder alone, is logged but sends no event.
  if (files.empty()) return;
  json::Value::Object payload;
  payload["paths"] = json::Value(std::move(files));
  auto sent = app.emit("quorvane:files-dropped", json::write_compact(json::Value(std::move(payload))), window_label);
  if (!sent.ok()) log::warn("quorvane::document_open", "failed to emit files-dropped event", {{"error", sent.error()}});
}

void announce_dragged_files(AppHandle& app, std::string_view window_label, const std::vector<std::string>& paths) {
  json::Value::Array names;
  // While the drag is still under way the page learns bare names only; paths and grants wait for
  // the drop.
  for (const auto& p : paths) names.emplace_back(to_valid_utf8(std::filesystem::path(p).filename().string()));
  json::Value::Object payload;
  payload["names"] = json::Value(std::move(names));
  auto sent = app.emit("quorvane:files-dragging", json::write_compact(json::Value(std::move(payload))), window_label);
  if (!sent.ok()) log::warn("quorvane::document_open", "failed to emit files-dragging event", {{"error", sent.error()}});
}

std::optional<std::string> normalize_startup_document_argument(std::string_view argument) {
  std::string text = to_valid_utf8(argument);
  if (text.starts_with("file:")) {
    auto url = parse_url(text);
    if (!url) return accept_opened_document_path(text);
    auto path = file_url_to_path(*url);
    if (!path) return std::nullopt;
    return accept_opened_document_path(*path);
  }
  return accept_opened_document_path(text);
}

}  // namespace qv
