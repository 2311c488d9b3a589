/*
 * Checks the bit plane effect from JSON record to finished bytes. expected_op states the per-byte
 * rule a second time and gradient supplies the pixels, so results are compared with that rule
 * instead of stored pictures. The reader keeps a plane above 7 as given; the limit comes later,
 * when mode and plane become kernel parameters. The last two tests need a GPU device and skip
 * without one, and the final one sets a shared fault counter that it has to clear again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "effects/data_corruption/bit_plane.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"

namespace qv {
namespace {

using effects::BitPlaneParameters;

// Unwraps without checking, so the text has to be valid JSON; the cases below are meant to fail in
// the record reader, not here.
json::Value parse(std::string_view text) { return std::move(json::parse(text)).value(); }

// The rule written out per byte, away from the kernel code.
std::uint8_t expected_op(std::string_view mode, std::uint32_t plane, std::uint8_t v) {
  // A byte has bits 0 to 7, so plane 9 acts as plane 7.
  const std::uint32_t b = std::min(plane, 7u);
  if (mode == "invert") return std::uint8_t(v ^ (1u << b));
  // Shifting down and back up zeroes the bits below b and keeps b itself: 183 with b = 3 goes to
  // 22, then 176.
  if (mode == "clear") return std::uint8_t(v >> b << b);
  if (mode == "gray") return std::uint8_t(v ^ (v >> 1));
  if (mode == "reverse") {
    std::uint8_t r = 0;
    // Bit i lands at 7 - i, so 1 becomes 128 and 3 becomes 192.
    for (int i = 0; i < 8; ++i) r = std::uint8_t(r | (((v >> i) & 1) << (7 - i)));
    return r;
  }
  // Slice, and also the answer for a mode name not matched above. With plane 7 this is a
  // threshold: 128 and up give 255, the rest 0.
  return (v >> b) & 1 ? 255 : 0;
}

Bytes gradient(std::uint32_t w, std::uint32_t h) {
  Bytes b(std::size_t(w) * h * 4);
  // The sum wraps at 256, so byte 40 is 280 + 8 = 288, stored as 32. The i / 5 term keeps the
  // steps from being uniform.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 7 + i / 5);
  return b;
}

TEST(BitPlaneParametersReader, FormsDefaultsAndErrors) {
  // Fractions round (3.5 gives 4) and negatives stop at 0, but 9 passes through because the reader
  // sets no upper limit. Unknown keys are ignored.
  struct Case {
    const char* json;
    const char* mode;
    std::uint32_t plane;
  } ok[] = {{"{}", "slice", 7},
            {"[]", "slice", 7},
            {R"({"plane":9})", "slice", 9},
            {R"({"plane":3.5})", "slice", 4},
            {R"({"plane":-1})", "slice", 0},
            {R"(["invert"])", "invert", 7},
            {R"({"bitPlaneMode":"gray","plane":2,"other":1})", "gray", 2}};
  for (const auto& c : ok) {
    auto r = effects::bit_plane_parameters_from_value(parse(c.json));
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().display();
    EXPECT_EQ(r->bitPlaneMode, c.mode) << c.json;
    EXPECT_EQ(r->plane, c.plane) << c.json;
  }
  // The three-element array appears twice because a row looks for one fragment, and both the
  // length received and the expectation belong in the message.
  struct Bad {
    const char* json;
    const char* message_part;
  } bad[] = {{R"({"plane":true})", "expected numeric value"},
             {R"({"bitPlaneMode":1})", "a string"},
             {R"(["slice",1,2])", "invalid length 3"},
             {R"(["slice",1,2])", "fewer elements in array"},
             {R"("slice")", "struct BitPlaneParameters"}};
  for (const auto& c : bad) {
    auto r = effects::bit_plane_parameters_from_value(parse(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_NE(r.error().display().find(c.message_part), std::string::npos) << c.json << ": " << r.error().display();
  }
}

TEST(BitPlaneModeAndBit, OperationCodesAndClampedPlane) {
  // Names match exactly: "Invert" with a capital gets 0, the code of slice, instead of an error.
  const std::pair<const char*, float> modes[] = {{"slice", 0},   {"invert", 1}, {"clear", 2}, {"gray", 3},
                                                 {"reverse", 4}, {"Invert", 0}, {"", 0}};
  for (auto [mode, op] : modes) EXPECT_EQ(effects::bit_plane_mode_and_bit({mode, 9}).operation, op) << mode;
  EXPECT_EQ(effects::bit_plane_mode_and_bit({"slice", 9}).plane, 7u);
  EXPECT_EQ(effects::bit_plane_mode_and_bit({"slice", 2}).plane, 2u);
  const gpu::PerPixelParams p = effects::bit_plane_per_pixel_params({"clear", 5}, 3, 4);
  EXPECT_EQ(p.kernel_id, 23u);
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 4u);
  // Reads the typed block back out of the generic parameters, which shows that mode and plane
  // arrive as the numbers the kernel receives.
  const auto block = gpu::per_pixel_block<gpu::BitPlaneParams>(p);
  EXPECT_EQ(block.operation, 2);
  EXPECT_EQ(block.plane, 5);
}

// Spelling matters here: expected_op and the effect both take an unknown name as slice, so a
// mistyped mode would pass while testing the wrong one.
const char* const kModes[] = {"slice", "invert", "clear", "gray", "reverse"};

TEST(RunBitPlaneEffect, EveryModeFollowsTheRuleAndKeepsAlpha) {
  const std::uint32_t w = 17, h = 9;
  const Bytes in = gradient(w, h);
  for (const char* mode : kModes)
    for (std::uint32_t plane : {0u, 3u, 7u, 9u}) {
      auto out = effects::run_bit_plane_effect(in, w, h, {mode, plane});
      ASSERT_TRUE(out.ok()) << out.error();
      // Has to stop the test on failure, since the loop below indexes the output by the input's
      // size.
      ASSERT_EQ(out->size(), in.size());
      for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ((*out)[i], i % 4 == 3 ? in[i] : expected_op(mode, plane, in[i]))
            << mode << " " << plane << " at " << i;
    }
}

TEST(RunBitPlaneEffect, SizeCheckAndEmptyFrame) {
  // 2 x 2 pixels of 4 bytes need 16, and the message gives the received size first.
  auto bad = effects::run_bit_plane_effect(Bytes(10), 2, 2, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Bit plane: image size mismatch (10 vs 16)");
  // A width of 0 makes the expected size 0, so an empty buffer is a valid frame and succeeds with
  // an empty result.
  auto empty = effects::run_bit_plane_effect(Bytes{}, 0, 5, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The GPU kernel and the CPU pass must give the same bytes for every mode.
TEST(RunBitPlaneEffect, GpuKernelMatchesTheCpuPass) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << gpu::shared_gpu_device().error();
  const std::uint32_t w = 31, h = 7;
  const Bytes in = gradient(w, h);
  for (const char* mode : kModes)
    for (std::uint32_t plane : {0u, 4u, 7u}) {
      const gpu::PerPixelParams params = effects::bit_plane_per_pixel_params({mode, plane}, w, h);
      auto gpu_bytes = gpu::run_per_pixel_kernel(params, in);
      ASSERT_TRUE(gpu_bytes.ok()) << gpu_bytes.error();
      // The CPU pass works on one 32-bit word per pixel, 31 * 7 = 217 of them for 868 bytes.
      // Copying with memcpy avoids reading the byte buffer through a pointer of another type.
      std::vector<std::uint32_t> words(std::size_t(w) * h), out(words.size());
      std::memcpy(words.data(), in.data(), in.size());
      gpu::per_pixel_cpu_rows(params, words.data(), out.data(), 0, h);
      EXPECT_EQ(0, std::memcmp(gpu_bytes->data(), out.data(), in.size())) << mode << " " << plane;
      // Comparing the two passes alone would miss a mistake they share, so the GPU bytes are also
      // held to the written rule.
      for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ((*gpu_bytes)[i], i % 4 == 3 ? in[i] : expected_op(mode, plane, in[i])) << mode << " " << plane;
    }
}

// A GPU readback that fails must not hand the input on as the effect's result: the CPU pass
// runs instead.
TEST(RunBitPlaneEffect, FailedReadbackTakesTheCpuPass) {
  if (!gpu::shared_gpu_device().ok()) GTEST_SKIP() << "skipped: " << gpu::shared_gpu_device().error();
  const std::uint32_t w = 9, h = 5;
  const Bytes in = gradient(w, h);
  // The number of failures to arm depends on the device: two with timing enabled, otherwise one.
  gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
  auto out = effects::run_bit_plane_effect(in, w, h, {"invert", 3});
  // Cleared before the first ASSERT, because a failing ASSERT leaves the test at once and the
  // setting would carry over into later tests.
  gpu::test_seam::faults().failing_maps = 0;
  ASSERT_TRUE(out.ok()) << out.error();
  // Inverting plane 3 flips the bit worth 8, so 7 becomes 15. An unchanged input handed back would
  // fail at the first colour byte.
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ((*out)[i], i % 4 == 3 ? in[i] : in[i] ^ 8) << i;
}

}  // namespace
}  // namespace qv
