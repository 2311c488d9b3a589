// Teletext against its rule written out here, on whichever path runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/data_corruption/teletext.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Both results are unwrapped unchecked, so the text must be valid JSON with fields of the right
// types.
TeletextParameters teletext_params(std::string_view text) {
  return std::move(teletext_parameters_from_value(std::move(json::parse(text)).value())).value();
}

// The second term shifts the pattern every 13 bytes, out of step with the 4-byte pixels, so
// neighbouring samples differ and a wrong sample position shows.
Bytes teletext_fixture(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t((i * 97 + i / 13 * 29) % 256);
  return b;
}

// Computes the expected picture pixel by pixel. Cell and threshold must already be resolved: whole
// pixels and a share from 0 to 1.
Bytes teletext_reference(const Bytes& in, std::uint32_t w, std::uint32_t h, int cell, float threshold, bool mono,
                         bool dbl) {
  Bytes out(in.size());
  const int rows = dbl ? 2 : 3;
  // Coordinates are clamped to the border, since a cell may reach past the picture: with a cell of
  // 1000 the sample points lie far outside 29 x 23.
  auto at = [&](int x, int y) {
    return &in[(std::size_t(std::clamp(y, 0, int(h) - 1)) * w + std::clamp(x, 0, int(w) - 1)) * 4];
  };
  for (int y = 0; y < int(h); ++y)
    for (int x = 0; x < int(w); ++x) {
      const int cx = x / cell, cy = y / cell;
      // Which of the 2 x 3 (or 2 x 2) sub-blocks holds the pixel. In a cell of 5, offsets 0 to 2
      // fall in the left column and 3 and 4 in the right.
      const int col = std::min((x - cx * cell) * 2 / cell, 1), row = std::min((y - cy * cell) * rows / cell, rows - 1);
      // The sample pixel of the sub-block: floor((c + (k + 0.5) / n) * cell), in integers.
      const std::uint8_t* s =
          at(((4 * cx + 2 * col + 1) * cell) / 4, ((2 * rows * cy + 2 * row + 1) * cell) / (2 * rows));
      std::uint8_t* o = &out[(std::size_t(y) * w + x) * 4];
      // The sub-block's single sample decides on or off for all of its pixels.
      const bool on = 0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2] > threshold * 255.0f;
      // The ink comes from the middle of the cell, so its sub-blocks share one colour; each
      // channel is then pushed to 0 or 255.
      const std::uint8_t* ink = at(((2 * cx + 1) * cell) / 2, ((2 * cy + 1) * cell) / 2);
      for (int c = 0; c < 3; ++c) o[c] = !on ? 0 : mono ? 255 : ink[c] > 127.5f ? 255 : 0;
      o[3] = in[(std::size_t(y) * w + x) * 4 + 3];
    }
  return out;
}

TEST(Teletext, MatchesTheRuleWrittenOut) {
  const std::uint32_t w = 29, h = 23;
  const Bytes in = teletext_fixture(w, h);
  struct Case {
    const char* json;
    int cell;
    float threshold;
    bool mono, dbl;
  } cases[] = {
      {R"({"teletextCellSize":6,"teletextCellSizeUnit":"px","teletextThreshold":0.4})", 6, 0.4f, false, false},
      {R"({"teletextCellSize":5,"teletextCellSizeUnit":"px","teletextColorMode":"mono","teletextDoubleHeight":true})",
       5, 0.5f, true, true},
      {R"({"teletextCellSize":0.4,"teletextCellSizeUnit":"px","teletextThreshold":0})", 1, 0, false, false},
      {R"({"teletextCellSize":10,"teletextCellSizeUnit":"%","teletextThreshold":2})", 2, 1, false, false},
      {R"({"teletextCellSize":1000,"teletextCellSizeUnit":"px"})", 1000, 0.5f, false, false},
  };
  // Each case pairs the text with the values it should resolve to: 0.4 px is raised to 1, 10 % of
  // the shorter side 23 is 2.3 and becomes 2, and a threshold of 2 is held to 1.
  for (const Case& c : cases) {
    auto out = run_teletext_effect(in, w, h, teletext_params(c.json));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, teletext_reference(in, w, h, c.cell, c.threshold, c.mono, c.dbl)) << c.json;
  }
  // A single pixel and a very wide strip are checked for output length alone.
  for (auto [sw, sh] : {std::pair{1u, 1u}, {8000u, 8u}}) {
    const Bytes img = teletext_fixture(sw, sh);
    EXPECT_EQ(run_teletext_effect(img, sw, sh, teletext_params("{}"))->size(), img.size());
  }
  // One row too many: 29 x 23 x 4 = 2668 bytes are given where 29 x 24 x 4 = 2784 are needed.
  EXPECT_EQ(run_teletext_effect(in, w, h + 1, teletext_params("{}")).error(),
            "Teletext: image size mismatch (2668 vs 2784)");
}

}  // namespace
}  // namespace qv::effects
