// Automation files are the user's alone: folders 0700, files 0600, written whole.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv::mcp {

// Replaces the file atomically: an exclusive, link-refusing temporary file of mode 0600 in the
// same folder, fully synced, then one rename. A failure leaves the old file and no temporary.
Status<> write_private_file(const std::string& path, std::string_view bytes);

// Creates the folder and its parents; the folder itself must not be a symbolic link and ends
// with mode 0700.
Status<> ensure_private_directory(const std::string& folder);

// A JSON file of the automation folder, opened without following a link and checked through its
// descriptor: a regular file of this user, at most `limit` bytes.
Result<std::string> read_private_file(const std::string& path, std::size_t limit);

}  // namespace qv::mcp
