/*
 * Follows the bit plane effect from its JSON record to finished pixels: the record is read, turned
 * into an operation code and a clamped plane, run over RGBA bytes, and reached by name through the
 * CPU dispatcher and the registry. Expected bytes come from expected_op, which states the rule
 * apart from the kernel, over input made by gradient. The two tests that need a GPU skip when the
 * shared device cannot be had. One of them raises a shared fault count, which has to be back at
 * zero before another test uses the device.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "effects/bit_plane.hpp"
#include "effects/effect_registry.hpp"
#include "gpu/context.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/test_seam.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"

namespace qv {
namespace {

using effects::BitPlaneParameters;

// The parsed value is taken without a check, so the text has to be valid JSON.
json::Value parse(std::string_view text) { return std::move(json::parse(text)).value(); }

// The rule written out per byte, away from the kernel code.
std::uint8_t expected_op(std::string_view mode, std::uint32_t plane, std::uint8_t v) {
  // Planes above 7 act as plane 7, since a byte has no higher bit: plane 9 gives b = 7.
  const std::uint32_t b = std::min(plane, 7u);
  // Flips one bit and leaves the other seven: with b = 3, 0 becomes 8 and 8 becomes 0.
  if (mode == "invert") return std::uint8_t(v ^ (1u << b));
  // Shifting down and back up drops the b lowest bits: with b = 5, 183 becomes 5 and then 160.
  // Plane 0 changes nothing.
  if (mode == "clear") return std::uint8_t(v >> b << b);
  // Gray and reverse take no notice of the plane.
  if (mode == "gray") return std::uint8_t(v ^ (v >> 1));
  if (mode == "reverse") {
    std::uint8_t r = 0;
    // Bit i lands on bit 7 - i, so 1 becomes 128 and 3 becomes 192.
    for (int i = 0; i < 8; ++i) r = std::uint8_t(r | (((v >> i) & 1) << (7 - i)));
    return r;
  }
  // Slice, and any text not matched above, spreads the chosen bit to the whole byte: with b = 7,
  // 127 gives 0 and 128 gives 255.
  return (v >> b) & 1 ? 255 : 0;
}

Bytes gradient(std::uint32_t w, std::uint32_t h) {
  // One factor is widened before the multiplication so that the product is not worked out in 32
  // bits.
  Bytes b(std::size_t(w) * h * 4);
  // The sum wraps to a byte. Without i / 5 the pattern would repeat after 256 bytes; with it, byte
  // 5 is 35 + 1 = 36. The values are fixed, so a failure comes back the same on the next run.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 7 + i / 5);
  return b;
}

// A record may be an object or an array in field order, and missing fields take slice and 7. The
// reader rounds 3.5 to 4 and raises -1 to 0 but leaves 9 alone, because the upper limit is applied
// later, by bit_plane_mode_and_bit. Unknown members such as "other" are passed over.
TEST(BitPlaneParametersReader, FormsDefaultsAndErrors) {
  struct Case {
    const char* json;
    const char* mode;
    std::uint32_t plane;
  } ok[] = {{"{}", "slice", 7},          {"[]", "slice", 7},           {R"({"plane":9})", "slice", 9},
            {R"({"plane":3.5})", "slice", 4}, {R"({"plane":-1})", "slice", 0}, {R"(["invert"])", "invert", 7},
            {R"({"bitPlaneMode":"gray","plane":2,"other":1})", "gray", 2}};
  for (const auto& c : ok) {
    auto r = effects::bit_plane_parameters_from_value(parse(c.json));
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().display();
    EXPECT_EQ(r->bitPlaneMode, c.mode) << c.json;
    EXPECT_EQ(r->plane, c.plane) << c.json;
  }
  struct Bad {
    const char* json;
    // Just a piece of the message is compared, so one input can stand in two rows: the
    // three-element array has to yield both its length and the reason in the same text.
    const char* message_part;
  } bad[] = {{R"({"plane":true})", "expected numeric value"},
             {R"({"bitPlaneMode":1})", "a string"},
             {R"(["slice",1,2])", "invalid length 3"},
             {R"(["slice",1,2])", "fewer elements in array"},
             {R"("slice")", "struct BitPlaneParameters"}};
  for (const auto& c : bad) {
    auto r = effects::bit_plane_parameters_from_value(parse(c.json));
    // This has to stop the test, because the next line reads the error of a failed result.
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_NE(r.error().display().find(c.message_part), std::string::npos) << c.json << ": " << r.error().display();
  }
}

// The mode text is matched exactly, so "Invert" and the empty text fall back to operation 0, which
// is slice. This is also the step that brings plane 9 down to 7.
TEST(BitPlaneModeAndBit, OperationCodesAndClampedPlane) {
  const std::pair<const char*, float> modes[] = {{"slice", 0}, {"invert", 1}, {"clear", 2}, {"gray", 3},
                                                 {"reverse", 4}, {"Invert", 0}, {"", 0}};
  for (auto [mode, op] : modes) EXPECT_EQ(effects::bit_plane_mode_and_bit({mode, 9}).operation, op) << mode;
  EXPECT_EQ(effects::bit_plane_mode_and_bit({"slice", 9}).plane, 7u);
  EXPECT_EQ(effects::bit_plane_mode_and_bit({"slice", 2}).plane, 2u);
  // The kernel finds the operation in the first slot of params_a and the plane in the second, so
  // clear on plane 5 travels as 2, 5, 0, 0.
  const gpu::PerPixelParams p = effects::bit_plane_per_pixel_params({"clear", 5}, 3, 4);
  EXPECT_EQ(p.kernel_id, 23u);
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 4u);
  EXPECT_EQ(p.params_a[0], 2);
  EXPECT_EQ(p.params_a[1], 5);
  EXPECT_EQ(p.params_a[2], 0);
  EXPECT_EQ(p.params_a[3], 0);
}

const char* const kModes[] = {"slice", "invert", "clear", "gray", "reverse"};

TEST(RunBitPlaneEffect, EveryModeFollowsTheRuleAndKeepsAlpha) {
  // The frame has 153 pixels, an odd count, so work done in groups of two or more leaves a
  // remainder that is checked too.
  const std::uint32_t w = 17, h = 9;
  const Bytes in = gradient(w, h);
  for (const char* mode : kModes)
    for (std::uint32_t plane : {0u, 3u, 7u, 9u}) {
      auto out = effects::run_bit_plane_effect(in, w, h, {mode, plane});
      ASSERT_TRUE(out.ok()) << out.error();
      ASSERT_EQ(out->size(), in.size());
      // Byte 3 of a pixel is alpha and has to come through untouched; the three colour bytes
      // follow the rule.
      for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ((*out)[i], i % 4 == 3 ? in[i] : expected_op(mode, plane, in[i])) << mode << " " << plane << " at " << i;
    }
}

TEST(RunBitPlaneEffect, SizeCheckAndEmptyFrame) {
  // A 2 by 2 frame needs 2 * 2 * 4 = 16 bytes, so 10 are refused before any pixel is written to a
  // result.
  auto bad = effects::run_bit_plane_effect(Bytes(10), 2, 2, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Bit plane: image size mismatch (10 vs 16)");
  // A width of 0 needs 0 bytes, so the empty buffer has the right size and gives an empty result,
  // not an error.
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
      // The CPU pass works on one 32-bit word for a pixel, so the bytes are copied in unchanged
      // and compared as bytes afterwards. The second vector takes its size from the first, which
      // therefore has to be declared before it.
      std::vector<std::uint32_t> words(std::size_t(w) * h), out(words.size());
      std::memcpy(words.data(), in.data(), in.size());
      gpu::per_pixel_cpu_rows(params, words.data(), out.data(), 0, h);
      EXPECT_EQ(0, std::memcmp(gpu_bytes->data(), out.data(), in.size())) << mode << " " << plane;
      // Agreement between the two passes would not show a mistake they share, so the GPU bytes are
      // also held against the separate rule.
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
  // With timing on, two maps have to be made to fail to reach the fallback, and otherwise one.
  gpu::test_seam::faults().failing_maps = (*gpu::shared_gpu_device())->timing_enabled ? 2 : 1;
  auto out = effects::run_bit_plane_effect(in, w, h, {"invert", 3});
  // The count is cleared before the first assertion, since a failed ASSERT leaves the test at once
  // and would carry the fault into later tests.
  gpu::test_seam::faults().failing_maps = 0;
  ASSERT_TRUE(out.ok()) << out.error();
  // Inverting plane 3 flips the bit worth 8, so colour bytes differ from the input by exactly that
  // bit.
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ((*out)[i], i % 4 == 3 ? in[i] : in[i] ^ 8) << i;
}

Result<CpuEffectOutput> dispatch(std::string_view type, const json::Value& parameters, const Bytes& pixels,
                                 std::uint32_t w, std::uint32_t h) {
  CpuEffectCall call{
      .effect_type = type, .pixels = pixels, .width = w, .height = h, .parameters = parameters, .effect_id = "e"};
  return dispatch_effect_cpu(call);
}

// The outer type names the family, and effectType inside the parameters picks the member. The same
// object also carries the member's own fields, which its reader has to accept alongside
// effectType.
TEST(DispatchEffectCpu, DataCorruptionBitPlaneRuns) {
  const Bytes in = gradient(4, 3);
  auto out = dispatch("data_corruption", parse(R"({"effectType":"bit_plane","bitPlaneMode":"invert","plane":0})"), in, 4, 3);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->width, 4u);
  EXPECT_EQ(out->height, 3u);
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out->pixels[i], i % 4 == 3 ? in[i] : in[i] ^ 1);
}

// Three outcomes are kept apart: a name that is not known, a known name that is not available, and
// a family whose member is missing or unknown. An effectType that is not a string counts as
// missing, and names are compared with their case. The messages are checked whole, so changing any
// wording breaks a row here.
TEST(DispatchEffectCpu, FrameErrors) {
  const Bytes in = gradient(2, 2);
  struct Case {
    const char* type;
    const char* params;
    const char* error;
  } cases[] = {
      {"ab", "{}", "Unknown effect type: ab"},
      {"abcdefghijklmnopqrstuvwxyzabcd", "{}", "Unknown effect type: abcdefghijklmnopqrstuvwxyzabcd"},
      {"not_an_effect_18ch", "{}", "Unknown effect type: not_an_effect_18ch"},
      {"bit_plane", "{}", "Unknown effect type: bit_plane"},  // reached only through its family
      {"data_corruption", "{}", "Unknown data_corruption sub-mode: "},
      {"data_corruption", R"({"effectType":7})", "Unknown data_corruption sub-mode: "},
      {"data_corruption", R"({"effectType":"Bit_Plane"})", "Unknown data_corruption sub-mode: Bit_Plane"},
      {"data_corruption", R"({"effectType":"bit_crush"})", "effect data_corruption.bit_crush is not available in this build yet"},
      {"distortion", "{}", "Distortion effect missing effectType"},
      {"texture", R"({"effectType":3})", "Texture effect missing effectType"},
      {"surface", "[]", "Surface effect missing effectType"},
      {"distortion", R"({"effectType":"wave"})", "effect distortion.wave is not available in this build yet"},
      {"distortion", R"({"effectType":"Wave"})", "Unknown distortion sub-type: Wave"},
      {"texture", R"({"effectType":"bit_plane"})", "Unknown texture sub-type: bit_plane"},
      {"surface", R"({"effectType":"wax"})", "effect surface.wax is not available in this build yet"},
      {"glow", "{}", "effect glow is not available in this build yet"},  // known, not built yet
      {"wax", "{}", "Unknown effect type: wax"},                          // a surface member only
      // "filter" runs its convolution row for any other or no member.
      {"filter", R"({"effectType":"toon"})", "effect filter.toon is not available in this build yet"},
      {"filter", R"({"effectType":"sobel"})", "effect filter is not available in this build yet"},
      {"filter", "{}", "effect filter is not available in this build yet"},
      {"generative", R"({"mode":"procedural"})", "effect generative.procedural is not available in this build yet"},
      {"generative", R"({"mode":3})", "effect generative is not available in this build yet"},
      {"data_corruption", R"({"effectType":"bit_plane","plane":true})", "Invalid bit plane parameters: expected numeric value"},
  };
  for (const auto& c : cases) {
    auto out = dispatch(c.type, parse(c.params), in, 2, 2);
    ASSERT_FALSE(out.ok()) << c.type << " " << c.params;
    EXPECT_EQ(out.error(), c.error) << c.type << " " << c.params;
  }
  // The frame needs 16 bytes and gets 12; the effect's own message comes through the dispatcher
  // without a prefix.
  auto mismatch = dispatch("data_corruption", parse(R"({"effectType":"bit_plane"})"), Bytes(12), 2, 2);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error(), "Bit plane: image size mismatch (12 vs 16)");
}

TEST(EffectRegistry, NamesEveryKnownEffectOnceWithItsParameterErrorName) {
  const auto rows = effects::effect_registry();
  // The umbrella and id together form the key, so rows are compared in pairs on both. The same id
  // under two umbrellas is allowed.
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = i + 1; j < rows.size(); ++j)
      EXPECT_FALSE(rows[i].umbrella == rows[j].umbrella && rows[i].id == rows[j].id) << rows[i].umbrella << "." << rows[i].id;
  struct Case {
    const char* umbrella;
    const char* id;
    // Message names are not unique and need not resemble the id: smear and flow_field both report
    // as datamosh.
    const char* message_name;
  };
  const Case cases[] = {
      {"", "reaction_fusion", "Flow"},        {"distortion", "smear", "datamosh"},
      {"distortion", "flow_field", "datamosh"}, {"data_corruption", "data_mosh", "data mosh"},
      {"surface", "bloom", "optics"},          {"surface", "neon_tube_bloom", "material FX"},
      {"texture", "sixteen_bit_grid", "16-bit grid"}, {"", "fft_eq", "FFT EQ"},
      {"filter", "", "filter"},                {"generative", "procedural", "procedural texture"},
  };
  for (const auto& c : cases) {
    const auto* e = effects::find_effect(c.umbrella, c.id);
    // The pointer is null when the pair is not found, so it is checked before the entry is read.
    ASSERT_NE(e, nullptr) << c.umbrella << "." << c.id;
    EXPECT_EQ(e->message_name, c.message_name) << c.id;
  }
  // Two effects read their records under another name on the resident path.
  EXPECT_EQ(effects::find_effect("", "crop")->resident_message_name, "crop");
  EXPECT_EQ(effects::find_effect("", "reaction_diffusion")->resident_message_name, "reaction-diffusion");
}

// The registry route has to give the same numbers as the direct one: reverse is operation 4, and
// plane 12 is clamped to 7.
TEST(EffectRegistry, BitPlaneHasItsPerPixelSetUp) {
  const auto* e = effects::find_effect("data_corruption", "bit_plane");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->per_pixel, nullptr);
  auto setup = e->per_pixel(parse(R"({"bitPlaneMode":"reverse","plane":12})"), 8, 2, 1);
  ASSERT_TRUE(setup.ok());
  EXPECT_EQ(setup->kind, effects::PerPixelSetup::Kind::Run);
  EXPECT_EQ(setup->params.kernel_id, 23u);
  EXPECT_EQ(setup->params.params_a[0], 4);
  EXPECT_EQ(setup->params.params_a[1], 7);
  auto bad = e->per_pixel(parse(R"({"bitPlaneMode":false})"), 8, 2, 1);
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
  // the rest of the message is left free.
  EXPECT_EQ(bad.error().rfind("Invalid bit plane parameters: ", 0), 0u);
  // Addresses are compared, not contents: a lookup has to return the registry's own row. If two
  // rows shared a key, one lookup could not return both addresses, and one row would fail.
  for (const auto& entry : effects::effect_registry())
    EXPECT_EQ(effects::find_effect(entry.umbrella, entry.id), &entry) << entry.id;  // no id listed twice
}

}  // namespace
}  // namespace qv
