/*
 * Tests the kernels that turn a direction field into links between pixels for the pixel sort. The
 * fixture uploads an image, runs a field kernel and reads back one ChainLink a pixel, holding the
 * cells before and after it, an enable flag and a parity. The tests compare these with a CPU walk
 * written out here, or with flows simple enough to give the neighbours by hand. Further tests
 * cover the enable gate, the longer segments and fields taken from an image gradient.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../gpu_fixture.hpp"
#include "gpu/pixel_sort/pixel_sort_field_kernels.hpp"
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"

namespace qv::gpu {
namespace {

using testing::as_bytes;
using testing::GpuTest;

class PixelSortFieldKernels : public GpuTest {
 protected:
  std::vector<ChainLink> chain(const FieldEvalParams& params, const std::vector<uint32_t>& image) {
    auto input = upload_layer_buffer(ctx(), as_bytes(image));
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(input.ok()) << input.error();
    auto field = run_gpu_field_eval(params, *input);
    EXPECT_TRUE(field.ok()) << field.error();
    return read_chain(*field, params.width, params.height);
  }
  std::vector<ChainLink> image_chain(const ImageFieldParams& params, const std::vector<uint32_t>& image,
                                     const std::vector<float>& gradient) {
    auto input = upload_layer_buffer(ctx(), as_bytes(image));
    EXPECT_TRUE(input.ok()) << input.error();
    auto field = run_gpu_image_field_eval(params, *input, gradient);
    EXPECT_TRUE(field.ok()) << field.error();
    return read_chain(*field, params.width, params.height);
  }
  std::vector<ChainLink> read_chain(const BufferHandle& field, uint32_t w, uint32_t h) {
    // Four words a pixel read as four "pixels" a pixel.
    auto bytes = download_layer_buffer(ctx(), field, field->size(), w * 4, h);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    // The links start zeroed, and stay so if the download failed, so callers can still index the
    // result.
    std::vector<ChainLink> out(size_t(w) * h);
    if (bytes.ok()) std::memcpy(out.data(), bytes->data(), out.size() * sizeof(ChainLink));
    return out;
  }
};

std::vector<uint32_t> opaque(uint32_t w, uint32_t h) {
  std::vector<uint32_t> image = testing::test_image(w, h, 5);
  // Sets the alpha byte and leaves the colour alone. Blank pixels are disabled by the gate unless
  // forced, and a random alpha of zero must not bring that into tests of the links.
  for (auto& v : image) v |= 0xFF000000u;
  return image;
}

// A flow along (cos a, sin a) everywhere: an obstacle of one pixel far outside the image.
FieldEvalParams uniform_flow(uint32_t w, uint32_t h, float angle) {
  FieldEvalParams p;
  p.width = w, p.height = h, p.mode_id = MODE_FLOW_OBSTACLE;
  p.obstacle_angle = angle, p.obstacle_x = -1e4f, p.obstacle_y = -1e4f, p.obstacle_radius = 0;
  p.force_enable_all = 1;
  return p;
}

// The spiral's and the dipole's directions written out here, for the single step of size 1.
struct Vec {
  float x, y;
};
// Returns a unit vector, or zero where the field has no direction; a zero makes the walk in
// reference_cell stay where it is.
Vec reference_direction(const FieldEvalParams& p, Vec q) {
  const float W = float(p.width), H = float(p.height);
  const auto unit = [](Vec v) {
    const float l2 = v.x * v.x + v.y * v.y;
    return l2 < 1e-12f ? Vec{0, 0} : Vec{v.x / std::sqrt(l2), v.y / std::sqrt(l2)};
  };
  if (p.mode_id == MODE_SPIRAL) {
    const Vec d{q.x - p.spiral_cx * W, q.y - p.spiral_cy * H};
    const float l2 = d.x * d.x + d.y * d.y;
    // Within one pixel of the centre the spiral has no usable direction. This is also what keeps
    // the division below away from zero.
    if (l2 < 1) return {0, 0};
    const Vec r{d.x / std::sqrt(l2), d.y / std::sqrt(l2)};
    // Tightness is held to -2..2 and scaled by a quarter of pi, so the pitch runs from -90 to 90
    // degrees. At 0 the direction is the pure tangent (-r.y, r.x), a circle; at 2 it points
    // straight outwards. The test's 0.7 gives about 31.5 degrees.
    const float pitch = std::clamp(p.spiral_tightness, -2.0f, 2.0f) * 0.7853982f;
    return unit({std::cos(pitch) * -r.y + std::sin(pitch) * r.x, std::cos(pitch) * r.x + std::sin(pitch) * r.y});
  }
  const Vec a{q.x - p.dipole_a_x * W, q.y - p.dipole_a_y * H}, b{q.x - p.dipole_b_x * W, q.y - p.dipole_b_y * H};
  // The squared distances are held to at least 1, so a point on a pole does not divide by zero.
  // The direction leads towards a and away from b, each pull fading with distance.
  const float ra = std::max(a.x * a.x + a.y * a.y, 1.0f), rb = std::max(b.x * b.x + b.y * b.y, 1.0f);
  return unit({-a.x / ra + b.x / rb, -a.y / ra + b.y / rb});
}

// Walks from the centre of the pixel, with the direction read again at each sub-step, and names
// the cell it ends in. A sign of 1 gives the next link and -1 the previous one.
uint32_t reference_cell(const FieldEvalParams& p, uint32_t x, uint32_t y, float sign) {
  Vec q{float(x) + 0.5f, float(y) + 0.5f};
  for (uint32_t k = 0; k < std::clamp(p.substep_count, 1u, 64u); ++k) {
    const Vec d = reference_direction(p, q);
    q = {q.x + sign * p.substep_size * d.x, q.y + sign * p.substep_size * d.y};
  }
  const float cx = std::floor(q.x), cy = std::floor(q.y);
  // A walk that leaves the image links the pixel to itself. The test comes before the casts, since
  // converting a negative float to unsigned is undefined. In a 40-wide image, pixel (39, 2)
  // stepping right keeps index 2 * 40 + 39 = 119.
  if (cx < 0 || cy < 0 || cx >= float(p.width) || cy >= float(p.height)) return y * p.width + x;
  return uint32_t(cy) * p.width + uint32_t(cx);
}

TEST_F(PixelSortFieldKernels, ChainsFollowTheFieldAsWrittenOutHere) {
  const uint32_t w = 40, h = 30;
  FieldEvalParams spiral;
  spiral.width = w, spiral.height = h, spiral.mode_id = MODE_SPIRAL, spiral.spiral_tightness = 0.7f;
  spiral.spiral_cx = 0.4f, spiral.substep_count = 3;
  FieldEvalParams dipole;
  dipole.width = w, dipole.height = h, dipole.mode_id = MODE_MAGNETIC_DIPOLE, dipole.dipole_sign = 0;
  dipole.dipole_a_x = 0.3f, dipole.dipole_a_y = 0.5f, dipole.dipole_b_x = 0.7f, dipole.dipole_b_y = 0.45f;
  for (const FieldEvalParams& params : {spiral, dipole}) {
    const auto field = chain(params, opaque(w, h));
    size_t differ = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const ChainLink e = field[y * w + x];
        EXPECT_EQ(e.pos, (x + y) & 1);
        // A pixel counts once even if both links differ. The limit below is one in a hundred, 12
        // of the 1200 pixels.
        if (e.next_idx != reference_cell(params, x, y, 1) || e.prev_idx != reference_cell(params, x, y, -1)) ++differ;
      }
    // Only points that land within rounding of a cell edge may differ.
    EXPECT_LE(differ, w * h / 100) << "mode " << params.mode_id;
  }
}

TEST_F(PixelSortFieldKernels, GateThresholdsTheTriggerAndDisablesBlankOrStagnantPixels) {
  // Red 15, red 21, transparent black, and a pixel at the spiral's centre.
  const std::vector<uint32_t> image{0xFF00000Fu, 0xFF000015u, 0u, 0xFF00000Fu};
  FieldEvalParams p;
  // The centre falls at 0.75 * 2 = 1.5 on both axes, exactly the middle of pixel (1, 1), the last
  // in the image. The other three lie at least one pixel away, so only that one stagnates.
  p.width = 2, p.height = 2, p.mode_id = MODE_SPIRAL, p.spiral_cx = 0.75f, p.spiral_cy = 0.75f;
  p.trigger_mode = 4, p.threshold_lower = 10, p.threshold_upper = 20;
  const auto enables = [&](uint32_t target, uint32_t force) {
    p.target_mode = target, p.force_enable_all = force;
    std::vector<uint32_t> out;
    for (const ChainLink& e : chain(p, image)) out.push_back(e.enable);
    return out;
  };
  // Target 1 picks values inside 10..20, target 2 those outside and target 0 both. The third pixel
  // is blank and stays off in all three unless forced, although its 0 lies outside the range.
  EXPECT_EQ(enables(1, 0), (std::vector<uint32_t>{1, 0, 0, 0}));
  EXPECT_EQ(enables(2, 0), (std::vector<uint32_t>{0, 1, 0, 0}));
  EXPECT_EQ(enables(0, 0), (std::vector<uint32_t>{1, 1, 0, 0}));
  EXPECT_EQ(enables(1, 1), (std::vector<uint32_t>{1, 1, 1, 0})) << "stagnation holds even when forced";
}

TEST_F(PixelSortFieldKernels, UniformFlowLinksNeighboursAndEndsAtTheBorder) {
  const uint32_t w = 9, h = 5;
  const auto image = opaque(w, h);
  const auto right = chain(uniform_flow(w, h, 0), image);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t i = y * w + x;
      // The link at the right border is the pixel itself; a plain i + 1 would wrap to the start of
      // the next row.
      EXPECT_EQ(right[i].next_idx, x + 1 < w ? i + 1 : i) << x << "," << y;
      EXPECT_EQ(right[i].prev_idx, x > 0 ? i - 1 : i) << x << "," << y;
    }
  // Snapped to four directions, a flow at 30 degrees runs along x; 60 degrees along y.
  FieldEvalParams snapped = uniform_flow(w, h, 1.0471976f);
  snapped.snap_directions = 4;
  const auto down = chain(snapped, image);
  // The quarter turn nearest to 60 degrees is 90, so pixel (4, 2) links to the rows below and
  // above it in the same column.
  EXPECT_EQ(down[2 * w + 4].next_idx, 3 * w + 4);
  EXPECT_EQ(down[2 * w + 4].prev_idx, 1 * w + 4);
  // Sub-step counts clamp to 1..64.
  FieldEvalParams one = uniform_flow(w, h, 0.3f), zero = one, many = one, cap = one;
  zero.substep_count = 0, many.substep_count = 100, cap.substep_count = 64;
  // Small steps keep the capped walk inside the image for many pixels, so that a missing cap would
  // show. From pixel (0, 0), 64 steps cover 6.4 pixels and end in cell (6, 2), while 100 would run
  // past the right border.
  one.substep_size = zero.substep_size = many.substep_size = cap.substep_size = 0.1f;
  const auto same = [](const std::vector<ChainLink>& a, const std::vector<ChainLink>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(ChainLink)) == 0;
  };
  EXPECT_TRUE(same(chain(zero, image), chain(one, image)));
  EXPECT_TRUE(same(chain(many, image), chain(cap, image)));
}

TEST_F(PixelSortFieldKernels, SegmentsListTheCellsEachWayUntilTheBorder) {
  const uint32_t w = 12, h = 3;
  FieldEvalParams p = uniform_flow(w, h, 0);
  p.substep_count = 10;
  auto segments = run_gpu_field_eval_segments(p, as_bytes(opaque(w, h)));
  ASSERT_TRUE(segments.ok()) << segments.error();
  // Pixel (2, 1), with nine cells to its right and two to its left: the eight forward slots fill
  // up, while the backward list ends after two cells and is padded with kNoCell. Unlike a chain
  // link, a segment does not fall back to the pixel itself.
  const PixelSegment& s = (*segments)[1 * w + 2];
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(s.forward[k], 1 * w + 3 + k) << k;
  EXPECT_EQ(s.backward[0], 1 * w + 1);
  EXPECT_EQ(s.backward[1], 1 * w + 0);
  for (uint32_t k = 2; k < 8; ++k) EXPECT_EQ(s.backward[k], kNoCell) << k;
  EXPECT_EQ(s.pos, 1u);
  EXPECT_EQ(s.enable_flag, 1u);
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ((*segments)[w - 1].forward[k], kNoCell) << "pointing out of the image";

  // Inside the obstacle nothing moves and the pixel is disabled.
  FieldEvalParams obstacle = p;
  obstacle.obstacle_x = 0.5f, obstacle.obstacle_y = 0.5f, obstacle.obstacle_radius = 0.1f;
  auto inside = run_gpu_field_eval_segments(obstacle, as_bytes(opaque(w, h)));
  ASSERT_TRUE(inside.ok()) << inside.error();
  const PixelSegment& c = (*inside)[1 * w + 6];
  EXPECT_EQ(c.enable_flag, 0u);
  // Combining the two lists checks both directions in one comparison.
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(c.forward[k] & c.backward[k], kNoCell);

  // An image without width is no error: the result is a successful, empty list. A length that does
  // not match 2 * 2 * 4 = 16 bytes is one.
  EXPECT_TRUE(run_gpu_field_eval_segments(uniform_flow(0, 4, 0), {})->empty());
  auto mismatch = run_gpu_field_eval_segments(uniform_flow(2, 2, 0), std::vector<uint8_t>(15));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(),
            "dispatch_analytical_field_segments: input length mismatch \u2014 expected 16 bytes (2x2 RGBA), got 15");
}

TEST_F(PixelSortFieldKernels, ImageFieldsFollowTheGradientOrItsIsophote) {
  const uint32_t w = 6, h = 4;
  std::vector<float> gradient;
  // Two floats a pixel, x then y. The gradient is (2, 0) everywhere but at index 9, pixel (3, 1),
  // where it is zero and the pixel stays disabled even though enabling is forced.
  for (uint32_t i = 0; i < w * h; ++i) gradient.insert(gradient.end(), {i == 9 ? 0.0f : 2.0f, 0.0f});
  ImageFieldParams p;
  p.width = w, p.height = h, p.force_enable_all = 1;
  const auto along = image_chain(p, opaque(w, h), gradient);
  // One cell to the right although the gradient has length 2: its direction sets the link, not its
  // size.
  EXPECT_EQ(along[2 * w + 2].next_idx, 2 * w + 3);
  EXPECT_EQ(along[9].enable, 0u) << "no gradient at the pixel itself";
  p.isophote = 1;
  const auto across = image_chain(p, opaque(w, h), gradient);
  // The isophote is the gradient turned by a quarter, so (2, 0) now leads down the column, from
  // row 2 to row 3, and back to row 1.
  EXPECT_EQ(across[2 * w + 2].next_idx, 3 * w + 2);
  EXPECT_EQ(across[2 * w + 2].prev_idx, 1 * w + 2);
  // The image needs 6 * 4 * 2 = 48 floats; a gradient of one must be refused.
  auto wrong =
      run_gpu_image_field_eval(p, *upload_layer_buffer(ctx(), as_bytes(opaque(w, h))), std::vector<float>{1.0f});
  EXPECT_FALSE(wrong.ok());
}

}  // namespace
}  // namespace qv::gpu
