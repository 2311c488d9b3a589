/*
 * Checks how a mask group becomes one byte per pixel and how such bytes then scale an image's
 * alpha. The group's children are not really drawn: a fake walk hands back fixed RGBA pixels, so
 * the expected bytes depend only on the conversion, the inversion and the size checks. Failures
 * are compared by their full message, so a change of wording breaks these tests.
 */
#include "render/layer_mask.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

using document::MaskGroup;

MaskGroup group_with_child(document::MaskInterpretation interpretation, document::MaskSource source) {
  MaskGroup m;
  m.id = "mk";
  m.interpretation = interpretation;
  m.source = source;
  document::EffectDescriptor child;
  child.id = "c";
  child.enabled = true;
  m.children.push_back(child);
  return m;
}

// A walk that answers fixed pixels of a fixed size, whatever it is given.
MaskStackWalk answering(Bytes pixels, std::uint32_t w, std::uint32_t h) {
  // The pixels are captured by value, so the walk stays valid after answering returns.
  return [=](auto, LayerImage, const StackRenderContext&, const std::string&) -> Result<LayerImage> {
    return make_cpu_layer_image(pixels, w, h);
  };
}

TEST(LayerMask, LuminanceAndAlphaBytes) {
  const Bytes px{255, 255, 255, 255, 128, 128, 128, 255, 255, 0, 0, 255, 128, 128, 128, 128, 9, 9, 9, 0};
  const StackRenderContext ctx;
  auto luma = render_mask_group_cpu(group_with_child(document::MaskInterpretation::Luminance, {}), 5, 1, ctx, nullptr,
                                    answering(px, 5, 1));
  ASSERT_TRUE(luma.ok()) << luma.error();
  // The weighted grey is scaled by alpha: pure red gives 0.2126 * 255 = 54, and grey 128 at alpha
  // 128 gives 128 * 128 / 255 = 64.
  EXPECT_EQ(*luma, (Bytes{255, 128, 54, 64, 0}));
  auto m = group_with_child(document::MaskInterpretation::Alpha, {});
  m.invert = true;
  auto alpha = render_mask_group_cpu(m, 5, 1, ctx, nullptr, answering(px, 5, 1));
  // Colour plays no part here: each byte is 255 minus the pixel's alpha, so 128 becomes 127.
  EXPECT_EQ(*alpha, (Bytes{0, 0, 0, 127, 255}));
  // Without enabled children nothing is drawn: all 0, all 255 inverted.
  std::get<document::EffectDescriptor>(m.children[0]).enabled = false;
  // A 9x9 answer would not fit the 2x1 host, so success also shows that the walk's image is not
  // used.
  EXPECT_EQ(*render_mask_group_cpu(m, 2, 1, ctx, nullptr, answering({}, 9, 9)), (Bytes{255, 255}));
}

TEST(LayerMask, ARenderOfAnotherSizeIsRefused) {
  auto out = render_mask_group_cpu(group_with_child({}, {}), 4, 3, {}, nullptr, answering(Bytes(16, 0), 2, 2));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Mask group mk rendered at 2x2 but host mask expects 4x3");
}

TEST(LayerMask, AlphaMaskMultipliesAndChecksItsInputs) {
  auto out = apply_alpha_mask(Bytes{1, 2, 3, 255, 1, 2, 3, 255}, 2, 1, Bytes{128, 0});
  // Colour bytes stay as they were, even where the mask takes alpha to 0.
  EXPECT_EQ(*out, (Bytes{1, 2, 3, 128, 1, 2, 3, 0}));
  // A 2x1 image needs 8 pixel bytes and 2 mask bytes; each of these calls is one byte short.
  EXPECT_EQ(apply_alpha_mask(Bytes(7), 2, 1, Bytes(2)).error(), "Image buffer too small");
  EXPECT_EQ(apply_alpha_mask(Bytes(8), 2, 1, Bytes(1)).error(), "Alpha mask byte count 1 is smaller than 2x1");
}

}  // namespace
}  // namespace qv
