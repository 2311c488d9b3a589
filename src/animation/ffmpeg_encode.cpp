/*
 * Runs one ffmpeg process from its argument list to the finished output file. Spawning creates a
 * temporary output, hands its descriptor to the child, publishes the child for cancelling and
 * starts a thread that reads stderr. In a raw-pipe export the caller then writes frames to
 * stdin_fd; waiting closes that pipe, watches for exit or cancel, joins the reader and commits the
 * temporary file only after a clean exit. The cancel flag is shared by both threads, while the
 * captured stderr belongs to the reader until it is joined.
 */
#include "animation/ffmpeg_encode.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>

#include "video/media_input.hpp"
#include "logging/logging.hpp"
#include "utils/utf8.hpp"

namespace qv {

namespace {

constexpr const char* kTarget = "quorvane::export::ffmpeg";
// Limits the list of last lines in the error record; the full text is kept beside it without a
// limit.
constexpr std::size_t kKeptLines = 80;
// How long a cancelled ffmpeg may take to end on SIGTERM before it is killed.
constexpr std::chrono::milliseconds kCancelGrace{400};
constexpr int kRawPipeBytes = 1 << 20;

// The format's text serves both as ffmpeg's muxer name and as the extension of the temporary file.
std::string container_of(AnimationExportFormat f) { return std::string(format_text(f)); }

// The "file:" prefix keeps ffmpeg from reading a colon in the path as a protocol name. absolute()
// does not follow symbolic links, so a /proc/self/fd path stays as written and is resolved inside
// ffmpeg, not here.
std::string file_arg(const std::filesystem::path& p) { return "file:" + std::filesystem::absolute(p).string(); }

// Adds the audio as the second input. ffmpeg applies these options to the next input, so they must
// come before it. Without the trim filter, a trim from 2 to 5 becomes "-ss 2 -t 3", and an absent
// or too early end reads to the end of the source. With the filter, atrim does the cutting and
// only the offset is set here.
void append_audio_inputs(std::vector<std::string>& args, const AudioExportConfig& a, bool trim_filter, double offset) {
  if (std::abs(offset) > 1e-9) args.insert(args.end(), {"-itsoffset", plain_number(offset)});
  if (!trim_filter) {
    args.insert(args.end(), {"-ss", plain_number(a.trimInSecs)});
    if (a.trimOutSecs && *a.trimOutSecs - a.trimInSecs > 0)
      args.insert(args.end(), {"-t", plain_number(*a.trimOutSecs - a.trimInSecs)});
  }
  for (auto& arg : single_file_input(kExportAudioFd)) args.push_back(std::move(arg));
}

// The first whitespace-separated piece after `key`.
std::optional<std::string_view> piece_after(std::string_view line, std::string_view key) {
  auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto w = split_fields(line.substr(at + key.size()));
  if (w.empty()) return std::nullopt;
  return w.front();
}

// Thread body that owns `fd` and closes it at the end. With a null `app` the lines are still
// captured, but no progress is sent.
void read_stderr(int fd, std::shared_ptr<StderrCapture> capture, AppHandle* app, double frame_rate, std::uint32_t total,
                 std::shared_ptr<std::atomic<bool>> cancel) {
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t last = 0;
  std::deque<std::string> lines;
  std::string pending;
  char buf[8192];
  bool stop = false;
  auto take_line = [&](std::string line) {
    // The flag is looked at once per finished line, so a reader blocked in read() notices a cancel
    // only when ffmpeg writes again or ends.
    if (cancel->load(std::memory_order_acquire)) {
      stop = true;
      return;
    }
    line = to_valid_utf8(line);
    capture->full += line + "\n";
    lines.push_back(line);
    if (lines.size() > kKeptLines) lines.pop_front();
    log::debug(kTarget, line);
    if (!app) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // `last` moves only when an event was made, so a repeated frame number sends nothing.
    if (auto p = parse_encode_progress(line, last, total, frame_rate, elapsed)) {
      last = p->current;
      emit_animation_progress_event(*app, *p);
    }
  };
  while (!stop) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !stop; ++i) {
      // ffmpeg ends its statistics lines with a carriage return alone.
      if (buf[i] == '\n' || buf[i] == '\r') {
        // Skipping empty pieces makes "\r\n" count as one line end.
        if (!pending.empty()) take_line(std::move(pending));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // gathered.
        pending.clear();
      } else {
        pending += buf[i];
      }
    }
  }
  // A last line without a line end, which may hold the reason of a failure, is kept too.
  if (!stop && !pending.empty()) take_line(std::move(pending));
  ::close(fd);
  // Filled in only here, so `lines` may be read only after the thread is joined.
  capture->lines.assign(lines.begin(), lines.end());
}

// Withdraws the published child so that a cancel can no longer signal it.
void clear_slot(const ExportHandles& handles) {
  if (!handles.child) return;
  if (auto slot = handles.child->lock(); slot.ok()) (*slot)->reset();
}

}  // namespace

// 0 becomes 1 and 255 becomes 100, the range the formulas below rely on.
int effective_quality(std::uint8_t quality) { return std::clamp<int>(quality, 1, 100); }

void append_hardware_encoder_args(std::vector<std::string>& args, std::string_view encoder, int q) {
  args.insert(args.end(), {"-c:v", std::string(encoder)});
  // Turns quality, where higher is better, into a quantizer, where lower is better: 1 gives 51, 50
  // gives 26, 80 gives 11 and 100 gives 1.
  const int qp = std::clamp(int(std::lround(51.0 - (q - 1) * 50.0 / 99.0)), 1, 51);
  const std::string qp_text = std::to_string(qp);
  if (encoder.ends_with("_videotoolbox")) {
    // VideoToolbox takes the quality directly, on a scale where higher is better. An encoder name
    // that matches no branch gets no quality option, only the pixel format.
    args.insert(args.end(), {"-q:v", std::to_string(q)});
  } else if (encoder.ends_with("_nvenc")) {
    args.insert(args.end(), {"-rc", "vbr", "-cq", qp_text, "-b:v", "0"});
  } else if (encoder.ends_with("_qsv")) {
    args.insert(args.end(), {"-global_quality", qp_text, "-look_ahead", "0"});
  } else if (encoder.ends_with("_amf")) {
    args.insert(args.end(), {"-rc", "cqp", "-qp_i", qp_text, "-qp_p", qp_text, "-qp_b", qp_text});
  } else if (encoder.ends_with("_vaapi")) {
    args.insert(args.end(), {"-rc_mode", "CQP", "-qp", qp_text});
  } else if (encoder == "libx264" || encoder == "libx265") {
    // The software encoders of machines without a hardware one take the same scale as CRF.
    args.insert(args.end(), {"-crf", qp_text});
  }
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
}

// Appends to `args` in the order ffmpeg needs: the video input, the audio input, the encoder,
// filters and maps, and the output last, because an option belongs to the file that follows it. On
// an error `args` keeps what was added so far, and the spawn function reports that as the command.
Status<> build_ffmpeg_encode_args(std::vector<std::string>& args, const FfmpegEncodeInput& input,
                                  const AnimationExportConfig& c, const EncoderCaps& caps, const std::string& output) {
  const int q = effective_quality(c.quality);
  const bool sized = c.resolution[0] != 0 && c.resolution[1] != 0;
  const std::string size = std::to_string(c.resolution[0]) + ":" + std::to_string(c.resolution[1]);
  args.insert(args.end(), {"-hide_banner", "-nostdin"});
  if (const auto* folder = std::get_if<FramesFolderInput>(&input)) {
    args.insert(args.end(),
                {"-framerate", plain_number(c.frameRate), "-i", file_arg(folder->folder / "frame_%06d.png")});
  } else {
    const auto& raw = std::get<RawRgbaInput>(input);
    // Raw video has no header, so pixel format, size and rate must be given before the input. The
    // size must be that of the frames really written, since ffmpeg cuts the stream into frames by
    // it.
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-video_size",
                             std::to_string(raw.width) + "x" + std::to_string(raw.height), "-framerate",
                             plain_number(c.frameRate), "-i", "pipe:0"});
  }
  args.push_back("-y");

  // The spawn function uses the same condition to hand over the audio descriptor; the two must
  // stay in step.
  const bool audio = c.audio && c.audio->enabled && c.format != AnimationExportFormat::Gif;
  std::string audio_chain;
  std::optional<double> audio_duration;
  if (audio) {
    const AudioExportConfig& a = *c.audio;
    const double x =
        a.startOffsetSecs && std::isfinite(*a.startOffsetSecs) && *a.startOffsetSecs > 0 ? *a.startOffsetSecs : 0;
    // With a start offset and a valid trim end, the cut is made on the shifted timeline. For a
    // trim from 2 to 5 and an offset of 4, the input is shifted by 2, so source second 2 lands at
    // 4, and atrim keeps 4 to 7. Otherwise the input options cut first and the shift is the offset
    // itself.
    const bool trim = x > 0 && a.trimOutSecs && std::isfinite(*a.trimOutSecs) && *a.trimOutSecs > a.trimInSecs;
    append_audio_inputs(args, a, trim, trim ? x - a.trimInSecs : x);
    if (a.outputDurationSecs && std::isfinite(*a.outputDurationSecs) && *a.outputDurationSecs > 0)
      audio_duration = *a.outputDurationSecs;
    // A missing or non-finite volume means full volume, and others are held between 0 and 1; full
    // volume adds no filter.
    double v = a.volume && std::isfinite(*a.volume) ? std::max(*a.volume, 0.0) : 1;
    if (v > 1) v = 1;
    std::vector<std::string> chain;
    if (trim)
      chain.push_back("atrim=start=" + plain_number(x) + ":end=" + plain_number(x + *a.trimOutSecs - a.trimInSecs));
    if (std::abs(v - 1) > 1e-9) chain.push_back("volume=" + plain_number(v));
    // Pads short audio with silence up to the wanted duration, and the "-t" further down cuts what
    // is longer: 7 seconds of audio for a 10 second output get 3 seconds of silence.
    if (audio_duration) chain.push_back("apad=whole_dur=" + plain_number(*audio_duration));
    for (std::size_t i = 0; i < chain.size(); ++i) audio_chain += (i ? "," : "") + chain[i];
  }

  switch (c.format) {
    case AnimationExportFormat::Mp4:
    case AnimationExportFormat::Mov: {
      switch (c.codec) {
        case AnimationVideoCodec::H264:
          if (!caps.h264)
            return Err{
                "No H.264 encoder available. VideoToolbox could not initialize \u2014 try ProRes or WebM instead."};
          append_hardware_encoder_args(args, *caps.h264, q);
          break;
        case AnimationVideoCodec::H265:
          if (!caps.h265)
            return Err{
                "No H.265 encoder available. VideoToolbox could not initialize \u2014 try ProRes or WebM instead."};
          append_hardware_encoder_args(args, *caps.h265, q);
          // Apple players expect this tag on H.265 in these containers.
          args.insert(args.end(), {"-tag:v", "hvc1"});
          break;
        case AnimationVideoCodec::Prores:
          if (!caps.prores) return Err{"ProRes encoder (prores_ks) is not available in the bundled FFmpeg build."};
          // The quality picks the profile the export dialog names: HQ, standard or LT.
          args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", q > 79 ? "3" : q > 59 ? "2" : "1", "-pix_fmt",
                                   "yuva444p10le"});
          break;
        case AnimationVideoCodec::Vp9:
          return Err{"VP9 codec is for WebM format, not MP4"};
      }
      // Moves the index to the front of the file so that playback can start before all of it is
      // loaded.
      if (c.format == AnimationExportFormat::Mov) args.insert(args.end(), {"-movflags", "+faststart"});
      break;
    }
    case AnimationExportFormat::Webm:
      if (!caps.vp9) return Err{"VP9 encoder (libvpx-vp9) is not available in the bundled FFmpeg build."};
      // The codec setting is not consulted for WebM. The integer division gives CRF 22 for quality
      // 100, 26 for 80 and 42 for 1, and the zero bit rate lets the CRF alone decide. The pixel
      // format keeps the alpha channel.
      args.insert(args.end(),
                  {"-c:v", "libvpx-vp9", "-crf", std::to_string(42 - q / 5), "-b:v", "0", "-pix_fmt", "yuva420p"});
      break;
    case AnimationExportFormat::Gif: {
      // One filter graph: ffmpeg refuses -vf beside -filter_complex on the same stream.
      std::string scale;
      // An explicit size wins. Otherwise quality below 80 shrinks the picture, so 50 halves the
      // width and -1 keeps the proportions, while 80 and above leave the size alone.
      if (sized)
        scale = "scale=" + size + ",";
      else if (q <= 79)
        scale = "scale=iw*" + plain_number(double(float(q) / 100.0f)) + ":-1,";
      args.insert(args.end(), {"-filter_complex", "[0:v]" + scale + "split[a][b];[a]palettegen[p];[b][p]paletteuse"});
      break;
    }
  }
  // The scale filter changes the sample aspect ratio to preserve the displayed shape; setsar=1
  // makes the pixels square again.
  if (c.format != AnimationExportFormat::Gif)
    args.insert(args.end(), {"-vf", sized ? "scale=" + size + ",setsar=1" : std::string("setsar=1")});
  if (audio) {
    if (!audio_chain.empty()) args.insert(args.end(), {"-filter_complex", "[1:a]" + audio_chain + "[aout]"});
    // With explicit maps ffmpeg no longer picks streams itself, so the video must be mapped too.
    // The question mark lets a source without an audio track pass when no audio filter is used.
    args.insert(args.end(), {"-map", "0:v", "-map", audio_chain.empty() ? "1:a?" : "[aout]", "-c:a",
                             c.format == AnimationExportFormat::Webm ? "libopus" : "aac"});
    if (audio_duration)
      args.insert(args.end(), {"-t", plain_number(*audio_duration)});
    else
      args.push_back("-shortest");
  }
  // The muxer must be named because the output is a descriptor path without an extension.
  args.insert(args.end(), {"-f", container_of(c.format), file_arg(output)});
  return ok_unit;
}

// Joined with spaces and without quoting, for logs and error records.
std::string format_ffmpeg_command_text(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + to_valid_utf8(a);
  return out;
}

// Reads a statistics line such as "frame= 120 fps= 60 time=00:00:04.00". With 300 frames in total,
// 4 seconds elapsed and a rate of 30, it gives 6 seconds remaining (4 / 120 * 180) and a speed of
// 2.0. Lines without a usable frame number give nothing.
std::optional<AnimationProgress> parse_encode_progress(std::string_view line, std::uint32_t last, std::uint32_t total,
                                                       double frame_rate, double elapsed) {
  auto frame_text = piece_after(line, "frame=");
  if (!frame_text) return std::nullopt;
  std::string_view digits = *frame_text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // At most ten digits always fit 64 bits, so stoull cannot throw; values beyond 32 bits are
  // refused afterwards.
  if (digits.empty() || digits.size() > 10 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::uint64_t f64 = std::stoull(std::string(digits));
  if (f64 > UINT32_MAX) return std::nullopt;
  const std::uint32_t f = std::uint32_t(f64);
  if (f == last) return std::nullopt;
  AnimationProgress p{f, total, std::nullopt, "encoding", std::nullopt};
  if (f < total && f > 0 && elapsed > 0) p.remaining = elapsed / f * (total - f);
  std::string message = "Encoding frame " + std::to_string(f) + " of " + std::to_string(total);
  if (auto fps = piece_after(line, "fps=")) {
    char* end = nullptr;
    const std::string text(*fps);
    const float v = std::strtof(text.c_str(), &end);
    // The whole piece must be a number above 0, otherwise the speed is left out and the rest of
    // the message stays.
    if (end && *end == '\0' && v > 0) {
      char speed[32];
      std::snprintf(speed, sizeof speed, "%.1f", double(v / float(frame_rate)));
      message += std::string(" \u00b7 ") + speed + "\u00d7 realtime";
    }
  }
  if (auto time = piece_after(line, "time=")) message += " \u00b7 " + std::string(*time);
  p.message = std::move(message);
  return p;
}

// The order matters: the reader ends when the stderr pipe closes, so the child is killed before
// the join, which could otherwise block for as long as ffmpeg runs.
FfmpegEncodeProcess::~FfmpegEncodeProcess() {
  clear_slot(handles);
  close_stdin();
  if (child) child->signal(SIGKILL);
  if (reader.joinable()) reader.join();
}

// Closing tells ffmpeg that no more frames come. The reset to -1 makes a second call harmless, as
// the number may by then belong to another open file.
void FfmpegEncodeProcess::close_stdin() {
  if (stdin_fd >= 0) ::close(stdin_fd);
  stdin_fd = -1;
}

Result<FfmpegEncodeProcess, FfmpegEncodeFailure> spawn_ffmpeg_encode(const FfmpegEncodeInput& input,
                                                                     const AnimationExportConfig& config,
                                                                     const ExportFiles& files,
                                                                     const std::optional<std::string>& ffmpeg,
                                                                     AppHandle* app, std::uint32_t total,
                                                                     const ExportHandles& handles) {
  std::vector<std::string> argv = {ffmpeg.value_or("ffmpeg")};
  // Captures argv by reference, so the error shows the command as far as it was built at that
  // moment.
  auto fail = [&](std::string message) {
    return Err{FfmpegEncodeFailure{std::move(message), format_ffmpeg_command_text(argv), std::nullopt, {}, ""}};
  };
  if (!files.output) return fail("Failed to create the export's temporary file: no destination was chosen");
  auto output = ExportTempFile::create(*files.output, "." + container_of(config.format));
  if (!output.ok()) return fail("Failed to create the export's temporary file: " + output.error());
  // The arguments refer to these files by kExportOutputFd and kExportAudioFd, so output first and
  // audio second must agree with those numbers.
  std::vector<int> handed = {output->descriptor()};
  if (config.audio && config.audio->enabled && config.format != AnimationExportFormat::Gif) {
    if (files.audio < 0) return fail("The export's audio source was not opened");
    handed.push_back(files.audio);
  }
  const std::string written = "/proc/self/fd/" + std::to_string(kExportOutputFd);
  if (auto built = build_ffmpeg_encode_args(argv, input, config, cached_encoder_caps(), written); !built.ok())
    return fail(built.error());
  const std::string command = format_ffmpeg_command_text(argv);
  log::info(kTarget, "ffmpeg encode start",
            {{"command", command}, {"output", output->path()}, {"total_frames", total}});
  const bool raw = std::holds_alternative<RawRgbaInput>(input);
  auto child = ChildProcess::spawn(argv, {raw, false, true, handed});
  if (!child.ok()) {
    log::error(kTarget, "ffmpeg spawn failed", {{"error", child.error()}, {"command", command}});
    return fail("Failed to spawn FFmpeg: " + child.error());
  }
  FfmpegEncodeProcess p;
  p.command = command;
  p.handles = handles;
  p.output.emplace(std::move(*output));
  p.stdin_fd = child->take_stdin();
  // A frame is megabytes; the default 64 KiB pipe would cost ffmpeg a wake-up per 64 KiB. The
  // system's limit may refuse the size, which only costs speed.
  if (p.stdin_fd >= 0) (void)::fcntl(p.stdin_fd, F_SETPIPE_SZ, kRawPipeBytes);
  const int err = child->take_stderr();
  // Publishes the child for a cancel from elsewhere. This and taking the pipes come before the
  // child is moved into the result.
  if (auto slot = handles.child->lock(); slot.ok()) **slot = FfmpegChild{child->pidfd(), child->pid()};
  p.child.emplace(std::move(*child));
  p.capture = std::make_shared<StderrCapture>();
  // The thread takes over `err` and keeps its own share of the capture and the cancel flag; `app`
  // is a plain pointer and must outlive it.
  p.reader = std::thread(read_stderr, err, p.capture, app, config.frameRate, total, handles.cancel);
  return p;
}

// Takes the process by value and ends it. In a raw-pipe export all frames must be written before
// the call.
FfmpegEncodeOutcome wait_ffmpeg_encode(FfmpegEncodeProcess p) {
  using Kind = FfmpegEncodeOutcome::Kind;
  // Without this, ffmpeg would wait for further frames and the loop below would not end.
  p.close_stdin();
  std::optional<std::chrono::steady_clock::time_point> cancel_seen;
  while (!p.child->wait_for_exit(std::chrono::milliseconds(50))) {
    if (!p.handles.cancel->load(std::memory_order_acquire)) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!cancel_seen) cancel_seen = now;
    // The grace time counts from the first poll that sees the cancel. This loop sends no SIGTERM
    // itself; it only kills a child still running after 400 ms.
    if (now - *cancel_seen >= kCancelGrace) p.child->signal(SIGKILL);
  }
  // Done before reaping, because a reaped process id may be given to another process, which a late
  // cancel would then hit.
  clear_slot(p.handles);
  auto status = p.child->reap();
  // The join makes the capture complete and free of concurrent writes before it is copied.
  if (p.reader.joinable()) p.reader.join();
  StderrCapture capture = *p.capture;
  // Checked before the exit status, so a cancel that arrives as ffmpeg finishes still counts and
  // the output is not committed.
  if (p.handles.cancel->load(std::memory_order_acquire)) {
    log::info(kTarget, "ffmpeg encode cancelled");
    return {Kind::Cancelled, {}};
  }
  if (!status.ok()) {
    log::error(kTarget, "ffmpeg wait failed", {{"error", status.error()}});
    return {Kind::Failed,
            {"Failed to wait for FFmpeg: " + status.error(), p.command, std::nullopt, capture.lines, capture.full}};
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::optional<std::int32_t> code;
    // A child ended by a signal has no exit code: the record leaves it empty and the text says
    // "<signal>".
    if (WIFEXITED(*status)) code = WEXITSTATUS(*status);
    const std::string text = code ? std::to_string(*code) : "<signal>";
    log::error(kTarget, "ffmpeg encode failed", {{"exit_code", text}});
    return {Kind::Failed, {"FFmpeg exited with status " + text, p.command, code, capture.lines, capture.full}};
  }
  // A failed commit is reported with exit code 0, since ffmpeg itself succeeded.
  if (auto s = p.output->commit("animation export"); !s.ok())
    return {Kind::Failed, {s.error(), p.command, 0, capture.lines, capture.full}};
  log::info(kTarget, "ffmpeg encode complete");
  return {Kind::Completed, {}};
}

}  // namespace qv
