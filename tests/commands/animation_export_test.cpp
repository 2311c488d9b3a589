/*
 * Drives the animation export commands through a harness and judges the files they leave with
 * ffmpeg and ffprobe run as child processes. The fixture builds a small project and config as JSON
 * text, sends them to the export command and, for reference, renders single frames of the same
 * project through the preview command. Decoded output is then compared with those frames by
 * signal-to-noise ratio. Cancel and kill tests run the export on a second thread, wait for a
 * progress event, and only then interfere. All outputs go to one folder per process, which each
 * test starts empty.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "animation/encoder_caps.hpp"
#include "animation_frames.hpp"
#include "json/text.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::bit_plane;
using testing::fill_canvas;
using testing::Harness;
using testing::preview_image;
using testing::project;
using testing::ramp;

// The process ids of this test's ffmpeg children.
std::vector<int> ffmpeg_children() {
  // Walks /proc and reads the parent id from each process's stat line. A process that ends during
  // the walk leaves an empty line, which is skipped.
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // Process folders have purely numeric names; this also makes the later std::stoi valid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last ')'. Behind it come a space, the state letter and the
    // parent id: "42 (ffmpeg) S 7" gives state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(ffmpeg)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    // A zombie has already ended and just waits to be reaped, so it does not count as a running
    // child.
    if (ppid == ::getpid() && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

json::Value parse(const std::string& text) {
  // Unreadable text marks the test as failed but does not stop it; the caller goes on with a
  // default value.
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// A 64 x 36 canvas whose top bit plane fades in over two seconds at 30 frames a second.
class AnimationExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The capabilities are kept for the whole process, so the probe runs at most once for the
    // suite. A failed probe stores nothing.
    if (!encoder_caps_if_cached())
      if (auto caps = probe_encoder_caps("ffmpeg"); caps.ok()) store_encoder_caps_once(*caps);
  }
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder.
    // Removing it first clears what an aborted run with the same id left behind.
    dir = fs::temp_directory_path() / ("qv-anim-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Exports write here and the audio test reads its tone from here, so the folder has to be
    // granted before any command names it.
    h.grant(dir, true);
    fill_canvas(h, 64, 36, {200, 60, 30, 255});
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string items() const { return bit_plane("fx", "invert", 7); }
  std::string project_json(double seconds = 2) const {
    // The ramp ends at two seconds whatever duration is asked for; a longer project just gives the
    // export more frames to work through.
    return project(seconds, 30, ramp("fx", "opacity", "0", "1", 2), 1, id);  // its own frames folder
  }
  std::string config(const fs::path& out, std::string_view format, std::string_view codec,
                     std::string_view extra = "") const {
    // The extra text goes in before the closing brace, so it must begin with a comma. Some tests
    // replace "quality":90 or [0,0] in the result by exact text and length, so the spelling here
    // matters to them. Others append a second "resolution" and need the later one to count.
    return R"({"outputPath":")" + out.string() + R"(","format":")" + std::string(format) + R"(","codec":")" +
           std::string(codec) + R"(","quality":90,"resolution":[0,0],"frameRate":30)" + std::string(extra) + "}";
  }
  std::optional<Answer> export_animation(const std::string& cfg, double seconds = 2) {
    return h.call("export_animation",
                  R"({"project":)" + project_json(seconds) + R"(,"items":[)" + items() + R"(],"config":)" + cfg + "}");
  }
  std::future<std::optional<Answer>> export_in_background(const std::string& cfg, double seconds) {
    // The export call blocks until it is done, so it needs its own thread for a test to cancel or
    // kill meanwhile. Config and duration are copied, but the fixture is used by pointer; the
    // future of std::async waits in its destructor, so even a failed assertion lets the export
    // finish before TearDown.
    return std::async(std::launch::async, [this, cfg, seconds] { return export_animation(cfg, seconds); });
  }
  Bytes editor_frame(int n) {
    // Preview scale 1 gives the full canvas size, so the pixels line up one to one with a decoded
    // export frame. The project is always the two-second one, with frames 0 to 59.
    auto a =
        h.call("render_animation_preview_frame", R"({"project":)" + project_json() + R"(,"items":[)" + items() +
                                                     R"(],"previewScale":1,"frameNumber":)" + std::to_string(n) + "}");
    return preview_image(a->bytes.data(), a->bytes.size()).pixels;
  }
  bool only(const fs::path& file) {
    // No entry has an empty path, so only("") holds just when the folder is empty.
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path() != file) return false;
    return true;
  }
  // Waits for a progress event of that status. The first one follows the encoder probe and the
  // first frame, which take long on a loaded machine; the bound matters only when none comes.
  bool wait_for_status(std::string_view status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      // The events are read without being taken, so one left from an earlier export satisfies the
      // wait at once. A test that exports more than once must empty the list in between.
      for (const auto& e : h.app.events())
        if (e.name == "animation:progress" &&
            e.payload.find("\"status\":\"" + std::string(status) + "\"") != std::string::npos)
          return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  Harness h;
  fs::path dir;
  std::string id = "p" + std::to_string(::getpid());
};

// Peak signal-to-noise ratio in decibels over the colour channels, up to the shorter buffer's
// length. An error of 2 in every channel gives 10 * log10(65025 / 4), about 42.1; an error of 3
// gives about 38.6. The limit of 40 used by the tests therefore allows a mean square error of
// about 6.5.
double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Every fourth byte is alpha. Leaving it out keeps equal opaque alpha from raising the score.
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  // Without any error the quotient would divide by zero, so equal buffers get a fixed high score
  // instead.
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

TEST_F(AnimationExport, EveryOfferedFormatAndCodecEncodesTheEditorsFrames) {
  const auto formats = parse(h.call("get_supported_export_formats")->text);
  EXPECT_EQ(formats, parse(R"(["mp4","mov","webm","gif"])"));
  // Maps the codec name the export takes to the one ffprobe reports; they differ for h265, which
  // is reported as hevc.
  const std::map<std::string, std::string> codec_names = {
      {"h264", "h264"}, {"h265", "hevc"}, {"prores", "prores"}, {"vp9", "vp9"}, {"gif", "gif"}};
  // First, middle and last frame, in the same order as the loop over 0, 30 and 59 below, which
  // walks this array with its own index.
  const Bytes frames[] = {editor_frame(0), editor_frame(30), editor_frame(59)};
  int exported = 0;
  for (const auto& f : *formats.as_array()) {
    const std::string format = *f.as_string();
    auto codecs = parse(h.call("get_supported_codecs", R"({"format":")" + format + "\"}")->text);
    std::vector<std::string> list;
    for (const auto& c : *codecs.as_array()) list.push_back(*c.as_string());
    // The GIF format gets one round under its own name. Its config still says h264, and the probe
    // must report gif all the same: the format decides.
    if (format == "gif") list = {"gif"};
    for (const auto& codec : list) {
      const fs::path out = dir / ("out-" + codec + "." + format);
      auto a = export_animation(config(out, format, codec == "gif" ? "h264" : codec));
      ASSERT_EQ(a->kind, Answer::Kind::Json) << format << " " << codec << ": " << a->text;
      EXPECT_TRUE(fs::exists(out));
      // Counting frames makes ffprobe decode the stream instead of relying on the container's
      // header. Two seconds at 30 frames a second must give 60.
      auto probe =
          run_process({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "csv=p=0", out.string()});
      ASSERT_TRUE(probe.ok());
      EXPECT_EQ(probe->out, codec_names.at(codec) + ",64,36,30/1,60\n") << format << " " << codec;
      auto decoded = run_process(
          {"ffmpeg", "-v", "error", "-nostdin", "-i", out.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
      ASSERT_TRUE(decoded.ok() && decoded->success());
      // Raw RGBA has no headers or padding, so frame n starts at n * 9216 bytes; frame 30 begins
      // at 276480.
      const std::size_t frame_bytes = 64 * 36 * 4;
      ASSERT_EQ(decoded->out.size(), 60 * frame_bytes) << format << " " << codec;
      int index = 0;
      for (int n : {0, 30, 59}) {
        const Bytes got(decoded->out.begin() + std::ptrdiff_t(n * frame_bytes),
                        decoded->out.begin() + std::ptrdiff_t((n + 1) * frame_bytes));
        EXPECT_GE(psnr(got, frames[index++]), 40) << format << " " << codec << " frame " << n;
      }
      ++exported;
    }
  }
  // Codec lists that came back short or empty would let the loops pass with little or nothing
  // tested.
  EXPECT_GE(exported, 7);
  EXPECT_EQ(h.call("get_animation_export_session")->text, "null");
  // The finished outputs are still in the folder, so it cannot be checked for emptiness; the check
  // is for leftover hidden files by their prefix.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with(".quorvane"));
}

// ProRes runs the profile the dialog names for the quality (HQ from 80, LT up to 59), and the
// decoded frames agree with the editor's.
TEST_F(AnimationExport, ProresRunsTheProfileOfItsQuality) {
  const Bytes frames[] = {editor_frame(0), editor_frame(59)};
  for (auto [quality, profile] : {std::pair{"90", "HQ"}, std::pair{"40", "LT"}}) {
    const fs::path out = dir / (std::string("q") + quality + ".mov");
    std::string cfg = config(out, "mov", "prores");
    // 12 is the length of "quality":90 with its quotes, so the whole pair is swapped for the other
    // quality.
    cfg.replace(cfg.find("\"quality\":90"), 12, std::string("\"quality\":") + quality);
    auto a = export_animation(cfg);
    ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
    auto probe = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,profile", "-of", "csv=p=0", out.string()});
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(probe->out, std::string("prores,") + profile + "\n") << "quality " << quality;
    auto decoded = run_process(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", out.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    ASSERT_TRUE(decoded.ok() && decoded->success());
    const std::size_t frame_bytes = 64 * 36 * 4;
    ASSERT_EQ(decoded->out.size(), 60 * frame_bytes);
    int index = 0;
    for (int n : {0, 59}) {
      // The process output holds plain chars while Bytes holds unsigned ones; the cast keeps
      // values above 127 from being read as negative.
      const auto* got = reinterpret_cast<const std::uint8_t*>(decoded->out.data()) + n * frame_bytes;
      EXPECT_GE(psnr(Bytes(got, got + frame_bytes), frames[index++]), 40) << "quality " << quality << " frame " << n;
    }
  }
}

// Ten frames with a step of three through the pipe: key frames 0, 3, 6 and 9 render, and every
// output frame shows its key frame (0 three times, …, 9 once). The fade runs over the ten frames,
// so neighbouring key frames are far apart.
TEST_F(AnimationExport, HeldFramesRepeatTheirKeyFrameThroughThePipe) {
  // Ten frames last 10/30 of a second, but the ramp ends at 9/30, the time of frame 9, so that the
  // last key frame reaches the end value.
  const std::string stepped = project(10.0 / 30, 30, ramp("fx", "opacity", "0", "1", 9.0 / 30), 3, id);
  const auto key_frame = [&](int n) {
    auto a =
        h.call("render_animation_preview_frame", R"({"project":)" + stepped + R"(,"items":[)" + items() +
                                                     R"(],"previewScale":1,"frameNumber":)" + std::to_string(n) + "}");
    return preview_image(a->bytes.data(), a->bytes.size()).pixels;
  };
  const Bytes keys[] = {key_frame(0), key_frame(3), key_frame(6), key_frame(9)};
  const fs::path out = dir / "stepped.mp4";
  auto a = h.call("export_animation", R"({"project":)" + stepped + R"(,"items":[)" + items() + R"(],"config":)" +
                                          config(out, "mp4", "h264") + "}");
  ASSERT_EQ(a->kind, Answer::Kind::Json) << a->text;
  auto decoded =
      run_process({"ffmpeg", "-v", "error", "-nostdin", "-i", out.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  ASSERT_TRUE(decoded.ok() && decoded->success());
  const std::size_t frame_bytes = 64 * 36 * 4;
  ASSERT_EQ(decoded->out.size(), 10 * frame_bytes);
  for (int j = 0; j < 10; ++j) {
    const Bytes got(decoded->out.begin() + std::ptrdiff_t(j * frame_bytes),
                    decoded->out.begin() + std::ptrdiff_t((j + 1) * frame_bytes));
    // Finding the closest of the four key frames shows which one was held; the 40 dB check after
    // it shows that it was encoded well. For output frame 7 the closest must be index 7 / 3 = 2,
    // which is key frame 6.
    int nearest = 0;
    for (int k = 1; k < 4; ++k)
      if (psnr(got, keys[k]) > psnr(got, keys[nearest])) nearest = k;
    EXPECT_EQ(nearest, j / 3) << "frame " << j;
    EXPECT_GE(psnr(got, keys[j / 3]), 40) << "frame " << j;
  }
}

// A tone of three seconds muxed beside two seconds of frames: cut to the video, or padded and cut
// to the duration asked, in the container's own audio codec; a source outside what the user
// granted is refused before ffmpeg starts.
TEST_F(AnimationExport, AnAudioTrackIsMuxedBesideTheFrames) {
  const fs::path tone = dir / "tone.wav";
  auto made = run_process({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=3", tone.string()});
  ASSERT_TRUE(made.ok() && made->success());
  // Start and duration are the expected values in seconds. In the webm case, trimming 1.5 off the
  // three-second tone leaves 1.5, which is padded with half a second of silence to reach 2.
  struct Case {
    std::string format, codec, audio, audio_codec;
    double start, duration;
  } cases[] = {
      {"mp4", "h264", R"("trimInSecs":0)", "aac", 0, 2.0},
      {"webm", "vp9", R"("trimInSecs":1.5,"volume":0.5,"outputDurationSecs":2)", "opus", 0, 2.0},
      // A second of sound placed half a second into the video.
      {"mov", "h264", R"("trimInSecs":0,"trimOutSecs":1,"startOffsetSecs":0.5)", "aac", 0.5, 1.0},
  };
  for (const auto& c : cases) {
    const fs::path out = dir / ("sound." + c.format);
    const std::string audio = R"(,"audio":{"sourcePath":")" + tone.string() + R"(","enabled":true,)" + c.audio + "}";
    auto a = export_animation(config(out, c.format, c.codec, audio));
    ASSERT_EQ(a->kind, Answer::Kind::Json) << c.format << ": " << a->text;
    auto probe = run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=codec_name,sample_rate", "-of", "csv=p=0", out.string()});
    ASSERT_TRUE(probe.ok() && probe->success());
    EXPECT_EQ(probe->out, c.audio_codec + ",48000\n") << c.format;
    auto start = run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=start_time",
                              "-of", "csv=p=0", out.string()});
    ASSERT_TRUE(start.ok() && start->success());
    // Encoders work in blocks of samples (1024 for AAC, about 21 ms at 48 kHz), so start and
    // length can be off by a little; hence the tolerance.
    EXPECT_NEAR(std::stod(start->out), c.start, 0.05) << c.format;
    // The length of the sound itself, from its decoded samples.
    auto samples = run_process({"ffmpeg", "-v", "error", "-nostdin", "-i", out.string(), "-map", "0:a", "-f", "s16le",
                                "-ac", "1", "-ar", "48000", "-"});
    ASSERT_TRUE(samples.ok() && samples->success());
    // Mono 16-bit samples take two bytes each, so 192000 bytes are 96000 samples, or 2 seconds at
    // 48 kHz.
    EXPECT_NEAR(double(samples->out.size()) / 2 / 48000, c.duration, 0.05) << c.format;
  }
  const std::string outside = R"(,"audio":{"sourcePath":"/etc/hostname","enabled":true,"trimInSecs":0})";
  auto refused = export_animation(config(dir / "refused.mp4", "mp4", "h264", outside));
  EXPECT_TRUE(refused->text.starts_with("FILE_ACCESS_DENIED:")) << refused->text;
  EXPECT_FALSE(fs::exists(dir / "refused.mp4"));
}

TEST_F(AnimationExport, ProgressRisesWithinEachPhaseToTheEnd) {
  for (std::string_view format : {"mp4", "gif"}) {
    // Drops the events of the previous format, which would otherwise be read as phases of this
    // one.
    h.app.take_events();
    ASSERT_EQ(export_animation(config(dir / ("p." + std::string(format)), format, "h264"))->kind, Answer::Kind::Json);
    std::string status;
    // Lies below 0 so that a phase may open at 0 percent although each value must be strictly
    // greater than the last.
    double last = -1;
    std::vector<std::string> phases;
    for (const auto& e : h.app.take_events()) {
      if (e.name != "animation:progress") continue;
      const auto v = parse(e.payload);
      const std::string s = *v.find("status")->as_string();
      const double pct = *v.find("percentage")->as_f64();
      // A new status opens a new phase, whose percentage may start over. A status that came back
      // later would be listed twice and fail the exact comparison for GIF.
      if (s != status) {
        phases.push_back(s);
        status = s;
        last = -1;
      }
      EXPECT_GT(pct, last) << format << " " << e.payload;
      last = pct;
    }
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), "completed");
    EXPECT_EQ(last, 100);
    EXPECT_EQ(phases.front(), "rendering");
    if (format == "gif") EXPECT_EQ(phases, (std::vector<std::string>{"rendering", "encoding", "completed"}));
  }
}

TEST_F(AnimationExport, CancelEndsFfmpegAtOnceAndLeavesNothing) {
  const fs::path out = dir / "cancelled.mp4";
  // Sixty seconds are 1800 frames, long enough for the export to be still running when the cancel
  // arrives.
  auto running = export_in_background(config(out, "mp4", "h264"), 60);
  ASSERT_TRUE(wait_for_status("rendering"));
  ASSERT_FALSE(ffmpeg_children().empty()) << "raw frames go to ffmpeg from the first frame on";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.call("cancel_animation_export")->kind, Answer::Kind::Json);
  // Waiting with a limit before get() turns an export that ignores the cancel into a failed
  // assertion at this point.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const auto error = parse(running.get()->text);
  EXPECT_EQ(*error.find("kind")->as_string(), "cancelled");
  EXPECT_EQ(*error.find("message")->as_string(), "Export cancelled");
  // Frames sent through the pipe are not kept, so there is no folder to name for a retry.
  EXPECT_TRUE(error.find("frames_dir")->is_null());
  EXPECT_TRUE(ffmpeg_children().empty());
  EXPECT_TRUE(only(""));
  // With no export running the cancel changes nothing.
  EXPECT_EQ(h.call("cancel_animation_export")->kind, Answer::Kind::Json);
}

TEST_F(AnimationExport, AnFfmpegKilledMidExportIsAnError) {
  const fs::path out = dir / "killed.mp4";
  auto running = export_in_background(config(out, "mp4", "h264"), 60);
  ASSERT_TRUE(wait_for_status("rendering"));
  auto children = ffmpeg_children();
  // Exactly one child is required, since the signal goes to the first in the list.
  ASSERT_EQ(children.size(), 1u);
  ::kill(children[0], SIGKILL);
  auto a = running.get();
  ASSERT_EQ(a->kind, Answer::Kind::Error);
  const auto error = parse(a->text);
  EXPECT_EQ(*error.find("kind")->as_string(), "encode") << a->text;
  // A process ended by a signal has no exit status of its own, so the message carries the literal
  // text <signal> in its place.
  EXPECT_EQ(*error.find("message")->as_string(), "FFmpeg exited with status <signal>") << a->text;
  EXPECT_TRUE(only(""));
}

// Kept frames encoded afterwards (scaled up to 1080p, so the encode runs long): a cancel in the
// encode ends ffmpeg within a second, an ffmpeg killed there is an error; either way no output,
// no hidden file and no child remain, and the complete frames stay for a retry until discarded.
TEST_F(AnimationExport, TheFramesFolderEncodeEndsCleanlyOnCancelAndOnAKilledFfmpeg) {
  for (const bool cancel : {true, false}) {
    // Without this the second round would find the "encoding" event of the first and go on before
    // its own encode had begun.
    h.app.take_events();
    const fs::path out = dir / "kept.mp4";
    auto running =
        export_in_background(config(out, "mp4", "h264", R"(,"keepFrames":true,"resolution":[1920,1080])"), 10);
    ASSERT_TRUE(wait_for_status("encoding"));
    std::vector<int> children;
    // The event may come shortly before ffmpeg has started, so the child is polled for, with
    // pauses adding up to at most about five seconds.
    for (int i = 0; i < 1000 && children.empty(); ++i) {
      children = ffmpeg_children();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(children.size(), 1u) << "cancel " << cancel;
    const auto start = std::chrono::steady_clock::now();
    if (cancel)
      EXPECT_EQ(h.call("cancel_animation_export")->kind, Answer::Kind::Json);
    else
      ::kill(children[0], SIGKILL);
    // Only the cancel has to act within a second; after a kill the export gets up to 30 seconds to
    // notice and report.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(cancel ? 1 : 30)), std::future_status::ready) << cancel;
    if (cancel) EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    const auto error = parse(running.get()->text);
    EXPECT_EQ(*error.find("kind")->as_string(), cancel ? "cancelled" : "encode") << cancel;
    const std::string frames_dir = *error.find("frames_dir")->as_string();
    // Ten seconds at 30 frames a second are 300 frames numbered from 0, so this is the last one
    // and shows that the set reached its end.
    EXPECT_TRUE(fs::exists(fs::path(frames_dir) / "frame_000299.png")) << cancel;
    EXPECT_TRUE(ffmpeg_children().empty()) << cancel;
    // The kept frames still exist at this point, so they must lie outside the output folder for it
    // to be empty.
    EXPECT_TRUE(only("")) << cancel;
    EXPECT_NE(h.call("get_animation_export_session")->text, "null") << cancel;
    // Discarding removes both the folder and the session, so the second round starts with neither.
    EXPECT_EQ(h.call("discard_animation_export_artifacts")->kind, Answer::Kind::Json);
    EXPECT_FALSE(fs::exists(frames_dir));
    EXPECT_EQ(h.call("get_animation_export_session")->text, "null");
  }
}

TEST_F(AnimationExport, AFailedEncodeKeepsItsFramesForARetry) {
  const fs::path out = dir / "retry.mp4";
  // libx264 refuses odd sizes in 4:2:0.
  const std::string odd = config(out, "mp4", "h264", R"(,"keepFrames":true,"resolution":[63,35])");
  auto failed = export_animation(odd);
  ASSERT_EQ(failed->kind, Answer::Kind::Error);
  auto error = parse(failed->text);
  EXPECT_EQ(*error.find("kind")->as_string(), "encode") << failed->text;
  EXPECT_EQ(*error.find("total_frames")->as_u64(), 60u);
  // Here ffmpeg ended by itself with an error, so there is a numeric exit code and some of its
  // output to pass on.
  EXPECT_TRUE(error.find("exit_code")->is_number());
  EXPECT_FALSE(error.find("last_stderr_lines")->as_array()->empty());
  const std::string frames_dir = *error.find("frames_dir")->as_string();
  EXPECT_TRUE(fs::exists(fs::path(frames_dir) / "frame_000059.png"));
  EXPECT_FALSE(fs::exists(out));
  const auto session = h.call("get_animation_export_session")->text;
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(session, R"({"frames_dir":")" + frames_dir + R"(","total_frames":60,"project_id":")" + id + "\"}");
  // The same settings fail again and say so; other settings encode the kept frames.
  auto again = h.call("retry_encode_animation", R"({"config":)" + odd + "}");
  EXPECT_EQ(*parse(again->text).find("kind")->as_string(), "encode");
  // A failed retry must leave the session as it was, or the next retry would have no frames to
  // encode.
  EXPECT_EQ(h.call("get_animation_export_session")->text, session);
  // The default size is even, so libx264 accepts it. Success writes the output, then the frames
  // folder and the session are gone.
  auto retried = h.call("retry_encode_animation", R"({"config":)" + config(out, "mp4", "h264") + "}");
  ASSERT_EQ(retried->kind, Answer::Kind::Json) << retried->text;
  EXPECT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(frames_dir));
  EXPECT_EQ(h.call("get_animation_export_session")->text, "null");
  // The odd size would fail in the encode, but the message shows that the lack of frames is
  // noticed first.
  auto none = parse(h.call("retry_encode_animation", R"({"config":)" + odd + "}")->text);
  EXPECT_EQ(*none.find("message")->as_string(), "No rendered frames available for retry");
}

TEST_F(AnimationExport, RequestsAreCheckedBeforeAnythingStarts) {
  struct Case {
    std::string project, message;
  } cases[] = {
      {project(0, 30, ""), "Animation duration must be a finite positive value; got 0"},
      {project(1, -2.5, ""), "Animation frame rate must be a finite positive value; got -2.5"},
  };
  // The item list is empty in these requests, yet the error named is the one about timing.
  for (const auto& c : cases) {
    auto a = h.call("export_animation", R"({"project":)" + c.project + R"(,"items":[],"config":)" +
                                            config(dir / "x.mp4", "mp4", "h264") + "}");
    EXPECT_EQ(*parse(a->text).find("message")->as_string(), c.message);
  }
  auto vp9 = parse(export_animation(config(dir / "x.mp4", "mp4", "vp9"))->text);
  EXPECT_EQ(*vp9.find("message")->as_string(), "VP9 codec is for WebM format, not MP4");
  // Format names are matched by case: "mp4" is accepted elsewhere, "MP4" is not. The answer is
  // plain text, not a JSON error object.
  EXPECT_EQ(h.call("get_supported_codecs", R"({"format":"MP4"})")->text, "Unsupported format: MP4");
  // Two items over two seconds; the number is compared as text, so its decimal place belongs to
  // the expected answer.
  EXPECT_EQ(h.call("estimate_animation_render_time",
                   R"({"project":)" + project(2, 30, "") + R"(,"items":[)" + items() + "," + items() + "]}")
                ->text,
            "17.0");
}

// The output has the size asked for (either side 0 keeps the rendered size), within the limits
// of every image; a frame step of 0 is refused like any timing that cannot be sampled.
TEST_F(AnimationExport, TheOutputSizeIsTheOneAskedForWithinTheLimits) {
  auto sized = [&](const fs::path& out, std::string_view format, std::string_view resolution) {
    std::string c = config(out, format, "h264");
    // Swaps the five characters of the default [0,0] for the size under test.
    c.replace(c.find("[0,0]"), 5, resolution);
    return c;
  };
  auto shown = [](const fs::path& out) {
    auto probe = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", out.string()});
    // A failed probe comes back as text too, so it shows up as a mismatch with the expected size.
    return probe.ok() && probe->success() ? probe->out : std::string("ffprobe failed");
  };
  // The last case gives one side only: with a 0 for the height the width of 32 is dropped as well,
  // and the output stays 64 x 36.
  const struct {
    std::string format, resolution, size;
  } kept[] = {{"mp4", "[32,18]", "32,18\n"}, {"gif", "[32,18]", "32,18\n"}, {"mp4", "[0,0]", "64,36\n"},
              {"mp4", "[32,0]", "64,36\n"}};
  for (const auto& k : kept) {
    const fs::path out = dir / ("sized." + k.format);
    auto a = export_animation(sized(out, k.format, k.resolution), 0.2);
    ASSERT_EQ(a->kind, Answer::Kind::Json) << k.resolution << ": " << a->text;
    EXPECT_EQ(shown(out), k.size) << k.format << " " << k.resolution;
  }
  // Each case isolates a limit. 16385 x 2 has a tiny area but one side too long; 16384 x 8192
  // keeps both sides within the edge limit but has 134217728 pixels, twice the area allowed. The
  // first case uses the largest 32-bit values, where a sum or product in 32 bits would wrap
  // around.
  const struct {
    std::string resolution, message;
  } refused[] = {
      {"[4294967295,4294967295]", "Export resolution dimensions exceed maximum edge of 16384 px"},
      {"[16385,2]", "Export resolution dimensions exceed maximum edge of 16384 px"},
      {"[16384,8192]", "Export resolution dimensions exceed maximum area of 67108864 pixels"},
  };
  // An answer that is no error, or has no message, becomes "answered ..." so that the comparison
  // fails with the actual answer in view.
  auto message = [](const std::optional<Answer>& a) {
    const json::Value error = a->kind == Answer::Kind::Error ? parse(a->text) : json::Value();
    const json::Value* text = error.is_object() ? error.find("message") : nullptr;
    return text && text->as_string() ? *text->as_string() : "answered " + a->text;
  };
  for (const auto& r : refused)
    EXPECT_EQ(message(export_animation(sized(dir / "refused.mp4", "mp4", r.resolution), 0.2)), r.message)
        << r.resolution;
  EXPECT_EQ(message(h.call("export_animation", R"({"project":)" + project(0.2, 30, "", 0) + R"(,"items":[],"config":)" +
                                                   config(dir / "refused.mp4", "mp4", "h264") + "}")),
            "Animation frame step must be at least 1; got 0");
  EXPECT_FALSE(fs::exists(dir / "refused.mp4"));
}

// Both modes: the frames folder starts ffmpeg after rendering, the pipe with the first frame.
TEST_F(AnimationExport, WithoutFfmpegOnThePathTheExportSaysSo) {
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // replaces the variable.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", dir.c_str(), 1);
  auto version = h.call("verify_ffmpeg_available");
  // Answers are collected first and judged after PATH is back: an assertion that returned early in
  // between would leave the later tests without ffmpeg.
  std::vector<std::optional<Answer>> answers;
  for (std::string_view format : {"gif", "mp4"})
    answers.push_back(export_animation(config(dir / ("none." + std::string(format)), format, "h264")));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(version->text, "Failed to execute FFmpeg: No such file or directory");
  for (const auto& a : answers) {
    ASSERT_EQ(a->kind, Answer::Kind::Error);
    const auto error = parse(a->text);
    EXPECT_EQ(*error.find("kind")->as_string(), "encode") << a->text;
    EXPECT_EQ(*error.find("message")->as_string(), "Failed to spawn FFmpeg: No such file or directory") << a->text;
  }
  // PATH pointed at this same folder, which is empty at the start of the test and must be empty
  // again now.
  EXPECT_TRUE(only("")) << "no output and no hidden file";
  // With PATH restored the check succeeds, so the earlier failure was not remembered. The leading
  // quote is there because the answer is a JSON string.
  EXPECT_TRUE(h.call("verify_ffmpeg_available")->text.starts_with("\"ffmpeg version"));
}

}  // namespace
}  // namespace qv
