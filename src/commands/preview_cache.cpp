/*
 * Keeps encoded previews as files under one root, in a folder for each of the two sizes. A file's
 * path follows from the preset id and the size, so no index is kept and the folders are the only
 * state. Storing a preview writes it and then trims both folders against one shared budget.
 * Trimming and removal do their best and report no errors.
 */
#include "commands/preview_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "utils/atomic_file.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::commands {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFullFolder = "v4";
constexpr const char* kThumbnailFolder = "thumbnails-v1";

bool is_plain_file_name(std::string_view id) {
  // The length of 3 is given because a view built from the literal alone would end at the NUL and
  // leave it out of the set.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

struct CachedFile {
  fs::path path;
  std::uint64_t size = 0;
  fs::file_time_type written;
};

}  // namespace

Result<std::string> preview_cache_root() {
  auto cache = app_cache_dir(kAppIdentifier);
  if (!cache.ok()) return Err{"no app cache dir: " + cache.error()};
  return *cache + "/previews";
}

std::optional<std::string> preview_cache_file(const std::string& root, std::string_view preset_id, bool thumbnail) {
  if (!is_plain_file_name(preset_id)) return std::nullopt;
  return root + "/" + (thumbnail ? kThumbnailFolder : kFullFolder) + "/" + std::string(preset_id) + ".webp";
}

std::optional<Bytes> read_cached_preview(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link in the cache folder counts as no preview, as
  // does a missing file.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // An empty file counts as absent, so the caller renders the preview again.
  if (file.bad() || bytes.empty()) return std::nullopt;
  return bytes;
}

Status<> store_cached_preview(const std::string& root, const std::string& path, const Bytes& bytes,
                              std::uint64_t budget) {
  auto written =
      write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written.ok()) return written;
  // Naming the new file keeps it in place even when it alone is larger than the budget.
  prune_preview_cache(root, budget, path);
  return ok_unit;
}

void prune_preview_cache(const std::string& root, std::uint64_t budget, const std::string& keep) {
  std::vector<CachedFile> files;
  std::uint64_t total = 0;
  for (const char* sub : {kFullFolder, kThumbnailFolder}) {
    std::error_code ec;
    // A folder that does not exist sets the error at once and the loop does not run. An error on
    // the way ends the walk of that folder, and the files found so far still count.
    for (fs::directory_iterator it(fs::path(root) / sub, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code st;
      if (!it->is_regular_file(st) || it->path().extension() != ".webp") continue;
      CachedFile f{it->path(), it->file_size(st), it->last_write_time(st)};
      if (st) continue;
      total += f.size;
      files.push_back(std::move(f));
    }
  }
  if (total <= budget) return;
  std::sort(files.begin(), files.end(), [](const CachedFile& a, const CachedFile& b) { return a.written < b.written; });
  // With a budget of 100 and files of 50, 40 and 30, oldest first, the total is 120; removing the
  // first leaves 70 and the loop stops.
  for (const CachedFile& f : files) {
    if (total <= budget) break;
    // The kept file still counts towards the total, so older and newer files make room for it.
    // Paths are compared by their parts without asking the disk, so `keep` has to be built on the
    // same root.
    if (!keep.empty() && f.path == fs::path(keep)) continue;
    std::error_code ec;
    // The size is taken off only when this call removed the file; otherwise the next oldest is
    // tried.
    if (fs::remove(f.path, ec)) total -= f.size;
  }
}

void remove_cached_previews(std::string_view preset_id) {
  auto root = preview_cache_root();
  if (!root.ok()) return;
  // The size is not known to the caller, so both files are tried; one that does not exist is no
  // error.
  for (bool thumbnail : {false, true})
    if (auto path = preview_cache_file(*root, preset_id, thumbnail)) {
      std::error_code ec;
      fs::remove(*path, ec);
    }
}

}  // namespace qv::commands
