#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "image/formats.hpp"

namespace qv::image {

namespace {

std::string reason() {
  const char* r = stbi_failure_reason();
  return r ? r : "unknown error";
}

// This stb reads past the end of its data as zeros, so a file cut short would decode as a
// picture padded with black. Fed through callbacks, it shows whether it asked for more than
// the file holds.
struct StbSource {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  char* buffer = nullptr;  // stb's own refill buffer: the destination of its first read
  bool ran_out = false;
};

int stb_read(void* user, char* out, int size) {
  auto* s = static_cast<StbSource*>(user);
  if (!s->buffer) s->buffer = out;
  const std::size_t wanted = std::size_t(std::max(size, 0));
  const std::size_t take = std::min(wanted, s->data.size() - s->at);
  // Refills of its buffer may come back short at the end of the file; any other read wants
  // exactly the bytes it names.
  if (out == s->buffer ? take == 0 : take < wanted) s->ran_out = true;
  std::memcpy(out, s->data.data() + s->at, take);
  s->at += take;
  return int(take);
}

// Skipping past the end reads nothing, as when a last row leaves out its padding.
void stb_skip(void* user, int n) {
  auto* s = static_cast<StbSource*>(user);
  s->at =
      n < 0 ? s->at - std::min(s->at, std::size_t(-std::int64_t(n))) : std::min(s->data.size(), s->at + std::size_t(n));
}

int stb_eof(void* user) {
  const auto* s = static_cast<const StbSource*>(user);
  return s->at >= s->data.size();
}

constexpr stbi_io_callbacks kStbCallbacks{stb_read, stb_skip, stb_eof};

// stb sniffs JPEG, PNG, GIF, PSD and PIC too, whatever the file was taken for; only bytes that
// the loader of the named format reads pass. A TGA's second byte, its colour-map type, is 0 or
// 1, which no other signature stb knows has there.
bool read_by_stb_as(std::span<const std::uint8_t> d, ImageFormat format) {
  switch (format) {
    case ImageFormat::Bmp:
      return starts_with(d, "BM");
    case ImageFormat::Pnm:
      return starts_with(d, "P5") || starts_with(d, "P6");
    case ImageFormat::Hdr:
      return starts_with(d, "#?RADIANCE\n") || starts_with(d, "#?RGBE\n");
    case ImageFormat::Tga:
      return d.size() >= 2 && d[1] <= 1;
    default:
      return false;
  }
}

// This stb counts a BMP's palette from its pixel offset (an OS/2 one four entries short) and
// leaves the entries past that count uninitialised, so an index beyond it would paint with
// stack memory. Such indices are found before stb decodes, once it has read the header whole;
// a palette that is not there at all fails alike. Data that ends early is left to the
// truncation check.
bool bmp_indices_outside_palette(std::span<const std::uint8_t> d, std::uint32_t w, std::uint32_t h) {
  const std::int64_t offset = std::int32_t(read_le(d, 10, 4)), header = read_le(d, 14, 4);
  const bool core = header == 12;
  const std::uint32_t bpp = core ? read_le(d, 24, 2) : read_le(d, 28, 2);
  if (bpp != 1 && bpp != 4 && bpp != 8) return false;
  const std::int64_t palette = core ? (offset - 38) / 3 : (offset - 14 - header) >> 2;
  if (palette < 1) return true;
  if (palette >= (1 << bpp)) return false;
  const std::size_t row = (std::size_t(w) * bpp + 7) / 8, stride = (row + 3) / 4 * 4;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t bit = x * bpp, at = std::size_t(offset) + y * stride + bit / 8;
      if (at >= d.size()) return false;
      if (((d[at] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1)) >= palette) return true;
    }
  return false;
}

// This stb adds up a PNM's width, height and maximum value in an int without a check for
// overflow, and takes a maximum value of 0, which no PNM may have; the walk follows its reads
// of the three and finds a number it cannot hold or a maximum of 0.
std::optional<std::string> pnm_header_fault(std::span<const std::uint8_t> d) {
  std::size_t at = 2;
  const auto get8 = [&] { return at < d.size() ? char(d[at++]) : '\0'; };
  // Its end test is true once the last byte has been read, even while that byte is unused.
  const auto end = [&] { return at >= d.size(); };
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  char c = get8();
  std::int64_t value = 0;
  int digits = 0;
  for (int number = 0; number < 3; ++number) {
    for (;;) {
      while (!end() && space(c)) c = get8();
      if (end() || c != '#') break;
      while (!end() && c != '\n' && c != '\r') c = get8();
    }
    value = 0;
    digits = 0;
    for (; !end() && c >= '0' && c <= '9'; c = get8(), ++digits)
      if ((value = value * 10 + (c - '0')) > INT_MAX) return "PNM header number too large";
  }
  if (digits > 0 && value == 0) return "PNM maximum value of 0";
  return std::nullopt;
}

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Pnm:
      return "PNM";
    case ImageFormat::Hdr:
      return "HDR";
    case ImageFormat::Tga:
      return "TGA";
    default:
      return "image";
  }
}

// This stb's Radiance loader (before 2.28) reads zero counts forever once run-length
// scanlines end early, so the walk below follows its reads and finds where that data ends.
bool hdr_rle_ends_early(std::span<const std::uint8_t> d) {
  std::size_t at = 0;
  const auto get8 = [&]() -> std::uint8_t { return at < d.size() ? d[at++] : 0; };
  // Its tokens are lines, read to C strings; a line's last byte before the end of the data
  // is dropped. The answer is the token's first character.
  const auto line = [&] {
    char c = char(get8());
    const char first = at < d.size() && c != '\n' ? c : 0;
    while (at < d.size() && c != '\n') c = char(get8());
    return first;
  };
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(d.data(), int(d.size()), &w, &h, &channels) || w < 8 || w >= 32768) return false;
  line();
  while (line() != 0) {
  }
  line();  // the resolution
  for (int y = 0; y < h; ++y) {
    if (y > 0 && at + 4 > d.size()) return true;
    const int c1 = get8(), c2 = get8(), hi = get8();
    if (c1 != 2 || c2 != 2 || (hi & 0x80)) return false;  // flat data from here, which ends
    if ((hi << 8 | get8()) != w) return false;
    for (int k = 0; k < 4; ++k) {
      for (int x = 0; x < w;) {
        if (at >= d.size()) return true;
        const int count = get8();
        const bool run = count > 128;
        const int n = run ? count - 128 : count;
        if (n > w - x) return false;  // refused as corrupt
        const std::size_t bytes = run ? 1 : std::size_t(n);
        if (bytes > d.size() - at) return true;
        at += bytes;
        x += n;
      }
    }
  }
  return false;
}

}  // namespace

Result<DecodedImage> decode_with_stb(std::span<const std::uint8_t> data, ImageFormat format) {
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int len = data.size() > std::size_t(INT32_MAX) ? INT32_MAX : int(data.size());
  const std::string name(format_name(format));
  if (!read_by_stb_as(data, format)) return decode_failure("unsupported " + name + " file");
  const auto truncated = [&](std::string_view what) {
    return decode_failure("truncated " + name + " " + std::string(what));
  };
  if (format == ImageFormat::Pnm)
    if (auto fault = pnm_header_fault(data)) return decode_failure(*fault);
  StbSource src{data.first(std::size_t(len))};
  int w = 0, h = 0, channels = 0;
  const bool known = stbi_info_from_callbacks(&kStbCallbacks, &src, &w, &h, &channels);
  if (src.ran_out) return truncated("header");
  if (!known) return decode_failure(reason());
  // This stb reports a top-down BMP's height as negative.
  if (h < 0 && h != INT_MIN) h = -h;
  if (auto s = check_decoded_size(std::uint32_t(std::max(w, 0)), std::uint32_t(std::max(h, 0))); !s.ok())
    return Err{s.error()};
  // The most compact of these files, run-length TGA of one byte a pixel, spends two bytes on
  // 128 pixels: a shorter file cannot hold its picture, and fails before stb allocates it.
  if (data.size() < std::uint64_t(w) * std::uint64_t(h) / 64) return truncated("pixel data");
  if (format == ImageFormat::Bmp && bmp_indices_outside_palette(data, std::uint32_t(w), std::uint32_t(h)))
    return decode_failure("BMP palette does not cover its colour indices");
  DecodedImage out{{}, std::uint32_t(w), std::uint32_t(h), std::nullopt, std::nullopt};
  int got_w = 0, got_h = 0;
  src = StbSource{data.first(std::size_t(len))};
  if (stbi_is_hdr_from_memory(bytes, len)) {
    if (hdr_rle_ends_early(src.data)) return truncated("run-length data");
    // Float samples go to 8 bits by clamping to 0–1 and rounding, with no curve applied.
    std::unique_ptr<float, void (*)(void*)> f(
        stbi_loadf_from_callbacks(&kStbCallbacks, &src, &got_w, &got_h, &channels, 4), stbi_image_free);
    if (src.ran_out) return truncated("pixel data");
    if (!f) return decode_failure(reason());
    if (got_w != w || got_h != h) return decode_failure("image size changed while decoding");
    out.pixels = new_pixels(out.width, out.height);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
      const float v = f.get()[i];
      out.pixels[i] = static_cast<std::uint8_t>(std::lround(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
    return out;
  }
  // This stb keeps a 16-bit PNM's samples in the file's byte order and widens them to RGBA as
  // if they were 8-bit, reading past its buffer: such files are refused.
  if (stbi_is_16_bit_from_callbacks(&kStbCallbacks, &src))
    return decode_failure("16-bit " + name + " files are not supported");
  src = StbSource{src.data};
  std::unique_ptr<stbi_uc, void (*)(void*)> p(
      stbi_load_from_callbacks(&kStbCallbacks, &src, &got_w, &got_h, &channels, 4), stbi_image_free);
  if (src.ran_out) return truncated("pixel data");
  if (!p) return decode_failure(reason());
  if (got_w != w || got_h != h) return decode_failure("image size changed while decoding");
  out.pixels.assign(p.get(), p.get() + std::size_t(w) * h * 4);
  return out;
}

}  // namespace qv::image
