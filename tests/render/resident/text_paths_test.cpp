// The text effect on the resident path against the CPU dispatcher on a small layer with alpha 0
// under colour: placed, turned, scaled, scrolled and aligned texts byte for byte (the kernel
// repeats the CPU rows' operations in their order, precise, and truncates as they do, so even a
// rounding slip shows); a text with nothing to draw passes the layer through; each render tells
// the page its bounds once; a raster the device cannot bind is declined to the CPU rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effects/primitive/text.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"
#include "state/layer_images.hpp"
#include "testing/fake_app.hpp"
#include "text/text_raster.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

struct TextDispatch {
  testing::FakeApp app;
  EffectCache cache;
  ResidentBatch batch;
  ResidentOutcome run(const json::Value& parameters, const Bytes& input, std::uint32_t w, std::uint32_t h) {
    return dispatch_effect_resident(ResidentEffectCall{.effect_type = "text",
                                                       .input = make_cpu_layer_image(input, w, h),
                                                       .parameters = parameters,
                                                       .app = &app,
                                                       .effect_id = "t1",
                                                       .batch = batch,
                                                       .effect_cache = &cache});
  }
};

Result<CpuEffectOutput> cpu_text(const json::Value& parameters, const Bytes& in, std::uint32_t w, std::uint32_t h) {
  return dispatch_effect_cpu(
      CpuEffectCall{.effect_type = "text", .pixels = in, .width = w, .height = h, .parameters = parameters});
}

std::string text_record(const std::string& fields) {
  return R"({"text":"Quo\nva 2","fontFamily":"Anton","fontSizePx":17,"color":"#ff8020",)" + fields + "}";
}

TEST_F(GpuTest, TextCompositeMatchesTheCpuDispatcher) {
  constexpr std::uint32_t w = 64, h = 48;
  const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 5));
  const struct {
    const char* fields;
    bool draws;
  } cases[] = {
      {R"("textAlign":"left")", true},
      {R"("textAlign":"center","anchor":"top-left","transform":{"translate":[0.2,0.3],"rotate":30,"scale":[1.3,0.8],"anchor":[0.5,0.5]})", true},
      {R"("textAlign":"right","transform":{"translate":[0.6,0.4],"rotate":-75,"scale":[-0.7,1.6],"anchor":[0.5,0.5]})", true},
      {R"("scrollAxis":"horizontal","scrollPhase":0.37,"fontSizeUnit":"%","fontSizePx":30)", true},
      {R"("scrollAxis":"vertical","scrollPhase":-0.6,"tracking":3,"lineHeight":0.8)", true},
      // Mostly off the layer, half revealed, a colour with alpha.
      {R"("typewriter":0.5,"color":"#3cf","transform":{"translate":[0.95,0.9],"rotate":0,"scale":[1,1],"anchor":[0.5,0.5]})", true},
      {R"("text":"")", false},
      {R"("transform":{"translate":[0.5,0.5],"rotate":0,"scale":[0,1],"anchor":[0.5,0.5]})", false},
  };
  for (const auto& c : cases) {
    const json::Value parameters = json::parse(text_record(c.fields)).value();
    TextDispatch d;
    const ResidentOutcome out = d.run(parameters, in, w, h);
    ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << c.fields << ": " << out.error;
    ASSERT_TRUE(flush_resident_batch(d.batch, &d.cache).ok());
    const Bytes resident = testing::image_bytes(out.image);
    auto reference = cpu_text(parameters, in, w, h);
    ASSERT_TRUE(reference.ok()) << reference.error();
    EXPECT_LE(testing::max_byte_diff(resident, reference->pixels), 0) << c.fields;
    EXPECT_EQ(resident != in, c.draws) << c.fields;
    const auto events = d.app.take_events();
    ASSERT_EQ(events.size(), 1u) << c.fields;
    EXPECT_EQ(events[0].name, "quorvane:text-bounds");
    EXPECT_NE(events[0].payload.find("\"effectId\":\"t1\""), std::string::npos);
  }
}

TEST_F(GpuTest, ATextRasterTheDeviceCannotBindIsDrawnOnTheCpu) {
  const std::uint64_t limit = ctx().limits.maxStorageBufferRange;
  if (limit >= text::kTextRasterMaxPixels * 4) GTEST_SKIP() << "skipped: the device binds every raster the text draws";
  // A few glyphs drawn large enough that their raster passes the limit by a third, placed small
  // on the layer; the size comes from the raster of the same text at 100 px (it grows as the square).
  const auto record = [](double size) {
    return json::parse(R"({"text":"WWW\nWWW","fontFamily":"Anton","fontSizePx":)" + std::to_string(size) +
                       R"(,"transform":{"translate":[0.5,0.5],"rotate":0,"scale":[0.01,0.01],"anchor":[0.5,0.5]}})")
        .value();
  };
  const auto raster_bytes = [](const json::Value& parameters) {
    const auto layer = effects::prepare_text_layer_resident(*text::text_parameters_from_value(parameters), 64, 48, 1);
    return layer.raster ? layer.raster->pixels.size() : 0;
  };
  const std::size_t small = raster_bytes(record(100));
  ASSERT_GT(small, 0u);
  const json::Value parameters = record(100 * std::sqrt(4.0 / 3 * double(limit) / double(small)));
  TextDispatch d;
  const Bytes in = testing::image_bytes(testing::cpu_image(64, 48, 6));
  EXPECT_EQ(d.run(parameters, in, 64, 48).kind, ResidentOutcome::Kind::Declined);
  EXPECT_TRUE(d.app.take_events().empty()) << "the CPU rows send the event";
  auto drawn = cpu_text(parameters, in, 64, 48);
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  EXPECT_NE(drawn->pixels, in);
}

}  // namespace
}  // namespace qv
