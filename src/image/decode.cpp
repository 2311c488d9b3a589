/*
 * Turns an image file or a byte buffer into straight RGBA8. A path is opened and passed to the
 * descriptor overload, which checks file type and size, reads the bytes, picks a format from their
 * signature or else from the name, and hands them to that format's decoder. Size checks, error
 * texts and pixel buffers come from small helpers that the OpenEXR decoder uses too. The farbfeld
 * decoder shows the order they need: header, size check, data length, then allocation.
 */
#include "image/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "image/formats.hpp"
#include "image/image_types.hpp"

namespace qv::image {

namespace {

// The decoders' allocation budget; a larger file cannot hold an image within the limits
// of any supported format short of extreme padding.
constexpr std::uint64_t kMaxFileBytes = 512ull << 20;

std::optional<ImageFormat> format_from_extension(const std::string& name) {
  const auto dot = name.find_last_of('.');
  const auto slash = name.find_last_of('/');
  // A dot before the last slash belongs to a directory, so "v1.2/photo" has no extension, while
  // "a/b.PNG" goes on and is looked up as "png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  using F = ImageFormat;
  static const std::pair<std::string_view, F> table[] = {
      {"png", F::Png}, {"apng", F::Png},  {"jpg", F::Jpeg}, {"jpeg", F::Jpeg}, {"jfif", F::Jpeg},
      {"gif", F::Gif}, {"webp", F::WebP}, {"tif", F::Tiff}, {"tiff", F::Tiff}, {"exr", F::OpenExr},
      {"bmp", F::Bmp}, {"ico", F::Ico},   {"tga", F::Tga},  {"pbm", F::Pnm},   {"pgm", F::Pnm},
      {"ppm", F::Pnm}, {"pam", F::Pnm},   {"pnm", F::Pnm},  {"hdr", F::Hdr},   {"ff", F::Farbfeld},
      {"dds", F::Dds}};
  for (const auto& [e, f] : table)
    if (ext == e) return f;
  return std::nullopt;
}

}  // namespace

// Signatures come first, so a JPEG named x.png is still read as JPEG. The name decides only when
// none matches, which is how TGA is found, since no test here looks for it.
std::optional<ImageFormat> identify_image_format(std::span<const std::uint8_t> d, const std::string& name) {
  using F = ImageFormat;
  if (starts_with(d, "\x89PNG\r\n\x1a\n")) return F::Png;
  if (starts_with(d, "\xff\xd8\xff")) return F::Jpeg;
  if (starts_with(d, "GIF87a") || starts_with(d, "GIF89a")) return F::Gif;
  if (starts_with(d, "RIFF") && starts_with(d, "WEBP", 8)) return F::WebP;
  // The lengths are given explicitly because these signatures contain a zero byte, where a plain C
  // string would end.
  if (starts_with(d, std::string_view("II*\0", 4)) || starts_with(d, std::string_view("MM\0*", 4))) return F::Tiff;
  if (starts_with(d, "\x76\x2f\x31\x01")) return F::OpenExr;
  if (starts_with(d, "BM")) return F::Bmp;
  if (starts_with(d, std::string_view("\0\0\1\0", 4))) return F::Ico;
  if (starts_with(d, "#?RADIANCE") || starts_with(d, "#?RGBE")) return F::Hdr;
  if (starts_with(d, "farbfeld")) return F::Farbfeld;
  if (starts_with(d, "DDS ")) return F::Dds;
  if (d.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7' && std::isspace(d[2])) return F::Pnm;
  return format_from_extension(name);
}

// The length is tested before memcmp, so input shorter than the signature answers false and is not
// read past its end.
bool starts_with(std::span<const std::uint8_t> d, std::string_view magic, std::size_t at) {
  return d.size() >= at + magic.size() && std::memcmp(d.data() + at, magic.data(), magic.size()) == 0;
}

// Works from the highest byte down: bytes 34 12 (hex) with n = 2 give 0x12, then 0x1234. Nothing
// is bounds-checked, so the caller must make sure that at + n lies within d, with n at most 4.
std::uint32_t read_le(std::span<const std::uint8_t> d, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | d[at + std::size_t(i)];
  return v;
}

Status<> check_decoded_size(std::uint64_t width, std::uint64_t height) {
  return check_image_size("Image", width, height);
}

Err<std::string> decode_failure(std::string message) { return Err{"Cannot decode image: " + std::move(message)}; }

// The width is widened first so that the product is not computed in 32 bits. Callers run
// check_decoded_size before this, as the sizes come from file headers.
Bytes new_pixels(std::uint32_t width, std::uint32_t height) { return Bytes(std::size_t(width) * height * 4, 0); }

Result<DecodedImage> decode_image_bytes(std::span<const std::uint8_t> data, ImageFormat format) {
  using F = ImageFormat;
  switch (format) {
    case F::Png:
      return decode_png(data);
    case F::Jpeg:
      return decode_jpeg(data);
    case F::Gif:
      return decode_gif(data);
    case F::WebP:
      return decode_webp(data);
    case F::Tiff:
      return decode_tiff(data);
    case F::OpenExr:
      return decode_openexr(data);
    case F::Farbfeld:
      return decode_farbfeld(data);
    case F::Bmp:
    case F::Tga:
    case F::Pnm:
    case F::Hdr:
      return decode_with_stb(data, format);
    case F::Ico:
      return decode_ico(data);
    case F::Dds:
      return decode_failure("DDS files are not supported");
  }
  // Reached only by a value outside the enumerators; DDS is recognised but answers its own error
  // above.
  return Err{"Unknown image format"};
}

Result<DecodedImage> decode_image_bytes_covering(std::span<const std::uint8_t> data, ImageFormat format,
                                                 std::uint32_t min_width, std::uint32_t min_height) {
  // A minimum of zero is raised to 1, so the scaling decoders get a positive size to cover.
  const std::uint32_t w = std::max<std::uint32_t>(min_width, 1), h = std::max<std::uint32_t>(min_height, 1);
  if (format == ImageFormat::Jpeg) return decode_jpeg(data, w, h);
  if (format == ImageFormat::WebP) return decode_webp(data, w, h);
  return decode_image_bytes(data, format);
}

// The descriptor stays open and remains the caller's to close. Type and size are taken from the
// descriptor itself, so they describe the very file that is read.
Result<DecodedImage> decode_image_file(int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err{"Failed to open image: " + std::string(std::strerror(errno))};
  if (!S_ISREG(st.st_mode)) return Err{"Failed to open image: not a regular file"};
  if (std::uint64_t(st.st_size) > kMaxFileBytes) return decode_failure("file exceeds the 512 MiB decoder limit");

  Bytes data(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A read may return less than was asked for or be interrupted by a signal, so it repeats until
  // the buffer is full or the file ends.
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{"Failed to identify image: " + std::string(std::strerror(errno))};
    if (n == 0) break;
    got += std::size_t(n);
  }
  // Drops the zero-filled tail when fewer bytes arrived, as when the file shrank or reading began
  // past its start.
  data.resize(got);
  const auto format = identify_image_format(data, name);
  if (!format) return Err{"Unknown image format"};
  return decode_image_bytes(data, *format);
}

Result<DecodedImage> decode_image_file(const std::string& path) {
  // Non-blocking so that a FIFO or device cannot hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err{"Failed to open image: " + std::string(std::strerror(errno))};
  // Closes the descriptor on every return, after the result has been built.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return decode_image_file(fd, path);
}

Result<DecodedImage> decode_farbfeld(std::span<const std::uint8_t> d) {
  if (d.size() < 16) return decode_failure("truncated farbfeld header");
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
  };
  const std::uint32_t w = be32(8), h = be32(12);
  if (auto s = check_decoded_size(w, h); !s.ok()) return Err{s.error()};
  // Each pixel takes four 16-bit samples, 8 bytes; the 64-bit product cannot wrap and let a short
  // file pass.
  if (d.size() - 16 < std::uint64_t(w) * h * 8) return decode_failure("truncated farbfeld pixel data");
  DecodedImage out{new_pixels(w, h), w, h, std::nullopt, std::nullopt};
  // 16-bit big-endian samples to 8 bits, rounded.
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    // Adding half the divisor rounds to nearest: 0x8080 is 32896, and (32896 * 255 + 32767) /
    // 65535 gives 128.
    const unsigned v = unsigned(d[16 + 2 * i]) << 8 | d[17 + 2 * i];
    out.pixels[i] = static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
  }
  return out;
}

}  // namespace qv::image
