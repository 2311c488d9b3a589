#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "../app/support.hpp"
#include "state/file_grants.hpp"
#include "video/media_probe.hpp"
#include "ffmpeg_run.hpp"
#include "json/text.hpp"
#include "utils/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Harness;

json::Value media_probe_commands_parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

using testing::ffmpeg;

// Small files made by ffmpeg once: a second of 64 x 36 H.264 at 25 fps with an AAC tone, the
// same turned a quarter in its display matrix, and a FLAC tone with a genre tag.
class MediaProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("qv-probe-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
            (dir / "clip.mp4").string()});
    ffmpeg({"-i", (dir / "clip.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
            (dir / "turned.mp4").string()});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000", "-t", "1", "-ac", "2", "-metadata",
            "genre=Jazz", (dir / "tone.flac").string()});
    std::ofstream(dir / "notes.txt") << "not media\n";
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  void SetUp() override { h.grant(dir, true); }

  json::Value probe(const char* command, const fs::path& file) {
    auto a = h.call(command, R"({"path":")" + file.string() + "\"}");
    EXPECT_EQ(a->kind, Answer::Kind::Json) << a->text;
    return media_probe_commands_parse(a->text);
  }

  static inline fs::path dir;
  Harness h;
};

TEST_F(MediaProbe, RealFilesAreDescribed) {
  auto v = probe("probe_video_metadata", dir / "clip.mp4");
  EXPECT_EQ(v.find("width")->as_u64(), 64u);
  EXPECT_EQ(v.find("height")->as_u64(), 36u);
  EXPECT_EQ(v.find("displayWidth")->as_u64(), 64u);
  EXPECT_EQ(v.find("avgFrameRate")->as_f64(), 25.0);
  EXPECT_EQ(v.find("nbFrames")->as_u64(), 25u);
  EXPECT_EQ(v.find("nbFramesDerived")->as_bool(), false);
  EXPECT_NEAR(*v.find("durationSecs")->as_f64(), 1.0, 0.05);
  EXPECT_EQ(*v.find("videoCodec")->as_string(), "h264");
  EXPECT_EQ(*v.find("pixFmt")->as_string(), "yuv420p");
  EXPECT_EQ(v.find("bitDepth")->as_u64(), 8u);
  EXPECT_EQ(v.find("hasAudio")->as_bool(), true);
  EXPECT_EQ(*v.find("audioCodec")->as_string(), "aac");
  EXPECT_TRUE(v.find("keyframeIntervalSecs")->is_null());
  EXPECT_EQ(v.find("sampleAspectRatio")->as_array()->size(), 2u);

  // The display matrix of a quarter turn swaps the shown size.
  v = probe("probe_video_metadata", dir / "turned.mp4");
  EXPECT_EQ(v.find("rotation")->as_u64(), 90u);
  EXPECT_EQ(v.find("displayWidth")->as_u64(), 36u);
  EXPECT_EQ(v.find("displayHeight")->as_u64(), 64u);

  auto a = probe("probe_audio_source", dir / "tone.flac");
  EXPECT_EQ(*a.find("codec")->as_string(), "flac");
  EXPECT_EQ(a.find("sampleRate")->as_u64(), 48000u);
  EXPECT_EQ(a.find("channels")->as_u64(), 2u);
  EXPECT_EQ(*a.find("genre")->as_string(), "Jazz");
  EXPECT_EQ(*a.find("filename")->as_string(), "tone.flac");
  EXPECT_NEAR(*a.find("durationSecs")->as_f64(), 1.0, 0.05);
  EXPECT_TRUE(probe("probe_audio_source", dir / "clip.mp4").find("genre")->is_null());
}

// A reopened project's video is granted as a video: its own sound can be read from it, and a
// picture granted so is no sound.
TEST_F(MediaProbe, AVideoGrantedAsOneIsReadForItsSound) {
  Harness fresh;
  const auto granted = [&](const fs::path& p, FileKind kind) {
    const std::string real = fs::canonical(p).string();
    fresh.app.state().get<FileGrants>().grant_media_file(GrantedFile{real, OwnedFd(::open(real.c_str(), O_RDONLY | O_CLOEXEC))}, kind);
    return fresh.call("probe_audio_source", R"({"path":")" + real + "\"}");
  };
  auto video = granted(dir / "clip.mp4", FileKind::Video);
  EXPECT_EQ(video->kind, Answer::Kind::Json) << video->text;
  auto picture = granted(dir / "tone.flac", FileKind::Image);
  EXPECT_TRUE(picture->text.starts_with("FILE_ACCESS_DENIED:")) << picture->text;
}

TEST_F(MediaProbe, FailuresAreTheTextsThePageShows) {
  const auto error = [&](const char* command, const fs::path& file) {
    auto a = h.call(command, R"({"path":")" + file.string() + "\"}");
    EXPECT_EQ(a->kind, Answer::Kind::Error) << a->text;
    return a->text;
  };
  EXPECT_TRUE(error("probe_video_metadata", dir / "notes.txt").starts_with("ffprobe failed (exit Some(1)): "));
  ffmpeg({"-i", (dir / "clip.mp4").string(), "-an", "-c", "copy", (dir / "silent.mp4").string()});
  EXPECT_EQ(error("probe_audio_source", dir / "silent.mp4"), "no audio stream in silent.mp4");
  EXPECT_TRUE(error("probe_video_metadata", "/etc/hostname").starts_with("FILE_ACCESS_DENIED:"));
  EXPECT_TRUE(error("probe_video_metadata", "relative.mp4").starts_with("FILE_ACCESS_DENIED:"));

  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (dir / "empty").c_str(), 1);
  const std::string missing = error("probe_audio_source", dir / "tone.flac");
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing, "Failed to spawn ffprobe: No such file or directory");
}

// An ffprobe that hangs is stopped at the deadline; while probes wait (the relink check of a
// video probes too), short commands still answer: the probes run on the blocking pool, not on
// the task threads.
TEST_F(MediaProbe, WaitsAreBoundedAndOffTheTaskThreads) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  { std::ofstream(bin / "ffprobe") << "#!/bin/sh\nexec /bin/sleep 3\n"; }
  ::chmod((bin / "ffprobe").c_str(), 0755);

  const auto start = std::chrono::steady_clock::now();
  auto hung =
      probe_video_stream((bin / "ffprobe").string(), (dir / "clip.mp4").string(), std::chrono::milliseconds(200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "ffprobe did not finish within 200 ms and was stopped");

  const std::string path = std::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  // As many relink checks as the harness has task threads: on those threads they would hold up
  // the short command until one of them ended.
  const std::string clip = (dir / "clip.mp4").string();
  const std::pair<const char*, std::string> hung_calls[] = {
      {"probe_video_metadata", R"({"path":")" + clip + "\"}"},
      {"probe_audio_source", R"({"path":")" + clip + "\"}"},
      {"validate_project_relink", R"({"path":")" + clip + R"(","kind":"video"})"},
      {"validate_project_relink", R"({"path":")" + clip + R"(","kind":"audio"})"},
  };
  std::vector<std::future<std::optional<Answer>>> waiting;
  for (const auto& c : hung_calls)
    waiting.push_back(std::async(std::launch::async, [&] { return h.call(c.first, c.second); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto quick = h.call("estimate_export_size", R"({"width":2,"height":2,"format":"png"})");
  EXPECT_EQ(quick->text, "12");
  for (std::size_t i = 0; i < waiting.size(); ++i)
    EXPECT_EQ(waiting[i].wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << hung_calls[i].first << " ended before the short command answered";
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const std::string text = waiting[i].get()->text;
    EXPECT_TRUE(text.starts_with("ffprobe JSON parse error: ")) << hung_calls[i].first << ": " << text;
  }
  ::setenv("PATH", path.c_str(), 1);
}

// A playlist, a concat list or an image sequence names other files: none is followed, so a
// granted playlist whose segment lies outside the grants probes as a failure, and a live one
// that never ends does not hold the probe until its time-out.
TEST_F(MediaProbe, FilesThatNameOtherFilesAreNotFollowed) {
  const fs::path outside = dir.string() + "-outside";
  fs::create_directories(outside);
  ffmpeg({"-i", (dir / "clip.mp4").string(), "-c", "copy", "-f", "mpegts", (outside / "seg.ts").string()});
  fs::copy_file(outside / "seg.ts", dir / "seg.ts", fs::copy_options::overwrite_existing);
  const std::string segment = "#EXTINF:1,\n" + (outside / "seg.ts").string() + "\n";
  std::ofstream(dir / "vod.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" << segment << "#EXT-X-ENDLIST\n";
  std::ofstream(dir / "live.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" << segment;
  std::ofstream(dir / "list.ffconcat") << "ffconcat version 1.0\nfile " << (outside / "seg.ts").string() << "\n";
  EXPECT_EQ(probe("probe_video_metadata", dir / "seg.ts").find("width")->as_u64(), 64u) << "one file is read";
  const std::pair<const char*, std::string> calls[] = {
      {"probe_video_metadata", R"({"path":")" + (dir / "vod.m3u8").string() + "\"}"},
      {"validate_project_relink", R"({"path":")" + (dir / "vod.m3u8").string() + R"(","kind":"video"})"},
      {"probe_audio_source", R"({"path":")" + (dir / "vod.m3u8").string() + "\"}"},
      {"probe_video_metadata", R"({"path":")" + (dir / "live.m3u8").string() + "\"}"},
      {"probe_video_metadata", R"({"path":")" + (dir / "list.ffconcat").string() + "\"}"},
  };
  for (const auto& [command, args] : calls) {
    const auto start = std::chrono::steady_clock::now();
    auto a = h.call(command, args);
    EXPECT_EQ(a->kind, Answer::Kind::Error) << command << " " << args << ": " << a->text;
    EXPECT_NE(a->text.find("Format not on whitelist"), std::string::npos) << a->text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << args;
  }
  fs::remove_all(outside);
}

}  // namespace
}  // namespace qv
