/*
 * Writes 8-bit RGB or RGBA pixels as a PNG, with filtering and compression spread over TBB tasks.
 * write_png8 takes the rows in bands: it filters a band in parallel, deflates the result in
 * parallel pieces, then hands the pieces to the sink one after another as IDAT chunks. Two things
 * pass from band to band, the last filtered bytes as a dictionary and the running Adler-32, so
 * bands must be handled in order. The zlib header and checksum are added by hand around the raw
 * deflate pieces.
 */
#include "image/png_encode.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv::image {

namespace {

// Must not be less than kWindow: each later piece of a band takes a whole window from the bytes
// just before it.
constexpr std::size_t kPieceBytes = std::size_t(1) << 20;
// The farthest back deflate can refer, matching the 15 window bits in deflate_piece.
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kBandBytes = std::size_t(32) << 20;
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void put_be32(std::uint8_t* out, std::uint32_t v) {
  out[0] = std::uint8_t(v >> 24);
  out[1] = std::uint8_t(v >> 16);
  out[2] = std::uint8_t(v >> 8);
  out[3] = std::uint8_t(v);
}

// Length, type, data, then a CRC that covers the type and data but not the length. The sink is
// called for each part in turn and its first error ends the chunk, so a failure can leave a
// partial chunk behind.
Status<> write_chunk(const PngSink& sink, const char* type, const std::uint8_t* data, std::size_t size) {
  if (size > 0x7fffffffu) return Err{"PNG chunk too large"};
  std::uint8_t head[8];
  put_be32(head, std::uint32_t(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size) crc = crc32_z(crc, data, size);
  std::uint8_t tail[4];
  put_be32(tail, std::uint32_t(crc));
  if (auto s = sink(head, 8); !s.ok()) return s;
  if (size)
    if (auto s = sink(data, size); !s.ok()) return s;
  return sink(tail, 4);
}

// Picks whichever of a (left), b (above) and c (above left) is nearest to a + b - c, ties going to
// a and then b, an order decoders rely on. For 10, 20, 12 the estimate is 18, the distances are 8,
// 2 and 6, and the answer is 20.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// A filtered byte weighs as a signed one, as libpng weighs it.
unsigned weight(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// One filter over a row of `bpp`-byte pixels into `dst`; the weight of the result.
template <std::size_t bpp, class Predict>
unsigned apply_filter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::uint8_t* dst,
                      Predict predict) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    const auto v = std::uint8_t(row[i] - predict(a, b, c));
    // The difference wraps modulo 256 and a decoder's addition wraps back: 5 - 250 is stored as
    // 11.
    dst[i] = v;
    sum += weight(v);
  }
  return sum;
}

// One row behind its filter byte: the filter of the least weight, the earlier one on a tie.
// `prev` is the row above (zeros for the first row).
template <std::size_t bpp>
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                std::uint8_t* scratch, PngRowFilter rows) {
  if (rows == PngRowFilter::paeth) {
    out[0] = 4;
    apply_filter<bpp>(row, prev, n, out + 1, [](int a, int b, int c) { return paeth(a, b, c); });
    return;
  }
  // The unfiltered row goes straight to the output as the first candidate, so there is a valid
  // result even if no other filter beats it.
  unsigned best = apply_filter<bpp>(row, prev, n, out + 1, [](int, int, int) { return 0; });
  out[0] = 0;
  // The best row so far stays in out while each trial overwrites scratch, so a winner must be
  // copied before the next trial runs.
  const auto consider = [&](std::uint8_t type, unsigned sum) {
    if (sum >= best) return;
    best = sum;
    out[0] = type;
    std::memcpy(out + 1, scratch, n);
  };
  consider(1, apply_filter<bpp>(row, prev, n, scratch, [](int a, int, int) { return a; }));
  consider(2, apply_filter<bpp>(row, prev, n, scratch, [](int, int b, int) { return b; }));
  consider(3, apply_filter<bpp>(row, prev, n, scratch, [](int a, int b, int) { return (a + b) >> 1; }));
  consider(4, apply_filter<bpp>(row, prev, n, scratch, [](int a, int b, int c) { return paeth(a, b, c); }));
}

// Raw deflate of one piece, primed with the 32 KiB before it; every piece but the last ends on a
// byte boundary (sync flush) so the next one continues the stream.
Result<Bytes> deflate_piece(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> piece, int level,
                            bool last) {
  z_stream z{};
  // Negative window bits ask for raw deflate with no header or checksum; these may appear just
  // once in the joined stream, so write_png8 adds them.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return Err{"PNG deflate start failed"};
  if (!dictionary.empty()) deflateSetDictionary(&z, dictionary.data(), uInt(dictionary.size()));
  const std::size_t size = piece.size();
  Bytes out(deflateBound(&z, uLong(size)) + 64);
  z.next_in = const_cast<Bytef*>(piece.data());
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  bool ok = false;
  for (;;) {
    const int r = deflate(&z, flush);
    if (r == Z_STREAM_ERROR) break;
    // The last piece is done when zlib reports the stream's end. The others are done when the
    // input is used up and output space remains; with a full buffer, part of the flush could still
    // be pending.
    if (last ? r == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) {
      ok = true;
      break;
    }
    if (z.avail_out > 0) break;  // no progress possible
    // The buffer filled up: double it and go on behind the bytes already written. The resize may
    // move the storage, so next_out is set anew.
    const std::size_t used = out.size();
    out.resize(used * 2);
    z.next_out = out.data() + used;
    z.avail_out = uInt(out.size() - used);
  }
  out.resize(std::size_t(z.next_out - out.data()));
  deflateEnd(&z);
  if (!ok) return Err{"PNG deflate failed"};
  return out;
}

// The second zlib header byte: a level class in the top two bits, and low bits that make the
// 16-bit header a multiple of 31. Level 6 gives 0x80; 0x7880 leaves 3, so 28 is added and the byte
// is 0x9c.
std::uint8_t zlib_flag(int level) {
  const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  int flg = flevel << 6;
  flg += 31 - (0x78 * 256 + flg) % 31;
  return std::uint8_t(flg);
}

}  // namespace

Result<Bytes> zlib_compress(std::span<const std::uint8_t> data, int level) {
  uLongf n = compressBound(uLong(data.size()));
  Bytes out(n);
  // n goes in as the buffer's capacity and comes back as the compressed size.
  if (compress2(out.data(), &n, data.data(), uLong(data.size()), level) != Z_OK) return Err{"zlib compression failed"};
  out.resize(n);
  return out;
}

namespace {

// `channels` 4 (RGBA) or 3 (RGB).
Status<> write_png8(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, int channels,
                    int level, std::span<const PngChunk> before_pixels, const PngSink& sink, PngRowFilter row_filter) {
  const std::size_t stride = std::size_t(width) * channels;
  // Checked before anything reaches the sink; the row pointers below rely on the exact size.
  if (width == 0 || height == 0 || rgba.size() != stride * height) return Err{"PNG image size does not match"};
  if (auto s = sink(kSignature, sizeof kSignature); !s.ok()) return s;
  std::uint8_t ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filters
  ihdr[12] = 0;  // not interlaced
  if (auto s = write_chunk(sink, "IHDR", ihdr, sizeof ihdr); !s.ok()) return s;
  for (const auto& c : before_pixels)
    if (auto s = write_chunk(sink, c.type.data(), c.data.data(), c.data.size()); !s.ok()) return s;

  // Bands of rows bound the memory to a band's filtered rows and their compressed pieces.
  const std::size_t line = stride + 1;
  // At least one row, even if it is larger than a band. An RGBA width of 1000 makes lines of 4001
  // bytes, so a band holds up to 8386 rows.
  const std::uint32_t band_rows = std::uint32_t(std::clamp<std::size_t>(kBandBytes / line, 1, height));
  const Bytes zeros(stride);
  Bytes window;  // the last 32 KiB of filtered data before the band
  uLong sum = adler32(0, nullptr, 0);
  for (std::uint32_t y0 = 0; y0 < height; y0 += band_rows) {
    const std::uint32_t rows = std::min(band_rows, height - y0);
    const bool last_band = y0 + rows == height;
    Bytes filtered(line * rows);
    // Filters predict from the unfiltered pixels in rgba, so rows do not depend on each other's
    // output, even across a band's edge.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
      Bytes scratch(stride);
      for (std::uint32_t i = r.begin(); i != r.end(); ++i) {
        const std::uint32_t y = y0 + i;
        const std::uint8_t* row = rgba.data() + std::size_t(y) * stride;
        const std::uint8_t* prev = y ? row - stride : zeros.data();
        std::uint8_t* out = filtered.data() + std::size_t(i) * line;
        channels == 4 ? filter_row<4>(row, prev, stride, out, scratch.data(), row_filter)
                      : filter_row<3>(row, prev, stride, out, scratch.data(), row_filter);
      }
    });
    const std::size_t pieces = (filtered.size() + kPieceBytes - 1) / kPieceBytes;
    // One slot per piece, filled with a placeholder error; each task writes just its own index, so
    // no lock is needed.
    std::vector<Result<Bytes>> out(pieces, Err{std::string()});
    std::vector<uLong> adler(pieces);
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t i) {
      const std::size_t at = i * kPieceBytes, n = std::min(kPieceBytes, filtered.size() - at);
      // The first piece continues from the previous band's window, empty for the first band. The
      // others read their dictionary from this band's filtered bytes, so no piece waits for
      // another's compression.
      const std::span<const std::uint8_t> dictionary =
          i == 0 ? std::span<const std::uint8_t>(window) : std::span(filtered).subspan(at - kWindow, kWindow);
      out[i] = deflate_piece(dictionary, std::span(filtered).subspan(at, n), level, last_band && i + 1 == pieces);
      adler[i] = adler32_z(adler32(0, nullptr, 0), filtered.data() + at, n);
    });
    for (std::size_t i = 0; i < pieces; ++i) {
      if (!out[i].ok()) return Err{out[i].error()};
      Bytes& data = *out[i];
      // Joining two Adler-32 sums needs the length of the second part, which is shorter than
      // kPieceBytes when the band's last piece is not full.
      sum = adler32_combine(sum, adler[i], z_off_t(std::min(kPieceBytes, filtered.size() - i * kPieceBytes)));
      // The stream's two header bytes go before the first piece, its checksum after the last.
      if (y0 == 0 && i == 0) data.insert(data.begin(), {0x78, zlib_flag(level)});
      if (last_band && i + 1 == pieces) {
        std::uint8_t tail[4];
        put_be32(tail, std::uint32_t(sum));
        data.insert(data.end(), tail, tail + 4);
      }
      if (auto s = write_chunk(sink, "IDAT", data.data(), data.size()); !s.ok()) return s;
    }
    // filtered is dropped at the end of this pass, so the next band's dictionary has to be copied
    // out.
    window.insert(window.end(), filtered.end() - std::ptrdiff_t(std::min(kWindow, filtered.size())), filtered.end());
    if (window.size() > kWindow) window.erase(window.begin(), window.end() - std::ptrdiff_t(kWindow));
  }
  return write_chunk(sink, "IEND", nullptr, 0);
}

}  // namespace

Status<> write_png_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, int level,
                         std::span<const PngChunk> before_pixels, const PngSink& sink) {
  return write_png8(rgba, width, height, 4, level, before_pixels, sink, PngRowFilter::adaptive);
}

Status<> write_png_rgb8(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height, int level,
                        const PngSink& sink, PngRowFilter rows) {
  return write_png8(rgb, width, height, 3, level, {}, sink, rows);
}

}  // namespace qv::image
