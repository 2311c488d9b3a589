// Replacing a file so that readers see the old content or the new one, never a part: the bytes
// go to a temporary file in the same folder, are flushed to disk, and the temporary file is
// renamed over the target.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace qv {

// Creates the folder when missing. On failure the target is unchanged and no temporary file is
// left behind.
Status<> write_file_atomically(const std::string& path, std::string_view bytes);

// Writes every byte to the descriptor, going on after EINTR; false on any other failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace qv
