// SVG documents read with librsvg and drawn with cairo. A document is read from its bytes alone:
// it has no base file, so an `href` naming a file or a URL resolves to nothing, and the pictures
// it embeds as data are held to the decode budget before anything decodes them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::text {

// A parsed document, shared read-only; rendering it from several threads at once is safe.
class SvgDocument {
 public:
  struct Handle;
  float width = 0, height = 0;  // user units, as the document states them
  std::shared_ptr<Handle> handle;
};

// "Couldn't parse SVG: <reason>" for malformed bytes, a compressed document that inflates past
// its limit, or embedded pictures past the decode budget.
Result<SvgDocument> parse_svg_document(std::span<const std::uint8_t> bytes);

// The document drawn at scale(s, s) into a transparent width x height raster, as straight
// RGBA8. `too_large` names the refusal ("SVG raster target too large") when the raster cannot be
// allocated; "<too_large>: <width>x<height>".
Result<Bytes> render_svg_document(const SvgDocument& document, std::uint32_t width, std::uint32_t height, double scale,
                                  std::string_view too_large);

// Premultiplied RGBA8 to straight, in place: alpha 255 kept, else each colour channel
// min(trunc(c / (a / 255) + 0.5), 255); a fully transparent pixel stays 0, 0, 0, 0.
void unpremultiply_rgba8(std::span<std::uint8_t> pixels);

struct SvgRasterSize {
  std::uint32_t width = 0, height = 0;
  double scale = 1;
};
// The longer side brought into 1024..4096 (each side at least 1, the document at least 1 x 1).
SvgRasterSize svg_raster_size(float width, float height);

// PNG bytes of the document for importers that keep raster pictures only; bytes that are not an
// SVG come back as they are.
Result<Bytes> rasterize_svg_asset(Bytes bytes, std::string_view file_name);

}  // namespace qv::text
