#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "gpu/per_pixel_blocks.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/test_seam.hpp"
#include "gpu_fixture.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// Tolerance per case: 0 for the integer kernels (the same bytes), 1 for float paths; kResidentOnly
// for kernels built on transcendental functions, whose device results differ from libm: those are
// checked for resident = round trip only.
constexpr int kResidentOnly = -1;

struct KernelCase {
  const char* name;
  PerPixelParams params;
  int tolerance;
  bool changes_image = true;  // guards against a kernel that passes through on both sides
};

PerPixelParams kernel(KernelId id, std::array<float, 4> a, std::array<float, 4> b = {}, std::array<float, 4> c = {}) {
  PerPixelParams p;
  p.kernel_id = uint32_t(id);
  std::copy(a.begin(), a.end(), p.params_a);
  std::copy(b.begin(), b.end(), p.params_b);
  std::copy(c.begin(), c.end(), p.params_c);
  return p;
}

template <class Block> PerPixelParams kernel(const Block& b) { return per_pixel_params(b, 0, 0); }

float seed_bits(uint32_t seed) {
  float f;
  std::memcpy(&f, &seed, 4);
  return f;
}

const std::vector<KernelCase>& kernel_cases() {
  using enum KernelId;
  static const std::vector<KernelCase> cases{
      {"greyscale", kernel(Greyscale, {}), 1},
      {"bit crush truncate", kernel(BitCrushParams{.red_bits = 3, .green_bits = 4, .blue_bits = 5}), 0},
      {"bit crush truncate dithered",
       kernel(BitCrushParams{.red_bits = 2, .green_bits = 6, .blue_bits = 1, .dither = 1}), 0},
      {"bit crush round dithered",
       kernel(BitCrushParams{.red_bits = 2, .green_bits = 3, .blue_bits = 1, .rounding = 1, .dither = 0.5f}), 0},
      {"bit crush with bit errors",
       kernel(BitCrushParams{.red_bits = 4, .green_bits = 4, .blue_bits = 4, .error_rate = 0.3f, .seed = 7}), 0},
      {"bit crush YCbCr",
       kernel(BitCrushParams{.red_bits = 3, .green_bits = 5, .blue_bits = 4, .rounding = 1, .dither = 0.25f,
                             .color_space = 1}), 1},
      {"glitch blocks mixed",
       kernel(GlitchBlocksParams{.block = 4, .intensity = 0.7f, .displacement = 0.5f, .coherence = 0.3f, .mode = 0,
                                 .seed = 11}), 0},
      {"glitch blocks displace",
       kernel(GlitchBlocksParams{.block = 3, .intensity = 1, .displacement = 0.8f, .mode = 1, .seed = 3}), 0},
      {"glitch blocks DC fill",
       kernel(GlitchBlocksParams{.block = 5, .intensity = 0.9f, .coherence = 0.5f, .mode = 2, .seed = 4}), 0},
      {"glitch blocks channel shift",
       kernel(GlitchBlocksParams{.block = 2.5f, .intensity = 0.8f, .displacement = 1.2f, .coherence = 1, .mode = 3,
                                 .seed = 5}), 0},
      {"glitch blocks freeze", kernel(GlitchBlocksParams{.block = 4, .intensity = 0.8f, .mode = 4, .seed = 6}), 0},
      {"glitch blocks noise", kernel(GlitchBlocksParams{.block = 3, .intensity = 0.6f, .mode = 5, .seed = 7}), 0},
      {"channel swap bgr", kernel(ChannelSwap, {1, 5, 4, 0}), 0},
      {"channel swap mixed, horizontal bands", kernel(ChannelSwap, {0.5f, 0, 3, 0}, {0.7f, 0, 9, 0}), 0},
      {"channel swap mixed, vertical bands", kernel(ChannelSwap, {0.6f, 0, 5, 1}, {1.3f, 0, 4, 0}), 0},
      {"channel swap mixed, blocks", kernel(ChannelSwap, {0.7f, 0, 2.5f, 2}, {0.4f, 0, 1, 0}), 0},
      {"channel swap YCbCr", kernel(ChannelSwap, {0.8f, 0, 4, 2}, {0.3f, 1, 2, 0}), 1},
      {"bit plane slice", kernel(BitPlane, {0, 3}), 0},
      {"bit plane invert", kernel(BitPlane, {1, 7}), 0},
      {"bit plane clear", kernel(BitPlane, {2, 5}), 0},
      {"bit plane gray", kernel(BitPlane, {3, 0}), 0},
      {"bit plane reverse", kernel(BitPlane, {4, 0}), 0},
      {"chroma crush", kernel(ChromaCrushParams{.block = 4, .shift = 0}), 1},
      {"chroma crush shifted", kernel(ChromaCrushParams{.block = 3, .shift = -5}), 1},
      {"posterize glitch", kernel(PosterizeGlitchParams{.red_levels = 4, .green_levels = 3, .blue_levels = 5}), 0},
      {"posterize glitch shifted with contour",
       kernel(PosterizeGlitchParams{.red_levels = 3, .green_levels = 4, .blue_levels = 2, .band_shift = 0.4f,
                                    .contour = 0.6f}), 0},
      {"hsv desync", kernel(HsvDesyncParams{.hue_shift = 40, .saturation_scale = 1.5f}), 1},
      {"hsv desync sweep with value bands",
       kernel(HsvDesyncParams{.hue_shift = -20, .saturation_scale = 0.5f, .value_levels = 4, .hue_sweep = 0.75f}), 1},
      {"byte stride waterfall +1", kernel(ByteStrideParams{.mode = 0, .stride_bytes = 1}), 0},
      {"byte stride waterfall +4", kernel(ByteStrideParams{.mode = 0, .stride_bytes = 4}), 0},
      {"byte stride waterfall -7", kernel(ByteStrideParams{.mode = 0, .stride_bytes = -7}), 0},
      {"byte stride bit format",
       kernel(ByteStrideParams{.mode = 1, .red_bits = 3, .green_bits = 5, .blue_bits = 2}), 0},
      {"broken scan mixed with seams",
       kernel(BrokenScanParams{.band = 3, .intensity = 0.8f, .shear = 7, .mode = 0, .sync_seams = 0.5f, .seed = 9}), 0},
      {"broken scan shear", kernel(BrokenScanParams{.band = 2, .intensity = 1, .shear = 40, .mode = 1, .seed = 2}), 0},
      {"broken scan row theft",
       kernel(BrokenScanParams{.band = 4, .intensity = 1, .mode = 2, .sync_seams = 1, .seed = 3}), 0},
      {"broken scan freeze", kernel(BrokenScanParams{.band = 5, .intensity = 1, .mode = 3, .seed = 4}), 0},
      {"teletext colour", kernel(TeletextParams{.cell = 6, .threshold = 0.4f}), 0},
      {"teletext mono double height",
       kernel(TeletextParams{.cell = 5, .threshold = 0.5f, .mono = 1, .double_height = 1}), 0},
      {"teletext odd cell", kernel(TeletextParams{.cell = 3.5f, .threshold = 0.3f}), 0},
      {"spectral barcode lines",
       kernel(SpectralBarcodeParams{.spacing = 4, .cos_t = 0.8f, .mode = 0, .ink_red = 20, .ink_green = 30,
                                    .ink_blue = 40, .paper_red = 250, .paper_green = 240, .paper_blue = 230,
                                    .sin_t = 0.6f}), 1},
      {"spectral barcode image, chromatic",
       kernel(SpectralBarcodeParams{.spacing = 3, .cos_t = 1, .mode = 1, .chromatic = 0.5f, .depth = 0.7f}), 1},
      {"noise uniform", kernel(NoiseParams{.distribution = 0, .amount = 0.5f, .cell = 1, .seed = 3}), 0},
      {"noise uniform mono in cells",
       kernel(NoiseParams{.distribution = 0, .amount = 0.8f, .cell = 4, .monochrome = 1, .seed = 8}), 1},
      {"noise salt and pepper", kernel(NoiseParams{.distribution = 2, .amount = 3, .cell = 1, .seed = 5}), 0},
      {"noise speckle", kernel(NoiseParams{.distribution = 3, .amount = 0.6f, .cell = 1, .seed = 6}), 0},
      {"noise gaussian", kernel(NoiseParams{.distribution = 1, .amount = 0.7f, .cell = 2.5f, .seed = 7}), 1},
      {"chromatic aberration split, linear", kernel(ChromaticAberration, {3, 0, 0, 0}), 0},
      {"chromatic aberration split, radial", kernel(ChromaticAberration, {9, 8, 4, 1}), 0},
      {"chromatic aberration continuous", kernel(ChromaticAberration, {6, 8, 4, 1}, {0, 1, 5, 0}), 1},
      {"mirror tile horizontal", kernel(MirrorTile, {8.5f, 0, 2, 0}), 0},
      {"mirror tile quad", kernel(MirrorTile, {6, 4, 4, 2}), 0},
      {"rgb shift", kernel(RgbShift, {3, -1, 0, 2}, {-4, 1}), 0},
      {"film grain midtones", kernel(FilmGrain, {0.5f, 1, 0, 0}, {seed_bits(1234), 0}), 1},
      {"film grain chromatic cells", kernel(FilmGrain, {0.8f, 3, 0.6f, 0}, {seed_bits(99), 1}), 1},
      {"slit scan luma, linear, nearest", kernel(SlitScan, {3, 0, 0, 0}, {0.1f, 0, 0, 0}, {20, 0, 1, 0.5f}), kResidentOnly},
      {"slit scan perlin, radial, bilinear wrap",
       [] {
         auto p = kernel(SlitScan, {4, 1, 1, 1}, {0.3f, 0.21f, 8, 4}, {20, 1, 0, 0});
         p.params_d[0] = seed_bits(77);
         return p;
       }(),
       kResidentOnly},
      {"slit scan radial control, mirror", kernel(SlitScan, {5, 0, 2, 2}, {0, 0, 8, 4}, {18, 0, 0.6f, 0.8f}), kResidentOnly},
      {"datamosh smear by luma", kernel(Datamosh, {0, 3, 0, 0}, {2, 0.3f, 0.1f}), 1},
      {"datamosh smear by noise", kernel(Datamosh, {0, 4, 0, 1}, {3, 0.7f, 0.2f}, {0.5f, 0.25f}), 1},
      {"datamosh flow", kernel(Datamosh, {1, 2.5f, 0, 0}, {4, 0.1f, 0.9f}), kResidentOnly},
      {"luma key shadows soft", kernel(LumaKey, {0, 0, 0.4f, 0.2f}, {1}), 1},
      {"luma key highlights hard, max", kernel(LumaKey, {2, 1, 0.5f, 0}, {0.7f}), 1},
      {"colour key rgb", kernel(ColorKey, {0.5f, 0.2f, 0.8f, 0}, {0.4f, 0.1f, 1, 0}), 1},
      {"colour key weighted hard", kernel(ColorKey, {0.3f, 0.3f, 0.3f, 1}, {0.3f, 0, 0.8f, 0}), 1},
      {"colour key chroma inverted", kernel(ColorKey, {0.1f, 0.9f, 0.1f, 2}, {0.2f, 0.05f, 1, 1}), 1},
      {"filter invert", kernel(Filter, {0}), 0},
      {"filter threshold", kernel(Filter, {1, 120}), 0},
      {"filter solarize", kernel(Filter, {2}), 0},
      {"filter posterize", kernel(Filter, {3, 40}), 0},
      {"filter sobel", kernel(Filter, {4}), 0},
      {"filter emboss", kernel(Filter, {5}), 0},
      {"filter edges", kernel(Filter, {6}), 0},
      {"filter prewitt", kernel(Filter, {7}), 0},
      {"filter laplace", kernel(Filter, {8}), 0},
      {"filter motion blur", kernel(Filter, {9, 5, 6, 0}), 1},
      {"filter zoom blur", kernel(Filter, {10, 6, 0.3f, 0}, {0.4f, 0.6f}), 1},
      {"filter spin blur", kernel(Filter, {11, 5, 0.5f, 0}, {0.5f, 0.5f}), kResidentOnly},
      {"filter toon", kernel(Filter, {12, 4, 0.2f, 1}, {0.8f}), 1},
      {"filter tilt shift", kernel(Filter, {13, 8, 4, 0.3f}, {0.5f, 0.5f, 4, 3}), kResidentOnly},
      {"spot light screen", kernel(SpotLight, {8, 5, 9, 2}, {0.8f, 1, 0.9f, 0.5f}), 1},
      {"spot light gaussian add", kernel(SpotLight, {3, 3, 12, 1}, {0.6f, 0.2f, 0.4f, 1}, {2, 1}), 1},
      {"spot light quadratic replace", kernel(SpotLight, {10, 6, 8, 0}, {1, 1, 0, 0}, {1, 3}), 1},
      {"light elevation", kernel(LightElevation, {0.5f, -0.3f, 1, 2}, {0.2f, 1, 1, 0.3f}, {1, 0.8f, 0.6f}), 1},
      {"tiny planet", kernel(TinyPlanet, {8, 5, 0, 1}, {10, 0.2f, 0.3f}), kResidentOnly},
      {"polar to rectangular, mirror", kernel(TinyPlanet, {8, 5, 2, 2}, {12, 0.1f, 0}), kResidentOnly},
      {"droste", kernel(Droste, {8, 4, 3}, {2, 1.2f, 0.5f, 1}), kResidentOnly},
      {"unassigned id passes through", kernel(KernelId(2), {1, 2, 3, 4}), 0, false},
      {"reserved liquify id passes through", kernel(Liquify, {1, 2, 3, 4}), 0, false},
      {"id 60 passes through", kernel(KernelId(60), {1, 2, 3, 4}), 0, false},
      {"material id on the main pipeline passes through", kernel(PlasticWrap, {1, 2, 3, 4}), 0, false},
      {"id above the table passes through", kernel(KernelId(999), {}), 0, false},
  };
  return cases;
}

// Every kernel of the list has a case here that changes the image.
TEST(PerPixelCpu, EveryKernelOfTheListHasACase) {
  std::set<uint32_t> covered;
  for (const auto& c : kernel_cases())
    if (c.changes_image) covered.insert(c.params.kernel_id);
#define QV_PER_PIXEL_KERNEL(Name, id, function, Block) EXPECT_TRUE(covered.contains(id)) << #Name;
#define QV_PER_PIXEL_ID(Name, id)
#include "gpu/shaders/per_pixel_kernels.def"
#undef QV_PER_PIXEL_KERNEL
#undef QV_PER_PIXEL_ID
}

TEST(PerPixelCpu, KnownPixels) {
  // (r, g, b) = (255, 0, 0) has BT.709 luma 54.213 -> 54; alpha is kept.
  uint32_t in = 0x800000FFu, out = 0;
  auto grey = kernel(KernelId::Greyscale, {});
  grey.width = grey.height = 1;
  per_pixel_cpu_rows(grey, &in, &out, 0, 1);
  EXPECT_EQ(out, 0x80363636u);
  // Truncating 200 to 3 bits keeps the top three bits: 0xC0.
  auto crush = kernel(BitCrushParams{.red_bits = 3, .green_bits = 3, .blue_bits = 3});
  crush.width = crush.height = 1;
  in = 0xFFC8C8C8u;
  per_pixel_cpu_rows(crush, &in, &out, 0, 1);
  EXPECT_EQ(out, 0xFFC0C0C0u);

  struct Case {
    const char* name;
    PerPixelParams params;
    std::vector<uint32_t> in, want;
  };
  const std::vector<Case> cases{
      {"gray code: 255 -> 128, 1 -> 1", kernel(KernelId::BitPlane, {3, 0}), {0xFF01FFFFu}, {0xFF018080u}},
      {"reverse: 1 -> 128", kernel(KernelId::BitPlane, {4, 0}), {0x00000001u}, {0x00000080u}},
      {"swap mode 5, offset 0: (r, g, b) -> (b, g, r)", kernel(KernelId::ChannelSwap, {1, 5, 4, 0}), {0x40302010u},
       {0x40102030u}},
      {"stride error 0 returns the image", kernel(ByteStrideParams{.mode = 0, .stride_bytes = 0}),
       {0x11223344u, 0x55667788u}, {0x11223344u, 0x55667788u}},
      {"stride error 1: own (g, b, r)", kernel(ByteStrideParams{.mode = 0, .stride_bytes = 1}), {0x40302010u},
       {0x40103020u}},
      {"stride error 4: the next pixel, the last repeats", kernel(ByteStrideParams{.mode = 0, .stride_bytes = 4}),
       {0x01030201u, 0x02060504u}, {0x01060504u, 0x02060504u}},
      {"greyscale of (10, 200, 30, 128): 147", kernel(KernelId::Greyscale, {}), {0x801EC80Au}, {0x80939393u}},
      {"posterize glitch, 2 levels: 127 -> 0, 128 -> 255",
       kernel(PosterizeGlitchParams{.red_levels = 2, .green_levels = 2, .blue_levels = 2}),
       {0xFF7F7F7Fu, 0xFF808080u}, {0xFF000000u, 0xFFFFFFFFu}},
      {"solarize changes red alone", kernel(KernelId::Filter, {2}), {0x00646464u, 0x0000000Au, 0x000505FAu},
       {0x00646464u, 0x000000BEu, 0x000505FAu}},
      {"threshold weighs blue 0.072: pure blue is 18.36", kernel(KernelId::Filter, {1, 18.3f}), {0x11FF0000u},
       {0x11FFFFFFu}},
      {"threshold just above pure blue's luma", kernel(KernelId::Filter, {1, 18.4f}), {0x11FF0000u}, {0x11000000u}},
      {"bit crush with 8 bits truncating is the identity",
       kernel(BitCrushParams{.red_bits = 8, .green_bits = 8, .blue_bits = 8}),
       {0x12345678u, 0xFFFFFFFFu}, {0x12345678u, 0xFFFFFFFFu}},
      {"glitch blocks at intensity 0",
       kernel(GlitchBlocksParams{.block = 1, .intensity = 0, .displacement = 1, .mode = 1, .seed = 3}),
       {0x11223344u, 0x55667788u}, {0x11223344u, 0x55667788u}},
      {"broken scan at intensity 0",
       kernel(BrokenScanParams{.band = 1, .intensity = 0, .shear = 5, .mode = 1, .sync_seams = 1, .seed = 3}),
       {0x11223344u, 0x55667788u}, {0x11223344u, 0x55667788u}},
      {"noise of amount 0", kernel(NoiseParams{.distribution = 1, .amount = 0, .cell = 1, .seed = 3}), {0x11223344u},
       {0x11223344u}},
      // Red 51 is 0.2 exactly: at threshold 0.2 it is kept in shadow mode, since v is not below lo.
      {"hard luma key keeps a pixel at the threshold", kernel(KernelId::LumaKey, {3, 0, 0.2f, 0}, {1}),
       {0xFF000033u, 0xFF000032u}, {0xFF000033u, 0x00000032u}},
      {"sync seams 1 blacken a corrupted band's top rows",
       kernel(BrokenScanParams{.band = 4, .intensity = 1, .mode = 1, .sync_seams = 1, .seed = 5}),
       {0x80112233u, 0x90445566u}, {0x80000000u, 0x90000000u}},
  };
  for (auto c : cases) {
    c.params.width = uint32_t(c.in.size());
    c.params.height = 1;
    std::vector<uint32_t> got(c.in.size());
    per_pixel_cpu_rows(c.params, c.in.data(), got.data(), 0, 1);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(GpuTest, PerPixelKernelMatchesItsCpuTwinAndTheResidentForm) {
  const auto* pipelines = registry().find("per_pixel");
  ASSERT_NE(pipelines, nullptr);
  for (auto [w, h] : {std::pair{17u, 9u}, {33u, 31u}}) {
    const auto image = testing::test_image(w, h, w + h);
    const auto bytes = testing::as_bytes(image);
    auto input = upload_layer_buffer(ctx(), bytes);
    ASSERT_TRUE(input.ok());
    for (auto c : kernel_cases()) {
      c.params.width = w;
      c.params.height = h;
      std::vector<uint32_t> want(image.size());
      per_pixel_cpu_rows(c.params, image.data(), want.data(), 0, h);
      EXPECT_EQ(want != image, c.changes_image) << c.name;
      auto got = run_per_pixel_kernel(c.params, bytes);
      ASSERT_TRUE(got.ok()) << got.error();
      if (c.tolerance != kResidentOnly) {
        EXPECT_LE(testing::max_channel_diff(testing::as_words(*got), want), c.tolerance) << c.name << " " << w << "x" << h;
      }

      auto resident = encode_per_pixel_resident(*pipelines, ctx(), c.params, *input);
      ASSERT_TRUE(resident.ok()) << resident.error();
      auto back = download_layer_buffer(ctx(), resident->buffer, resident->buffer->size(), w, h);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, *got) << c.name << ": resident and round trip give the same bytes";
    }
  }
}

TEST_F(GpuTest, PerPixelRoundTripRefusesMismatchedInputAndSkipsEmptyImages) {
  PerPixelParams p = kernel(KernelId::Greyscale, {});
  p.width = 3;
  p.height = 2;
  auto bad = run_per_pixel_kernel(p, std::vector<uint8_t>(23));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "gpu_per_pixel: input 23 bytes does not match 3x2 RGBA (24 bytes)");
  p.height = 0;
  auto empty = run_per_pixel_kernel(p, std::vector<uint8_t>(5));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // One pixel is one workgroup and four bytes; 17 x 5 writes exactly its 85 words.
  p.width = p.height = 1;
  auto one = run_per_pixel_kernel(p, std::vector<uint8_t>{10, 200, 30, 128});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(*one, (std::vector<uint8_t>{147, 147, 147, 128}));
  p.width = 17;
  p.height = 5;
  auto input = upload_layer_buffer(ctx(), std::vector<uint8_t>(17 * 5 * 4, 9));
  ASSERT_TRUE(input.ok());
  auto out = encode_per_pixel_resident(*registry().find("per_pixel"), ctx(), p, *input);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->buffer->size(), 17u * 5 * 4);
  EXPECT_EQ(std::pair(out->width, out->height), std::pair(17u, 5u));
}

// A failed map, a lost device at submission and a device already lost are errors, so that an
// effect takes its CPU path instead of handing its input on as a rendered result; the resident
// form reports the loss as its error.
TEST_F(GpuTest, PerPixelFaultsAreErrors) {
  PerPixelParams p = kernel(KernelId::Greyscale, {});
  p.width = 5;
  p.height = 3;
  const auto bytes = testing::as_bytes(testing::test_image(5, 3, 9));
  auto& faults = test_seam::faults();

  // With pass timing on, the timing readback is mapped first (inside the readback's wait).
  faults.failing_maps = ctx().timing_enabled ? 2 : 1;
  auto mapped = run_per_pixel_kernel(p, bytes);
  ASSERT_FALSE(mapped.ok());
  EXPECT_NE(mapped.error().find("gpu_per_pixel: readback failed: "), std::string::npos) << mapped.error();

  faults.lose_device_on_submit = true;
  auto lost = run_per_pixel_kernel(p, bytes);
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(gpu_device_lost());
  auto after = run_per_pixel_kernel(p, bytes);
  EXPECT_FALSE(after.ok()) << "readbacks after a loss do not trust the device";

  auto input = upload_layer_buffer(ctx(), bytes);
  ASSERT_TRUE(input.ok());
  faults.lose_device_on_submit = true;
  auto resident = encode_per_pixel_resident(*registry().find("per_pixel"), ctx(), p, *input);
  ASSERT_FALSE(resident.ok());
  EXPECT_NE(resident.error().find("VK_ERROR_DEVICE_LOST"), std::string::npos) << resident.error();

  test_seam::clear_device_lost();
  auto good = run_per_pixel_kernel(p, bytes);
  ASSERT_TRUE(good.ok());
  EXPECT_NE(*good, bytes);
}

}  // namespace
}  // namespace qv::gpu
