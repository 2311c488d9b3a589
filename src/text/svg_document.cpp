/*
 * Parses SVG bytes into a shared librsvg handle and draws such documents through cairo into
 * straight-alpha RGBA pixels or a PNG. Parsing first unpacks gzip, then walks the data URIs
 * embedded in the text, nested documents included, and adds up the pixels their pictures would
 * decode to; only after that does librsvg see the bytes. The resulting document carries its size
 * and the handle, and copies of it share one handle, whose mutex is held while drawing.
 * Rasterising chains these steps: parse, choose a size, render, encode.
 */
#include "text/svg_document.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "image/decode.hpp"
#include "image/image_types.hpp"
#include "image/png_encode.hpp"
#include "state/image_header.hpp"
#include "text/svgz.hpp"

namespace qv::text {

// librsvg's handle is not safe to draw from two threads at once; documents are shared.
struct SvgDocument::Handle {
  // One owned reference, dropped when the last document sharing the handle goes away.
  RsvgHandle* rsvg = nullptr;
  std::mutex draw;
  ~Handle() {
    if (rsvg) g_object_unref(rsvg);
  }
};

namespace {

constexpr std::string_view kParseFailed = "Couldn't parse SVG: ";
// Entity expansion of the scan text, and documents nested as data inside documents.
constexpr std::size_t kMaxScanTextBytes = 64u << 20;
// The outermost document has depth 0, so four levels of embedding are accepted and a fifth is
// refused.
constexpr int kMaxNestedDocuments = 4;

Err<std::string> parse_failed(std::string_view why) { return Err{std::string(kParseFailed) + std::string(why)}; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only `s` is lowered, so `word` must be given in lower case.
bool starts_with_nocase(std::string_view s, std::size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The document's own general entities, so that a data URI assembled from them is still seen.
std::unordered_map<std::string, std::string> internal_entities(std::string_view doc) {
  std::unordered_map<std::string, std::string> entities;
  for (std::size_t at = doc.find("<!ENTITY"); at != std::string_view::npos; at = doc.find("<!ENTITY", at + 1)) {
    std::size_t i = at + 8;
    while (i < doc.size() && is_space(doc[i])) ++i;
    if (i < doc.size() && doc[i] == '%') continue;  // parameter entities only shape the DTD
    const std::size_t name_at = i;
    while (i < doc.size() && !is_space(doc[i]) && doc[i] != '"' && doc[i] != '\'') ++i;
    const std::string name(doc.substr(name_at, i - name_at));
    while (i < doc.size() && is_space(doc[i])) ++i;
    // A value that does not start with a quote belongs to a SYSTEM or PUBLIC declaration.
    if (i >= doc.size() || (doc[i] != '"' && doc[i] != '\'')) continue;  // external: never loaded
    const char quote = doc[i];
    const std::size_t end = doc.find(quote, i + 1);
    if (end == std::string_view::npos) break;
    // emplace keeps the first declaration of a name, which is also the binding one in XML.
    entities.emplace(name, std::string(doc.substr(i + 1, end - i - 1)));
  }
  return entities;
}

// The text with character references and entities replaced, as the parser will read it.
Result<std::string> scan_text(std::string_view doc) {
  const auto entities = internal_entities(doc);
  std::string text(doc);
  // Replacement text may itself contain references, so the whole text is rewritten until a round
  // expands no named entity. A chain of seven entities takes seven rounds, and the eighth confirms
  // that nothing is left. An entity that refers to itself never settles and ends in an error.
  for (int round = 0; round < 8; ++round) {
    std::string next;
    next.reserve(text.size());
    bool replaced = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '&') {
        next += text[i];
        continue;
      }
      const std::size_t end = text.find(';', i);
      if (end == std::string::npos || end - i > 64) {
        next += text[i];
        continue;
      }
      const std::string_view name = std::string_view(text).substr(i + 1, end - i - 1);
      char value = 0;
      if (!name.empty() && name[0] == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const unsigned long code = std::strtoul(std::string(name.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
        // Gives one ASCII character, so "&#100;ata:" is seen as "data:". Code points outside 1 to
        // 127 become '?', since the syntax searched for is plain ASCII.
        value = code > 0 && code < 128 ? char(code) : '?';
      } else if (name == "amp") {
        value = '&';
      } else if (name == "lt") {
        value = '<';
      } else if (name == "gt") {
        value = '>';
      } else if (name == "quot") {
        value = '"';
      } else if (name == "apos") {
        value = '\'';
      } else if (auto it = entities.find(std::string(name)); it != entities.end()) {
        next += it->second;
        replaced = true;
        i = end;
        // Tested after each replacement rather than after the round, so entities that multiply one
        // another are stopped while the text is still growing.
        if (next.size() > kMaxScanTextBytes) return parse_failed("entities expand past 64 MiB");
        continue;
      } else {
        next += text[i];
        continue;
      }
      next += value;
      i = end;
    }
    text = std::move(next);
    if (!replaced) return text;
  }
  return parse_failed("entities nest too deeply");
}

// Takes both the standard and the URL-safe alphabet; -1 marks a character the decoder skips.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

Bytes decode_payload(std::string_view payload, bool base64) {
  Bytes out;
  if (base64) {
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : payload) {
      const int v = base64_value(c);
      if (v < 0) continue;  // padding and line breaks
      // Six bits are added per character and a byte is taken off the top as soon as eight are
      // waiting. For "TW", 19 and 22 make 1238 in twelve bits; shifted right by 4 that is 77, the
      // letter M, and four bits stay for the next byte. Older bits left in `acc` are cut off by
      // the cast, and fewer than eight bits at the end are dropped.
      acc = (acc << 6) | std::uint32_t(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(std::uint8_t(acc >> bits));
      }
    }
    return out;
  }
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // "%3C" becomes '<'. A percent sign without two hex digits after it is kept as it stands.
    if (payload[i] == '%' && i + 2 < payload.size() && std::isxdigit((unsigned char)payload[i + 1]) &&
        std::isxdigit((unsigned char)payload[i + 2])) {
      out.push_back(std::uint8_t(std::stoi(std::string(payload.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(std::uint8_t(payload[i]));
    }
  }
  return out;
}

// Declared ahead because the two checks call each other: a document's data URIs may hold further
// documents.
Status<> check_embedded(std::span<const std::uint8_t> bytes, int depth, std::uint64_t& pixels);

// Every data URI of the text: pictures are held to the decode budget by their headers, documents
// and style sheets are scanned in turn. A picture whose size cannot be read from its header is
// refused, as the parser's image loader would otherwise decode it blind.
Status<> check_data_uris(std::string_view text, int depth, std::uint64_t& pixels) {
  for (std::size_t at = 0; at + 5 <= text.size(); ++at) {
    if (!starts_with_nocase(text, at, "data:")) continue;
    std::size_t i = at + 5;
    std::string media;
    // Collects the media type in lower case up to the comma. Meeting a quote, bracket or
    // parenthesis first means this is no complete data URI, and the search goes on just behind the
    // match.
    while (i < text.size() && text[i] != ',' && text[i] != '"' && text[i] != '\'' && text[i] != ')' &&
           text[i] != '>' && text[i] != '<')
      media += lower(text[i++]);
    if (i >= text.size() || text[i] != ',') continue;
    // White space is removed first, so that "; base64" is recognised as well.
    media.erase(std::remove_if(media.begin(), media.end(), is_space), media.end());
    const bool base64 = media.ends_with(";base64");
    std::size_t end = ++i;
    while (end < text.size() && text[end] != '"' && text[end] != '\'' && text[end] != ')' && text[end] != '<' &&
           text[end] != '>')
      ++end;
    const Bytes payload = decode_payload(text.substr(i, end - i), base64);
    // The loop's own increment then resumes at the character that ended the payload.
    at = end - 1;
    if (auto s = check_embedded(payload, depth + 1, pixels); !s.ok()) return s;
    // A missing media type counts as a picture here. Payloads declared as something else, such as
    // style sheets, have been scanned above and need no known picture format.
    const bool image_like = media.empty() || media[0] == ';' || media.starts_with("image/");
    if (image_like && !is_gzip(payload) && !image_header::looks_like_svg(payload, "") &&
        !image::identify_image_format(payload, "") && !media.starts_with("image/svg"))
      return parse_failed("an embedded picture is of a format whose size cannot be checked");
  }
  return ok_unit;
}

// Sorts the bytes into gzip data, a picture or text, and handles each in its own way. `pixels` is
// one running total for the whole tree of documents, so many moderate pictures are limited
// together: two of 6000 by 6000 pass singly at 36 megapixels but are refused as a pair at 72.
Status<> check_embedded(std::span<const std::uint8_t> bytes, int depth, std::uint64_t& pixels) {
  if (depth > kMaxNestedDocuments) return parse_failed("embedded documents nest too deeply");
  if (is_gzip(bytes)) {
    auto inflated = inflate_svgz(bytes);
    if (!inflated.ok()) return Err{inflated.error()};
    return check_embedded(*inflated, depth, pixels);
  }
  if (const auto format = image::identify_image_format(bytes, "")) {
    auto size = image_header::header_dimensions(bytes, *format);
    if (!size.ok()) return parse_failed("an embedded picture's size cannot be read: " + size.error());
    // Widened before multiplying, so that the product of two large sides does not wrap in 32 bits.
    pixels += std::uint64_t(size->first) * size->second;
    if (pixels > kMaxImageArea)
      return parse_failed("embedded pictures exceed the 67 megapixel decode limit");
    return ok_unit;
  }
  auto text = scan_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!text.ok()) return Err{text.error()};
  return check_data_uris(*text, depth, pixels);
}

// Frees a GLib error at the end of the scope. librsvg fills `error` through its address, and
// text() copies the message so that it can outlive the object.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

}  // namespace

Result<SvgDocument> parse_svg_document(std::span<const std::uint8_t> bytes) {
  // Declared outside the branch because `bytes` is pointed at it and is read until the end of the
  // function.
  Bytes inflated;
  if (is_gzip(bytes)) {
    auto plain = inflate_svgz(bytes);
    if (!plain.ok()) return Err{plain.error()};
    inflated = std::move(*plain);
    bytes = inflated;
  }
  std::uint64_t pixels = 0;
  // Must come before the handle is created, as loading is where embedded pictures may be decoded.
  if (auto s = check_embedded(bytes, 0, pixels); !s.ok()) return Err{s.error()};

  // No base file: librsvg then resolves no href but data URIs, so nothing else is read.
  GErrorText err;
  RsvgHandle* rsvg = rsvg_handle_new_from_data(bytes.data(), gsize(bytes.size()), &err.error);
  if (!rsvg) return parse_failed(err.text());
  auto handle = std::make_shared<SvgDocument::Handle>();
  handle->rsvg = rsvg;
  // Sets the size of physical units: at 96 dots per inch, a width of 1in is 96 pixels.
  rsvg_handle_set_dpi(rsvg, 96);
  // A user style sheet: the document's own font families win over it.
  static constexpr std::string_view kDefaultFont = ":root { font-family: serif }";
  GErrorText css;
  rsvg_handle_set_stylesheet(rsvg, reinterpret_cast<const guint8*>(kDefaultFont.data()), kDefaultFont.size(),
                             &css.error);

  SvgDocument doc;
  gdouble w = 0, h = 0;
  // False when the width or height is not a fixed length, for instance a percentage. The view box
  // then gives both sides, so "0 0 300 150" means 300 by 150, and without one the document counts
  // as 100 by 100.
  if (rsvg_handle_get_intrinsic_size_in_pixels(rsvg, &w, &h)) {
    doc.width = float(w), doc.height = float(h);
  } else {
    gboolean has_w = false, has_h = false, has_box = false;
    RsvgLength lw{}, lh{};
    RsvgRectangle box{};
    rsvg_handle_get_intrinsic_dimensions(rsvg, &has_w, &lw, &has_h, &lh, &has_box, &box);
    doc.width = has_box ? float(box.width) : 100.0f;
    doc.height = has_box ? float(box.height) : 100.0f;
  }
  doc.handle = std::move(handle);
  return doc;
}

// Divides the colour channels by alpha, in place, and rounds to nearest. With alpha 51 the factor
// is 0.2, so a stored 20 becomes 100. Opaque pixels need no change, alpha 0 is cleared to avoid
// dividing by zero, and the cap at 255 covers a channel larger than its alpha.
void unpremultiply_rgba8(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const std::uint8_t a = pixels[i + 3];
    if (a == 255) continue;
    if (a == 0) {
      pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
      continue;
    }
    const double f = a / 255.0;
    for (int c = 0; c < 3; ++c) pixels[i + c] = std::uint8_t(std::min(std::trunc(pixels[i + c] / f + 0.5), 255.0));
  }
}

// Brings the longer side into 1024 to 4096 pixels and scales the other side with it. A 200 by 100
// document gets 5.12 and becomes 1024 by 512; one of 8000 by 2000 gets 0.512 and becomes 4096 by
// 1024; 2000 by 1000 stays as it is.
SvgRasterSize svg_raster_size(float width, float height) {
  const double w = std::max(double(width), 1.0), h = std::max(double(height), 1.0);
  const double longer = std::max(w, h);
  const double s = std::clamp(longer, 1024.0, 4096.0) / longer;
  auto side = [](double v) { return std::uint32_t(std::max(std::round(v), 1.0)); };
  return {side(w * s), side(h * s), s};
}

// Draws the document at its own size, enlarged by `scale`, onto a transparent surface. `width` and
// `height` must be the document's sides times `scale`: a smaller surface crops the drawing and a
// larger one leaves an empty margin. `too_large` is the caller's wording for a refused size.
Result<Bytes> render_svg_document(const SvgDocument& document, std::uint32_t width, std::uint32_t height, double scale,
                                  std::string_view too_large) {
  auto refused = [&] {
    return Err{std::string(too_large) + ": " + std::to_string(width) + "x" + std::to_string(height)};
  };
  if (!document.handle) return parse_failed("no document");
  // Cairo's image surfaces take at most 32767 pixels a side.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return refused();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    // Cairo returns an object even on failure, and it is released like any other.
    cairo_surface_destroy(surface);
    return refused();
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  const float dw = std::isnan(document.width) ? 1.0f : std::max(document.width, 1.0f);
  const float dh = std::isnan(document.height) ? 1.0f : std::max(document.height, 1.0f);
  const RsvgRectangle viewport{0, 0, dw, dh};
  GErrorText err;
  bool drawn;
  {
    // Held for the drawing alone; the surface and context belong to this call, so the pixel work
    // below needs no lock.
    std::lock_guard lock(document.handle->draw);
    drawn = rsvg_handle_render_document(document.handle->rsvg, cr, &viewport, &err.error);
  }
  cairo_destroy(cr);
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(surface);
  if (!drawn) {
    cairo_surface_destroy(surface);
    return parse_failed(err.text());
  }
  // Cairo's ARGB32 is one native-endian word a pixel.
  Bytes out(std::size_t(width) * height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are found by cairo's stride, which may be wider than four bytes a pixel.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    std::uint8_t* dst = out.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Shifting the whole word works on either byte order: 0x80402010 is written as 40, 20, 10,
      // 80 in hex, which is red, green, blue, alpha.
      const std::uint32_t p = row[x];
      dst[x * 4] = std::uint8_t(p >> 16), dst[x * 4 + 1] = std::uint8_t(p >> 8), dst[x * 4 + 2] = std::uint8_t(p);
      dst[x * 4 + 3] = std::uint8_t(p >> 24);
    }
  }
  cairo_surface_destroy(surface);
  // Cairo keeps colours multiplied by alpha, while PNG stores them unmultiplied.
  unpremultiply_rgba8(out);
  return out;
}

// Bytes that are not SVG come back unchanged, so callers can pass any picture through here. An SVG
// comes back as PNG bytes, or as an error if it cannot be parsed, drawn or encoded.
Result<Bytes> rasterize_svg_asset(Bytes bytes, std::string_view file_name) {
  if (!image_header::looks_like_svg(bytes, file_name)) return bytes;
  auto doc = parse_svg_document(bytes);
  if (!doc.ok()) return Err{doc.error()};
  const SvgRasterSize size = svg_raster_size(doc->width, doc->height);
  auto pixels = render_svg_document(*doc, size.width, size.height, size.scale, "SVG raster target too large");
  if (!pixels.ok()) return Err{pixels.error()};
  if (pixels->size() != std::size_t(size.width) * size.height * 4) return Err{"SVG raster buffer size mismatch"};
  Bytes png;
  auto written = image::write_png_rgba8(*pixels, size.width, size.height, 6, {},
                                        [&](const std::uint8_t* p, std::size_t n) -> Status<> {
                                          // The encoder delivers its output in pieces, which are
                                          // appended in order.
                                          png.insert(png.end(), p, p + n);
                                          return ok_unit;
                                        });
  if (!written.ok()) return Err{"Couldn't encode rasterised SVG: " + written.error()};
  return png;
}

}  // namespace qv::text
