// The project archive (.qorvex): entry names, limits and texts shared by the writer and every
// reader, and the path rules of media references inside a project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/stack_item.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"
#include "utils/zip_archive.hpp"

namespace qv::commands {

struct ArchiveLimits {
  std::uint64_t entries = 10000;
  std::uint64_t manifest = 16777216;
  std::uint64_t media = 536870912;
  std::uint64_t total = 1073741824;
};

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kAssetsPrefix = "assets/";
inline constexpr std::string_view kGeneratedPrefix = "media/generated/";
inline constexpr std::string_view kAudioPrefix = "media/audio/";
inline constexpr std::string_view kSourcesPrefix = "media/sources/";

std::string entry_count_error(std::uint64_t count, const ArchiveLimits& limits);

// The text after the last "." of a file name when that "." is not its first character and the
// text is 1 to 16 ASCII letters or digits; else "bin". Letter case is kept.
std::string media_extension(std::string_view file_name);
// The last name of a path (split at "/" and "\"), trimmed of white space; the fallback when
// that leaves nothing, "." or "..".
std::string archive_safe_file_name(std::string_view path, std::string_view fallback);
// png, jpg, gif, bmp, webp, tiff, svg, hdr by MIME type; else the file name's extension; else "bin".
std::string file_extension_for_media(std::string_view mime, std::string_view file_name);
// An asset or generated-video id from the rest of an entry name: up to its last ".".
std::string entry_id(std::string_view rest);

// A media reference relative to the project file made absolute; "/" and "\" both separate,
// "." and ".." are folded lexically.
Result<std::string> resolve_project_relative_path(std::string_view reference, std::string_view project_path);
// Succeeds only when the path lies directly in the folder.
Status<> ensure_direct_child_path(const std::string& folder, const std::string& path, std::string_view label);

// Every asset id the stack refers to: non-empty texts under `assetId` or a key ending in
// `MapAssetId`, at any depth of the items (effect parameters, generation histories, 3D nodes).
std::vector<std::string> collect_referenced_asset_ids(const std::vector<document::StackItem>& items);
// The ids imported models' nodes name: the model and the pictures imported with it. A project
// missing one still opens, the model left out of its scene until it is relinked.
std::vector<std::string> collect_model_asset_ids(const std::vector<document::StackItem>& items);

// An open archive with one running count of the bytes taken from it and the reader's texts.
class ArchiveEntries {
 public:
  // "Not a valid quorvane project (zip): …", the entry-count text, and the name checks: names
  // that are absolute, climb with "..", hold a backslash or are symbolic links are refused.
  static Result<ArchiveEntries> open(const Bytes& archive, const ArchiveLimits& limits = {});
  // The same over an open file, read where it lies.
  static Result<ArchiveEntries> open_file(int fd, const ArchiveLimits& limits = {});

  const std::vector<std::string>& names() const { return names_; }
  std::optional<std::uint64_t> find(const std::string& name) const { return zip_.find(name); }
  // "zip: entry … exceeds decompressed limit of … bytes", the total text, "zip: read …: …";
  // an entry that does not open gives open_text + the reason.
  Result<Bytes> read(std::uint64_t index, std::uint64_t limit, const std::string& open_text);
  Result<std::string> read_text(std::uint64_t index, std::uint64_t limit, const std::string& open_text);
  // The entry written into a new file (mode 0600, never an existing file or through a link) as
  // it inflates; a failure of the file gives write_text + the reason, and removes the file.
  Status<> extract(std::uint64_t index, std::uint64_t limit, const std::string& open_text, const std::string& path,
                   const std::string& write_text);
  const ArchiveLimits& limits() const { return limits_; }

 private:
  ArchiveEntries(ZipReader zip, ArchiveLimits limits) : zip_(std::move(zip)), limits_(limits) {}
  static Result<ArchiveEntries> list(Result<ZipReader> zip, const ArchiveLimits& limits);
  std::string read_error_text(std::uint64_t index, std::uint64_t limit, const std::string& open_text,
                              const ZipReader::ReadError& e) const;
  ZipReader zip_;
  ArchiveLimits limits_;
  std::vector<std::string> names_;
  std::uint64_t total_ = 0;
};

}  // namespace qv::commands
