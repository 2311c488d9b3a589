/*
 * Turns an icon file into one decoded image by ranking the directory entries and passing the
 * winner's bytes to another decoder. Bounds are tested before each group of reads, as read_le
 * leaves that to its caller. An entry that is not PNG is copied behind a 14-byte BMP header and
 * patched there, so the input stays untouched.
 */
#include <algorithm>
#include <cstdint>

#include "image/formats.hpp"

namespace qv::image {

namespace {

void put_little_endian(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

}  // namespace

// The largest entry of the directory: an embedded PNG, or a device-independent bitmap that
// gets a BMP file header (its height counts the AND mask twice, which is dropped).
Result<DecodedImage> decode_ico(std::span<const std::uint8_t> d) {
  if (d.size() < 6) return decode_failure("truncated ICO header");
  const std::uint32_t count = read_le(d, 4, 2);
  if (count == 0 || d.size() < 6 + std::size_t(count) * 16) return decode_failure("truncated ICO directory");
  std::size_t best = 0;
  std::uint64_t best_rank = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + i * 16;
    // A zero byte stands for 256, which one byte cannot hold.
    const std::uint64_t w = d[e] ? d[e] : 256, h = d[e + 1] ? d[e + 1] : 256;
    // Area comes first and the word at offset 6 splits equal areas while it is below 256: 32x32
    // with 32 there ranks 1024 * 256 + 32 = 262176, with 8 only 262152. On a full tie the earlier
    // entry stays.
    const std::uint64_t rank = (w * h) << 8 | read_le(d, e + 6, 2);
    if (rank > best_rank) best_rank = rank, best = e;
  }
  const std::uint32_t size = read_le(d, best + 8, 4), offset = read_le(d, best + 12, 4);
  // Comparing with the space left after the offset avoids a 32-bit sum that could wrap. The
  // minimum of 40 bytes covers the fixed header reads below.
  if (offset > d.size() || size > d.size() - offset || size < 40)
    return decode_failure("ICO entry lies outside the file");
  const auto entry = d.subspan(offset, size);
  if (entry[0] == 0x89 && entry[1] == 'P') return decode_png(entry);

  const std::uint32_t header = read_le(entry, 0, 4), bpp = read_le(entry, 14, 2), colours_used = read_le(entry, 32, 4);
  if (header < 40 || header > entry.size()) return decode_failure("invalid ICO bitmap header");
  // Four bytes a colour, where zero colours used means the full table: at 8 bits that is 1024
  // bytes, so with a 40-byte header the pixels start at 14 + 40 + 1024 = 1078.
  const std::uint64_t palette = bpp <= 8 ? 4ull * (colours_used ? colours_used : 1u << bpp) : 0;
  Bytes bmp(14, 0);
  bmp[0] = 'B', bmp[1] = 'M';
  bmp.insert(bmp.end(), entry.begin(), entry.end());
  put_little_endian(bmp, 2, std::uint32_t(bmp.size()));
  put_little_endian(bmp, 10, std::uint32_t(std::min<std::uint64_t>(14 + header + palette, UINT32_MAX)));
  // The signed cast lets a negative height keep its sign when halved: -64 becomes -32, not a huge
  // positive number.
  put_little_endian(bmp, 14 + 8, std::uint32_t(std::int32_t(read_le(entry, 8, 4)) / 2));
  return decode_with_stb(bmp, ImageFormat::Bmp);
}

}  // namespace qv::image
