// Sonification: the rotated scan canvas, the process settings and FFmpeg filter texts, and the
// picture through the real FFmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numbers>

#include "../cpu_effect_call.hpp"
#include "effects/glitch/sonification_canvas.hpp"
#include "effects/glitch/sonification_filter.hpp"
#include "gpu/context.hpp"
#include "json/text.hpp"
#include "utils/process.hpp"

namespace qv::effects {
namespace {

SonificationParameters sonification_record(std::string_view text) {
  return std::move(sonification_parameters_from_value(std::move(json::parse(text)).value())).value();
}

Bytes numbered(std::size_t pixels) {
  Bytes px(pixels * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 29 + 7);
  return px;
}

TEST(RotateIntoCanvas, CopiesBordersAndTheInclusiveLastColumn) {
  const Bytes src = numbered(4 * 3);
  const auto same = rotate_into_canvas(src, 4, 3, 4, 3, 0);
  EXPECT_EQ(same.pixels, src);
  EXPECT_EQ(same.mask, Bytes(12, 1));
  // A row of three in a canvas of five: a zero border, and the last column sampled exactly.
  const Bytes row = numbered(3);
  const auto wide = rotate_into_canvas(row, 3, 1, 5, 1, 0);
  Bytes want(20, 0);
  std::copy(row.begin(), row.end(), want.begin() + 4);
  EXPECT_EQ(wide.pixels, want);
  EXPECT_EQ(wide.mask, (Bytes{0, 1, 1, 1, 0}));
  // Half a pixel across: the mean of neighbours, rounded half away from zero.
  const Bytes pair{10, 0, 255, 255, 21, 1, 0, 255};
  const auto half = rotate_into_canvas(pair, 2, 1, 1, 1, 0);
  EXPECT_EQ(half.pixels, (Bytes{16, 1, 128, 255}));
}

TEST(ResolveSonificationSettings, PictureLengthsBecomeTimesAndRates) {
  const auto ms = [](std::string_view text, std::uint32_t w, std::uint32_t h, std::uint32_t s) {
    return resolve_sonification_settings(sonification_record(text), w, h, false, w, s).values;
  };
  // 10 % of 50 is 5 px; 5 px of 3 samples is 15 samples.
  EXPECT_FLOAT_EQ(*ms(R"({"effectType":"echo","delay":10})", 100, 50, 3).delay, 15.0f * 1000 / 44100);
  EXPECT_FLOAT_EQ(*ms(R"({"effectType":"echo","delay":10,"delayUnit":"ms"})", 100, 50, 3).delay, 10.0f);
  EXPECT_FLOAT_EQ(*ms(R"({"effectType":"vibrato","depth":100,"depthUnit":"px"})", 9, 9, 4).depth,
                  400.0f * 1000 / 44100 / 20);
  EXPECT_FLOAT_EQ(*ms(R"({"effectType":"vibrato","depth":1000,"depthUnit":"px"})", 9, 9, 4).depth, 1.0f);
  EXPECT_FLOAT_EQ(*ms(R"({"effectType":"lowpass","frequency":1})", 400, 400, 4).frequency, 689.0625f);
  EXPECT_FLOAT_EQ(*ms(R"({"effectType":"tremolo","freq":2,"freqUnit":"px"})", 9, 9, 1).freq, 22050.0f);
  EXPECT_FLOAT_EQ(*ms(R"({"effectType":"chorus","speed":0,"speedUnit":"px"})", 9, 9, 1).speed, 44100.0f);
  // Other processes keep the value as given; an absent value stays absent.
  EXPECT_FLOAT_EQ(*ms(R"({"effectType":"bass","delay":10})", 100, 50, 3).delay, 10.0f);
  EXPECT_FALSE(ms(R"({"effectType":"echo"})", 100, 50, 3).delay.has_value());
  const auto phase =
      resolve_sonification_settings(sonification_record(R"({"effectType":"echo","phase":-2.25})"), 8, 8, true, 10, 3);
  EXPECT_FLOAT_EQ(phase.phase_fraction, 0.75f);
  EXPECT_FLOAT_EQ(phase.phase_offset, 22.5f);
}

TEST(BuildFfmpegAudioFilter, EveryProcessWithItsDefaultsAndClamps) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"effectType":"echo"})", "aecho=0.8:0.9:1000:0.3"},
      // aecho delays by whole samples and takes no fewer than one: the nearest whole sample
      // (560 of 12.7 ms), one sample for a zero delay, and no more than its 90000 ms.
      {R"({"effectType":"echo","delay":12.7,"delayUnit":"ms"})", "aecho=0.8:0.9:12.698413:0.3"},
      {R"({"effectType":"echo","delay":0})", "aecho=0.8:0.9:0.022675738:0.3"},
      {R"({"effectType":"echo","delay":-4,"delayUnit":"ms"})", "aecho=0.8:0.9:0.022675738:0.3"},
      {R"({"effectType":"echo","delay":2e5,"delayUnit":"ms"})", "aecho=0.8:0.9:89999.984:0.3"},
      {R"({"effectType":"bass"})", "bass=g=5:f=110"},
      {R"({"effectType":"treble","gain":-3.5})", "treble=g=-3.5:f=5000"},
      {R"({"effectType":"phaser","delay":9,"delayUnit":"ms","decay":2})",
       "aphaser=in_gain=0.8:out_gain=0.7:delay=5:decay=0.99"},
      {R"({"effectType":"chorus"})", "chorus=0.7:0.9:55:0.4:0.25:2"},
      {R"({"effectType":"flanger"})", "flanger=delay=0:depth=2:regen=0:width=71:speed=0.5:shape=0"},
      {R"({"effectType":"flanger","regen":1,"shape":"triangle"})",
       "flanger=delay=0:depth=2:regen=95:width=71:speed=0.5:shape=1"},
      {R"({"effectType":"vibrato"})", "vibrato=f=5:d=0.5"},
      {R"({"effectType":"tremolo","freq":0,"freqUnit":"Hz","depth":3,"depthUnit":"x"})", "tremolo=f=0.1:d=1"},
      {R"({"effectType":"distortion"})", "aexciter=level_in=1:level_out=1:amount=0.5"},
      {R"({"effectType":"acrusher","bits":40,"levelIn":0})",
       "acrusher=level_in=0.015625:level_out=1:bits=16:mix=1:mode=lin"},
      {R"({"effectType":"time_stretch","tempo":9})", "atempo=2"},
      {R"({"effectType":"compressor"})",
       "acompressor=attack=20:release=250:threshold=-20dB:ratio=2:knee=2.8284202dB:makeup=0dB"},
      {R"({"effectType":"highpass"})", "highpass=f=500"},
      {R"({"effectType":"lowpass"})", "lowpass=f=5000"},
  };
  for (const auto& [text, want] : cases) {
    auto filter =
        build_ffmpeg_audio_filter(resolve_sonification_settings(sonification_record(text), 100, 100, false, 100, 4));
    ASSERT_TRUE(filter.ok()) << text;
    EXPECT_EQ(*filter, want) << text;
  }
  EXPECT_EQ(build_ffmpeg_audio_filter({sonification_record(R"({"effectType":"reverb"})")}).error(),
            "Unknown FFmpeg effect type: reverb");
}

bool has_ffmpeg() { return find_on_path("ffmpeg").has_value(); }

// A horizontal ramp with a varying alpha: smooth enough that the rotated scan's two bilinear
// passes keep it, so a filter that passes the signal through gives the picture back, to its
// edges (where the frame holds pixels the scan never read), and alpha that is no sample exactly.
Bytes ramp(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(40 + x * 4), p[1] = std::uint8_t(200 - x * 3), p[2] = 90, p[3] = std::uint8_t(150 + y);
    }
  return px;
}

int sonification_max_difference(const Bytes& a, const Bytes& b, std::uint32_t w, std::uint32_t h, std::uint32_t inset) {
  int d = 0;
  for (std::uint32_t y = inset; y + inset < h; ++y)
    for (std::uint32_t x = inset; x + inset < w; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::size_t i = (std::size_t(y) * w + x) * 4 + c;
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
      }
  return d;
}

TEST(RunSonificationEffect, ANeutralFilterGivesThePictureBackAlongAnyScan) {
  if (!has_ffmpeg()) GTEST_SKIP() << "no ffmpeg on PATH";
  const std::uint32_t w = 24, h = 16;
  const Bytes in = ramp(w, h);
  for (const char* text : {R"({"effectType":"treble","gain":0})",
                           R"({"effectType":"treble","gain":0,"scanDirection":-45})",
                           R"({"effectType":"treble","gain":0,"ignoreAlpha":true,"scanDirection":360})",
                           R"({"effectType":"treble","gain":0,"processingMode":"per_channel","scanDirection":45})",
                           R"({"effectType":"treble","gain":0,"ignoreAlpha":true,"scanDirection":-120})"}) {
    auto out = qv::testing::run_cpu_effect("sonification", text, in, w, h);
    ASSERT_TRUE(out.ok()) << text << ": " << out.error();
    ASSERT_EQ(out->size(), in.size());
    EXPECT_LE(sonification_max_difference(*out, in, w, h, 0), 2) << text;
    if (std::string_view(text).find("ignoreAlpha") != std::string_view::npos ||
        std::string_view(text).find("per_channel") != std::string_view::npos)
      for (std::size_t i = 3; i < in.size(); i += 4) ASSERT_EQ((*out)[i], in[i]) << text << " alpha at " << i / 4;
  }
}

TEST(RunSonificationEffect, ProcessesChangeColoursAndAlphaOnlyWhereTheModeSays) {
  if (!has_ffmpeg()) GTEST_SKIP() << "no ffmpeg on PATH";
  const std::uint32_t w = 24, h = 16;
  const Bytes in = numbered(std::size_t(w) * h);
  const auto run = [&](std::string_view text) {
    auto out = qv::testing::run_cpu_effect("sonification", text, in, w, h);
    EXPECT_TRUE(out.ok()) << text << ": " << (out.ok() ? "" : out.error());
    return out.ok() ? *out : Bytes{};
  };
  const auto alpha_kept = [&](const Bytes& out) {
    for (std::size_t i = 3; i < in.size(); i += 4)
      if (out[i] != in[i]) return false;
    return true;
  };
  const Bytes kept = run(R"({"effectType":"lowpass","frequency":300,"frequencyUnit":"Hz","ignoreAlpha":true})");
  EXPECT_NE(kept, in);
  EXPECT_TRUE(alpha_kept(kept));
  EXPECT_EQ(run(R"({"effectType":"lowpass","frequency":300,"frequencyUnit":"Hz","ignoreAlpha":true})"), kept)
      << "the same settings give the same bytes";
  EXPECT_FALSE(alpha_kept(run(R"({"effectType":"lowpass","frequency":300,"frequencyUnit":"Hz"})")));
  EXPECT_TRUE(alpha_kept(run(R"({"effectType":"echo","delay":5,"delayUnit":"ms","processingMode":"per_channel"})")));
  EXPECT_EQ(run(R"({"effectType":"echo","delay":5,"delayUnit":"ms","scanDirection":-90})"),
            run(R"({"effectType":"echo","delay":5,"delayUnit":"ms","scanDirection":270})"));
}

// An echo of the delayed signal alone (no dry part, full decay) moves every sample its delay
// along the scan: d pixels are d x s samples, so each pixel shows the one d before it, and the
// first d pixels the zero sample (byte 128). Delays of a pixel or two are well under the
// millisecond that the FFmpeg path once truncated to zero; one sample is aecho's least delay.
TEST(RunSonificationEffect, AnEchoOfAFewPixelsDelaysTheScanByThemOnEitherPath) {
  if (!gpu::shared_gpu_device().ok() && !has_ffmpeg()) GTEST_SKIP() << "neither a device nor ffmpeg";
  const std::uint32_t w = 7, h = 2;
  const Bytes in = numbered(std::size_t(w) * h);
  struct Case {
    const char* parameters;
    std::size_t pixels;  // the delay
    bool alpha_delayed;  // alpha is a sample of the signal
  };
  for (const auto& c : {
           Case{R"({"delay":1,"delayUnit":"px"})", 1, true},
           Case{R"({"delay":2,"delayUnit":"px","ignoreAlpha":true})", 2, false},
           Case{R"({"delay":1,"delayUnit":"px","processingMode":"per_channel"})", 1, false},
       }) {
    const std::string text = std::string(R"({"effectType":"echo","inGain":0,"outGain":1,"decay":1,)") +
                             (c.parameters + 1);
    auto out = qv::testing::run_cpu_effect("sonification", text, in, w, h);
    ASSERT_TRUE(out.ok()) << text << ": " << out.error();
    Bytes want = in;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (i % 4 == 3 && !c.alpha_delayed) continue;
      want[i] = i < c.pixels * 4 ? 128 : in[i - c.pixels * 4];
    }
    EXPECT_EQ(*out, want) << text;
  }
}

TEST(RunSonificationEffect, Errors) {
  const Bytes px = numbered(4);
  EXPECT_EQ(qv::testing::run_cpu_effect("sonification", R"({"effectType":"reverb"})", px, 2, 2).error(),
            "Unknown effect type: reverb");
  EXPECT_EQ(qv::testing::run_cpu_effect("sonification", R"({"effectType":"echo"})", px, 3, 2).error(),
            "Sonification input dimensions do not match its RGBA buffer");
  auto empty = qv::testing::run_cpu_effect("sonification", R"({"effectType":"echo"})", Bytes{}, 0, 2);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // A zero delay renders on either path: the rack reads the sample itself, FFmpeg's echo is held
  // at its one sample.
  if (gpu::shared_gpu_device().ok() || has_ffmpeg()) {
    auto zero = qv::testing::run_cpu_effect("sonification", R"({"effectType":"echo","delay":0})", px, 2, 2);
    EXPECT_TRUE(zero.ok()) << zero.error();
  }
  // What follows is FFmpeg's path, which runs only without a device.
  if (gpu::shared_gpu_device().ok()) return;
  if (has_ffmpeg()) {
    auto rejected = qv::testing::run_cpu_effect("sonification", R"({"effectType":"echo","inGain":2})", px, 2, 2);
    ASSERT_FALSE(rejected.ok());
    EXPECT_TRUE(rejected.error().starts_with("FFmpeg failed with exit code: Some(")) << rejected.error();
    EXPECT_NE(rejected.error().find("\nFilter: aecho=2:0.9:1000:0.3\nError: "), std::string::npos) << rejected.error();
  }
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  auto missing = qv::testing::run_cpu_effect("sonification", R"({"effectType":"echo"})", px, 2, 2);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("GPU sonification failed (")) << missing.error();
  EXPECT_TRUE(missing.error().ends_with("); FFmpeg path not provided for fallback")) << missing.error();
}

}  // namespace
}  // namespace qv::effects
