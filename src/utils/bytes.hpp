// A run of bytes: pixels, file contents, raw command payloads.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

using Bytes = std::vector<std::uint8_t>;

}  // namespace qv
