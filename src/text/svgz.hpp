// Compressed SVG documents (.svgz): gzip streams inflated under a limit, for both SVG readers.
#pragma once

#include <cstdint>
#include <span>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::text {

// A gzip stream: how an .svgz document is told from an .svg one.
bool is_gzip(std::span<const std::uint8_t> bytes);
// The text of an .svgz document. The limit of 64 MiB is checked as the stream inflates, so a
// small file that would inflate to gigabytes stops there: "Couldn't parse SVG: the compressed
// document inflates past 64 MiB", or "… is damaged" / "… cannot be read".
Result<Bytes> inflate_svgz(std::span<const std::uint8_t> bytes);

}  // namespace qv::text
