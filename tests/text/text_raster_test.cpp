/*
 * Takes text from parameters to pixels and checks each stage: rasterize_text_layout turns
 * parameters into a raster, a measurement and a placement, composite_text_rows blends a raster
 * into an RGBA layer, and text_bounds_payload reports the measurement as JSON. The raster cache
 * outlives a single test, so the tests that rasterise clear it first. The compositing tests build
 * their placements by hand and need no fonts. The last test compares glyph coverage with pictures
 * drawn by pango-view, so it needs that program, convert and DejaVu Sans.
 */
#include "text/text_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "text/text_bounds.hpp"
#include "text/text_composite.hpp"
#include "text_fixtures.hpp"

namespace qv::text {
namespace {

TextParameters params(std::string text, std::string family = "Archivo Black") {
  TextParameters p;
  p.text = std::move(text);
  p.fontFamily = std::move(family);
  p.fontSizePx = 40;
  return p;
}

// Counts pixels with any coverage. Pixels are four bytes with alpha last, hence the start at 3 and
// the step of 4.
std::size_t inked(const TextRaster& r) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < r.pixels.size(); i += 4) n += r.pixels[i] > 0;
  return n;
}

// A refusal leaves both the raster and the measurement empty, unlike a zero scale, which still
// measures.
TEST(TextRaster, SkipsWhatItCannotDrawAndRefusesSizesOutOfRange) {
  clear_text_raster_cache();
  struct Case {
    TextParameters p;
    const char* why;
  };
  std::vector<Case> cases = {{params(""), "empty text"}, {params("A", ""), "empty family"},
                             {params("A", "No Such Family"), "unknown family"}, {params("   "), "spaces only"}};
  // NaN compares false with every bound, so a range check can let it slip through; 1e30 is finite
  // but far too large.
  for (float bad : {NAN, INFINITY, 1e30f}) {
    cases.push_back({params("A"), "font size"});
    cases.back().p.fontSizePx = bad;
  }
  cases.push_back({params("A"), "tracking"});
  cases.back().p.tracking = NAN;
  // 2000 letters pass 16384 px as soon as each advances more than 8.2 px, which a W at 40 px does.
  cases.push_back({params(std::string(2000, 'W')), "wider than 16384"});
  for (const Case& c : cases) {
    const TextPlacement pl = rasterize_text_layout(c.p, 64, 48, 1);
    EXPECT_FALSE(pl.raster) << c.why;
    EXPECT_FALSE(pl.measurement) << c.why;
  }
  // Spaces with an underline draw the line.
  TextParameters underlined = params("   ");
  underlined.underline = true;
  EXPECT_TRUE(rasterize_text_layout(underlined, 64, 48, 1).raster);
}

// The block keeps its full size while the text types in, so a partly typed text does not shift or
// resize.
TEST(TextRaster, TypewriterKeepsTheBlockAndDrawsAPrefix) {
  clear_text_raster_cache();
  TextParameters p = params("ABCDEFGHIJ");
  const TextPlacement full = rasterize_text_layout(p, 640, 480, 1);
  ASSERT_TRUE(full.raster);
  // Half of ten letters is five, so A to E are drawn.
  p.typewriter = 0.5f;
  const TextPlacement half = rasterize_text_layout(p, 640, 480, 1);
  // Zero progress still yields a raster of the full size, with no ink in it; it is not treated as
  // empty text.
  p.typewriter = 0;
  const TextPlacement none = rasterize_text_layout(p, 640, 480, 1);
  ASSERT_TRUE(half.raster && none.raster);
  EXPECT_EQ(half.raster->width, full.raster->width);
  EXPECT_EQ(half.raster->height, full.raster->height);
  EXPECT_EQ(half.measurement->content_width, full.measurement->content_width);
  EXPECT_EQ(inked(*none.raster), 0u);
  // Letters differ in how much ink they carry, so half the text is only held between a third and
  // two thirds of the full count.
  EXPECT_GT(inked(*half.raster), inked(*full.raster) / 3);
  EXPECT_LT(inked(*half.raster), inked(*full.raster) * 2 / 3);
  // Nothing right of the fifth glyph's end is drawn.
  const std::uint32_t w = half.raster->width;
  // The count starts at two thirds of the width, not at the middle, because five of ten unequal
  // letters need not end exactly halfway.
  std::size_t right = 0;
  for (std::uint32_t y = 0; y < half.raster->height; ++y)
    for (std::uint32_t x = w * 2 / 3; x < w; ++x) right += half.raster->pixels[(y * w + x) * 4 + 3] > 0;
  EXPECT_EQ(right, 0u);
}

// The measurement describes the unscaled text, whatever the transform's scale, while the raster
// grows with it.
TEST(TextRaster, MeasurementFollowsTheEnlargementAndAZeroScaleDrawsNothing) {
  clear_text_raster_cache();
  TextParameters p = params("Hello");
  const TextPlacement one = rasterize_text_layout(p, 640, 480, 1);
  p.transform.scale = {3, 3};
  const TextPlacement three = rasterize_text_layout(p, 640, 480, 1);
  ASSERT_TRUE(one.raster && three.raster);
  EXPECT_NEAR(three.measurement->content_width, one.measurement->content_width, 1.0);
  // The bound is 2.5 and not 3, which leaves slack for whatever does not grow in exact proportion,
  // such as rounding to whole pixels.
  EXPECT_GT(three.raster->width, one.raster->width * 2.5);
  // The enlargement is already in the raster's pixels, so nothing is left for the compositor to
  // scale up.
  EXPECT_FLOAT_EQ(three.inv_scale_x, 1);
  p.transform.scale = {0, 1};
  const TextPlacement zero = rasterize_text_layout(p, 640, 480, 1);
  EXPECT_FALSE(zero.raster);
  // A zero scale on one axis is enough to drop the raster, but the bounds can still be reported.
  ASSERT_TRUE(zero.measurement);
  EXPECT_EQ(zero.measurement->content_width, one.measurement->content_width);
}

TEST(TextRaster, CacheReusesAndEvictsTheLeastRecent) {
  clear_text_raster_cache();
  TextParameters p = params("0");
  // Holding this pointer keeps the raster alive after eviction, so a new raster cannot get the
  // same address and the last comparison means something.
  const auto first = rasterize_text_layout(p, 64, 48, 1).raster;
  p.transform.rotate = 30;  // placement only: the same raster
  EXPECT_EQ(rasterize_text_layout(p, 64, 48, 1).raster, first);
  // Together with "0" these make nine texts for eight places, so "0", the least recently used, has
  // to go.
  for (int i = 1; i <= 8; ++i) {
    p.text = std::to_string(i);
    rasterize_text_layout(p, 64, 48, 1);
  }
  EXPECT_EQ(text_raster_cache_size(), 8u);
  p.text = "0";
  // A different pointer shows that "0" was rasterised again and not found in the cache.
  EXPECT_NE(rasterize_text_layout(p, 64, 48, 1).raster, first);
}

TEST(TextRaster, AnchorsPickTheirPointOfTheContentBox) {
  clear_text_raster_cache();
  TextParameters p = params("Ag");
  const auto base = rasterize_text_layout(p, 640, 480, 1);
  // The reference stays valid through the loop because base shares ownership of the raster.
  const TextRaster& r = *base.raster;
  const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
  struct Case {
    const char* anchor;
    float x, y;
  };
  // Names are accepted with or without the hyphen, and "center" and "middle" mean the same point.
  for (const Case& c : std::vector<Case>{{"top", cx, r.y0},
                                         {"top-left", r.x0, r.y0},
                                         {"topright", r.x1, r.y0},
                                         {"center-left", r.x0, cy},
                                         {"right", r.x1, cy},
                                         {"bottom", cx, r.y1},
                                         {"bottomleft", r.x0, r.y1},
                                         {"bottom-right", r.x1, r.y1},
                                         {"center", cx, cy},
                                         {"middle", cx, cy}}) {
    p.anchor = c.anchor;
    const auto pl = rasterize_text_layout(p, 640, 480, 1);
    // The content box and the origin share one coordinate system; subtracting the origin turns the
    // anchor point into a position within the raster, which is what the pivot holds.
    EXPECT_FLOAT_EQ(pl.pivot_x, c.x - float(r.origin_x)) << c.anchor;
    EXPECT_FLOAT_EQ(pl.pivot_y, c.y - float(r.origin_y)) << c.anchor;
  }
}

TEST(TextRaster, ColourTexts) {
  using C = std::array<std::uint8_t, 3>;
  // Three digits are doubled, so f00 reads as ff0000, and surrounding spaces and the # are
  // optional. A wrong length such as ff000 gives white, while in zz0000 only the unreadable pair
  // becomes 255 and the other two are still read.
  for (const auto& [text, rgb] : std::vector<std::pair<std::string, C>>{{"f00", {255, 0, 0}},
                                                                         {" #f00 ", {255, 0, 0}},
                                                                         {"ff0000", {255, 0, 0}},
                                                                         {"#12ab9F", {0x12, 0xab, 0x9f}},
                                                                         {"ff000", {255, 255, 255}},
                                                                         {"zz0000", {255, 0, 0}},
                                                                         {"", {255, 255, 255}}})
    EXPECT_EQ(parse_text_color(text), rgb) << text;
}

// A 2 x 1 raster: an opaque red pixel and a transparent one. Raster pixel i is sampled at u = i,
// so a target half a pixel past the pivot maps it onto layer pixel `at` one to one.
TextPlacement two_pixel_raster(float at) {
  auto r = std::make_shared<TextRaster>();
  r->width = 2;
  r->height = 1;
  r->pixels = {255, 0, 0, 255, 0, 0, 0, 0};
  TextPlacement pl;
  pl.raster = r;
  pl.pivot_x = 0;
  pl.pivot_y = 0;
  // With at = 2 the target is 2.5, the centre of layer pixel 2, so that pixel samples u = 0, the
  // red one.
  pl.target_x = at + 0.5f;
  pl.target_y = 0.5f;
  return pl;
}

TEST(TextComposite, OverTheLayerOneToOne) {
  // Four RGBA pixels, the third fully transparent but with colour bytes of its own, so that a
  // change to any untouched pixel shows up.
  std::vector<std::uint8_t> layer = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 0, 1, 2, 3, 4};
  const auto before = layer;
  composite_text_rows(layer, 4, 1, two_pixel_raster(0));
  EXPECT_EQ(std::vector<std::uint8_t>(layer.begin(), layer.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(layer.begin() + 4, layer.end()),
            std::vector<std::uint8_t>(before.begin() + 4, before.end()));
  // Half coverage over a transparent pixel: the text's colour (up to truncation) at half alpha.
  auto pl = two_pixel_raster(2);
  // The placement holds its raster as const; the cast is allowed because two_pixel_raster created
  // the object as non-const.
  std::const_pointer_cast<TextRaster>(pl.raster)->pixels[3] = 128;
  composite_text_rows(layer, 4, 1, pl);
  // The layer pixel had alpha 0, so its old colour 70, 80, 90 must not bleed in: red stays at 255,
  // or 254 after truncation, and only alpha drops to 128.
  EXPECT_GE(layer[8], 254);
  EXPECT_EQ(std::vector<std::uint8_t>(layer.begin() + 9, layer.begin() + 12), (std::vector<std::uint8_t>{0, 0, 128}));
}

TEST(TextComposite, ScrollingWrapsInsideTheBox) {
  auto r = std::make_shared<TextRaster>();
  r->width = 4;
  r->height = 1;
  r->pixels.assign(16, 0);
  // Each pixel gets its own red value, 0, 60, 120 or 180, so the output shows which source pixel
  // landed where.
  for (int i = 0; i < 4; ++i) r->pixels[i * 4] = std::uint8_t(60 * i), r->pixels[i * 4 + 3] = 255;
  auto render = [&](float phase) {
    TextPlacement pl;
    pl.raster = r;
    pl.target_x = pl.target_y = 0.5f;
    pl.scroll_mode = 1;
    // Only the fraction of the phase counts: 0.25 and 1.25 both scroll by one of the four pixels,
    // and 1.0 scrolls by none.
    pl.scroll_x = (phase - std::floor(phase)) * 4;
    std::vector<std::uint8_t> layer(16, 0);
    composite_text_rows(layer, 4, 1, pl);
    std::vector<std::uint8_t> reds;
    for (int i = 0; i < 4; ++i) reds.push_back(layer[i * 4]);
    return reds;
  };
  // A quarter turn moves the picture one pixel, what leaves on the left coming in on the right.
  EXPECT_EQ(render(0.0f), (std::vector<std::uint8_t>{0, 60, 120, 180}));
  EXPECT_EQ(render(0.25f), (std::vector<std::uint8_t>{60, 120, 180, 0}));
  EXPECT_EQ(render(1.25f), render(0.25f));
  EXPECT_EQ(render(1.0f), render(0.0f));
}

TEST(TextBounds, PayloadAndFingerprint) {
  TextParameters p;
  p.text = "a\tb";
  p.fontFamily = "Anton";
  const std::string fp = text_params_fingerprint(p);
  // Fields are joined by tabs and a tab inside the text is left as it is. Numbers such as the
  // default size of 64 carry four decimals, flags are 0 or 1.
  EXPECT_EQ(fp, "a\tb\tAnton\t64.0000\tpx\t0.0000\t0\t400\t1.2000\tnone\tleft\t0\t0\t0.0000");
  p.baselineShift = -0.5f;
  p.italic = true;
  EXPECT_EQ(text_params_fingerprint(p), "a\tb\tAnton\t64.0000\tpx\t0.0000\t1\t400\t1.2000\tnone\tleft\t0\t0\t-0.5000");
  // Width and height are divided by the layer's size: 2500 / 1000 = 2.5 and 100 / 500 = 0.2. The
  // baseline is taken relative to the content height, and 150 / 100 is capped at 1.0. The
  // fingerprint's tabs are escaped for JSON.
  EXPECT_EQ(text_bounds_payload("fx1", 1000, 500, p, TextMeasurement{2500, 100, 150}),
            "{\"effectId\":\"fx1\",\"contentWidthNorm\":2.5,\"contentHeightNorm\":0.2,\"baselineNorm\":1.0,"
            "\"hasMeasurement\":true,\"paramsFingerprint\":\"" +
                std::string("a\\tb\\tAnton\\t64.0000\\tpx\\t0.0000\\t1\\t400\\t1.2000\\tnone\\tleft\\t0\\t0\\t-0.5000") + "\"}");
  // A width of 5000 / 1000 = 5 is capped at 4.0, and a zero height gives a zero baseline instead
  // of a division by zero.
  EXPECT_NE(text_bounds_payload("fx1", 1000, 500, p, TextMeasurement{5000, 0, 3}).find("\"contentWidthNorm\":4.0,\"contentHeightNorm\":0.0,\"baselineNorm\":0.0,"),
            std::string::npos);
  // Without a measurement the fingerprint stays empty too, even though parameters were passed.
  EXPECT_EQ(text_bounds_payload("fx2", 0, 0, p, std::nullopt),
            "{\"effectId\":\"fx2\",\"contentWidthNorm\":0.0,\"contentHeightNorm\":0.0,\"baselineNorm\":0.0,"
            "\"hasMeasurement\":false,\"paramsFingerprint\":\"\"}");
}

}  // namespace
}  // namespace qv::text

namespace qv::text {
namespace {

// Coverage of a picture, one byte per pixel, row after row; an empty vector stands for no picture.
struct Mask {
  int w = 0, h = 0;
  std::vector<std::uint8_t> a;
};

// The ink's bounding box cut out, so two renderers' pictures line up.
Mask crop_to_ink(const Mask& m) {
  // The box starts inside out, so the first inked pixel sets all four edges.
  int x0 = m.w, y0 = m.h, x1 = -1, y1 = -1;
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (m.a[std::size_t(y) * m.w + x]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Mask out{x1 - x0 + 1, y1 - y0 + 1};
  // Without ink x1 is still -1 and the sizes above are meaningless, so an empty mask is returned.
  if (x1 < 0) return {};
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) out.a.push_back(m.a[std::size_t(y) * m.w + x]);
  return out;
}

// A renderer's PNG (white on black) on stdout, read back as a grey PGM.
Mask rendered_mask(const std::string& command, const std::string& text) {
  // The text travels on standard input and is not pasted into the shell command, so it needs no
  // quoting here.
  const std::string pgm =
      testing::run_with_input("(" + command + ") | convert png:- -channel R -separate -depth 8 pgm:-", text);
  Mask m;
  std::size_t at = 0;
  // %zn does not count towards sscanf's result, which is 2 even if the 255 fails to match; at is
  // still 0 in that case, which is why it is checked as well.
  if (std::sscanf(pgm.c_str(), "P5 %d %d 255%zn", &m.w, &m.h, &at) != 2 || at == 0) return m;
  // Exactly one whitespace byte separates the header from the pixels, hence the + 1.
  m.a.assign(pgm.begin() + long(at) + 1, pgm.end());
  // Output of the wrong length is dropped whole, so the caller's check for an empty mask catches
  // it.
  if (m.a.size() != std::size_t(m.w) * m.h) m.a.clear();
  return m;
}

// hb-view draws through cairo with hinting and whole-pixel advances, which it has no switch for;
// pango-view draws unhinted, but cairo snaps each glyph's position to a quarter pixel. So each
// glyph is held against pango-view's alone, from the same pen origin; where the glyphs go is
// the layout test's.
TEST(TextRaster, CoverageMatchesPangoViewUnhinted) {
  clear_text_raster_cache();
  // DejaVu Sans: 2048 units to the em, ascender - descender 2384: 41 ppem is 47.73 px here.
  TextParameters p;
  p.fontFamily = "DejaVu Sans";
  p.fontSizePx = 41.0f * 2384 / 2048;
  // pango-view sets the baseline on a whole pixel; ours falls at the ascender, 38.06 px down.
  const float ascent = 41.0f * 1901 / 2048;
  // 38.06 rounds to 38, a shift of about -0.06 px, which gives both renderers the same vertical
  // phase.
  p.baselineShift = std::round(ascent) - ascent;
  std::size_t both = 0, either = 0, cells = 0;
  double diff = 0;
  for (char c : std::string("Quorvane123")) {
    p.text = std::string(1, c);
    const TextPlacement ours = rasterize_text_layout(p, 640, 480, 1);
    ASSERT_TRUE(ours.raster);
    Mask mine{int(ours.raster->width), int(ours.raster->height)};
    for (std::size_t i = 3; i < ours.raster->pixels.size(); i += 4) mine.a.push_back(ours.raster->pixels[i]);
    const Mask a = crop_to_ink(mine);
    // At 72 dpi a point is a pixel, so size 41 here means 41 px to the em.
    const Mask b = crop_to_ink(rendered_mask(
        "f=$(mktemp --suffix=.png); pango-view --no-display -q --hinting=none --hint-metrics=off --subpixel-positions "
        "--dpi=72 --font='DejaVu Sans 41' --margin=0 --background=black --foreground=white -o $f --text=\"$(cat)\"; "
        "cat $f; rm -f $f",
        p.text));
    ASSERT_FALSE(b.a.empty()) << "pango-view drew nothing";
    // The sizes must agree before the loop below, which walks both masks with one index.
    ASSERT_EQ(a.w, b.w) << c;
    ASSERT_EQ(a.h, b.h) << c;
    for (std::size_t i = 0; i < a.a.size(); ++i) {
      // A pixel counts as inked from half coverage on; the two sums give the overlap and the union
      // of both shapes.
      both += a.a[i] >= 128 && b.a[i] >= 128;
      either += a.a[i] >= 128 || b.a[i] >= 128;
      diff += std::abs(int(a.a[i]) - int(b.a[i]));
    }
    cells += a.a.size();
  }
  // The sums run over all the glyphs, so the limits hold for the whole set: 98 % overlap, and a
  // mean difference of at most 2 out of 255.
  EXPECT_GE(double(both) / double(either), 0.98);
  EXPECT_LE(diff / double(cells), 2.0);
}

}  // namespace
}  // namespace qv::text
