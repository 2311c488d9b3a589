/*
 * Recognises gzip data by its two leading bytes and inflates it through one fixed stack buffer
 * into a growing byte vector. The limit is tested after each chunk, so the output overshoots it by
 * at most 64 KiB.
 */
#include "text/svgz.hpp"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace qv::text {

namespace {

// An .svgz inflates to at most this; the scan and the parser see the inflated text.
constexpr std::size_t kMaxInflatedSvgBytes = 64u << 20;

Err<std::string> svgz_failed(const char* why) { return Err{std::string("Couldn't parse SVG: ") + why}; }

}  // namespace

bool is_gzip(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[0] == 0x1f && b[1] == 0x8b; }

Result<Bytes> inflate_svgz(std::span<const std::uint8_t> in) {
  z_stream z{};
  // 15 asks for the largest window, and the added 32 lets zlib detect a gzip or zlib header by
  // itself.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return svgz_failed("the compressed document cannot be read");
  Bytes out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(std::min<std::size_t>(in.size(), UINT32_MAX));
  int rc = Z_OK;
  std::uint8_t chunk[65536];
  while (rc != Z_STREAM_END) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (out.size() > kMaxInflatedSvgBytes) {
      inflateEnd(&z);
      return svgz_failed("the compressed document inflates past 64 MiB");
    }
    // Input used up with room left in the chunk is a truncated stream; rc is still Z_OK here, so
    // it is reported as damaged below.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return svgz_failed("the compressed document is damaged");
  return out;
}

}  // namespace qv::text
