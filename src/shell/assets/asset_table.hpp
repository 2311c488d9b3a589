// The page files compiled into the executable: a read-only table of brotli streams keyed by URL
// path, with the policy hashes of its scripts. The layout is written by
// tools/asset_table/build_asset_table.mjs; a table is checked whole when it is opened, and each
// entry again when it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace qv::shell {

namespace asset_format {
inline constexpr std::string_view kMagic = "QVASSETS";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kIndexDigestOffset = 32;
// A declared file size above this is a damaged table, not a file to allocate for.
inline constexpr std::uint64_t kMaxEntrySize = 1ull << 30;
}  // namespace asset_format

struct AssetEntry {
  std::string_view key;                   // "/index.html", "/assets/index-<hash>.js", …
  std::string_view mime;                  // the type it is served with
  std::span<const std::uint8_t> stored;   // the brotli stream
  std::uint64_t size = 0;                 // bytes after decompression
  std::array<std::uint8_t, 32> digest{};  // SHA-256 of those bytes
};

class AssetTable {
 public:
  // Views `blob` without copying; the bytes must outlive the table.
  static Result<AssetTable> open(std::span<const std::uint8_t> blob);

  const AssetEntry* find(std::string_view key) const;
  // Decompresses an entry and checks it against its size and digest.
  Result<std::vector<std::uint8_t>> read(const AssetEntry& entry) const;

  const std::vector<AssetEntry>& entries() const { return entries_; }
  // "'sha256-<base64>'" for every script of the table.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::vector<AssetEntry> entries_;  // in increasing byte order of the keys
  std::vector<std::string> script_hashes_;
};

// The table linked into this executable, opened once; an error when it is damaged.
Result<const AssetTable*> embedded_asset_table();

// The raw bytes of that table.
std::span<const std::uint8_t> embedded_asset_bytes();

}  // namespace qv::shell
