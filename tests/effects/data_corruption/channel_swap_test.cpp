/*
 * Checks channel swap in three stages: reading the record, resolving it into kernel parameters,
 * and running it on pixels. Reading keeps texts and out-of-range numbers as they come, so limits,
 * units and unknown names are tested at the resolving stage. The pixel tests call the effect
 * directly with records built in code and use intensities 0 and 1, where the result can be stated
 * exactly.
 */
#include "effects/data_corruption/channel_swap.hpp"

#include <gtest/gtest.h>

#include <array>

#include "../../json/record_runner.hpp"
#include "gpu/per_pixel_blocks.hpp"

namespace qv::effects {
namespace {

using namespace json::testing;

TEST(ChannelSwapParameters, ReadsAsGivenWithEveryDefault) {
  const std::string defaults =
      R"({"intensity":0.5,"swapMode":"mix","bandSize":8.0,"bandSizeUnit":"%","bandOrientation":"horizontal",)"
      R"("channelOffset":0.0,"colorSpace":"rgb","seed":0})";
  // Rows compare the whole record, so a field that wrongly loses its default shows up as well.
  // Seeds round and saturate (3.5 gives 4, 1e12 gives 4294967295), and the array with nine
  // elements fails because the record has eight fields.
  run_rows<ChannelSwapParameters>({
      reads("{}", AllContexts, defaults),
      reads("[]", AllContexts, defaults),
      reads(R"([1,"swap"])", AllContexts,
            R"({"intensity":1.0,"swapMode":"swap","bandSize":8.0,"bandSizeUnit":"%","bandOrientation":"horizontal",)"
            R"("channelOffset":0.0,"colorSpace":"rgb","seed":0})"),
      // Texts are kept whatever they say, numbers are not held to a range, unknown keys are ignored.
      reads(R"({"colorSpace":"lab","intensity":7,"bandOrientation":"Blocks","radius":[1],"seed":3.5})", FromValue,
            R"({"intensity":7.0,"swapMode":"mix","bandSize":8.0,"bandSizeUnit":"%","bandOrientation":"Blocks",)"
            R"("channelOffset":0.0,"colorSpace":"lab","seed":4})"),
      reads(R"({"seed":1e12})", FromValue,
            R"({"intensity":0.5,"swapMode":"mix","bandSize":8.0,"bandSizeUnit":"%","bandOrientation":"horizontal",)"
            R"("channelOffset":0.0,"colorSpace":"rgb","seed":4294967295})"),
      fails("[0,\"mix\",8,\"%\",\"horizontal\",0,\"rgb\",0,1]", FromValue,
            "invalid length 9, expected fewer elements in array"),
      fails(R"({"colorSpace":3})", FromValue, "invalid type: integer `3`, expected a string"),
      fails(R"({"intensity":null})", FromValue, "invalid type: null, expected f32"),
      fails(R"({"seed":"1"})", FromValue, "expected numeric value"),
      fails("null", FromValue, "invalid type: null, expected struct ChannelSwapParameters"),
  });
}

TEST(ChannelSwapSetUp, ResolvesTextsUnitsAndRanges) {
  // The wanted block is written with designated initialisers, so members a row leaves out take the
  // defaults of the struct. Percentages use the shorter side and round: 5 % of 50 is 2.5 and gives
  // a band of 3. Unknown names fall back to 0, as "BGR" and "YCbCr" do here, while "bgr" is mode 5
  // and "ycbcr" is colour space 1.
  struct Case {
    const char* parameters;
    gpu::ChannelSwapParams want;
  } cases[] = {
      // 8 % of the shorter side (50) is 4 pixels.
      {"{}", {.intensity = 0.5f, .mode = 0, .band = 4, .orientation = 0, .offset = 0, .color_space = 0, .seed = 0}},
      {R"({"swapMode":"bgr","bandOrientation":"vertical","bandSize":2.5,"bandSizeUnit":"px","seed":77})",
       {.intensity = 0.5f, .mode = 5, .band = 3, .orientation = 1, .seed = 77}},
      {R"({"swapMode":"rbg","bandOrientation":"blocks","bandSize":5,"bandSizeUnit":"percent"})",
       {.intensity = 0.5f, .mode = 1, .band = 3, .orientation = 2}},
      // Held to 0..1, at least one pixel, texts compared exactly.
      {R"({"intensity":3,"channelOffset":-1,"bandSize":0.2,"bandSizeUnit":"px","swapMode":"BGR","colorSpace":"ycbcr"})",
       {.intensity = 1, .mode = 0, .band = 1, .orientation = 0, .offset = 0, .color_space = 1}},
      {R"({"swapMode":"grb","bandSize":-4,"channelOffset":0.25,"colorSpace":"YCbCr"})",
       {.intensity = 0.5f, .mode = 2, .band = 1, .offset = 0.25f, .color_space = 0}},
  };
  for (const auto& c : cases) {
    // The record has to read successfully even for rows with an intensity of 3 or a band of -4,
    // because the limits are applied by the next call.
    auto record = channel_swap_parameters_from_value(json::parse(c.parameters).value());
    ASSERT_TRUE(record.ok()) << c.parameters;
    // Width and height differ so that a percentage taken from the wrong side would give another
    // band: 8 % of 100 is 8, not 4.
    const gpu::PerPixelParams params = channel_swap_per_pixel_params(*record, 100, 50);
    EXPECT_EQ(params.kernel_id, 22u);
    EXPECT_EQ(params.width, 100u);
    const auto got = gpu::per_pixel_block<gpu::ChannelSwapParams>(params);
    const auto& w = c.want;
    // Building the arrays without a stated element type works only while the seven members share
    // one type. A member added to the block has to be added to both lists, or it goes unchecked.
    EXPECT_EQ((std::array{got.intensity, got.mode, got.band, got.orientation, got.offset, got.color_space, got.seed}),
              (std::array{w.intensity, w.mode, w.band, w.orientation, w.offset, w.color_space, w.seed}))
        << c.parameters;
  }
}

Bytes ramp(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  // Wraps at 256: byte 24 is 264 + 3 = 267, stored as 11. Neighbouring channels differ, so an
  // exchanged pair is visible.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 11 + i / 7);
  return b;
}

// The rule, on whichever path the machine has: no corruption at intensity 0; at intensity 1 with
// no slide, every region is permuted (none of these few regions has a hash whose coin is 1).
TEST(RunChannelSwapEffect, IntensityDecidesAndAlphaStays) {
  const std::uint32_t w = 17, h = 9;
  const Bytes in = ramp(w, h);
  // Only the intensity differs from the defaults, so the exact copy is due to that value alone.
  ChannelSwapParameters none;
  none.intensity = 0;
  auto copied = run_channel_swap_effect(in, w, h, none);
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(*copied, in);

  // The seed stays at its default and the band at one pixel. Another seed, band or picture size
  // changes the regions or their hashes, and the loop below holds only while no region draws the
  // coin that leaves it out.
  ChannelSwapParameters bgr;
  bgr.intensity = 1;
  bgr.swapMode = "bgr";
  bgr.bandSize = 1;
  bgr.bandSizeUnit = "px";
  auto swapped = run_channel_swap_effect(in, w, h, bgr);
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  // Steps one pixel of four bytes at a time: red and blue trade places, while green and alpha have
  // to match the input exactly.
  for (std::size_t i = 0; i < in.size(); i += 4) {
    EXPECT_EQ((*swapped)[i], in[i + 2]) << i;
    EXPECT_EQ((*swapped)[i + 1], in[i + 1]) << i;
    EXPECT_EQ((*swapped)[i + 2], in[i]) << i;
    EXPECT_EQ((*swapped)[i + 3], in[i + 3]) << i;
  }
}

TEST(RunChannelSwapEffect, SizeCheckAndEmptyFrame) {
  // The default record is enough here, because the size check depends only on the buffer and the
  // sides: 2 * 2 * 4 = 16 against 10.
  auto bad = run_channel_swap_effect(Bytes(10), 2, 2, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Channel swap: image size mismatch (10 vs 16)");
  // Zero height with a non-zero width is an empty frame, not an error.
  auto empty = run_channel_swap_effect(Bytes{}, 3, 0, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace qv::effects
