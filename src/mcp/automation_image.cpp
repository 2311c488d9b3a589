/*
 * Adds a PNG copy of a capture to a result object, as base64 text beside the file's path.
 * attach_mcp_image decodes the file, gets the target size from mcp_image_size, resamples with
 * thumbnail_rgba and encodes into memory. The result is changed only in the last step, so a failed
 * decode or encode leaves it as it was.
 */
#include "mcp/automation_image.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "image/decode.hpp"
#include "image/png_encode.hpp"
#include "utils/base64.hpp"

namespace qv::mcp {
namespace {

// Each target pixel averages the source pixels whose rows and columns fall on it (one source
// pixel when enlarging).
Bytes thumbnail_rgba(const Bytes& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
  Bytes out(static_cast<std::size_t>(tw) * th * 4);
  // Gives the half-open source range for target index t, multiplying in 64 bits to avoid overflow.
  // Five source pixels onto two give [0,2) and [2,5). Two onto four would give an empty range for
  // t = 0, so it is widened to [0,1).
  auto span = [](std::uint32_t t, std::uint32_t target, std::uint32_t source) {
    auto begin = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t) * source / target);
    auto end = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t + 1) * source / target);
    return std::pair{begin, std::max(end, begin + 1)};
  };
  for (std::uint32_t ty = 0; ty < th; ++ty) {
    auto [y0, y1] = span(ty, th, sh);
    for (std::uint32_t tx = 0; tx < tw; ++tx) {
      auto [x0, x1] = span(tx, tw, sw);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
          for (int c = 0; c < 4; ++c) sum[c] += src[(static_cast<std::size_t>(y) * sw + x) * 4 + c];
      // Never zero, because each range holds at least one pixel. Adding n / 2 rounds to the
      // nearest value: a sum of 7 over 2 pixels gives 4.
      std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c)
        out[(static_cast<std::size_t>(ty) * tw + tx) * 4 + c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

}  // namespace

bool is_capture_method(std::string_view method) {
  return method == "capture_preview_image" || method == "capture_animation_frame";
}

std::pair<std::uint32_t, std::uint32_t> mcp_image_size(std::uint32_t width, std::uint32_t height) {
  // The smaller ratio makes both sides fit: 1920 × 1080 becomes 1024 × 576, and 100 × 50 grows to
  // 1024 × 512. For 5000 × 1 the short side rounds to 0 and is raised to 1.
  double factor = std::min(double(kMcpImageSide) / width, double(kMcpImageSide) / height);
  auto side = [&](std::uint32_t s) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(s * factor))); };
  return {side(width), side(height)};
}

Status<> attach_mcp_image(json::Value& result) {
  auto* object = result.as_object();
  const json::Value* path = object ? result.find("path") : nullptr;
  if (!path || !path->is_string()) return ok_unit;
  // Decoded within the codecs' size limits, so a page cannot make the editor allocate without bound.
  auto decoded = image::decode_image_file(*path->as_string());
  if (!decoded.ok()) return Err{decoded.error()};
  auto [width, height] = mcp_image_size(decoded->width, decoded->height);
  Bytes small = thumbnail_rgba(decoded->pixels, decoded->width, decoded->height, width, height);
  Bytes png;
  // The callback appends, so output that arrives in several pieces still forms one PNG.
  auto written = image::write_png_rgba8(small, width, height, 6, {}, [&](const std::uint8_t* data, std::size_t size) -> Status<> {
    png.insert(png.end(), data, data + size);
    return ok_unit;
  });
  if (!written.ok()) return Err{written.error()};
  json::Value::Object image;
  image.insert_or_assign("data", base64_encode(png));
  image.insert_or_assign("mimeType", "image/png");
  image.insert_or_assign("type", "image");
  // Replaces an `_mcpImage` that the result already had.
  object->insert_or_assign("_mcpImage", json::Value(std::move(image)));
  return ok_unit;
}

}  // namespace qv::mcp
