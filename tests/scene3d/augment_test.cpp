// The 3D augment effect: the scene it hands to the 3D renderer (clamps, looks, the height
// channel), its size errors, and on the device a relief that lights up only where the picture
// steps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "document/stack_item.hpp"
#include "effects/transform/three_d_augment.hpp"
#include "effects/effect_registry.hpp"
#include "gpu/context.hpp"
#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

// Reads parameters from JSON text that has to parse. If the record is refused, the failure is
// noted and default parameters are returned, because a helper with a return value cannot use the
// ASSERT macros.
effects::ThreeDAugmentParameters augment_params(const char* json) {
  auto p = three_d_augment_parameters_from_value(json::parse(json).value());
  EXPECT_TRUE(p.ok());
  return p.ok() ? *p : ThreeDAugmentParameters{};
}

// Reads one number from the child node at this index. A missing key or a value that is not a
// number gives -12345, which no expectation here uses, so the comparison fails without
// dereferencing null.
double augment_param(const document::Scene3DDescriptor& s, std::size_t node, const char* key) {
  const json::Value* v = s.children.at(node).parameters.find(key);
  return v && v->as_f64() ? *v->as_f64() : -12345;
}

TEST(ThreeDAugmentScene, TheSceneClampsItsNumbersAndTakesTheLooksValues) {
  const auto s = build_three_d_augment_scene(
      augment_params(R"({"tiltX":90,"fov":5,"distance":10,"lightIntensity":10,"mode":"foil","lightAngle":400,"ambient":5})"),
      64, 48);
  // The checks below address nodes by position: 0 camera, 1 key light, 2 material, 3 plane, 4
  // field, 5 relief hook. A change of order in the builder has to be followed in those indices.
  ASSERT_EQ(s.children.size(), 6u);
  const char* ids[] = {"three-d-augment-camera", "three-d-augment-key-light", "three-d-augment-material",
                       "three-d-augment-plane", "three-d-augment-field", "three-d-augment-relief-hook"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.children[i].id, ids[i]);
  EXPECT_EQ(s.camera_id, "three-d-augment-camera");
  // Tilt 90 is held to 85, the field of view 5 is raised to 10 and the distance 10 is cut to 6.
  EXPECT_EQ(augment_param(s, 0, "pitch"), 85);
  EXPECT_EQ(augment_param(s, 0, "fov"), 10);
  EXPECT_EQ(augment_param(s, 0, "distance"), 6);
  EXPECT_FLOAT_EQ(augment_param(s, 1, "intensity"), 5.4);
  // The light's angle is not clamped or wrapped: 400 arrives as 400, while ambient 5 is held to 2.
  EXPECT_EQ(augment_param(s, 1, "yaw"), 400);
  EXPECT_EQ(s.environment.ambient_intensity, 2.0f);
  EXPECT_FLOAT_EQ(augment_param(s, 2, "metallic"), 0.35);
  EXPECT_FLOAT_EQ(augment_param(s, 2, "specular"), 0.78) << "the foil's least specular";

  const auto big = build_three_d_augment_scene(augment_params(R"({"depth":1})"), 1920, 1080);
  // The plane does not receive the depth as given: 1 becomes a displacement of 7.59375 at
  // 1920x1080.
  EXPECT_FLOAT_EQ(augment_param(big, 3, "displacement"), 7.59375);
  EXPECT_EQ(s.render.pipeline_version, 1u);

  // "Glass" is not "glass": the relief look, roughness and specular as given.
  const auto cased = build_three_d_augment_scene(augment_params(R"({"mode":"Glass","roughness":0.9,"specular":1})"), 64, 48);
  EXPECT_FLOAT_EQ(augment_param(cased, 2, "roughness"), 0.9);
  EXPECT_FLOAT_EQ(augment_param(cased, 2, "specular"), 1.0);
  EXPECT_FLOAT_EQ(augment_param(cased, 1, "intensity"), 1.15);

  struct Channel {
    const char* params;
    const char* channel;
  };
  // With "auto" the resolved source decides the channel, and with no source at all it is
  // luminance. "edges" is not a channel of its own in the scene, so the field node names luminance
  // for it.
  for (const Channel& c : {Channel{R"({})", "luminance"}, Channel{R"({"heightSource":"red"})", "red"},
                           Channel{R"({"heightSource":"auto","resolvedHeightSource":"alpha"})", "alpha"},
                           Channel{R"({"heightSource":"auto","resolvedHeightSource":"edges"})", "luminance"}}) {
    const auto scene = build_three_d_augment_scene(augment_params(c.params), 64, 48);
    const json::Value* channel = scene.children[4].parameters.find("channel");
    ASSERT_TRUE(channel && channel->as_string()) << c.params;
    EXPECT_EQ(*channel->as_string(), c.channel) << c.params;
  }
}

TEST(ThreeDAugmentScene, AWrongInputLengthIsRefusedBeforeRendering) {
  // One byte short of 64 x 48 x 4 = 12288. There is no device guard in this test, so the length
  // has to be checked before a GPU is needed; otherwise a machine without one would report a
  // different error.
  auto short_input = apply_three_d_augment_effect(Bytes(64 * 48 * 4 - 1), 64, 48, {});
  ASSERT_FALSE(short_input.ok());
  EXPECT_EQ(short_input.error(), "3D augment input 12287 bytes does not match 64x48 RGBA (12288 bytes)");
}

// A grey picture with a lighter right half: the relief tilts the light only along the step.
TEST(ThreeDAugmentRender, ARealReliefShowsOnlyWhereThePictureSteps) {
  // Without a device the test is skipped, but when QV_REQUIRE_GPU is set a failure is recorded
  // first, so a machine that must have a GPU cannot pass by skipping. GTEST_SKIP returns, so
  // nothing below runs without a device.
  if (!gpu::shared_gpu_device().ok()) {
    if (std::getenv("QV_REQUIRE_GPU")) ADD_FAILURE() << "no GPU device: " << gpu::shared_gpu_device().error();
    GTEST_SKIP() << "skipped: no GPU device";
  }
  constexpr std::uint32_t w = 64, h = 48;
  Bytes step(std::size_t(w) * h * 4), flat(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    // i % w is the column: columns 0 to 31 are 90 and columns 32 to 63 are 180 in the stepped
    // picture. Both pictures are opaque.
    const bool right = i % w >= w / 2;
    step[i * 4] = step[i * 4 + 1] = step[i * 4 + 2] = right ? 180 : 90;
    flat[i * 4] = flat[i * 4 + 1] = flat[i * 4 + 2] = 90;
    step[i * 4 + 3] = flat[i * 4 + 3] = 255;
  }
  const auto p = augment_params(R"({"lightAngle":90,"lightElevation":30,"specular":0})");
  auto plain = apply_three_d_augment_effect(flat, w, h, p);
  auto relief = apply_three_d_augment_effect(step, w, h, p);
  ASSERT_TRUE(plain.ok()) << plain.error();
  ASSERT_TRUE(relief.ok()) << relief.error();
  // The flat picture shades the same everywhere; the step's left side stays as the flat one away
  // from the step, and the step column changes.
  int step_changed = 0;
  // Rows 8 to 39 and columns 4 to 27 keep clear of the picture's borders and of the step at column
  // 32.
  for (std::uint32_t y = 8; y < h - 8; ++y)
    for (std::uint32_t x = 4; x < w / 2 - 4; ++x) {
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      // The reference is the flat render's red value at column 16, row 24. One level of difference
      // is allowed for rounding.
      EXPECT_NEAR((*plain)[i], (*plain)[(std::size_t(h / 2) * w + w / 4) * 4], 1) << x << "," << y;
      EXPECT_NEAR((*relief)[i], (*plain)[i], 1) << "left of the step " << x << "," << y;
    }
  for (std::uint32_t y = 8; y < h - 8; ++y) {
    // For each row, the mean of columns 26 and 38, six to either side of the step, is the value to
    // compare with. The row counts if column 32, or column 31 four bytes before it, is more than
    // 12 levels away.
    const std::size_t at = (std::size_t(y) * w + w / 2) * 4, left = (std::size_t(y) * w + w / 2 - 6) * 4,
                      right = (std::size_t(y) * w + w / 2 + 6) * 4;
    const int expected = ((*relief)[left] + (*relief)[right]) / 2;
    step_changed += std::abs(int((*relief)[at]) - expected) > 12 || std::abs(int((*relief)[at - 4]) - expected) > 12;
  }
  // 32 rows are examined, so at least 17 of them have to count.
  EXPECT_GT(step_changed, int(h - 16) / 2);
}

// The resident lane records the same render into the frame's encoder, so its bytes are the CPU
// entry's; the edges source works its field out on the CPU and stays off that lane.
TEST(ThreeDAugmentRender, TheResidentLaneGivesTheCpuEntrysBytesAndRefusesEdges) {
  if (!gpu::shared_gpu_device().ok()) {
    if (std::getenv("QV_REQUIRE_GPU")) ADD_FAILURE() << "no GPU device: " << gpu::shared_gpu_device().error();
    GTEST_SKIP() << "skipped: no GPU device";
  }
  constexpr std::uint32_t w = 64, h = 48;
  Bytes step(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    // Red rises by 3 with each column up to 63 x 3 = 189, which still fits a byte, so neighbouring
    // columns differ everywhere and not only at the step.
    step[i * 4] = std::uint8_t(i % w * 3);
    step[i * 4 + 1] = step[i * 4 + 2] = i % w >= w / 2 ? 200 : 40;
    step[i * 4 + 3] = 255;
  }
  const gpu::GpuContext& ctx = **gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  ASSERT_TRUE(registry.ok()) << registry.error();
  const EffectEntry* entry = find_effect("", "three_d_augment");
  ASSERT_TRUE(entry && entry->kernel && entry->resident);
  // Runs the effect's kernel as a frame would: upload, record into an encoder, submit, download.
  // The kernel only records, so the pixels may be read back only after the submit. Errors from the
  // steps come back as text for the callers to compare.
  auto resident = [&](const char* params) -> Result<Bytes> {
    auto input = gpu::upload_layer_buffer(ctx, step);
    if (!input.ok()) return Err{input.error()};
    auto encoder = gpu::CommandEncoder::create(ctx, "test.augment");
    if (!encoder.ok()) return Err{encoder.error()};
    auto out = entry->kernel(*entry, json::parse(params).value(), ResidentKernelCall{ctx, **registry, *encoder, *input, w, h});
    if (!out.ok()) return Err{out.error()};
    // An empty result without an error means the kernel declined; it gets its own text so that it
    // cannot be taken for a refusal with a reason.
    if (!*out) return Err{std::string("declined")};
    if (auto s = gpu::submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
    return gpu::download_layer_pixels(ctx, (*out)->buffer, (*out)->buffer->size(), w, h);
  };
  for (const char* params : {R"({"lightAngle":90,"specular":0.6})", R"({"background":"transparent","tiltX":70})",
                             R"({"heightSource":"auto","resolvedHeightSource":"luminance","mode":"foil"})"}) {
    // The predicate and the kernel are checked separately and have to agree: what the predicate
    // accepts here, the kernel must render.
    EXPECT_TRUE(entry->resident(json::parse(params).value())) << params;
    auto cpu = apply_three_d_augment_effect(step, w, h, augment_params(params));
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    auto gpu_out = resident(params);
    ASSERT_TRUE(gpu_out.ok()) << gpu_out.error();
    // Exact equality with no rounding allowance: both entries must produce the same bytes.
    EXPECT_TRUE(*gpu_out == *cpu) << params;
  }
  // Edges can be asked for directly or come out of "auto". Both forms must be turned down by the
  // predicate, and by the kernel with an error if it is called anyway.
  for (const char* edges : {R"({"heightSource":"edges"})", R"({"heightSource":"auto","resolvedHeightSource":"edges"})"}) {
    EXPECT_FALSE(entry->resident(json::parse(edges).value())) << edges;
    auto refused = resident(edges);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "3D augment edge height source is not resident-eligible");
  }
  EXPECT_FALSE(entry->resident(json::parse(R"({"depth":"deep"})").value())) << "a record that does not read";
}

}  // namespace
}  // namespace qv::effects
