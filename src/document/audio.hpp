// The audio block of the project document: the mixer's inputs, beat tracking, the music
// category and the fields of a single audio source. Nothing is range-checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/field_index.hpp"
#include "document/media_asset.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

struct AudioMixerInput {
  std::string id;
  std::string kind;  // "file", "videoSource", "live" as the page writes them
  std::optional<MediaReferenceType> reference_type;
  std::optional<std::string> path;
  std::optional<std::string> filename;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<double> duration_secs;
  double offset_sec = 0;
  std::optional<double> clip_start_sec;
  std::optional<double> clip_end_sec;
  std::optional<double> fade_in_sec;
  std::optional<double> fade_out_sec;
  double gain = 0;
  bool muted = false;
  friend bool operator==(const AudioMixerInput&, const AudioMixerInput&) = default;
};

enum class TempoMode : std::uint8_t { Auto, Manual };

struct BeatSettings {
  TempoMode tempo_mode = TempoMode::Auto;
  float bpm = 120;
  float phase_secs = 0;
  float hold_secs = 1.75f;
  float change_confirm_secs = 0;
  friend bool operator==(const BeatSettings&, const BeatSettings&) = default;
};

enum class MusicCategory : std::uint8_t {
  Auto,
  Electronic,
  HipHop,
  Rock,
  Pop,
  Jazz,
  Classical,
  Country,
  Blues,
  Metal,
  Reggae,
  Other
};

struct AudioSettings {
  std::optional<std::vector<AudioMixerInput>> inputs;  // empty differs from none
  std::optional<BeatSettings> beat_settings;
  std::optional<MusicCategory> music_category;
  std::string source;
  std::optional<std::string> path;
  std::optional<std::string> filename;
  std::optional<std::string> device_name;
  double offset_secs = 0;
  std::optional<double> clip_start_secs;
  std::optional<double> clip_end_secs;
  std::optional<double> volume;
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

const json::RecordDesc& record_desc(const AudioMixerInput*);
const json::EnumDesc& enum_desc(const TempoMode*);
const json::RecordDesc& record_desc(const BeatSettings*);
const json::EnumDesc& enum_desc(const MusicCategory*);
const json::RecordDesc& record_desc(const AudioSettings*);

// Null gives no audio block.
Result<std::optional<AudioSettings>, json::JsonError> audio_settings_from_value(const json::Value& v);
Result<std::optional<AudioSettings>, json::JsonError> read_audio_settings(std::string_view text);
Result<std::optional<std::vector<AudioMixerInput>>, json::JsonError> audio_mixer_inputs_from_value(
    const json::Value& v);
Result<std::optional<std::vector<AudioMixerInput>>, json::JsonError> read_audio_mixer_inputs(std::string_view text);
// The audio reader handles a null block itself; here null is the wrong type.
Result<BeatSettings, json::JsonError> beat_settings_from_value(const json::Value& v);
Result<std::optional<BeatSettings>, json::JsonError> read_beat_settings(std::string_view text);
// Null gives none.
Result<std::optional<MusicCategory>, json::JsonError> read_optional_music_category(std::string_view text);
// Sets "audio" of the object being built; no settings give null.
void audio_settings_to_value(json::Value::Object& out, const std::optional<AudioSettings>& audio);
std::string write_audio_settings_entry(const AudioSettings& a);  // indented
std::string serialize_audio_mixer_input(const AudioMixerInput& in);
std::string write_audio_mixer_input_entry(const AudioMixerInput& in);  // indented
std::string serialize_music_category(MusicCategory c);

// The member a text names (0 auto, 1 manual). `entry` is the value of the one-key object form
// (null names the member; anything else is refused as a unit variant's wrong type).
inline Result<std::size_t, json::JsonError> identify_tempo_mode(std::string_view text,
                                                                const json::Value* entry = nullptr) {
  return enum_identity<TempoMode>(text, entry);
}
inline std::size_t identify_audio_settings_field(std::string_view key) { return field_index<AudioSettings>(key); }
inline std::size_t identify_audio_mixer_input_field(std::string_view key) { return field_index<AudioMixerInput>(key); }

}  // namespace qv::document
