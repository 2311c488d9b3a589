/*
 * Lists MIDI input ports over ALSA and JACK and opens one, passing its raw messages to a handler.
 * The client keeps one RtMidi input per usable system, and listing and connecting walk them
 * through the same enumeration, so an id computed for a listing can be matched again later.
 * Connecting moves the chosen system's input out of the client, whose later listings skip that
 * system. RtMidi errors arrive through a callback that writes to the input's own record, which is
 * why code here looks at that record after a call.
 */
#include "control_input/midi.hpp"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "utils/siphash.hpp"

namespace qv::control_input {

// RtMidi reports through a callback once one is set, instead of throwing or printing; the last
// text tells the caller what went wrong. (A member of the client's state, so not file-local.)
struct MidiApiInput {
  std::unique_ptr<RtMidiIn> in;
  std::string last_error;
  bool unreachable = false;  // the last call could not reach its MIDI system
};

namespace {

constexpr const char* kUnreadableName = "unknown error when trying to retrieve the port name";

// Warnings are not kept as the last error, but the one about a server not running marks the system
// unreachable, which makes port_count try again.
void remember_error(RtMidiError::Type type, const std::string& text, void* data) {
  auto& api = *static_cast<MidiApiInput*>(data);
  if (type == RtMidiError::WARNING && text.find("server not running") != std::string::npos) api.unreachable = true;
  if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING) api.last_error = text;
}

// A JACK server busy with other clients can refuse a new one for a moment; its ports are still
// there, so a refused count is asked again before it reads as "no ports".
unsigned port_count(MidiApiInput& api) {
  constexpr int kTries = 4;
  for (int attempt = 1;; ++attempt) {
    // The callback only ever sets this flag, so it is cleared before each try; otherwise one
    // refusal would spoil the later ones.
    api.unreachable = false;
    const unsigned count = api.in->getPortCount();
    // Between the four tries it waits 50, 100 and 150 ms, 300 ms in all. After the last, the count
    // is returned as it is, even if the system stayed unreachable.
    if (!api.unreachable || attempt == kTries) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// Drops a trailing "client:port" number pair, which can differ from one session to the next: "Keys
// MIDI 1 20:0" becomes "Keys MIDI 1". A name whose last word is not two runs of digits around a
// colon is returned whole.
std::string midi_port_display_name(std::string_view name) {
  const std::size_t space = name.rfind(' ');
  if (space == std::string_view::npos) return std::string(name);
  std::string_view tail = name.substr(space + 1);
  const std::size_t colon = tail.find(':');
  if (colon == std::string_view::npos || !all_digits(tail.substr(0, colon)) || !all_digits(tail.substr(colon + 1)))
    return std::string(name);
  return std::string(name.substr(0, space));
}

// The first port of a name is hashed by name alone, and later ones add their occurrence number, so
// two ports called "Pad" get different input to the hash. Only the low 32 bits are kept, written
// in decimal. Changing any of this changes the ids.
std::string midi_port_id(std::string_view display_name, unsigned occurrence) {
  SipHasher h = SipHasher::sip13();
  h.write_text(display_name);
  if (occurrence > 0) h.write_u32(occurrence);
  return std::to_string(static_cast<std::uint32_t>(h.finish()));
}

struct MidiClient::Impl {
  std::vector<std::unique_ptr<MidiApiInput>> apis;
  struct Source {
    document::ControlMidiPort port;
    std::size_t api = 0;
    unsigned number = 0;
  };
  Result<std::vector<Source>> sources() {
    std::vector<Source> out;
    for (std::size_t a = 0; a < apis.size(); ++a) {
      if (!apis[a]) continue;  // handed to a connection
      RtMidiIn& in = *apis[a]->in;
      const unsigned count = port_count(*apis[a]);
      for (unsigned i = 0; i < count; ++i) {
        const std::string name = in.getPortName(i);
        // One unreadable name fails the whole listing; skipping it would shift the occurrence
        // numbers, and so the ids, of later ports with the same name.
        if (name.empty()) return Err{kUnreadableName};
        Source s;
        s.port.name = midi_port_display_name(name);
        unsigned occurrence = 0;
        // Counts over all systems listed so far, so a name found under both ALSA and JACK also
        // gets two occurrence numbers, in the order of `apis`.
        for (const Source& earlier : out) occurrence += earlier.port.name == s.port.name;
        s.port.id = midi_port_id(s.port.name, occurrence);
        s.api = a;
        s.number = i;
        out.push_back(std::move(s));
      }
    }
    return out;
  }
};

struct MidiInput::Impl {
  MidiMessageHandler handler;  // outlives the port, which may be mid-call while it closes
  std::unique_ptr<MidiApiInput> api;
  ~Impl() {
    if (!api) return;
    // The callback is detached before the port closes, while the handler it points to is still
    // alive.
    api->in->cancelCallback();
    api->in->closePort();
  }
};

MidiInput::MidiInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MidiInput::~MidiInput() = default;

MidiClient::MidiClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MidiClient::~MidiClient() = default;

Result<std::unique_ptr<MidiClient>> MidiClient::create(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  std::vector<RtMidi::Api> compiled;
  RtMidi::getCompiledApi(compiled);
  for (RtMidi::Api api : compiled) {
    if (api != RtMidi::LINUX_ALSA && api != RtMidi::UNIX_JACK) continue;
    // Without the sequencer device ALSA would only print its failure; JACK may still serve.
    if (api == RtMidi::LINUX_ALSA && ::access("/dev/snd/seq", R_OK | W_OK) != 0) continue;
    auto input = std::make_unique<MidiApiInput>();
    try {
      input->in = std::make_unique<RtMidiIn>(api, std::string(name));
    } catch (const RtMidiError&) {
      continue;  // no sequencer device here: the next system may serve
    }
    // The record lives on the heap, so this pointer stays valid when its owner moves into the list
    // and later into a connection.
    input->in->setErrorCallback(&remember_error, input.get());
    impl->apis.push_back(std::move(input));
  }
  if (impl->apis.empty()) return Err{"MIDI support could not be initialized"};
  return std::unique_ptr<MidiClient>(new MidiClient(std::move(impl)));
}

Result<std::vector<document::ControlMidiPort>> MidiClient::ports() {
  auto sources = impl_->sources();
  if (!sources.ok()) return Err{sources.error()};
  std::vector<document::ControlMidiPort> out;
  for (auto& s : *sources) out.push_back(std::move(s.port));
  return out;
}

// Lists the ports afresh and matches by id, since port numbers may have changed since the last
// listing. The first field of the error is true when the port could not be looked up or found, and
// false when opening it failed.
Result<std::unique_ptr<MidiInput>, MidiClient::ConnectError> MidiClient::connect(std::string_view id,
                                                                                 std::string_view port_name,
                                                                                 MidiMessageHandler handler) {
  auto sources = impl_->sources();
  if (!sources.ok()) return Err{ConnectError{true, {}}};
  const Impl::Source* found = nullptr;
  for (const auto& s : *sources)
    if (s.port.id == id) found = &s;
  if (!found) return Err{ConnectError{true, {}}};

  auto input = std::make_unique<MidiInput::Impl>();
  input->handler = std::move(handler);
  // Leaves an empty slot instead of erasing it, so the indexes of the other systems stay valid.
  input->api = std::move(impl_->apis[found->api]);
  RtMidiIn& in = *input->api->in;
  // Set before the port opens, so early messages go to the handler and not into RtMidi's queue.
  // The handler runs on RtMidi's input thread, and its span is valid only during the call.
  in.setCallback(
      [](double, std::vector<unsigned char>* message, void* data) {
        auto& h = static_cast<MidiInput::Impl*>(data)->handler;
        if (message) h(std::span<const std::uint8_t>(message->data(), message->size()));
      },
      input.get());
  // Cleared so that the text examined below can only come from this attempt to open.
  input->api->last_error.clear();
  in.openPort(found->number, std::string(port_name));
  // With an error callback set, openPort does not throw, so the port's state is what shows a
  // failure.
  if (!in.isPortOpen()) {
    in.cancelCallback();
    const bool created = input->api->last_error.find("creating") == std::string::npos;
    return Err{ConnectError{false, created ? "error connecting MIDI input port" : "error creating MIDI input port"}};
  }
  return std::make_unique<MidiInput>(std::move(input));
}

}  // namespace qv::control_input
