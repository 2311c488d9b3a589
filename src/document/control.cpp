/*
 * Maps control bindings, their MIDI and OSC sources and the project's control input settings
 * between JSON and C++ types. Records, enums and tagged unions are each described once by a static
 * descriptor, chosen through a typed pointer argument, and a binding nests these: its target and
 * MIDI source are unions whose tag selects the record that reads the remaining keys. The functions
 * at the end run the shared JSON templates over those descriptors. Output takes two routes,
 * straight to a Writer or into a Value object, and both must use the same key names.
 */
#include "document/control.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const ControlNumericRange*) {
  using R = ControlNumericRange;
  // A binding may leave its range out, but once a range is present all four keys are required, as
  // none is marked defaulted.
  static const RecordDesc d = record<R>("ControlNumericRange", {
                                                                   field<&R::min>("min"),
                                                                   field<&R::max>("max"),
                                                                   field<&R::invert>("invert"),
                                                                   field<&R::discrete>("discrete"),
                                                               });
  return d;
}

const UnionDesc& union_desc(const ControlChoiceValue*) {
  // With no tag, the JSON type itself picks the alternative: 3 is read as Number and "3" as Text.
  // The value is written bare too, so a choice keeps its type across a round trip.
  static const UnionDesc d = union_of<ControlChoiceValue>(
      "ControlChoiceValue", {.tagging = Tagging::Untagged},
      {variant<ControlChoiceValue, double>("Number"), variant<ControlChoiceValue, std::string>("Text")});
  return d;
}

const EnumDesc& enum_desc(const ControlTransportAction*) {
  // Position links each name to its enumerator, from "playPause" at 0 to "loop" at 8, so new
  // actions must go in at the same place in both lists.
  static const EnumDesc d = make_enum("ControlTransportAction", {"playPause", "play", "pause", "stop", "previousFrame",
                                                                 "nextFrame", "start", "end", "loop"});
  return d;
}

const RecordDesc& record_desc(const ControlParameterTarget*) {
  using P = ControlParameterTarget;
  // The "kind" key is missing from this list because the ControlTarget union handles it.
  // valueOptions is the one optional key and is left out of the output when there are none.
  static const RecordDesc d = variant_record<P>("ControlTarget", "Parameter",
                                                {
                                                    field<&P::effect_id>("effectId"),
                                                    field<&P::parameter_path>("parameterPath"),
                                                    field<&P::value_options>("valueOptions").defaulted().omit_if_none(),
                                                });
  return d;
}

const RecordDesc& record_desc(const ControlTransportTarget*) {
  static const RecordDesc d = variant_record<ControlTransportTarget>(
      "ControlTarget", "Transport", {field<&ControlTransportTarget::action>("action")});
  return d;
}

const UnionDesc& union_desc(const ControlTarget*) {
  // Internal tagging puts "kind" beside the variant's own fields instead of wrapping them. For
  // example, {"kind":"transport","action":"play"} selects ControlTransportTarget, which then reads
  // action. The strings here are the stored form; the capitalised names in the variant records are
  // separate labels.
  static const UnionDesc d = union_of<ControlTarget>("ControlTarget", {.tagging = Tagging::Internal, .tag = "kind"},
                                                     {
                                                         variant<ControlTarget, ControlParameterTarget>("parameter"),
                                                         variant<ControlTarget, ControlTransportTarget>("transport"),
                                                     });
  return d;
}

const EnumDesc& enum_desc(const MidiMessageKind*) {
  static const EnumDesc d = make_enum("MidiMessageKind", {"cc", "note"});
  return d;
}

namespace {

// Builds the three-field descriptor shared by the absolute, button and switch records of both MIDI
// unions. M must have members channel, message and number, whose types may differ between the two
// families. The result is returned by value, so each caller keeps it in a static of its own.
template <class M>
RecordDesc midi_fields(std::string_view union_name, std::string_view variant, RecordFlags flags) {
  return variant_record<M>(union_name, variant,
                           {field<&M::channel>("channel"), field<&M::message>("message"), field<&M::number>("number")},
                           flags);
}

// Relative records need a fourth key, sensitivity, which the other modes do not have. It is
// required, so a relative source without it fails to read.
template <class M>
RecordDesc midi_relative_fields(std::string_view union_name, RecordFlags flags) {
  return variant_record<M>(union_name, "Relative",
                           {field<&M::channel>("channel"), field<&M::message>("message"), field<&M::number>("number"),
                            field<&M::sensitivity>("sensitivity")},
                           flags);
}

// Makes a record refuse keys it does not list. The MidiInput records use it, while the
// ControlMidiSource records pass empty flags. For example, a "sensitivity" key on a button source
// is an error for MidiInputSource, but this flag does not reject it for ControlMidiSource.
constexpr RecordFlags strict{.deny_unknown = true};

}  // namespace

const RecordDesc& record_desc(const MidiAbsoluteControl*) {
  static const RecordDesc d = midi_fields<MidiAbsoluteControl>("ControlMidiSource", "Absolute", {});
  return d;
}
const RecordDesc& record_desc(const MidiRelativeControl*) {
  static const RecordDesc d = midi_relative_fields<MidiRelativeControl>("ControlMidiSource", {});
  return d;
}
const RecordDesc& record_desc(const MidiButtonControl*) {
  static const RecordDesc d = midi_fields<MidiButtonControl>("ControlMidiSource", "Button", {});
  return d;
}
const RecordDesc& record_desc(const MidiSwitchControl*) {
  static const RecordDesc d = midi_fields<MidiSwitchControl>("ControlMidiSource", "Switch", {});
  return d;
}

const UnionDesc& union_desc(const ControlMidiSource*) {
  // The "mode" tag sits among the record's own keys and decides which of them are needed:
  // "relative" calls for channel, message, number and sensitivity, the other three modes for the
  // first three.
  static const UnionDesc d =
      union_of<ControlMidiSource>("ControlMidiSource", {.tagging = Tagging::Internal, .tag = "mode"},
                                  {
                                      variant<ControlMidiSource, MidiAbsoluteControl>("absolute"),
                                      variant<ControlMidiSource, MidiRelativeControl>("relative"),
                                      variant<ControlMidiSource, MidiButtonControl>("button"),
                                      variant<ControlMidiSource, MidiSwitchControl>("switch"),
                                  });
  return d;
}

const EnumDesc& enum_desc(const MidiCcMessage*) {
  // A one-name enum: a field of this type refuses "note", which MidiMessageKind accepts.
  static const EnumDesc d = make_enum("MidiCcMessage", {"cc"});
  return d;
}

const RecordDesc& record_desc(const MidiInputAbsolute*) {
  static const RecordDesc d = midi_fields<MidiInputAbsolute>("MidiInputSource", "Absolute", strict);
  return d;
}
const RecordDesc& record_desc(const MidiInputRelative*) {
  static const RecordDesc d = midi_relative_fields<MidiInputRelative>("MidiInputSource", strict);
  return d;
}
const RecordDesc& record_desc(const MidiInputButton*) {
  static const RecordDesc d = midi_fields<MidiInputButton>("MidiInputSource", "Button", strict);
  return d;
}
const RecordDesc& record_desc(const MidiInputSwitch*) {
  static const RecordDesc d = midi_fields<MidiInputSwitch>("MidiInputSource", "Switch", strict);
  return d;
}

const UnionDesc& union_desc(const MidiInputSource*) {
  // Uses the same tag and the same four mode names as ControlMidiSource, but leads to the strict
  // records. A mode added to one union is not picked up by the other.
  static const UnionDesc d = union_of<MidiInputSource>("MidiInputSource", {.tagging = Tagging::Internal, .tag = "mode"},
                                                       {
                                                           variant<MidiInputSource, MidiInputAbsolute>("absolute"),
                                                           variant<MidiInputSource, MidiInputRelative>("relative"),
                                                           variant<MidiInputSource, MidiInputButton>("button"),
                                                           variant<MidiInputSource, MidiInputSwitch>("switch"),
                                                       });
  return d;
}

const RecordDesc& record_desc(const ControlOscSource*) {
  // Kept as a record with one key, so the JSON form is an object holding "address" and not a bare
  // string.
  static const RecordDesc d =
      record<ControlOscSource>("ControlOscSource", {field<&ControlOscSource::address>("address")});
  return d;
}

const RecordDesc& record_desc(const ControlBinding*) {
  using B = ControlBinding;
  // midi and osc are independent optionals, so a binding may carry either, both or neither. id,
  // enabled and target must be present.
  static const RecordDesc d = record<B>("ControlBinding", {
                                                              field<&B::id>("id"),
                                                              field<&B::enabled>("enabled"),
                                                              field<&B::target>("target"),
                                                              field<&B::range>("range").defaulted().omit_if_none(),
                                                              field<&B::midi>("midi").defaulted().omit_if_none(),
                                                              field<&B::osc>("osc").defaulted().omit_if_none(),
                                                          });
  return d;
}

const RecordDesc& record_desc(const ProjectMidiDevice*) {
  // Only the id is required; a device without a name is written without the "name" key rather than
  // with null.
  static const RecordDesc d = record<ProjectMidiDevice>(
      "ProjectMidiDevice",
      {field<&ProjectMidiDevice::id>("id"), field<&ProjectMidiDevice::name>("name").defaulted().omit_if_none()});
  return d;
}

const RecordDesc& record_desc(const ProjectControlInput*) {
  using P = ProjectControlInput;
  // connected and enabled are required even when no device or port is set. The two optional keys
  // vanish from the output when empty.
  static const RecordDesc d =
      record<P>("ProjectControlInput", {
                                           field<&P::midi_device>("midiDevice").defaulted().omit_if_none(),
                                           field<&P::osc_port>("oscPort").defaulted().omit_if_none(),
                                           field<&P::connected>("connected"),
                                           field<&P::enabled>("enabled"),
                                       });
  return d;
}

// Targets and numeric ranges are read as plain types, so these readers have no "none" result. The
// MIDI and OSC source readers below ask for optionals, where null means no source.
Result<ControlTarget, JsonError> read_control_target(std::string_view text) { return from_text<ControlTarget>(text); }
Result<ControlTarget, JsonError> control_target_from_value(const Value& v) { return from_value<ControlTarget>(v); }
Result<ControlNumericRange, JsonError> read_control_numeric_range(std::string_view text) {
  return from_text<ControlNumericRange>(text);
}
Result<ControlNumericRange, JsonError> control_numeric_range_from_value(const Value& v) {
  return from_value<ControlNumericRange>(v);
}
Result<std::optional<ControlMidiSource>, JsonError> control_midi_source_from_value(const Value& v) {
  return from_value<std::optional<ControlMidiSource>>(v);
}
Result<std::optional<ControlMidiSource>, JsonError> read_control_midi_source(std::string_view text) {
  return from_text<std::optional<ControlMidiSource>>(text);
}
// Differs from control_midi_source_from_value in strictness: the same object with one extra key
// can pass there and be refused here.
Result<std::optional<MidiInputSource>, JsonError> midi_input_source_from_value(const Value& v) {
  return from_value<std::optional<MidiInputSource>>(v);
}
Result<std::optional<MidiInputSource>, JsonError> read_midi_input_source(std::string_view text) {
  return from_text<std::optional<MidiInputSource>>(text);
}

Result<std::optional<ControlOscSource>, JsonError> control_osc_source_from_value(const Value& v) {
  return from_value<std::optional<ControlOscSource>>(v);
}
Result<std::optional<ControlOscSource>, JsonError> read_control_osc_source(std::string_view text) {
  return from_text<std::optional<ControlOscSource>>(text);
}

// The list itself is not optional. An empty array gives an empty vector, and there is no separate
// result for a list that is absent.
Result<std::vector<ControlBinding>, JsonError> read_control_bindings(std::string_view text) {
  return from_text<std::vector<ControlBinding>>(text);
}
Result<std::vector<ControlBinding>, JsonError> control_bindings_from_value(const Value& v) {
  return from_value<std::vector<ControlBinding>>(v);
}
Result<ProjectControlInput, JsonError> project_control_input_from_value(const Value& v) {
  return from_value<ProjectControlInput>(v);
}

// Streams the entry without building a Value first. The writer must be inside an open object, and
// the key has to come directly before its value. An empty list still produces the key, with an
// empty array.
void write_control_bindings_entry(Writer& w, const std::vector<ControlBinding>& bindings) {
  w.key("controlBindings");
  Codec<std::vector<ControlBinding>>::write(w, bindings);
}

// The tree counterpart of write_control_bindings_entry: it takes the whole list despite its
// singular name and replaces an existing "controlBindings" value. Change the key in both functions
// together, or the two output routes will disagree.
void control_binding_to_value(Value::Object& out, const std::vector<ControlBinding>& bindings) {
  out.insert_or_assign("controlBindings", to_value(bindings));
}

// Needs an open object as well, since it emits a key followed by its value. The closing of that
// object is left to the caller.
void write_control_input_entry(Writer& w, const ProjectControlInput& settings) {
  w.key("controlInput");
  Codec<ProjectControlInput>::write(w, settings);
}

// Replaces an existing "controlInput" value in the object; the key must match the one in
// write_control_input_entry.
void project_control_input_to_value(Value::Object& out, const ProjectControlInput& settings) {
  out.insert_or_assign("controlInput", to_value(settings));
}

// Returns the bare range object with no key, unlike the two functions above that fill an object,
// so the caller decides where it goes.
Value control_numeric_range_to_value(const ControlNumericRange& r) { return to_value(r); }

}  // namespace qv::document
