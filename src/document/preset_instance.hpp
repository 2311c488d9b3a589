// A preset placed on the document timeline: a generator the page evaluates, driving one
// track. The backend carries it and checks only JSON types and required keys.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/control.hpp"
#include "document/field_index.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

using FreeMap = std::map<std::string, json::Value, std::less<>>;

// The MIDI side of a preset's live control. The record needs range, while source may be none.
struct MidiInputConfiguration {
  std::optional<MidiInputSource> source;
  ControlNumericRange range;
  // Compares member by member, so a configuration without a source differs from one that has any
  // source.
  friend bool operator==(const MidiInputConfiguration&, const MidiInputConfiguration&) = default;
};

// Plain bounds, both required in JSON; the zeros only fill a struct built in code. Nothing here
// makes min the smaller one.
struct OscInputRange {
  double min = 0;
  double max = 0;
  friend bool operator==(const OscInputRange&, const OscInputRange&) = default;
};

// Like the MIDI configuration, with an input range of its own beside the control range.
struct OscInputConfiguration {
  std::optional<ControlOscSource> source;
  // Kept apart from range below: the types differ, and so do the JSON keys, inputRange and range.
  OscInputRange input_range;
  ControlNumericRange range;
  friend bool operator==(const OscInputConfiguration&, const OscInputConfiguration&) = default;
};

// Optional limits, each free to be absent without the other. Test a bound before using it; none is
// not the same as 0.
struct PresetParameterRange {
  std::optional<double> min;
  std::optional<double> max;
  friend bool operator==(const PresetParameterRange&, const PresetParameterRange&) = default;
};

// Members follow the order of the descriptor's entries. A new member needs an entry there as well,
// or it is neither read nor written, though the defaulted comparison below would still take it
// into account.
struct PresetInstance {
  std::string id;
  std::optional<std::string> name;
  std::string track_id;
  std::string preset_type;
  std::optional<MidiInputConfiguration> midi_input;
  std::optional<OscInputConfiguration> osc_input;
  // None and an empty list are distinct states, and they also compare as different.
  std::optional<std::vector<ControlChoiceValue>> control_value_options;
  // Required in JSON, though it may be empty. Values are kept as raw JSON under any key, and the
  // map's transparent ordering allows lookup by string_view.
  FreeMap parameters;
  double start_time = 0;
  double end_time = 0;
  double baseline_value = 0;
  std::optional<PresetParameterRange> parameter_range;
  std::optional<std::string> overflow;
  // Three states: true, false and not given. Not given is left out on writing, while an explicit
  // false is written.
  std::optional<bool> loop;
  std::optional<std::string> linked_preset_type;
  // Unlike parameters, this map may be missing altogether, which is not the same as being empty.
  std::optional<FreeMap> linked_preset_parameters;
  std::optional<double> linked_preset_time_warp_amount;
  std::optional<double> linked_preset_duration;
  // Free text, as are the other modes, responses, directions and shapes here, so an unfamiliar
  // word is carried through rather than refused.
  std::optional<std::string> audio_driver_mode;
  std::optional<double> motion_base_rate;
  std::optional<double> motion_audio_rate;
  std::optional<double> motion_hit_delta;
  std::optional<std::string> motion_hit_response;
  std::optional<double> motion_hit_accel_sec;
  std::optional<double> motion_hit_decel_sec;
  std::optional<std::string> motion_direction;
  std::optional<std::string> motion_shape;
  std::optional<std::string> source;
  std::optional<std::string> bundle_id;
  std::optional<std::string> bundle_label;
  std::optional<bool> user_modified;
  // The one flag that is not optional: a missing key and false are the same state, and false is
  // not written.
  bool disabled = false;
  std::optional<std::string> timeline_group_id;
  std::optional<std::string> timeline_group_label;
  std::optional<bool> timeline_group_collapsed;
  // Covers every member, including the raw parameter values. Numbers compare exactly, and a NaN
  // makes an instance unequal even to its own copy.
  friend bool operator==(const PresetInstance&, const PresetInstance&) = default;
};

// The pointer only selects the overload. The definitions never read it, so a null pointer of the
// right type will do.
const json::RecordDesc& record_desc(const MidiInputConfiguration*);
const json::RecordDesc& record_desc(const OscInputRange*);
const json::RecordDesc& record_desc(const OscInputConfiguration*);
const json::RecordDesc& record_desc(const PresetParameterRange*);
const json::RecordDesc& record_desc(const PresetInstance*);

// The compact form, suited to transport rather than to the saved file.
std::string serialize_preset_instance(const PresetInstance& p);
std::string write_preset_instances_entry(const PresetInstance& p);  // the indented layout of the saved manifest
json::Value preset_instance_to_value(const PresetInstance& p);      // keys sorted, as in the support bundle
Result<PresetInstance, json::JsonError> preset_instance_from_object(const json::Value& v);
// Reads an array of instances from a parsed value and returns either the whole list or an error,
// not a partial list.
Result<std::vector<PresetInstance>, json::JsonError> preset_instances_from_value(const json::Value& v);

// A preset instance given as one object, and the list of them, from manifest text.
Result<PresetInstance, json::JsonError> read_preset_instance(std::string_view text);
Result<std::vector<PresetInstance>, json::JsonError> read_preset_instances(std::string_view text);

// The live-control pieces of a preset instance; null gives none where they are optional.
Result<std::optional<MidiInputConfiguration>, json::JsonError> midi_input_configuration_from_value(
    const json::Value& v);
// The text counterpart of the reader above; the text null gives none here too.
Result<std::optional<MidiInputConfiguration>, json::JsonError> read_midi_input_configuration(std::string_view text);
Result<OscInputRange, json::JsonError> osc_input_range_from_value(const json::Value& v);
Result<OscInputRange, json::JsonError> read_osc_input_range(std::string_view text);
Result<std::optional<OscInputConfiguration>, json::JsonError> osc_input_configuration_from_value(const json::Value& v);
Result<std::optional<OscInputConfiguration>, json::JsonError> read_osc_input_configuration(std::string_view text);
Result<std::optional<PresetParameterRange>, json::JsonError> preset_parameter_range_from_value(const json::Value& v);
Result<std::optional<PresetParameterRange>, json::JsonError> read_preset_parameter_range(std::string_view text);
Result<std::optional<std::vector<ControlChoiceValue>>, json::JsonError> control_choice_values_from_value(
    const json::Value& v);
Result<std::optional<std::vector<ControlChoiceValue>>, json::JsonError> read_control_choice_values(
    std::string_view text);

// The record type chosen matters: "source" is a key of both this record and the OSC configuration,
// at a different place in each.
inline std::size_t identify_preset_instance_field(std::string_view key) { return field_index<PresetInstance>(key); }
inline std::size_t identify_osc_input_configuration_field(std::string_view key) {
  return field_index<OscInputConfiguration>(key);
}

}  // namespace qv::document
