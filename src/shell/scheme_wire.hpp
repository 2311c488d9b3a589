// What the shell reads from requests of its schemes, apart from the toolkit: command names,
// body kinds, local-file addresses and byte ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv::shell {

// The command of an ipc request path ("/<percent-encoded name>"); nothing when it names none.
std::optional<std::string> command_from_ipc_path(std::string_view path);

enum class BodyKind { Json, Raw, Unsupported };
// From the Content-Type header (parameters such as "; charset=UTF-8" are ignored).
BodyKind body_kind(std::string_view content_type);

// The absolute file path of an asset-scheme request path: "/<percent-encoded absolute path>",
// the path's own slashes encoded or not.
std::optional<std::string> asset_file_from_path(std::string_view path);

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
};

// A Range header against a file of `size` bytes: nothing when the whole file is to be sent (no
// header, a header of another unit, several ranges), an error when it cannot be satisfied.
Result<std::optional<ByteRange>> parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace qv::shell
