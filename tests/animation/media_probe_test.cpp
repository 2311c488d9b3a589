/*
 * Feeds hand-written ffprobe reports, as parsed JSON, to the readers of video and audio metadata,
 * so no media file is needed. Several fields fall back from the stream to the container or to a
 * default, and the tables fix which source wins. Broken or oversized streams must instead fail
 * with an exact message. The cases vary a few members of a small stream, and the failing case is
 * printed with each check.
 */
#include "video/media_probe.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/text.hpp"

namespace qv {
namespace {

// Both arguments are raw JSON text. Text that does not parse fails the test and yields a default
// value, so the caller still goes on.
json::Value report(const std::string& streams, const std::string& format = "{}") {
  auto v = json::parse(R"({"streams":)" + streams + R"(,"format":)" + format + "}");
  EXPECT_TRUE(v.ok()) << streams;
  return v.ok() ? *v : json::Value();
}

// One video stream of width x 1080 with the members given added.
std::string video(const std::string& members = "", int width = 1920) {
  // The comma is added only when there are members, since a trailing comma would not be valid
  // JSON.
  return R"({"codec_type":"video","codec_name":"h264","width":)" + std::to_string(width) + R"(,"height":1080)" +
         (members.empty() ? "" : "," + members) + "}";
}

TEST(VideoReport, RatesFramesAndDepths) {
  // An average rate of 0/0 falls back to the base rate, then to 30, while an unknown base rate
  // stays 0. Without a usable frame count, duration times rate is rounded: 10.5 * 25 = 262.5 gives
  // 263; with no duration either, the count is 1. A bits_per_raw_sample other than 0 wins over the
  // pixel format, and a Main 10 profile raises an 8-bit format to 10.
  struct Case {
    std::string members, format;
    double avg, base;
    std::uint64_t frames;
    // True when the count was computed or defaulted instead of read from nb_frames.
    bool derived;
    std::uint8_t depth;
  } cases[] = {
      {R"("avg_frame_rate":"0/0","r_frame_rate":"25/1","nb_frames":"50")", "{}", 25, 25, 50, false, 8},
      {R"("avg_frame_rate":"0/0","r_frame_rate":"0/0")", "{}", 30, 0, 1, true, 8},
      {R"("avg_frame_rate":"25/1","duration":"10.5")", "{}", 25, 0, 263, true, 8},
      {R"("avg_frame_rate":"2997/100","duration":"10.01","nb_frames":"0")", "{}", 29.97, 0, 300, true, 8},
      {R"("avg_frame_rate":"30000/1001","nb_frames":"+7")", "{}", 30000.0 / 1001, 0, 7, false, 8},
      // The container's duration when the stream has none; a ratio with ":" and spaces.
      {R"("avg_frame_rate":" 24 : 1 ")", R"({"duration":"2.0"})", 24, 0, 48, true, 8},
      {R"("pix_fmt":"yuv420p10le")", "{}", 30, 0, 1, true, 10},
      {R"("pix_fmt":"yuv420p","profile":"Main 10")", "{}", 30, 0, 1, true, 10},
      {R"("pix_fmt":"yuv420p","profile":"High")", "{}", 30, 0, 1, true, 8},
      {R"("pix_fmt":"P010LE")", "{}", 30, 0, 1, true, 10},
      {R"("pix_fmt":"rgba64be")", "{}", 30, 0, 1, true, 16},
      {R"("pix_fmt":"yuv420p10le","bits_per_raw_sample":"12")", "{}", 30, 0, 1, true, 12},
      {R"("pix_fmt":"yuv420p10le","bits_per_raw_sample":"0")", "{}", 30, 0, 1, true, 10},
  };
  for (const auto& c : cases) {
    auto m = video_metadata_from_report(report("[" + video(c.members) + "]", c.format));
    ASSERT_TRUE(m.ok()) << c.members << ": " << m.error();
    EXPECT_DOUBLE_EQ(m->avgFrameRate, c.avg) << c.members;
    EXPECT_DOUBLE_EQ(m->rFrameRate, c.base) << c.members;
    EXPECT_EQ(m->nbFrames, c.frames) << c.members;
    EXPECT_EQ(m->nbFramesDerived, c.derived) << c.members;
    EXPECT_EQ(m->bitDepth, c.depth) << c.members;
  }
}

TEST(VideoReport, DisplaySizeFollowsAspectAndRotation) {
  // The width is stretched by the aspect ratio, 1440 * 4 / 3 = 1920, before a quarter turn swaps
  // the sides. Angles go to the nearest quarter turn: -90 becomes 270, 45 rounds up to 90 and 359
  // wraps to 0. An aspect of 0:1 and an unreadable angle have no effect.
  struct Case {
    std::string members;
    int width;
    std::uint32_t w, h;
    std::int32_t rotation;
  } cases[] = {
      {R"("sample_aspect_ratio":"4:3")", 1440, 1920, 1080, 0},
      {R"("sample_aspect_ratio":"4:3","side_data_list":[{"x":1},{"rotation":-90}])", 1440, 1080, 1920, 270},
      {R"("sample_aspect_ratio":"0:1")", 1920, 1920, 1080, 0},
      {R"("tags":{"rotate":"45"})", 1920, 1080, 1920, 90},
      {R"("tags":{"rotate":"359"})", 1920, 1920, 1080, 0},
      {R"("tags":{"rotate":"-180"})", 1920, 1920, 1080, 180},
      {R"("tags":{"rotate":"sideways"})", 1920, 1920, 1080, 0},
  };
  for (const auto& c : cases) {
    auto m = video_metadata_from_report(report("[" + video(c.members, c.width) + "]"));
    ASSERT_TRUE(m.ok()) << c.members << ": " << m.error();
    EXPECT_EQ(m->displayWidth, c.w) << c.members;
    EXPECT_EQ(m->displayHeight, c.h) << c.members;
    EXPECT_EQ(m->rotation, c.rotation) << c.members;
  }
  // Audio before video still counts; texts are copied.
  auto m = video_metadata_from_report(report(R"([{"codec_type":"audio","codec_name":"aac"},)" +
                                             video(R"("pix_fmt":"yuv420p","color_range":"tv")") + "]"));
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->hasAudio);
  EXPECT_EQ(m->audioCodec, "aac");
  EXPECT_EQ(m->videoCodec, "h264");
  EXPECT_EQ(m->pixFmt, "yuv420p");
  EXPECT_EQ(m->colorRange, "tv");
  // A text the report lacks comes back empty and is not an error.
  EXPECT_EQ(m->colorSpace, "");
}

TEST(VideoReport, Failures) {
  // The order of checks shows in the messages: a height of 4294967296, one more than 32 bits hold,
  // is reported before the missing width counts as zero. The area case has both edges within
  // 16384, but 8192 * 8193 is just over 8192 * 8192. Display size is checked on its own: a width
  // of 10000 passes, but doubled by the aspect ratio it does not.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"format":{}})", "ffprobe output had no streams array"},
      {R"({"streams":{}})", "ffprobe output had no streams array"},
      {R"({"streams":[{"codec_type":"audio"}, 3]})", "no video stream found"},
      {R"({"streams":[{"codec_type":"video","width":4294967296,"height":1}]})",
       "video width exceeds supported dimensions"},
      {R"({"streams":[{"codec_type":"video","height":4294967296}]})", "video height exceeds supported dimensions"},
      {R"({"streams":[{"codec_type":"video","width":0,"height":10}]})", "video stream had zero dimensions"},
      {R"({"streams":[{"codec_type":"video","width":"64","height":10}]})", "video stream had zero dimensions"},
      {R"({"streams":[{"codec_type":"video","width":16385,"height":10}]})",
       "Video coded frame dimensions exceed maximum edge of 16384 px"},
      {R"({"streams":[{"codec_type":"video","width":8192,"height":8193}]})",
       "Video coded frame dimensions exceed maximum area of 67108864 pixels"},
      {R"({"streams":[{"codec_type":"video","width":10000,"height":10,"sample_aspect_ratio":"2:1"}]})",
       "Video display frame dimensions exceed maximum edge of 16384 px"},
      {R"({"streams":[{"codec_type":"video","width":16000,"height":16,"sample_aspect_ratio":"4294967295:1"}]})",
       "Video display width exceeds supported dimensions"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    auto m = video_metadata_from_report(*v);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

TEST(AudioReport, FieldsGenreAndFileName) {
  // A blank GENRE does not end the search: the stream's other spelling is used, trimmed, ahead of
  // the container's Rock. The duration comes from the container because the stream has none.
  auto p = audio_probe_from_report(
      report(R"([{"codec_type":"video"},{"codec_type":"audio","codec_name":"flac","sample_rate":"48000","channels":2,)"
             R"("tags":{"GENRE":"  ","genre":" Jazz "}}])",
             R"({"duration":"3.5","tags":{"genre":"Rock"}})"),
      "/music/a.flac");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->codec, "flac");
  EXPECT_EQ(p->sampleRate, 48000u);
  EXPECT_EQ(p->channels, 2u);
  EXPECT_DOUBLE_EQ(p->durationSecs, 3.5);
  EXPECT_EQ(p->genre, "Jazz");
  EXPECT_EQ(p->filename, "a.flac");
  // The container's genre when the stream has none; unusable numbers are 0.
  p = audio_probe_from_report(
      report(R"([{"codec_type":"audio","sample_rate":"fast","channels":"2"}])", R"({"tags":{"Genre":"Rock"}})"), "x");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->genre, "Rock");
  EXPECT_EQ(p->sampleRate, 0u);
  // Channels count only as a JSON number, so the text "2" gives 0, whereas the sample rate above
  // was read from text.
  EXPECT_EQ(p->channels, 0u);
  EXPECT_EQ(p->codec, "");
  EXPECT_EQ(p->durationSecs, 0);
  p = audio_probe_from_report(report(R"([{"codec_type":"audio"}])"), "x");
  EXPECT_EQ(p->genre, std::nullopt);

  // A trailing slash or "/." does not hide the name. A path that ends in ".." or is only the root
  // has no file name, so it is returned whole.
  struct Name {
    const char* path;
    const char* filename;
  } names[] = {{"/music/a.mp3/", "a.mp3"}, {"/music/a.mp3/.", "a.mp3"}, {"/music/..", "/music/.."}, {"/", "/"},
               {"song.ogg", "song.ogg"},   {"/a/./b.wav", "b.wav"}};
  for (const auto& n : names) {
    auto r = audio_probe_from_report(report(R"([{"codec_type":"audio"}])"), n.path);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->filename, n.filename) << n.path;
  }
  auto none = audio_probe_from_report(report(R"([{"codec_type":"video"}])"), "/media/clip.mp4");
  ASSERT_FALSE(none.ok());
  // The message carries the same short name, not the full path.
  EXPECT_EQ(none.error(), "no audio stream in clip.mp4");
}

}  // namespace
}  // namespace qv
