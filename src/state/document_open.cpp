#include "state/document_open.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "host/app_handle.hpp"
#include "state/file_grants.hpp"
#include "state/pending_queue.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {
constexpr std::array<std::string_view, 16> kExtensions = {"qorvex", "qorpres", "png",  "jpg",  "jpeg", "gif",
                                                          "bmp",    "tif",     "tiff", "webp", "mp4",  "mov",
                                                          "mkv",    "m4v",     "avi",  "webm"};
}  // namespace

std::optional<std::string> accept_opened_document_path(std::string_view path) {
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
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
  auto* state = app.state().find<DocumentOpenState>();
  queue_and_announce(
      app, state ? &state->pending : nullptr, std::move(accepted),
      {"quorvane:document-open", "quorvane::document_open", "document-open paths arrived before state was managed",
       "failed to emit document-open event; frontend can still drain pending paths"});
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
