/*
 * Exercises single-channel byte masks: building them from raw bytes or RGBA pixels, running
 * operations over them, and laying a solid colour through them onto an image. Small masks are
 * drawn as text by rows so that shapes can be compared at a glance, while blended results are
 * compared as numbers. Builders report bad sizes as errors.
 */
#include "effects/byte_mask.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::effects {
namespace {

// Data comes last here but first in the ByteMask initialiser.
ByteMask mask(std::size_t w, std::size_t h, std::vector<std::uint8_t> data) { return {std::move(data), w, h}; }

// Rows of '#' (255) and '.' (0) for masks that are all one or the other.
std::string rows(const ByteMask& m) {
  std::string s;
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    // Puts a bar before each row except the first.
    if (i && i % m.width == 0) s += '|';
    // Any grey value shows as '?', so an operation that should give only 0 or 255 cannot pass with
    // something in between.
    s += m.data[i] == 255 ? '#' : m.data[i] == 0 ? '.' : '?';
  }
  return s;
}

ByteMask dot(std::size_t w, std::size_t h, std::size_t x, std::size_t y) {
  ByteMask m{std::vector<std::uint8_t>(w * h, 0), w, h};
  m.data[y * w + x] = 255;
  return m;
}

TEST(ByteMask, BuildersCheckSizesAndDerive) {
  EXPECT_EQ(byte_mask_from_vec(3, 2, std::vector<std::uint8_t>(5)).error(), "Mask byte count 5 does not match 3x2");
  EXPECT_TRUE(byte_mask_from_vec(0, 7, {}).ok());
  // Four RGBA pixels: opaque white, half-transparent grey, nearly black, and pure red.
  const std::vector<std::uint8_t> px{255, 255, 255, 255, 128, 128, 128, 128, 1, 1, 1, 128, 255, 0, 0, 255};
  // Brightness is scaled by alpha: grey gives 128 x 128 / 255 = 64, and opaque red counts for
  // about 0.21 of 255, which is 54.
  EXPECT_EQ(derive_byte_mask(1, px, 4, 1).value().data, (std::vector<std::uint8_t>{255, 64, 0, 54}));
  EXPECT_EQ(alpha_byte_mask(px, 4, 1).value().data, (std::vector<std::uint8_t>{255, 128, 128, 255}));
  // One byte short of the 4 x 1 x 4 = 16 needed.
  EXPECT_EQ(derive_byte_mask(1, std::span(px).first(15), 4, 1).error(), "Image buffer too small");
  // The product is 2^80, too large for a 64-bit size, so it must be caught before any length
  // comparison.
  EXPECT_EQ(derive_byte_mask(0, px, std::size_t(1) << 40, std::size_t(1) << 40).error(), "Image dimensions overflow");
  EXPECT_EQ(
      subtract_byte_masks(mask(4, 4, std::vector<std::uint8_t>(16)), mask(4, 5, std::vector<std::uint8_t>(20))).error(),
      "Mask dimensions 4x4 and 4x5 do not match");
  // Subtraction stops at 0 instead of wrapping: 9 - 10 gives 0, not 255.
  EXPECT_EQ(subtract_byte_masks(mask(2, 1, {9, 200}), mask(2, 1, {10, 50})).value().data,
            (std::vector<std::uint8_t>{0, 150}));
}

TEST(ByteMask, OperationsFollowTheirRules) {
  // Pixels shifted past the edge are lost, not wrapped. Smoothstep and remap with equal or
  // reversed bounds act as a hard step, and Sobel leaves the outermost pixels at 0.
  struct Case {
    ByteMask in;
    MaskOp op;
    std::string want;
  } cases[] = {
      {dot(3, 1, 0, 0), MaskOffset{1, 0}, ".#."},
      {dot(3, 1, 0, 0), MaskOffset{3, 0}, "..."},
      // A disc of radius 1 has no diagonals; radius 2 has them.
      {dot(5, 5, 2, 2), MaskDilate{1}, ".....|..#..|.###.|..#..|....."},
      {dot(5, 5, 2, 2), MaskDilate{2}, "..#..|.###.|#####|.###.|..#.."},
      {dot(5, 5, 2, 2), MaskDilate{1u << 30}, "#####|#####|#####|#####|#####"},
      // Outside samples are skipped: a full mask stays full at its border.
      {mask(3, 3, std::vector<std::uint8_t>(9, 255)), MaskErode{1}, "###|###|###"},
      {mask(3, 1, {255, 255, 0}), MaskErode{1}, "#.."},
      {mask(3, 1, {0, 128, 255}), MaskThreshold{128}, ".##"},
      {mask(3, 1, {99, 100, 255}), MaskSmoothstep{100, 100}, ".##"},
      {mask(3, 1, {100, 101, 255}), MaskRemap{100, 50, false}, ".##"},
      {mask(2, 4, std::vector<std::uint8_t>(8, 255)), MaskSobel{}, "..|..|..|.."},
      {mask(4, 3, {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255}), MaskSobel{}, "....|.##.|...."},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(apply_mask_ops_cpu(c.in, {&c.op, 1})), c.want) << c.op.index();
  const MaskOp blur = MaskBlur{1, 1};
  // Only samples inside the mask are averaged: the ends take 255 / 2, rounded to 128, and the
  // middle 255 / 3 = 85.
  EXPECT_EQ(apply_mask_ops_cpu(mask(3, 1, {0, 255, 0}), {&blur, 1}).data, (std::vector<std::uint8_t>{128, 85, 128}));
  const MaskOp wide = MaskBlur{2, 1};
  // The window grows from three samples to five away from the edge: 255 / 3, 255 / 4, 255 / 5.
  EXPECT_EQ(apply_mask_ops_cpu(mask(6, 1, {255, 0, 0, 0, 0, 0}), {&wide, 1}).data,
            (std::vector<std::uint8_t>{85, 64, 51, 0, 0, 0}));
  const MaskOp ramp = MaskSmoothstep{0, 255};
  // t = 128 / 255 gives t x t x (3 - 2t), about 0.503, or 128 again.
  EXPECT_EQ(apply_mask_ops_cpu(mask(1, 1, {128}), {&ramp, 1}).data[0], 128);
  // A second number of 0 leaves the mask unchanged, whatever the first one says.
  const MaskOp none[] = {MaskBlur{3, 0}};
  EXPECT_EQ(apply_mask_ops_cpu(mask(2, 1, {7, 9}), none).data, (std::vector<std::uint8_t>{7, 9}));
}

TEST(ByteMask, CompositeSolidOverAndBehind) {
  const Bytes px{0, 0, 0, 0, 100, 50, 0, 255};
  // Only the first pixel is covered; the second has to come back unchanged.
  const std::vector<std::uint8_t> m{255, 0};
  // Behind a transparent pixel at opacity 0.5: half the colour, alpha 128.
  EXPECT_EQ(composite_solid_cpu(px, m, {200, 100, 50}, 0.5f, false), (Bytes{100, 50, 25, 128, 100, 50, 0, 255}));
  // The last argument switches from behind to over; at full opacity the colour replaces the
  // covered pixel outright.
  EXPECT_EQ(composite_solid_cpu(px, m, {200, 100, 50}, 1, true), (Bytes{200, 100, 50, 255, 100, 50, 0, 255}));
  // No coverage behind a half-transparent pixel multiplies its colour by its alpha.
  EXPECT_EQ(composite_solid_cpu(Bytes{200, 200, 200, 128}, std::vector<std::uint8_t>{0}, {0, 0, 0}, 1, false),
            (Bytes{100, 100, 100, 128}));
}

}  // namespace
}  // namespace qv::effects
