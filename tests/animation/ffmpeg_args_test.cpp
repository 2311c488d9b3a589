/*
 * Compares ffmpeg command lines and progress parsing with fixed text, without running ffmpeg. A
 * request and a set of encoder capabilities go through the argument builder into a list of
 * strings, which is joined and compared in full, so argument order counts as much as content.
 * Refused requests are checked through the error message instead. The progress test feeds in
 * single output lines together with the last frame seen.
 */
#include <gtest/gtest.h>

#include "animation/ffmpeg_encode.hpp"

namespace qv {
namespace {

// Success clears the error text, so a message left from an earlier call cannot satisfy the next
// check.
std::string args_text(const AnimationExportConfig& c, const EncoderCaps& caps, std::string* error = nullptr) {
  std::vector<std::string> args;
  auto s = build_ffmpeg_encode_args(args, FramesFolderInput{"/tmp/f"}, c, caps, "/out/.x.mp4");
  if (error) *error = s.ok() ? "" : s.error();
  return format_ffmpeg_command_text(args);
}

AnimationExportConfig request(AnimationExportFormat f, AnimationVideoCodec c, int q,
                              std::array<std::uint32_t, 2> size = {0, 0}) {
  AnimationExportConfig r;
  r.outputPath = "/out/x";
  r.format = f;
  r.codec = c;
  r.quality = std::uint8_t(q);
  r.resolution = size;
  r.frameRate = 30;
  return r;
}

TEST(FfmpegArgs, EachContainerGetsItsCodecArguments) {
  const EncoderCaps caps{"libx264", "libx265", true, true};
  using F = AnimationExportFormat;
  using C = AnimationVideoCodec;
  // ffmpeg applies options to the file that follows them, so the frame rate has to stand before -i
  // to set the rate of the image sequence.
  const std::string in = "-hide_banner -nostdin -framerate 30 -i file:/tmp/f/frame_%06d.png -y ";
  // The container can override the codec: WebM and GIF requests pass H264 here, yet WebM encodes
  // with VP9 and GIF with a palette. For ProRes the quality picks the profile: 50 gives 1, 60
  // gives 2 and 80 gives 3. A GIF at quality 50 is halved in size, and {320, 0} counts as no size
  // because one side is zero.
  struct Case {
    AnimationExportConfig config;
    std::string tail;
  } cases[] = {
      {request(F::Mp4, C::H264, 0), "-c:v libx264 -crf 51 -pix_fmt yuv420p -vf setsar=1 -f mp4 file:/out/.x.mp4"},
      {request(F::Mp4, C::H265, 75, {1920, 1080}),
       "-c:v libx265 -crf 14 -pix_fmt yuv420p -tag:v hvc1 -vf scale=1920:1080,setsar=1 -f mp4 file:/out/.x.mp4"},
      {request(F::Mov, C::Prores, 50),
       "-c:v prores_ks -profile:v 1 -pix_fmt yuva444p10le -movflags +faststart -vf setsar=1 -f mov "
       "file:/out/.x.mp4"},
      {request(F::Mov, C::Prores, 60),
       "-c:v prores_ks -profile:v 2 -pix_fmt yuva444p10le -movflags +faststart -vf setsar=1 -f mov "
       "file:/out/.x.mp4"},
      {request(F::Mov, C::Prores, 80),
       "-c:v prores_ks -profile:v 3 -pix_fmt yuva444p10le -movflags +faststart -vf setsar=1 -f mov "
       "file:/out/.x.mp4"},
      {request(F::Webm, C::H264, 100),
       "-c:v libvpx-vp9 -crf 22 -b:v 0 -pix_fmt yuva420p -vf setsar=1 -f webm "
       "file:/out/.x.mp4"},
      {request(F::Gif, C::H264, 80),
       "-filter_complex [0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse -f gif file:/out/.x.mp4"},
      {request(F::Gif, C::H264, 50),
       "-filter_complex [0:v]scale=iw*0.5:-1,split[a][b];[a]palettegen[p];[b][p]paletteuse -f gif file:/out/.x.mp4"},
      {request(F::Gif, C::H264, 50, {320, 0}),
       "-filter_complex [0:v]scale=iw*0.5:-1,split[a][b];[a]palettegen[p];[b][p]paletteuse -f gif file:/out/.x.mp4"},
      {request(F::Gif, C::H264, 90, {320, 200}),
       "-filter_complex [0:v]scale=320:200,split[a][b];[a]palettegen[p];[b][p]paletteuse -f gif file:/out/.x.mp4"},
  };
  for (const auto& c : cases) {
    const std::string text = args_text(c.config, caps);
    EXPECT_EQ(text, in + c.tail);
    // ffmpeg refuses a simple and a complex filter graph on the same stream, so GIF scaling has to
    // sit inside the palette graph.
    EXPECT_FALSE(text.find("-vf") != std::string::npos && text.find("-filter_complex") != std::string::npos) << text;
  }
  // Hardware families keep their own rate control.
  for (auto [name, expected] : {std::pair{"h264_nvenc", "-c:v h264_nvenc -rc vbr -cq 26 -b:v 0 -pix_fmt yuv420p"},
                                {"h264_videotoolbox", "-c:v h264_videotoolbox -q:v 50 -pix_fmt yuv420p"},
                                {"h264_qsv", "-c:v h264_qsv -global_quality 26 -look_ahead 0 -pix_fmt yuv420p"}}) {
    std::vector<std::string> args;
    // Quality 50 becomes 26 for NVENC and Quick Sync, but stays 50 for VideoToolbox.
    append_hardware_encoder_args(args, name, 50);
    EXPECT_EQ(format_ffmpeg_command_text(args), expected);
  }
}

TEST(FfmpegArgs, MissingEncodersStopBeforeFfmpegStarts) {
  std::string error;
  args_text(request(AnimationExportFormat::Mp4, AnimationVideoCodec::H264, 50), {}, &error);
  EXPECT_EQ(error, "No H.264 encoder available. VideoToolbox could not initialize \u2014 try ProRes or WebM instead.");
  args_text(request(AnimationExportFormat::Mov, AnimationVideoCodec::Vp9, 50), {"libx264", {}, true, true}, &error);
  EXPECT_EQ(error, "VP9 codec is for WebM format, not MP4");
  args_text(request(AnimationExportFormat::Webm, AnimationVideoCodec::Vp9, 50), {}, &error);
  EXPECT_EQ(error, "VP9 encoder (libvpx-vp9) is not available in the bundled FFmpeg build.");
}

TEST(FfmpegArgs, StatisticsLinesBecomeEncodingProgress) {
  // The estimate comes from the elapsed time: 150 frames took 10 seconds, so the 150 left need
  // another 10. The fps field would give 150 / 45, about 3.3 seconds.
  auto p = parse_encode_progress(
      "frame=  150 fps= 45 q=-0.0 size=1024KiB time=00:00:05.00 bitrate=1677.7kbits/s speed=1.5x", 0, 300, 30, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->current, 150u);
  EXPECT_DOUBLE_EQ(*p->remaining, 10);
  EXPECT_EQ(*p->message, "Encoding frame 150 of 300 \u00b7 1.5\u00d7 realtime \u00b7 00:00:05.00");
  EXPECT_FALSE(parse_encode_progress("frame=  150 fps=0", 150, 300, 30, 1));  // the same frame again
  EXPECT_FALSE(parse_encode_progress("frame=-1", 0, 300, 30, 1));
  EXPECT_FALSE(parse_encode_progress("Input #0, image2", 0, 300, 30, 1));
  // At the last frame the estimate is empty rather than zero, and the message leaves out the speed
  // and time that the line lacks.
  auto end = parse_encode_progress("frame=300 fps=0.0", 10, 300, 30, 1);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->remaining);
  EXPECT_EQ(*end->message, "Encoding frame 300 of 300");
}

}  // namespace
}  // namespace qv
