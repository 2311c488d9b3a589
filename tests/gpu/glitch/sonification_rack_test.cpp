// Sonification's filter rack against the formulas it implements, computed here in double
// precision on a small stream (within one 8-bit step), and the shape of its dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../gpu_fixture.hpp"
#include "effects/glitch/sonification_gpu.hpp"
#include "gpu/image_pass.hpp"
#include "json/text.hpp"

namespace qv::gpu {
namespace {

using testing::GpuTest;

// One workgroup covers 256 words, and x holds at most 65535 groups, so longer streams spill into
// further rows of y. The stride is the number of words in one full row, x * 256. For 70000000
// words, 273438 groups are needed; 273438 / 65535 rounds up to 5 rows of 65535 * 256 = 16776960
// words. The second and third cases sit on either side of the point where a single extra word
// opens a second row.
TEST(SonificationRack, DispatchStaysWithinTheWorkgroupLimit) {
  const struct {
    uint64_t words;
    uint32_t x, y, stride;
  } cases[] = {
      {1, 1, 1, 256},
      {256ull * 65535, 65535, 1, 16776960},
      {256ull * 65535 + 1, 65535, 2, 16776960},
      {70000000, 65535, 5, 16776960},
  };
  for (const auto& c : cases) {
    const RackDispatch d = sonification_rack_dispatch(c.words);
    EXPECT_EQ(d.x, c.x) << c.words;
    EXPECT_EQ(d.y, c.y) << c.words;
    EXPECT_EQ(d.x_stride, c.stride) << c.words;
  }
}

// The block through the rack on the shared device, read back.
Result<std::vector<uint8_t>> rack(const std::vector<uint8_t>& in, uint32_t w, uint32_t h,
                                  const SonificationParams& block) {
  return run_image_round_trip(
      "quorvane.gpu.sonification", in, w, h,
      [&](const GpuPipelineRegistry& registry, const GpuContext& ctx, CommandEncoder& encoder,
          const BufferHandle& input) { return run_gpu_sonification(registry, ctx, encoder, block, input, w, h); });
}

constexpr double kRate = 44100;

// The stream of layout 0 (every byte a sample) with the text's helpers.
struct Stream {
  const std::vector<uint8_t>& bytes;
  double phase = 0;
  long n() const { return long(bytes.size()); }
  // Maps a byte to -1..1, so 0 gives -1 and 255 gives 1. Positions outside the stream read as
  // silence, 0, rather than repeating the end sample.
  double x(long i) const { return i < 0 || i >= n() ? 0.0 : bytes[size_t(i)] / 127.5 - 1.0; }
  // Reads between samples by linear interpolation: q = 2.25 gives 0.75 * x(2) + 0.25 * x(3).
  // Between the last sample and n() the second term is already silence, so the value fades out
  // instead of stopping short.
  double art(double q) const {
    q += phase;
    if (q < 0 || q >= double(n())) return 0;
    const double f = std::floor(q), t = q - f;
    return x(long(f)) * (1 - t) + x(long(f) + 1) * t;
  }
  // Seven taps spaced k samples apart, weighted 1, 1/2, 1/3 and 1/4 outwards from the centre. The
  // divisor is the full weight, about 3.167, even where taps fall outside the stream, so the
  // result shrinks towards 0 at both ends.
  double smooth7(double i, double k) const {
    double sum = 0, weights = 0;
    for (int j = -3; j <= 3; ++j) sum += art(i + j * k) / (1.0 + std::abs(j)), weights += 1.0 / (1.0 + std::abs(j));
    return sum / weights;
  }
};

double sine(double f, double n) { return std::sin(2 * M_PI * std::max(f, 0.0) * n / kRate); }
// Tap spacing is a quarter of the period in whole samples: 3000 Hz has a period of 14.7 samples, a
// quarter is 3.675, and the spacing becomes 4. At 20000 Hz the quarter is about 0.55, which rounds
// to 1, the least spacing allowed.
double step_of(double f) { return std::max(1.0, std::nearbyint(kRate / std::clamp(f, 20.0, 20000.0) * 0.25)); }

TEST_F(GpuTest, SonificationRackFollowsItsFormulas) {
  const uint32_t w = 16, h = 4;
  std::vector<uint8_t> in(size_t(w) * h * 4);
  // The sum stays between 28 and 246, so the cast to a byte never wraps.
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(128 + 100 * std::sin(double(i) * 0.21) + (i % 7) * 3);
  using Formula = std::function<double(const Stream&, long)>;
  // Each formula spells out what the parameter text leaves to defaults, so a changed default fails
  // here too. The echo gives only its delay: 2 ms at 44100 Hz is 88.2 samples, read as 88, while
  // the factors 0.8, 0.3 and 0.9 come from the filled-in record.
  const struct {
    const char* parameters;
    Formula y;
  } cases[] = {
      {R"({"effectType":"echo","delay":2,"delayUnit":"ms"})",
       [](const Stream& s, long i) { return (s.x(i) * 0.8 + s.art(double(i) - 88) * 0.3) * 0.9; }},
      {R"({"effectType":"tremolo","freq":2000,"freqUnit":"Hz","depth":0.8})",
       [](const Stream& s, long i) { return s.x(i) * (1 - 0.8 * (0.5 + 0.5 * sine(2000, double(i)))); }},
      {R"({"effectType":"acrusher","bits":3})",
       [](const Stream& s, long i) {
         // Three bits leave 8 levels, 0 to 7, on the 0..1 scale. Halves go to the even level under
         // the default rounding mode: a sample of 0 becomes 3.5, then 4, and comes back as 2 * 4/7
         // - 1 = 0.143.
         const double q = std::nearbyint((std::clamp(s.x(i), -1.0, 1.0) * 0.5 + 0.5) * 7) / 7;
         return 2 * q - 1;
       }},
      {R"({"effectType":"lowpass","frequency":3000,"frequencyUnit":"Hz"})",
       [](const Stream& s, long i) { return s.smooth7(double(i), step_of(3000)); }},
      {R"({"effectType":"highpass","frequency":3000,"frequencyUnit":"Hz"})",
       [](const Stream& s, long i) { return s.x(i) - s.smooth7(double(i), step_of(3000)); }},
      {R"({"effectType":"time_stretch","tempo":1.5})", [](const Stream& s, long i) { return s.art(double(i) * 1.5); }},
      {R"({"effectType":"distortion","amount":0.3})",
       [](const Stream& s, long i) { return std::tanh(s.x(i) * 3.4) / std::tanh(3.4); }},
      {R"({"effectType":"bass","gain":6})",
       [](const Stream& s, long i) {
         // A gain of 6 dB is a factor of about 1.995. The dry sample already supplies one part, so
         // only the remaining 0.995 of the smoothed signal is added.
         return s.x(i) + s.smooth7(double(i), step_of(110)) * (std::pow(10.0, 6.0 / 20) - 1);
       }},
  };
  for (const auto& c : cases) {
    const auto record = effects::sonification_parameters_from_value(json::parse(c.parameters).value());
    ASSERT_TRUE(record.ok());
    auto block = effects::build_sonification_gpu_params(*record, w, h);
    ASSERT_TRUE(block.ok()) << block.error();
    auto out = rack(in, w, h, *block);
    ASSERT_TRUE(out.ok()) << out.error();
    const Stream stream{in};
    int worst = 0;
    for (long i = 0; i < stream.n(); ++i) {
      const double y = c.y(stream, i);
      // Turns the sample back into a byte with rounding: y = 0 gives 128, y = -1 gives 0. The
      // clamp comes before the conversion because y = 1 reaches 255.5 and the echo or bass can go
      // beyond that.
      const int expected = int(std::floor(std::clamp((y + 1) * 127.5 + 0.5, 0.0, 255.0)));
      worst = std::max(worst, std::abs(expected - int((*out)[size_t(i)])));
    }
    EXPECT_LE(worst, 1) << c.parameters;
  }
}

TEST_F(GpuTest, SonificationRackKeepsAlphaOutsideThePackedLayout) {
  const uint32_t w = 9, h = 5;
  std::vector<uint8_t> in(size_t(w) * h * 4);
  // 53 is odd, so the 180 bytes are all different; an alpha value taken from another pixel or
  // channel cannot pass as the right one.
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 53 + 7);
  // Both ways of leaving alpha out of the samples, each with the default scan and with a tilted
  // one.
  for (const char* text : {R"({"effectType":"lowpass","frequency":900,"frequencyUnit":"Hz","ignoreAlpha":true})",
                           R"({"effectType":"lowpass","frequency":900,"frequencyUnit":"Hz","processingMode":)"
                           R"("per_channel"})",
                           R"({"effectType":"lowpass","frequency":900,"frequencyUnit":"Hz","ignoreAlpha":true,)"
                           R"("scanDirection":-45})",
                           R"({"effectType":"lowpass","frequency":900,"frequencyUnit":"Hz","processingMode":)"
                           R"("per_channel","scanDirection":100})"}) {
    const auto record = effects::sonification_parameters_from_value(json::parse(text).value());
    auto block = effects::build_sonification_gpu_params(*record, w, h);
    ASSERT_TRUE(block.ok()) << block.error();
    auto out = rack(in, w, h, *block);
    ASSERT_TRUE(out.ok()) << out.error();
    // Without this check, a rack that merely copied its input would pass the alpha test below.
    EXPECT_NE(*out, in) << text;
    for (size_t i = 3; i < in.size(); i += 4) EXPECT_EQ((*out)[i], in[i]) << text << " at " << i / 4;
  }
}

// A rack that changes no sample (an echo without its echo) along a tilted scan gives the picture
// back: there and back, the scan resamples a linear ramp to within one step inside, and to within
// two on the picture's edges, where the frame reaches half a pixel past it and holds pixels the
// scan never read.
TEST_F(GpuTest, SonificationTiltedScanWithAnIdentityRackGivesThePictureBack) {
  const uint32_t w = 33, h = 31;
  std::vector<uint8_t> in(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &in[(size_t(y) * w + x) * 4];
      // The ramps stay in range over the whole 33x31 picture; alpha peaks at 100 + 64 + 90 = 254.
      // A wrapped byte would break the linearity the tolerances rely on.
      p[0] = uint8_t(20 + x * 6), p[1] = uint8_t(230 - x * 3 - y * 2), p[2] = uint8_t(40 + y * 5);
      p[3] = uint8_t(100 + x * 2 + y * 3);
    }
  for (const char* mode : {"", R"(,"ignoreAlpha":true)", R"(,"processingMode":"per_channel")"})
    for (const double angle : {-45.0, 30.0, 90.0, 200.0}) {
      const std::string text = R"({"effectType":"echo","inGain":1,"outGain":1,"decay":0,"scanDirection":)" +
                               std::to_string(angle) + mode + "}";
      const auto record = effects::sonification_parameters_from_value(json::parse(text).value());
      auto block = effects::build_sonification_gpu_params(*record, w, h);
      ASSERT_TRUE(block.ok()) << block.error();
      auto out = rack(in, w, h, *block);
      ASSERT_TRUE(out.ok()) << out.error();
      int edge = 0, inside = 0, alpha_moved = 0;
      for (size_t i = 0; i < in.size(); ++i) {
        const uint32_t x = uint32_t(i / 4 % w), y = uint32_t(i / 4 / w);
        const int d = std::abs(int((*out)[i]) - int(in[i]));
        // Binds to one of the two maxima, so the update below lands in the edge or the inside
        // figure.
        int& worst = x == 0 || y == 0 || x == w - 1 || y == h - 1 ? edge : inside;
        worst = std::max(worst, d);
        alpha_moved += i % 4 == 3 && d != 0;
      }
      EXPECT_LE(inside, 1) << text;
      EXPECT_LE(edge, 2) << text;
      // With the empty mode alpha is a sample like the others and may move within the tolerances,
      // so it is held exact only for the two other modes.
      if (*mode) EXPECT_EQ(alpha_moved, 0) << text << ": alpha is no sample";
    }
}

}  // namespace
}  // namespace qv::gpu
