// The image correction pipeline against the values its adjustments are known to give, the
// skip tests, and the kernel's block as the host fills it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/colour/image_correction/gpu_params.hpp"
#include "effects/colour/image_correction/image_correction.hpp"
#include "effects/colour/image_correction/stages.hpp"
#include "json/text.hpp"

namespace qv::effects {
namespace {

using Px = std::array<int, 3>;

// A record that fails to read is reported as a test failure, but the caller still gets a default
// record, so the remaining cases go on. The JSON itself must parse.
ImageCorrectionParameters correction_record(const std::string& text) {
  auto r = image_correction_parameters_from_value(json::parse(text).value());
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : ImageCorrectionParameters{};
}

// Each input through the whole pipeline with `text` as its record; alpha is 77 throughout.
std::vector<Px> run(const std::string& text, const std::vector<Px>& in) {
  Bytes b;
  // The components are ints for easy writing in the tables and are cast to bytes here, so they
  // must lie within 0 to 255.
  for (const Px& p : in) b.insert(b.end(), {std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2]), 77});
  auto out = apply_image_correction(b, correction_record(text));
  EXPECT_TRUE(out.ok());
  std::vector<Px> o;
  // Turns the bytes back into triples, and checks for each pixel that alpha came through
  // unchanged.
  for (std::size_t i = 0; i < in.size(); ++i) {
    o.push_back({(*out)[i * 4], (*out)[i * 4 + 1], (*out)[i * 4 + 2]});
    EXPECT_EQ((*out)[i * 4 + 3], 77) << text;
  }
  return o;
}

// Makes one pixel with three equal channels per value, as most tone adjustments are easiest to
// check on greys.
std::vector<Px> greys(std::initializer_list<int> v) {
  std::vector<Px> o;
  for (int x : v) o.push_back({x, x, x});
  return o;
}

// Nearly every record sets a single adjustment, so its result is that stage's alone. Exposure
// works in stops: +1 doubles 64 to 128 and limits 128 to 255, while -1 halves 3 to 1.5, which
// rounds up to 2. Brightness 100 adds 127, so 64 becomes 191, and -250 gives the same result as
// -100.
TEST(ImageCorrection, AdjustmentsGiveTheirKnownValues) {
  struct Case {
    std::string record;
    std::vector<Px> in, out;
  };
  // A tint of 1 with no tint strength is enough to turn the stage on while the default weights
  // stay, so the result is still grey. With reds at 40, pure red becomes 0.4 * 255 = 102.
  const std::string wb = R"({"blackAndWhite":{"tintRed":1}})";
  // With all six weights at 50, grey 128 stays 128 and pure red becomes 127.5, rounded to 128.
  // That leaves the tint as the only thing the later cases add.
  const std::string bw50 = R"("reds":50,"yellows":50,"greens":50,"cyans":50,"blues":50,"magentas":50)";
  // Lifts the middle, 128 to 200, with both ends fixed. Two-point curves are straight instead:
  // from (64, 32) to (192, 224) the slope is 1.5, so 100 gives 32 + 36 * 1.5 = 86, and inputs
  // outside the two points keep the nearest end's value.
  const std::string curve = R"([{"x":0,"y":0},{"x":128,"y":200},{"x":255,"y":255}])";
  // Levels maps inBlack to inWhite onto the output range: with 64 and 192, input 100 gives 36 /
  // 128 * 255 = 71.7, so 72. Gamma 2 takes the square root, so 64 becomes 128. An inWhite not
  // above inBlack acts as inBlack + 1, which makes a hard step: 200 gives 30 and 201 gives 220. A
  // gamma of -3 acts as 1. Hue 120 moves (200, 100, 50) round to (50, 200, 100), and saturation
  // -100 leaves the mean of the largest and smallest channel, 125.
  const Case cases[] = {
      {R"({"exposure":{"exposure":1}})", greys({64, 100, 127, 128, 200}), greys({128, 200, 254, 255, 255})},
      {R"({"exposure":{"exposure":-1}})", greys({1, 3, 5}), greys({1, 2, 3})},
      {R"({"exposure":{"offset":-10}})", greys({5, 10, 15, 255}), greys({0, 0, 5, 245})},
      {R"({"levels":{"gamma":2}})", greys({0, 16, 64, 128, 255}), greys({0, 64, 128, 181, 255})},
      {R"({"levels":{"inBlack":64,"inWhite":192}})", greys({10, 64, 100, 128, 192, 250}),
       greys({0, 0, 72, 128, 255, 255})},
      {R"({"levels":{"outBlack":255,"outWhite":0}})", greys({0, 64, 128, 255}), greys({255, 191, 127, 0})},
      {R"({"levels":{"inBlack":200,"inWhite":100,"outBlack":30,"outWhite":220}})", greys({0, 200, 201, 255}),
       greys({30, 30, 220, 220})},
      {R"({"levels":{"inBlack":255,"inWhite":255,"outBlack":9}})", greys({0, 255}), greys({9, 9})},
      {R"({"levels":{"gamma":-3,"inBlack":1}})", greys({1, 128}), greys({0, 128})},
      {R"({"levels":{"channel":"g","outWhite":0,"outBlack":255}})", {{10, 20, 30}}, {{10, 235, 30}}},
      {R"({"brightnessContrast":{"contrast":-100}})", greys({0, 77, 255}), greys({128, 128, 128})},
      {R"({"brightnessContrast":{"contrast":-50}})", greys({0, 64, 192, 255}), greys({85, 107, 149, 171})},
      {R"({"brightnessContrast":{"contrast":50}})", greys({64, 192}), greys({0, 255})},
      {R"({"brightnessContrast":{"brightness":100}})", greys({0, 64, 128}), greys({127, 191, 255})},
      {R"({"brightnessContrast":{"brightness":-100}})", greys({128, 255}), greys({1, 128})},
      {R"({"brightnessContrast":{"brightness":-250}})", greys({128, 255}), greys({1, 128})},
      {R"({"shadowsHighlights":{"shadows":100}})", greys({40, 100, 200}), greys({58, 111, 200})},
      {R"({"shadowsHighlights":{"highlights":-100}})", greys({255, 200}), greys({77, 140})},
      {R"({"channelMixer":{"monochrome":true}})", {{255, 0, 0}, {0, 0, 255}}, greys({102, 51})},
      {R"({"channelMixer":{"monochrome":true,"outputMono":{"red":0,"green":0,"blue":0,"constant":100}}})",
       {{3, 90, 200}},
       greys({255})},
      {R"({"channelMixer":{"outputRed":{"red":0,"green":0,"blue":100,"constant":0},"outputBlue":{"red":100,"green":0,"blue":0,"constant":0}}})",
       {{10, 20, 30}},
       {{30, 20, 10}}},
      {R"({"colorBalance":{"shadows":{"cyanRed":100},"preserveLuminosity":false}})", greys({20}), {{148, 20, 20}}},
      {R"({"colorBalance":{"shadows":{"cyanRed":100}}})", greys({20}), {{120, 0, 0}}},
      {R"({"photoFilter":{"density":50,"preserveLuminosity":false}})", greys({128}), {{123, 104, 80}}},
      {R"({"photoFilter":{"density":50}})", greys({128}), {{145, 126, 101}}},
      {R"({"photoFilter":{"density":150,"preserveLuminosity":false}})", greys({255}), {{234, 159, 62}}},
      {R"({"photoFilter":{"density":-5}})", greys({200}), greys({200})},
      {R"({"hueSaturation":{"hue":180}})", {{255, 0, 0}}, {{0, 255, 255}}},
      {R"({"hueSaturation":{"hue":-30}})", {{255, 0, 0}}, {{255, 0, 127}}},
      {R"({"hueSaturation":{"hue":120}})", {{200, 100, 50}, {90, 90, 90}}, {{50, 200, 100}, {90, 90, 90}}},
      {R"({"hueSaturation":{"saturation":-100}})", {{200, 100, 50}}, greys({125})},
      {R"({"hueSaturation":{"saturation":50}})", {{200, 100, 50}}, {{238, 87, 12}}},
      {R"({"hueSaturation":{"lightness":100}})", {{200, 100, 50}}, greys({255})},
      {R"({"hueSaturation":{"lightness":-100}})", {{200, 100, 50}}, greys({0})},
      {R"({"hueSaturation":{"lightness":50}})", {{200, 100, 50}}, {{229, 177, 151}}},
      {R"({"vibrance":{"vibrance":100}})", {{200, 140, 100}, {100, 140, 200}}, {{228, 135, 73}, {45, 129, 255}}},
      {R"({"vibrance":{"vibrance":-100}})", {{200, 140, 100}}, greys({150})},
      {R"({"vibrance":{"saturation":-100}})", {{200, 140, 100}}, greys({150})},
      {wb, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {128, 128, 128}}, greys({102, 102, 51, 153, 102})},
      {R"({"blackAndWhite":{)" + bw50 + "}}", {{128, 128, 128}, {255, 0, 0}}, greys({128, 128})},
      {wb, {{255, 128, 0}}, greys({128})},
      {R"({"blackAndWhite":{)" + bw50 + R"(,"tintRed":255,"tintGreen":128,"tintStrength":0.5}})",
       greys({200}),
       {{200, 150, 100}}},
      {R"({"blackAndWhite":{)" + bw50 + R"(,"tintRed":255,"tintGreen":128,"tintStrength":3}})",
       greys({200}),
       {{200, 100, 0}}},
      {R"({"selectiveColor":{"reds":{"magenta":-100}}})", {{255, 0, 0}}, {{255, 255, 0}}},
      {R"({"selectiveColor":{"reds":{"black":100}}})", {{255, 0, 0}, {200, 50, 50}}, {{255, 0, 0}, {168, 42, 42}}},
      {R"({"selectiveColor":{"blacks":{"black":-100}}})", greys({0}), greys({255})},
      {R"({"selectiveColor":{"neutrals":{"black":50}}})", greys({128}), greys({65})},
      {R"({"selectiveColor":{"whites":{"cyan":100}}})", greys({40, 128, 230}), greys({40, 128, 230})},
      {R"({"curves":{"points":)" + curve + "}}", greys({32, 64, 96, 128, 160, 192, 224}),
       greys({53, 109, 160, 200, 224, 237, 245})},
      {R"({"curves":{"points":[{"x":64,"y":32},{"x":192,"y":224}]}})", greys({0, 64, 100, 160, 192, 255}),
       greys({32, 32, 86, 176, 224, 224})},
      {R"({"curves":{"points":[{"x":0,"y":255},{"x":255,"y":0}]}})", greys({0, 1, 64, 128, 254, 255}),
       greys({255, 254, 191, 127, 1, 0})},
      {R"({"curves":{"points":[{"x":100,"y":50}]}})", greys({0, 200}), greys({50, 50})},
      {R"({"curves":{"points":[]}})", {{1, 2, 3}}, {{1, 2, 3}}},
      {R"({"curves":{"channel":"r","points":[{"x":0,"y":255},{"x":255,"y":0}]}})", {{10, 20, 30}}, {{245, 20, 30}}},
      {R"({"curves":{"channel":"l","points":)" + curve + "}}",
       {{100, 50, 25}, {250, 100, 10}},
       {{169, 85, 42}, {255, 158, 16}}},
      {R"({"curves":{"channel":"l","points":[{"x":0,"y":40},{"x":255,"y":255}]}})", greys({0}), greys({40})},
      // Order: exposure first, then levels.
      {R"({"exposure":{"exposure":1},"levels":{"inWhite":128}})", greys({100}), greys({255})},
  };
  // A failed expectation does not end the loop, so each wrong record is listed with its text.
  for (const Case& c : cases) EXPECT_EQ(run(c.record, c.in), c.out) << c.record;
}

TEST(ImageCorrection, LengthsDefaultsAndThresholds) {
  auto bad = apply_image_correction(Bytes(6), {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Image Correction: buffer length 6 is not a multiple of 4");
  // An empty image is valid even with an active stage, and gives an empty result.
  EXPECT_EQ(apply_image_correction({}, correction_record(R"({"exposure":{"exposure":2}})")).value(), Bytes{});
  Bytes every(256 * 4);
  // Steps through the byte range in strides of about 9 (0, 9, 18, 27, 37), so neighbouring
  // channels differ and alpha varies too. With a default record each byte has to come back
  // unchanged.
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = std::uint8_t(i * 37 / 4);
  EXPECT_EQ(apply_image_correction(every, {}).value(), every);

  // An amount has to exceed 0.001 to count: 0.001 itself leaves the stage off, and 0.0011 turns it
  // on.
  EXPECT_FALSE(
      selective_color_active(correction_record(R"({"selectiveColor":{"blues":{"yellow":0.001}}})").selectiveColor));
  EXPECT_TRUE(
      selective_color_active(correction_record(R"({"selectiveColor":{"blues":{"yellow":0.0011}}})").selectiveColor));
  // Black and white compares against its defaults, not against zero: reds start at 40, so 40.0009
  // is still within the tolerance and 40.002 is a change.
  EXPECT_FALSE(black_and_white_active(correction_record(R"({"blackAndWhite":{"reds":40.0009}})").blackAndWhite));
  EXPECT_TRUE(black_and_white_active(correction_record(R"({"blackAndWhite":{"reds":40.002}})").blackAndWhite));
  // The points are compared in the order given. The identity pair in reverse therefore counts as
  // an active curve, although sorting would make it the identity.
  EXPECT_TRUE(curves_active(correction_record(R"({"curves":{"points":[{"x":255,"y":255},{"x":0,"y":0}]}})").curves));
  // Every 8-bit colour survives the CMYK round trip of selective colour at zero amounts.
  const correction::SelectiveColor identity{SelectiveColorParameters{}};
  // Hue and saturation goes through HSL and back, so its zero settings get the same round-trip
  // check.
  const correction::HueSaturation hsl_identity{HueSaturationParameters{}};
  // Steps of 3, 5 and 7 take 86 * 52 * 37 = 165464 colours, spread so that the channels fall into
  // many different combinations and orders.
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 7) {
        const correction::Bytes3 in{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
        ASSERT_EQ(identity(in[0], in[1], in[2]), in);
        ASSERT_EQ(hsl_identity(in[0], in[1], in[2]), in);
      }
}

// The image is corrected in runs, the HSL stages several pixels at a time: over a spread of
// colours (odd count, so a run ends part-way) each pixel gets the bytes of the stage's pixel
// function. Hue shifts cover both wraps, a shift beyond one turn, and saturation and lightness
// both ways.
TEST(ImageCorrection, WholeImagesGetThePixelFunctionsBytes) {
  // The grid has 86 * 51 * 64 = 280704 pixels, an even number. The three pixels added after it
  // make the count odd, and they bring in pure white, pure black and other alpha values.
  Bytes image;
  for (int r = 0; r < 256; r += 3)
    for (int g = 1; g < 256; g += 5)
      for (int b = 2; b < 256; b += 4) image.insert(image.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 9});
  image.insert(image.end(), {255, 255, 255, 0, 0, 0, 0, 255, 200, 100, 50, 1});
  for (const char* text :
       {R"({"hueSaturation":{"hue":20,"saturation":15}})", R"({"hueSaturation":{"hue":-359.5,"lightness":-40}})",
        R"({"hueSaturation":{"hue":350,"saturation":-60,"lightness":30}})",
        R"({"hueSaturation":{"hue":725,"saturation":100}})", R"({"vibrance":{"vibrance":60,"saturation":-20}})",
        R"({"vibrance":{"vibrance":-35}})"}) {
    const ImageCorrectionParameters p = correction_record(text);
    // Both pixel functions are built from the same record as the image run, so any difference
    // comes from how the image is processed and not from the settings.
    const correction::HueSaturation hsl(p.hueSaturation);
    const correction::Vibrance vibrance(p.vibrance);
    // Each record sets only one of the two stages, so a single pixel function accounts for the
    // whole output. A record with both would need them chained in the pipeline's order.
    const bool on_hsl = hue_saturation_active(p.hueSaturation);
    const Bytes out = apply_image_correction(image, p).value();
    for (std::size_t i = 0; i < image.size(); i += 4) {
      const auto want = on_hsl ? hsl(image[i], image[i + 1], image[i + 2]) : vibrance(image[i], image[i + 1], image[i + 2]);
      // Compares exact bytes with no tolerance: the code that handles several pixels at once must
      // round just as the single-pixel function does.
      ASSERT_EQ((correction::Bytes3{out[i], out[i + 1], out[i + 2]}), want) << text << " at pixel " << i / 4;
      ASSERT_EQ(out[i + 3], image[i + 3]);
    }
  }
}

TEST(ImageCorrection, CurvePointsAreSortedAndThinned) {
  // Reduces the points to their x values, which is enough to see which ones were kept and in what
  // order.
  const auto xs = [](const std::vector<CurvePoint>& pts) {
    std::vector<float> o;
    for (const auto& p : pts) o.push_back(p.x);
    return o;
  };
  // A point too close to the last kept one is dropped, and the earlier one wins: 100.3 goes
  // because of 100. The distance counts from the last kept point, so 100.6 stays, being 0.6 past
  // 100, although it is only 0.3 past the dropped one.
  EXPECT_EQ(xs(correction::prepare_curve_points({{0, 0}, {100, 100}, {100.3f, 200}, {100.6f, 50}, {255, 255}})),
            (std::vector<float>{0, 100, 100.6f, 255}));
  // Sorting comes first. In the given order 0.4 follows 0 and 0.8; once sorted it lies 0.4 after 0
  // and is dropped, while 0.8 stays.
  EXPECT_EQ(xs(correction::prepare_curve_points({{0.8f, 1}, {0, 0}, {0.4f, 9}})), (std::vector<float>{0, 0.8f}));
}

TEST(ImageCorrection, TheKernelRunsTheActiveStagesAndTheCpusTables) {
  const auto stages = [](const std::string& text) { return build_image_correction_stages(correction_record(text)); };
  // Wraps a point list into a curves record, on the combined channel unless another is named.
  const auto curve = [&](const char* points, const char* channel = "rgb") {
    return stages(std::string(R"({"curves":{"channel":")") + channel + R"(","points":)" + points + "}}");
  };
  EXPECT_EQ(stages("{}").active, 0u);
  // Levels shows up as the tone bit, and a small vibrance saturation sets a bit of its own. The
  // masks are compared whole, so any additional stage would fail the test.
  EXPECT_EQ(stages(R"({"levels":{"gamma":1.5},"vibrance":{"saturation":3},"exposure":{"offset":0.0005}})").active,
            gpu::kStageTone | gpu::kStageVibrance);
  EXPECT_EQ(stages(R"({"blackAndWhite":{"reds":41}})").active, gpu::kStageBlackWhite);
  // The identity pair leaves the stage off on the luminance channel too, and the next line allows
  // a point to be off by less than 0.001.
  EXPECT_EQ(curve(R"([{"x":0,"y":0},{"x":255,"y":255}])", "l").active, 0u);
  EXPECT_EQ(curve(R"([{"x":0,"y":0.0005},{"x":255,"y":255}])").active, 0u);
  // Three points on the identity line are a curve: the table is the identity.
  const auto identity = curve(R"([{"x":0,"y":0},{"x":128,"y":128},{"x":255,"y":255}])", "g");
  EXPECT_EQ(identity.active, gpu::kStageTone);
  // An entry packs the outputs for one input value: red in the low byte, green in bits 8 to 15,
  // blue in bits 16 to 23. Entry 128 of the identity is therefore 0x808080.
  for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(identity.tone[i], i | i << 8 | i << 16);
  // Exposure, levels on blue and a curve on red compose channel by channel, in the pipeline's
  // order: entry v is what the CPU pipeline makes of the grey v.
  const char* composed = R"({"exposure":{"exposure":0.5,"offset":-4},"levels":{"channel":"b","inWhite":200,"gamma":0.7},
      "curves":{"channel":"r","points":[{"x":0,"y":30},{"x":128,"y":90},{"x":255,"y":250}]}})";
  const auto tone = stages(composed);
  // Exposure, levels and curves together set just one bit, because they are folded into a single
  // table.
  EXPECT_EQ(tone.active, gpu::kStageTone);
  std::vector<Px> all;
  // Grey v puts the same input into all three channels, so one image of 256 pixels reads out the
  // three tables of the CPU pipeline at once.
  for (int v = 0; v < 256; ++v) all.push_back({v, v, v});
  const std::vector<Px> cpu = run(composed, all);
  // Packs the CPU's bytes in the table's layout before comparing, red lowest, and names the input
  // value on failure.
  for (std::uint32_t v = 0; v < 256; ++v)
    ASSERT_EQ(tone.tone[v], std::uint32_t(cpu[v][0] | cpu[v][1] << 8 | cpu[v][2] << 16)) << v;
}

// The kernel has no curves: any curve but the identity pair (within 0.001) declines the block,
// whatever the channel, so the effect runs on the CPU.
TEST(ImageCorrection, TheKernelBlockIsDeclinedExactlyWhenTheCurvesAreNotTheIdentityPair) {
  // The last column tells whether a block is expected. Three points on the identity line and the
  // reversed pair are both declined, though neither would change a pixel: the decision looks at
  // the points as given and not at the curve they describe.
  const struct {
    const char* points;
    const char* channel;
    bool built;
  } cases[] = {
      {R"([{"x":0,"y":0},{"x":255,"y":255}])", "rgb", true},
      {R"([{"x":0,"y":0.0005},{"x":254.9995,"y":255}])", "l", true},
      {R"([{"x":0,"y":0},{"x":128,"y":128},{"x":255,"y":255}])", "g", false},
      {R"([{"x":255,"y":255},{"x":0,"y":0}])", "rgb", false},
      {R"([{"x":0,"y":40},{"x":255,"y":255}])", "l", false},
      {R"([{"x":0,"y":5},{"x":128,"y":140},{"x":255,"y":250}])", "r", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"curves":{"channel":")") + c.channel + R"(","points":)" + c.points + "}}";
    // Only the presence of a block matters here, so the 4 by 3 size is arbitrary.
    EXPECT_EQ(build_image_correction_gpu_params(correction_record(text), 4, 3).has_value(), c.built) << text;
  }
  // A record without any curves also counts as the identity and gets a block.
  EXPECT_TRUE(build_image_correction_gpu_params({}, 4, 3).has_value());
}

TEST(ImageCorrection, TheKernelBlockIsFilledInTheKernelsUnits) {
  // Several values are out of range or contradictory on purpose, so the checks below see the
  // limits applied on the host, before the kernel gets the block. There are no curves in the
  // record, since those could decline it.
  const auto block = build_image_correction_gpu_params(
      correction_record(R"({"levels":{"inBlack":200,"inWhite":100,"gamma":2,"channel":"b"},
                 "brightnessContrast":{"brightness":150,"contrast":-100},"photoFilter":{"density":150},
                 "blackAndWhite":{"tintStrength":3},"channelMixer":{"outputGreen":{"red":0,"green":100,"blue":0,"constant":100},"monochrome":true},
                 "selectiveColor":{"whites":{"cyan":50,"magenta":-20,"yellow":0,"black":10}}})"),
      33, 7);
  // The block is optional, and the next line dereferences it.
  ASSERT_TRUE(block);
  const auto& g = *block;
  EXPECT_EQ(g.width, 33u);
  EXPECT_EQ(g.height, 7u);
  // Channels are passed as numbers, with `b` as 3.
  EXPECT_EQ(g.levels_channel, 3u);
  EXPECT_EQ(g.channel_mono, 1u);
  EXPECT_EQ(g.levels[0], 200);
  // The record asks for white at 100, below black at 200. White is raised to black + 1, so the
  // input range is never zero or negative when it is divided by.
  EXPECT_EQ(g.levels[1], 201);
  // Gamma is stored as its reciprocal, 1 / 2, ready to be used as an exponent.
  EXPECT_EQ(g.levels[2], 0.5f);
  // Contrast -100 becomes a factor of 0, in line with the CPU case where every grey ends at 128.
  EXPECT_EQ(g.brightness[0], 0.0f);
  // Brightness 150 is limited to 100 first, and 100 corresponds to an offset of 127 byte steps.
  EXPECT_EQ(g.brightness[1], 127.0f);
  // Percentages are held as fractions, limited to 1: a density of 150 ends at 1.0. The tint
  // strength of 3, already a fraction, is limited in the same way.
  EXPECT_EQ(g.photo_filter[3], 1.0f);
  EXPECT_EQ(g.black_white_tint[3], 1.0f);
  EXPECT_EQ(g.black_white_weights_b[2], 1.0f);  // a tint strength turns the stage on
  // A mixer constant of 100 percent is a full channel, so it is stored as 255 in byte units,
  // unlike the fractions around it.
  EXPECT_EQ(g.mixer_g[3], 255.0f);
  // Row 6 holds the whites. The percentages are divided by 100 and keep their sign, so 50 becomes
  // 0.5 and -20 becomes -0.2.
  EXPECT_EQ(g.selective[6][0], 0.5f);
  EXPECT_EQ(g.selective[6][1], -0.2f);
  // This slot is the stage's switch and not a weight: 0 for a default record, and 1 as soon as the
  // tint differs, as the next check shows.
  EXPECT_EQ(build_image_correction_gpu_params({}, 1, 1)->black_white_weights_b[2], 0.0f);
  EXPECT_EQ(build_image_correction_gpu_params(correction_record(R"({"blackAndWhite":{"tintRed":1}})"), 1, 1)
                ->black_white_weights_b[2],
            1.0f);
  // A gamma of 0 has no reciprocal, so it falls back to 1, which leaves the tones alone.
  EXPECT_EQ(build_image_correction_gpu_params(correction_record(R"({"levels":{"gamma":0}})"), 1, 1)->levels[2], 1.0f);
  // A negative density is raised to 0, which matches the CPU case where -5 leaves grey 200
  // unchanged.
  EXPECT_EQ(
      build_image_correction_gpu_params(correction_record(R"({"photoFilter":{"density":-5}})"), 1, 1)->photo_filter[3],
      0.0f);
}

}  // namespace
}  // namespace qv::effects
