/*
 * Answers questions about media files by handing ffprobe an already open descriptor. The file is
 * opened before the tool is looked up, so a refused file is reported ahead of a missing ffprobe.
 */
#include "commands/media_probe_commands.hpp"

#include "video/media_probe.hpp"
#include "animation/sidecar.hpp"
#include "commands/page_path.hpp"
#include "json/from_value.hpp"

namespace qv::commands {

namespace {

constexpr std::string_view kMediaOpenFailed = "Cannot read media file: ";

}  // namespace

CommandResult probe_video_metadata(const CommandCall& call) {
  QV_TRY(file, page_file_arg(call, FileKind::Video, kMediaOpenFailed));
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(meta, probe_video_stream(*ffprobe, file->fd.get()));
  return Reply(JsonText{video_metadata_json(*meta)});
}

CommandResult probe_audio_source(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  // The path is read separately here because the audio probe needs it beside the descriptor.
  QV_TRY(file, open_sound_file(call, *path, kMediaOpenFailed));
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(probe, probe_audio_stream(*ffprobe, file->fd.get(), *path));
  return Reply(json::to_value(*probe));
}

}  // namespace qv::commands
