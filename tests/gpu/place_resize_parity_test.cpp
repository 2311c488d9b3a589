/*
 * Compares the place, resize and cell-resize kernels with CPU functions that compute the same
 * images. The CPU functions are first pinned to small hand-computed results, so that agreement
 * with them means something. The GPU tests then upload a test image, dispatch a kernel, download
 * the output as 32-bit words and compare it with the CPU result, either exactly or within one step
 * per channel. The last test covers inputs that the dispatch functions must refuse, mostly by
 * their exact error text.
 */
#include <gtest/gtest.h>

#include "gpu/place_resize.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// Takes the dispatch result unopened, so a failed dispatch comes back as this function's own error
// and callers need a single check before using the words.
Result<std::vector<uint32_t>> read_words(const GpuContext& ctx, const Result<GpuLayerBuffer>& out) {
  if (!out.ok()) return Err{out.error()};
  auto bytes = download_layer_buffer(ctx, out->buffer, out->buffer->size(), out->width, out->height);
  if (!bytes.ok()) return Err{bytes.error()};
  return testing::as_words(*bytes);
}

TEST(PlaceResizeCpu, AnchorsOfPlaceResizeAndCells) {
  // 4x4 source whose word is its index + 1, placed at (-2, 3) into 6x6.
  std::vector<uint32_t> src(16), placed(36);
  // No source word is zero, so a zero in the placed image can only be a pixel the source does not
  // cover.
  for (uint32_t i = 0; i < 16; ++i) src[i] = i + 1;
  place_cpu({4, 4, 6, 6, -2, 3}, src.data(), placed.data());
  for (uint32_t x = 0; x < 6; ++x)
    for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(placed[y * 6 + x], 0u) << x << "," << y;
  EXPECT_EQ(placed[3 * 6 + 0], src[2]) << "column 0 takes source column 2";
  // Target (1, 5) minus the offset (-2, 3) is source (3, 2), the last column of the third row.
  EXPECT_EQ(placed[5 * 6 + 1], src[2 * 4 + 3]);
  EXPECT_EQ(placed[3 * 6 + 2], 0u) << "past the source's right edge";

  // 3x1 to 2x1 with sx = 1.5: outputs average sources {0, 1} and {1, 2}.
  const std::vector<uint32_t> row{0xFF000000u | 10, 0xFF000000u | 20, 0xFF000000u | 41};
  std::vector<uint32_t> down(2);
  resize_cpu(ResizeMode::Downsample, {3, 1, 2, 1}, row.data(), down.data());
  EXPECT_EQ(down[0], 0xFF000000u | 15);
  EXPECT_EQ(down[1], 0xFF000000u | 31) << "30.5 rounds half up";

  // Width 5 with cell 2: three columns, the last averaging one source column (truncating).
  const std::vector<uint32_t> five{1, 2, 4, 7, 9};
  std::vector<uint32_t> cells(3);
  // The columns group as {1, 2}, {4, 7} and {9}. Their means 1.5 and 5.5 drop the fraction to 1
  // and 5, unlike the plain downsample above, which rounds half up. The original image is not
  // needed when downsampling, hence the null.
  dither_cell_resize_cpu(CellResizeMode::Downsample, {5, 1, 3, 1, 2}, five.data(), nullptr, cells.data());
  EXPECT_EQ(cells, (std::vector<uint32_t>{1, 5, 9}));
}

struct ResizeCase {
  ResizeMode mode;
  uint32_t in_w, in_h, out_w, out_h;
};

TEST_F(GpuTest, ResizeModesMatchTheirCpuTwin) {
  const auto* k = registry().find("resize");
  ASSERT_NE(k, nullptr);
  using enum ResizeMode;
  for (const ResizeCase& c : std::vector<ResizeCase>{{Downsample, 33, 31, 17, 9},
                                                     {Downsample, 17, 9, 5, 3},
                                                     {Downsample, 33, 31, 33, 31},
                                                     {Downsample, 3, 1, 2, 1},
                                                     {Upsample, 17, 9, 33, 31},
                                                     {Upsample, 1, 1, 17, 9},
                                                     {Upsample, 33, 31, 33, 31},
                                                     {Nearest, 17, 9, 33, 31},
                                                     {Nearest, 33, 31, 17, 9},
                                                     {Downsample, 17, 9, 0, 4}}) {
    const auto image = testing::test_image(c.in_w, c.in_h, 21);
    const LayerResizeParams size{c.in_w, c.in_h, c.out_w, c.out_h};
    std::vector<uint32_t> want(size_t(c.out_w) * c.out_h);
    resize_cpu(c.mode, size, image.data(), want.data());
    auto in = upload_layer_buffer(ctx(), testing::as_bytes(image));
    ASSERT_TRUE(in.ok());
    auto out = dispatch_resize_kernel(*k, ctx(), c.mode, *in, size);
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string name = std::string(resize_entry(c.mode)) + " " + std::to_string(c.in_w) + "x" +
                             std::to_string(c.in_h) + " to " + std::to_string(c.out_w) + "x" + std::to_string(c.out_h);
    // A zero-width output still owns a four-byte buffer, but there are no pixels to download or
    // compare.
    if (want.empty()) {
      EXPECT_EQ(out->buffer->size(), 4u) << name;
      continue;
    }
    auto got = read_words(ctx(), out);
    ASSERT_TRUE(got.ok()) << got.error();
    // Nearest copies whole pixels and must match exactly; the modes that mix pixels may differ by
    // one step per channel.
    EXPECT_LE(testing::max_channel_diff(*got, want), c.mode == Nearest ? 0 : 1) << name;
    // Equal sizes must return the input bit for bit, which is stricter than the tolerance just
    // applied.
    if (c.in_w == c.out_w && c.in_h == c.out_h) {
      EXPECT_EQ(*got, image) << name << " is the identity";
    }
  }
}

TEST_F(GpuTest, PlaceAndCellResizeAreByteExact) {
  const auto* place = registry().find("place");
  const auto* cell = registry().find("resize.cell");
  ASSERT_TRUE(place && cell);
  const auto small = testing::test_image(17, 9, 31);
  auto src = upload_layer_buffer(ctx(), testing::as_bytes(small));
  ASSERT_TRUE(src.ok());
  // For a 17x9 source in a 33x31 target, (-2, 3) cuts the left edge, (20, -5) cuts the right edge
  // and the top, (-40, 0) misses the target entirely, and (0, 0) and (7, 11) fit inside.
  for (auto [ox, oy] : {std::pair{-2, 3}, {0, 0}, {20, -5}, {-40, 0}, {7, 11}}) {
    const PlaceParams p{17, 9, 33, 31, ox, oy};
    std::vector<uint32_t> want(33 * 31);
    place_cpu(p, small.data(), want.data());
    auto enc = CommandEncoder::create(ctx(), "quorvane.gpu.place.enc");
    ASSERT_TRUE(enc.ok());
    auto out = dispatch_place_kernel(*place, ctx(), *enc, p, *src);
    ASSERT_TRUE(out.ok()) << out.error();
    // Placing only records into the caller's encoder, so the commands must be submitted before the
    // output is read back.
    ASSERT_TRUE(submit(ctx(), std::move(*enc)).ok());
    auto got = read_words(ctx(), out);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, want) << "offset " << ox << "," << oy;
  }

  const auto full = testing::test_image(33, 31, 32);
  auto gfull = upload_layer_buffer(ctx(), testing::as_bytes(full));
  ASSERT_TRUE(gfull.ok());
  for (uint32_t c : {0u, 1u, 2u, 4u, 5u, 40u}) {
    // Sizes round up so that a partial cell still gets an output pixel: cell 5 turns 33x31 into
    // 7x7, and cell 40 gives 1x1. Cell 0 is sized as 1 here but passed on unchanged, so both sides
    // must handle it.
    const uint32_t cw = std::max(c, 1u), sw = (33 + cw - 1) / cw, sh = (31 + cw - 1) / cw;
    const CellResizeParams down{33, 31, sw, sh, c};
    std::vector<uint32_t> want_down(size_t(sw) * sh);
    dither_cell_resize_cpu(CellResizeMode::Downsample, down, full.data(), nullptr, want_down.data());
    auto got_down = dispatch_dither_cell_resize(*cell, ctx(), CellResizeMode::Downsample, *gfull, nullptr, down,
                                                "quorvane.gpu.resize.cell.down.out");
    auto down_words = read_words(ctx(), got_down);
    // This check also covers the dispatch itself, since read_words forwards its error; got_down is
    // dereferenced further down and must hold a buffer by then.
    ASSERT_TRUE(down_words.ok()) << down_words.error();
    EXPECT_EQ(*down_words, want_down) << "cell " << c;

    const CellResizeParams up{sw, sh, 33, 31, c};
    std::vector<uint32_t> want_up(full.size());
    dither_cell_resize_cpu(CellResizeMode::NearestUpsample, up, want_down.data(), full.data(), want_up.data());
    // The GPU upsample reads the GPU's own downsampled buffer while the CPU reads its own result,
    // so the round trip is compared as well as each step.
    auto got_up = dispatch_dither_cell_resize(*cell, ctx(), CellResizeMode::NearestUpsample, got_down->buffer, *gfull,
                                              up, "quorvane.gpu.resize.cell.up.out");
    auto up_words = read_words(ctx(), got_up);
    ASSERT_TRUE(up_words.ok()) << up_words.error();
    EXPECT_EQ(*up_words, want_up) << "cell " << c;
    // Colour comes from the cells but alpha from the full-size original, pixel by pixel.
    for (size_t i = 0; i < full.size(); ++i)
      ASSERT_EQ((*up_words)[i] >> 24, full[i] >> 24) << "alpha restored at " << i;
  }
}

TEST_F(GpuTest, PlaceAndResizeRefuseShortOrEmptyInputs) {
  // Sixteen pixels, 64 bytes: one pixel short of 17x1, but exactly enough for the 4x4 inputs used
  // further down.
  auto small = upload_layer_buffer(ctx(), std::vector<uint8_t>(16 * 4));
  ASSERT_TRUE(small.ok());
  auto r = dispatch_resize_kernel(*registry().find("resize"), ctx(), ResizeMode::Upsample, *small, {17, 1, 34, 2});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "gpu_resize: input buffer of 64 bytes is smaller than 17x1 RGBA (68 bytes)");
  auto empty = dispatch_resize_kernel(*registry().find("resize"), ctx(), ResizeMode::Upsample, *small, {0, 4, 8, 8});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "gpu_resize: cannot fill 8x8 from an empty 0x4 input");
  // An output past the storage binding limit is refused before it is allocated.
  const uint32_t tall = uint32_t(ctx().limits.maxStorageBufferRange / 4 / 8192 + 1);
  auto huge =
      dispatch_resize_kernel(*registry().find("resize"), ctx(), ResizeMode::Nearest, *small, {4, 4, 8192, tall});
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().find("quorvane.gpu.resize.out"), std::string::npos) << huge.error();
  EXPECT_NE(huge.error().find("exceeds the device limit"), std::string::npos) << huge.error();
  auto enc = CommandEncoder::create(ctx(), "quorvane.gpu.place.enc");
  ASSERT_TRUE(enc.ok());
  // A 5x4 source needs 80 bytes and the buffer holds 64, so the place is refused.
  EXPECT_FALSE(dispatch_place_kernel(*registry().find("place"), ctx(), *enc, {5, 4, 8, 8}, *small).ok());
  auto no_orig = dispatch_dither_cell_resize(*registry().find("resize.cell"), ctx(), CellResizeMode::NearestUpsample,
                                             *small, nullptr, {4, 4, 8, 8, 2}, "quorvane.gpu.resize.cell.up.out");
  ASSERT_FALSE(no_orig.ok());
  EXPECT_EQ(no_orig.error(), "gpu_cell_resize: the nearest upsample needs the full-size original");
}

}  // namespace
}  // namespace qv::gpu
