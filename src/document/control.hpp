// Control bindings: live MIDI or OSC controls tied to effect parameters or transport actions,
// and the project's control-input settings. Values are carried as given, never checked
// against the stack or MIDI conventions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "document/field_index.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

struct ControlNumericRange {
  double min = 0;
  double max = 0;
  bool invert = false;
  bool discrete = false;
  friend bool operator==(const ControlNumericRange&, const ControlNumericRange&) = default;
};

// A JSON number or a JSON text.
struct ControlChoiceValue : std::variant<double, std::string> {
  using variant::variant;
};

enum class ControlTransportAction : std::uint8_t {
  PlayPause,
  Play,
  Pause,
  Stop,
  PreviousFrame,
  NextFrame,
  Start,
  End,
  Loop
};

struct ControlParameterTarget {
  std::string effect_id;
  std::string parameter_path;
  std::optional<std::vector<ControlChoiceValue>> value_options;  // empty differs from none
  friend bool operator==(const ControlParameterTarget&, const ControlParameterTarget&) = default;
};
struct ControlTransportTarget {
  ControlTransportAction action = ControlTransportAction::PlayPause;
  friend bool operator==(const ControlTransportTarget&, const ControlTransportTarget&) = default;
};
// Tagged by "kind": "parameter", "transport".
struct ControlTarget : std::variant<ControlParameterTarget, ControlTransportTarget> {
  using variant::variant;
};

enum class MidiMessageKind : std::uint8_t { Cc, Note };

// One MIDI control; the four modes share their fields but not their meaning.
template <int Mode>
struct MidiControl {
  std::uint8_t channel = 0;
  MidiMessageKind message = MidiMessageKind::Cc;
  std::uint8_t number = 0;
  friend bool operator==(const MidiControl&, const MidiControl&) = default;
};
struct MidiRelativeControl {
  std::uint8_t channel = 0;
  MidiMessageKind message = MidiMessageKind::Cc;
  std::uint8_t number = 0;
  double sensitivity = 0;
  friend bool operator==(const MidiRelativeControl&, const MidiRelativeControl&) = default;
};
using MidiAbsoluteControl = MidiControl<0>;
using MidiButtonControl = MidiControl<2>;
using MidiSwitchControl = MidiControl<3>;
// Tagged by "mode": "absolute", "relative", "button", "switch".
struct ControlMidiSource
    : std::variant<MidiAbsoluteControl, MidiRelativeControl, MidiButtonControl, MidiSwitchControl> {
  using variant::variant;
};

// The preset-instance form: absolute and relative controls are control changes only, and
// every variant refuses keys of its own.
enum class MidiCcMessage : std::uint8_t { Cc };
struct MidiInputAbsolute {
  std::uint8_t channel = 0;
  MidiCcMessage message = MidiCcMessage::Cc;
  std::uint8_t number = 0;
  friend bool operator==(const MidiInputAbsolute&, const MidiInputAbsolute&) = default;
};
struct MidiInputRelative {
  std::uint8_t channel = 0;
  MidiCcMessage message = MidiCcMessage::Cc;
  std::uint8_t number = 0;
  double sensitivity = 0;
  friend bool operator==(const MidiInputRelative&, const MidiInputRelative&) = default;
};
template <int Mode>
struct MidiInputPress {
  std::uint8_t channel = 0;
  MidiMessageKind message = MidiMessageKind::Cc;
  std::uint8_t number = 0;
  friend bool operator==(const MidiInputPress&, const MidiInputPress&) = default;
};
using MidiInputButton = MidiInputPress<2>;
using MidiInputSwitch = MidiInputPress<3>;
struct MidiInputSource : std::variant<MidiInputAbsolute, MidiInputRelative, MidiInputButton, MidiInputSwitch> {
  using variant::variant;
};

struct ControlOscSource {
  std::string address;
  friend bool operator==(const ControlOscSource&, const ControlOscSource&) = default;
};

struct ControlBinding {
  std::string id;
  bool enabled = false;
  ControlTarget target;
  std::optional<ControlNumericRange> range;
  std::optional<ControlMidiSource> midi;
  std::optional<ControlOscSource> osc;
  friend bool operator==(const ControlBinding&, const ControlBinding&) = default;
};

struct ProjectMidiDevice {
  std::string id;
  std::optional<std::string> name;
  friend bool operator==(const ProjectMidiDevice&, const ProjectMidiDevice&) = default;
};

struct ProjectControlInput {
  std::optional<ProjectMidiDevice> midi_device;
  std::optional<std::uint16_t> osc_port;
  bool connected = false;  // the saved intent to connect the inputs while the project is open
  bool enabled = false;
  friend bool operator==(const ProjectControlInput&, const ProjectControlInput&) = default;
};

const json::RecordDesc& record_desc(const ControlNumericRange*);
const json::UnionDesc& union_desc(const ControlChoiceValue*);
const json::EnumDesc& enum_desc(const ControlTransportAction*);
const json::RecordDesc& record_desc(const ControlParameterTarget*);
const json::RecordDesc& record_desc(const ControlTransportTarget*);
const json::UnionDesc& union_desc(const ControlTarget*);
const json::EnumDesc& enum_desc(const MidiMessageKind*);
const json::RecordDesc& record_desc(const MidiAbsoluteControl*);
const json::RecordDesc& record_desc(const MidiRelativeControl*);
const json::RecordDesc& record_desc(const MidiButtonControl*);
const json::RecordDesc& record_desc(const MidiSwitchControl*);
const json::UnionDesc& union_desc(const ControlMidiSource*);
const json::EnumDesc& enum_desc(const MidiCcMessage*);
const json::RecordDesc& record_desc(const MidiInputAbsolute*);
const json::RecordDesc& record_desc(const MidiInputRelative*);
const json::RecordDesc& record_desc(const MidiInputButton*);
const json::RecordDesc& record_desc(const MidiInputSwitch*);
const json::UnionDesc& union_desc(const MidiInputSource*);
const json::RecordDesc& record_desc(const ControlOscSource*);
const json::RecordDesc& record_desc(const ControlBinding*);
const json::RecordDesc& record_desc(const ProjectMidiDevice*);
const json::RecordDesc& record_desc(const ProjectControlInput*);

Result<ControlTarget, json::JsonError> read_control_target(std::string_view text);
Result<ControlTarget, json::JsonError> control_target_from_value(const json::Value& v);
Result<ControlNumericRange, json::JsonError> read_control_numeric_range(std::string_view text);
Result<ControlNumericRange, json::JsonError> control_numeric_range_from_value(const json::Value& v);
// Null gives no source.
Result<std::optional<ControlMidiSource>, json::JsonError> control_midi_source_from_value(const json::Value& v);
Result<std::optional<ControlMidiSource>, json::JsonError> read_control_midi_source(std::string_view text);
Result<std::optional<MidiInputSource>, json::JsonError> midi_input_source_from_value(const json::Value& v);
Result<std::optional<MidiInputSource>, json::JsonError> read_midi_input_source(std::string_view text);
Result<std::optional<ControlOscSource>, json::JsonError> control_osc_source_from_value(const json::Value& v);
Result<std::optional<ControlOscSource>, json::JsonError> read_control_osc_source(std::string_view text);
Result<std::vector<ControlBinding>, json::JsonError> read_control_bindings(std::string_view text);
Result<std::vector<ControlBinding>, json::JsonError> control_bindings_from_value(const json::Value& v);
// Adds the list under "controlBindings" to a document being built as a value (keys sorted).
void control_binding_to_value(json::Value::Object& out, const std::vector<ControlBinding>& bindings);
Result<ProjectControlInput, json::JsonError> project_control_input_from_value(const json::Value& v);
// The manifest entries; the manifest writer calls them last, and only when there is something to write.
void write_control_bindings_entry(json::Writer& w, const std::vector<ControlBinding>& bindings);
void write_control_input_entry(json::Writer& w, const ProjectControlInput& settings);
void project_control_input_to_value(json::Value::Object& out, const ProjectControlInput& settings);
json::Value control_numeric_range_to_value(const ControlNumericRange& r);

// The variant a "mode" text names, for both MIDI source records (0 absolute … 3 switch).
inline Result<std::size_t, json::JsonError> identify_midi_source_mode(std::string_view mode) {
  return variant_index<ControlMidiSource>(mode);
}
// 0 parameter, 1 transport.
inline Result<std::size_t, json::JsonError> identify_control_target_kind(std::string_view kind) {
  return variant_index<ControlTarget>(kind);
}
inline std::size_t identify_control_numeric_range_field(std::string_view key) {
  return field_index<ControlNumericRange>(key);
}

}  // namespace qv::document
