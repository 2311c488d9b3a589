/*
 * Sends pixel lists to the palette extraction commands through the test harness and compares the
 * answers as exact text. Pixels become JSON arguments in one helper, while another builds a seeded
 * sample whose right answer can be worked out by hand. One test runs that sample through both
 * methods, the other tries empty, transparent, odd-sized and malformed input. Each test owns its
 * harness, so a loaded image never reaches another test.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../app/support.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"

namespace qv {
namespace {

using testing::Harness;

// width x height pixels as the `rgba` argument.
std::string rgba_args(const std::vector<std::array<int, 4>>& px, int width, int height, int count,
                      const std::string& method) {
  std::string bytes;
  // The comma precedes every value except the first, so an empty pixel list gives an empty array
  // and not a stray comma.
  for (const auto& p : px)
    for (int v : p) bytes += (bytes.empty() ? "" : ",") + std::to_string(v);
  return R"({"rgba":[)" + bytes + R"(],"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
         R"(,"count":)" + std::to_string(count) + R"(,"method":")" + method + "\"}";
}

// Four tight clusters of equal size around known colours, shuffled.
std::vector<std::array<int, 4>> clusters() {
  // Each centre gets eight pixels, two steps to either side on every channel. The offsets cancel,
  // so the mean is the centre itself: (200, 40, 40) comes back as #c82828.
  const std::array<int, 3> centres[4] = {{200, 40, 40}, {20, 30, 160}, {240, 230, 200}, {30, 150, 60}};
  std::vector<std::array<int, 4>> px;
  for (const auto& c : centres)
    for (int dr = -2; dr <= 2; dr += 4)
      for (int dg = -2; dg <= 2; dg += 4)
        for (int db = -2; db <= 2; db += 4) px.push_back({c[0] + dr, c[1] + dg, c[2] + db, 255});
  std::mt19937 rng(3);
  std::shuffle(px.begin(), px.end(), rng);
  px.push_back({255, 0, 255, 8});  // nearly transparent: not a sample
  return px;
}

TEST(PaletteCommands, KnownClustersComeBackDarkestFirst) {
  Harness h;
  const auto px = clusters();
  // A plain channel sum would put green (240) before red (280), so this order depends on weighted
  // brightness.
  const std::string expected = R"(["#141ea0","#c82828","#1e963c","#f0e6c8"])";
  for (const char* method : {"kmeans", "median"}) {
    const auto a = h.call("extract_palette_from_rgba", rgba_args(px, int(px.size()), 1, 4, method));
    ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
    EXPECT_EQ(a->text, expected) << method;
    EXPECT_EQ(h.call("extract_palette_from_rgba", rgba_args(px, int(px.size()), 1, 4, method))->text, a->text);
  }
}

TEST(PaletteCommands, EdgesOfTheArguments) {
  Harness h;
  const std::vector<std::array<int, 4>> clear(4, {90, 90, 90, 0});
  EXPECT_EQ(h.call("extract_palette_from_rgba", rgba_args(clear, 2, 2, 1, "kmeans"))->text, R"(["#000000","#ffffff"])");
  EXPECT_EQ(h.call("extract_palette_from_rgba", rgba_args({}, 0, 0, 3, ""))->text, R"(["#000000","#ffffff"])");
  // Alpha 9 counts as a sample here, while the cluster test leaves out alpha 8.
  const std::vector<std::array<int, 4>> one(5, {10, 20, 30, 9});
  // A count of 0 still gives one colour.
  EXPECT_EQ(h.call("extract_palette_from_rgba", rgba_args(one, 5, 1, 0, "kmeans"))->text, R"(["#0a141e"])");
  EXPECT_EQ(h.call("extract_palette_from_rgba", rgba_args(one, 5, 1, 1000, "KMEANS"))->text, R"(["#0a141e"])");
  // Under "kmeans" equal pixels fill all three places, so duplicates stay in the answer.
  EXPECT_EQ(h.call("extract_palette_from_rgba", rgba_args(one, 5, 1, 3, "kmeans"))->text,
            R"(["#0a141e","#0a141e","#0a141e"])");
  // Longer than the size is fine; shorter names both sizes.
  EXPECT_EQ(h.call("extract_palette_from_rgba", rgba_args(one, 2, 2, 2, ""))->text, R"(["#0a141e"])");
  // 2 x 2 pixels need 16 bytes and only 12 are given.
  std::string short_args = R"({"rgba":[1,2,3,4,5,6,7,8,9,10,11,12],"width":2,"height":2,"count":2,"method":"x"})";
  EXPECT_EQ(h.call("extract_palette_from_rgba", short_args)->text,
            "Palette extraction expected 16 RGBA bytes for 2x2, got 12");
  EXPECT_EQ(h.call("extract_palette_from_rgba", R"({"rgba":[256],"width":1,"height":1,"count":1,"method":""})")->kind,
            Answer::Kind::Error);
  EXPECT_EQ(h.call("extract_palette_from_source", R"({"count":2,"method":"kmeans"})")->text, "No image loaded");
  auto size = h.app.state().get<ImageStateManager>().create_blank_canvas_image(
      4, 4, CanvasColorSpace::Srgb, std::array<std::uint8_t, 4>{1, 2, 250, 255});
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(h.call("extract_palette_from_source", R"({"count":2,"method":"median"})")->text, R"(["#0102fa"])");
}

}  // namespace
}  // namespace qv
