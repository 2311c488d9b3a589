// The preset preview cache: "previews" in the application's cache folder, full previews in
// "v4" and thumbnails in "thumbnails-v1", one "<preset id>.webp" each. Files are replaced by
// rename, so a reader never sees half a picture, and the folder is kept within a budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::commands {

// What the cache may hold in all; the least recently written previews go first.
inline constexpr std::uint64_t kPreviewCacheBudget = 256ull << 20;

// "<cache>/previews"; "no app cache dir: …" when the cache folder cannot be found.
Result<std::string> preview_cache_root();

// The file of a preset's preview, or none when the id is not one plain file name (empty, "."
// or "..", or holding "/", "\" or NUL): such a preset is rendered but never cached.
std::optional<std::string> preview_cache_file(const std::string& root, std::string_view preset_id, bool thumbnail);

// The cached bytes, or none when there is no readable file.
std::optional<Bytes> read_cached_preview(const std::string& path);

// Writes the file by rename, then trims the cache to `budget`, keeping the file just written.
Status<> store_cached_preview(const std::string& root, const std::string& path, const Bytes& bytes,
                              std::uint64_t budget = kPreviewCacheBudget);

// Removes files of both kinds, oldest first, until the total is within the budget; `keep` stays.
void prune_preview_cache(const std::string& root, std::uint64_t budget, const std::string& keep = {});

// Both previews of a preset that is gone or whose content changed.
void remove_cached_previews(std::string_view preset_id);

}  // namespace qv::commands
