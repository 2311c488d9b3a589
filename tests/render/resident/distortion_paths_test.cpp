// The distortion members on the resident walk: the round trip's bytes for every member, and
// within one step of the CPU twin for those whose maps hold no sine hash or noise angle (whose
// device sines differ from libm's, so only resident = round trip holds for them).
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/distortion/distortion.hpp"
#include "effects/effect_registry.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

TEST_F(GpuTest, DistortionMembersRunResidentAsTheCpuDispatcherDoes) {
  struct Case {
    const char* parameters;
    bool round_trip_only;  // sines or noise the device computes its own way
  } cases[] = {
      {R"({"effectType":"wave","amplitude":5,"chromatic":0.2,"waveform":"square"})", false},
      {R"({"effectType":"ripple","amplitude":8,"frequency":3})", false},
      {R"({"effectType":"bulge","bulgeStrength":-70})", false},
      {R"({"effectType":"swirl","swirlAngle":-250,"centerX":0.3})", false},
      {R"({"effectType":"pinch","edgeMode":"mirror"})", false},
      {R"({"effectType":"fisheye","fisheyeStrength":90,"edgeMode":"transparent"})", false},
      {R"({"effectType":"twirl","edgeMode":"wrap"})", false},
      {R"({"effectType":"kaleidoscope","kaleidoZoom":0.6,"edgeMode":"mirror"})", false},
      {R"({"effectType":"dimension_lens","dimensionLensMode":"spoon","dimensionRadius":0.8})", false},
      {R"({"effectType":"starburst_warp","starburstMode":"spiral"})", false},
      {R"({"effectType":"distortion","distortionType":"glitch_machine"})", true},
      {R"({"effectType":"phoenix_flow","phoenixScale":9})", true},
      {R"({"effectType":"prismatic_refraction","edgeMode":"none"})", true},
      {R"({"effectType":"heat_mirage","mirageScale":6})", true},
      {R"({"effectType":"liquid_glass","dimensionRadius":0.5})", true},
      {R"({"effectType":"spectral_tear","tearBandScale":12})", true},
      // The datamosh members of the family, on their own kernel.
      {R"({"effectType":"smear","amount":6,"angle":30})", true},
      {R"({"effectType":"flow_field","amount":5,"noiseSeed":7})", true},
  };
  constexpr std::uint32_t kW = 33, kH = 31;
  const auto image = testing::cpu_image(kW, kH, 5);
  const Bytes pixels = testing::image_bytes(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    const json::Value parameters = json::parse(c.parameters).value();
    ASSERT_TRUE(effects::effect_resident_eligible("distortion", parameters));
    auto resident = testing::resident_effect_bytes("distortion", parameters, pixels, kW, kH);
    ASSERT_TRUE(resident.ok()) << resident.error();
    auto round_trip = dispatch_effect_cpu(CpuEffectCall{
        .effect_type = "distortion", .pixels = pixels, .width = kW, .height = kH, .parameters = parameters,
        .effect_id = "e"});
    ASSERT_TRUE(round_trip.ok()) << round_trip.error();
    EXPECT_EQ(*resident, round_trip->pixels);
    EXPECT_NE(*resident, pixels);
    if (c.round_trip_only) continue;
    auto params = effects::distortion_per_pixel_params(
        effects::distortion_member_parameters_from_value(parameters).value(), kW, kH);
    ASSERT_TRUE(params.ok());
    Bytes twin(pixels.size());
    gpu::per_pixel_cpu_rows(*params, reinterpret_cast<const std::uint32_t*>(pixels.data()),
                            reinterpret_cast<std::uint32_t*>(twin.data()), 0, kH);
    int worst = 0;
    for (std::size_t i = 0; i < twin.size(); ++i) worst = std::max(worst, std::abs(int(twin[i]) - int((*resident)[i])));
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
}  // namespace qv
