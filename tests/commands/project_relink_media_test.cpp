// Relinking audio and video: replacements probed by ffprobe, and a replacement video's saved
// range endpoints decoded by ffmpeg, with real files made by ffmpeg once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "../app/support.hpp"
#include "commands/project_relink.hpp"
#include "ffmpeg_run.hpp"
#include "json/text.hpp"
#include "json_quoted.hpp"
#include "state/media_state.hpp"
#include "video/video_source.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::Harness;

using testing::quoted;

using testing::ffmpeg;

// Twelve frames of 40 x 24 at 25 fps with a tone, the same turned a quarter in its display
// matrix, a tone alone, and a still picture.
class RelinkMedia : public ::testing::Test {
 protected:
  // Encoding is slow, so the files are made once for the whole suite. The process id in the
  // folder's name keeps runs side by side from sharing or deleting each other's files.
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("qv-relink-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Twelve frames at 25 a second last 0.48 s, and the tone is cut to match. The frames are
    // numbered 0 to 11, which the endpoint tests rely on. Key frames are at most five frames
    // apart, so some endpoints can only be reached by decoding forward from an earlier frame.
    ffmpeg({"-f",
            "lavfi",
            "-i",
            "testsrc2=size=40x24:rate=25",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440",
            "-frames:v",
            "12",
            "-t",
            "0.48",
            "-c:v",
            "libx264",
            "-g",
            "5",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            "aac",
            (dir / "clip.mp4").string()});
    // The streams are copied, not encoded again: the stored frames remain 40 x 24 and only the
    // rotation is new.
    ffmpeg({"-i", (dir / "clip.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
            (dir / "turned.mp4").string()});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000", "-t", "0.5", (dir / "tone.wav").string()});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=8x8", "-frames:v", "1", (dir / "still.png").string()});
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }
  // Grants belong to the harness, which is new for each test, so the shared folder has to be
  // granted again.
  void SetUp() override { h.grant(dir, true); }

  Answer validate(const char* file, const char* kind) {
    return *h.call("validate_project_relink",
                   R"({"path":)" + quoted((dir / file).string()) + R"(,"kind":")" + kind + "\"}");
  }
  json::Value parsed(const Answer& a) {
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
    auto v = json::parse(a.text);
    return v.ok() ? *v : json::Value();
  }
  VideoMetadata clip_metadata() {
    auto meta = probe_video_stream("ffprobe", (dir / "clip.mp4").string());
    EXPECT_TRUE(meta.ok()) << meta.error();
    return *meta;
  }

  // Static because the suite set-up runs before any fixture object exists.
  static inline fs::path dir;
  Harness h;
};

TEST_F(RelinkMedia, VideoAndAudioReplacementsAreProbed) {
  auto video = parsed(validate("turned.mp4", "video"));
  ASSERT_NE(video.find("video"), nullptr);
  // The display size, turned a quarter, is the one answered.
  EXPECT_EQ(video.find("width")->as_u64(), 24u);
  // The outer sides are swapped by the rotation, 24 x 40, while the nested video object keeps the
  // stored width of 40.
  EXPECT_EQ(video.find("height")->as_u64(), 40u);
  EXPECT_EQ(video.find("video")->find("width")->as_u64(), 40u);
  // The tolerance is slightly more than one frame of 0.04 s.
  EXPECT_NEAR(*video.find("durationSecs")->as_f64(), 0.48, 0.05);
  // The exact count catches a field added to or lost from the answer, which the page would
  // otherwise meet first.
  EXPECT_EQ(video.find("video")->as_object()->size(), 23u);
  EXPECT_TRUE(validate("turned.mp4", "video")
                  .text.starts_with(R"({"path":)" + quoted((dir / "turned.mp4").string()) +
                                    R"(,"filename":"turned.mp4","video":{"width":40,)"));

  auto audio = parsed(validate("tone.wav", "audio"));
  EXPECT_NEAR(*audio.find("durationSecs")->as_f64(), 0.5, 0.01);
  EXPECT_EQ(audio.find("width"), nullptr);
  EXPECT_EQ(audio.as_object()->size(), 3u);

  // A still has no duration to keep a saved range in; a tone has no video stream.
  EXPECT_EQ(validate("still.png", "video").text,
            "The media file has no valid duration; its saved range cannot be verified");
  EXPECT_EQ(validate("tone.wav", "video").kind, Answer::Kind::Error);
}

TEST_F(RelinkMedia, CheckSizesAndPreRolls) {
  // The side is a tenth, rounded, and at least 1: 15 gives 1.5 and so 2, while 4 gives 0.4, which
  // would round to 0 and is raised to 1.
  EXPECT_EQ(commands::relink_check_side(5), 1.0f);  // 0.5 rounds away from zero
  EXPECT_EQ(commands::relink_check_side(4), 1.0f);  // never below one pixel
  EXPECT_EQ(commands::relink_check_side(1920), 192.0f);
  EXPECT_EQ(commands::relink_check_side(1080), 108.0f);
  EXPECT_EQ(commands::relink_check_side(15), 2.0f);
  EXPECT_EQ(commands::relink_preroll_secs(4.0), 2.0);
  EXPECT_EQ(commands::relink_preroll_secs(0.5), 0.75);
  // A missing value, zero and NaN all fall back to 2.0. NaN has its own case because ordinary
  // comparisons with it are false.
  EXPECT_EQ(commands::relink_preroll_secs(std::nullopt), 2.0);
  EXPECT_EQ(commands::relink_preroll_secs(0.0), 2.0);
  EXPECT_EQ(commands::relink_preroll_secs(std::nan("")), 2.0);
}

TEST_F(RelinkMedia, SavedEndpointsAreDecodedInOrder) {
  const VideoMetadata meta = clip_metadata();
  const std::string clip = (dir / "clip.mp4").string();
  // Turns the result into its error text, with an empty string for success.
  auto check = [&](std::vector<std::uint64_t> frames) {
    auto r = commands::validate_relink_video_frames(meta, clip, std::move(frames), "ffmpeg");
    return r.ok() ? std::string() : r.error();
  };
  // Neither order nor repetition matters to the caller: 11 appears twice and before 6.
  EXPECT_EQ(check({0, 11, 6, 11}), "");
  EXPECT_EQ(check({40, 10, 40}),
            "Saved source frame 40 is unavailable. Choose a source containing the complete saved video range");
  // Frame 11 is the last, so 12 is the first one missing and is the one named, not 20.
  EXPECT_EQ(check({12, 20}),
            "Saved source frame 12 is unavailable. Choose a source containing the complete saved video range");
  EXPECT_EQ(check({}), "No saved video range endpoints were provided");
  // The copies amount to one distinct frame, so this limit must count the request before
  // duplicates are dropped.
  EXPECT_EQ(check(std::vector<std::uint64_t>(4097, 3)), "Too many saved video range endpoints in one request");
  // Frames 0 to 256 make 257 distinct values, one too many. Most of them are also past the clip's
  // end, but the count is refused before any missing frame is reported.
  std::vector<std::uint64_t> distinct(257);
  for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = i;
  EXPECT_EQ(check(distinct), "Validate at most 256 unique video endpoints at a time");
  // Finding the text at position 0 makes this a prefix check; the reason after the colon is left
  // open.
  EXPECT_EQ(
      commands::validate_relink_video_frames(meta, "/no/such/clip.mp4", {0}, "ffmpeg")
          .error()
          .rfind("Saved source frame 0 could not be decoded. The replacement cannot preserve this video range: ", 0),
      0u);
  // The byte 0xFF cannot occur in UTF-8, so the path is refused by its text and no such file is
  // needed.
  EXPECT_EQ(commands::validate_relink_video_frames(meta, "clip\xff.mp4", {0}, "ffmpeg").error(), "non-UTF8 video path");
}

TEST_F(RelinkMedia, FramesCommandChecksALoadedSource) {
  auto frames = [&](const char* id, const char* list) {
    return *h.call("validate_project_relink_video_frames",
                   std::string(R"({"videoId":")") + id + R"(","frames":)" + list + "}");
  };
  EXPECT_EQ(frames("v1", "[0]").text, "video source not loaded: v1");
  // The source is put straight into the store with default metadata, which spares the test the
  // loading command.
  auto& store = h.app.state().get<VideoSourceStore>();
  (**store.sources.lock())["v1"] = std::make_shared<VideoSource>(VideoMetadata{}, (dir / "clip.mp4").string(), "ffmpeg");
  // The later frame is asked for first, and the width answered is the clip's own.
  auto loaded = parsed(frames("v1", "[11,0]"));
  EXPECT_EQ(loaded.find("displayWidth")->as_u64(), 40u);
  // A loaded source does not make a frame available: 30 is past the last frame, 11.
  EXPECT_EQ(frames("v1", "[30]").kind, Answer::Kind::Error);
}

}  // namespace
}  // namespace qv
