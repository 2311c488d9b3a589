// Frame-exact decoding against videos made here by ffmpeg, each frame carrying its own number
// as a barcode: bit b of frame N is a white band at columns [b·w/8, (b+1)·w/8).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/support.hpp"
#include "commands/ffmpeg_run.hpp"
#include "commands/render_frames.hpp"
#include "effects/primitive/image_layer.hpp"
#include "image/color_convert.hpp"
#include "json/text.hpp"
#include "utils/process.hpp"
#include "video/media_probe.hpp"
#include "video/video_frame_decode.hpp"
#include "video/video_frame_fetch.hpp"
#include "video/video_source.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Harness;

// Encodes clips whose frames show their own number, then checks that seeking, scaling, caching and
// rendering each deliver the frame that was asked for. The fixture makes the files once per suite,
// the probe supplies size and rate, and the decoded pixels go either to read_barcode or to a
// comparison with a plain ffmpeg decode. VideoCommands reuses those files but goes through the
// application's commands, with a new harness for each test. Shell scripts replace ffmpeg where a
// decoder has to hang or fail.
struct Clip {
  const char* name;
  std::uint32_t width, height;      // as coded
  const char* rate;
  std::vector<std::string> encode;  // codec options and container
  // Such a clip is encoded under a "plain_" name first and then copied with a rotation tag, so its
  // displayed width and height are swapped.
  bool rotated = false;
};

// 2 to 3 s each, keyframes every 15 frames.
const std::vector<Clip>& clips() {
  static const std::vector<Clip> all = {
      {"bframes.mp4", 64, 48, "30", {"-c:v", "libx264", "-bf", "3", "-g", "15", "-pix_fmt", "yuv420p"}},
      {"vp9.webm", 64, 48, "30", {"-c:v", "libvpx-vp9", "-g", "15", "-deadline", "realtime", "-cpu-used", "8"}},
      {"ntsc.mkv", 64, 48, "30000/1001", {"-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv420p"}},
      {"prores.mov", 64, 48, "30", {"-c:v", "prores_ks", "-profile:v", "0"}},
      {"offset.ts", 64, 48, "30", {"-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv420p", "-output_ts_offset", "1.4"}},
      {"odd.mp4", 63, 47, "30", {"-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv444p"}},
      {"turned.mp4", 64, 48, "30", {"-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv420p"}, true},
  };
  return all;
}

// Must stay below 256, because the barcode has eight bits.
constexpr int kClipFrames = 75;  // 2.5 s at 30 fps

// Looks at one pixel in the middle of each band, away from edges blurred by compression, and takes
// red above 128 as a set bit. Frame 37 has bands 0, 2 and 5 white: 1 + 4 + 32. The picture must be
// upright and at least 8 pixels wide.
std::uint64_t read_barcode(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t band = width / 8;
  std::uint64_t n = 0;
  for (std::uint32_t b = 0; b < 8; ++b) {
    // For a 64x48 frame and b = 2 this is row 24, column 20, so byte (24 * 64 + 20) * 4 = 6224.
    const std::size_t at = (std::size_t(height / 2) * width + b * band + band / 2) * 4;
    if (rgba[at] > 128) n |= std::uint64_t(1) << b;
  }
  return n;
}

// ffmpeg's own decode and scale of frame N, picked by its position in the stream.
Bytes reference_frame(const fs::path& file, std::uint64_t n, std::uint32_t w, std::uint32_t h) {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(30);
  // Decodes from the start and counts frames without seeking, so a seek error in the tested code
  // cannot show up here as well. The comma inside eq() is escaped because a bare one would begin
  // the next filter.
  auto r = run_process({"ffmpeg", "-v", "error", "-nostdin", "-i", "file:" + file.string(), "-vf",
                        "select=eq(n\\," + std::to_string(n) + "),scale=" + std::to_string(w) + ":" +
                            std::to_string(h) + ":flags=bicubic,setsar=1",
                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
                       options);
  // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. If the
  // process could not be run, the empty result then fails the caller's comparison.
  EXPECT_TRUE(r.ok() && r->success());
  return r.ok() ? Bytes(r->out.begin(), r->out.end()) : Bytes();
}

// VideoCommands inherits the suite setup and teardown too, so the clips are made again for that
// suite, in the same directory, after the first suite has removed it.
class VideoDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("qv-video-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::thread> makers;
    for (const Clip& c : clips()) {
      makers.emplace_back([&c] {
        // The same integer division as in read_barcode, and the two must agree. At width 63 a band
        // is 7 columns, and the 7 columns left over stay black for frame numbers below 256.
        const std::string band = std::to_string(c.width / 8);
        // The luma is bit floor(X / band) of frame number N, times 255. For N = 5 band 0 gives 5
        // mod 2 = 1, band 1 gives 2 mod 2 = 0 and band 2 gives 1 mod 2 = 1.
        std::vector<std::string> args = {
            "-f", "lavfi", "-i",
            "color=c=black:s=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":r=" + c.rate,
            "-vf", "format=gray,geq=lum='255*mod(floor(N/pow(2\\,floor(X/" + band + "))),2)'", "-frames:v",
            std::to_string(kClipFrames)};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        const fs::path out = dir / (c.rotated ? std::string("plain_") + c.name : c.name);
        args.push_back(out.string());
        testing::ffmpeg(args);
        // A stream copy changes only the metadata, so the coded pixels keep their upright barcode
        // and the turn is left to the decoder.
        if (c.rotated)
          testing::ffmpeg({"-i", out.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", (dir / c.name).string()});
      });
    }
    for (auto& t : makers) t.join();
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // A failed probe is reported and gives default metadata, so the calling test runs on and may
  // fail again further down.
  VideoMetadata probe(const Clip& c) {
    auto meta = probe_video_stream("ffprobe", (dir / c.name).string());
    EXPECT_TRUE(meta.ok()) << c.name << ": " << (meta.ok() ? "" : meta.error());
    return meta.ok() ? *meta : VideoMetadata{};
  }

  static inline fs::path dir;
};

TEST_F(VideoDecode, SeeksLandOnTheExactFrameAroundEveryKeyframeAndAtRandom) {
  // A fixed seed, so a failing start frame comes up again on the next run.
  std::mt19937 random(50);
  for (const Clip& c : clips()) {
    if (c.rotated) continue;  // its barcode runs down the picture: checked against ffmpeg below
    const VideoMetadata meta = probe(c);
    // The pre-roll of 0.75 s is about 22 frames at 30 fps, more than the 15 between keyframes, so
    // a seek that early still has a keyframe before the target.
    VideoDecodeRequest request{.ffmpeg = "ffmpeg",
                               .video_path = (dir / c.name).string(),
                               .width = meta.displayWidth,
                               .height = meta.displayHeight,
                               .frame_rate = meta.avgFrameRate,
                               .preroll_secs = 0.75};
    std::vector<std::uint64_t> starts;
    // Starts at 14, 29, 44 and 59, so the three frames read from each cross a keyframe.
    for (std::uint64_t k = 15; k < kClipFrames; k += 15) starts.push_back(k - 1);
    // The highest start is 72, which leaves exactly frames 72, 73 and 74 to read.
    for (int i = 0; i < 4; ++i) starts.push_back(std::uniform_int_distribution<std::uint64_t>(0, kClipFrames - 3)(random));
    starts.push_back(0);
    // A container with a seek index is exact without pre-roll too; MPEG-TS has none.
    EXPECT_EQ(meta.seekIndexed, std::string_view(c.name).ends_with(".ts") ? false : true) << c.name;
    // For the .ts clip both values are false, so exact seeking is never asked of a file without an
    // index.
    for (bool exact : {false, meta.seekIndexed}) {
      request.exact_seek = exact;
      for (std::uint64_t first : starts) {
        request.first_frame = first;
        request.frame_count = 3;
        auto frames = decode_video_frames(request);
        ASSERT_TRUE(frames.ok()) << c.name << ": " << frames.error();
        ASSERT_EQ(frames->size(), 3u) << c.name << " at " << first;
        for (std::size_t i = 0; i < 3; ++i)
          EXPECT_EQ(read_barcode((*frames)[i], meta.displayWidth, meta.displayHeight), first + i)
              << c.name << (exact ? " without pre-roll" : "");
      }
    }
    // The last frame, and nothing past it.
    request.first_frame = kClipFrames - 1;
    // Asks for four frames where one is left: running out of video gives a shorter list, not an
    // error.
    request.frame_count = 4;
    auto tail = decode_video_frames(request);
    ASSERT_TRUE(tail.ok()) << tail.error();
    ASSERT_EQ(tail->size(), 1u) << c.name;
    EXPECT_EQ(read_barcode(tail->front(), meta.displayWidth, meta.displayHeight), kClipFrames - 1u) << c.name;
  }
}

TEST_F(VideoDecode, PixelsEqualFfmpegsOwnDecodeAndScale) {
  for (const Clip& c : clips()) {
    const VideoMetadata meta = probe(c);
    if (c.rotated) {
      EXPECT_EQ(std::pair(meta.displayWidth, meta.displayHeight), std::pair(c.height, c.width));
    }
    // The second size shrinks the picture, changes its proportions and is odd in both directions.
    for (auto [w, h] : {std::pair(meta.displayWidth, meta.displayHeight), std::pair(17u, 9u)}) {
      // Frame 37 lies between the keyframes at 30 and 45, so where keyframes are 15 apart the
      // decoder has to work forward to reach it.
      VideoDecodeRequest request{.ffmpeg = "ffmpeg",
                                 .video_path = (dir / c.name).string(),
                                 .first_frame = 37,
                                 .width = w,
                                 .height = h,
                                 .frame_rate = meta.avgFrameRate};
      auto frames = decode_video_frames(request);
      ASSERT_TRUE(frames.ok() && frames->size() == 1) << c.name << ": " << (frames.ok() ? "" : frames.error());
      // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes.
      EXPECT_TRUE(frames->front() == reference_frame(dir / c.name, 37, w, h)) << c.name << " at " << w << "x" << h;
    }
  }
}

// A stand-in decoder: a script given as the ffmpeg program.
fs::path fake_decoder(const fs::path& dir, const std::string& body) {
  // Named after a hash of the body, so each script in a test gets its own file.
  const fs::path script = dir / ("fake_ffmpeg_" + std::to_string(std::hash<std::string>{}(body)));
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is run.
  std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST_F(VideoDecode, ADecoderThatLogsHeavilyOrHangsNeitherStallsNorWaitsForever) {
  // A 4x2 RGBA frame is 32 bytes, so the 64 bytes the first script writes are exactly two frames.
  // The scripts ignore their arguments, so the video need not exist.
  VideoDecodeRequest request{.video_path = "/nowhere.mp4", .frame_count = 2, .width = 4, .height = 2};
  // 4 MB of standard error before the frames: far more than a pipe holds.
  request.ffmpeg = fake_decoder(dir, "head -c 4000000 /dev/zero >&2; head -c 64 /dev/zero").string();
  // Standard error has to be drained while waiting for frames. Otherwise the script would block on
  // its log and never reach the second command.
  auto loud = decode_video_frames(request);
  ASSERT_TRUE(loud.ok()) << loud.error();
  EXPECT_EQ(loud->size(), 2u);

  // With exec the sleep takes the shell's place, so ending the started process ends the sleep too
  // and leaves no child holding the pipes open.
  request.ffmpeg = fake_decoder(dir, "exec sleep 30").string();
  request.timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto hung = decode_video_frames(request);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "ffmpeg decode did not finish within 300 ms");

  request.ffmpeg = fake_decoder(dir, "echo 'moov atom not found' >&2; exit 1").string();
  // Raised again so that the 300 ms limit cannot run out before the script's own exit is seen.
  request.timeout = std::chrono::seconds(10);
  EXPECT_EQ(decode_video_frames(request).error(), "ffmpeg decode failed (exit 1): moov atom not found");

  // An edge of 8193 is within the edge limit, but 8193 * 8193 = 67125249 is over the area limit.
  // The program is still the failing script, so these texts show that the size is checked before
  // its output counts.
  for (auto [w, h, text] : {std::tuple(0u, 4u, "Video decode dimensions must be positive"),
                            std::tuple(16385u, 4u, "Video decode dimensions exceed maximum edge of 16384 px"),
                            std::tuple(8193u, 8193u, "Video decode dimensions exceed maximum area of 67108864 pixels")}) {
    request.width = w;
    request.height = h;
    EXPECT_EQ(decode_video_frames(request).error(), text);
  }
}

TEST_F(VideoDecode, TheCommandLineReadsOnlyTheLocalFileWithoutInput) {
  const auto args = video_decode_args({.ffmpeg = "ffmpeg", .video_path = "/v/clip.mp4", .first_frame = 90});
  // Gives the position of an argument, or end() if it is absent. An option's value is the argument
  // right after it.
  auto at = [&](const std::string& s) { return std::find(args.begin(), args.end(), s); };
  ASSERT_NE(at("-nostdin"), args.end());
  ASSERT_NE(at("-protocol_whitelist"), args.end());
  // The whitelist also covers what a file refers to, so a playlist inside it cannot open a network
  // address.
  EXPECT_EQ(*(at("-protocol_whitelist") + 1), "file");
  // The prefix makes ffmpeg take the rest as a plain file name, even if it looks like another
  // protocol.
  EXPECT_EQ(*(at("-i") + 1), "file:/v/clip.mp4");
  // Before -i the option seeks in the input. After it, ffmpeg would decode and drop everything up
  // to that time.
  EXPECT_LT(at("-ss"), at("-i"));
  EXPECT_EQ(*(at("-hwaccel") + 1), "none");
}

class VideoCommands : public VideoDecode {
 protected:
  // Grants the clip directory alone, which the import test relies on when it expects a path
  // elsewhere to be refused.
  void SetUp() override { h.grant(dir, true); }
  Answer call(const std::string& name, const std::string& args) { return *h.call(name, args); }
  // Returns the new video's id, or an empty string when the answer has none. The path goes into
  // the JSON unescaped, so it must not contain quotes or backslashes.
  std::string import(const std::string& file) {
    auto a = call("import_video_layer", R"({"path":")" + (dir / file).string() + R"("})");
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
    auto v = json::parse(a.text);
    return v.ok() && v->find("videoId") ? *v->find("videoId")->as_string() : "";
  }
  Harness h;
};

TEST_F(VideoCommands, RandomFramesThroughTheCacheReadBackTheirOwnNumbers) {
  ASSERT_EQ(call("create_blank_canvas", R"({"width":8,"height":8,"colorSpace":"srgb"})").kind, Answer::Kind::Json);
  const std::string id = import("bframes.mp4");
  ASSERT_FALSE(id.empty());
  std::mt19937 random(300);
  // 300 requests over 75 frame numbers repeat at least 225 times, so the order mixes frames seen
  // before with new ones.
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t n = std::uniform_int_distribution<std::uint64_t>(0, kClipFrames - 1)(random);
    auto a = call("decode_video_frame", R"({"videoId":")" + id + R"(","frame":)" + std::to_string(n) + "}");
    ASSERT_EQ(a.kind, Answer::Kind::Bytes) << a.text;
    // Nine header bytes come before the pixels: width and height in four bytes each, low byte
    // first, then the colour space. In all 9 + 12288 bytes.
    ASSERT_EQ(a.bytes.size(), 9u + 64 * 48 * 4);
    EXPECT_EQ(a.bytes[0], 64);
    EXPECT_EQ(a.bytes[4], 48);
    EXPECT_EQ(a.bytes[8], 0);  // the sRGB canvas's frames stay sRGB
    EXPECT_EQ(read_barcode(Bytes(a.bytes.begin() + 9, a.bytes.end()), 64, 48), n);
  }
  auto past = call("decode_video_frame", R"({"videoId":")" + id + R"(","frame":75})");
  EXPECT_EQ(past.text, "video frame 75 is past the end of the video (75 frames)");
  auto half = call("decode_video_frame", R"({"videoId":")" + id + R"(","frame":3,"scale":0.5})");
  ASSERT_EQ(half.kind, Answer::Kind::Bytes) << half.text;
  EXPECT_EQ(half.bytes.size(), 9u + 32 * 24 * 4);
}

TEST_F(VideoCommands, FramesComeInTheCanvasColourSpace) {
  ASSERT_EQ(call("create_blank_canvas", R"({"width":8,"height":8,"colorSpace":"srgb"})").kind, Answer::Kind::Json);
  const std::string id = import("vp9.webm");
  const std::string ask = R"({"videoId":")" + id + R"(","frame":5})";
  auto srgb = call("decode_video_frame", ask);
  ASSERT_EQ(srgb.kind, Answer::Kind::Bytes) << srgb.text;
  // The video stays loaded while the canvas changes, so the same request must not be answered with
  // the sRGB pixels delivered before.
  ASSERT_EQ(call("create_blank_canvas", R"({"width":8,"height":8,"colorSpace":"display-p3"})").kind,
            Answer::Kind::Json);
  auto p3 = call("decode_video_frame", ask);
  ASSERT_EQ(p3.kind, Answer::Kind::Bytes) << p3.text;
  EXPECT_EQ(p3.bytes[8], 1);
  // Starts from the pixels of the first answer, so the colour conversion is the only difference
  // allowed between the two.
  Bytes expected(srgb.bytes.begin() + 9, srgb.bytes.end());
  ASSERT_TRUE(image::convert_rgba_color_space(expected, CanvasColorSpace::Srgb, CanvasColorSpace::DisplayP3).ok());
  EXPECT_TRUE(Bytes(p3.bytes.begin() + 9, p3.bytes.end()) == expected);
}

TEST_F(VideoCommands, ImportRefusesWhatIsNotAGrantedRegularFile) {
  const fs::path fifo = dir / "pipe.mp4";
  // Opening a FIFO that has no writer blocks, so an import that opened the path before checking
  // its type would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string outside = (fs::temp_directory_path() / "qv-not-granted.mp4").string();
  for (const std::string& path :
       {fifo.string(), "concat:" + (dir / "bframes.mp4").string() + "|" + (dir / "vp9.webm").string(),
        std::string("pipe:0"), std::string("http://127.0.0.1:9/clip.mp4"), outside}) {
    auto a = call("import_video_layer", R"({"path":")" + path + R"("})");
    EXPECT_EQ(a.kind, Answer::Kind::Error) << path;
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(a.text.rfind("FILE_ACCESS_DENIED:", 0), 0u) << path << ": " << a.text;
  }
  fs::remove(fifo);
  EXPECT_EQ(call("decode_video_frame", R"({"videoId":"video-x","frame":0})").text, "video source not loaded: video-x");
  EXPECT_EQ(call("get_video_working_path", R"({"videoId":"video-x"})").text, "video source not loaded: video-x");
}

TEST_F(VideoCommands, ImportSizesTheCanvasAndAFileReplacedInPlaceGetsANewId) {
  // A copy, because its modification time is changed below and the other tests share the original.
  const fs::path copy = dir / "copy.mp4";
  fs::copy_file(dir / "turned.mp4", copy, fs::copy_options::overwrite_existing);
  // The test creates no canvas itself, so the dimensions read next come from this import.
  auto a = call("import_video_source", R"({"path":")" + copy.string() + R"("})");
  ASSERT_EQ(a.kind, Answer::Kind::Json) << a.text;
  auto dims = h.app.state().get<ImageStateManager>().image_dimensions();
  ASSERT_TRUE(dims.ok() && dims->has_value());
  EXPECT_EQ(**dims, std::pair(48u, 64u));  // the display size of the turned clip
  const std::string first = import("copy.mp4");
  auto working = call("get_video_working_path", R"({"videoId":")" + first + R"("})");
  // The answer is a JSON string, hence the quotes. The path is made canonical because the
  // temporary directory may be reached through a symbolic link.
  EXPECT_EQ(working.text, "\"" + fs::canonical(copy).string() + "\"");
  // The same bytes written again: same size, newer modification time.
  const auto later = fs::last_write_time(copy) + std::chrono::seconds(5);
  // Path and size stay the same, so the time alone must change the id. Five seconds is more than
  // the step of a file system with coarse timestamps.
  fs::last_write_time(copy, later);
  EXPECT_NE(import("copy.mp4"), first);
  EXPECT_EQ(call("clear_video_sources", "{}").text, "null");
  EXPECT_EQ(call("get_video_working_path", R"({"videoId":")" + first + R"("})").kind, Answer::Kind::Error);
}

TEST(VideoLayerTime, FrameIndexFollowsTrimLoopAndPosition) {
  auto at = [](std::string_view params, std::optional<effects::MediaSourceTiming> source, double t) {
    auto p = effects::image_parameters_from_value(*json::parse(std::string(params)));
    EXPECT_TRUE(p.ok());
    return effects::media_frame_index_at(*p, source, t);
  };
  // 30 frames a second and 100 frames. At 5 s that is frame 150, which is held at 99, or wraps to
  // 50 when looping.
  const effects::MediaSourceTiming probed{30, 100};
  // The trim's end is exclusive: 10 to 20 holds on 19, and looping at 0.5 s gives 10 + 15 % 10 =
  // 15. In position mode t is ignored and 2 s * 25 fps = 50. A frameCount in the parameters goes
  // before the probed 100.
  struct Case {
    const char* params;
    double t;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {R"({"timelineStartSec":1})", 0.5, std::nullopt},  // before the layer starts
      {R"({})", 5, 99},                                    // held on the last frame
      {R"({"videoLoop":true})", 5, 50},
      {R"({"videoTimeMode":"position","videoPositionSec":2,"mediaFps":25})", 9, 50},
      {R"({"trimInFrame":10,"trimOutFrame":20})", 5, 19},
      {R"({"trimInFrame":10,"trimOutFrame":20,"videoLoop":true})", 0.5, 10 + 15 % 10},
      {R"({"timelineStartSec":1})", 1.1, 3},
      {R"({"frameCount":40})", 5, 39},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.params, probed, c.t), c.want) << c.params << " at " << c.t;
  EXPECT_EQ(at(R"({"trimInFrame":7})", std::nullopt, 3), 7u);  // no rate known: the first frame used
}

TEST_F(VideoCommands, AVideoLayerRendersTheFrameOfTheTimelineTime) {
  // The same size as the clip, so the layer is drawn unscaled and the barcode columns stay where
  // read_barcode looks.
  ASSERT_EQ(call("create_blank_canvas", R"({"width":64,"height":48,"colorSpace":"srgb"})").kind, Answer::Kind::Json);
  const std::string id = import("bframes.mp4");
  const std::string layer =
      testing::effect("v", "image", R"({"sourceKind":"video","videoId":")" + id + R"(","timelineStartSec":0.2})");
  // The layer starts at 0.2 s, so 0.5 s is 0.3 * 30 = frame 9 and 1.0 s is frame 24. Returning to
  // 0.5 s checks a step backwards, and 30 s is held on the last frame.
  for (auto [t, frame] : {std::pair(0.5, 9), std::pair(1.0, 24), std::pair(0.5, 9), std::pair(30.0, kClipFrames - 1)}) {
    const std::string args = testing::render_args(layer, ",\"timelineTime\":" + std::to_string(t));
    testing::Frame f = testing::decode(*h.call("render_effect_stack", args));
    ASSERT_EQ(f.pixels.size(), 64u * 48 * 4);
    EXPECT_EQ(read_barcode(f.pixels, 64, 48), std::uint64_t(frame)) << t;
  }
  // An unknown source leaves the layer as it is; a frame fetch failure fails the render.
  const std::string unknown = testing::effect("v", "image", R"({"sourceKind":"video","videoId":"video-none"})");
  EXPECT_EQ(h.call("render_effect_stack", testing::render_args(unknown))->kind, Answer::Kind::Bytes);
  // A cached frame shorter than its size is refused rather than read past its end (frame 10 at
  // 0.55 s: cached with frame 9's batch, never rendered).
  {
    // The lock is held only inside this block, because the render below needs the same cache.
    auto cache = find_video_source(h.app.state().get<VideoSourceStore>(), id)->frame_cache.lock();
    ASSERT_TRUE(cache.ok());
    // The keys stay and only the pixels shrink, to 16 bytes where a 64x48 frame needs 12288, so
    // the next lookup still finds its entry.
    for (auto& [key, frame] : (*cache)->frames) frame = std::make_shared<const Bytes>(Bytes(16));
  }
  auto cut = *h.call("render_effect_stack", testing::render_args(layer, ",\"timelineTime\":0.55"));
  EXPECT_EQ(cut.kind, Answer::Kind::Error);
  EXPECT_NE(cut.text.find("video frame byte length doesn't match its dimensions"), std::string::npos) << cut.text;
}

}  // namespace
}  // namespace qv
