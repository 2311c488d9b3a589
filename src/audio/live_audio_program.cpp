/*
 * Maps live audio programs from JSON to C++ types. The record_desc overloads tie members to keys,
 * the enum_desc overloads list the accepted names, and the from_value functions at the end read
 * parsed values into these types. The pointer parameters are unnamed and serve only to select an
 * overload by type. Descriptions are function-local statics, built on the first call and then
 * returned by reference.
 */
#include "audio/live_audio_program.hpp"

#include "document/field_index.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::audio {

using namespace qv::json;

namespace {
// Shared by the records below: a key that a record does not list is refused instead of dropped, so
// a new key has to be added here before anyone sends it.
constexpr RecordFlags closed{.deny_unknown = true};
}  // namespace

// Only the two keys are described; nothing here requires min to be below max.
const RecordDesc& record_desc(const ParamRange*) {
  static const RecordDesc d =
      record<ParamRange>("ParamRange", {field<&ParamRange::min>("min"), field<&ParamRange::max>("max")}, closed);
  return d;
}

const RecordDesc& record_desc(const Envelope*) {
  using E = Envelope;
  // audio_source_level multiplies by gain before it subtracts floor, so floor is measured on the
  // amplified value. It uses decaySec as the time constant of event features and does not read
  // attackSec.
  static const RecordDesc d = record<E>("Envelope",
                                        {
                                            field<&E::attack_sec>("attackSec"),
                                            field<&E::decay_sec>("decaySec"),
                                            field<&E::gain>("gain"),
                                            field<&E::floor>("floor"),
                                        },
                                        closed);
  return d;
}

const EnumDesc& enum_desc(const AudioSourceKind*) {
  static const EnumDesc d = make_enum("AudioSourceKind", {"audio"});
  return d;
}
const EnumDesc& enum_desc(const AudioFeature*) {
  // The names are passed without their enumerators, so only position can tie them to the C++ enum.
  // Add or reorder values in both places together, or a name would select the wrong feature.
  static const EnumDesc d = make_enum("AudioFeature", {"rms", "band", "bandRange", "onset", "beat", "drum"});
  return d;
}
const EnumDesc& enum_desc(const DrumHitSource*) {
  // The first three names select an onset's own drum strengths in onset_hit_strength; "custom"
  // measures the source's frequency range instead.
  static const EnumDesc d = make_enum("DrumHitSource", {"kick", "snare", "hihat", "custom"});
  return d;
}
const EnumDesc& enum_desc(const OverflowMode*) {
  static const EnumDesc d = make_enum("OverflowMode", {"clamp", "wrap", "mirror"});
  return d;
}
const EnumDesc& enum_desc(const BindingMode*) {
  static const EnumDesc d = make_enum("BindingMode", {"direct", "motion"});
  return d;
}
const EnumDesc& enum_desc(const HitResponse*) {
  static const EnumDesc d = make_enum("HitResponse", {"jump", "smooth"});
  return d;
}
const EnumDesc& enum_desc(const MotionDirection*) {
  static const EnumDesc d = make_enum("MotionDirection", {"forward", "reverse"});
  return d;
}
const EnumDesc& enum_desc(const MotionShape*) {
  // A single accepted name; a second shape needs an entry here as well as in the enum.
  static const EnumDesc d = make_enum("MotionShape", {"ramp"});
  return d;
}

const RecordDesc& record_desc(const AudioSource*) {
  using S = AudioSource;
  // Which keys count depends on the feature: band for "band", the two Hz limits for "bandRange"
  // and custom drum hits, the beat and manual keys for "beat". The limits default differently: a
  // bandRange without them covers 20 to 160 Hz, a custom drum hit 60 to 160. As an example, "beat"
  // with a manual grid, manualBpm 120, beatSubdivision 2 and no beatInterval yields a grid point
  // each 0.25 seconds. Values out of range are dealt with where they are used: ratios are raised
  // to at least 1, and a manualBpm of 0 or less falls back to the frame's tempo.
  static const RecordDesc d = record<S>("AudioSource",
                                        {
                                            field<&S::kind>("kind"),
                                            field<&S::feature>("feature"),
                                            field<&S::band>("band"),
                                            field<&S::band_low_hz>("bandLowHz"),
                                            field<&S::band_high_hz>("bandHighHz"),
                                            field<&S::drum_hit_source>("drumHitSource"),
                                            field<&S::beat_interval>("beatInterval"),
                                            field<&S::beat_subdivision>("beatSubdivision"),
                                            field<&S::beat_grid_mode>("beatGridMode"),
                                            field<&S::manual_bpm>("manualBpm"),
                                            field<&S::manual_phase_secs>("manualPhaseSecs"),
                                            field<&S::envelope>("envelope"),
                                        },
                                        closed);
  return d;
}

const RecordDesc& record_desc(const MotionOptions*) {
  using M = MotionOptions;
  // fixedHitStrength is the one key marked as defaulted, so its absence is allowed for; the other
  // keys carry no such mark.
  static const RecordDesc d = record<M>("MotionOptions",
                                        {
                                            field<&M::base_rate_pct_per_sec>("baseRatePctPerSec"),
                                            field<&M::audio_rate_pct_per_sec>("audioRatePctPerSec"),
                                            field<&M::hit_delta_pct>("hitDeltaPct"),
                                            field<&M::fixed_hit_strength>("fixedHitStrength").defaulted(),
                                            field<&M::hit_response>("hitResponse"),
                                            field<&M::hit_accel_sec>("hitAccelSec"),
                                            field<&M::hit_decel_sec>("hitDecelSec"),
                                            field<&M::direction>("direction"),
                                            field<&M::shape>("shape"),
                                        },
                                        closed);
  return d;
}

const RecordDesc& record_desc(const LinkedBinding*) {
  using L = LinkedBinding;
  static const RecordDesc d = record<L>(
      "LinkedBinding", {field<&L::time_warp_amount>("timeWarpAmount"), field<&L::program>("program")}, closed);
  return d;
}

// The array form holds all 14 elements; a binding without a link has null last.
const RecordDesc& record_desc(const NativeLiveAudioBinding*) {
  using B = NativeLiveAudioBinding;
  // The order of the fields is their position in the array form: instanceId is element 0, source
  // element 9 and linked element 13. Moving a field or inserting one in the middle would change
  // the meaning of arrays already written.
  static const RecordDesc d = record<B>("NativeLiveAudioBinding",
                                        {
                                            field<&B::instance_id>("instanceId"),
                                            field<&B::track_id>("trackId"),
                                            field<&B::target_id>("targetId"),
                                            field<&B::parameter_path>("parameterPath"),
                                            field<&B::start_time_seconds>("startTimeSeconds"),
                                            field<&B::end_time_seconds>("endTimeSeconds"),
                                            field<&B::baseline_value>("baselineValue"),
                                            field<&B::range>("range"),
                                            field<&B::overflow>("overflow"),
                                            field<&B::source>("source"),
                                            field<&B::mode>("mode"),
                                            field<&B::amplitude_pct>("amplitudePct"),
                                            field<&B::motion>("motion"),
                                            field<&B::linked>("linked"),
                                        },
                                        closed);
  return d;
}

const RecordDesc& record_desc(const NativeLiveAudioProgram*) {
  // The program is an object around its list of bindings; native_live_audio_bindings_from_value
  // below reads the bare list.
  static const RecordDesc d = record<NativeLiveAudioProgram>(
      "NativeLiveAudioProgram", {field<&NativeLiveAudioProgram::bindings>("bindings")}, closed);
  return d;
}

// Two layers to check: the Result tells whether the value could be read, and the optional inside
// it is empty when the value was null.
Result<std::optional<NativeLiveAudioProgram>, JsonError> native_live_audio_program_from_value(const Value& v) {
  return from_value<std::optional<NativeLiveAudioProgram>>(v);
}
Result<std::vector<NativeLiveAudioBinding>, JsonError> native_live_audio_bindings_from_value(const Value& v) {
  return from_value<std::vector<NativeLiveAudioBinding>>(v);
}
// A null link is a valid answer here, matching the null that a binding without a link holds.
Result<std::optional<LinkedBinding>, JsonError> linked_binding_from_value(const Value& v) {
  return from_value<std::optional<LinkedBinding>>(v);
}
// This reader and the four after it have no optional in their type, so null has no empty form to
// become.
Result<ParamRange, JsonError> param_range_from_value(const Value& v) { return from_value<ParamRange>(v); }
Result<AudioSource, JsonError> audio_source_from_value(const Value& v) { return from_value<AudioSource>(v); }
Result<Envelope, JsonError> envelope_from_value(const Value& v) { return from_value<Envelope>(v); }
Result<MotionOptions, JsonError> motion_options_from_value(const Value& v) { return from_value<MotionOptions>(v); }
Result<MotionShape, JsonError> motion_shape_from_value(const Value& v) { return from_value<MotionShape>(v); }
// None is kept apart from "kick" here, although onset_hit_strength later treats a missing drum
// source as kick.
Result<std::optional<DrumHitSource>, JsonError> drum_hit_source_option_from_value(const Value& v) {
  return from_value<std::optional<DrumHitSource>>(v);
}
// The type belongs to the document namespace, so its names are not listed here. Without a mode,
// beat_grid_events follows the frame's tempo, as it does for any mode but manual.
Result<std::optional<document::TempoMode>, JsonError> tempo_mode_option_from_value(const Value& v) {
  return from_value<std::optional<document::TempoMode>>(v);
}
// Only the template argument is specific to drum hits; text and entry pass through unchanged. The
// answer is a number rather than a DrumHitSource, and failure is a JsonError as with the readers
// above.
Result<std::size_t, JsonError> identify_drum_hit_source(std::string_view text, const Value* entry) {
  return document::enum_identity<DrumHitSource>(text, entry);
}

}  // namespace qv::audio
