// Both walks write effects into buffers they dropped, across items and across renders. A buffer
// is reused only when nothing else holds it: never a cached prefix, a mask's cached picture or a
// frame the caller kept.
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "render/cpu_walk.hpp"
#include "render/resident_walk.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using document::EffectDescriptor;
using document::GroupDescriptor;
using document::StackItem;

constexpr std::uint32_t kWalkSpareW = 29, kWalkSpareH = 23;

// A group of two layers masked by a feathered luma key of their result.
GroupDescriptor masked_group() {
  GroupDescriptor g;
  g.id = "g";
  g.enabled = true;
  g.children = {testing::bit_plane_item("b", "slice", 5), testing::bit_plane_item("c", "gray", 2)};
  EffectDescriptor key;
  key.id = "k";
  key.type = "matte";
  key.enabled = true;
  key.parameters = *json::parse(R"({"effectType":"luma_key","threshold":0.4,"feather":2,"featherUnit":"px"})");
  g.mask.emplace();
  g.mask->id = "m";
  g.mask->children = {key};
  g.mask->source = document::MaskSource::Image;
  g.mask->interpretation = document::MaskInterpretation::Alpha;
  return g;
}

struct Walk {
  const char* name;
  Result<LayerImage> (*run)(std::span<const StackItem>, LayerImage, const StackRenderContext&,
                            const std::optional<std::string>&);
};

TEST(WalkSpare, ReusedBuffersLeaveCachedPrefixesAndKeptFramesAlone) {
  const Walk walks[] = {{"cpu", &cpu_walk_in_new_scope}, {"resident", &resident_walk_in_new_scope}};
  const std::vector<StackItem> first{testing::bit_plane_item("a", "reverse", 0), masked_group()};
  const std::vector<StackItem> other{testing::bit_plane_item("a", "reverse", 0), testing::bit_plane_item("d", "invert", 1),
                                     testing::bit_plane_item("e", "slice", 3), testing::bit_plane_item("f", "gray", 6)};
  std::vector<StackItem> longer = first;
  longer.push_back(testing::bit_plane_item("h", "invert", 4));
  const LayerImage start = testing::cpu_image(kWalkSpareW, kWalkSpareH, 5);
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.name);
    EffectCache cache;
    const auto render = [&](const std::vector<StackItem>& items, bool cached) {
      StackRenderContext ctx;
      ctx.cache = &cache;
      ctx.cache_enabled = cached;
      ctx.canvas_width = kWalkSpareW, ctx.canvas_height = kWalkSpareH;
      ctx.item_count = std::uint32_t(items.size());
      auto out = walk.run(items, start, ctx, std::nullopt);
      EXPECT_TRUE(out.ok()) << out.error();
      return out.ok() ? *out : LayerImage{};
    };
    // The references, drawn before anything is cached or carried.
    const Bytes want_first = testing::image_bytes(render(first, false));
    const Bytes want_longer = testing::image_bytes(render(longer, false));

    const LayerImage kept = render(first, true);
    ASSERT_EQ(testing::image_bytes(kept), want_first);
    // Runs of effects over the cached prefix "a" and frames that drop their buffers.
    for (int i = 0; i < 3; ++i) render(other, i != 1);
    EXPECT_EQ(testing::image_bytes(kept), want_first) << "the frame the caller kept";
    EXPECT_EQ(testing::image_bytes(render(first, true)), want_first) << "the cached frame";
    // The prefix through the masked group comes from the cache, then "h" renders over it.
    EXPECT_EQ(testing::image_bytes(render(longer, true)), want_longer);
    EXPECT_EQ(testing::image_bytes(render(longer, false)), want_longer);
  }
}

}  // namespace
}  // namespace qv
