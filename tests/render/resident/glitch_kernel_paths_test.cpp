// The glitch family's kernels of their own on the resident path, against their CPU lanes on odd
// sizes with transparent pixels under colour: byte for byte where the lanes share integer
// arithmetic, within the stated steps elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "effects/data_corruption/block_sort.hpp"
#include "effects/data_corruption/data_mosh.hpp"
#include "effects/data_corruption/wavelet_smear.hpp"
#include "effects/distortion/block_mosh.hpp"
#include "effects/distortion/bloom_mosh.hpp"
#include "effects/glitch/fft_eq.hpp"
#include "effects/glitch/pixel_stretch.hpp"
#include "effects/particle/pixel_scatter.hpp"
#include "gpu/step_batches.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

using testing::resident_effect_bytes;

using testing::ImageSize;
using testing::kOddSizes;

// The CPU lane takes the struct built by block_sort_gpu_params, so both lanes work from one set of
// resolved numbers and a mismatch points at the kernel's arithmetic. The cases cover the default
// record, block sizes of 4, 8, 16 and 32 px, descending order, and the reverse, rotate and shuffle
// modes.
TEST_F(GpuTest, BlockSortKernelMatchesTheCpuLaneByteForByte) {
  const char* cases[] = {
      R"({"effectType":"block_sort"})",
      R"({"effectType":"block_sort","blockSortSize":4,"blockSortSizeUnit":"px","direction":"desc"})",
      R"({"effectType":"block_sort","blockSortSize":8,"blockSortSizeUnit":"px","sortMode":"reverse","includeDc":true})",
      R"({"effectType":"block_sort","blockSortSize":16,"blockSortSizeUnit":"px","sortMode":"rotate","seed":7})",
      R"({"effectType":"block_sort","blockSortSize":32,"blockSortSizeUnit":"px","sortMode":"shuffle","seed":3,)"
      R"("includeDc":true})",
      R"({"effectType":"block_sort","blockSortSize":32,"blockSortSizeUnit":"px","direction":"desc"})",
  };
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 5));
    for (const char* text : cases) {
      const json::Value parameters = json::parse(text).value();
      auto gpu = resident_effect_bytes("data_corruption", parameters, in, w, h);
      // ASSERT leaves the test here, because the comparison below dereferences the result and a
      // failed render holds no bytes.
      ASSERT_TRUE(gpu.ok()) << text << ": " << gpu.error();
      const auto record = effects::block_sort_parameters_from_value(parameters);
      const Bytes cpu = effects::block_sort_cpu(in, w, h, effects::block_sort_gpu_params(*record, w, h));
      EXPECT_EQ(*gpu, cpu) << text << " at " << w << "x" << h;
      // Equality alone would also hold if both lanes copied their input, so the output must differ
      // from the input too.
      EXPECT_NE(cpu, in) << text;
    }
  }
}

// Explode, gravity and directional agree exactly; in noise mode a device's sine and cosine
// may send an isolated pixel to the neighbouring cell.
TEST_F(GpuTest, PixelScatterKernelMatchesItsCpuTwin) {
  // The flag picks the tolerance below: no differing pixel for an exact case, a small share of the
  // pixels otherwise.
  const struct {
    const char* parameters;
    bool exact;
  } cases[] = {
      {R"({"effectType":"scatter","spread":0.8,"seed":3})", true},
      {R"({"effectType":"scatter","scatterMode":"gravity","scatterAmount":20,"gapMode":"black"})", true},
      {R"({"effectType":"scatter","scatterMode":"directional","angle":-30,"scatterAmount":3.5,)"
       R"("scatterAmountUnit":"px","gapMode":"source","reassembly":0.25})",
       true},
      {R"({"effectType":"scatter","scatterMode":"noise","scatterAmount":15,"noiseScale":3,"seed":8})", false},
  };
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 9));
    for (const auto& c : cases) {
      const json::Value parameters = json::parse(c.parameters).value();
      auto gpu = resident_effect_bytes("particle", parameters, in, w, h);
      ASSERT_TRUE(gpu.ok()) << c.parameters << ": " << gpu.error();
      const Bytes cpu = effects::pixel_scatter_cpu(
          in, effects::build_pixel_scatter_gpu_params(*effects::particle_parameters_from_value(parameters), w, h));
      EXPECT_NE(cpu, in) << c.parameters;
      // Counts pixels, not bytes: a pixel with four wrong channels adds one, just like a pixel
      // with one. The comparison walks the GPU bytes by the CPU size, so both outputs need the
      // same length.
      std::size_t differing = 0;
      for (std::size_t i = 0; i < cpu.size(); i += 4)
        differing += !std::equal(cpu.begin() + i, cpu.begin() + i + 4, gpu->begin() + i);
      // The inexact bound is 2% of the pixels by integer division. A 33x31 image has 1023 pixels
      // and may differ in 20, while an image under 50 pixels may differ in none.
      EXPECT_LE(differing, c.exact ? 0u : cpu.size() / 4 / 50) << c.parameters << " at " << w << "x" << h;
    }
  }
}

// The resident arm records the same raster (or pyro kernel) as the CPU entry's round trip: the
// same bytes.
TEST_F(GpuTest, ParticleRasterResidentArmMatchesTheCpuEntry) {
  // One size is enough here, since the claim is that both entries run the same drawing rather than
  // that two implementations agree. That is also why the bytes must be equal, with no tolerance.
  const std::uint32_t w = 40, h = 24;
  const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 5));
  for (const char* p : {R"({"effectType":"sand","density":1,"particleSize":2,"particleSizeUnit":"px","seed":2})",
                        R"({"effectType":"emitters","emitterPattern":"snow","density":1,"phase":0.4})",
                        R"({"effectType":"cymatic_sand","density":1,"particleSize":2,"particleSizeUnit":"px"})",
                        R"({"effectType":"pyro","pyroPattern":"spark_shower","density":1,"emission":1})"}) {
    const json::Value parameters = json::parse(p).value();
    auto gpu = resident_effect_bytes("particle", parameters, in, w, h);
    ASSERT_TRUE(gpu.ok()) << p << ": " << gpu.error();
    // This entry can fail like the resident one, so its result is checked before it is
    // dereferenced, unlike the plain byte lanes used in the scatter test above.
    auto cpu = effects::run_pixel_scatter_effect(in, w, h, *effects::particle_parameters_from_value(parameters));
    ASSERT_TRUE(cpu.ok()) << cpu.error();
    EXPECT_EQ(*gpu, *cpu) << p;
    EXPECT_NE(*gpu, in) << p;
  }
}

TEST_F(GpuTest, WaveletSmearKernelMatchesTheCpuLaneByteForByte) {
  // The cases vary the level count, direction, falloff and smear mode, and whether the
  // approximation band is smeared. The last one asks for an amount of 1e30, so an enormous smear
  // also has to end in the same bytes on both sides.
  const char* cases[] = {
      R"({"effectType":"wavelet_smear","smearAmount":12})",
      R"({"effectType":"wavelet_smear","waveletLevels":3,"smearAmount":3,"smearAmountUnit":"px",)"
      R"("smearDirection":90,"levelFalloff":0.7})",
      R"({"effectType":"wavelet_smear","waveletLevels":7,"smearAmount":20,"smearDirection":-135,"includeApprox":true,)"
      R"("levelFalloff":1})",
      R"({"effectType":"wavelet_smear","smearMode":"noise","smearAmount":2.5,"smearAmountUnit":"px",)"
      R"("smearDirection":30,"seed":11,"includeApprox":true})",
      R"({"effectType":"wavelet_smear","smearMode":"noise","waveletLevels":3,"smearAmount":1e30,"seed":4})",
  };
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 8));
    for (const char* text : cases) {
      const json::Value parameters = json::parse(text).value();
      auto gpu = resident_effect_bytes("data_corruption", parameters, in, w, h);
      ASSERT_TRUE(gpu.ok()) << text << ": " << gpu.error();
      const auto record = effects::wavelet_smear_parameters_from_value(parameters);
      // Resolving takes the image size because an amount may be given in px or relative to the
      // image. It has to be the size of the image passed to the lane.
      const Bytes cpu = effects::wavelet_smear_cpu(in, w, h, effects::resolve_wavelet_smear_parameters(*record, w, h));
      EXPECT_EQ(*gpu, cpu) << text << " at " << w << "x" << h;
      EXPECT_NE(cpu, in) << text;
    }
  }
  // A single column: rows are not lifted, columns are.
  const Bytes column = testing::image_bytes(testing::cpu_image(1, 9, 2));
  const json::Value down = json::parse(R"({"effectType":"wavelet_smear","smearAmount":2,"smearAmountUnit":"px",)"
                                       R"("smearDirection":90,"waveletLevels":2})")
                               .value();
  // The image is one pixel wide and nine high, with a smear straight along the column. Only
  // agreement is checked here, not that the picture changed.
  auto gpu = resident_effect_bytes("data_corruption", down, column, 1, 9);
  ASSERT_TRUE(gpu.ok()) << gpu.error();
  EXPECT_EQ(*gpu, effects::wavelet_smear_cpu(column, 1, 9,
                                             effects::resolve_wavelet_smear_parameters(
                                                 *effects::wavelet_smear_parameters_from_value(down), 1, 9)));
}

// The mosh lanes share their float arithmetic but not every rounding of a device's square root,
// sine and division; a step's byte can differ by one.
TEST_F(GpuTest, MoshKernelsAgreeWithTheirCpuLanesWithinOneStep) {
  using Lane = std::function<Bytes(const json::Value&, const Bytes&, std::uint32_t, std::uint32_t)>;
  // A lane turns a record into the CPU's bytes, so the loop below can treat three different
  // effects alike. The dereferences are unchecked: a new case must be a record that its reader
  // accepts, and the lane must succeed on it.
  const Lane data = [](const json::Value& v, const Bytes& in, std::uint32_t w, std::uint32_t h) {
    const auto p = *effects::data_mosh_parameters_from_value(v);
    return *effects::data_mosh_cpu(in, effects::data_mosh_gpu_params(p, w, h),
                                   effects::data_mosh_step_gpu_params(p, w, h), effects::data_mosh_iterations(p));
  };
  // Bloom and block mosh share mosh_warp_cpu and differ in the field and step structs and the name
  // they pass. The step count is a separate argument and is capped at 200 here: 5 stays 5, while
  // 300 would become 200.
  const Lane bloom = [](const json::Value& v, const Bytes& in, std::uint32_t w, std::uint32_t h) {
    const auto p = *effects::bloom_mosh_parameters_from_value(v);
    return *effects::mosh_warp_cpu(in, effects::bloom_mosh_field_gpu_params(p, w, h),
                                   effects::bloom_mosh_step_gpu_params(p, w, h), std::min(p.iterations, 200u),
                                   "bloom_mosh");
  };
  const Lane block = [](const json::Value& v, const Bytes& in, std::uint32_t w, std::uint32_t h) {
    const auto p = *effects::block_mosh_parameters_from_value(v);
    return *effects::mosh_warp_cpu(in, effects::block_mosh_field_gpu_params(p, w, h),
                                   effects::block_mosh_step_gpu_params(p, w, h), std::min(p.iterations, 200u),
                                   "block_mosh");
  };
  const struct {
    const char* type;
    const char* parameters;
    // A reference to one of the three lanes above, which outlive the table, so no std::function is
    // copied per case.
    const Lane& cpu;
  } cases[] = {
      {"data_corruption", R"({"effectType":"data_mosh","motionAmount":8,"moshIterations":6})", data},
      {"data_corruption",
       R"({"effectType":"data_mosh","motionSource":"perlin","motionAmount":2.5,"motionAmountUnit":"px",)"
       R"("moshBlockSize":3,"moshBlockSizeUnit":"px","iframeRate":0.3,"trail":0.4,"seed":9,"flow":0.3,"flowDepth":2})",
       data},
      {"distortion", R"({"effectType":"bloom_mosh","amount":9,"iterations":5})", bloom},
      {"distortion",
       R"({"effectType":"bloom_mosh","mode":"perlin","amount":1.5,"amountUnit":"px","bloomDecay":0.04,)"
       R"("trailStrength":0.6,"noiseSeed":5,"flow":0.7,"flowDepth":1.5})",
       bloom},
      {"distortion", R"({"effectType":"block_mosh","blockSize":4,"blockSizeUnit":"px","amount":10,"bevel":1})", block},
      {"distortion",
       R"({"effectType":"block_mosh","mode":"perlin","blockSize":20,"bloomDecay":0.05,"iterations":3,"amount":6})",
       block},
  };
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 4));
    for (const auto& c : cases) {
      const json::Value parameters = json::parse(c.parameters).value();
      auto gpu = resident_effect_bytes(c.type, parameters, in, w, h);
      ASSERT_TRUE(gpu.ok()) << c.parameters << ": " << gpu.error();
      const Bytes cpu = c.cpu(parameters, in, w, h);
      // The largest difference over the whole image is held to one step, so a single byte that is
      // two off fails the case. There is no allowance for a few stray pixels as in the scatter
      // test.
      EXPECT_LE(testing::max_byte_diff(*gpu, cpu), 1) << c.parameters << " at " << w << "x" << h;
      EXPECT_NE(cpu, in) << c.parameters;
    }
  }
  // Steps that change nothing hand the input back without a pass.
  const Bytes in = testing::image_bytes(testing::cpu_image(17, 9, 4));
  // The first entry is spelled as std::pair because the list takes its element type from it; the
  // braced entries after it convert to that type. Data mosh and block mosh are stilled by zero
  // iterations, bloom mosh by a zero amount.
  for (const auto [type, text] : {std::pair{"data_corruption", R"({"effectType":"data_mosh","moshIterations":0})"},
                                  {"distortion", R"({"effectType":"bloom_mosh","amount":0})"},
                                  {"distortion", R"({"effectType":"block_mosh","iterations":0})"}}) {
    auto out = resident_effect_bytes(type, json::parse(text).value(), in, 17, 9);
    ASSERT_TRUE(out.ok()) << text << ": " << out.error();
    // Exact equality, not the one-step tolerance used above: an untouched image has no rounding to
    // forgive.
    EXPECT_EQ(*out, in) << text;
  }
}

// A cancel seen at a batch boundary stops the lane there with the steps already done: 200 data
// mosh steps cancelled after the first batch of 8 come back as exactly 8 steps.
TEST_F(GpuTest, DataMoshOnTheDeviceStopsAtTheBatchAfterACancel) {
  const std::uint32_t w = 33, h = 31;
  const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 4));
  // Calls the batched round trip directly, because the cancel callback has to be handed in and
  // resident_effect_bytes is given none in these tests. The inner callback holds p by reference,
  // so it must not be run after this lambda has returned.
  auto run = [&](const char* text, std::function<bool()> cancelled) {
    const auto p = *effects::data_mosh_parameters_from_value(json::parse(text).value());
    return gpu::run_batched_image_round_trip(
        "quorvane.gpu.data_mosh", in, w, h, std::move(cancelled),
        [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::StepBatches& batches,
            const gpu::BufferHandle& input) {
          return gpu::dispatch_data_mosh_kernel(
              *registry.find("data_mosh"), ctx, batches, effects::data_mosh_gpu_params(p, w, h),
              effects::data_mosh_step_gpu_params(p, w, h), effects::data_mosh_iterations(p), input);
        });
  };
  // The count goes up on each question, so the first answer is false (1 > 1) and the second is
  // true (2 > 1). That lets one batch through and stops the lane before the next.
  int asked = 0;
  auto cancelled = run(R"({"motionAmount":3,"moshIterations":200,"trail":0.2})", [&] { return ++asked > 1; });
  // A null callback means the run is not cancelled. This run gives the reference for a lane that
  // really ends after 8 steps.
  auto eight = run(R"({"motionAmount":3,"moshIterations":8,"trail":0.2})", nullptr);
  // The ninth step must visibly change the image. Otherwise the cancelled run could have done one
  // step too many and still have matched the 8-step bytes.
  auto nine = run(R"({"motionAmount":3,"moshIterations":9,"trail":0.2})", nullptr);
  ASSERT_TRUE(cancelled.ok() && eight.ok() && nine.ok());
  // A count above 2 would mean that the lane went on asking after it was told to stop; a count of
  // 1 would mean that it never reached the second boundary.
  EXPECT_EQ(asked, 2) << "asked before the first batch and before the second, then no more";
  EXPECT_EQ(*cancelled, *eight);
  EXPECT_NE(*eight, *nine);
  // Cancelled before the first batch, the input comes back.
  auto none = run(R"({"motionAmount":3,"moshIterations":200})", [] { return true; });
  // A cancelled run is still a success, not an error: the caller gets the pixels as they stand,
  // here with no step done.
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, in);
}

// On the resident path a long lane submits the frame's encoder at its batch boundaries; its
// bytes are those of the same lane on the effect's own round trip, whose batches have encoders of
// their own.
TEST_F(GpuTest, LongLanesOnTheResidentPathGiveTheRoundTripsBytes) {
  // The step counts are high so that the lanes span several batches. With batches of 8, as in the
  // cancel test above, 30 data mosh steps make four batches (8, 8, 8 and 6) and cross three
  // boundaries.
  const std::pair<const char*, const char*> cases[] = {
      {"data_corruption", R"({"effectType":"data_mosh","motionAmount":3,"moshIterations":30,"trail":0.2})"},
      {"distortion", R"({"effectType":"bloom_mosh","amount":2,"iterations":70,"bloomDecay":0.03})"},
      {"distortion", R"({"effectType":"block_mosh","amount":3,"iterations":40})"},
      {"data_corruption", R"({"effectType":"recursive_feedback","feedbackIterations":20,"feedbackZoom":0.9})"},
  };
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 8));
    for (const auto& [type, text] : cases) {
      const json::Value parameters = json::parse(text).value();
      auto resident = resident_effect_bytes(type, parameters, in, w, h);
      ASSERT_TRUE(resident.ok()) << text << ": " << resident.error();
      // Despite its name, this dispatcher gives the effect's own round trip for these types, so
      // the comparison is between two ways of splitting the same work into encoders.
      auto round_trip = dispatch_effect_cpu(
          CpuEffectCall{.effect_type = type, .pixels = in, .width = w, .height = h, .parameters = parameters});
      ASSERT_TRUE(round_trip.ok()) << text << ": " << round_trip.error();
      // No tolerance: where the encoder is cut must not affect a step's result, and a step lost or
      // repeated at a boundary would show up here.
      EXPECT_EQ(*resident, round_trip->pixels) << text << " at " << w << "x" << h;
    }
  }
}

// The spectral equaliser on the GPU transform against FFTW's on the CPU: both keep f32 spectra,
// so a byte may differ by one; a grid beyond 2048 is resampled on both sides alike.
TEST_F(GpuTest, FftEqKernelAgreesWithTheCpuTransformWithinOneStep) {
  // The custom preset gives three gains for five bands, so it also covers a gain list shorter than
  // the band count. It uses linear band spacing as well.
  const char* cases[] = {
      R"({"preset":"bright_sharp"})",
      R"({"preset":"wireframe","gain":1.3,"windowFalloff":0})",
      R"({"preset":"custom","bandCount":5,"bandGains":[0,2,0.5],"useLogSpacing":false,"windowFalloff":0.6})",
      R"({"preset":"phase_mosh","phaseSeed":3})",
  };
  // The third size is 2100 wide, past the 2048 limit on one axis, and so takes the resampling
  // route. It is only 3 high, which keeps the CPU transform cheap.
  const ImageSize sizes[] = {kOddSizes[0], kOddSizes[1], {2100, 3}};
  for (const auto [w, h] : sizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 6));
    for (const char* text : cases) {
      const json::Value parameters = json::parse(text).value();
      auto gpu = resident_effect_bytes("fft_eq", parameters, in, w, h);
      ASSERT_TRUE(gpu.ok()) << text << ": " << gpu.error();
      const Bytes cpu = effects::fft_eq_cpu(
          in, w, h, effects::fft_eq_preset_params(*effects::fft_eq_parameters_from_value(parameters)));
      EXPECT_LE(testing::max_byte_diff(*gpu, cpu), 1) << text << " at " << w << "x" << h;
      EXPECT_NE(cpu, in) << text;
    }
  }
  // Sixteen bytes of value 9 make a 2x2 image of four channels. A flat preset leaves nothing to
  // filter, so equality is exact here, without the one-step tolerance of a transform there and
  // back.
  auto flat = resident_effect_bytes("fft_eq", json::parse(R"({"preset":"flat"})").value(), Bytes(16, 9), 2, 2);
  ASSERT_TRUE(flat.ok()) << flat.error();
  EXPECT_EQ(*flat, Bytes(16, 9)) << "identity settings hand the input back";
}

// The stretch's Newton inversion on the device against its CPU twin: a plain, a feathered and
// banded, a twisted and a folded quad, within one step on pixels both sides cover alike. A pixel
// on a quad's very edge may find its root on one side only, so a few are allowed to differ.
TEST_F(GpuTest, PixelStretchKernelAgreesWithItsCpuTwin) {
  // In the last record the third and fourth corners run left to right, while the other quads run
  // right to left there. Two of its sides therefore cross, near (0.57, 0.51), which makes the
  // fold. The first record gives no corners and uses the default quad.
  const char* cases[] = {
      R"({"baseEdge":0,"bilinear":false,"sampleOffset":0.5,"sampleOffsetUnit":"px"})",
      R"({"corners":[[0.1,0.1],[0.9,0.2],[0.7,0.9],[0.2,0.8]],"feather":10,"band":8,"bandTaps":3,"extent":0.8})",
      R"({"corners":[[0.2,0.1],[0.8,0.1],[0.8,0.9],[0.2,0.9]],"twistStops":[[0,0],[1,50]],"twistInterp":"smooth"})",
      R"({"corners":[[0.2,0.2],[0.8,0.2],[0.35,0.8],[0.9,0.8]],"baseEdge":1})",
  };
  for (const auto [w, h] : kOddSizes) {
    const Bytes in = testing::image_bytes(testing::cpu_image(w, h, 7));
    for (const char* text : cases) {
      // Adds the record and size to any failure in this scope, so the assertions below need not
      // repeat them.
      SCOPED_TRACE(std::string(text) + " at " + std::to_string(w) + "x" + std::to_string(h));
      const json::Value parameters = json::parse(text).value();
      auto gpu = resident_effect_bytes("pixel_stretch", parameters, in, w, h);
      ASSERT_TRUE(gpu.ok()) << gpu.error();
      auto cpu = effects::run_pixel_stretch_effect(in, w, h, *effects::pixel_stretch_parameters_from_value(parameters));
      ASSERT_TRUE(cpu.ok()) << cpu.error();
      EXPECT_NE(*cpu, in);
      // A pixel counts as apart once, at its first channel more than one step off; the break
      // leaves the channel loop and the outer loop moves to the next pixel.
      std::size_t apart = 0;
      for (std::size_t i = 0; i < in.size(); i += 4)
        for (std::size_t c = 0; c < 4; ++c)
          if (std::abs(int((*gpu)[i + c]) - int((*cpu)[i + c])) > 1) {
            ++apart;
            break;
          }
      // One pixel in a hundred, plus one so that very small images have some allowance too: 33x31
      // has 1023 pixels and allows 11. Widening w first makes the product a size_t.
      EXPECT_LE(apart, std::size_t(w) * h / 100 + 1);
    }
  }
}

}  // namespace
}  // namespace qv
