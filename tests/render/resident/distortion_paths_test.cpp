// The distortion members on the resident walk: the round trip's bytes for every member, and
// within one step of the CPU twin for those whose maps hold no sine hash or noise angle (whose
// device sines differ from libm's, so only resident = round trip holds for them); the stretch, the
// aberration, the cells, the tiles and the reeds within one step of their CPU walk.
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

// Small frames go through the resident path and each result is held against a reference rendered
// another way. Every test parses a JSON parameter string, asserts that the registry calls it
// eligible, renders it with resident_effect_bytes and then builds the reference, either from
// dispatch_effect_cpu or from per_pixel_cpu_rows. The reference sets the tolerance: equal bytes
// where both sides run the same shader, one step per byte where the reference is a CPU walk. Each
// resident result must also differ from its input, because two paths that both handed the picture
// back would agree with each other.
TEST_F(GpuTest, DistortionMembersRunResidentAsTheCpuDispatcherDoes) {
  // The flag only drops the second comparison. Every case is still held to exact equality with the
  // round trip, and a case marked false must also come within one step of the CPU twin.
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
  // Both sides are odd, so no workgroup with an even side divides the frame and the partial groups
  // at the right and bottom edges are exercised too. At four bytes a pixel this gives 1023 pixels
  // and 4092 bytes.
  constexpr std::uint32_t kW = 33, kH = 31;
  const auto image = testing::cpu_image(kW, kH, 5);
  const Bytes pixels = testing::image_bytes(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    const json::Value parameters = json::parse(c.parameters).value();
    // Asserted ahead of the render so that a member without a resident form fails here by name. An
    // ASSERT leaves the whole test, so the cases after a failing one do not run, while an EXPECT
    // lets the loop go on.
    ASSERT_TRUE(effects::effect_resident_eligible("distortion", parameters));
    auto resident = testing::resident_effect_bytes("distortion", parameters, pixels, kW, kH);
    ASSERT_TRUE(resident.ok()) << resident.error();
    auto round_trip = dispatch_effect_cpu(CpuEffectCall{
        .effect_type = "distortion", .pixels = pixels, .width = kW, .height = kH, .parameters = parameters,
        .effect_id = "e"});
    ASSERT_TRUE(round_trip.ok()) << round_trip.error();
    // Whole buffers are compared, alpha included, with no tolerance: a single byte off by one
    // fails the case.
    EXPECT_EQ(*resident, round_trip->pixels);
    EXPECT_NE(*resident, pixels);
    if (c.round_trip_only) continue;
    // The twin's parameter block is built straight from the parsed member parameters and the frame
    // size, without going through either dispatcher. The reference is thus independent of the two
    // results already compared above.
    auto params = effects::distortion_per_pixel_params(
        effects::distortion_member_parameters_from_value(parameters).value(), kW, kH);
    ASSERT_TRUE(params.ok());
    // The buffer gets its full size up front because the row walk writes through a raw pointer and
    // cannot grow it.
    Bytes twin(pixels.size());
    // The walk handles one 32-bit word per pixel, so both byte buffers are viewed as words. Rows 0
    // to kH cover the full frame, leaving no part of the twin at its initial zeros.
    gpu::per_pixel_cpu_rows(*params, reinterpret_cast<const std::uint32_t*>(pixels.data()),
                            reinterpret_cast<std::uint32_t*>(twin.data()), 0, kH);
    // The largest difference over all channels of all pixels decides, not an average, so one bad
    // pixel cannot hide among good ones. Bytes are widened to int before subtracting: 3 against 5
    // gives -2, whose absolute value 2 fails the limit of 1.
    int worst = 0;
    for (std::size_t i = 0; i < twin.size(); ++i) worst = std::max(worst, std::abs(int(twin[i]) - int((*resident)[i])));
    EXPECT_LE(worst, 1);
  }
}

// The stretch's gather and the per-pixel passes of the aberration, the cells, the tiles and the reeds,
// resident against the CPU walk (their twins): within one step, and never the input unchanged.
TEST_F(GpuTest, StretchAberrationCellsAndTilesRunResidentWithinAStepOfTheCpuWalk) {
  // No flag per case is needed here, since the registry row looked up in the loop decides which
  // reference a case gets. The strings vary mode, unit and sign, with negative strength and
  // displacement among them.
  const char* cases[] = {
      R"({"effectType":"directional_stretch","stretchDistance":20,"stretchSamples":7,"stretchDecay":0.7})",
      R"({"effectType":"directional_stretch","stretchMode":"bi","stretchAngle":33,"stretchChromatic":0.6})",
      R"({"effectType":"directional_stretch","stretchMode":"radial","centerX":0.2,"stretchThreshold":0.3})",
      R"({"effectType":"directional_stretch","stretchMode":"backward","stretchDistance":5.5,"stretchDistanceUnit":"px"})",
      R"({"effectType":"chromatic_aberration","strength":4,"angle":30,"sampleMode":"split"})",
      R"({"effectType":"chromatic_aberration","strength":6,"radial":true,"centerX":0.3,"samples":12})",
      R"({"effectType":"chromatic_aberration","strength":-3,"angle":200})",
      R"({"effectType":"cells_displacement","cellSize":15,"displacement":4,"seed":3})",
      R"({"effectType":"cells_displacement","mode":"radial_out","softWidth":2,"jitter":0.6})",
      R"({"effectType":"cells_displacement","mode":"radial_in","displacement":-3,"cellSize":4,"cellSizeUnit":"px"})",
      R"({"effectType":"glass_tiles","tileWidth":30,"tileHeight":25,"gap":1,"gapColor":[9,9,9,255],"seed":4})",
      R"({"effectType":"glass_tiles","bevelWidth":4,"bevelStrength":0.9,"dispersion":1,"rotationJitter":10})",
      R"({"effectType":"shatter","cellSize":20,"displacement":3,"rotationJitter":12,"gap":1,"bevelWidth":2,"bevelStrength":0.6,"seed":8})",
      R"({"effectType":"reeded_glass","reedWidth":12,"amount":4,"angle":30,"dispersion":0.5,"surfaceDepth":0.8})",
      R"({"effectType":"reeded_glass","profile":"sawtooth","surfaceMode":"grid","reedWidth":5,"reedWidthUnit":"px"})",
  };
  constexpr std::uint32_t kW = 33, kH = 31;
  const auto image = testing::cpu_image(kW, kH, 5);
  const Bytes pixels = testing::image_bytes(image);
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const json::Value parameters = json::parse(c).value();
    ASSERT_TRUE(effects::effect_resident_eligible("distortion", parameters));
    auto resident = testing::resident_effect_bytes("distortion", parameters, pixels, kW, kH);
    ASSERT_TRUE(resident.ok()) << resident.error();
    // Checked before the twin is made, so a case that leaves the picture alone is reported even
    // when the reference would have agreed with it.
    EXPECT_NE(*resident, pixels);
    // The per-pixel members' CPU entries take the device where there is one: their twin runs here.
    Bytes twin(pixels.size());
    // The registry row is found from the same type and parameters that the resident call used, so
    // both sides speak of the same member. The pointer is only borrowed for this case.
    const effects::EffectEntry* row = effects::resolve_effect("distortion", parameters).value();
    // The branch asks the row for its hook rather than comparing effect names. A member that gains
    // or loses a per-pixel form therefore moves to the other reference without a change to the
    // table above.
    if (row->per_pixel) {
      // The hook turns the JSON and the frame size into the block the row walk reads. It can fail,
      // so its result is checked before the params are touched.
      auto setup = row->per_pixel(*row, parameters, kW, kH, 1);
      ASSERT_TRUE(setup.ok()) << setup.error();
      gpu::per_pixel_cpu_rows(setup->params, reinterpret_cast<const std::uint32_t*>(pixels.data()),
                              reinterpret_cast<std::uint32_t*>(twin.data()), 0, kH);
    } else {
      // A row without the hook has no per-pixel twin to walk, so the dispatcher's own output
      // becomes the reference and replaces the zeroed buffer.
      auto cpu = dispatch_effect_cpu(CpuEffectCall{.effect_type = "distortion",
                                                   .pixels = pixels,
                                                   .width = kW,
                                                   .height = kH,
                                                   .parameters = parameters,
                                                   .effect_id = "e"});
      ASSERT_TRUE(cpu.ok()) << cpu.error();
      twin = cpu->pixels;
    }
    // The loop runs over the input's length and indexes the other two buffers unchecked, which
    // relies on these effects keeping the frame size.
    int worst = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
      worst = std::max(worst, std::abs(int(twin[i]) - int((*resident)[i])));
    EXPECT_LE(worst, 1);
  }
}

// The 3D shatter turns its shards by the device's sines: resident against the round trip, which
// runs the same shader, byte for byte.
TEST_F(GpuTest, Shatter3dRunsResidentAsItsRoundTrip) {
  constexpr std::uint32_t kW = 33, kH = 31;
  const Bytes pixels = testing::image_bytes(testing::cpu_image(kW, kH, 5));
  const json::Value parameters =
      json::parse(R"({"effectType":"shatter_3d","progress":0.7,"shardSize":12,"seed":4})").value();
  // The effect type is "surface" here, and the same string has to go to the eligibility check, the
  // resident call and the round trip, or the two results would not describe one effect.
  ASSERT_TRUE(effects::effect_resident_eligible("surface", parameters));
  auto resident = testing::resident_effect_bytes("surface", parameters, pixels, kW, kH);
  ASSERT_TRUE(resident.ok()) << resident.error();
  auto round_trip = dispatch_effect_cpu(CpuEffectCall{.effect_type = "surface",
                                                      .pixels = pixels,
                                                      .width = kW,
                                                      .height = kH,
                                                      .parameters = parameters,
                                                      .effect_id = "e"});
  ASSERT_TRUE(round_trip.ok()) << round_trip.error();
  // No one-step allowance as for the CPU twins: the reference comes from the same shader on the
  // same device, so rounding gives no reason for a difference.
  EXPECT_EQ(*resident, round_trip->pixels);
  EXPECT_NE(*resident, pixels);
}

// Broken glass, scratched glass, the four material finishes and the three height-material glass
// looks run their kernels in place on the resident walk: the same shader as the round trip, so the same bytes.
TEST_F(GpuTest, SurfaceLooksRunResidentAsTheirRoundTrip) {
  constexpr std::uint32_t kW = 33, kH = 31;
  const Bytes pixels = testing::image_bytes(testing::cpu_image(kW, kH, 5));
  // The braced list holds pointers to string literals, which live for the whole program, and the
  // loop keeps the list itself alive until it ends.
  for (const char* c : {R"({"effectType":"broken_glass","shardCount":9,"shardGap":1,"gapFill":"color","seed":6})",
                        R"({"effectType":"scratched_glass","scratchWidth":1,"scratchRefraction":2,"seed":3})",
                        R"({"effectType":"holographic_foil","hologramScale":10,"hologramGrain":0.5,"seed":8})",
                        R"({"effectType":"neon_tube_bloom","neonRadius":10,"neonThreshold":0.2})",
                        R"({"effectType":"liquid_chrome","chromeFlow":0.3,"seed":2})",
                        R"({"effectType":"topographic_relief","topoSpacing":4,"topoPosterize":0.5})",
                        R"({"effectType":"frosted_glass","frostedBlur":9,"frostedBlurUnit":"px","seed":3})",
                        R"({"effectType":"caustic_glass","causticScale":5,"causticScaleUnit":"px"})",
                        R"({"effectType":"crystal_facets","facetSize":6,"facetSizeUnit":"px","seed":5})"}) {
    // The trace adds the parameter string to any failure in this pass, which the assertions below
    // rely on to tell the looks apart.
    SCOPED_TRACE(c);
    const json::Value parameters = json::parse(c).value();
    ASSERT_TRUE(effects::effect_resident_eligible("surface", parameters));
    auto resident = testing::resident_effect_bytes("surface", parameters, pixels, kW, kH);
    ASSERT_TRUE(resident.ok()) << resident.error();
    auto round_trip = dispatch_effect_cpu(CpuEffectCall{.effect_type = "surface",
                                                        .pixels = pixels,
                                                        .width = kW,
                                                        .height = kH,
                                                        .parameters = parameters,
                                                        .effect_id = "e"});
    ASSERT_TRUE(round_trip.ok()) << round_trip.error();
    EXPECT_EQ(*resident, round_trip->pixels);
    // Needed beside the equality above, which two untouched copies of the input would also
    // satisfy.
    EXPECT_NE(*resident, pixels);
  }
}

}  // namespace
}  // namespace qv
