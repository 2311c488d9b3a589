// An 8-bit RGBA (or RGB) PNG written on every core: each row's filter is chosen on its own (the least sum
// of absolute differences over the five filters, as libpng chooses), and the filtered rows are
// deflated in pieces that each start from the previous piece's last 32 KiB as their dictionary
// and end on a byte boundary, so the pieces join into one zlib stream. Rows go in bands of about
// 32 MiB, so memory stays bounded for the largest canvases. Chunks beside the pixels (colour
// tags) are given whole.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::image {

struct PngChunk {
  std::array<char, 4> type;
  Bytes data;
};

using PngSink = std::function<Status<>(const std::uint8_t*, std::size_t)>;

// Writes IHDR, `before_pixels` in order, the image data and IEND to the sink, at zlib level
// `level`. `rgba` holds width × height × 4 bytes, rows top to bottom.
Status<> write_png_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, int level,
                         std::span<const PngChunk> before_pixels, const PngSink& sink);
// How each row's filter is chosen: the best of the five, or Paeth for every row (one pass over
// the row instead of five, for small pictures where encoding time matters more than bytes).
enum class PngRowFilter { adaptive, paeth };

// The same for an opaque picture: width × height × 3 bytes, written without an alpha channel.
Status<> write_png_rgb8(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int level,
                        const PngSink& sink, PngRowFilter rows = PngRowFilter::adaptive);

// `data` compressed as one zlib stream at `level` (for chunks such as iCCP).
Result<Bytes> zlib_compress(std::span<const std::uint8_t> data, int level);

}  // namespace qv::image
