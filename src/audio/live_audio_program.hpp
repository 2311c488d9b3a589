// The live audio program: the bindings through which live audio drives effect parameters
// while the live render pump renders, sent by the page with the pump's prepare request. Every
// record refuses keys it does not declare, none has defaults but `fixedHitStrength`, and
// nothing is clamped or range-checked here: the program's compiler judges identities, ranges
// and budgets against the run's tracks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/audio.hpp"
#include "document/linked_program.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::audio {

// Limits of the bound value; either may be missing.
struct ParamRange {
  std::optional<double> min;
  std::optional<double> max;
};

// `gain` and `floor` are fractions (the page's percentages over 100).
struct Envelope {
  double attack_sec = 0;
  double decay_sec = 0;
  double gain = 0;
  double floor = 0;
};

enum class AudioSourceKind : std::uint8_t { Audio };
enum class AudioFeature : std::uint8_t { Rms, Band, BandRange, Onset, Beat, Drum };
enum class DrumHitSource : std::uint8_t { Kick, Snare, Hihat, Custom };
enum class OverflowMode : std::uint8_t { Clamp, Wrap, Mirror };
enum class BindingMode : std::uint8_t { Direct, Motion };
enum class HitResponse : std::uint8_t { Jump, Smooth };
enum class MotionDirection : std::uint8_t { Forward, Reverse };
enum class MotionShape : std::uint8_t { Ramp };

// Which optional keys travel with which feature is the page's choice; any combination reads.
struct AudioSource {
  AudioSourceKind kind = AudioSourceKind::Audio;
  AudioFeature feature = AudioFeature::Rms;
  std::optional<double> band;
  std::optional<double> band_low_hz;
  std::optional<double> band_high_hz;
  std::optional<DrumHitSource> drum_hit_source;
  std::optional<double> beat_interval;
  std::optional<double> beat_subdivision;
  std::optional<document::TempoMode> beat_grid_mode;
  std::optional<double> manual_bpm;
  std::optional<double> manual_phase_secs;
  Envelope envelope;
};

struct MotionOptions {
  double base_rate_pct_per_sec = 0;
  double audio_rate_pct_per_sec = 0;
  double hit_delta_pct = 0;
  bool fixed_hit_strength = false;  // absent is false; null is refused
  HitResponse hit_response = HitResponse::Jump;
  double hit_accel_sec = 0;
  double hit_decel_sec = 0;
  MotionDirection direction = MotionDirection::Forward;
  MotionShape shape = MotionShape::Ramp;
};

// The program that moves the bound parameter on its own, with how far time is warped for it.
struct LinkedBinding {
  double time_warp_amount = 0;
  document::LinkedProgram program;
};

// One bound parameter: the track it drives by the track's id, effect and path together.
struct NativeLiveAudioBinding {
  std::string instance_id;
  std::string track_id;
  std::string target_id;
  std::string parameter_path;
  double start_time_seconds = 0;
  double end_time_seconds = 0;
  double baseline_value = 0;
  ParamRange range;
  OverflowMode overflow = OverflowMode::Clamp;
  AudioSource source;
  BindingMode mode = BindingMode::Direct;
  double amplitude_pct = 0;
  MotionOptions motion;
  std::optional<LinkedBinding> linked;
};

struct NativeLiveAudioProgram {
  std::vector<NativeLiveAudioBinding> bindings;
};

const json::RecordDesc& record_desc(const ParamRange*);
const json::RecordDesc& record_desc(const Envelope*);
const json::EnumDesc& enum_desc(const AudioSourceKind*);
const json::EnumDesc& enum_desc(const AudioFeature*);
const json::EnumDesc& enum_desc(const DrumHitSource*);
const json::EnumDesc& enum_desc(const OverflowMode*);
const json::EnumDesc& enum_desc(const BindingMode*);
const json::EnumDesc& enum_desc(const HitResponse*);
const json::EnumDesc& enum_desc(const MotionDirection*);
const json::EnumDesc& enum_desc(const MotionShape*);
const json::RecordDesc& record_desc(const AudioSource*);
const json::RecordDesc& record_desc(const MotionOptions*);
const json::RecordDesc& record_desc(const LinkedBinding*);
const json::RecordDesc& record_desc(const NativeLiveAudioBinding*);
const json::RecordDesc& record_desc(const NativeLiveAudioProgram*);

// Null gives no program, and no link.
Result<std::optional<NativeLiveAudioProgram>, json::JsonError> native_live_audio_program_from_value(
    const json::Value& v);
Result<std::vector<NativeLiveAudioBinding>, json::JsonError> native_live_audio_bindings_from_value(
    const json::Value& v);
Result<std::optional<LinkedBinding>, json::JsonError> linked_binding_from_value(const json::Value& v);
Result<ParamRange, json::JsonError> param_range_from_value(const json::Value& v);
Result<AudioSource, json::JsonError> audio_source_from_value(const json::Value& v);
Result<Envelope, json::JsonError> envelope_from_value(const json::Value& v);
Result<MotionOptions, json::JsonError> motion_options_from_value(const json::Value& v);
Result<MotionShape, json::JsonError> motion_shape_from_value(const json::Value& v);
// Null gives none. The beat grid's mode is the beat settings' tempo mode.
Result<std::optional<DrumHitSource>, json::JsonError> drum_hit_source_option_from_value(const json::Value& v);
Result<std::optional<document::TempoMode>, json::JsonError> tempo_mode_option_from_value(const json::Value& v);

// The member a text names. `entry` is the value of the one-key object form (null names the
// member; anything else is refused as a unit variant's wrong type); absent for a plain string.
Result<std::size_t, json::JsonError> identify_drum_hit_source(std::string_view text,
                                                              const json::Value* entry = nullptr);

}  // namespace qv::audio
