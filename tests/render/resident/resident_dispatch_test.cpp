#include "render/resident_dispatch.hpp"

#include <gtest/gtest.h>

#include "effects/effect_registry.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;
using Kind = ResidentOutcome::Kind;

struct Dispatch {
  EffectCache cache;
  ResidentBatch batch;
  ResidentOutcome run(std::string_view type, const json::Value& parameters, const LayerImage& input) {
    return dispatch_effect_resident(ResidentEffectCall{.effect_type = type,
                                                       .input = input,
                                                       .parameters = parameters,
                                                       .effect_id = "e",
                                                       .batch = batch,
                                                       .effect_cache = &cache});
  }
};

json::Value object(json::Value::Object o) { return json::Value(std::move(o)); }

TEST_F(GpuTest, TypesWithoutAResidentArmAreDeclined) {
  Dispatch d;
  const LayerImage input = testing::cpu_image(9, 7, 1);
  struct Case {
    const char* type;
    json::Value parameters;
  };
  const Case cases[] = {
      {"data_corruption", object({})},
      {"data_corruption", object({{"effectType", json::Value(7)}})},
      {"data_corruption", object({{"effectType", json::Value("noise")}})},  // known, no kernel yet
      {"filter", object({{"effectType", json::Value("bit_plane")}})},       // not a filter member
      {"sharpen", object({})},
  };
  for (const auto& c : cases) EXPECT_EQ(d.run(c.type, c.parameters, input).kind, Kind::Declined) << c.type;
  EXPECT_FALSE(d.batch.encoder.has_value()) << "a declined effect records nothing";
}

TEST_F(GpuTest, AnEmptyImageIsDeclinedBeforeAnyArm) {
  Dispatch d;
  const LayerImage empty = make_cpu_layer_image({}, 0, 5);
  // Even a malformed record is not read: no arm runs.
  EXPECT_EQ(
      d.run("data_corruption", object({{"effectType", json::Value("bit_plane")}, {"plane", json::Value("x")}}), empty)
          .kind,
      Kind::Declined);
}

// The per-pixel effects: one pass into the batch, the same bytes as their CPU entries.
TEST_F(GpuTest, PerPixelEffectsRecordOnePassAndMatchTheCpuDispatcherByteForByte) {
  const LayerImage input = testing::cpu_image(33, 31, 2);
  std::vector<json::Value> cases;
  for (auto [mode, plane] : {std::pair{"slice", 7u}, {"invert", 3u}, {"clear", 2u}, {"gray", 5u}, {"reverse", 1u}})
    cases.push_back(testing::bit_plane_parameters(mode, plane));
  for (const char* swap :
       {R"({"effectType":"channel_swap"})",
        R"({"effectType":"channel_swap","intensity":1,"swapMode":"gbr","bandSize":3,"bandSizeUnit":"px"})",
        R"({"effectType":"channel_swap","intensity":0.7,"bandOrientation":"blocks","channelOffset":0.5,"seed":12})",
        R"({"effectType":"channel_swap","bandOrientation":"vertical","channelOffset":1,"seed":5})"})
    cases.push_back(json::parse(swap).value());
  for (const json::Value& parameters : cases) {
    Dispatch d;
    const std::string text = json::write_compact(parameters);
    ASSERT_TRUE(effects::effect_resident_eligible("data_corruption", parameters)) << text;
    auto out = d.run("data_corruption", parameters, input);
    ASSERT_EQ(out.kind, Kind::Image) << out.error;
    EXPECT_TRUE(layer_image_is_gpu(out.image));
    EXPECT_EQ(d.batch.pass_count, 1u);
    ASSERT_TRUE(flush_resident_batch(d.batch, &d.cache).ok());

    const Bytes pixels = testing::image_bytes(input);
    auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "data_corruption",
                                                 .pixels = pixels,
                                                 .width = 33,
                                                 .height = 31,
                                                 .parameters = parameters,
                                                 .effect_id = "e"});
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    EXPECT_EQ(testing::image_bytes(out.image), cpu->pixels) << text;
    EXPECT_NE(cpu->pixels, pixels) << text << " changes the image";
  }
}

TEST_F(GpuTest, AMalformedRecordFailsWithTheEffectsParameterText) {
  Dispatch d;
  auto out = d.run("data_corruption", object({{"effectType", json::Value("bit_plane")}, {"plane", json::Value("x")}}),
                   testing::cpu_image(4, 4, 1));
  ASSERT_EQ(out.kind, Kind::Error);
  EXPECT_TRUE(out.error.starts_with("Invalid bit plane parameters: ")) << out.error;
  out = d.run("data_corruption", object({{"effectType", json::Value("channel_swap")}, {"colorSpace", json::Value(3)}}),
              testing::cpu_image(4, 4, 1));
  ASSERT_EQ(out.kind, Kind::Error);
  EXPECT_EQ(out.error, "Invalid channel swap parameters: invalid type: integer `3`, expected a string");
}

TEST_F(GpuTest, AnImageTheDeviceCannotBindIsDeclinedToTheCpu) {
  Dispatch d;
  const std::uint64_t limit = ctx().limits.maxStorageBufferRange;
  if (limit >= (std::uint64_t(1) << 32)) GTEST_SKIP() << "skipped: the device binds buffers beyond 4 GiB";
  const std::uint32_t width = std::uint32_t(limit / 4 + 1);
  const LayerImage huge = make_cpu_layer_image(Bytes(std::size_t(width) * 4, 0), width, 1);
  EXPECT_EQ(d.run("data_corruption", testing::bit_plane_parameters("invert", 0), huge).kind, Kind::Declined);
  EXPECT_FALSE(d.batch.encoder.has_value());
}

}  // namespace
}  // namespace qv
