/*
 * Runs OpenSSL's one-shot SHA256 and spells the 32 digest bytes as 64 hex digits, high half first,
 * so byte 0x3f gives "3f".
 */
#include "utils/digest.hpp"

#include <openssl/sha.h>

#include <array>

namespace qv {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * digest.size());
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace qv
