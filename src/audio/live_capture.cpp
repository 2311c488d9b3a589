/*
 * Mixes device inputs and WAV files into one mono stream, analyses it and hands frames to a sink,
 * in turns of about 10 ms. Stream callbacks put downmixed samples into one ring per input; the
 * worker drains the rings, resamples, mixes, and passes each block to the analysis, the beat
 * history and the takes. Callers steer it through a mailbox emptied once per turn and through
 * flags in the shared state. The mailbox is closed last, after the worker is gone, so that monitor
 * requests still waiting get a reply.
 */
#include "audio/live_capture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/file_mix.hpp"
#include "audio/live_devices.hpp"
#include "audio/live_analysis.hpp"
#include "audio/live_beat_model.hpp"
#include "audio/pulse_audio.hpp"
#include "logging/logging.hpp"
#include "utils/try.hpp"

namespace qv::audio {

// The capacity must be above zero, since positions are taken modulo it.
SampleRing::SampleRing(std::size_t capacity) : data_(capacity) {}

// Positions run over twice the capacity, which tells a full ring from an empty one. With capacity
// 4, write 5 and read 1 give 4, full; write 1 and read 1 give 0; write 1 and read 7 have wrapped
// and give 2.
std::size_t SampleRing::used(std::size_t write, std::size_t read) const {
  return (write + 2 * data_.size() - read) % (2 * data_.size());
}

// For one producer thread. The acquire load of `read_` pairs with the release store in
// drain_into(), so a slot is overwritten only after it was read. Samples that do not fit are left
// out from the end, and the count returned tells how many went in.
std::size_t SampleRing::push(std::span<const float> samples) {
  const std::size_t cap = data_.size();
  std::size_t write = write_.load(std::memory_order_relaxed);
  const std::size_t read = read_.load(std::memory_order_acquire);
  const std::size_t n = std::min(samples.size(), cap - used(write, read));
  for (std::size_t i = 0; i < n; ++i) {
    data_[write % cap] = samples[i];
    write = (write + 1) % (2 * cap);
  }
  // Stored after the samples are written, so a consumer that sees the new position also sees the
  // data behind it.
  write_.store(write, std::memory_order_release);
  return n;
}

// For one consumer thread. Appends to `out` without clearing it.
std::size_t SampleRing::drain_into(std::vector<float>& out) {
  const std::size_t cap = data_.size();
  std::size_t read = read_.load(std::memory_order_relaxed);
  const std::size_t write = write_.load(std::memory_order_acquire);
  const std::size_t n = used(write, read);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(data_[read % cap]);
    read = (read + 1) % (2 * cap);
  }
  read_.store(read, std::memory_order_release);
  return n;
}

// Output k lies at input position k * source_rate / target_rate, worked out in integers from
// running totals, so blocks join without drift. From 48,000 to 44,100 Hz, output 2 falls at 96,000
// / 44,100: input 2 plus a fraction of 7,800 / 44,100, about 0.177.
void LinearResampler::resample(std::span<const float> in, std::vector<float>& out) {
  if (in.empty()) return;
  const std::uint64_t base = consumed, last = base + in.size() - 1;
  // Index base - 1 is the previous block's last sample.
  auto at = [&](std::uint64_t i) { return i + 1 == base ? last_sample : in[i - base]; };
  for (;;) {
    const std::uint64_t position = produced * source_rate;
    const std::uint64_t i = position / target_rate;
    // Interpolation needs the sample after i too. An output past the block's last sample waits for
    // the next call, which reaches back one sample at most; that is why `last_sample` is enough
    // memory.
    if (i + 1 > last) break;
    const float frac = static_cast<float>(position % target_rate) / static_cast<float>(target_rate);
    const float a = at(i), b = at(i + 1);
    out.push_back(a + frac * (b - a));
    ++produced;
  }
  last_sample = in.back();
  consumed += in.size();
}

// A non-finite sample counts as silence but still has its share in the divisor: 0.5 beside a NaN
// gives 0.25. A trailing incomplete frame is dropped, and zero channels are read as one.
void downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels, std::vector<float>& out) {
  const std::size_t c = std::max<std::uint16_t>(channels, 1);
  for (std::size_t f = 0; f + c <= interleaved.size(); f += c) {
    float sum = 0;
    for (std::size_t k = 0; k < c; ++k) sum += std::isfinite(interleaved[f + k]) ? interleaved[f + k] : 0.0f;
    out.push_back(sum / static_cast<float>(c));
  }
}

bool LiveCaptureCommands::set_levels(std::vector<LiveInputLevel> levels) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // The newer list first: for an id named in both, its value is the one the worker takes.
  for (auto& old : pending_.levels) {
    // Older levels are kept only while there is room. The newer list itself is never cut.
    const bool named = std::any_of(levels.begin(), levels.end(), [&](const LiveInputLevel& l) { return l.id == old.id; });
    if (!named && levels.size() < kMaxPendingLevels) levels.push_back(std::move(old));
  }
  pending_.levels = std::move(levels);
  return true;
}

bool LiveCaptureCommands::set_transport(bool playing, double time_secs) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  pending_.transport = {playing, time_secs};
  return true;
}

bool LiveCaptureCommands::set_beat_controls(const LiveBeatControls& controls) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  pending_.beat_controls = controls;
  return true;
}

bool LiveCaptureCommands::set_monitor(bool enabled, MonitorReply reply) {
  // The lock is released before the reply runs, so a reply that calls back into this object does
  // not deadlock. A full queue still returns true, because the caller has had its answer.
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  if (pending_.monitor.size() >= kMaxPendingMonitor) {
    lock.unlock();
    reply(std::string("audio monitor playback did not respond in time"));
    return true;
  }
  // Queued rather than overwritten like the transport and beat controls, because each request is
  // owed a reply.
  pending_.monitor.emplace_back(enabled, std::move(reply));
  return true;
}

LiveCaptureCommands::Pending LiveCaptureCommands::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, Pending{});
}

void LiveCaptureCommands::close() {
  // Declared outside the lock's scope so that the replies run unlocked. Closing and emptying
  // happen under one lock: a request is either answered here or refused by its setter, never
  // stranded.
  Pending dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped = std::exchange(pending_, Pending{});
  }
  for (auto& [enabled, reply] : dropped.monitor) reply(std::string("audio capture session is not running"));
}

void LiveCaptureShared::request_stop() {
  std::lock_guard lock(stop_lock);
  stop_requested.store(true, std::memory_order_release);
}

// Holds one error at a time: a later one replaces an earlier one that has not been taken.
void LiveCaptureShared::fail(std::string error) {
  {
    std::lock_guard lock(stop_lock);
    stream_failed.store(true, std::memory_order_release);
  }
  std::lock_guard lock(error_lock);
  pending_error = std::move(error);
}

std::optional<std::string> LiveCaptureShared::take_error() {
  std::lock_guard lock(error_lock);
  return std::exchange(pending_error, std::nullopt);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTurnSleep = std::chrono::milliseconds(10);
constexpr auto kShortestTurn = std::chrono::milliseconds(2);
constexpr auto kStartSleep = std::chrono::milliseconds(20);
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
// Listen's queue after each pull of the server: about three worker turns, so a late turn does
// not starve the output.
constexpr double kListenCushionSecs = 0.05;

// The stamp of every frame: milliseconds since the first capture of the process.
double capture_epoch_ms() {
  static const Clock::time_point epoch = Clock::now();
  return std::chrono::duration<double, std::milli>(Clock::now() - epoch).count();
}

struct CaptureInput {
  std::string device_id;
  LiveInputLevel level;
  std::shared_ptr<SampleRing> ring;
  std::unique_ptr<PulseRecordStream> stream;
  std::optional<LinearResampler> resampler;
  std::deque<float> fifo;
};

struct OpenedFile {
  PreparedWavReader reader;
  LiveInputLevel level;
};

// Gain is limited to 0 to 1. An infinite gain gives silence, not full level.
float effective_gain(const LiveInputLevel& l) {
  if (l.muted || !std::isfinite(l.gain)) return 0;
  return std::min(std::max(l.gain, 0.0f), 1.0f);
}

Result<CaptureInput> open_capture_input(const LiveDeviceInput& in, LiveCaptureShared& shared) {
  QV_TRY(source, resolve_audio_input(in.device_id));
  CaptureInput c{in.device_id, in.level, std::make_shared<SampleRing>(kInputRingCapacity), nullptr, std::nullopt, {}};
  auto ring = c.ring;
  // The callback must be handed over before the stream's format is known, so it reads the channel
  // count from this shared cell, filled in below before start() starts the stream.
  auto channels = std::make_shared<std::uint16_t>(1);
  auto* counted = &shared;
  // The callback shares ownership of the ring but holds the shared state by plain pointer, so that
  // state must outlive the stream. `mono` is kept between calls to reuse its storage.
  auto on_data = [ring, channels, counted, mono = std::vector<float>()](const float* samples, std::size_t n) mutable {
    const auto generation = counted->performance.generation();
    const Clock::time_point began = generation ? Clock::now() : Clock::time_point{};
    mono.clear();
    downmix_to_mono({samples, n}, *channels, mono);
    const std::size_t pushed = ring->push(mono);
    // Counts one discontinuity per short push, however many samples were lost.
    if (pushed < mono.size()) counted->discontinuity_count.fetch_add(1, std::memory_order_relaxed);
    LiveAudioPerformanceCounters::Writer perf(counted->performance, generation);
    if (!perf.counting()) return;
    const std::uint64_t took = nanos_since(began);
    perf.add(LivePerfCounter::InputCallbacks, 1);
    perf.add(LivePerfCounter::InputSamples, n);
    perf.add(LivePerfCounter::InputMonoSamples, mono.size());
    perf.add(LivePerfCounter::InputCallbackTotalNanos, took);
    perf.add(LivePerfCounter::InputCallbackMaxNanos, took);
    perf.add(LivePerfCounter::RingPushedSamples, pushed);
    perf.add(LivePerfCounter::RingPushDrops, mono.size() - pushed);
  };
  auto on_error = [counted](const std::string& e) { counted->fail("audio input stream error: " + e); };
  auto stream = PulseRecordStream::open(*source, std::move(on_data), std::move(on_error));
  if (!stream.ok()) return Err{"could not open audio input stream: " + stream.error()};
  const PulseStreamFormat& f = (*stream)->format();
  {
    // Recorded before the checks below, so a refused format can still be read. With several
    // devices, the last one opened stays.
    std::lock_guard lock(shared.format_lock);
    shared.device_format.sample_rate = f.rate;
    shared.device_format.channels = f.channels;
    shared.device_format.sample_format = f.format_name;
  }
  if (f.channels < 1) return Err{std::string("channel count must be at least 1")};
  if (f.rate < 1) return Err{std::string("sample rate must be at least 1 Hz")};
  *channels = f.channels;
  if (f.rate != kLiveSampleRate) c.resampler.emplace(f.rate, kLiveSampleRate);
  c.stream = std::move(*stream);
  return c;
}

// Listen: the device inputs' mix, played on the default sink through a short queue.
struct MonitorOutput {
  std::mutex queue_lock;
  std::deque<float> queue;
  std::optional<LinearResampler> resampler;  // worker only
  std::size_t limit = 0;
  std::size_t cushion = 0;  // samples left queued after each pull
  std::unique_ptr<PulsePlaybackStream> stream;
};

// The callback keeps a pointer to `m`, which must therefore stay in place for as long as the
// stream exists.
std::optional<std::string> open_monitor(MonitorOutput& m) {
  auto* self = &m;
  auto stream = PulsePlaybackStream::open_default([self](float* out, std::size_t count, std::uint16_t channels) {
    // Silence comes first, since the early return below leaves the buffer as it is.
    std::fill(out, out + count, 0.0f);
    // The callback does not wait for the worker: if the queue is being filled, this pull plays
    // silence.
    std::unique_lock lock(self->queue_lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const std::size_t c = std::max<std::uint16_t>(channels, 1);
    // The server starts pulling late and may pull slower than real time; whatever piled up
    // beyond this pull and a short cushion would stay as delay for good, so it is dropped.
    const std::size_t wanted = (count + c - 1) / c + self->cushion;
    // The queue is mono while `count` is interleaved. A pull of 960 stereo samples at 48,000 Hz
    // wants 480 plus a cushion of 2,400, so all but the newest 2,880 are erased.
    if (self->queue.size() > wanted)
      self->queue.erase(self->queue.begin(), self->queue.begin() + static_cast<std::ptrdiff_t>(self->queue.size() - wanted));
    for (std::size_t f = 0; f < count; f += c) {
      float x = 0;
      if (!self->queue.empty()) {
        x = std::min(std::max(self->queue.front(), -1.0f), 1.0f);
        self->queue.pop_front();
      }
      for (std::size_t k = 0; k < c && f + k < count; ++k) out[f + k] = x;
    }
  });
  if (!stream.ok()) return stream.error();
  const std::uint32_t rate = (*stream)->format().rate;
  // Half a second at the sink's rate, the bound feed_monitor() keeps when the server does not
  // pull.
  m.limit = static_cast<std::size_t>(std::lround(0.5 * rate));
  m.cushion = static_cast<std::size_t>(std::lround(kListenCushionSecs * rate));
  m.resampler.reset();
  if (rate != kLiveSampleRate) m.resampler.emplace(kLiveSampleRate, std::max<std::uint32_t>(rate, 1));
  m.stream = std::move(*stream);
  return std::nullopt;
}

// Its members belong to the thread that calls run() and need no lock, apart from the rings and the
// monitor queue, which stream callbacks also touch.
class CaptureWorker {
 public:
  explicit CaptureWorker(LiveCaptureArgs& a) : a_(a), shared_(*a.shared) {}

  void run() {
    if (auto e = start(); e) {
      a_.started(std::move(e));
      return;
    }
    // A stop requested during start ends the run here without a call to `started`.
    if (shared_.stop_requested.load(std::memory_order_acquire)) return;
    a_.started(std::nullopt);
    grid_enabled_ = shared_.tempo_grid_enabled.load(std::memory_order_acquire);
    // turn() and apply_commands() use the analysis unchecked, so it must exist before the loop
    // begins.
    analysis_.emplace(grid_enabled_, controls_.settings);
    std::this_thread::sleep_for(kStartSleep);
    // The mix clock starts after the sleep, while the inputs have been filling their rings since
    // start(). That gives the first turns a small reserve to draw on.
    Clock::time_point previous = Clock::now();
    while (!shared_.stop_requested.load(std::memory_order_acquire)) {
      turn(previous);
    }
    monitor_.stream.reset();
  }

 private:
  // The streams are started last, after files, devices, beat thread and history are ready, so that
  // slow setup does not fill the rings with old audio. The first failure ends the start, and its
  // text is the answer.
  std::optional<std::string> start() {
    for (const FileInput& f : a_.files) {
      auto r = open_wav_audio_input(f);
      if (!r.ok()) return r.error();
      files_.push_back({std::move(*r), {f.mix.id, f.mix.gain, f.mix.muted}});
    }
    for (const LiveDeviceInput& d : a_.devices) {
      auto c = open_capture_input(d, shared_);
      if (!c.ok()) return c.error();
      inputs_.push_back(std::move(*c));
    }
    if (shared_.stop_requested.load(std::memory_order_acquire)) return std::nullopt;
    try {
      beat_model_.emplace(a_.beat_model);
    } catch (const std::system_error& e) {
      return std::string(e.what());
    }
    beat_history_.assign(kLiveBeatHistorySamples, 0.0f);
    for (CaptureInput& in : inputs_)
      if (auto s = in.stream->start(); !s.ok()) return "could not start " + in.device_id + ": " + s.error();
    return std::nullopt;
  }

  void apply_commands() {
    LiveCaptureCommands::Pending p = a_.commands->take();
    if (!p.levels.empty()) {
      // Levels are matched by id across devices and files alike; an id that matches nothing is
      // ignored.
      auto apply = [&](LiveInputLevel& level) {
        for (const LiveInputLevel& l : p.levels)
          if (l.id == level.id) {
            level = l;
            return;
          }
      };
      for (CaptureInput& in : inputs_) apply(in.level);
      for (OpenedFile& f : files_) apply(f.level);
    }
    // Every transport command also sets the position, so it seeks as well as plays or pauses.
    if (p.transport) std::tie(playing_, position_) = *p.transport;
    if (p.beat_controls) {
      controls_ = *p.beat_controls;
      analysis_->apply_controls(controls_.settings);
    }
    // Replies run on the worker thread, in the order asked, once the change has been tried. A slow
    // reply holds up the turn.
    for (auto& [enabled, reply] : p.monitor) reply(set_monitor(enabled));
  }

  std::optional<std::string> set_monitor(bool enabled) {
    if (!enabled) {
      shared_.monitor_playback_enabled = false;
      monitor_.stream.reset();
      std::lock_guard lock(monitor_.queue_lock);
      // Emptied so that old audio is not heard when Listen is switched on again.
      monitor_.queue.clear();
      return std::nullopt;
    }
    for (const CaptureInput& in : inputs_)
      if (in.device_id == kSystemAudioId) return std::string("System audio is already audible; Listen is disabled to prevent feedback");
    if (monitor_.stream) {
      // The open stream is kept, and an enablement is counted only when the flag was off before.
      if (!shared_.monitor_playback_enabled.exchange(true))
        shared_.performance.add(LivePerfCounter::MonitorPlaybackEnablements, 1);
      return std::nullopt;
    }
    shared_.monitor_playback_enabled = false;
    if (auto e = open_monitor(monitor_)) return e;
    shared_.monitor_playback_enabled = true;
    shared_.performance.add(LivePerfCounter::MonitorPlaybackEnablements, 1);
    return std::nullopt;
  }

  void turn(Clock::time_point& previous) {
    if (shared_.discontinuity_count.load(std::memory_order_relaxed) != 0 && !discontinuity_logged_) {
      discontinuity_logged_ = true;
      log::warn("quorvane::live_audio", "audio input buffer discontinuity; capture continues");
    }
    apply_commands();
    // Idle for 10 ms, but wake for the next frame slot: with whole 10 ms turns frames would go
    // out every 20 ms instead of every 16.
    const Clock::time_point before = Clock::now();
    Clock::time_point wake = before + kTurnSleep;
    // 8 ms after a publication the turn sleeps 8 ms; after 15 ms it would be 1, raised to 2; after
    // 2 ms it would be 14, cut to 10.
    if (published_once_) wake = std::clamp(last_publication_ + kFrameInterval, before + kShortestTurn, wake);
    std::this_thread::sleep_until(wake);
    const auto generation = shared_.performance.generation();
    const Clock::time_point turn_began = Clock::now();
    bool new_frame = false;
    if (const bool grid = shared_.tempo_grid_enabled.load(std::memory_order_acquire); grid != grid_enabled_) {
      grid_enabled_ = grid;
      analysis_->set_grid_enabled(grid);
      store_frame();
      new_frame = true;
    }
    const Clock::time_point now = Clock::now();
    // The block's length follows the real time elapsed, and the fraction is carried over so that
    // none is lost. At 44,100 Hz, 10.01 ms are 441.441 samples: 441 are mixed now and 0.441 is
    // added next turn.
    const double exact = std::chrono::duration<double>(now - previous).count() * kLiveSampleRate + carry_;
    previous = now;
    carry_ = exact - std::floor(exact);
    // After a long stall the block is capped. The time beyond it is skipped, because `previous`
    // has already moved on.
    const std::size_t n = std::min(static_cast<std::size_t>(std::floor(exact)), kMixBlockLimit);
    mix_.assign(n, 0.0f);
    std::size_t drained = 0;
    for (CaptureInput& in : inputs_) drained += mix_device(in, n);
    // Comes between devices and files, so Listen plays the device inputs and leaves the files out.
    feed_monitor();
    mix_files(n);
    // Limited once every source is added, since two inputs within range can sum beyond 1.
    for (float& x : mix_) x = std::isfinite(x) ? std::min(std::max(x, -1.0f), 1.0f) : 0.0f;
    const std::size_t hops = analysis_->analyse(mix_);
    shared_.mixed_samples.fetch_add(n, std::memory_order_relaxed);
    if (hops > 0) {
      store_frame();
      new_frame = true;
    }
    // Must precede request_beats(), whose end time counts this block as part of the history.
    keep_beat_history();
    request_beats();
    if (take_beat_results()) {
      store_frame();
      new_frame = true;
    }
    shared_.takes.append(mix_);
    // Counted before publishing, so the sink's time stays out of the turn's figures.
    count_turn(generation, turn_began, drained, n, hops);
    publish(new_frame);
  }

  void keep_beat_history() {
    for (float x : mix_) {
      beat_history_[beat_history_next_] = x;
      beat_history_next_ = (beat_history_next_ + 1) % beat_history_.size();
    }
    mixed_total_ += mix_.size();
  }

  // The newest 12 s of mix go to the beat thread every second from the third on, unless it is
  // still answering the last request.
  void request_beats() {
    if (beat_model_failed_ || !analysis_->wants_model_beats() || mixed_total_ < next_beat_request_) return;
    // Until 12 s have been mixed, the rest of the ring holds only its initial zeros, which are not
    // sent. After 3 s, 132,300 samples are kept and `first` comes out as 0.
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(mixed_total_, beat_history_.size()));
    LiveBeatRequest r;
    r.samples.reserve(kept);
    const std::size_t first = (beat_history_next_ + beat_history_.size() - kept) % beat_history_.size();
    for (std::size_t i = 0; i < kept; ++i) r.samples.push_back(beat_history_[(first + i) % beat_history_.size()]);
    r.end_time_secs = static_cast<double>(mixed_total_) / kLiveSampleRate;
    r.category = controls_.category;
    // A refusal leaves the due point as it was, so the request is tried again next turn with newer
    // audio.
    if (beat_model_->try_request(std::move(r))) next_beat_request_ = mixed_total_ + kLiveBeatRequestInterval;
  }

  // Answers whether the model's beats moved the tempo. A model that fails is logged once and
  // asked no more: the tracker keeps the tempo on its own and the capture goes on.
  bool take_beat_results() {
    // The slot is emptied before the checks, so an unwanted answer does not linger. One made for a
    // category that has since changed is thrown away.
    std::optional<LiveBeatResult> r = beat_model_->take_result();
    if (!r || beat_model_failed_ || !analysis_->wants_model_beats() || r->category != controls_.category) return false;
    if (r->error) {
      beat_model_failed_ = true;
      log::warn("quorvane::live_audio", "live beat model failed, the tempo is tracked without it: " + *r->error);
      return false;
    }
    return analysis_->apply_model_beats(r->beats, r->end_time_secs);
  }

  void count_turn(std::optional<std::uint64_t> generation, Clock::time_point began, std::size_t drained, std::size_t n,
                  std::size_t hops) {
    LiveAudioPerformanceCounters::Writer perf(shared_.performance, generation);
    if (!perf.counting()) return;
    const std::uint64_t took = nanos_since(began);
    perf.add(LivePerfCounter::DrainIterations, 1);
    if (drained > 0) perf.add(LivePerfCounter::DrainIterationsWithSamples, 1);
    perf.add(LivePerfCounter::DrainedSamples, drained);
    perf.add(LivePerfCounter::AnalysisInputSamples, n);
    perf.add(LivePerfCounter::AnalyzerProducedHops, hops);
    perf.add(LivePerfCounter::DrainAnalysisTotalNanos, took);
    perf.add(LivePerfCounter::DrainAnalysisMaxNanos, took);
  }

  void store_frame() {
    // Built before the lock is taken, so readers wait only for the move.
    LiveAudioAnalysisFrame f = analysis_->frame(capture_epoch_ms());
    std::lock_guard lock(shared_.latest_lock);
    shared_.latest_frame = std::move(f);
  }

  // Answers the number of ring samples taken.
  std::size_t mix_device(CaptureInput& in, std::size_t n) {
    drained_.clear();
    const std::size_t drained = in.ring->drain_into(drained_);
    const std::vector<float>* fresh = &drained_;
    if (in.resampler) {
      resampled_.clear();
      in.resampler->resample(drained_, resampled_);
      fresh = &resampled_;
    }
    // The queue evens out uneven deliveries: what this turn does not need stays for the next.
    in.fifo.insert(in.fifo.end(), fresh->begin(), fresh->end());
    // A stalled worker loses the oldest audio rather than lagging behind.
    while (in.fifo.size() > kInputFifoLimit) in.fifo.pop_front();
    const float g = effective_gain(in.level);
    // An input that has run short adds nothing to the rest of the block, which keeps what other
    // inputs gave. A non-finite sample is used up but not added.
    for (std::size_t i = 0; i < n && !in.fifo.empty(); ++i) {
      const float x = in.fifo.front();
      in.fifo.pop_front();
      if (std::isfinite(x)) mix_[i] += x * g;
    }
    return drained;
  }

  void feed_monitor() {
    if (mix_.empty() || !shared_.monitor_playback_enabled || !monitor_.stream) return;
    const std::vector<float>* out = &mix_;
    if (monitor_.resampler) {
      monitor_samples_.clear();
      monitor_.resampler->resample(mix_, monitor_samples_);
      out = &monitor_samples_;
    }
    // If the playback callback holds the queue, this block is skipped rather than waited for.
    // Resampling has already run, so its position still follows the mix.
    std::unique_lock lock(monitor_.queue_lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (float x : *out) monitor_.queue.push_back(std::isfinite(x) ? x : 0.0f);
    while (monitor_.queue.size() > monitor_.limit) monitor_.queue.pop_front();
  }

  // While paused, neither the files nor the position move.
  void mix_files(std::size_t n) {
    if (!playing_ || n == 0) return;
    for (OpenedFile& f : files_) {
      stereo_.assign(2 * n, 0.0f);
      f.reader.set_level(f.level.gain, f.level.muted);
      if (auto s = mix_file_input_into(f.reader, stereo_, position_); !s.ok()) {
        // The turn carries on after this, so its publish() still delivers the error before the
        // loop sees the stop.
        shared_.fail("Audio file input: " + s.error());
        shared_.request_stop();
        return;
      }
      for (std::size_t i = 0; i < n; ++i) mix_[i] += 0.5f * (stereo_[2 * i] + stereo_[2 * i + 1]);
    }
    // Advanced once after the loop, so all files are read at the same position.
    position_ += static_cast<double>(n) / kLiveSampleRate;
  }

  // A frame held back by the 16 ms spacing goes out at the next turn that may publish.
  void publish(bool new_frame) {
    std::optional<std::string> error = shared_.take_error();
    frame_waiting_ = frame_waiting_ || new_frame;
    if (!error && !frame_waiting_) return;
    const Clock::time_point now = Clock::now();
    // An error goes out at once, whatever the spacing. Frames held back are not queued: the sink
    // later gets the newest one.
    if (!error && published_once_ && now - last_publication_ < kFrameInterval) {
      if (new_frame) shared_.performance.add(LivePerfCounter::ThrottleSuppressions, 1);
      return;
    }
    frame_waiting_ = false;
    LiveAudioFrame f;
    {
      std::lock_guard lock(shared_.latest_lock);
      // Copied, not moved, so the latest frame stays available in the shared state.
      f.frame = shared_.latest_frame;
    }
    f.error = std::move(error);
    last_publication_ = now;
    published_once_ = true;
    // The sink runs outside any writer registration, so a configure never waits on it.
    const auto generation = shared_.performance.generation();
    const Clock::time_point sink_began = Clock::now();
    a_.sink(f);
    LiveAudioPerformanceCounters::Writer perf(shared_.performance, generation);
    if (!perf.counting()) return;
    const std::uint64_t took = nanos_since(sink_began);
    perf.add(LivePerfCounter::FrameEmits, 1);
    perf.add(LivePerfCounter::EmitCallbackTotalNanos, took);
    perf.add(LivePerfCounter::EmitCallbackMaxNanos, took);
  }

  // Must stay declared before `controls_`, which is initialised from it.
  LiveCaptureArgs& a_;
  LiveCaptureShared& shared_;
  std::vector<CaptureInput> inputs_;
  std::vector<OpenedFile> files_;
  MonitorOutput monitor_;
  std::optional<LiveAnalysis> analysis_;  // made once the streams run: its FFT plans take a while
  std::optional<LiveBeatModel> beat_model_;
  std::vector<float> beat_history_;  // a ring of the newest 12 s of mix
  std::size_t beat_history_next_ = 0;
  std::uint64_t mixed_total_ = 0;
  std::uint64_t next_beat_request_ = kFirstLiveBeatRequest;
  bool beat_model_failed_ = false;
  bool grid_enabled_ = false;
  LiveBeatControls controls_ = a_.controls;
  bool playing_ = false;
  double position_ = 0;
  double carry_ = 0;
  bool discontinuity_logged_ = false;
  bool published_once_ = false;
  bool frame_waiting_ = false;
  Clock::time_point last_publication_;
  std::vector<float> mix_, drained_, resampled_, monitor_samples_, stereo_;
};

}  // namespace

// The inner scope destroys the worker, with its streams and beat thread, before the mailbox
// closes. Monitor requests posted in between are still accepted, and close() answers them.
void run_live_audio_capture(LiveCaptureArgs args) {
  {
    CaptureWorker worker(args);
    worker.run();
  }
  args.commands->close();
}

}  // namespace qv::audio
