// What crosses between the page and an animation export: the request, its audio track, the
// progress event "animation:progress" and the failure record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_desc.hpp"
#include "json/value.hpp"

namespace qv {

class AppHandle;

enum class AnimationExportFormat : std::uint8_t { Mp4, Mov, Webm, Gif };
enum class AnimationVideoCodec : std::uint8_t { H264, H265, Prores, Vp9 };

struct AudioExportConfig {
  std::string sourcePath;
  double trimInSecs = 0;
  std::optional<double> trimOutSecs, startOffsetSecs, outputDurationSecs, volume;
  bool enabled = false;
};

struct AnimationExportConfig {
  std::string outputPath;
  AnimationExportFormat format = AnimationExportFormat::Mp4;
  AnimationVideoCodec codec = AnimationVideoCodec::H264;
  std::uint8_t quality = 0;
  std::array<std::uint32_t, 2> resolution{};
  double frameRate = 0;
  std::optional<AudioExportConfig> audio;
  bool keepFrames = false;
};

const json::EnumDesc& enum_desc(const AnimationExportFormat*);
const json::EnumDesc& enum_desc(const AnimationVideoCodec*);
const json::RecordDesc& record_desc(const AudioExportConfig*);
const json::RecordDesc& record_desc(const AnimationExportConfig*);
std::string_view format_text(AnimationExportFormat f);
std::string_view codec_text(AnimationVideoCodec c);

struct AnimationProgress {
  std::uint32_t current = 0, total = 0;
  std::optional<double> remaining;
  std::string_view status;  // "temporal-preroll", "rendering", "encoding", "completed"
  std::optional<std::string> message;
};
// Sent to every webview; a failed send is ignored.
void emit_animation_progress_event(AppHandle& app, const AnimationProgress& p);

struct FfmpegEncodeFailure {
  std::string message, command;
  std::optional<std::int32_t> exit_code;
  std::vector<std::string> last_stderr_lines;
  std::string full_stderr;
};

struct AnimationExportError {
  std::string kind;  // "config", "io", "render", "encode", "cancelled"
  std::string message;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> last_stderr_lines;
  std::optional<std::string> full_stderr;
  std::optional<std::string> frames_dir;
  std::optional<std::uint32_t> total_frames;
};

AnimationExportError plain_export_error(std::string kind, std::string message);
AnimationExportError cancelled_export_error(std::optional<std::string> frames_dir, std::uint32_t total);
AnimationExportError encode_failure_error(FfmpegEncodeFailure failure, std::optional<std::string> frames_dir,
                                          std::uint32_t total);
// The eight keys in byte order, absent values as null.
json::Value export_error_to_json(const AnimationExportError& e);

// The shortest decimal text that reads back as the same value, without ".0" on whole numbers
// (30 for 30.0); "NaN" and "inf" for the others.
std::string plain_number(double v);

}  // namespace qv
