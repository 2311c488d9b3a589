/*
 * Computes waveforms and mixes of audio files the page names, working from normalized copies
 * instead of the sources. Each source is opened once against the grants, and that descriptor
 * serves the probe, the version and the decode. A mix is a file named by a hash of its inputs and
 * their versions, so an existing one is reused and a missing one is rendered to a temporary file
 * and renamed into place. Both commands share the timeline audio state for making the normalized
 * copies.
 */
#include "commands/audio_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "animation/sidecar.hpp"
#include "audio/analysis_results.hpp"
#include "audio/file_mix.hpp"
#include "audio/normalized_audio.hpp"
#include "audio/timeline_playback.hpp"
#include "audio/waveform.hpp"
#include "audio/wav_render.hpp"
#include "commands/page_path.hpp"
#include "state/registry.hpp"
#include "video/media_probe.hpp"

namespace qv::commands {

namespace fs = std::filesystem;
using namespace qv::audio;

Result<TimelineAudioPreparationState*> timeline_state(const CommandCall& call) {
  auto* s = call.app.state().find<TimelineAudioPreparationState>();
  if (!s) return Err{"state not managed for field `state` on command `" + std::string(call.command) + "`"};
  return s;
}

namespace {

// Keeps a source open from the moment its version is read until it is decoded. The normalized
// location stays empty unless the mix has to be rendered.
struct MixSource {
  GrantedFile file;
  AudioSourceVersion version;
  NormalizedAudioLocation normalized;
};

// The mix's length in frames: up to the latest end of any input, cut at four hours.
std::uint64_t mix_frames(const std::vector<PreparedWavReader>& readers) {
  double longest = 0;
  for (const auto& r : readers) {
    const FileInput& in = r.input();
    double duration = static_cast<double>(r.total_frames()) / kPreparedRate;
    // A 10 s input with offset 2 and no clip end gives 8 s; with a clip end of 5 it gives 5 s. The
    // infinite default simply loses the comparison.
    double end = std::min(duration - in.offset_sec, in.clip_end_sec.value_or(INFINITY));
    // An offset past the end of the file gives a negative length, which counts as zero.
    longest = std::max(longest, std::max(0.0, end));
  }
  // 14400 s are the four hours; rounding up keeps a last partial frame.
  return static_cast<std::uint64_t>(std::ceil(std::min(longest, 14400.0) * kPreparedRate));
}

Status<> render_mix(TimelineAudioPreparationState& state, const std::string& ffmpeg, const std::string& ffprobe,
                    std::vector<FileInput> inputs, std::vector<MixSource>& sources, const std::string& temp,
                    const std::string& mix_file) {
  // Inputs and sources run in parallel by index. The inputs are this function's own copy, so
  // replacing their paths below leaves the caller's list as the page sent it.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto probe = probe_audio_stream(ffprobe, sources[i].file.fd.get(), inputs[i].path);
    if (!probe.ok()) return Err{probe.error()};
    // Checked before the decode, so an overlong source costs only a probe.
    if (probe->durationSecs > 14400) return Err{std::string(kOverFourHours)};
    auto copy = obtain_normalized_audio(state, ffmpeg, sources[i].normalized, DecodeSource{sources[i].file.fd.get(), {}},
                                        FolderFailure::SystemText);
    if (!copy.ok()) return Err{copy.error()};
    inputs[i].path = *copy;
  }
  // The inputs are judged again because their paths now name the normalized copies.
  if (auto v = validate_audio_mix_inputs(inputs); !v.ok()) return v;
  if (inputs.empty()) return Err{"No file inputs to mix"};
  std::vector<PreparedWavReader> readers;
  for (const auto& in : inputs) {
    auto r = open_wav_audio_input(in);
    if (!r.ok()) return Err{r.error()};
    readers.push_back(std::move(*r));
  }
  std::uint64_t frames = mix_frames(readers);
  // Reached when no input has anything left after its offset or clip end; an empty WAV file is
  // never written.
  if (frames == 0) return Err{"Audio inputs have no playable samples"};
  if (auto s = write_mixed_wav(readers, frames, temp); !s.ok()) {
    ::unlink(temp.c_str());
    return s;
  }
  // A rename within one file system is atomic, so nobody finds a half-written file under the final
  // name.
  if (::rename(temp.c_str(), mix_file.c_str()) != 0) {
    // The text is taken before the unlink, which may overwrite errno.
    std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    // A failed rename is forgiven if the mix exists anyway: the name is derived from the inputs
    // and versions, so a file put there by another run stands for the same mix.
    if (!fs::exists(mix_file)) return Err{why};
  }
  return ok_unit;
}

}  // namespace

Result<GrantedFile> open_audio_source(const CommandCall& call, const std::string& path) {
  // Without a grants table nothing counts as chosen, so the answer is a refusal and not an
  // unrestricted open.
  auto* grants = call.app.state().find<FileGrants>();
  if (!grants) return Err{"FILE_ACCESS_DENIED: " + path + " was not chosen by the user"};
  auto file = grants->open_to_read(path, FileKind::Audio);
  if (file.ok()) return std::move(*file);
  // A file the system could not open is worded as not found, whatever the system's reason; other
  // refusals keep their own text.
  if (file.error().why == FileRefusal::Why::System) return Err{"audio file not found: " + path};
  return Err{refusal_text(file.error(), "audio file not found: ")};
}

CommandResult get_audio_waveform(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(file, open_audio_source(call, *path));
  QV_TRY(probe, probe_audio_stream(*ffprobe, file->fd.get(), *path));
  // The length is judged before ffmpeg is looked up and before a normalized copy is made.
  if (probe->durationSecs > 14400) return Err{std::string(kOverFourHours)};
  QV_TRY(ffmpeg, required_sidecar("ffmpeg"));
  QV_TRY(state, timeline_state(call));
  QV_TRY(normalized, prepare_normalized_audio(**state, *ffmpeg, *path, file->fd.get()));
  Result<AudioWaveform> waveform = Err{std::string()};
  // Exceptions from the computation become an error reply, as the other failures here do.
  try {
    waveform = compute_audio_waveform(*normalized);
  } catch (const std::exception& e) {
    return Err{std::string("audio waveform worker failed: ") + e.what()};
  }
  if (!waveform.ok()) return Err{waveform.error()};
  return Reply(JsonText{json::to_compact(*waveform)});
}

CommandResult prepare_audio_mix(const CommandCall& call) {
  QV_TRY(inputs, arg<std::vector<FileInput>>(call, "inputs"));
  if (auto v = validate_audio_mix_inputs(*inputs); !v.ok()) return Err{v.error()};
  QV_TRY(ffmpeg, required_sidecar("ffmpeg"));
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(state, timeline_state(call));

  std::vector<MixSource> sources;
  std::string listed, versions;
  // The sources are opened even when the mix already exists, so a cached mix is not answered to a
  // page that may not read what went into it.
  for (const FileInput& in : *inputs) {
    auto file = open_audio_source(call, in.path);
    if (!file.ok()) return Err{file.error()};
    auto version = source_version_of(file->fd.get());
    if (!version) return Err{"audio file not found: " + in.path};
    listed += (listed.empty() ? "" : ",") + serialize_file_input(in);
    // Two files of 100 and 200 bytes with times 5 and 7 add "|100:5|200:7". The order of the
    // inputs counts, so the same files listed the other way round make another mix.
    versions += "|" + std::to_string(version->size) + ":" + decimal(version->mtime_nanos);
    sources.push_back({std::move(*file), *version, {}});
  }
  std::string key = "[" + listed + "]" + versions;

  QV_TRY(root, audio_cache_root());
  std::string folder = (fs::path(*root) / "audio-mixes").string();
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(folder, ec);
  if (ec) return Err{ec.message()};
  std::string mix_file = (fs::path(folder) / (md5_hex(key) + ".wav")).string();

  if (!fs::exists(mix_file)) {
    std::string temp = normalized_audio_temp_path(folder, mix_file);
    // All cache locations are settled before the first decode, so a failure here leaves no work
    // half done.
    for (std::size_t i = 0; i < inputs->size(); ++i) {
      auto where = normalized_audio_cache_path((*inputs)[i].path, sources[i].version);
      if (!where.ok()) return Err{where.error()};
      sources[i].normalized = *where;
    }
    Status<> made = ok_unit;
    try {
      // The inputs go in by value and the sources by reference; the open files stay owned here
      // while their descriptors are decoded.
      made = render_mix(**state, *ffmpeg, *ffprobe, *inputs, sources, temp, mix_file);
    } catch (const std::exception& e) {
      ::unlink(temp.c_str());
      return Err{std::string("audio mix worker failed: ") + e.what()};
    }
    if (!made.ok()) return Err{made.error()};
  }
  prune_prepared_audio_dir(folder, {mix_file});
  // The mix is the editor's own file, which the page analyses and reads next: it is granted as
  // audio, as the inputs it came from were.
  if (auto* grants = call.app.state().find<FileGrants>()) {
    // The grant is given for a file opened at its real path, so a mix that has vanished meanwhile
    // is reported instead of granted.
    auto made_file = open_regular_file_at_real_path(mix_file);
    if (!made_file.ok()) return Err{"audio file not found: " + mix_file};
    grants->grant_media_file(*made_file, FileKind::Audio);
  }
  return Reply(JsonText{serialize_prepared_audio_file(PreparedAudioFile{mix_file, std::nullopt})});
}

}  // namespace qv::commands
