// SHA-256 of bytes as 64 lower-case hex digits, the form manifests, content ids and logs use.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qv {

std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace qv
