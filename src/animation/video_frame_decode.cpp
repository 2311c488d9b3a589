/*
 * Runs ffmpeg once to seek, scale and write raw RGBA to its standard output, then cuts that output
 * into frames of width x height x 4 bytes.
 */
#include "animation/video_frame_decode.hpp"

#include <algorithm>
#include <cstdio>

#include "animation/media_input.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {

// Fixed notation with microsecond digits, never an exponent: 2 becomes "2.000000".
std::string seconds_text(double secs) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", secs);
  return buf;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

Result<std::vector<Bytes>> decode_video_frames(const VideoDecodeRequest& r) {
  // Written as !(rate > 0) so that NaN is refused too.
  if (r.width == 0 || r.height == 0 || !(r.frame_rate > 0)) return Err{std::string("invalid decode request")};
  // Half a frame early, so a timestamp rounded down still selects frame F and never F - 1.
  const double target = std::max(0.0, (double(r.first_frame) - 0.5) / r.frame_rate);
  // The -ss before -i seeks the input to start; the one after it discards decoded frames up to
  // target. Frame 90 at 30 per second with 2 seconds of preroll has target 2.983333, start
  // 0.983333 and a second seek of 2. Near the beginning start stays at 0 and the second seek
  // shrinks to target.
  const double start = std::max(0.0, target - std::max(0.0, r.preroll_secs));
  // Order matters: options before -i apply to the input, those after it to the output. The "file:"
  // prefix keeps a colon in the path from being read as a protocol name.
  const std::vector<std::string> argv = {r.ffmpeg,
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-nostdin",
                                         "-hwaccel",
                                         r.hardware ? "auto" : "none",
                                         "-ss",
                                         seconds_text(start),
                                         "-protocol_whitelist",
                                         "file",
                                         "-format_whitelist",
                                         kSingleFileDemuxers,
                                         "-i",
                                         "file:" + r.video_path,
                                         "-ss",
                                         seconds_text(target - start),
                                         "-frames:v",
                                         std::to_string(r.frame_count),
                                         "-vf",
                                         "scale=" + std::to_string(r.width) + ":" + std::to_string(r.height),
                                         "-an",
                                         "-f",
                                         "rawvideo",
                                         "-pix_fmt",
                                         "rgba",
                                         "pipe:1"};
  // The cast comes first so the product is formed in size_t: 40000 x 40000 x 4 would overflow 32
  // bits.
  const std::size_t frame_bytes = std::size_t(r.width) * r.height * 4;
  ProcessOptions options;
  options.timeout = r.timeout;
  options.max_output = frame_bytes * r.frame_count + 1;
  auto run = run_process(argv, options);
  if (!run.ok()) return Err{"Failed to spawn ffmpeg: " + run.error()};
  // Tested before the exit status, so a run that hit the limit is reported as a timeout.
  if (run->timed_out) return Err{"ffmpeg did not finish within " + std::to_string(r.timeout.count()) + " ms"};
  if (!run->success()) return Err{"ffmpeg failed: " + trimmed(to_valid_utf8(run->err))};
  std::vector<Bytes> frames;
  // An incomplete frame at the end is dropped: output worth 2.5 frames gives 2. No output at all
  // gives an empty list, not an error.
  for (std::size_t at = 0; at + frame_bytes <= run->out.size() && frames.size() < r.frame_count; at += frame_bytes)
    frames.emplace_back(run->out.begin() + at, run->out.begin() + at + frame_bytes);
  return frames;
}

}  // namespace qv
