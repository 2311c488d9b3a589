// Radiance HDR environments in the asset store: the file checked (its size before anything is
// read, then its header) and registered unchanged as "image/vnd.radiance".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "state/asset_store.hpp"

namespace qv {

inline constexpr std::uint64_t kEnvironmentByteLimit = 67108864;
inline constexpr std::uint32_t kEnvironmentMaxWidth = 4096, kEnvironmentMaxHeight = 2048;

// "Unsupported environment format; use a Radiance .hdr file" unless the name ends ".hdr" in any
// case; then the byte limit on `byte_len` alone, so a caller can refuse a file before reading it.
Status<> check_environment_file(std::string_view file_name, std::uint64_t byte_len);
// The panorama's width and height, or the first failed check's text.
Result<std::pair<std::uint32_t, std::uint32_t>> probe_radiance_environment(std::span<const std::uint8_t> bytes,
                                                                           std::string_view file_name);
Result<AssetMeta> register_environment_asset(AssetStore& store, Bytes bytes, std::string file_name);

}  // namespace qv
