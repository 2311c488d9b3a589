// The masked composite on the GPU against the CPU's, end to end: the same mask children drawn by
// each walk on the same layer, read, applied and composited, on odd sizes with alpha 0 under
// colour.
#include "render/resident_mask.hpp"

#include <gtest/gtest.h>

#include "render/cpu_walk.hpp"
#include "render/layer_mask.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using document::MaskGroup;
using document::MaskInterpretation;
using document::MaskSource;
using gpu::testing::GpuTest;

MaskStackWalk cpu_walk() {
  return [](auto items, LayerImage start, const StackRenderContext& c, const std::string& prefix) {
    return cpu_walk_in_new_scope(items, std::move(start), c, prefix);
  };
}

MaskGroup mask_of(MaskSource source, MaskInterpretation interpretation, bool invert, bool enabled = true) {
  MaskGroup m;
  m.id = "mk";
  m.source = source;
  m.interpretation = interpretation;
  m.invert = invert;
  auto child = testing::bit_plane_item("k", "invert", 6);
  child.enabled = enabled;
  m.children.push_back(child);
  return m;
}

TEST_F(GpuTest, MaskedCompositesMatchTheCpuWithinOneStep) {
  struct Case {
    std::string what;
    MaskGroup mask;
    bool matte;
    LayerFields fields;
  };
  const LayerFields plain{.mask_active = true};
  const LayerFields gated{"multiply", 0.6f, document::ChannelOpacity{1, 0.5f, 0, 1}, true, false};
  const Case cases[] = {
      {"alpha", mask_of(MaskSource::Image, MaskInterpretation::Alpha, false), false, plain},
      {"alpha inverted", mask_of(MaskSource::Image, MaskInterpretation::Alpha, true), false, plain},
      {"luminance", mask_of(MaskSource::Image, MaskInterpretation::Luminance, false), false, plain},
      {"luminance inverted, multiply, gated", mask_of(MaskSource::Image, MaskInterpretation::Luminance, true), false,
       gated},
      {"on a transparent start", mask_of(MaskSource::Transparent, MaskInterpretation::Luminance, true), false, plain},
      {"nothing drawn", mask_of(MaskSource::Image, MaskInterpretation::Alpha, true, false), false, plain},
      {"matte", mask_of(MaskSource::Image, MaskInterpretation::Luminance, false), true, plain},
      {"matte at 0.5, screen", mask_of(MaskSource::Image, MaskInterpretation::Alpha, true), true,
       LayerFields{"screen", 0.5f, std::nullopt, true, false}},
  };
  for (const auto [w, h] : testing::kOddSizes)
    for (const auto& c : cases) {
      const std::string what = c.what + " " + std::to_string(w) + "x" + std::to_string(h);
      const LayerImage base = testing::gpu_image(w, h, 11), output = testing::gpu_image(w, h, 12);
      const StackRenderContext ctx;
      ResidentBatch batch;
      ASSERT_TRUE(masked_composite_fits_gpu(base, output));
      EXPECT_FALSE(masked_composite_fits_gpu(base, testing::gpu_image(h, w, 13))) << "sizes differ: the CPU's arm";
      auto got = composite_masked_resident(c.mask, c.matte, c.fields, base, output, batch, ctx);
      ASSERT_TRUE(got.ok()) << what << ": " << got.error();
      EXPECT_TRUE(layer_image_is_gpu(*got)) << what;
      ASSERT_TRUE(flush_resident_batch(batch, nullptr).ok());
      auto want = composite_masked_layer(testing::image_bytes(base), w, h, testing::image_bytes(output), w, h, c.mask,
                                         c.fields, ctx, cpu_walk(), c.matte);
      ASSERT_TRUE(want.ok()) << what << ": " << want.error();
      const Bytes got_bytes = testing::image_bytes(*got), want_bytes = testing::image_bytes(*want);
      EXPECT_LE(testing::max_byte_diff(got_bytes, want_bytes), 1) << what;
      EXPECT_NE(got_bytes, testing::image_bytes(base)) << what << " shows the base only";
    }
}

}  // namespace
}  // namespace qv
