// The ffmpeg process of an animation export: its command line from the request and the
// encoder capabilities, the start with the pidfd published for cancellation, the standard-error
// reader that keeps the last lines and turns statistics into "encoding" progress, and the wait
// that tells completed, cancelled and failed apart. ffmpeg writes a hidden file beside the
// destination, which replaces it only after a completed encode.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "animation/encoder_caps.hpp"
#include "animation/export_records.hpp"
#include "state/animation_export.hpp"
#include "utils/export_file.hpp"
#include "utils/process.hpp"

namespace qv {

struct FramesFolderInput {
  std::filesystem::path folder;  // frame_000000.png, frame_000001.png, …
};
struct RawRgbaInput {
  std::uint32_t width = 0, height = 0;
};
using FfmpegEncodeInput = std::variant<FramesFolderInput, RawRgbaInput>;

// What an export writes and reads, judged and opened by the command that asked for it: the
// output's folder and name, and the audio source when one is muxed (else -1). ffmpeg finds the
// output's temporary file and the audio source as these descriptors.
struct ExportFiles {
  const WriteTarget* output = nullptr;
  int audio = -1;
};
inline constexpr int kExportOutputFd = 3, kExportAudioFd = 4;

// Appends the arguments after the program, writing to `output`, the audio source read from
// kExportAudioFd; on a building failure the arguments added so far stay for the command text.
Status<> build_ffmpeg_encode_args(std::vector<std::string>& args, const FfmpegEncodeInput& input,
                                  const AnimationExportConfig& config, const EncoderCaps& caps,
                                  const std::string& output);
// The program and its arguments joined by spaces, unquoted.
std::string format_ffmpeg_command_text(const std::vector<std::string>& argv);
// "-c:v <name>", the family's rate control for the effective quality q (1..100), "-pix_fmt yuv420p".
void append_hardware_encoder_args(std::vector<std::string>& args, std::string_view encoder, int q);
int effective_quality(std::uint8_t quality);

struct StderrCapture {
  std::vector<std::string> lines;  // the last 80
  std::string full;
};

// One statistics line as an "encoding" progress record, or none.
std::optional<AnimationProgress> parse_encode_progress(std::string_view line, std::uint32_t last_frame,
                                                       std::uint32_t total, double frame_rate, double elapsed);

// A started encode, owned by its caller until the wait consumes it. Dropping it unwaited
// kills ffmpeg and deletes its file.
struct FfmpegEncodeProcess {
  FfmpegEncodeProcess() = default;
  FfmpegEncodeProcess(FfmpegEncodeProcess&& o) noexcept
      : child(std::move(o.child)),
        output(std::move(o.output)),
        command(std::move(o.command)),
        stdin_fd(std::exchange(o.stdin_fd, -1)),
        handles(std::move(o.handles)),
        capture(std::move(o.capture)),
        reader(std::move(o.reader)) {}
  ~FfmpegEncodeProcess();
  void close_stdin();

  std::optional<ChildProcess> child;
  std::optional<ExportTempFile> output;
  std::string command;
  int stdin_fd = -1;  // raw frames only
  ExportHandles handles;
  std::shared_ptr<StderrCapture> capture;
  std::thread reader;
};

Result<FfmpegEncodeProcess, FfmpegEncodeFailure> spawn_ffmpeg_encode(const FfmpegEncodeInput& input,
                                                                     const AnimationExportConfig& config,
                                                                     const ExportFiles& files,
                                                                     const std::optional<std::string>& ffmpeg,
                                                                     AppHandle* app, std::uint32_t total,
                                                                     const ExportHandles& handles);

struct FfmpegEncodeOutcome {
  enum class Kind { Completed, Cancelled, Failed } kind = Kind::Failed;
  FfmpegEncodeFailure failure;
};
// Closes ffmpeg's input, waits for it (a cancelled one is killed if it lingers), then moves
// its file onto the destination when it completed; otherwise the file is deleted.
FfmpegEncodeOutcome wait_ffmpeg_encode(FfmpegEncodeProcess process);

}  // namespace qv
