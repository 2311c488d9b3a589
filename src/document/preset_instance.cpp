#include "document/preset_instance.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

const RecordDesc& record_desc(const MidiInputConfiguration*) {
  static const RecordDesc d = record<MidiInputConfiguration>(
      "MidiInputConfiguration", {field<&MidiInputConfiguration::source>("source").omit_if_none(),
                                 field<&MidiInputConfiguration::range>("range")});
  return d;
}

const RecordDesc& record_desc(const OscInputRange*) {
  static const RecordDesc d =
      record<OscInputRange>("OscInputRange", {field<&OscInputRange::min>("min"), field<&OscInputRange::max>("max")});
  return d;
}

const RecordDesc& record_desc(const OscInputConfiguration*) {
  using O = OscInputConfiguration;
  static const RecordDesc d = record<O>("OscInputConfiguration", {
                                                                     field<&O::source>("source").omit_if_none(),
                                                                     field<&O::input_range>("inputRange"),
                                                                     field<&O::range>("range"),
                                                                 });
  return d;
}

const RecordDesc& record_desc(const PresetParameterRange*) {
  static const RecordDesc d = record<PresetParameterRange>(
      "PresetParameterRange", {field<&PresetParameterRange::min>("min").omit_if_none(),
                               field<&PresetParameterRange::max>("max").omit_if_none()});
  return d;
}

const RecordDesc& record_desc(const PresetInstance*) {
  using P = PresetInstance;
  static const RecordDesc d = record<P>(
      "PresetInstance",
      {
          field<&P::id>("id"),
          field<&P::name>("name").omit_if_none(),
          field<&P::track_id>("trackId"),
          field<&P::preset_type>("presetType"),
          field<&P::midi_input>("midiInput").omit_if_none(),
          field<&P::osc_input>("oscInput").omit_if_none(),
          field<&P::control_value_options>("controlValueOptions").omit_if_none(),
          field<&P::parameters>("parameters"),
          field<&P::start_time>("startTime"),
          field<&P::end_time>("endTime"),
          field<&P::baseline_value>("baselineValue"),
          field<&P::parameter_range>("parameterRange").omit_if_none(),
          field<&P::overflow>("overflow").omit_if_none(),
          field<&P::loop>("loop").omit_if_none(),
          field<&P::linked_preset_type>("linkedPresetType").omit_if_none(),
          field<&P::linked_preset_parameters>("linkedPresetParameters").omit_if_none(),
          field<&P::linked_preset_time_warp_amount>("linkedPresetTimeWarpAmount").omit_if_none(),
          field<&P::linked_preset_duration>("linkedPresetDuration").omit_if_none(),
          field<&P::audio_driver_mode>("audioDriverMode").omit_if_none(),
          field<&P::motion_base_rate>("motionBaseRate").omit_if_none(),
          field<&P::motion_audio_rate>("motionAudioRate").omit_if_none(),
          field<&P::motion_hit_delta>("motionHitDelta").omit_if_none(),
          field<&P::motion_hit_response>("motionHitResponse").omit_if_none(),
          field<&P::motion_hit_accel_sec>("motionHitAccelSec").omit_if_none(),
          field<&P::motion_hit_decel_sec>("motionHitDecelSec").omit_if_none(),
          field<&P::motion_direction>("motionDirection").omit_if_none(),
          field<&P::motion_shape>("motionShape").omit_if_none(),
          field<&P::source>("source").omit_if_none(),
          field<&P::bundle_id>("bundleId").omit_if_none(),
          field<&P::bundle_label>("bundleLabel").omit_if_none(),
          field<&P::user_modified>("userModified").omit_if_none(),
          field<&P::disabled>("disabled").defaulted().omit_if_default(),
          field<&P::timeline_group_id>("timelineGroupId").omit_if_none(),
          field<&P::timeline_group_label>("timelineGroupLabel").omit_if_none(),
          field<&P::timeline_group_collapsed>("timelineGroupCollapsed").omit_if_none(),
      });
  return d;
}

std::string serialize_preset_instance(const PresetInstance& p) { return to_compact(p); }
std::string write_preset_instances_entry(const PresetInstance& p) { return to_indented(p); }
Result<PresetInstance, JsonError> preset_instance_from_object(const Value& v) { return from_value<PresetInstance>(v); }
Result<std::vector<PresetInstance>, JsonError> preset_instances_from_value(const Value& v) {
  return from_value<std::vector<PresetInstance>>(v);
}

}  // namespace qv::document
