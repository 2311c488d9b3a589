/*
 * Runs one control-input session at a time, from start through polling to its end. The MIDI
 * callback and the worker thread stamp events with the current generation and push them into a
 * shared sink; a poll takes them out, drops those from an older generation and numbers the rest.
 * Clearing the sink's running flag is how either side ends the activity, and the session then
 * stays in the slot so that its error can be read until it is ended. The commands that touch a
 * session hold the slot lock throughout, while the threads use the sink's own lock and atomics and
 * do not take the slot lock.
 */
#include "control_input/service.hpp"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "control_input/midi.hpp"
#include "control_input/osc.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "utils/random.hpp"

namespace qv::control_input {

using namespace std::chrono_literals;
using document::ControlInputEvent;
using document::MidiInputEvent;
using document::OscInputEvent;

// The pointer parameter selects the overload by type and its value is unused. The description is a
// function-local static, so it is built at the first call and the reference stays valid
// afterwards.
const json::RecordDesc& record_desc(const ControlInputConfig*) {
  using C = ControlInputConfig;
  static const json::RecordDesc d = json::record<C>(
      "ControlInputConfig", {json::field<&C::midi_port_id>("midiPortId"), json::field<&C::osc_port>("oscPort")},
      {.deny_unknown = true});
  return d;
}

const json::RecordDesc& record_desc(const ControlInputStatus*) {
  using S = ControlInputStatus;
  static const json::RecordDesc d = json::record<S>("ControlInputStatus", {
                                                                             json::field<&S::session_id>("sessionId"),
                                                                             json::field<&S::running>("running"),
                                                                             json::field<&S::midi_port_id>("midiPortId"),
                                                                             json::field<&S::osc_port>("oscPort"),
                                                                             json::field<&S::queued_events>("queuedEvents"),
                                                                             json::field<&S::dropped_events>("droppedEvents"),
                                                                             json::field<&S::rejected_packets>("rejectedPackets"),
                                                                             json::field<&S::error>("error"),
                                                                         });
  return d;
}

const json::RecordDesc& record_desc(const ControlInputPoll*) {
  using P = ControlInputPoll;
  static const json::RecordDesc d = json::record<P>("ControlInputPoll", {
                                                                           json::field<&P::session_id>("sessionId"),
                                                                           json::field<&P::generation>("generation"),
                                                                           json::field<&P::events>("events"),
                                                                           json::field<&P::status>("status"),
                                                                       });
  return d;
}

std::string serialize_control_input_status(const ControlInputStatus& status) { return json::to_compact(status); }

// The caller passes the generation it read before it decoded the input, so an event whose decoding
// overlaps a discard keeps the old number and the poll skips it.
void push_control_input_event(ControlInputSink& sink, ControlInputEvent event, std::uint64_t generation) {
  if (!sink.running.load(std::memory_order_acquire)) return;
  // Counted before the lock is taken, so a consumer that pops the entry cannot lower the counter
  // before it was raised. Both refusals below must take the count back.
  sink.queued.fetch_add(1, std::memory_order_acq_rel);
  std::unique_lock lock(sink.queue_lock);
  if (sink.closed) {
    lock.unlock();
    sink.queued.fetch_sub(1, std::memory_order_acq_rel);
    sink.running.store(false, std::memory_order_release);
    return;
  }
  // The event that finds 4096 entries waiting is lost and ends the session. The overflow flag is
  // set before running is cleared, so whoever sees the session stopped through an acquire load
  // also sees the reason.
  if (sink.queue.size() >= kControlInputQueueCapacity) {
    lock.unlock();
    sink.queued.fetch_sub(1, std::memory_order_acq_rel);
    sink.dropped.fetch_add(1, std::memory_order_acq_rel);
    sink.overflow.store(true, std::memory_order_release);
    sink.running.store(false, std::memory_order_release);
    return;
  }
  sink.queue.push_back({generation, std::move(event)});
}

void handle_control_midi_message(ControlInputSink& sink, std::span<const std::uint8_t> m) {
  const std::uint64_t generation = sink.generation.load(std::memory_order_acquire);
  // The size is tested first, which makes the three indexed reads valid. Data bytes have their top
  // bit clear, so 0x80 and above cannot belong to a complete message.
  if (m.size() != 3 || m[1] >= 0x80 || m[2] >= 0x80) return;
  const std::uint8_t status = m[0];
  const bool note = status >= 0x80 && status <= 0x9F;
  if (!note && (status < 0xB0 || status > 0xBF)) return;
  MidiInputEvent e;
  e.message = note ? document::MidiMessageKind::Note : document::MidiMessageKind::Cc;
  // The low four bits hold the channel from 0 and the event counts from 1: status 0x93 gives
  // channel 4.
  e.channel = std::uint8_t((status & 0x0F) + 1);
  e.number = m[1];
  // A note-off reports 0 whatever its release velocity, so it looks the same as a note-on with
  // velocity 0. The bytes 80 3C 40 give number 60 with value 0, while 90 3C 64 gives number 60
  // with value 100.
  e.value = status <= 0x8F ? 0 : m[2];
  push_control_input_event(sink, ControlInputEvent{e}, generation);
}

// The worker's last failure, read by the session (a member of it, so not file-local).
struct LastError {
  std::mutex lock;
  std::optional<std::string> text;
  void set(std::string t) {
    std::lock_guard g(lock);
    text = std::move(t);
  }
  // Returns a copy made under the lock, because the worker may replace the text while a command
  // reads it.
  std::optional<std::string> get() {
    std::lock_guard g(lock);
    return text;
  }
};

namespace {

constexpr const char* kStaleSession = "Stale or unavailable control input session.";
constexpr const char* kOverflowText = "Control input queue overflowed; stop and re-enable input.";
constexpr const char* kDisconnectedText = "Selected MIDI input disconnected; refresh and reselect it.";
constexpr auto kPortCheckInterval = 500ms;

// What the worker thread needs, moved into it as a whole. The sink, the counter and the error are
// shared with the session, and there is no pointer back to the session, so the session can own and
// join the thread. The monitor is a client of its own, separate from the one that made the
// connection.
struct WorkerContext {
  std::shared_ptr<ControlInputSink> sink;
  std::optional<std::string> midi_port_id;
  std::unique_ptr<MidiClient> port_monitor;
  std::shared_ptr<std::atomic<std::uint64_t>> rejected;
  std::shared_ptr<LastError> last_error;
  OwnedFd socket;
};

void handle_osc_datagram(WorkerContext& c, std::span<const std::uint8_t> datagram) {
  // Read before parsing, so a discard that happens meanwhile makes these events stale.
  const std::uint64_t generation = c.sink->generation.load(std::memory_order_acquire);
  if (!osc_datagram_size_ok(datagram.size())) {
    c.rejected->fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  auto messages = parse_osc_packet(datagram);
  // Parsing finishes before the first push, so a faulty packet adds no events and counts once,
  // however many messages it holds.
  if (!messages.ok()) {
    c.rejected->fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  for (OscMessage& m : *messages)
    push_control_input_event(*c.sink, ControlInputEvent{OscInputEvent{std::move(m.address), m.value}}, generation);
}

// Needs both the port id and the monitor to be set; the worker tests them before the call.
bool midi_port_present(WorkerContext& c) {
  auto ports = c.port_monitor->ports();
  if (!ports.ok()) return true;  // a port list that changed while read says nothing of ours
  for (const auto& p : *ports)
    if (p.id == *c.midi_port_id) return true;
  return false;
}

// Each round waits up to about 50 ms, for a datagram or by sleeping, then looks at the port list
// if it is due, and last tests the running flag. The flag test at the end serves stops from
// outside as well as the failures found in the same round.
void run_control_input_worker(WorkerContext c) {
  auto next_check = std::chrono::steady_clock::now() + kPortCheckInterval;
  ControlInputSink& sink = *c.sink;
  if (!sink.running.load(std::memory_order_acquire)) return;
  // With OSC off there is nothing to receive, so the 64 KiB are not allocated.
  std::vector<std::uint8_t> buffer(c.socket.get() >= 0 ? kOscReceiveBufferSize : 0);
  for (;;) {
    if (c.socket.get() < 0) {
      std::this_thread::sleep_for(50ms);
    } else {
      OscReceived r = receive_osc_datagram(c.socket.get(), buffer);
      if (r.kind == OscReceived::Kind::Datagram) {
        handle_osc_datagram(c, std::span<const std::uint8_t>(buffer.data(), r.size));
      } else if (r.kind == OscReceived::Kind::Failed) {
        // The text goes in before running is cleared, so a command that sees the session stopped
        // finds the reason. The disconnect case below keeps the same order.
        c.last_error->set("OSC input stopped: " + r.error);
        sink.running.store(false, std::memory_order_release);
      }
    }
    if (std::chrono::steady_clock::now() >= next_check) {
      if (c.midi_port_id && c.port_monitor && !midi_port_present(c)) {
        c.last_error->set(kDisconnectedText);
        sink.running.store(false, std::memory_order_release);
      }
      // Counted from the end of the check, so a slow port listing does not cause checks back to
      // back.
      next_check = std::chrono::steady_clock::now() + kPortCheckInterval;
    }
    if (!sink.running.load(std::memory_order_acquire)) return;
  }
}

}  // namespace

// One started session and its threads. Its plain members are used under the slot lock; what the
// threads touch sits behind shared pointers to the sink, the counter and the error. The MIDI
// handler holds the sink and not the session, which would otherwise own itself through its MIDI
// input.
class ControlInputSession {
 public:
  std::shared_ptr<ControlInputSink> sink = std::make_shared<ControlInputSink>();
  std::string session_id;
  std::optional<std::string> midi_port_id;
  std::optional<std::uint16_t> osc_port;
  std::unique_ptr<MidiInput> midi;
  std::shared_ptr<std::atomic<std::uint64_t>> rejected = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<LastError> last_error = std::make_shared<LastError>();
  std::thread worker;

  // Producers drop what they make from here on; the MIDI port goes before the worker is joined,
  // and the queue is emptied last. The record and its counters stay to explain the stop.
  void stop_activity() {
    sink->running.store(false, std::memory_order_release);
    midi.reset();
    // Polls and status requests repeat this on a stopped session. After the first time there is no
    // port to reset, the worker is no longer joinable and the queue is empty, so a repeat does no
    // harm.
    if (worker.joinable()) worker.join();
    drain(SIZE_MAX);
  }

  // Removes up to `limit` entries and returns how many went. The counter falls with each entry to
  // stay in step with the queue.
  std::size_t drain(std::size_t limit) {
    std::lock_guard g(sink->queue_lock);
    std::size_t n = 0;
    while (n < limit && !sink->queue.empty()) {
      sink->queue.pop_front();
      sink->queued.fetch_sub(1, std::memory_order_acq_rel);
      ++n;
    }
    return n;
  }

  ControlInputStatus snapshot() const {
    ControlInputStatus s;
    s.session_id = session_id;
    // Loaded before the error: the producers store the reason first and clear this flag second, so
    // a snapshot that shows a stopped session also has its reason.
    s.running = sink->running.load(std::memory_order_acquire);
    s.midi_port_id = midi_port_id;
    s.osc_port = osc_port;
    s.queued_events = sink->queued.load(std::memory_order_acquire);
    s.dropped_events = sink->dropped.load(std::memory_order_acquire);
    s.rejected_packets = rejected->load(std::memory_order_acquire);
    // An overflow takes precedence over a text left by the worker.
    s.error = sink->overflow.load(std::memory_order_acquire) ? std::optional<std::string>(kOverflowText)
                                                               : last_error->get();
    return s;
  }

  ~ControlInputSession() {
    sink->running.store(false, std::memory_order_release);
    midi.reset();
    if (worker.joinable()) {
      // A worker ends within one 50 ms wait once running is clear.
      worker.join();
    }
    // Closing happens under the queue lock, the same one a producer holds when it tests the flag,
    // so no entry can slip in after the clear. The sink may outlive the session, as others share
    // it. The count is lowered by the queue's size before the clear sets that size to zero.
    std::lock_guard g(sink->queue_lock);
    sink->closed = true;
    sink->queued.fetch_sub(sink->queue.size(), std::memory_order_acq_rel);
    sink->queue.clear();
  }
};

ControlInputState::ControlInputState() = default;
ControlInputState::~ControlInputState() = default;

void stop_control_input_service(ControlInputState& state) {
  auto lock = state.slot.lock_ignoring_poison();
  // The session's destructor joins the worker while the slot lock is held. That cannot deadlock
  // because the worker does not take this lock; keep it so.
  lock->session.reset();
}

namespace {

using SlotLock = Guarded<ControlInputSlot>::Lock;

// An empty slot and a different id give the same error. The pointer is valid while the caller
// keeps the lock.
Result<ControlInputSession*> find_session(SlotLock& lock, std::string_view session_id) {
  ControlInputSession* s = lock->session.get();
  if (!s || s->session_id != session_id) return Err{kStaleSession};
  return s;
}

}  // namespace

Result<std::vector<document::ControlMidiPort>> list_control_midi_ports() {
  auto client = MidiClient::create("quorvane input enumeration");
  if (!client.ok()) return Err{client.error()};
  auto ports = (*client)->ports();
  if (!ports.ok()) return Err{"MIDI port changed during enumeration: " + ports.error()};
  return std::move(ports).value();
}

// Takes the socket, the MIDI connection, the monitor and the thread in that order, all held by
// locals until the session is put in the slot. An early return therefore releases what was already
// taken and leaves the slot empty.
Result<ControlInputStatus> start_control_input(ControlInputState& state, const ControlInputConfig& config) {
  auto locked = state.slot.lock();
  if (!locked.ok()) return Err{"Control input state unavailable."};
  SlotLock& slot = *locked;
  // A session that stopped by itself still fills the slot, so it must be ended before a new start.
  if (slot->session) return Err{"Stop the current control input session before starting another."};
  if (!config.midi_port_id && !config.osc_port) return Err{"Select a MIDI port or enable an OSC port."};
  if (config.midi_port_id) {
    const std::string& id = *config.midi_port_id;
    // Refuses an empty or blank id. An id with spaces around other characters passes and is used
    // untrimmed, since ports are matched exactly.
    const auto first = id.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return Err{"Select an available MIDI input port."};
  }
  if (config.osc_port && *config.osc_port == 0) return Err{"OSC port must be between 1 and 65535."};

  WorkerContext context;
  if (config.osc_port) {
    auto socket = bind_osc_loopback_socket(*config.osc_port);
    if (!socket.ok()) return Err{socket.error()};
    context.socket = std::move(socket).value();
  }
  auto session = std::make_shared<ControlInputSession>();
  session->session_id = uuid_v4();
  session->midi_port_id = config.midi_port_id;
  session->osc_port = config.osc_port;

  if (config.midi_port_id) {
    auto client = MidiClient::create("quorvane control input");
    if (!client.ok()) return Err{client.error()};
    std::shared_ptr<ControlInputSink> sink = session->sink;
    // Messages may arrive as soon as this returns, before the worker exists. They wait in the
    // sink, whose running flag starts out true.
    auto input = (*client)->connect(*config.midi_port_id, "quorvane controls",
                                    [sink](std::span<const std::uint8_t> m) { handle_control_midi_message(*sink, m); });
    if (!input.ok()) {
      if (input.error().not_found) return Err{"Selected MIDI input port is unavailable; refresh and reselect it."};
      return Err{"Cannot connect selected MIDI input: " + input.error().text};
    }
    session->midi = std::move(input).value();
    auto monitor = MidiClient::create("quorvane control port monitor");
    if (!monitor.ok()) return Err{monitor.error()};
    context.port_monitor = std::move(monitor).value();
  }

  context.sink = session->sink;
  context.midi_port_id = config.midi_port_id;
  context.rejected = session->rejected;
  context.last_error = session->last_error;
  try {
    session->worker = std::thread([c = std::move(context)]() mutable {
      pthread_setname_np(pthread_self(), "control-input");
      // A second reference to the sink, because the context is moved into the worker call and the
      // handler below still needs the flag. An exception that left the thread function would
      // terminate the program.
      std::shared_ptr<ControlInputSink> sink = c.sink;
      try {
        run_control_input_worker(std::move(c));
      } catch (...) {
        // A failure inside the worker ends it; the session shows as stopped.
        sink->running.store(false, std::memory_order_release);
      }
    });
  } catch (const std::system_error& e) {
    return Err{std::string("Cannot start control input worker: ") + e.code().message()};
  }
  slot->session = std::move(session);
  // Event numbers start again at 1 for each session. The local pointer has been moved from, so the
  // snapshot goes through the slot.
  slot->next_sequence = 1;
  return slot->session->snapshot();
}

Result<ControlInputPoll> poll_control_input(ControlInputState& state, std::string_view session_id) {
  auto locked = state.slot.lock();
  if (!locked.ok()) return Err{"Control input state unavailable."};
  SlotLock& slot = *locked;
  auto found = find_session(slot, session_id);
  if (!found.ok()) return Err{found.error()};
  ControlInputSession& s = **found;
  ControlInputSink& sink = *s.sink;
  ControlInputPoll poll;
  // Once the session has stopped, events still queued are thrown away and not delivered.
  if (!sink.running.load(std::memory_order_acquire)) {
    s.stop_activity();
  } else {
    std::lock_guard g(sink.queue_lock);
    const std::uint64_t current = sink.generation.load(std::memory_order_acquire);
    // The limit counts stale entries too, so a poll can return fewer events than it took out. With
    // 600 current entries and no new ones, three polls return 256, 256 and 88. Stale entries use
    // up no sequence number.
    for (std::size_t n = 0; n < kControlInputPollLimit && !sink.queue.empty(); ++n) {
      ControlInputSink::Entry e = std::move(sink.queue.front());
      sink.queue.pop_front();
      sink.queued.fetch_sub(1, std::memory_order_acq_rel);
      if (e.generation != current) continue;  // made before a discard
      poll.events.push_back({slot->next_sequence++, std::move(e.event)});
    }
  }
  poll.status = s.snapshot();
  // The session may have stopped while the queue was read, or the worker may have set its error
  // and not yet cleared the flag. The events just taken are dropped in both cases, and the second
  // snapshot shows the state after the stop.
  if (!poll.status.running || poll.status.error) {
    poll.events.clear();
    s.stop_activity();
    poll.status = s.snapshot();
  }
  poll.session_id = s.session_id;
  poll.generation = sink.generation.load(std::memory_order_acquire);
  return poll;
}

Result<std::uint64_t> discard_control_input_events(ControlInputState& state, std::string_view session_id) {
  auto locked = state.slot.lock();
  if (!locked.ok()) return Err{"Control input state unavailable."};
  auto found = find_session(*locked, session_id);
  if (!found.ok()) return Err{found.error()};
  ControlInputSession& s = **found;
  if (!s.sink->running.load(std::memory_order_acquire)) {
    s.stop_activity();
    return Err{"Control input is not running; re-enable input first."};
  }
  // The generation rises before the queue is emptied. A producer that read the old number may
  // still push after the drain, and the poll then skips that entry. `fetch_add` returns the old
  // value, hence the + 1: a first discard turns 0 into 1 and returns 1.
  const std::uint64_t generation = s.sink->generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  s.drain(kControlInputQueueCapacity);
  return generation;
}

Result<ControlInputStatus> end_control_input_session(ControlInputState& state, std::string_view session_id) {
  auto locked = state.slot.lock();
  if (!locked.ok()) return Err{"Control input state unavailable."};
  auto found = find_session(*locked, session_id);
  if (!found.ok()) return Err{found.error()};
  (*locked)->session.reset();
  return ControlInputStatus{};
}

Result<ControlInputStatus> get_control_input_status(ControlInputState& state) {
  auto locked = state.slot.lock();
  if (!locked.ok()) return Err{"Control input state unavailable."};
  ControlInputSession* s = (*locked)->session.get();
  // Having no session is a normal answer here, not an error as in a poll. A stopped session is
  // cleaned up but kept, so its error and counters can be read again.
  if (!s) return ControlInputStatus{};
  if (!s->sink->running.load(std::memory_order_acquire)) s->stop_activity();
  return s->snapshot();
}

}  // namespace qv::control_input
