// Frames read in the video's own pixel format and converted here must equal ffmpeg's own RGBA
// decode and scale byte for byte, over the pixel formats, matrices, ranges and shapes a user's
// files bring.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "commands/ffmpeg_run.hpp"
#include "utils/process.hpp"
#include "video/media_probe.hpp"
#include "video/native_frames.hpp"
#include "video/video_frame_decode.hpp"
#include "video/video_source.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Makes a set of small clips with ffmpeg, then decodes each one twice: once straight to RGBA, and
// once as raw frames in the clip's own pixel format that go through NativeFrameConverter. The two
// results are compared byte by byte. A row of the table both builds its file and says what the
// probe and the format choice must answer for it, so the rows drive setup and test alike. The
// format choice is also tested alone, on metadata filled in by hand.
struct NativeClip {
  const char* name;
  const char* size;
  std::vector<std::string> encode;
  // Matched against the probe, so it can differ from the encoder's -pix_fmt: full_bt601.mp4 is
  // encoded as yuv420p with full range and is expected back as yuvj420p.
  const char* pix_fmt;  // as the decoder gives it
  bool read_native = true;
  // A percentage of the display size: 75 turns 320x240 into 240x180.
  std::uint8_t bucket = 100;  // the decode scale
};

constexpr int kFrames = 5;

const std::vector<NativeClip>& native_clips() {
  // Static, because the encoding threads keep references to single rows.
  static const std::vector<NativeClip> all = {
      {"bt709.mp4", "128x72",  // every plane row aligned: converted where it is read
      
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
        "bt709", "-color_range", "tv"},
       "yuv420p"},
      {"unspecified.mp4", "64x48", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "yuv420p"},
      {"full_bt601.mp4", "64x48",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_range", "pc"},
       "yuvj420p"},
      {"full.webm", "48x32",
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p", "-color_range", "pc",
        "-colorspace", "bt709"},
       "yuv420p"},
      {"odd.webm", "37x23", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p"},
       "yuv420p"},
      {"odd444.mp4", "33x17", {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-colorspace", "bt709"}, "yuv444p"},
      // 4 bytes a pixel, as many as RGBA: ffmpeg converts it.
      {"prores.mov", "48x32", {"-c:v", "prores_ks", "-profile:v", "2"}, "yuv422p10le", false},
      {"anamorphic.mp4", "32x32", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-vf", "setsar=3/2"}, "yuv420p"},
      {"turned.mp4", "64x48", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-metadata:s:v:0", "rotate=90"}, "yuv420p"},
      // Scaled down in both directions, in slices on several threads.
      {"scaled.mp4", "320x240", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "yuv420p", true, 75},
  };
  return all;
}

class NativeFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps two runs at the same time from sharing, and deleting, one directory.
    dir = fs::temp_directory_path() / ("qv-native-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::thread> makers;
    for (const NativeClip& c : native_clips())
      makers.emplace_back([&c] {
        std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("testsrc2=s=") + c.size + ":r=30",
                                         "-frames:v", std::to_string(kFrames)};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        // The output path comes last, since ffmpeg applies the options between the input and an
        // output to that output.
        args.push_back((dir / c.name).string());
        testing::ffmpeg(args);
      });
    // Every file is complete before the first test probes it.
    for (auto& t : makers) t.join();
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  static inline fs::path dir;
};

TEST_F(NativeFrames, ConvertedFramesEqualFfmpegsOwnRgbaDecode) {
  for (const NativeClip& c : native_clips()) {
    SCOPED_TRACE(c.name);
    auto meta = probe_video_stream("ffprobe", (dir / c.name).string());
    ASSERT_TRUE(meta.ok()) << meta.error();
    // Stops here if the encoder produced another format, since the comparison would then cover a
    // case the row does not name.
    ASSERT_EQ(meta->pixFmt, c.pix_fmt);
    const auto [w, h] = video_decode_size(*meta, c.bucket);
    const auto format = native_frame_format(*meta, w, h);
    ASSERT_EQ(bool(format), c.read_native);
    if (!format) continue;
    // As a batch decode converts (slices on the usable CPUs) and as a stream does (one thread).
    auto converter = NativeFrameConverter::create(*meta, *format, w, h);
    auto single = NativeFrameConverter::create(*meta, *format, w, h, 1);
    ASSERT_TRUE(converter.ok()) << converter.error();
    ASSERT_TRUE(single.ok()) << single.error();

    VideoDecodeRequest request{.ffmpeg = "ffmpeg", .video_path = (dir / c.name).string(), .frame_count = kFrames,
                               .width = w, .height = h, .frame_rate = meta->avgFrameRate, .exact_seek = true};
    // Decoded while native_pix_fmt is still unset, which makes this the RGBA side. The same
    // request is changed below for the native side, so the order matters.
    auto expected = decode_video_frames(request);
    ASSERT_TRUE(expected.ok()) << expected.error();
    ASSERT_EQ(expected->size(), std::size_t(kFrames));

    request.native_pix_fmt = format->pix_fmt;
    ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    auto raw = run_process(video_decode_args(request), options);
    ASSERT_TRUE(raw.ok() && raw->success()) << (raw.ok() ? raw->err : raw.error());
    // Five yuv420p frames of 64x48 are 5 * 4608 = 23040 bytes. An exact total means no padding
    // between frames, which the offsets i * frame_bytes below depend on.
    ASSERT_EQ(raw->out.size(), format->frame_bytes * kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const auto* packed = reinterpret_cast<const std::uint8_t*>(raw->out.data()) + i * format->frame_bytes;
      // From the converter's own aligned input, and from a buffer of any alignment.
      std::copy_n(packed, format->frame_bytes, (*converter)->input().data());
      // Four conversions a frame: two sources by two converters. The aligned input belongs to the
      // first converter, and the single-threaded one reads from it too.
      for (const std::uint8_t* from : {static_cast<const std::uint8_t*>((*converter)->input().data()), packed})
        for (NativeFrameConverter* with : {converter->get(), single->get()}) {
          Bytes rgba(std::size_t(w) * h * 4);
          ASSERT_TRUE(with->convert(from, rgba.data()).ok());
          // Counted rather than checked byte by byte, so a bad frame gives one failure with its
          // extent.
          std::size_t differing = 0;
          for (std::size_t b = 0; b < rgba.size(); ++b) differing += rgba[b] != (*expected)[i][b];
          EXPECT_EQ(differing, 0u) << "frame " << i << " of " << w << "x" << h << (from == packed ? " (copied)" : "")
                                   << (with == single->get() ? " on one thread" : "");
        }
    }
  }
}

TEST(NativeFrameFormats, OnlyAFormatThatMovesFewerBytesIsRead) {
  VideoMetadata meta;
  meta.width = 1920;
  meta.height = 1080;
  meta.pixFmt = "yuv420p";
  auto f = native_frame_format(meta, 1920, 1080);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->frame_bytes, 1920u * 1080 * 3 / 2);
  // The native frame stays 3110400 bytes whatever the target size, while RGBA at 960x540 needs
  // only 2073600.
  EXPECT_FALSE(native_frame_format(meta, 960, 540)) << "a 4:2:0 frame larger than the RGBA it becomes";
  meta.rotation = 270;
  f = native_frame_format(meta, 1080, 1920);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 1080u) << "decoded after the turn";
  // Size and rotation stay as they were when yuv420p was accepted, so only the format name can
  // cause the refusal.
  for (const char* name : {"", "no_such_format", "pal8", "vaapi"}) {
    meta.pixFmt = name;
    EXPECT_FALSE(native_frame_format(meta, 1080, 1920)) << name;
  }
}

}  // namespace
}  // namespace qv
