// MIDI input through RtMidi: the port list with ids that stay put while the system renumbers its
// clients, and one input connection that hands each complete message to a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/wire_records.hpp"
#include "utils/result.hpp"

namespace qv::control_input {

// The name without RtMidi's trailing " client:port" numbers, which change between sessions.
std::string midi_port_display_name(std::string_view rtmidi_name);
// The decimal u32 of a stable hash of the display name; the second and later ports of one name
// hash the name with their occurrence index.
std::string midi_port_id(std::string_view display_name, unsigned occurrence);

using MidiMessageHandler = std::function<void(std::span<const std::uint8_t>)>;

class MidiInput;

// A client on every MIDI system that opens here (the ALSA sequencer, else JACK).
class MidiClient {
 public:
  // "MIDI support could not be initialized" when no MIDI system opens.
  static Result<std::unique_ptr<MidiClient>> create(std::string_view name);
  ~MidiClient();

  // The sources in the system's order; an unreadable name is the library's error text.
  Result<std::vector<document::ControlMidiPort>> ports();

  struct ConnectError {
    bool not_found = false;  // else the library's text below
    std::string text;
  };
  // Connects the source whose id is exactly `id` to an input port named `port_name`.
  Result<std::unique_ptr<MidiInput>, ConnectError> connect(std::string_view id, std::string_view port_name,
                                                           MidiMessageHandler handler);

  struct Impl;

 private:
  explicit MidiClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A connected input port; no handler call runs once it is destroyed.
class MidiInput {
 public:
  struct Impl;
  explicit MidiInput(std::unique_ptr<Impl> impl);
  ~MidiInput();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::control_input
