/*
 * Keeps at most one live session and passes callers' commands on to its worker thread. A start
 * ends the previous session, checks the inputs, spawns the worker and publishes the session only
 * once the worker has answered without an error. Later commands look the session up under
 * session_lock, pass a token and revision check where they carry one, and then use the session's
 * command object or its shared state. A stop moves the session out under that lock and joins the
 * worker after releasing it, while lifecycle_lock keeps starts and stops from overlapping.
 */
#include "audio/live_session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <set>

#include "audio/beat_model.hpp"
#include "audio/file_mix.hpp"
#include "json/from_value.hpp"
#include "logging/logging.hpp"
#include "utils/try.hpp"

namespace qv::audio {
namespace {

// Bounds devices and files together at a start, and also the length of a later list of levels.
constexpr std::size_t kMaxLiveInputs = 8;
constexpr auto kStartTimeout = std::chrono::seconds(5);
// set_live_audio_monitor_playback holds session_lock while it waits, so this also bounds how long
// that wait can hold up the other commands.
constexpr auto kMonitorTimeout = std::chrono::seconds(5);
// Long: a capture told to stop ends within a block once its device answers.
constexpr auto kLateStartJoinWait = std::chrono::seconds(10);

// Both ends are allowed, so 0 and 1 pass, while NaN and the infinities fail.
bool gain_in_range(float g) { return std::isfinite(g) && g >= 0.0f && g <= 1.0f; }

LiveInputLevel level_of(const AudioInputMix& m) { return {m.id, m.gain, m.muted}; }

// Accepts a level either as an array such as ["mic", 0.5, false] or as an AudioInputMix object, of
// which only id, gain and muted are kept. The gain's range is not checked here; the commands that
// use the level do that.
Result<LiveInputLevel> read_level(const json::Value& v) {
  // The array form: id, gain, muted.
  if (const auto* a = v.as_array()) {
    if (a->size() != 3) return Err{std::string("invalid length: a level has three elements")};
    const std::string* id = (*a)[0].as_string();
    auto gain = (*a)[1].as_f64();
    auto muted = (*a)[2].as_bool();
    if (!id || !gain || !muted) return Err{std::string("invalid type in a level")};
    // The later range check sees the narrowed float, so a gain of 1.00000001 rounds to 1.0f here
    // and passes.
    return LiveInputLevel{*id, static_cast<float>(*gain), *muted};
  }
  auto m = json::from_value<AudioInputMix>(v);
  if (!m.ok()) return Err{m.error().display()};
  return level_of(*m);
}

}  // namespace

// Each gate counts its own revisions from 0, so the first one admitted must be at least 1. After
// revision 5 is admitted, 4 and a second 5 are refused. last_revision is a plain integer, so
// callers hold session_lock.
bool LiveControlGate::admit(const std::string& token, std::uint64_t revision) {
  if (token != session_token || revision <= last_revision) return false;
  last_revision = revision;
  return true;
}

// The stop request has to come before the join, or the join would wait on a capture nobody told to
// end. shared is null when the thread could not be spawned, and the worker is no longer joinable
// once a timed-out start has handed it to late_starts.
LiveAudioSession::~LiveAudioSession() {
  if (shared) shared->request_stop();
  if (worker.thread.joinable()) worker.thread.join();
}

// Deals only with the late starts. A session still running is stopped and joined by its own
// destructor, when the members are destroyed after this body.
LiveAudioState::~LiveAudioState() { join_late_live_audio_starts(*this, kLateStartJoinWait); }

// All threads share one deadline: with a wait of 10 s, three stuck threads use up 10 s between
// them, not 30, before the joins go on without a limit. The caller holds lifecycle_lock, or is the
// destructor, because late_starts has no lock of its own.
void join_late_live_audio_starts(LiveAudioState& state, std::chrono::steady_clock::duration wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (FlaggedThread& t : state.late_starts)
    t.join_by(deadline, [] {
      log::error("quorvane::live_audio",
                 "an audio capture thread whose start timed out outlived its shut-down wait; joining it regardless");
    });
  state.late_starts.clear();
}

// One instance for the whole process, read by start_live_audio without a lock of its own, so it
// must be set before the start it is meant for.
LiveAudioStartFaults& live_audio_start_faults() {
  static LiveAudioStartFaults faults;
  return faults;
}

// The first bad element fails the whole list. An empty array parses to an empty list, which
// start_live_audio then refuses, as it does duplicates and gains out of range.
Result<std::vector<LiveDeviceInput>> live_device_inputs_from_value(const json::Value& v) {
  const auto* list = v.as_array();
  if (!list) return Err{std::string("invalid type: expected an array of inputs")};
  std::vector<LiveDeviceInput> out;
  for (const json::Value& e : *list) {
    if (!e.is_object()) return Err{std::string("invalid type: an input is an object")};
    const json::Value* device = e.find("deviceId");
    if (!device) return Err{std::string("missing field `deviceId`")};
    if (!device->is_string()) return Err{std::string("invalid type: `deviceId` is a text")};
    // The field is erased from a copy because the input value is const, and so that the
    // AudioInputMix parser is not handed a deviceId.
    json::Value rest = e;
    rest.as_object()->erase("deviceId");
    auto m = json::from_value<AudioInputMix>(rest);
    if (!m.ok()) return Err{m.error().display()};
    out.push_back({*device->as_string(), level_of(*m)});
  }
  return out;
}

Result<std::vector<LiveInputLevel>> live_input_levels_from_value(const json::Value& v) {
  const auto* list = v.as_array();
  if (!list) return Err{std::string("invalid type: expected an array of levels")};
  std::vector<LiveInputLevel> out;
  for (const json::Value& e : *list) {
    QV_TRY(level, read_level(e));
    out.push_back(std::move(*level));
  }
  return out;
}

// Whatever is left out keeps its default from LiveBeatControls: [] leaves both parts alone, and an
// array of one element sets only the settings. In an object the two fields are looked up by name,
// so either can stand alone.
Result<LiveBeatControls> live_beat_controls_from_value(const json::Value& v) {
  LiveBeatControls c;
  const json::Value *settings = nullptr, *category = nullptr;
  if (const auto* a = v.as_array()) {
    if (a->size() > 2) return Err{std::string("invalid length: beat controls have at most two elements")};
    if (a->size() > 0) settings = &(*a)[0];
    if (a->size() > 1) category = &(*a)[1];
  } else if (v.is_object()) {
    settings = v.find("settings");
    category = v.find("category");
  } else {
    return Err{std::string("invalid type: beat controls are an object or an array")};
  }
  if (settings) {
    auto s = document::beat_settings_from_value(*settings);
    if (!s.ok()) return Err{s.error().display()};
    c.settings = *s;
  }
  if (category) {
    auto k = json::from_value<document::MusicCategory>(*category);
    if (!k.ok()) return Err{k.error().display()};
    c.category = *k;
  }
  return c;
}

Status<> start_live_audio(LiveAudioState& state, LiveAudioStart start, LiveFrameSink sink) {
  // Refused before any lock is taken, so a start without a token leaves a running session
  // untouched.
  if (start.session_token.empty()) return Err{std::string("live audio session token must not be empty")};
  std::lock_guard lifecycle(state.lifecycle_lock);
  std::unique_ptr<LiveAudioSession> old;
  {
    // session_lock is held only for the move. The join that follows can take a while, and other
    // commands meanwhile find no session instead of waiting.
    std::lock_guard lock(state.session_lock);
    old = std::move(state.session);
  }
  old.reset();  // joins its worker
  join_late_live_audio_starts(state, kLateStartJoinWait);
  // The old session is already gone at this point, so a start refused from here on leaves nothing
  // running.
  if (start.inputs.empty() || start.inputs.size() > kMaxLiveInputs)
    return Err{"Select between 1 and " + std::to_string(kMaxLiveInputs) + " audio inputs"};
  // Device ids and level ids are checked in separate sets: a device id may equal a level id, but
  // neither may repeat among its own kind. A failed insert is what reveals the duplicate.
  std::set<std::string> devices, ids;
  for (const LiveDeviceInput& in : start.inputs) {
    if (in.device_id.empty() || in.level.id.empty() || !devices.insert(in.device_id).second ||
        !ids.insert(in.level.id).second || !gain_in_range(in.level.gain))
      return Err{std::string("Invalid or duplicate audio input")};
  }
  QV_TRY(files_ok, validate_audio_mix_inputs(start.files));
  // The device count alone was within the limit, but the sum decides: 5 devices and 4 files make 9
  // and are refused.
  if (start.inputs.size() + start.files.size() > kMaxLiveInputs) return Err{std::string("Too many audio inputs")};

  auto session = std::make_unique<LiveAudioSession>();
  session->shared = std::make_shared<LiveCaptureShared>();
  session->commands = std::make_shared<LiveCaptureCommands>();
  std::string label;
  // Devices "mic" and "line" give "mic + line". This has to run before start.inputs is moved into
  // the capture arguments, and it needs no format_lock because no other thread can see the shared
  // state yet.
  for (const LiveDeviceInput& in : start.inputs) label += (label.empty() ? "" : " + ") + in.device_id;
  session->shared->device_format.device_label = label;
  session->shared->tempo_grid_enabled = start.tempo_grid_enabled;
  // All four gates get the same token but keep separate revisions, so a new level request does not
  // make an older transport request stale.
  for (LiveControlGate* g : {&session->tempo_grid_gate, &session->beat_controls_gate, &session->input_levels_gate,
                             &session->file_transport_gate})
    g->session_token = start.session_token;

  // The promise is shared with the worker's callback, so an answer that comes after the timeout
  // still has a live object to write to when this function has returned.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto started = answer->get_future();
  LiveCaptureArgs args{std::move(start.inputs), std::move(start.files), session->shared, session->commands,
                       std::move(sink),         start.controls,          nullptr};
  args.beat_model = beat_model_dir() / kLiveBeatModelFile;
  args.started = [answer](std::optional<std::string> e) { answer->set_value(std::move(e)); };
  try {
    auto hold = live_audio_start_faults().before_capture;
    session->worker = FlaggedThread::start([args = std::move(args), hold = std::move(hold)]() mutable {
      // Linux limits a thread name to 15 characters plus the terminator, which this one fills
      // exactly; a longer name would be refused.
      pthread_setname_np(pthread_self(), "live-audio-capt");
      if (hold) hold();
      run_live_audio_capture(std::move(args));
    });
  } catch (const std::system_error& e) {
    // No thread exists, so the destructor has nobody to ask for a stop and nothing to join.
    session->shared.reset();
    return Err{std::string("could not spawn audio capture thread: ") + e.what()};
  }
  // A worker that ends without answering drops the promise: that reads as no start in time.
  std::optional<std::string> error;
  // Without a test override this waits 5000 ms. On a timeout the worker moves to late_starts,
  // since letting the session's destructor join it here would make the caller wait for the stuck
  // device after all.
  if (started.wait_for(live_audio_start_faults().start_limit.value_or(kStartTimeout)) != std::future_status::ready) {
    session->shared->request_stop();
    state.late_starts.push_back(std::move(session->worker));
    return Err{std::string("audio capture did not start in time")};
  }
  try {
    error = started.get();
  } catch (const std::future_error&) {
    error = "audio capture did not start in time";
  }
  if (error) return Err{std::move(*error)};  // the session's drop joins the worker
  // Published only now, so no command ever finds a session whose capture has not yet started.
  std::lock_guard lock(state.session_lock);
  state.session = std::move(session);
  return ok_unit;
}

// Without a token this stops whichever session runs. With one, a mismatch does nothing, so a late
// stop meant for an earlier session cannot end its successor. lifecycle_lock stays held through
// the join, which makes the next start wait for it.
void stop_live_audio(LiveAudioState& state, const std::optional<std::string>& token) {
  std::lock_guard lifecycle(state.lifecycle_lock);
  std::unique_ptr<LiveAudioSession> taken;
  {
    std::lock_guard lock(state.session_lock);
    if (state.session && (!token || *token == state.session->tempo_grid_gate.session_token)) {
      state.session->shared->request_stop();
      taken = std::move(state.session);
    }
  }
  taken.reset();
}

// The list is checked before the gate, so an invalid one does not use up its revision. A result of
// false means no session, another token or a stale revision, and is not an error.
Result<bool> set_live_audio_input_levels(LiveAudioState& state, const std::string& token, std::uint64_t revision,
                                         std::vector<LiveInputLevel> levels) {
  if (levels.size() > kMaxLiveInputs) return Err{std::string("Invalid input levels")};
  for (const LiveInputLevel& l : levels)
    if (!gain_in_range(l.gain)) return Err{std::string("Invalid input levels")};
  std::lock_guard lock(state.session_lock);
  if (!state.session || !state.session->input_levels_gate.admit(token, revision)) return false;
  // The gate has already recorded the revision, so after this failure a retry needs a higher one.
  if (!state.session->commands->set_levels(std::move(levels))) return Err{std::string("audio capture has stopped")};
  return true;
}

Result<bool> set_live_audio_file_transport(LiveAudioState& state, const std::string& token, std::uint64_t revision,
                                           double time_secs, bool playing) {
  std::lock_guard lock(state.session_lock);
  // The gate comes before the time check here: a stale request returns false even with a bad time,
  // and a bad time in a current request does use up its revision.
  if (!state.session || !state.session->file_transport_gate.admit(token, revision)) return false;
  if (!std::isfinite(time_secs) || time_secs < 0) return Err{std::string("Invalid audio transport time")};
  // -0.0 is not below zero and passes the check above, so it is turned into plain 0.0 here.
  if (!state.session->commands->set_transport(playing, time_secs == 0 ? 0.0 : time_secs))
    return Err{std::string("audio capture has stopped")};
  return true;
}

bool set_live_audio_tempo_grid_enabled(LiveAudioState& state, const std::string& token, std::uint64_t revision,
                                       bool enabled) {
  std::lock_guard lock(state.session_lock);
  if (!state.session || !state.session->tempo_grid_gate.admit(token, revision)) return false;
  LiveCaptureShared& shared = *state.session->shared;
  // exchange returns the previous value, so only a change from off to on is counted; enabling
  // twice counts once.
  if (!shared.tempo_grid_enabled.exchange(enabled, std::memory_order_acq_rel) && enabled)
    shared.performance.add(LivePerfCounter::TempoGridEnablements, 1);
  return true;
}

Result<bool> set_live_audio_beat_controls(LiveAudioState& state, const std::string& token, std::uint64_t revision,
                                          const LiveBeatControls& controls) {
  std::lock_guard lock(state.session_lock);
  if (!state.session || !state.session->beat_controls_gate.admit(token, revision)) return false;
  if (!state.session->commands->set_beat_controls(controls))
    return Err{std::string("audio capture session is not running")};
  return true;
}

// Without a session this succeeds and changes nothing. session_lock is held until the answer
// comes, so the session cannot be replaced meanwhile, and whatever answers must not need that lock
// or the wait runs into its timeout.
Status<> set_live_audio_monitor_playback(LiveAudioState& state, bool enabled) {
  std::lock_guard lock(state.session_lock);
  if (!state.session) return ok_unit;
  auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answered = reply->get_future();
  if (!state.session->commands->set_monitor(enabled, [reply](std::optional<std::string> e) { reply->set_value(std::move(e)); }))
    return Err{std::string("audio capture session is not running")};
  if (answered.wait_for(kMonitorTimeout) != std::future_status::ready)
    return Err{std::string("audio monitor playback did not respond in time")};
  if (auto e = answered.get()) return Err{std::move(*e)};
  return ok_unit;
}

// Without a session the default frame comes back. latest_lock is nested inside session_lock and
// released before the error is fetched.
LiveAudioFrame get_live_audio_frame(LiveAudioState& state) {
  std::lock_guard lock(state.session_lock);
  LiveAudioFrame f;
  if (!state.session) return f;
  {
    std::lock_guard latest(state.session->shared->latest_lock);
    f.frame = state.session->shared->latest_frame;
  }
  f.error = state.session->shared->take_error();
  return f;
}

// The returned shared pointer keeps the capture state alive after the session ends, so a caller
// can go on using it without session_lock. The active flag describes only the moment of the call.
std::optional<LiveCaptureLookup> find_live_capture(LiveAudioState& state, const std::string& token) {
  std::lock_guard lock(state.session_lock);
  if (!state.session || token.empty() || token != state.session->tempo_grid_gate.session_token) return std::nullopt;
  const auto& shared = state.session->shared;
  return LiveCaptureLookup{shared, !shared->stop_requested.load() && !shared->stream_failed.load()};
}

// Replaces a take already in progress, whose unfinished file is then deleted. Two takes begun in
// the same millisecond get the same name, which LiveTake resolves by numbering when it installs
// the file.
Status<> start_live_audio_take(LiveAudioState& state, const std::string& folder, double start_timeline_sec) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::lock_guard lock(state.session_lock);
  if (!state.session) return Err{std::string("live audio is not monitoring")};
  if (!std::isfinite(start_timeline_sec) || start_timeline_sec < 0)
    return Err{std::string("invalid take recording timeline start")};
  state.session->shared->takes.start(std::make_unique<LiveTake>(
      folder, "recorded-take-" + std::to_string(ms) + ".wav", start_timeline_sec == 0 ? 0.0 : start_timeline_sec));
  state.session->shared->performance.add(LivePerfCounter::TakeRecordingStarts, 1);
  return ok_unit;
}

// No session or no take gives an empty result, not an error. Taking the take out first means the
// capture can no longer append to it while it is being finished.
Result<std::optional<FinishedTake>> finish_live_audio_take(LiveAudioState& state) {
  std::unique_ptr<LiveTake> take;
  {
    std::lock_guard lock(state.session_lock);
    if (!state.session) return std::optional<FinishedTake>();
    take = state.session->shared->takes.take_out();
  }
  if (!take) return std::optional<FinishedTake>();
  return take->finish();
}

void cancel_live_audio_take(LiveAudioState& state) {
  // Declared before the lock so that it is destroyed after it: closing and deleting the temporary
  // file then happens with session_lock released.
  std::unique_ptr<LiveTake> take;
  std::lock_guard lock(state.session_lock);
  if (state.session) take = state.session->shared->takes.take_out();
}

namespace {

// The caller holds session_lock, which keeps the session alive. The fields are read one after
// another while the capture runs, so they need not all belong to the same instant.
LiveAudioPerformanceSnapshot assemble_snapshot(const LiveAudioSession& session) {
  LiveCaptureShared& shared = *session.shared;
  LiveAudioPerformanceSnapshot s;
  s.active = true;
  s.performance_enabled = shared.performance.enabled();
  s.session_token = session.tempo_grid_gate.session_token;
  s.elapsed_millis = std::max(0.0, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shared.started_at).count());
  {
    std::lock_guard lock(shared.format_lock);
    s.device_id = shared.device_format.device_label;
    s.device_sample_rate = shared.device_format.sample_rate;
    s.device_channels = shared.device_format.channels;
    s.device_sample_format = shared.device_format.sample_format;
  }
  s.tempo_grid_enabled = shared.tempo_grid_enabled.load();
  s.monitor_playback_enabled = shared.monitor_playback_enabled.load();
  s.take_recording_active = shared.takes.active();
  fill_performance_counters(shared.performance, s);
  return s;
}

}  // namespace

LiveAudioPerformanceSnapshot get_live_audio_performance_snapshot(LiveAudioState& state) {
  std::lock_guard lock(state.session_lock);
  return state.session ? assemble_snapshot(*state.session) : LiveAudioPerformanceSnapshot{};
}

// Without a session the request is dropped and is not remembered for the next one.
LiveAudioPerformanceSnapshot configure_live_audio_performance(LiveAudioState& state, bool enabled) {
  std::lock_guard lock(state.session_lock);
  if (!state.session) return {};
  LiveAudioPerformanceCounters& counters = state.session->shared->performance;
  // Switching on again always starts from zero; switching off keeps the last values.
  counters.quiesce();
  if (enabled) counters.zero();
  // Assembled before counting resumes, so the reply to switching on shows the zeroed counters. The
  // enabled flag is still off at that point, which is why it is set in the reply by hand below.
  LiveAudioPerformanceSnapshot s = assemble_snapshot(*state.session);
  if (enabled) {
    counters.enable();
    s.performance_enabled = true;
  }
  return s;
}

}  // namespace qv::audio
