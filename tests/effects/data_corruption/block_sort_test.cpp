/*
 * Follows block sort from its JSON record through the resolved settings to the pixels. The reader
 * tests compare whole records, the set-up test covers block size and coefficient order, and the
 * rest run the effect through the data_corruption dispatcher, where effectType selects it. Small
 * blocks worked out by hand pin exact bytes; where shuffling makes that impractical, the tests
 * check repeatability, the influence of the seed and untouched alpha instead.
 */
#include "effects/data_corruption/block_sort.hpp"

#include <gtest/gtest.h>

#include "../../json/record_runner.hpp"
#include "../cpu_effect_call.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;

const std::string kBlockSortDefaults =
    R"({"blockSortSize":2.0,"blockSortSizeUnit":"%","sortMode":"sort","direction":"asc","includeDc":false,"seed":0})";

TEST(BlockSortParameters, Reads) {
  run_rows<BlockSortParameters>({
      reads("{}", AllContexts, kBlockSortDefaults),
      reads("[]", AllContexts, kBlockSortDefaults),
      reads("[4]", AllContexts,
            R"({"blockSortSize":4.0,"blockSortSizeUnit":"%","sortMode":"sort","direction":"asc","includeDc":false,)"
            R"("seed":0})"),
      reads(R"({"blockSortSize":8,"blockSortSizeUnit":"px","sortMode":"shuffle","direction":"DESC","seed":7.6,)"
            R"("effectType":"block_sort"})",
            AllContexts,
            R"({"blockSortSize":8.0,"blockSortSizeUnit":"px","sortMode":"shuffle","direction":"DESC",)"
            R"("includeDc":false,"seed":8})"),
      reads(R"({"seed":5000000000,"includeDc":true})", AllContexts,
            R"({"blockSortSize":2.0,"blockSortSizeUnit":"%","sortMode":"sort","direction":"asc","includeDc":true,)"
            R"("seed":4294967295})"),
      reads(R"({"seed":-5})", AllContexts, kBlockSortDefaults),
      fails(R"({"seed":null})", FromTree, "expected numeric value"),
      fails(R"({"seed":"1"})", FromText, "expected numeric value at line 1 column 12"),
      fails(R"({"blockSortSize":"8"})", FromTree, R"(invalid type: string "8", expected f32)"),
      fails(R"({"direction":null})", FromTree, "invalid type: null, expected a string"),
      fails(R"([2,"%","sort","asc",false,0,0])", FromValue, "invalid length 7, expected fewer elements in array"),
  });
}

// Both the parse and the read are unwrapped without a check, so only valid records belong here.
BlockSortParameters record(const char* text) {
  return std::move(block_sort_parameters_from_value(json::parse(text).value())).value();
}

TEST(BlockSortSetUp, NearestPowerOfTwoInTheLogDomain) {
  // The exponent is rounded, not the size: log2(2.82) is about 1.496 and gives 2, while log2(3) is
  // about 1.585 and gives 4. The border between 16 and 32 is therefore near 22.6, which is why 23
  // already gives 32. Results stay within 2 to 32, including for zero, negative and huge sizes.
  struct Case {
    const char* parameters;
    std::uint32_t n;
  } cases[] = {
      {R"({"blockSortSize":2.82,"blockSortSizeUnit":"px"})", 2},
      {R"({"blockSortSize":3,"blockSortSizeUnit":"px"})", 4},
      {R"({"blockSortSize":6,"blockSortSizeUnit":"px"})", 8},
      {R"({"blockSortSize":12,"blockSortSizeUnit":"px"})", 16},
      {R"({"blockSortSize":23,"blockSortSizeUnit":"px"})", 32},
      {R"({"blockSortSize":1e30,"blockSortSizeUnit":"px"})", 32},
      {R"({"blockSortSize":10})", 32},  // 10 % of 300
      {R"({"blockSortSize":0})", 2},
      {R"({"blockSortSize":-4,"blockSortSizeUnit":"px"})", 2},
  };
  for (const auto& c : cases) {
    // The sides differ so that a percentage shows which one it uses: 10 % of the shorter side is
    // 30 pixels, which rounds to 32.
    const BlockSortSettings s = block_sort_gpu_params(record(c.parameters), 400, 300);
    EXPECT_EQ(s.block_n, c.n) << c.parameters;
    // The side and its logarithm are stored separately and have to agree.
    EXPECT_EQ(1u << s.log2_n, c.n);
  }
  // "Reverse" with a capital falls back to mode 0, while the exact "desc" does set descending.
  const BlockSortSettings s = block_sort_gpu_params(record(R"({"sortMode":"Reverse","direction":"desc"})"), 4, 4);
  EXPECT_EQ(std::pair(s.sort_mode, s.descending), std::pair(0u, true)) << "texts are exact";
  // The argument is the logarithm of the side, so 1 means a 2 x 2 block. Entries are cell indices,
  // y * side + x, listed from low to high total sequency.
  EXPECT_EQ(sequency_order_2d(1), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  const auto four = sequency_order_2d(2);
  // seq(0..3) = 0, 3, 1, 2: after the DC term come (y 0, x 2) and (y 2, x 0), total sequency 1.
  EXPECT_EQ(std::vector<std::uint32_t>(four.begin(), four.begin() + 3), (std::vector<std::uint32_t>{0, 2, 8}));
}

// Goes through the dispatcher, so the parameters need an effectType and reading errors come back
// in the result.
Result<Bytes> sort_blocks(const char* parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return qv::testing::run_cpu_effect("data_corruption", parameters, in, w, h);
}

TEST(RunBlockSortEffect, ReordersTheSpectrumOfEachBlock) {
  // One 2 x 2 block, red (136, 128, 132, 128) - 128 = (8, 0, 4, 0): coefficients (12, 12, 4, 4) in
  // sequency order; reversing the three AC terms gives (12, 4, 4, 12), whose inverse is
  // (32, 0, 0, 16) / 4: the lower two cells swap. Green and blue are flat and stay.
  const Bytes in = {136, 50, 7, 1, 128, 50, 7, 2, 132, 50, 7, 3, 128, 50, 7, 4};
  const char* reverse =
      R"({"effectType":"block_sort","blockSortSize":2,"blockSortSizeUnit":"px","sortMode":"reverse"})";
  auto out = sort_blocks(reverse, in, 2, 2);
  ASSERT_TRUE(out.ok()) << out.error();
  // Only the red values of the lower two cells trade places; the alphas 1 to 4 stay with their
  // cells.
  EXPECT_EQ(*out, (Bytes{136, 50, 7, 1, 128, 50, 7, 2, 128, 50, 7, 3, 132, 50, 7, 4}));
  // A flat block has only a DC term: no reordering changes it, unless the DC is folded in.
  const Bytes flat(4 * 4 * 4, 90);
  for (const char* mode : {"sort", "reverse", "rotate", "shuffle"}) {
    const std::string p =
        std::string(R"({"effectType":"block_sort","blockSortSize":4,"blockSortSizeUnit":"px","sortMode":")") + mode +
        "\"}";
    EXPECT_EQ(*sort_blocks(p.c_str(), flat, 4, 4), flat) << mode;
  }
  auto dc = sort_blocks(
      R"({"effectType":"block_sort","blockSortSize":4,"blockSortSizeUnit":"px","sortMode":"reverse","includeDc":true})",
      flat, 4, 4);
  // Around 128 a flat 90 is -38 in all 16 cells, so its single non-zero coefficient is the DC
  // term. With includeDc the reversal moves that term to the far end of the order, and the flat
  // colour turns into a pattern.
  EXPECT_NE(*dc, flat) << "the DC term moved to the finest pattern";
}

TEST(RunBlockSortEffect, PartialBlocksSeedsAndErrors) {
  // Neither 5 nor 3 is a multiple of the block side 4, so the blocks at the edges are only partly
  // covered by pixels.
  Bytes in(5 * 3 * 4);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint8_t(i * 41 + 7);
  // Left open after the seed key; the calls below append the number and the closing brace.
  const std::string p =
      R"({"effectType":"block_sort","blockSortSize":4,"blockSortSizeUnit":"px","sortMode":"shuffle","seed":)";
  auto a = sort_blocks((p + "1}").c_str(), in, 5, 3);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->size(), in.size());
  for (std::size_t i = 3; i < in.size(); i += 4) EXPECT_EQ((*a)[i], in[i]) << "alpha stays";
  EXPECT_EQ(*a, *sort_blocks((p + "1}").c_str(), in, 5, 3));
  // Without this check, a shuffle that ignored its seed would still pass the repeatability test
  // above.
  EXPECT_NE(*a, *sort_blocks((p + "2}").c_str(), in, 5, 3));
  auto bad = sort_blocks(R"({"effectType":"block_sort"})", Bytes(7), 2, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Block Sort: image size mismatch (expected 16 bytes for 2×2 RGBA, got 7)");
  // The image size is right this time, so the error comes from the reader: a boolean field does
  // not accept 1, however lenient the seed is with numbers.
  bad = sort_blocks(R"({"effectType":"block_sort","includeDc":1})", in, 5, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid block sort parameters: invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace qv::effects
