/*
 * Connects the page to the live audio session kept in LiveAudioState. Each session command reads
 * its arguments, passes them to the audio layer with that state and turns the outcome into a
 * reply. Once a session starts, its frames reach the page as events through the sink given at the
 * start, and can also be asked for one at a time. Most changes to a running session carry its
 * token and a revision, which the audio layer receives unchanged. Takes are recorded into the
 * application data folder, and a finished one is granted for reading before its path is answered.
 */
#include "commands/live_audio_commands.hpp"

#include <filesystem>

#include "audio/beat_model.hpp"
#include "audio/live_devices.hpp"
#include "audio/live_session.hpp"
#include "json/number_format.hpp"
#include "json/text.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "utils/utf8.hpp"
#include "utils/xdg_folders.hpp"

namespace qv::commands {
namespace {

audio::LiveAudioState& live_state(const CommandCall& call) { return call.app.state().get<audio::LiveAudioState>(); }

// An argument read by one of the live readers; their failures read as the shell's refusals.
template <class T>
Result<T> read_arg(const CommandCall& call, std::string_view key, Result<T> (*reader)(const json::Value&)) {
  // A missing key and a value the reader refuses give the same opening words, naming the argument
  // and the command; only the ending differs.
  const json::Value* v = call.args.find(key);
  if (!v) return Err{"invalid args `" + std::string(key) + "` for command `" + std::string(call.command) + "`: missing"};
  auto r = reader(*v);
  if (!r.ok())
    return Err{"invalid args `" + std::string(key) + "` for command `" + std::string(call.command) + "`: " + r.error()};
  return r;
}

// Turns the structured JSON error into text, so the function has the signature read_arg expects.
Result<std::vector<audio::FileInput>> read_files(const json::Value& v) {
  auto r = audio::file_inputs_from_value(v);
  if (!r.ok()) return Err{r.error().display()};
  return std::move(*r);
}

// Keeps failure apart from a negative answer: an error becomes a command error, while false is a
// normal reply.
CommandResult bool_reply(Result<bool> r) {
  if (!r.ok()) return Err{std::move(r).error()};
  return Reply(json::Value(*r));
}

}  // namespace

CommandResult list_audio_input_devices(const CommandCall&) {
  QV_TRY(devices, audio::list_audio_input_devices());
  std::string text = "[";
  // The text is longer than the opening bracket only after the first device, so that one gets no
  // comma. With no devices the reply is "[]".
  for (const auto& d : *devices) text += (text.size() > 1 ? "," : "") + audio::serialize_audio_input_device(d);
  return Reply(JsonText{text + "]"});
}

CommandResult start_live_audio(const CommandCall& call) {
  audio::LiveAudioStart start;
  QV_TRY(inputs, read_arg(call, "inputs", audio::live_device_inputs_from_value));
  QV_TRY(files, read_arg(call, "files", read_files));
  QV_TRY(token, arg<std::string>(call, "sessionToken"));
  QV_TRY(grid, arg<bool>(call, "tempoGridEnabled"));
  QV_TRY(controls, read_arg(call, "controls", audio::live_beat_controls_from_value));
  std::error_code ec;
  // Tested before the session is started, so a missing model leaves no session behind. With the
  // `ec` form, a path that cannot be examined also counts as missing and does not throw.
  if (!std::filesystem::is_regular_file(audio::beat_model_dir() / audio::kLiveBeatModelFile, ec))
    return Err{std::string("Live beat model is missing")};
  // The arguments are moved from here on; inputs, files and token must not be read again below.
  start = {std::move(*inputs), std::move(*files), std::move(*token), *grid, *controls};
  // The sink captures this pointer and not `call`, because frames can arrive after the command has
  // returned. The AppHandle must therefore outlive the session.
  AppHandle* app = &call.app;
  auto sink = [app](const audio::LiveAudioFrame& f) {
    (void)app->emit("quorvane:live-audio-frame", audio::serialize_live_audio_frame(f));
  };
  // `started` is not read: QV_TRY is here to pass on a failed start as the command's error.
  QV_TRY(started, audio::start_live_audio(live_state(call), std::move(start), std::move(sink)));
  return Reply();
}

CommandResult stop_live_audio(const CommandCall& call) {
  // The token may be left out, and the audio layer is then handed the empty optional.
  QV_TRY(token, arg<std::optional<std::string>>(call, "sessionToken"));
  audio::stop_live_audio(live_state(call), *token);
  return Reply();
}

CommandResult set_live_audio_input_levels(const CommandCall& call) {
  QV_TRY(token, arg<std::string>(call, "sessionToken"));
  QV_TRY(revision, arg<std::uint64_t>(call, "revision"));
  QV_TRY(levels, read_arg(call, "levels", audio::live_input_levels_from_value));
  // The page is told the boolean the audio layer returns, so it can tell a false from a failed
  // call.
  return bool_reply(audio::set_live_audio_input_levels(live_state(call), *token, *revision, std::move(*levels)));
}

CommandResult set_live_audio_file_transport(const CommandCall& call) {
  QV_TRY(token, arg<std::string>(call, "sessionToken"));
  QV_TRY(revision, arg<std::uint64_t>(call, "revision"));
  QV_TRY(time, arg<double>(call, "timeSecs"));
  QV_TRY(playing, arg<bool>(call, "playing"));
  // Position and play state travel in one call under one revision, so a seek and a pause cannot
  // arrive apart.
  return bool_reply(audio::set_live_audio_file_transport(live_state(call), *token, *revision, *time, *playing));
}

CommandResult set_live_audio_tempo_grid_enabled(const CommandCall& call) {
  QV_TRY(token, arg<std::string>(call, "sessionToken"));
  QV_TRY(revision, arg<std::uint64_t>(call, "revision"));
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  // This setter returns a plain value with no failure to unpack, so it does not go through
  // bool_reply.
  return Reply(json::Value(audio::set_live_audio_tempo_grid_enabled(live_state(call), *token, *revision, *enabled)));
}

CommandResult set_live_audio_beat_controls(const CommandCall& call) {
  QV_TRY(token, arg<std::string>(call, "sessionToken"));
  QV_TRY(revision, arg<std::uint64_t>(call, "revision"));
  QV_TRY(controls, read_arg(call, "controls", audio::live_beat_controls_from_value));
  return bool_reply(audio::set_live_audio_beat_controls(live_state(call), *token, *revision, *controls));
}

CommandResult set_live_audio_monitor_playback(const CommandCall& call) {
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  // Only the failure matters; success is answered with an empty reply.
  QV_TRY(done, audio::set_live_audio_monitor_playback(live_state(call), *enabled));
  return Reply();
}

CommandResult get_live_audio_frame(const CommandCall& call) {
  return Reply(JsonText{audio::serialize_live_audio_frame(audio::get_live_audio_frame(live_state(call)))});
}

CommandResult start_live_audio_take_recording(const CommandCall& call) {
  QV_TRY(start, arg<double>(call, "startTimelineSec"));
  auto data = app_data_dir(kAppIdentifier);
  if (!data.ok()) return Err{"could not resolve app data dir for live take: " + data.error()};
  // Takes go into a "live-takes" folder under the application data folder. The start is a timeline
  // position in seconds, and finishing the take reports one back.
  QV_TRY(started, audio::start_live_audio_take(live_state(call), (std::filesystem::path(*data) / "live-takes").string(), *start));
  return Reply();
}

CommandResult finish_live_audio_take_recording(const CommandCall& call) {
  QV_TRY(take, audio::finish_live_audio_take(live_state(call)));
  // Two layers: QV_TRY has already returned on an error, and the inner optional is empty when
  // there is no finished take. The page then gets an empty reply.
  if (!*take) return Reply();
  const audio::FinishedTake& t = **take;
  // The take is the editor's own file, which the page mixes, analyses and plays next: granted
  // as audio, as a prepared mix is.
  if (auto* grants = call.app.state().find<FileGrants>()) {
    // The grant is made on the file opened here, not on its path text. If it cannot be opened, the
    // command fails and the page never receives the path.
    auto file = open_regular_file_at_real_path(t.path.string());
    if (!file.ok()) return Err{"live take not found: " + t.path.string()};
    grants->grant_media_file(*file, FileKind::Audio);
  }
  // Written by hand to keep the page's key order.
  std::string text = "{\"path\":" + json::write_compact(json::Value(to_valid_utf8(t.path.string()))) +
                     ",\"filename\":" + json::write_compact(json::Value(t.filename)) + ",\"durationSecs\":";
  // append_f64 writes onto the end of `text`, so the object is built in steps and the order of
  // these statements is the key order.
  json::append_f64(text, t.duration_secs);
  text += ",\"sampleRate\":" + std::to_string(t.sample_rate) + ",\"startTimelineSec\":";
  json::append_f64(text, t.start_timeline_sec);
  return Reply(JsonText{text + "}"});
}

CommandResult cancel_live_audio_take_recording(const CommandCall& call) {
  audio::cancel_live_audio_take(live_state(call));
  return Reply();
}

CommandResult get_live_audio_performance_snapshot(const CommandCall& call) {
  return Reply(JsonText{audio::serialize_live_audio_performance_snapshot(audio::get_live_audio_performance_snapshot(live_state(call)))});
}

CommandResult configure_live_audio_performance(const CommandCall& call) {
  QV_TRY(enabled, arg<bool>(call, "enabled"));
  // Answers with the snapshot that the change itself returns, so the page needs no second call to
  // see the counters.
  return Reply(JsonText{audio::serialize_live_audio_performance_snapshot(audio::configure_live_audio_performance(live_state(call), *enabled))});
}

}  // namespace qv::commands
