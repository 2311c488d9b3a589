/*
 * Turns a request for a run of frames into an ffmpeg command line, runs it, and cuts the child's
 * raw output into frames of a fixed byte size. Frames are picked by time inside ffmpeg, so the
 * reader only counts bytes and trusts their order. A native-format converter, when one is used,
 * sits between the pipe and the returned RGBA. A single deadline covers reading and the wait for
 * exit, and the frames are returned only after ffmpeg exits with status 0. The socket functions
 * prepare another output route; the decode here reads from a pipe.
 */
#include "video/video_frame_decode.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "utils/owned_fd.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"
#include "video/frame_buffers.hpp"
#include "video/media_input.hpp"
#include "video/native_frames.hpp"

namespace qv {

namespace {

constexpr std::uint32_t kMaxDecodeEdge = 16384;
constexpr std::uint64_t kMaxDecodeArea = 67108864;
// What is kept of ffmpeg's standard error for the failure text; the rest is read and dropped.
constexpr std::size_t kKeptDecodeLog = 8192;
constexpr int kDecoderSocketBuffer = 131072;

std::string decode_seconds_text(double secs) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", secs);
  return buf;
}

std::string trimmed_log(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // The kept log is cut at a byte count, which can split a multibyte character.
  return to_valid_utf8(text);
}

// Counts the frames to decode ahead of the first wanted one. A window that is zero, negative or
// not finite becomes 2 seconds, and longer ones are cut to 2. At 30 fps that is 60 frames, but a
// request for frame 10 gets 10, so the subtraction in video_decode_args cannot go below zero.
std::uint64_t preroll_frames(const VideoDecodeRequest& r) {
  if (r.exact_seek) return 0;
  const double window = std::isfinite(r.preroll_secs) && r.preroll_secs > 0 ? std::min(r.preroll_secs, 2.0) : 2.0;
  return std::min<std::uint64_t>(std::uint64_t(std::ceil(r.frame_rate * window)), r.first_frame);
}

}  // namespace

Status<> check_video_decode_size(std::uint32_t width, std::uint32_t height, std::string_view label) {
  const std::string l(label);
  if (width == 0 || height == 0) return Err{l + " dimensions must be positive"};
  if (width > kMaxDecodeEdge || height > kMaxDecodeEdge)
    return Err{l + " dimensions exceed maximum edge of " + std::to_string(kMaxDecodeEdge) + " px"};
  // 16384 by 4096 is exactly the limit and passes. An RGBA frame therefore takes at most 268435456
  // bytes.
  if (std::uint64_t(width) * height > kMaxDecodeArea)
    return Err{l + " dimensions exceed maximum area of " + std::to_string(kMaxDecodeArea) + " pixels"};
  return ok_unit;
}

// Needs a finite, positive frame rate, which decode_video_frames checks before it calls this.
std::vector<std::string> video_decode_args(const VideoDecodeRequest& r) {
  const std::uint64_t start = r.first_frame - preroll_frames(r);
  std::vector<std::string> argv = {r.ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-hwaccel", "none"};
  // The seek lands half a frame before the first frame decoded, and output times count from
  // the seek. Frames are then picked by time, half a frame before the wanted one, never by
  // counting: a container that cannot seek exactly (MPEG-TS) may begin decoding a few frames
  // late, which a count would turn into the wrong frames. Frames pass as the file has them:
  // none is repeated to even out a container's rounded timestamps (Matroska, WebM).
  double trim_start = (double(r.first_frame) - 0.5) / r.frame_rate;
  // For frame 100 at 30 fps with 60 frames of pre-roll, start is 40: the seek goes to 39.5 / 30 =
  // 1.316667 s and trim begins 60 / 30 = 2 s later. Frame 100 then lies at 60.5 / 30 s, half a
  // frame inside. Without a seek, frame 10 is trimmed at 9.5 / 30 s.
  if (start > 0) {
    argv.insert(argv.end(), {"-ss", decode_seconds_text((double(start) - 0.5) / r.frame_rate)});
    trim_start = double(r.first_frame - start) / r.frame_rate;
  }
  // Options before -i apply to the input, later ones to the output. Trim comes before scale so
  // dropped frames are not scaled, and -frames:v counts only what trim lets through. The maximum
  // with zero matters for frame 0, whose trim time would be negative.
  argv.insert(argv.end(), {"-protocol_whitelist", "file", "-format_whitelist", kSingleFileDemuxers, "-i",
                           "file:" + r.video_path, "-map", "0:v:0", "-vf",
                           "trim=start=" + decode_seconds_text(std::max(trim_start, 0.0)) +
                               (r.native_pix_fmt.empty() ? ",scale=" + std::to_string(r.width) + ":" +
                                                               std::to_string(r.height) + ":flags=bicubic,setsar=1"
                                                         : std::string()),
                           "-frames:v", std::to_string(r.frame_count), "-fps_mode", "passthrough", "-an", "-sn", "-dn", "-f", "rawvideo",
                           "-pix_fmt", r.native_pix_fmt.empty() ? std::string("rgba") : r.native_pix_fmt, "pipe:1"});
  return argv;
}

Result<DecoderOutput> open_decoder_output() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return Err{std::string(std::strerror(errno))};
  DecoderOutput output{OwnedFd(ends[0]), OwnedFd(ends[1])};
  const int buffer = kDecoderSocketBuffer;
  // Frames flow one way, so only our receive side and the child's send side are sized.
  if (::setsockopt(output.ours.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
      ::setsockopt(output.child.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) != 0)
    return Err{std::string(std::strerror(errno))};
  return output;
}

std::vector<std::string> video_decode_args_to_socket(const VideoDecodeRequest& request) {
  std::vector<std::string> args = video_decode_args(request);
  // Relies on video_decode_args putting the output last; the added option must stand before it to
  // apply to that output.
  args.back() = "pipe:3";
  args.insert(args.end() - 1, {"-avioflags", "direct"});
  return args;
}

Result<std::vector<Bytes>> decode_video_frames(const VideoDecodeRequest& r) {
  if (auto size = check_video_decode_size(r.width, r.height, "Video decode"); !size.ok()) return Err{size.error()};
  if (!(std::isfinite(r.frame_rate) && r.frame_rate > 0)) return Err{std::string("Video decode needs a frame rate")};
  std::vector<Bytes> frames;
  if (r.frame_count == 0) return frames;
  VideoDecodeRequest request = r;
  std::unique_ptr<NativeFrameConverter> converter;
  // A 1080p yuv420p source wanted at 1920x1080 is read natively, 3110400 bytes against 8294400. At
  // 640x360 RGBA needs only 921600, so ffmpeg scales instead. If the converter cannot be made, the
  // request stays as it was and the decode goes on without it.
  if (const auto native = r.source ? native_frame_format(*r.source, r.width, r.height) : std::nullopt) {
    if (auto made = NativeFrameConverter::create(*r.source, *native, r.width, r.height); made.ok()) {
      converter = std::move(*made);
      request.native_pix_fmt = native->pix_fmt;
    }
  }
  auto spawned = ChildProcess::spawn(video_decode_args(request), {.in = false, .out = true, .err = true});
  if (!spawned.ok()) return Err{"Failed to spawn ffmpeg for decode: " + spawned.error()};
  ChildProcess& child = *spawned;
  OwnedFd out(child.take_stdout()), err(child.take_stderr());
  // A wider pipe lets ffmpeg run ahead of this reader by a frame or more.
  ::fcntl(out.get(), F_SETPIPE_SZ, 1 << 20);

  const std::size_t rgba_bytes = std::size_t(r.width) * r.height * 4;
  const auto deadline = std::chrono::steady_clock::now() + r.timeout;
  std::string log;
  Bytes frame = take_frame_buffer(rgba_bytes);
  // Native frames are read into the converter's input and converted once whole.
  const std::span<std::uint8_t> into = converter ? converter->input() : std::span<std::uint8_t>();
  const std::size_t frame_bytes = converter ? into.size() : rgba_bytes;
  std::size_t filled = 0;
  bool out_open = true, err_open = true;
  std::uint8_t scratch[4096];
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Err{"ffmpeg decode did not finish within " + std::to_string(r.timeout.count()) + " ms"};
    // poll ignores a negative descriptor and leaves its revents at zero, so a finished stream
    // neither wakes the loop nor gets read again.
    pollfd fds[2] = {{out_open ? out.get() : -1, POLLIN, 0}, {err_open ? err.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, int(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Err{"Failed to read ffmpeg frames: " + std::string(std::strerror(errno))};
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(err.get(), scratch, sizeof scratch);
      // With 6000 bytes kept, a read of 4096 adds only 2192. Reading goes on after the log is
      // full, or ffmpeg would block on its standard error.
      if (n > 0) log.append(reinterpret_cast<const char*>(scratch), std::min(std::size_t(n), kKeptDecodeLog - std::min(kKeptDecodeLog, log.size())));
      else if (n == 0 || errno != EINTR) err_open = false;
    }
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      // Asks for no more than the rest of the current frame, so one read never spans two frames.
      const ssize_t n = ::read(out.get(), (converter ? into.data() : frame.data()) + filled, frame_bytes - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err{"Failed to read ffmpeg frames: " + std::string(std::strerror(errno))};
      if (n == 0) {
        out_open = false;  // a partial last frame is not a frame
      } else if ((filled += std::size_t(n)) == frame_bytes) {
        if (converter) {
          if (auto s = converter->convert(into.data(), frame.data()); !s.ok()) return Err{s.error()};
        }
        frames.push_back(std::move(frame));
        // The reference points into a vector that may reallocate at the next frame, so a callback
        // that needs the pixels later must copy them.
        if (r.on_frame) r.on_frame(frames.size() - 1, frames.back());
        filled = 0;
        if (frames.size() == r.frame_count) {
          // Standard output is no longer polled, but the loop runs on until standard error closes.
          out_open = false;
        } else {
          frame = take_frame_buffer(rgba_bytes);
        }
      }
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The deadline may have passed since the last poll, hence the floor of zero.
  if (!child.wait_for_exit(std::max(left, std::chrono::milliseconds(0))))
    return Err{"ffmpeg decode did not finish within " + std::to_string(r.timeout.count()) + " ms"};
  auto status = child.reap();
  if (!status.ok()) return Err{"Failed to wait for ffmpeg: " + status.error()};
  // A failed exit discards all frames, even those already handed to on_frame. Death by a signal is
  // reported as exit -1.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return Err{"ffmpeg decode failed (exit " + std::to_string(code) + "): " + trimmed_log(log)};
  }
  return frames;
}

}  // namespace qv
