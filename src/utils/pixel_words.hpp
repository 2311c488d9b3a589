// RGBA8 pixels as packed words (red in the low byte), and back.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/bytes.hpp"

namespace qv {

inline std::vector<std::uint32_t> words_of(const Bytes& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

inline Bytes bytes_of(const std::vector<std::uint32_t>& words) {
  Bytes bytes(words.size() * 4);
  if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

}  // namespace qv
