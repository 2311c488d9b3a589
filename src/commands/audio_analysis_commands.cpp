/*
 * Analyses an audio file offline and keeps the result in a store, under a key made of the path,
 * the file's version and the music category. A run registers itself with a cancel flag, looks for
 * a stored result, and only without one probes and analyses the open file. The store shares the
 * flag, which is how a cancel command reaches a run in progress. Once registered, a run must be
 * finished on each way out, whether it succeeds, fails or is cancelled.
 */
#include "commands/audio_analysis_commands.hpp"

#include "animation/sidecar.hpp"
#include "audio/analysis_store.hpp"
#include "audio/normalized_audio.hpp"
#include "audio/offline_analysis.hpp"
#include "commands/audio_commands.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "state/registry.hpp"
#include "video/media_probe.hpp"

namespace qv::commands {

using namespace qv::audio;
using document::MusicCategory;

namespace {

constexpr const char* kProgressEvent = "quorvane:audio-analysis-progress";

Result<AudioAnalysisStore*> analysis_store(const CommandCall& call) {
  // A store that was never registered comes back as null and becomes an error text for the page.
  auto* s = call.app.state().find<AudioAnalysisStore>();
  if (!s) return Err{"state not managed for field `store` on command `" + std::string(call.command) + "`"};
  return s;
}

// The serializer answers a JSON string, so the first and last characters are its quotes: a quoted
// x of three characters leaves x.
std::string category_name(MusicCategory c) {
  std::string quoted = document::serialize_music_category(c);
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
}

// The outcome of the emit is dropped on purpose: a progress event that cannot be delivered must
// not fail the analysis.
void send_progress(AppHandle& app, const std::string& path, double fraction) {
  json::Value::Object payload;
  payload.emplace("path", json::Value(path));
  payload.emplace("fraction", json::Value(fraction));
  (void)app.emit(kProgressEvent, json::to_compact(json::Value(std::move(payload))));
}

Result<AudioAnalysisResult> analyse(const CommandCall& call, const std::string& path, int fd, const std::string& ffmpeg,
                                    const std::string& ffprobe, const CancelFlag& flag, MusicCategory category) {
  // The probe comes first because its duration and genre are inputs of the analysis.
  QV_TRY(probe, probe_audio_stream(ffprobe, fd, path));
  AudioAnalysisRequest rq;
  rq.ffmpeg_path = ffmpeg;
  rq.source_path = path;
  // The descriptor is only borrowed, so the caller's file must stay open until this returns.
  rq.source_fd = fd;
  rq.probed_duration_secs = probe->durationSecs;
  rq.genre = probe->genre;
  rq.cancel_flag = flag;
  rq.requested_category = category;
  rq.progress = [&app = call.app, path](double f) { send_progress(app, path, f); };
  return run_offline_audio_analysis(rq);
}

}  // namespace

CommandResult analyze_audio(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(requested, arg<std::optional<MusicCategory>>(call, "musicCategory"));
  QV_TRY(ffmpeg, required_sidecar("ffmpeg"));
  QV_TRY(ffprobe, required_sidecar("ffprobe"));
  QV_TRY(store, analysis_store(call));
  QV_TRY(file, open_audio_source(call, *path));
  // Taken from the open descriptor, so it describes the very file that is analysed even if the
  // path is replaced meanwhile.
  auto version = source_version_of(file->fd.get());
  if (!version) return Err{"audio file not found: " + *path};
  // An omitted category and an explicit Auto share one key, and so one stored result.
  const MusicCategory category = requested->value_or(MusicCategory::Auto);
  // A changed file gets a different key, so its old result is no longer found.
  const std::string key = "audio-" + md5_hex(source_key_text(*path, *version)) + "|" + category_name(category);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Registered before the lookup, so a cancel that arrives from here on has a flag to set.
  begin_analysis_run(**store, key, *path, flag);
  if (SharedAnalysis hit = find_stored_analysis(**store, key)) {
    finish_running_analysis(**store, key, flag);
    return Reply(JsonText{serialize_audio_analysis_result(*hit)});
  }

  Result<AudioAnalysisResult> result = Err{std::string()};
  // An exception must not leave this function directly, or the run would stay registered as
  // running.
  try {
    result = analyse(call, *path, file->fd.get(), *ffmpeg, *ffprobe, flag, category);
  } catch (const std::exception& e) {
    finish_running_analysis(**store, key, flag);
    return Err{std::string("audio analysis worker failed: ") + e.what()};
  }
  // A cancel may arrive just as the analysis succeeds; the flag is read again so that such a
  // result is not stored.
  if (!result.ok() || flag->load(std::memory_order_acquire)) {
    finish_running_analysis(**store, key, flag);
    return Err{result.ok() ? std::string(kAnalysisCancelledText) : result.error()};
  }
  // An empty answer means that the result was not kept, which the page is told as a cancellation.
  auto stored = store_analysis_result(**store, key, flag, std::move(*result));
  if (!stored.ok() || !*stored) {
    finish_running_analysis(**store, key, flag);
    return Err{stored.ok() ? std::string(kAnalysisCancelledText) : stored.error()};
  }
  // Completion is announced only once the result is stored; an answer from the store sends no
  // progress at all.
  send_progress(call.app, *path, 1.0);
  finish_running_analysis(**store, key, flag);
  return Reply(JsonText{serialize_audio_analysis_result(***stored)});
}

CommandResult cancel_audio_analysis(const CommandCall& call) {
  QV_TRY(path, arg<std::string>(call, "path"));
  QV_TRY(store, analysis_store(call));
  cancel_audio_analyses_of(**store, *path);
  return Reply();
}

CommandResult clear_audio_analyses(const CommandCall& call) {
  QV_TRY(store, analysis_store(call));
  clear_audio_analysis_store(**store);
  return Reply();
}

}  // namespace qv::commands
