// Stipple and cross hatching on the GPU: what flat tones print, the parameters' resolution and
// the entries' texts. The kernels skip where there is no device.
#include <gtest/gtest.h>

#include "effects/texture_print/cross_hatching.hpp"
#include "effects/texture_print/stipple.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Both results are unwrapped with no check, so the text must be valid JSON that the reader
// accepts. R is deduced from the reader's signature, which lets one helper serve both records.
template <class R>
R read(std::string_view text, Result<R, json::JsonError> (*reader)(const json::Value&)) {
  return std::move(reader(std::move(json::parse(text)).value())).value();
}
StippleParameters stipple(std::string_view t) { return read(t, &stipple_parameters_from_value); }
CrossHatchingParameters hatching(std::string_view t) { return read(t, &cross_hatching_parameters_from_value); }

// Fills all four channels with v, then overwrites each fourth byte with a, so the tone is a
// neutral grey. A 3x3 picture gives 36 bytes. The width is widened before the multiplication, so
// large sizes don't wrap in 32 bits.
Bytes stipple_hatching_kernels_flat(std::uint32_t w, std::uint32_t h, std::uint8_t v, std::uint8_t a = 255) {
  Bytes px(std::size_t(w) * h * 4, v);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = a;
  return px;
}

// Reads one byte of each four, so it measures ink through the red channel alone. The buffer must
// hold at least one pixel, since an empty one would divide zero by zero.
double mean_red(const Bytes& px) {
  double s = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) s += px[i];
  return s / double(px.size() / 4);
}

// A device alone is not enough: the pipeline registry must have come up too. The kernel tests skip
// on this, while SizesAndTexts uses it as the expected outcome.
bool stipple_hatching_kernels_has_gpu() { return gpu::shared_gpu_device().ok() && gpu::shared_gpu_registry().ok(); }

TEST(PrintKernelParams, ResolveAsTheRecordSays) {
  // Each number here lies outside its range, to show the limit it is held to: 6 layers become 4, a
  // spacing of 0 becomes 1 and a thickness of 0.1 px becomes 0.25. No device is needed, as only
  // the parameter block is built.
  const gpu::CrossHatchingParams c =
      cross_hatching_gpu_params(hatching(R"({"layerCount":6,"lineSpacing":0,"lineThickness":0.1,)"
                                         R"("lineThicknessUnit":"px","style":"etching","background":"blackPaper"})"),
                                100, 50);
  EXPECT_EQ(c.layer_count, 4u);
  EXPECT_FLOAT_EQ(c.line_spacing, 1);
  EXPECT_FLOAT_EQ(c.line_thickness, 0.25f);
  // The record gives no jitter, so 1.5 comes out of the resolution itself.
  EXPECT_FLOAT_EQ(c.jitter, 1.5f);
  EXPECT_EQ(c.background_mode, 1u);
  // The lower end of the layer range: 0 is raised to 1, so together with the 6 above the count
  // stays within 1 to 4.
  EXPECT_EQ(cross_hatching_gpu_params(hatching(R"({"layerCount":0,"printColorMode":"cmyk"})"), 9, 9).layer_count, 1u);
  EXPECT_EQ(cross_hatching_gpu_params(hatching(R"({"printColorMode":"cmyk"})"), 9, 9).color_mode, 0u);
  // Spacing 1 px is raised to 2 and density 9 is cut to 1.5. The grid resolves to 0, and the empty
  // record below, which has the default distribution, to 1.
  const gpu::StippleParams s =
      stipple_gpu_params(stipple(R"({"spacing":1,"spacingUnit":"px","density":9,"distribution":"grid"})"), 9, 9);
  EXPECT_FLOAT_EQ(s.spacing, 2);
  EXPECT_FLOAT_EQ(s.density, 1.5f);
  EXPECT_EQ(s.distribution, 0u);
  EXPECT_EQ(stipple_gpu_params(stipple("{}"), 9, 9).distribution, 1u);
}

TEST(CrossHatchingKernel, TonesSwitchLayersOn) {
  if (!stipple_hatching_kernels_has_gpu()) GTEST_SKIP() << "no GPU device";
  const std::uint32_t w = 120, h = 90;
  const CrossHatchingParameters p = hatching(R"({"lineSpacing":6,"lineSpacingUnit":"px","hatchLineRoughness":0})");
  // White stays paper (no layer starts at darkness 0); black is inked by every layer.
  EXPECT_EQ(*run_cross_hatching_effect(stipple_hatching_kernels_flat(w, h, 255), w, h, p),
            stipple_hatching_kernels_flat(w, h, 255));
  // Only the order of the means is checked, not their values. Black below mid shows that ink grows
  // with darkness; mid below 255 shows that tone 140 prints some ink and is not left as bare
  // paper.
  const double black = mean_red(*run_cross_hatching_effect(stipple_hatching_kernels_flat(w, h, 0), w, h, p));
  const double mid = mean_red(*run_cross_hatching_effect(stipple_hatching_kernels_flat(w, h, 140), w, h, p));
  EXPECT_LT(black, mid);
  EXPECT_LT(mid, 255);
  // A transparent background shows the source between the lines, alpha included.
  auto over = run_cross_hatching_effect(
      stipple_hatching_kernels_flat(w, h, 255, 70), w, h,
      hatching(R"({"background":"transparent","threshold":1,"lineSpacing":8,"lineSpacingUnit":"px"})"));
  // Counts the pixels whose alpha is still the source's 70. Some must keep it, as the gaps do, and
  // some must not, as the lines do; either bound alone would pass for a kernel that copied its
  // input or covered it whole.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < over->size(); i += 4) kept += (*over)[i + 3] == 70;
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, over->size() / 4);
}

TEST(StippleKernel, DensityZeroIsPaperAndDarkPrintsInk) {
  if (!stipple_hatching_kernels_has_gpu()) GTEST_SKIP() << "no GPU device";
  const std::uint32_t w = 96, h = 64;
  // The input is dark, 30, so the white result is paper and not the source showing through. Grain
  // is set to 0 because the comparison is exact.
  EXPECT_EQ(
      *run_stipple_effect(stipple_hatching_kernels_flat(w, h, 30), w, h, stipple(R"({"density":0,"paperGrain":0})")),
      stipple_hatching_kernels_flat(w, h, 255));
  for (const char* distribution : {"blue_noise", "grid"})
    for (const char* shape : {"circle", "square", "star", "cross"}) {
      // The two names are spliced in between quotes written in the raw strings, and the last piece
      // closes both the string and the object.
      const StippleParameters p = stipple(std::string(R"({"spacing":6,"spacingUnit":"px","paperGrain":0,)") +
                                          R"("distribution":")" + distribution + R"(","dotShape":")" + shape + "\"}");
      // All eight pairs of distribution and shape must print tone 20 darker than tone 230.
      const double dark = mean_red(*run_stipple_effect(stipple_hatching_kernels_flat(w, h, 20), w, h, p));
      const double light = mean_red(*run_stipple_effect(stipple_hatching_kernels_flat(w, h, 230), w, h, p));
      EXPECT_LT(dark, light) << distribution << " " << shape;
    }
}

TEST(PrintKernelEntries, SizesAndTexts) {
  // A 3x3 buffer is passed off as 3x2, so 36 bytes meet an expected 24. This test has no skip, so
  // the size error must come back with or without a device.
  EXPECT_EQ(run_stipple_effect(stipple_hatching_kernels_flat(3, 3, 0), 3, 2, stipple("{}")).error(),
            "stipple input size mismatch: expected 24 bytes (3x2 RGBA), got 36");
  EXPECT_EQ(run_cross_hatching_effect(stipple_hatching_kernels_flat(3, 3, 0), 3, 2, hatching("{}")).error(),
            "cross_hatching input size mismatch: expected 24 bytes (3x2 RGBA), got 36");
  // A zero side means zero expected bytes, and the empty picture is a success even where there is
  // no GPU.
  EXPECT_EQ(*run_stipple_effect({}, 0, 4, stipple("{}")), Bytes{});
  // The smallest picture and a very wide, low one, each run with extreme spacings.
  for (auto [w, h] : {std::pair{1u, 1u}, {8000u, 8u}}) {
    const Bytes img = stipple_hatching_kernels_flat(w, h, 100);
    auto s = run_stipple_effect(img, w, h, stipple(R"({"spacing":1,"spacingUnit":"px"})"));
    auto c = run_cross_hatching_effect(img, w, h, hatching(R"({"lineSpacing":1e9})"));
    // With no device the run must return an error, and with one it must succeed. The sizes are
    // looked at only after ok(), since a failed result holds no pixels.
    EXPECT_EQ(s.ok(), stipple_hatching_kernels_has_gpu());
    EXPECT_EQ(c.ok(), stipple_hatching_kernels_has_gpu());
    if (s.ok()) EXPECT_EQ(s->size(), img.size());
    if (c.ok()) EXPECT_EQ(c->size(), img.size());
  }
}

}  // namespace
}  // namespace qv::effects
