/*
 * Renders a layer stack frame by frame and pipes the raw RGBA into an ffmpeg child that encodes it
 * as WebP. encode_preview_webp drives the work: the scaled base picture fixes the size of every
 * frame, PreviewFrames is built once, and each index then gets a time, a render and an opaque
 * canvas that goes to the child's standard input. Closing that input ends the stream, so it comes
 * before the child is reaped and its messages are joined. The result returns through a temporary
 * file, which is removed on success and on each failure after the spawn.
 */
#include "commands/preview_render.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "animation/animated_frame.hpp"
#include "animation/sidecar.hpp"
#include "animation/stack_overrides.hpp"
#include "commands/preset_content.hpp"
#include "commands/project_files.hpp"
#include "image/decode.hpp"
#include "image/lanczos_resize.hpp"
#include "render/stack_queries.hpp"
#include "render/temporal_context.hpp"
#include "utils/process.hpp"
#include "utils/random.hpp"
#include "utils/try.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

using document::StackItem;

namespace {

namespace fs = std::filesystem;

// ffmpeg says little at "-loglevel error"; more than this is cut.
constexpr std::size_t kKeptStderr = 64 * 1024;

// Exact, case-sensitive match: an effect of a type not named here stays in the preview.
bool is_excluded_type(const std::string& type) {
  return type == "image" || type == "ai_edit" || type == "ai_image" || type == "ai_video" || type == "ai_outpaint";
}

std::string trim_blanks(std::string s) {
  // The parameter is unsigned char because std::isspace is undefined for negative values, which
  // plain char can give for bytes above 127.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

// Words for a wait status: a child that returned 1 gives "exit status: 1", one ended by SIGKILL
// gives "signal: 9".
std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Collects the child's standard error on a thread of its own, so a talkative ffmpeg never
// blocks on a full pipe while frames are being written.
class StderrReader {
 public:
  explicit StderrReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~StderrReader() { finish(); }
  StderrReader(const StderrReader&) = delete;
  StderrReader& operator=(const StderrReader&) = delete;
  // Returns only once the write end of the pipe is closed, because the join waits for run() to
  // meet end of file. After the join no other thread touches text_, and the descriptor is no
  // longer being read when it is closed. A second call, such as the destructor's, finds nothing to
  // join or close.
  std::string finish() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return text_;
  }

 private:
  void run() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      // An interrupted read is tried again; other errors end the loop just as end of file does.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // Reading goes on after the cap is reached and the surplus is dropped, since stopping would
      // let the pipe fill. With 65000 bytes kept and 4096 just read, 536 are appended.
      if (text_.size() < kKeptStderr)
        text_.append(buf, std::min<std::size_t>(std::size_t(n), kKeptStderr - text_.size()));
    }
  }
  int fd_;
  std::string text_;
  // Must stay the last member: members are initialised in declaration order, and the thread uses
  // fd_ and text_ as soon as it is constructed.
  std::thread thread_;
};

// A base picture already scaled for the preview; its width and height are also those of the
// canvases sent to ffmpeg.
struct BaseImage {
  Bytes pixels;
  std::uint32_t width = 0, height = 0;
};

Result<BaseImage> preview_base(const PreviewRenderOptions& options) {
  std::span<const std::uint8_t> bytes;
  if (options.base_picture) {
    bytes = *options.base_picture;
  } else {
    auto builtin = builtin_picture("preview-base.png");
    if (!builtin) return Err{std::string("preview base decode failed: the built-in base picture is missing")};
    bytes = *builtin;
  }
  // The format is identified from at most 64 bytes. The minimum matters for shorter input, as
  // asking a span for more than it holds is undefined.
  const auto format = image::identify_image_format(bytes.first(std::min<std::size_t>(bytes.size(), 64)), "");
  if (!format) return Err{std::string("preview base decode failed: unknown image format")};
  auto decoded = image::decode_image_bytes(bytes, *format);
  if (!decoded.ok()) return Err{"preview base decode failed: " + decoded.error()};
  const auto [w, h] = preview_output_size(decoded->width, decoded->height, options.longest_side);
  // A picture that already has the target size skips resampling and gives up its buffer by move.
  if (w == decoded->width && h == decoded->height) return BaseImage{std::move(decoded->pixels), w, h};
  return BaseImage{lanczos3_resize_rgba(decoded->pixels, decoded->width, decoded->height, w, h), w, h};
}

}  // namespace

// 1920 x 1080 with a longest side of 512 gives 512 x 288, and 1080 x 1920 gives 288 x 512. Smaller
// pictures are enlarged by the same rule. The shorter side is rounded and then raised to 1: 4000 x
// 2 would otherwise come out with a height of 0.
std::pair<std::uint32_t, std::uint32_t> preview_output_size(std::uint32_t w, std::uint32_t h, std::uint32_t longest) {
  const double s = std::max<std::uint32_t>(longest, 1);
  const auto scaled = [&](std::uint32_t a, std::uint32_t b) {
    return std::uint32_t(std::max(1.0, std::round(s * double(a) / double(std::max<std::uint32_t>(b, 1)))));
  };
  if (w < h) return {scaled(w, h), std::uint32_t(s)};
  return {std::uint32_t(s), scaled(h, w)};
}

// Erases first and recurses afterwards, so only surviving groups are visited. Only effect layers
// are tested by type.
void remove_preview_excluded_layers(std::vector<StackItem>& items) {
  std::erase_if(items, [](const StackItem& item) {
    const auto* effect = std::get_if<document::EffectDescriptor>(&item);
    return effect && is_excluded_type(effect->type);
  });
  for (StackItem& item : items)
    if (auto* group = std::get_if<document::GroupDescriptor>(&item)) remove_preview_excluded_layers(group->children);
}

// Time stops one step short of the duration: 2 seconds over 4 frames gives 0, 0.5, 1 and 1.5, so a
// looping preview does not show its starting moment twice. The negated comparison also sends a NaN
// duration to 0.
double preview_frame_time(double duration, std::uint32_t frames, std::uint32_t index) {
  const std::uint32_t n = std::max<std::uint32_t>(frames, 1);
  if (!(duration > 0) || frames < 2) return 0;
  return duration * double(index) / double(n);
}

std::string preview_rate_text(double rate) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rate);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(rate);
}

Bytes composite_preview_frame(const Bytes& rendered, std::uint32_t rw, std::uint32_t rh, std::uint32_t width,
                              std::uint32_t height, std::uint32_t background) {
  Bytes out(std::size_t(width) * height * 4);
  // Red is the low byte, so 0xFF1A1A1A fills each pixel with 26, 26, 26, 255; the top byte is not
  // used.
  const std::uint8_t bg[4] = {std::uint8_t(background), std::uint8_t(background >> 8), std::uint8_t(background >> 16),
                              255};
  for (std::size_t i = 0; i < out.size(); i += 4) std::copy(bg, bg + 4, out.begin() + std::ptrdiff_t(i));
  // Signed, because a picture larger than the canvas gives a negative offset. A 140-wide picture
  // on a 100-wide canvas gets -20, so its columns 20 to 119 are drawn and the others skipped.
  const std::int64_t ox = (std::int64_t(width) - std::int64_t(rw)) / 2;
  const std::int64_t oy = (std::int64_t(height) - std::int64_t(rh)) / 2;
  for (std::uint32_t y = 0; y < rh; ++y) {
    const std::int64_t ty = oy + y;
    if (ty < 0 || ty >= std::int64_t(height)) continue;
    for (std::uint32_t x = 0; x < rw; ++x) {
      const std::int64_t tx = ox + x;
      if (tx < 0 || tx >= std::int64_t(width)) continue;
      // `rendered` must hold rw x rh pixels of four bytes, row after row without padding.
      const std::uint8_t* s = rendered.data() + (std::size_t(y) * rw + x) * 4;
      std::uint8_t* d = out.data() + (std::size_t(ty) * width + std::size_t(tx)) * 4;
      // Colours are taken as not yet multiplied by alpha. A channel of 255 at alpha 128 over 26
      // gives 128 + 12.9, rounded to 141. Only three channels are written, so the canvas keeps its
      // alpha of 255.
      const float a = float(s[3]) / 255.0f;
      for (int c = 0; c < 3; ++c)
        d[c] = std::uint8_t(std::clamp(std::round(a * float(s[c]) + (1.0f - a) * float(d[c])), 0.0f, 255.0f));
    }
  }
  return out;
}

PreviewFrames::PreviewFrames(const std::vector<StackItem>& stack, const document::PreviewAnimation& animation)
    : enabled_(collect_enabled_stack_items(stack, 0)), animation_(animation) {
  // The ids are gathered after the removal, so present_ names only layers that render() will copy,
  // and a track is sampled against those.
  remove_preview_excluded_layers(enabled_);
  present_ = collect_enabled_item_ids(enabled_);
}

Result<RenderedPixels> PreviewFrames::render(AppHandle& app, const std::shared_ptr<const Bytes>& base,
                                             std::uint32_t width, std::uint32_t height, double time) const {
  QV_TRY(values, sample_parameter_tracks(animation_.tracks, present_, time));
  // Overrides go into a copy, so one frame's values do not carry over into the next and render()
  // can stay const. The copy must have them before its layers are collected again for this time.
  std::vector<StackItem> copy = enabled_;
  apply_stack_value_overrides(copy, *values);
  TemporalRenderContext temporal;  // no history passes from one preview frame to the next
  FrameAtTime frame{.items = collect_enabled_stack_items(copy, time),
                    .canvas = base,
                    .width = width,
                    .height = height,
                    .scale = 1.0f,
                    .time = time,
                    .app = &app,
                    .temporal = &temporal};
  auto rendered = render_stack_frame_at_time(frame);
  (void)take_temporal_captures(temporal);
  return rendered;
}

Result<Bytes> encode_preview_webp(AppHandle& app, std::vector<StackItem> stack,
                                  const document::PreviewAnimation& animation, const PreviewRenderOptions& options) {
  QV_TRY(base, preview_base(options));
  const auto shared_base = std::make_shared<const Bytes>(std::move(base->pixels));
  const PreviewFrames frames(stack, animation);
  const std::uint32_t n = std::max<std::uint32_t>(options.frames, 1);
  // 48 frames over 2 seconds give 24 a second. Without a positive duration the division would make
  // no sense, so the fallback rate is used.
  const double rate = animation.duration > 0 ? double(n) / animation.duration : double(options.fallback_frame_rate);

  // The encoder is started before the first frame so that frames go to it one at a time.
  const auto ffmpeg = resolve_bundled_sidecar("ffmpeg");
  // With an error code the check answers false on trouble instead of throwing.
  std::error_code exists_ec;
  if (!ffmpeg || !fs::exists(*ffmpeg, exists_ec)) return Err{std::string("preview encode: bundled ffmpeg not found")};
  QV_TRY(folder, project_temp_folder());
  // The random part of the name keeps previews that render at the same time from writing to one
  // file.
  const std::string webp_path = *folder + "/quorvane_preview_" + uuid_v4() + ".webp";
  // Options before "-i" describe the input. Raw video has no header, so pixel format, size and
  // rate must agree with the canvases written below, or ffmpeg would cut the bytes into frames
  // wrongly. Options after it shape the output: "-loop 0" repeats without end, and "file:" keeps
  // the path from being read as another protocol.
  const std::vector<std::string> argv = {*ffmpeg,
                                         "-y",
                                         "-loglevel",
                                         "error",
                                         "-f",
                                         "rawvideo",
                                         "-pix_fmt",
                                         "rgba",
                                         "-s",
                                         std::to_string(base->width) + "x" + std::to_string(base->height),
                                         "-framerate",
                                         preview_rate_text(rate),
                                         "-i",
                                         "pipe:0",
                                         "-an",
                                         "-c:v",
                                         "libwebp",
                                         "-loop",
                                         "0",
                                         "-lossless",
                                         "0",
                                         "-quality",
                                         std::to_string(unsigned(options.quality)),
                                         "-compression_level",
                                         "6",
                                         "-preset",
                                         "picture",
                                         "-pix_fmt",
                                         "yuv420p",
                                         "-f",
                                         "webp",
                                         "file:" + webp_path};
  auto child = ChildProcess::spawn(argv, {.in = true, .out = false, .err = true});
  if (!child.ok()) return Err{"preview encode: failed to spawn ffmpeg: " + child.error()};
  // Ignores errors, since ffmpeg may have stopped before it created the file.
  const auto drop_output = [&] {
    std::error_code ec;
    fs::remove(webp_path, ec);
  };
  StderrReader err(child->take_stderr());
  int in = child->take_stdin();
  std::optional<std::string> failure;
  {
    // Writing to a pipe whose reader has exited raises SIGPIPE, whose default action ends the
    // whole process, so the writes stay inside this scope.
    HeldPipeSignal held;
    for (std::uint32_t i = 0; i < n && !failure; ++i) {
      auto rendered = frames.render(app, shared_base, base->width, base->height,
                                    preview_frame_time(animation.duration, n, i));
      if (!rendered.ok()) {
        failure = rendered.error();
        break;
      }
      const Bytes canvas = composite_preview_frame(rendered->pixels, rendered->width, rendered->height, base->width,
                                                   base->height, options.background);
      if (auto written = write_all_fd(in, canvas.data(), canvas.size()); !written.ok()) {
        // ffmpeg went away; its exit status and message say why.
        break;
      }
    }
    ::close(in);
  }
  // After a failed render the shortened stream is of no use, so ffmpeg is stopped rather than left
  // to finish it.
  if (failure) child->signal(SIGKILL);
  // The input must be closed by now: ffmpeg reads until end of file, and with the pipe still open
  // both processes would wait for each other.
  auto status = child->reap();
  // The cap on kept bytes can split a character, so the text is made valid UTF-8 before it goes
  // into an error.
  const std::string stderr_text = trim_blanks(to_valid_utf8(err.finish()));
  // Tested before the exit status, because the kill above would otherwise be reported in place of
  // the render's own error.
  if (failure) {
    drop_output();
    return Err{std::move(*failure)};
  }
  if (!status.ok()) {
    drop_output();
    return Err{"preview encode: ffmpeg exited " + status.error() + ": " + stderr_text};
  }
  // WEXITSTATUS means something only for a child that exited by itself, hence the order of the two
  // tests.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    drop_output();
    return Err{"preview encode: ffmpeg exited " + exit_text(*status) + ": " + stderr_text};
  }
  std::ifstream file(webp_path, std::ios::binary);
  if (!file.is_open()) {
    drop_output();
    return Err{"preview encode: read output failed: cannot open " + to_valid_utf8(webp_path)};
  }
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const bool read_ok = !file.bad();
  file.close();
  drop_output();
  if (!read_ok) return Err{"preview encode: read output failed: cannot read " + to_valid_utf8(webp_path)};
  return bytes;
}

}  // namespace qv::commands
