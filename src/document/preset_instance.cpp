/*
 * Describes preset instances and their live-control parts to the JSON layer and exposes typed
 * readers and writers for them. The descriptors nest: PresetInstance refers to the MIDI, OSC and
 * range records, so reading one instance reads its parts by the same rules as the separate readers
 * do. Functions ending in from_value take a value already parsed, while those starting with read_
 * take JSON text. Ranges and times are carried as given, with no check of one number against
 * another here.
 */
#include "document/preset_instance.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const MidiInputConfiguration*) {
  // Only range is required. An object without "source" reads as a configuration with no source,
  // and writing it leaves the key out again.
  static const RecordDesc d = record<MidiInputConfiguration>(
      "MidiInputConfiguration", {field<&MidiInputConfiguration::source>("source").defaulted().omit_if_none(),
                                 field<&MidiInputConfiguration::range>("range")});
  return d;
}

const RecordDesc& record_desc(const OscInputRange*) {
  // Both bounds are required, unlike those of PresetParameterRange below.
  static const RecordDesc d =
      record<OscInputRange>("OscInputRange", {field<&OscInputRange::min>("min"), field<&OscInputRange::max>("max")});
  return d;
}

const RecordDesc& record_desc(const OscInputConfiguration*) {
  using O = OscInputConfiguration;
  // The two ranges are separate keys with separate types, and both are required: inputRange is an
  // OscInputRange, while range has the same type as in the MIDI record. An object with only one of
  // them is refused, but a missing source is fine.
  static const RecordDesc d =
      record<O>("OscInputConfiguration", {
                                             field<&O::source>("source").defaulted().omit_if_none(),
                                             field<&O::input_range>("inputRange"),
                                             field<&O::range>("range"),
                                         });
  return d;
}

const RecordDesc& record_desc(const PresetParameterRange*) {
  // Either bound may be missing. {"min": 0} gives a minimum of 0 and no maximum, and an empty
  // object gives a range with no bounds, which is still different from having no range at all.
  static const RecordDesc d = record<PresetParameterRange>(
      "PresetParameterRange", {field<&PresetParameterRange::min>("min").defaulted().omit_if_none(),
                               field<&PresetParameterRange::max>("max").defaulted().omit_if_none()});
  return d;
}

// Every optional field also defaults to absent, so the array form may end after any position
// from `baselineValue` on.
const RecordDesc& record_desc(const PresetInstance*) {
  using P = PresetInstance;
  // Seven keys are required: id, trackId, presetType, parameters, startTime, endTime and
  // baselineValue. The order of the entries is the order of the array form, where baselineValue is
  // the eleventh, so moving or inserting an entry changes what the later positions mean. Optional
  // fields pair defaulted with omit_if_none, so that a missing key reads as none and none is
  // written as a missing key. disabled is a plain bool and uses omit_if_default instead: false is
  // left out and a missing key reads as false.
  static const RecordDesc d =
      record<P>("PresetInstance",
                {
                    field<&P::id>("id"),
                    field<&P::name>("name").defaulted().omit_if_none(),
                    field<&P::track_id>("trackId"),
                    field<&P::preset_type>("presetType"),
                    field<&P::midi_input>("midiInput").defaulted().omit_if_none(),
                    field<&P::osc_input>("oscInput").defaulted().omit_if_none(),
                    field<&P::control_value_options>("controlValueOptions").defaulted().omit_if_none(),
                    field<&P::parameters>("parameters"),
                    field<&P::start_time>("startTime"),
                    field<&P::end_time>("endTime"),
                    field<&P::baseline_value>("baselineValue"),
                    field<&P::parameter_range>("parameterRange").defaulted().omit_if_none(),
                    field<&P::overflow>("overflow").defaulted().omit_if_none(),
                    field<&P::loop>("loop").defaulted().omit_if_none(),
                    field<&P::linked_preset_type>("linkedPresetType").defaulted().omit_if_none(),
                    field<&P::linked_preset_parameters>("linkedPresetParameters").defaulted().omit_if_none(),
                    field<&P::linked_preset_time_warp_amount>("linkedPresetTimeWarpAmount").defaulted().omit_if_none(),
                    field<&P::linked_preset_duration>("linkedPresetDuration").defaulted().omit_if_none(),
                    field<&P::audio_driver_mode>("audioDriverMode").defaulted().omit_if_none(),
                    field<&P::motion_base_rate>("motionBaseRate").defaulted().omit_if_none(),
                    field<&P::motion_audio_rate>("motionAudioRate").defaulted().omit_if_none(),
                    field<&P::motion_hit_delta>("motionHitDelta").defaulted().omit_if_none(),
                    field<&P::motion_hit_response>("motionHitResponse").defaulted().omit_if_none(),
                    field<&P::motion_hit_accel_sec>("motionHitAccelSec").defaulted().omit_if_none(),
                    field<&P::motion_hit_decel_sec>("motionHitDecelSec").defaulted().omit_if_none(),
                    field<&P::motion_direction>("motionDirection").defaulted().omit_if_none(),
                    field<&P::motion_shape>("motionShape").defaulted().omit_if_none(),
                    field<&P::source>("source").defaulted().omit_if_none(),
                    field<&P::bundle_id>("bundleId").defaulted().omit_if_none(),
                    field<&P::bundle_label>("bundleLabel").defaulted().omit_if_none(),
                    field<&P::user_modified>("userModified").defaulted().omit_if_none(),
                    field<&P::disabled>("disabled").defaulted().omit_if_default(),
                    field<&P::timeline_group_id>("timelineGroupId").defaulted().omit_if_none(),
                    field<&P::timeline_group_label>("timelineGroupLabel").defaulted().omit_if_none(),
                    field<&P::timeline_group_collapsed>("timelineGroupCollapsed").defaulted().omit_if_none(),
                });
  return d;
}

std::string serialize_preset_instance(const PresetInstance& p) { return to_compact(p); }
// Writes the same fields as the compact form above, differing in layout only.
std::string write_preset_instances_entry(const PresetInstance& p) { return to_indented(p); }
Value preset_instance_to_value(const PresetInstance& p) { return to_value(p); }
Result<PresetInstance, JsonError> preset_instance_from_object(const Value& v) { return from_value<PresetInstance>(v); }
// The list itself is required here, so null is not taken as an empty list; compare
// control_choice_values_from_value, whose list is optional.
Result<std::vector<PresetInstance>, JsonError> preset_instances_from_value(const Value& v) {
  return from_value<std::vector<PresetInstance>>(v);
}

// Failure covers both text that is not valid JSON and valid JSON that doesn't fit the record; both
// come back as a JsonError.
Result<PresetInstance, JsonError> read_preset_instance(std::string_view text) {
  return from_text<PresetInstance>(text);
}
Result<std::vector<PresetInstance>, JsonError> read_preset_instances(std::string_view text) {
  return from_text<std::vector<PresetInstance>>(text);
}

// The optional target is what lets null through as none. A value that is present must still
// satisfy the record, including its required range.
Result<std::optional<MidiInputConfiguration>, JsonError> midi_input_configuration_from_value(const Value& v) {
  return from_value<std::optional<MidiInputConfiguration>>(v);
}
Result<std::optional<MidiInputConfiguration>, JsonError> read_midi_input_configuration(std::string_view text) {
  return from_text<std::optional<MidiInputConfiguration>>(text);
}
// Not optional, matching inputRange in the OSC record, where the range must be given.
Result<OscInputRange, JsonError> osc_input_range_from_value(const Value& v) { return from_value<OscInputRange>(v); }
Result<OscInputRange, JsonError> read_osc_input_range(std::string_view text) { return from_text<OscInputRange>(text); }
Result<std::optional<OscInputConfiguration>, JsonError> osc_input_configuration_from_value(const Value& v) {
  return from_value<std::optional<OscInputConfiguration>>(v);
}
Result<std::optional<OscInputConfiguration>, JsonError> read_osc_input_configuration(std::string_view text) {
  return from_text<std::optional<OscInputConfiguration>>(text);
}
// None and a range with neither bound are different results: null gives the first, an empty object
// the second.
Result<std::optional<PresetParameterRange>, JsonError> preset_parameter_range_from_value(const Value& v) {
  return from_value<std::optional<PresetParameterRange>>(v);
}
Result<std::optional<PresetParameterRange>, JsonError> read_preset_parameter_range(std::string_view text) {
  return from_text<std::optional<PresetParameterRange>>(text);
}
// Null gives none, while an empty array gives a list with no entries; callers can tell the two
// apart.
Result<std::optional<std::vector<ControlChoiceValue>>, JsonError> control_choice_values_from_value(const Value& v) {
  return from_value<std::optional<std::vector<ControlChoiceValue>>>(v);
}
// Same result as the reader above, starting from text, so the text null also succeeds with none.
Result<std::optional<std::vector<ControlChoiceValue>>, JsonError> read_control_choice_values(std::string_view text) {
  return from_text<std::optional<std::vector<ControlChoiceValue>>>(text);
}

}  // namespace qv::document
