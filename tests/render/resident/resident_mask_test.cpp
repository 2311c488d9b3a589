// The masked composite on the GPU against the CPU's, end to end: the same mask children drawn by
// each walk on the same layer, read, applied and composited, on odd sizes with alpha 0 under
// colour.
#include "render/resident_mask.hpp"

#include <gtest/gtest.h>

#include "json/text.hpp"
#include "render/cpu_walk.hpp"
#include "render/layer_mask.hpp"
#include "render/resident_composite.hpp"
#include "render/resident_matte_mask.hpp"
#include "render/resident_walk.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using document::MaskGroup;
using document::MaskInterpretation;
using document::MaskSource;
using gpu::testing::GpuTest;

// Wraps the CPU walk in the callback form that composite_masked_layer uses to draw the mask's
// children, so the reference picture involves no GPU walk.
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
  // A disabled child stays in the mask but draws nothing, which is how the "nothing drawn" case is
  // made without an empty child list.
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
  // Only the mask flag is set; blend, opacity and channel gates keep their defaults, so these
  // cases vary the mask alone.
  const LayerFields plain{.mask_active = true};
  // Combines a blend mode, a partial opacity and channel gates of 1, 0.5, 0 and 1, so open,
  // half-open and closed channels are tested in one case.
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
      // Swapping the sides keeps the pixel count, 17x9 against 9x17, so a check that compared only
      // byte lengths would wrongly accept this pair.
      EXPECT_FALSE(masked_composite_fits_gpu(base, testing::gpu_image(h, w, 13))) << "sizes differ: the CPU's arm";
      auto got = composite_masked_resident(c.mask, c.matte, c.fields, base, output, batch, ctx);
      ASSERT_TRUE(got.ok()) << what << ": " << got.error();
      EXPECT_TRUE(layer_image_is_gpu(*got)) << what;
      // No cache takes part in this test, so the flush is given null; it still has to run before
      // the composite can be read.
      ASSERT_TRUE(flush_resident_batch(batch, nullptr).ok());
      // The reference starts from the read-back bytes of the same two GPU images, so any
      // difference comes from the masking and compositing and not from the input.
      auto want = composite_masked_layer(testing::image_bytes(base), w, h, testing::image_bytes(output), w, h, c.mask,
                                         c.fields, ctx, cpu_walk(), c.matte);
      ASSERT_TRUE(want.ok()) << what << ": " << want.error();
      const Bytes got_bytes = testing::image_bytes(*got), want_bytes = testing::image_bytes(*want);
      EXPECT_LE(testing::max_byte_diff(got_bytes, want_bytes), 1) << what;
      // A composite that ignored the layer could still agree with an equally wrong reference; this
      // requires the layer to show.
      EXPECT_NE(got_bytes, testing::image_bytes(base)) << what << " shows the base only";
    }
}

document::EffectDescriptor matte_item(const std::string& parameters) {
  document::EffectDescriptor e;
  e.id = "key";
  e.type = "matte";
  e.enabled = true;
  e.parameters = json::parse(parameters).value();
  return e;
}

MaskGroup matte_mask(std::vector<document::StackItem> children, bool invert,
                     MaskInterpretation interpretation = MaskInterpretation::Alpha,
                     MaskSource source = MaskSource::Image) {
  MaskGroup m;
  m.id = "mk";
  m.source = source;
  m.interpretation = interpretation;
  m.invert = invert;
  m.children = std::move(children);
  return m;
}

// A mask whose one child is a feathered matte of the layer is composited in the feather's own
// passes: byte for byte the mask the walk draws, composited through. Any other mask is left to
// the walk.
TEST_F(GpuTest, LoneFeatheredMatteMasksFoldIntoTheFeatherPasses) {
  const std::string luma = R"({"effectType":"luma_key","threshold":0.4,"softness":0.1,"feather":3,"featherUnit":"px"})";
  const std::string colour =
      R"({"effectType":"color_key","keyColor":"#808080","distanceMode":"chroma","tolerance":0.3,"softness":0.2,)"
      R"("invert":true,"strength":0.6,"feather":2,"featherUnit":"px"})";
  // The same key as luma with only the feather left out, so the case built from it shows that the
  // feather is what allows the fold.
  const std::string sharp = R"({"effectType":"luma_key","threshold":0.4,"softness":0.1})";
  struct Case {
    std::string what;
    MaskGroup mask;
    bool folds;
  };
  // Differs from the folding luma key in its opacity alone.
  document::EffectDescriptor faded = matte_item(luma);
  faded.opacity = 0.5f;
  // The first two masks fold. Each of the other five breaks one condition: no feather, a second
  // child, partial opacity, a transparent start, or a child that is not a matte.
  const Case cases[] = {
      {"luma key", matte_mask({matte_item(luma)}, false), true},
      {"colour key inverted, luminance", matte_mask({matte_item(colour)}, true, MaskInterpretation::Luminance), true},
      {"unfeathered", matte_mask({matte_item(sharp)}, false), false},
      {"a second child", matte_mask({matte_item(luma), testing::bit_plane_item("b", "invert", 6)}, false), false},
      {"the matte at half opacity", matte_mask({faded}, false), false},
      {"on a transparent start",
       matte_mask({matte_item(luma)}, false, MaskInterpretation::Alpha, MaskSource::Transparent), false},
      {"not a matte", matte_mask({testing::bit_plane_item("b", "invert", 6)}, false), false},
  };
  const document::ChannelOpacity gates{1, 0.5f, 0, 1};
  for (const auto [w, h] : testing::kOddSizes)
    for (const auto& c : cases) {
      const std::string what = c.what + " " + std::to_string(w) + "x" + std::to_string(h);
      const LayerImage base = testing::gpu_image(w, h, 21), output = testing::gpu_image(w, h, 22);
      const StackRenderContext ctx;
      const std::uint32_t source = c.mask.interpretation == MaskInterpretation::Alpha ? 0 : 1;
      // The same source, flags, opacity, mode and gates go to both routes below, so they can
      // differ only in how the mask is produced.
      const MaskedLayerComposite how{source, c.mask.invert ? 1u : 0u, 0.7f, 4, gates};
      ResidentBatch batch;
      // The result has two layers: an empty optional means the mask does not fold and is left to
      // the walk, while a Result inside it carries the composite or its error.
      auto got = composite_through_own_matte(c.mask, c.mask.children, how, base, output, batch, ctx);
      ASSERT_EQ(got.has_value(), c.folds) << what;
      // A mask that does not fold has recorded no composite here, so there is nothing to compare.
      if (!got) continue;
      ASSERT_TRUE(got->ok()) << what << ": " << got->error();
      // Submits the folded composite first; the reference below records into the same batch and
      // needs its own flush.
      ASSERT_TRUE(flush_resident_batch(batch, nullptr).ok());
      // The long route: the children are drawn by the resident walk into a picture of their own,
      // starting from the layer output, and that picture then masks an ordinary composite.
      auto picture = render_mask_stack(c.mask, c.mask.children, w, h, ctx, &output,
                                       [](auto items, LayerImage start, const StackRenderContext& x, const std::string& p) {
                                         return resident_walk_in_new_scope(items, std::move(start), x, p);
                                       });
      ASSERT_TRUE(picture.ok()) << what << ": " << picture.error();
      auto want = composite_masked_layer_gpu(**gpu::shared_gpu_device(), batch, nullptr, base, output,
                                             {*picture, how.source, how.flags}, how.opacity, how.mode_id, gates);
      ASSERT_TRUE(want.ok()) << what << ": " << want.error();
      ASSERT_TRUE(flush_resident_batch(batch, nullptr).ok());
      // Both sides are computed on the GPU and no tolerance is given, unlike the comparison with
      // the CPU above.
      EXPECT_EQ(testing::image_bytes(**got), testing::image_bytes(*want)) << what;
    }
}

}  // namespace
}  // namespace qv
