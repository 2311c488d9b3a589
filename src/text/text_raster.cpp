/*
 * Turns text parameters into a positioned RGBA raster. A request first looks in a small cache
 * shared by the process; on a miss the font is found, the text is cased and laid out, its bounds
 * are measured, and glyphs and decoration lines are painted into a new raster. Glyph shapes become
 * coverage through a signed-area accumulator rather than oversampling. Anchor, position, rotation
 * and scrolling are worked out afterwards on each request, so changing them alone reuses the
 * cached pixels.
 */
#include "text/text_raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>

#include "logging/logging.hpp"
#include "text/font_cache.hpp"
#include "text/text_case.hpp"
#include "text/text_layout.hpp"

namespace qv::text {

namespace {

constexpr const char* kTarget = "quorvane::effects::text";
constexpr std::size_t kCacheEntries = 8;
// 96 MiB for the whole cache, and 48 MiB for the largest raster it accepts.
constexpr std::size_t kCacheBytes = 0x6000000;
constexpr std::size_t kCacheLargest = 0x3000000;

// ---- coverage -------------------------------------------------------------------------------

// Signed area of one line segment added to the cells it crosses; a row's running sum is then
// the winding area of each cell. Rows have `w + 2` cells so a segment on the right edge stays in.
struct Accumulator {
  int w, h, stride;
  std::vector<float> a;
  Accumulator(int w_, int h_) : w(w_), h(h_), stride(w_ + 2), a(std::size_t(w_ + 2) * std::size_t(h_) + 1, 0.0f) {}

  void line(float x0, float y0, float x1, float y1) {
    // A horizontal edge encloses no area to its right, and skipping it also avoids dividing by
    // zero below.
    if (y0 == y1) return;
    float dir = 1;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      // Edges are walked downwards; the sign remembers the original direction, so opposite sides
      // of a shape cancel in the running sum.
      dir = -1;
    }
    // An edge left of the box still counts in full from column 0, while one on the right lands in
    // the spare cells.
    x0 = std::clamp(x0, 0.0f, float(w));
    x1 = std::clamp(x1, 0.0f, float(w));
    const float dxdy = (x1 - x0) / (y1 - y0);
    float x = x0;
    // Moves x along the edge to where it enters the first row.
    if (y0 < 0) x -= y0 * dxdy;
    const int row_end = std::min(h, int(std::ceil(y1)));
    for (int y = std::max(0, int(y0)); y < row_end; ++y) {
      float* row = a.data() + std::size_t(y) * stride;
      const float dy = std::min(float(y + 1), y1) - std::max(float(y), y0);
      const float xnext = std::clamp(x + dxdy * dy, 0.0f, float(w));
      // The signed height of the edge within this row, which the cells written below add up to.
      const float d = dy * dir;
      const float lo = std::min(x, xnext), hi = std::max(x, xnext);
      const float lo_floor = std::floor(lo);
      const int lo_i = int(lo_floor);
      const float hi_ceil = std::ceil(hi);
      const int hi_i = int(hi_ceil);
      // The edge stays in one column. A vertical edge at x 2.25 through a full row adds 0.75 to
      // cell 2 and 0.25 to cell 3, so the running sum is 0.75, then 1.
      if (hi_i <= lo_i + 1) {
        const float xmf = 0.5f * (x + xnext) - lo_floor;
        row[lo_i] += d - d * xmf;
        row[lo_i + 1] += d * xmf;
      } else {
        // The edge crosses several columns. From x 0.5 to 2.5 over a full row, s is 0.5 and both
        // a0 and am are 0.0625; the cells get 0.0625, 0.4375, 0.4375 and 0.0625, which add up to
        // 1.
        const float s = 1.0f / (hi - lo);
        const float lo_f = lo - lo_floor;
        const float a0 = 0.5f * s * (1 - lo_f) * (1 - lo_f);
        const float hi_f = hi - hi_ceil + 1;
        const float am = 0.5f * s * hi_f * hi_f;
        row[lo_i] += d * a0;
        if (hi_i == lo_i + 2) {
          row[lo_i + 1] += d * (1 - a0 - am);
        } else {
          const float a1 = s * (1.5f - lo_f);
          row[lo_i + 1] += d * (a1 - a0);
          for (int xi = lo_i + 2; xi < hi_i - 1; ++xi) row[xi] += d * s;
          const float a2 = a1 + float(hi_i - lo_i - 3) * s;
          row[hi_i - 1] += d * (1 - a2 - am);
        }
        row[hi_i] += d * am;
      }
      x = xnext;
    }
  }
};

// Bézier pieces are cut into lines fine enough that the chord stays within a tenth of a pixel.
int segments_for(float deviation) { return std::clamp(int(std::ceil(std::sqrt(deviation * 2.5f))), 1, 100); }

}  // namespace

// Walks the outline's operations, feeds every edge to the accumulator as straight lines, then sums
// each row into coverage from 0 to 1. The origin is the glyph's origin in box pixels, and y is
// flipped because fonts measure upwards.
std::vector<float> outline_coverage(const GlyphOutline& outline, float scale, float origin_x, float origin_y, int box_w,
                                    int box_h) {
  Accumulator acc(box_w, box_h);
  const auto px = [&](float x) { return origin_x + scale * x; };
  const auto py = [&](float y) { return origin_y - scale * y; };
  float cx = 0, cy = 0, sx = 0, sy = 0;
  bool open = false;
  const auto close = [&] {
    // Contours must return to their start, or the running sum would not fall back to 0 and the
    // rest of the row would fill.
    if (open) acc.line(cx, cy, sx, sy);
  };
  for (const OutlineOp& op : outline.ops) {
    switch (op.kind) {
      case OutlineOp::Kind::Move:
        close();
        cx = sx = px(op.x[0]);
        cy = sy = py(op.y[0]);
        open = true;
        break;
      case OutlineOp::Kind::Line: {
        const float x = px(op.x[0]), y = py(op.y[0]);
        acc.line(cx, cy, x, y);
        cx = x;
        cy = y;
        break;
      }
      case OutlineOp::Kind::Quad: {
        const float x1 = px(op.x[0]), y1 = py(op.y[0]), x2 = px(op.x[1]), y2 = py(op.y[1]);
        // The argument is the curve's second difference, 0 for an evenly spaced straight line; 40
        // gives sqrt(100), so 10 pieces.
        const int n = segments_for(std::hypot(cx - 2 * x1 + x2, cy - 2 * y1 + y2));
        float lx = cx, ly = cy;
        for (int i = 1; i <= n; ++i) {
          const float t = float(i) / float(n), u = 1 - t;
          const float x = u * u * cx + 2 * u * t * x1 + t * t * x2, y = u * u * cy + 2 * u * t * y1 + t * t * y2;
          acc.line(lx, ly, x, y);
          lx = x;
          ly = y;
        }
        // The current point moves only after the loop, since every step still reads it as the
        // curve's start.
        cx = x2;
        cy = y2;
        break;
      }
      case OutlineOp::Kind::Cubic: {
        const float x1 = px(op.x[0]), y1 = py(op.y[0]), x2 = px(op.x[1]), y2 = py(op.y[1]);
        const float x3 = px(op.x[2]), y3 = py(op.y[2]);
        // A cubic has two second differences, and the larger sets the number of pieces.
        const float dev = std::max(std::hypot(cx - 2 * x1 + x2, cy - 2 * y1 + y2), std::hypot(x1 - 2 * x2 + x3, y1 - 2 * y2 + y3));
        const int n = segments_for(dev * 1.5f);
        float lx = cx, ly = cy;
        for (int i = 1; i <= n; ++i) {
          const float t = float(i) / float(n), u = 1 - t;
          const float x = u * u * u * cx + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
          const float y = u * u * u * cy + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
          acc.line(lx, ly, x, y);
          lx = x;
          ly = y;
        }
        cx = x3;
        cy = y3;
        break;
      }
    }
  }
  close();
  std::vector<float> coverage(std::size_t(box_w) * std::size_t(box_h));
  for (int y = 0; y < box_h; ++y) {
    float sum = 0;
    const float* row = acc.a.data() + std::size_t(y) * acc.stride;
    for (int x = 0; x < box_w; ++x) {
      sum += row[x];
      // The absolute value makes contour direction irrelevant, and the cap keeps same-direction
      // overlaps at full coverage. A counter drawn the other way cancels to 0 and stays a hole.
      coverage[std::size_t(y) * box_w + x] = std::min(std::abs(sum), 1.0f);
    }
  }
  return coverage;
}

namespace {

// ---- drawing --------------------------------------------------------------------------------

struct Painter {
  TextRaster& r;
  std::array<std::uint8_t, 3> color;

  // Coverage `a` over raster pixel (x, y); a pixel outside the raster is not written.
  void over(int x, int y, float a) {
    // Returning on zero coverage also keeps the division by the combined alpha below away from 0.
    if (a <= 0 || x < 0 || y < 0 || x >= int(r.width) || y >= int(r.height)) return;
    std::uint8_t* p = r.pixels.data() + (std::size_t(y) * r.width + std::size_t(x)) * 4;
    const float d = float(p[3]) / 255.0f;
    const float out = a + (1 - a) * d;
    for (int ch = 0; ch < 3; ++ch) {
      const float c = ((1 - a) * d * float(p[ch]) + a * float(color[ch])) / out;
      p[ch] = std::uint8_t(std::clamp(c, 0.0f, 255.0f));
    }
    p[3] = std::uint8_t(std::clamp(out * 255.0f, 0.0f, 255.0f));
  }

  // The pen's fraction is part of the coverage, while the alignment offset is floored to whole
  // pixels: column 20 with offset 10.5 lands on 30.
  void glyph(const LaidGlyph& g, float scale, float baseline, float offset) {
    const int bw = g.box_x1 - g.box_x0, bh = g.box_y1 - g.box_y0;
    const std::vector<float> cov =
        outline_coverage(g.outline, scale, g.pen - float(g.box_x0), baseline - float(g.box_y0), bw, bh);
    for (int row = 0; row < bh; ++row)
      for (int col = 0; col < bw; ++col)
        over(int(std::floor(float(g.box_x0 + col) + offset)) - r.origin_x, g.box_y0 + row - r.origin_y,
             cov[std::size_t(row) * bw + col]);
  }

  // An anti-aliased rectangle: each pixel covered by its overlap with the rectangle.
  void rect(float x0, float y0, float x1, float y1) {
    const float ox = float(r.origin_x), oy = float(r.origin_y);
    const int c0 = std::max(0, int(std::floor(x0 - ox))), c1 = std::min(int(r.width), int(std::ceil(x1 - ox)));
    const int r0 = std::max(0, int(std::floor(y0 - oy))), r1 = std::min(int(r.height), int(std::ceil(y1 - oy)));
    for (int y = r0; y < r1; ++y) {
      // With a top edge at 3.4, row 3 is covered by 0.6 of its height.
      const float cy = std::min(std::min(oy + float(y) + 1, y1) - std::max(oy + float(y), y0), 1.0f);
      for (int x = c0; x < c1; ++x) {
        const float cx = std::min(std::min(ox + float(x) + 1, x1) - std::max(ox + float(x), x0), 1.0f);
        if (cx > 0 && cy > 0) over(x, y, cx * cy);
      }
    }
  }
};

// ---- cache ----------------------------------------------------------------------------------

struct RasterCache {
  // Guards the list. Rasters are shared pointers, so a caller can go on using one after it is
  // evicted.
  std::mutex mutex;
  std::list<std::pair<std::string, std::shared_ptr<const TextRaster>>> entries;  // most recent first
};

RasterCache& raster_cache() {
  static RasterCache c;
  return c;
}

// The byte 0xff does not occur in UTF-8, so as a terminator it keeps "ab" + "c" apart from "a" +
// "bc".
void key_text(std::string& k, std::string_view s) {
  k.append(s);
  k.push_back(char(0xff));
}
template <class T>
void key_value(std::string& k, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  k.append(b, sizeof(T));
}

// The entry's whole key is kept and compared, so two texts never share a raster.
std::string raster_key(const TextParameters& p, std::uint32_t w, std::uint32_t h, float t, float s) {
  // Holds every input draw_text reads; a new parameter that changes the pixels must be added, or
  // stale rasters would be returned. Anchor, translation, rotation and scrolling are left out
  // because they only affect the placement.
  std::string k;
  key_text(k, p.text);
  key_text(k, p.fontFamily);
  key_value(k, p.fontSizePx);
  key_text(k, p.fontSizeUnit);
  key_value(k, p.tracking);
  key_value(k, std::uint8_t(p.italic));
  key_value(k, p.weight);
  key_text(k, p.color);
  key_value(k, p.lineHeight);
  key_text(k, p.letterCase);
  key_value(k, std::uint8_t(p.underline));
  key_value(k, std::uint8_t(p.strikethrough));
  key_value(k, p.baselineShift);
  key_text(k, p.textAlign);
  key_value(k, p.typewriter);
  key_value(k, w);
  key_value(k, h);
  key_value(k, t);
  key_value(k, s);
  return k;
}

std::shared_ptr<const TextRaster> cache_find(const std::string& key) {
  auto& c = raster_cache();
  const std::lock_guard lock(c.mutex);
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
    if (it->first == key) {
      // Moves the hit to the front without copying, so the back of the list is the least recently
      // used entry.
      c.entries.splice(c.entries.begin(), c.entries, it);
      return it->second;
    }
  return nullptr;
}

void cache_insert(std::string key, std::shared_ptr<const TextRaster> raster) {
  if (raster->pixels.size() > kCacheLargest) return;
  auto& c = raster_cache();
  const std::lock_guard lock(c.mutex);
  // Drawing happens outside the lock, so two threads may both miss and draw the same text; the
  // later insert replaces the earlier one.
  c.entries.remove_if([&](const auto& e) { return e.first == key; });
  c.entries.emplace_front(std::move(key), std::move(raster));
  std::size_t bytes = 0;
  for (const auto& e : c.entries) bytes += e.second->pixels.size();
  // Evicts from the back until both limits hold. The new entry sits in front and is at most half
  // the byte limit, so it stays.
  while (c.entries.size() > kCacheEntries || bytes > kCacheBytes) {
    bytes -= c.entries.back().second->pixels.size();
    c.entries.pop_back();
  }
}

// ---- layout to raster -----------------------------------------------------------------------

struct Decoration {
  float x0, y0, x1, y1;
};

// The raster of the text, or none (with the reason logged) when there is nothing to draw.
std::shared_ptr<const TextRaster> draw_text(const TextParameters& p, std::uint32_t w, std::uint32_t h, float t,
                                            float s) {
  // The font cache has to be ready before the lookup on the next line.
  ensure_font_cache();
  auto font = find_cached_font(p.fontFamily, p.italic, p.weight);
  if (!font) {
    log::debug(kTarget, "font family not found in cache; passing input through", {{"family", p.fontFamily}});
    return nullptr;
  }
  auto face = FontFace::open(font->data, font->face_index);
  if (!face.ok()) {
    log::warn(kTarget, "failed to parse font bytes; passing input through", {{"family", p.fontFamily}, {"error", face.error()}});
    return nullptr;
  }
  const bool percent = p.fontSizeUnit == "percent" || p.fontSizeUnit == "%";
  // A percentage is taken of the layer's shorter side: 10 on 1920 x 1080 is 108 pixels, whatever
  // the render scale.
  const float size = percent ? p.fontSizePx * float(std::min(w, h)) / 100.0f : p.fontSizePx * s;
  // Drawing at the enlarged size keeps scaled-up text sharp instead of magnifying a small raster.
  const float font_px = std::max(std::max(size, 1.0f) * t, 1.0f);
  const float shift_px = p.baselineShift * s, tracking_px = p.tracking * s;
  // Sizes the layout cannot honour are refused rather than drawn as garbage or at any cost.
  if (!std::isfinite(font_px) || font_px > kTextMaxFontPx || !std::isfinite(shift_px) || !std::isfinite(tracking_px) ||
      !std::isfinite(p.lineHeight)) {
    log::warn(kTarget, "text size out of range; passing input through", {{"size", double(font_px)}});
    return nullptr;
  }
  // Case mapping can change the number of characters, so it has to come before layout.
  const std::string text = apply_letter_case(p.text, p.letterCase);
  TextLayout layout = layout_text(
      *face, text, {.font_px = font_px, .line_height = p.lineHeight, .tracking_px = tracking_px, .baseline_shift_px = shift_px});
  float max_width = 0;
  for (const LaidLine& l : layout.lines) max_width = std::max(max_width, l.width);
  // Blank or zero-width text has nothing to draw; the negated test also catches NaN.
  if (!(max_width > 0) || !std::isfinite(max_width)) return nullptr;
  const std::vector<float> offsets = line_alignment_offsets(layout.lines, p.textAlign, max_width);

  const float thickness = std::max(font_px * 0.06f, 1.0f);
  auto underline = [&](const LaidLine& l, float off, float extent) {
    // With baseline 100, descent -20 and thickness 6, the underline runs from 105 to 111.
    const float top = l.baseline + 0.4f * std::abs(layout.descent_px) - thickness / 2;
    return Decoration{off, top, off + extent, top + thickness};
  };
  auto strike = [&](const LaidLine& l, float off, float extent) {
    // With a font size and baseline of 100 and thickness 6, the line runs from 72 to 78.
    const float top = l.baseline - 0.25f * font_px - thickness / 2;
    return Decoration{off, top, off + extent, top + thickness};
  };
  // Starts inside out, so the first box sets all four sides.
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto grow = [&](float a, float b, float c, float d) {
    x0 = std::min(x0, a);
    y0 = std::min(y0, b);
    x1 = std::max(x1, c);
    y1 = std::max(y1, d);
  };
  std::size_t total_glyphs = 0;
  // Measures the full text, not only the revealed part, so the raster's size and anchor hold still
  // while the typewriter runs.
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const LaidLine& l = layout.lines[i];
    total_glyphs += l.glyphs.size();
    for (const LaidGlyph& g : l.glyphs)
      grow(float(g.box_x0) + offsets[i], float(g.box_y0), float(g.box_x1) + offsets[i], float(g.box_y1));
    if (l.width > 0) {
      if (p.underline) {
        const Decoration d = underline(l, offsets[i], l.width);
        grow(d.x0, d.y0, d.x1, d.y1);
      }
      if (p.strikethrough) {
        const Decoration d = strike(l, offsets[i], l.width);
        grow(d.x0, d.y0, d.x1, d.y1);
      }
    }
  }
  if (!(x1 > x0) || !(y1 > y0)) return nullptr;
  // The extra 2 leaves room for the margin that origin_x starts one pixel early: bounds 3 to 50
  // give width 49 from column 2.
  const std::int64_t rw = std::max<std::int64_t>(std::int64_t(std::trunc(x1)) - std::int64_t(std::trunc(x0)) + 2, 1);
  const std::int64_t rh = std::max<std::int64_t>(std::int64_t(std::trunc(y1)) - std::int64_t(std::trunc(y0)) + 2, 1);
  if (rw > kTextRasterMaxSide || rh > kTextRasterMaxSide || std::uint64_t(rw * rh) > kTextRasterMaxPixels) {
    log::warn(kTarget, "text layout exceeds 16k offscreen cap; passing input through", {{"off_w", long(rw)}, {"off_h", long(rh)}});
    return nullptr;
  }
  auto raster = std::make_shared<TextRaster>();
  raster->width = std::uint32_t(rw);
  raster->height = std::uint32_t(rh);
  raster->pixels.assign(std::size_t(rw * rh) * 4, 0);
  raster->x0 = x0;
  raster->y0 = y0;
  raster->x1 = x1;
  raster->y1 = y1;
  raster->origin_x = int(std::trunc(x0)) - 1;
  raster->origin_y = int(std::trunc(y0)) - 1;
  // Dividing by t reports the size before the placement's enlargement; the baseline is counted
  // from the block's top.
  raster->measurement = {std::max(x1 - x0, 0.0f) / t, std::max(y1 - y0, 0.0f) / t, (layout.ascent_px - y0) / t};

  // The fraction counts drawable glyphs, so spaces without an outline cost no step. Half of 7
  // reveals 3, and a non-finite value reveals everything.
  const std::size_t revealed = !std::isfinite(p.typewriter) || p.typewriter >= 1 ? total_glyphs
                               : p.typewriter <= 0 ? 0
                                                   : std::size_t(p.typewriter * float(total_glyphs));
  Painter paint{*raster, parse_text_color(p.color)};
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const LaidLine& l = layout.lines[i];
    const LaidGlyph* last = nullptr;
    for (const LaidGlyph& g : l.glyphs) {
      // The count runs across lines, so once it is reached the later lines draw nothing.
      if (drawn >= revealed) break;
      paint.glyph(g, layout.scale, l.baseline, offsets[i]);
      last = &g;
      ++drawn;
    }
    // A line with no glyph drawn, whether blank or not yet revealed, gets no decoration.
    if (!last) continue;
    // During the reveal the decoration ends where the last drawn glyph's advance ends.
    const float extent = !std::isfinite(p.typewriter) || p.typewriter >= 1 ? l.width : last->end_pen;
    if (extent > 0 && l.width > 0) {
      if (p.underline) {
        const Decoration d = underline(l, offsets[i], extent);
        paint.rect(d.x0, d.y0, d.x1, d.y1);
      }
      if (p.strikethrough) {
        const Decoration d = strike(l, offsets[i], extent);
        paint.rect(d.x0, d.y0, d.x1, d.y1);
      }
    }
  }
  log::debug(kTarget, "rasterised text layout",
             {{"family", p.fontFamily}, {"size", double(font_px)}, {"text_len", text.size()},
              {"lines", layout.lines.size()}, {"revealed", revealed}, {"total_glyphs", total_glyphs}});
  return raster;
}

// Picks the point of the text's bounds that will sit on the target, in layout pixels; an unknown
// name means the centre.
std::pair<float, float> anchor_point(std::string_view a, const TextRaster& r) {
  const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
  if (a == "top" || a == "topcenter" || a == "top-center") return {cx, r.y0};
  if (a == "left" || a == "centerleft" || a == "center-left") return {r.x0, cy};
  if (a == "right" || a == "centerright" || a == "center-right") return {r.x1, cy};
  if (a == "bottom" || a == "bottomcenter" || a == "bottom-center") return {cx, r.y1};
  if (a == "topleft" || a == "top-left") return {r.x0, r.y0};
  if (a == "topright" || a == "top-right") return {r.x1, r.y0};
  if (a == "bottomleft" || a == "bottom-left") return {r.x0, r.y1};
  if (a == "bottomright" || a == "bottom-right") return {r.x1, r.y1};
  return {cx, cy};
}

// Phases wrap both ways: 1.25 gives 0.25 and -0.25 gives 0.75. A tiny negative value that rounds
// up to 1, or a non-finite one, gives 0.
float fract(float v) {
  const float f = v - std::floor(v);
  return std::isfinite(f) && f < 1 ? f : 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An invalid digit turns only its own channel to 255.
std::uint8_t hex_byte(char hi, char lo) {
  const int a = hex_digit(hi), b = hex_digit(lo);
  return a < 0 || b < 0 ? 255 : std::uint8_t(a * 16 + b);
}

}  // namespace

std::array<std::uint8_t, 3> parse_text_color(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Short form doubles each digit, so "#f80" is 255, 136, 0.
  if (text.size() == 3) return {hex_byte(text[0], text[0]), hex_byte(text[1], text[1]), hex_byte(text[2], text[2])};
  if (text.size() == 6) return {hex_byte(text[0], text[1]), hex_byte(text[2], text[3]), hex_byte(text[4], text[5])};
  // Any other length, eight digits included, means white.
  return {255, 255, 255};
}

// Returns an empty placement when nothing can be drawn, so callers must test the raster before
// using it. The render scale applies to pixel sizes, and a non-finite one counts as 1.
TextPlacement rasterize_text_layout(const TextParameters& p, std::uint32_t w, std::uint32_t h, float render_scale) {
  if (p.text.empty() || p.fontFamily.empty()) {
    log::debug(kTarget, "render skipped: empty text or family",
               {{"text_empty", p.text.empty()}, {"family_empty", p.fontFamily.empty()}});
    return {};
  }
  const float s = std::isfinite(render_scale) ? std::max(render_scale, 0.0f) : 1.0f;
  const json::Transform& tr = p.transform;
  // The larger axis scale, and at least 1, so shrinking never reduces the resolution drawn.
  const float t = std::max({std::abs(tr.scale.x), std::abs(tr.scale.y), 1.0f});
  if (!std::isfinite(t)) return {};
  std::string key = raster_key(p, w, h, t, s);
  std::shared_ptr<const TextRaster> raster = cache_find(key);
  if (!raster) {
    raster = draw_text(p, w, h, t, s);
    if (!raster) return {};
    cache_insert(std::move(key), raster);
  }
  TextPlacement out;
  out.measurement = raster->measurement;
  // A scale this close to 0 makes the text invisible and its inverse huge, so only the measurement
  // is returned.
  if (std::abs(tr.scale.x) < 0.000001f || std::abs(tr.scale.y) < 0.000001f) return out;
  const auto [ax, ay] = anchor_point(p.anchor, *raster);
  // Bounds are in layout pixels, and subtracting the origin moves the anchor into the raster's own
  // pixels.
  out.pivot_x = ax - float(raster->origin_x);
  out.pivot_y = ay - float(raster->origin_y);
  out.target_x = tr.translate.x * float(w);
  out.target_y = tr.translate.y * float(h);
  const double radians = double(tr.rotate) * 3.14159265358979323846 / 180.0;
  out.cos = float(std::cos(radians));
  out.sin = float(std::sin(radians));
  // The raster is already t times larger. Scales of 2 and 1 give t 2, so one layer pixel steps 1
  // raster pixel across and 2 down.
  out.inv_scale_x = t / tr.scale.x;
  out.inv_scale_y = t / tr.scale.y;
  if (p.scrollAxis == "horizontal") {
    // Phase becomes a distance in raster pixels: 1.25 on a width of 400 scrolls by 100.
    out.scroll_x = fract(p.scrollPhase) * float(raster->width);
    out.scroll_mode = 1;
  } else if (p.scrollAxis == "vertical") {
    out.scroll_y = fract(p.scrollPhase) * float(raster->height);
    out.scroll_mode = 2;
  }
  out.raster = std::move(raster);
  return out;
}

// Placements already handed out keep their rasters alive through the shared pointer.
void clear_text_raster_cache() {
  auto& c = raster_cache();
  const std::lock_guard lock(c.mutex);
  c.entries.clear();
}

std::size_t text_raster_cache_size() {
  auto& c = raster_cache();
  const std::lock_guard lock(c.mutex);
  return c.entries.size();
}

}  // namespace qv::text
