/*
 * Sweeps the temporary root once, deletes the top-level entries whose names carry a product prefix
 * and answers with a JSON report of counts, freed bytes and error texts. Each match is sized first
 * and removed second, because nothing is left to measure afterwards. An entry that can't be sized
 * or deleted adds an error text and the sweep goes on; only a root that can't be opened fails the
 * whole command.
 */
#include "commands/temp_data.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "json/text.hpp"
#include "utils/utf8.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::commands {

namespace {

namespace fs = std::filesystem;

// A name with invalid UTF-8 is changed by to_valid_utf8, so it doesn't match and its entry is left
// alone. Case counts: "Quorvane_x" stays.
bool matches(const std::string& name) {
  if (to_valid_utf8(name) != name) return false;
  for (const char* prefix : {"quorvane_", "quorvane-", "skelvarin_", "skelvarin-"})
    if (name.starts_with(prefix)) return true;
  return false;
}

// An unsigned sum that wraps comes out below a, so the total then sticks at UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

}  // namespace

Result<std::uint64_t> entry_size_on_disk(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err{std::string(std::strerror(errno))};
  if (!S_ISDIR(st.st_mode)) return std::uint64_t(st.st_size);
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  if (ec) return Err{ec.message()};
  std::uint64_t sum = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return Err{ec.message()};
    auto size = entry_size_on_disk(it->path().string());
    if (!size.ok()) return size;
    sum = saturating_add(sum, *size);
  }
  // A failed increment turns the iterator into the end one, which stops the loop, so its error
  // shows up here.
  if (ec) return Err{ec.message()};
  return sum;
}

// The root is the one private extracted media are made in (see project_temp_folder), so the
// clean-up reaches them.
CommandResult clear_quorvane_temp_data(const CommandCall&) {
  const std::string folder = temp_root();
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return Err{"Failed to read temp directory " + to_valid_utf8(folder) + ": " + ec.message()};
  std::uint64_t scanned = 0, matched = 0, deleted = 0, bytes = 0, failed = 0;
  json::Value::Array errors;
  for (; it != end; it.increment(ec)) {
    if (ec) {
      ++failed;
      errors.emplace_back("Failed to read a temp entry: " + ec.message());
      break;
    }
    ++scanned;
    const std::string name = it->path().filename().string();
    if (!matches(name)) continue;
    ++matched;
    const std::string path = it->path().string();
    std::uint64_t size = 0;
    // A failed sizing is only noted: the entry is still deleted, adding 0 to the bytes and nothing
    // to `failed`.
    if (auto s = entry_size_on_disk(path); s.ok())
      size = *s;
    else
      errors.emplace_back("Could not size " + to_valid_utf8(path) + " before deleting: " + s.error());
    std::error_code removed;
    fs::remove_all(it->path(), removed);  // never follows a link: a link goes, its target stays
    if (removed) {
      // A folder removed only in part counts as failed and adds no bytes.
      ++failed;
      errors.emplace_back("Failed to delete " + to_valid_utf8(path) + ": " + removed.message());
    } else {
      ++deleted;
      bytes = saturating_add(bytes, size);
    }
  }
  // The keys in the report's own order.
  std::string text = "{\"scannedEntries\":" + std::to_string(scanned) +
                     ",\"matchedEntries\":" + std::to_string(matched) +
                     ",\"deletedEntries\":" + std::to_string(deleted) + ",\"deletedBytes\":" + std::to_string(bytes) +
                     ",\"failedEntries\":" + std::to_string(failed) +
                     ",\"errors\":" + json::write_compact(json::Value(std::move(errors))) + "}";
  return Reply(JsonText{std::move(text)});
}

}  // namespace qv::commands
