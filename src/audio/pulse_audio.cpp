/*
 * Talks to a PulseAudio server through libpulse's asynchronous calls and makes them look
 * synchronous. connect_loop hands back a connected loop with its lock held; the caller then starts
 * operations, sleeps in finish or wait_until while the loop's thread runs the callbacks, and
 * unlocks when done. Query callbacks fill small structs on the waiting caller's stack and signal
 * the loop. Each stream keeps its own loop for life, so recorded samples and requests for playback
 * data arrive on that loop's thread, and destruction clears the stream's callbacks under the lock
 * before the loop is stopped.
 */
#include "audio/pulse_audio.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>

#include "utils/try.hpp"

namespace qv::audio {
namespace {

// Both times become byte counts through the stream's sample spec. At 48,000 Hz stereo, 10,000 µs
// of 32-bit floats is 48,000 × 8 × 0.01 = 3,840 bytes, and 30,000 µs is 11,520.
constexpr pa_usec_t kRecordFragmentUsec = 10'000;
constexpr pa_usec_t kPlaybackTargetUsec = 30'000;

}  // namespace

// A threaded main loop with its connected context. Every call into libpulse outside the
// loop's own thread holds the loop's lock. Outside the file-local names: the streams' Impl,
// declared in the header, hold one.
struct PulseLoop {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  // Needs the lock released: stopping joins the loop's thread, which could not finish while
  // another thread held it. With the thread gone, the context can be taken down without locking. A
  // half-built loop is accepted, so connect_loop can return early from its first steps.
  ~PulseLoop() {
    if (!loop) return;
    pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_threaded_mainloop_free(loop);
  }

  std::string error() const { return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN); }

  // Waits, lock held, until `done` holds; each libpulse callback signals the loop.
  template <class F>
  void wait_until(F done) {
    while (!done()) pa_threaded_mainloop_wait(loop);
  }

  // Waits for an operation to finish; false when it could not be started.
  bool finish(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    // The operation may also have ended by cancellation or with an error from the server, so true
    // does not mean an answer arrived; callers that need one check a found flag.
    pa_operation_unref(op);
    return true;
  }
};

namespace {

// Wakes a thread sleeping in wait_until or finish. The wait gives up the lock while it sleeps, and
// both test their condition again on waking, so an extra signal does no harm.
void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void on_context_state(pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }

// Connected and running, or the server's error text. The lock is held on success.
Result<std::unique_ptr<PulseLoop>> connect_loop(const char* name) {
  auto l = std::make_unique<PulseLoop>();
  l->loop = pa_threaded_mainloop_new();
  if (!l->loop) return Err{std::string("could not create the PulseAudio main loop")};
  l->context = pa_context_new(pa_threaded_mainloop_get_api(l->loop), name);
  if (!l->context) return Err{std::string("could not create a PulseAudio context")};
  pa_context_set_state_callback(l->context, on_context_state, l->loop);
  if (pa_context_connect(l->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return Err{l->error()};
  // Locked before the thread starts, so no state callback can run until the wait below gives up
  // the lock. A connection that has already failed is caught by the first test of the condition.
  pa_threaded_mainloop_lock(l->loop);
  if (pa_threaded_mainloop_start(l->loop) < 0) {
    pa_threaded_mainloop_unlock(l->loop);
    return Err{std::string("could not start the PulseAudio main loop")};
  }
  pa_context_state_t state;
  l->wait_until([&] {
    state = pa_context_get_state(l->context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (state != PA_CONTEXT_READY) {
    // The text is copied out while the lock still guards the context, and the lock is released
    // before ~PulseLoop runs.
    std::string e = l->error();
    pa_threaded_mainloop_unlock(l->loop);
    return Err{std::move(e)};
  }
  return l;
}

struct ServerNames {
  PulseLoop* loop;
  std::string default_sink, default_source;
};

void on_server_info(pa_context*, const pa_server_info* i, void* data) {
  auto* names = static_cast<ServerNames*>(data);
  if (i && i->default_sink_name) names->default_sink = i->default_sink_name;
  if (i && i->default_source_name) names->default_source = i->default_source_name;
  signal_loop(names->loop->loop);
}

Result<ServerNames> read_server_names(PulseLoop& l) {
  ServerNames names{&l, {}, {}};
  if (!l.finish(pa_context_get_server_info(l.context, on_server_info, &names))) return Err{l.error()};
  return names;
}

struct SourceWalk {
  PulseLoop* loop;
  PulseSources* out;
};

// libpulse calls this with eol 0 for each entry, then once more with eol positive at the end or
// negative on an error. The waiter is woken at that last call, not for each source.
void on_source_info(pa_context*, const pa_source_info* i, int eol, void* data) {
  auto* walk = static_cast<SourceWalk*>(data);
  if (eol == 0 && i) {
    // An empty or missing description falls back to the name. A source that belongs to no sink,
    // such as a microphone, carries PA_INVALID_INDEX and is not marked as a monitor.
    walk->out->sources.push_back({i->name ? i->name : "", i->description && *i->description ? i->description : i->name,
                                  i->monitor_of_sink != PA_INVALID_INDEX});
  }
  if (eol != 0) signal_loop(walk->loop->loop);
}

// Serves two callers: list_pulse_sources reads the monitor's name, open_default the sample spec
// and channel map. found tells a sink that was described from a lookup that ended without one.
struct SinkMonitor {
  PulseLoop* loop;
  std::string monitor;
  pa_sample_spec spec{};
  pa_channel_map map{};
  bool found = false;
};

void on_sink_info(pa_context*, const pa_sink_info* i, int eol, void* data) {
  auto* s = static_cast<SinkMonitor*>(data);
  if (eol == 0 && i) {
    if (i->monitor_source_name) s->monitor = i->monitor_source_name;
    s->spec = i->sample_spec;
    s->map = i->channel_map;
    s->found = true;
  }
  if (eol != 0) signal_loop(s->loop->loop);
}

struct SourceSpec {
  PulseLoop* loop;
  pa_sample_spec spec{};
  pa_channel_map map{};
  bool found = false;
};

void on_source_spec(pa_context*, const pa_source_info* i, int eol, void* data) {
  auto* s = static_cast<SourceSpec*>(data);
  if (eol == 0 && i) {
    s->spec = i->sample_spec;
    s->map = i->channel_map;
    s->found = true;
  }
  if (eol != 0) signal_loop(s->loop->loop);
}

void on_stream_state(pa_stream*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }

void on_success(pa_stream*, int, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }

// Connects `s` and waits until it is ready or failed; the loop's lock is held.
Status<> wait_stream_ready(PulseLoop& l, pa_stream* s) {
  pa_stream_state_t state;
  l.wait_until([&] {
    state = pa_stream_get_state(s);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (state != PA_STREAM_READY) return Err{l.error()};
  return ok_unit;
}

PulseStreamFormat float_format(const pa_sample_spec& spec) {
  return {spec.rate, static_cast<std::uint16_t>(spec.channels), "F32"};
}

}  // namespace

// Missing defaults are not an error: their names stay empty and the list is still returned.
// Failing to connect or to request the list is.
Result<PulseSources> list_pulse_sources() {
  QV_TRY(loop, connect_loop("quorvane device list"));
  PulseLoop& l = **loop;
  PulseSources out;
  auto names = read_server_names(l);
  if (names.ok()) {
    out.default_source = names->default_source;
    if (!names->default_sink.empty()) {
      SinkMonitor sink{&l, {}, {}, {}, false};
      l.finish(pa_context_get_sink_info_by_name(l.context, names->default_sink.c_str(), on_sink_info, &sink));
      out.default_sink_monitor = sink.monitor;
    }
  }
  SourceWalk walk{&l, &out};
  const bool listed = l.finish(pa_context_get_source_info_list(l.context, on_source_info, &walk));
  std::string error = listed ? std::string() : l.error();
  pa_threaded_mainloop_unlock(l.loop);
  if (!listed) return Err{std::move(error)};
  return out;
}

struct PulseRecordStream::Impl {
  std::unique_ptr<PulseLoop> loop;
  pa_stream* stream = nullptr;
  PulseStreamFormat format;
  DataFn on_data;
  ErrorFn on_error;
  std::atomic<bool> closing{false};
  bool error_sent = false;  // loop thread only

  // The stream and the context can both report the same breakdown; the first report wins, and
  // later ones are dropped, as are those made during destruction.
  void fail() {
    if (closing.load() || error_sent) return;
    error_sent = true;
    on_error(loop->error());
  }

  // Drains what is queued. Peek shows a fragment without removing it, so each one, holes included,
  // has to be dropped or the loop would meet it again; an empty peek must not be dropped. A
  // 3,840-byte fragment is handed on as 960 floats, which is 480 stereo frames.
  static void on_read(pa_stream* s, std::size_t, void* data) {
    auto* self = static_cast<Impl*>(data);
    const void* bytes = nullptr;
    std::size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &bytes, &n) < 0) return self->fail();
      if (n == 0) return;
      // A hole (no data) is audio the server lost: nothing to hand on.
      if (bytes) self->on_data(static_cast<const float*>(bytes), n / sizeof(float));
      pa_stream_drop(s);
    }
  }

  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->fail();
    signal_loop(self->loop->loop);
  }

  // Replaces on_context_state once the stream exists, so it has to keep signalling for the waits
  // in open and start.
  static void on_moved_or_killed(pa_context* c, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->fail();
    signal_loop(self->loop->loop);
  }

  ~Impl() {
    // Set before taking the lock, so a callback still running on the loop's thread stops reporting
    // errors while this thread waits its turn.
    closing = true;
    if (!loop || !stream) return;
    pa_threaded_mainloop_lock(loop->loop);
    // Cleared before the disconnect, whose state change would otherwise reach on_state. The lock
    // is released at the end because the loop member is destroyed after this body and joins its
    // thread.
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_context_set_state_callback(loop->context, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop->loop);
  }
};

PulseRecordStream::PulseRecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseRecordStream::~PulseRecordStream() = default;
const PulseStreamFormat& PulseRecordStream::format() const { return impl_->format; }

Result<std::unique_ptr<PulseRecordStream>> PulseRecordStream::open(const std::string& source_name, DataFn on_data,
                                                                   ErrorFn on_error) {
  QV_TRY(loop, connect_loop("quorvane live audio"));
  auto impl = std::make_unique<Impl>();
  impl->loop = std::move(*loop);
  impl->on_data = std::move(on_data);
  impl->on_error = std::move(on_error);
  PulseLoop& l = *impl->loop;
  // The lock is held from connect_loop on, so error returns below go through here: it must be free
  // before impl is destroyed.
  auto fail = [&](std::string e) -> Result<std::unique_ptr<PulseRecordStream>> {
    pa_threaded_mainloop_unlock(l.loop);
    return Err{std::move(e)};
  };
  SourceSpec spec{&l, {}, {}, false};
  if (!l.finish(pa_context_get_source_info_by_name(l.context, source_name.c_str(), on_source_spec, &spec)) ||
      !spec.found)
    return fail("no such source: " + source_name);
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, spec.spec.rate, spec.spec.channels};
  impl->format = float_format(ss);
  impl->stream = pa_stream_new(l.context, "live audio input", &ss, &spec.map);
  if (!impl->stream) return fail(l.error());
  pa_stream_set_state_callback(impl->stream, Impl::on_state, impl.get());
  pa_stream_set_read_callback(impl->stream, Impl::on_read, impl.get());
  pa_context_set_state_callback(l.context, Impl::on_moved_or_killed, impl.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kRecordFragmentUsec, &ss));
  // ADJUST_LATENCY lets the server tune the device to the short fragment, START_CORKED holds audio
  // back until start, and DONT_MOVE ties the stream to this source, so losing the source ends the
  // stream instead of moving it to another.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(impl->stream, source_name.c_str(), &attr, flags) < 0) return fail(l.error());
  if (auto ready = wait_stream_ready(l, impl->stream); !ready.ok()) return fail(ready.error());
  pa_threaded_mainloop_unlock(l.loop);
  return std::unique_ptr<PulseRecordStream>(new PulseRecordStream(std::move(impl)));
}

// Call from a thread other than the loop's, since finish sleeps until that thread has handled the
// reply.
Status<> PulseRecordStream::start() {
  PulseLoop& l = *impl_->loop;
  pa_threaded_mainloop_lock(l.loop);
  const bool done = l.finish(pa_stream_cork(impl_->stream, 0, on_success, l.loop));
  std::string e = done ? std::string() : l.error();
  pa_threaded_mainloop_unlock(l.loop);
  if (!done) return Err{std::move(e)};
  return ok_unit;
}

struct PulsePlaybackStream::Impl {
  std::unique_ptr<PulseLoop> loop;
  pa_stream* stream = nullptr;
  PulseStreamFormat format;
  FillFn fill;

  // pa_stream_begin_write lends a buffer and may change n, so the count given to fill comes from n
  // and not from the requested bytes. If no buffer is lent, nothing is written for this request.
  static void on_write(pa_stream* s, std::size_t bytes, void* data) {
    auto* self = static_cast<Impl*>(data);
    void* buffer = nullptr;
    std::size_t n = bytes;
    if (pa_stream_begin_write(s, &buffer, &n) < 0 || !buffer) return;
    self->fill(static_cast<float*>(buffer), n / sizeof(float), self->format.channels);
    pa_stream_write(s, buffer, n, nullptr, 0, PA_SEEK_RELATIVE);
  }

  ~Impl() {
    if (!loop || !stream) return;
    pa_threaded_mainloop_lock(loop->loop);
    // Cleared under the lock, so fill is not running now and will not be called again; whatever it
    // refers to may be destroyed after the stream.
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_threaded_mainloop_unlock(loop->loop);
  }
};

PulsePlaybackStream::PulsePlaybackStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulsePlaybackStream::~PulsePlaybackStream() = default;
const PulseStreamFormat& PulsePlaybackStream::format() const { return impl_->format; }

Result<std::unique_ptr<PulsePlaybackStream>> PulsePlaybackStream::open_default(FillFn fill) {
  QV_TRY(loop, connect_loop("quorvane listen"));
  auto impl = std::make_unique<Impl>();
  impl->loop = std::move(*loop);
  impl->fill = std::move(fill);
  PulseLoop& l = *impl->loop;
  auto fail = [&](std::string e) -> Result<std::unique_ptr<PulsePlaybackStream>> {
    pa_threaded_mainloop_unlock(l.loop);
    return Err{std::move(e)};
  };
  auto names = read_server_names(l);
  if (!names.ok() || names->default_sink.empty()) return fail("no audio output device available");
  SinkMonitor sink{&l, {}, {}, {}, false};
  if (!l.finish(pa_context_get_sink_info_by_name(l.context, names->default_sink.c_str(), on_sink_info, &sink)) ||
      !sink.found)
    return fail("no audio output device available");
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, sink.spec.rate, sink.spec.channels};
  impl->format = float_format(ss);
  impl->stream = pa_stream_new(l.context, "live audio monitor", &ss, &sink.map);
  if (!impl->stream) return fail("could not open audio monitor output: " + l.error());
  pa_stream_set_state_callback(impl->stream, on_stream_state, l.loop);
  // Requests can arrive before open_default returns, so fill must be ready to run when it is
  // passed in.
  pa_stream_set_write_callback(impl->stream, Impl::on_write, impl.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // tlength is how much audio the server tries to keep queued, so it largely sets the delay of
  // what is heard. The fields at -1 are left to the server.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackTargetUsec, &ss));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  if (pa_stream_connect_playback(impl->stream, names->default_sink.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                 nullptr) < 0)
    return fail("could not open audio monitor output: " + l.error());
  if (auto ready = wait_stream_ready(l, impl->stream); !ready.ok())
    return fail("could not start audio monitor output: " + ready.error());
  pa_threaded_mainloop_unlock(l.loop);
  return std::unique_ptr<PulsePlaybackStream>(new PulsePlaybackStream(std::move(impl)));
}

}  // namespace qv::audio
