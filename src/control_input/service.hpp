// The control-input session: MIDI and OSC events for the page in one bounded queue, received by
// the "control-input" worker (OSC, and a watch on the selected MIDI port) and by the MIDI
// system's callback thread. The page polls the queue and applies its own bindings.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "document/wire_records.hpp"
#include "json/record_desc.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"

namespace qv::control_input {

inline constexpr std::size_t kControlInputQueueCapacity = 4096;
inline constexpr std::size_t kControlInputPollLimit = 256;

struct ControlInputConfig {
  std::optional<std::string> midi_port_id;
  std::optional<std::uint16_t> osc_port;
};
const json::RecordDesc& record_desc(const ControlInputConfig*);

struct ControlInputStatus {
  std::optional<std::string> session_id;
  bool running = false;
  std::optional<std::string> midi_port_id;
  std::optional<std::uint16_t> osc_port;
  std::uint64_t queued_events = 0;
  std::uint64_t dropped_events = 0;
  std::uint64_t rejected_packets = 0;
  std::optional<std::string> error;
};
const json::RecordDesc& record_desc(const ControlInputStatus*);
std::string serialize_control_input_status(const ControlInputStatus& status);

struct ControlInputPoll {
  std::string session_id;
  std::uint64_t generation = 0;
  std::vector<document::QueuedControlInputEvent> events;
  ControlInputStatus status;
};
const json::RecordDesc& record_desc(const ControlInputPoll*);

// The producing end shared by the session, the MIDI callback and the worker.
struct ControlInputSink {
  struct Entry {
    std::uint64_t generation = 0;
    document::ControlInputEvent event;
  };
  std::mutex queue_lock;  // held only to move one entry in or out
  std::deque<Entry> queue;
  bool closed = false;  // the session let go of the receiving end
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> running{true};
  std::atomic<bool> overflow{false};
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> dropped{0};
};

// Never waits: a full queue stops the session rather than hold up the MIDI thread.
void push_control_input_event(ControlInputSink& sink, document::ControlInputEvent event, std::uint64_t generation);
// One complete MIDI message: notes and control changes become events, everything else nothing.
void handle_control_midi_message(ControlInputSink& sink, std::span<const std::uint8_t> message);

class ControlInputSession;

struct ControlInputSlot {
  std::shared_ptr<ControlInputSession> session;  // the only owner
  std::uint64_t next_sequence = 1;
};

class ControlInputState {
 public:
  ControlInputState();
  ~ControlInputState();
  Guarded<ControlInputSlot> slot{"Control input state unavailable."};
};

// Takes the session out, whatever an earlier failure left behind, and disposes of it.
void stop_control_input_service(ControlInputState& state);

// The bodies of the commands; the callers check the window first.
Result<std::vector<document::ControlMidiPort>> list_control_midi_ports();
Result<ControlInputStatus> start_control_input(ControlInputState& state, const ControlInputConfig& config);
Result<ControlInputPoll> poll_control_input(ControlInputState& state, std::string_view session_id);
Result<std::uint64_t> discard_control_input_events(ControlInputState& state, std::string_view session_id);
Result<ControlInputStatus> end_control_input_session(ControlInputState& state, std::string_view session_id);
Result<ControlInputStatus> get_control_input_status(ControlInputState& state);

}  // namespace qv::control_input
