/*
 * Maps the audio block between JSON and its structs by means of descriptors: each record_desc or
 * enum_desc overload ties the keys or names used in JSON to members of one type. The typed pointer
 * argument selects the overload and its value is not read. Each descriptor is a function-local
 * static, built on the first call under C++'s thread-safe initialisation and then handed out by
 * reference. The readers and writers at the end hold no parsing logic of their own; they pass a
 * type to the shared JSON templates, and the choice between a plain and an optional type decides
 * how null is treated.
 */
#include "document/audio.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

// Every optional field may be left off the array form, wherever it stands.
const RecordDesc& record_desc(const AudioMixerInput*) {
  using A = AudioMixerInput;
  // Five keys are required: id, kind, offsetSec, gain and muted. The others are optional members,
  // so each pairs defaulted(), which lets the key be absent on reading, with omit_if_none(), which
  // leaves it out on writing. Keep the two together, or an input without a path would not survive
  // a round trip in the same shape. The order of this list matters as well, since the array form
  // has no keys to go by.
  static const RecordDesc d =
      record<A>("AudioMixerInput", {
                                       field<&A::id>("id"),
                                       field<&A::kind>("kind"),
                                       field<&A::reference_type>("referenceType").defaulted().omit_if_none(),
                                       field<&A::path>("path").defaulted().omit_if_none(),
                                       field<&A::filename>("filename").defaulted().omit_if_none(),
                                       field<&A::device_id>("deviceId").defaulted().omit_if_none(),
                                       field<&A::device_name>("deviceName").defaulted().omit_if_none(),
                                       field<&A::duration_secs>("durationSecs").defaulted().omit_if_none(),
                                       field<&A::offset_sec>("offsetSec"),
                                       field<&A::clip_start_sec>("clipStartSec").defaulted().omit_if_none(),
                                       field<&A::clip_end_sec>("clipEndSec").defaulted().omit_if_none(),
                                       field<&A::fade_in_sec>("fadeInSec").defaulted().omit_if_none(),
                                       field<&A::fade_out_sec>("fadeOutSec").defaulted().omit_if_none(),
                                       field<&A::gain>("gain"),
                                       field<&A::muted>("muted"),
                                   });
  return d;
}

const EnumDesc& enum_desc(const TempoMode*) {
  // Names are matched to enumerators by position, as no enumerator is passed here: "auto" is 0 and
  // "manual" is 1, the order in TempoMode.
  static const EnumDesc d = make_enum("TempoMode", {"auto", "manual"});
  return d;
}

const RecordDesc& record_desc(const BeatSettings*) {
  using B = BeatSettings;
  // Each key may be missing, so an empty object is accepted. The members are plain values rather
  // than optionals, so there is no "none" to omit and all five keys are written back.
  static const RecordDesc d =
      record<B>("BeatSettings", {
                                    field<&B::tempo_mode>("tempoMode").defaulted(),
                                    field<&B::bpm>("bpm").defaulted(),
                                    field<&B::phase_secs>("phaseSecs").defaulted(),
                                    field<&B::hold_secs>("holdSecs").defaulted(),
                                    field<&B::change_confirm_secs>("changeConfirmSecs").defaulted(),
                                });
  return d;
}

const EnumDesc& enum_desc(const MusicCategory*) {
  // The twelve names must stay in the order of the MusicCategory enumerators. For example,
  // "hipHop" stands at index 2, as HipHop does; a name inserted in one list but not the other
  // would shift the meaning of those after it.
  static const EnumDesc d = make_enum("MusicCategory", {"auto", "electronic", "hipHop", "rock", "pop", "jazz",
                                                        "classical", "country", "blues", "metal", "reggae", "other"});
  return d;
}

const RecordDesc& record_desc(const AudioSettings*) {
  using S = AudioSettings;
  // Here source is the one required key. offsetSecs may be absent on reading but is a plain
  // double, so it is written even when zero. For inputs, none drops the key while an empty list is
  // still written as an empty array, which keeps the two cases apart.
  static const RecordDesc d =
      record<S>("AudioSettings", {
                                     field<&S::inputs>("inputs").defaulted().omit_if_none(),
                                     field<&S::beat_settings>("beatSettings").defaulted().omit_if_none(),
                                     field<&S::music_category>("musicCategory").defaulted().omit_if_none(),
                                     field<&S::source>("source"),
                                     field<&S::path>("path").defaulted().omit_if_none(),
                                     field<&S::filename>("filename").defaulted().omit_if_none(),
                                     field<&S::device_name>("deviceName").defaulted().omit_if_none(),
                                     field<&S::offset_secs>("offsetSecs").defaulted(),
                                     field<&S::clip_start_secs>("clipStartSecs").defaulted().omit_if_none(),
                                     field<&S::clip_end_secs>("clipEndSecs").defaulted().omit_if_none(),
                                     field<&S::volume>("volume").defaulted().omit_if_none(),
                                 });
  return d;
}

Result<std::optional<AudioSettings>, JsonError> audio_settings_from_value(const Value& v) {
  return from_value<std::optional<AudioSettings>>(v);
}
Result<std::optional<AudioSettings>, JsonError> read_audio_settings(std::string_view text) {
  return from_text<std::optional<AudioSettings>>(text);
}
Result<std::optional<std::vector<AudioMixerInput>>, JsonError> audio_mixer_inputs_from_value(const Value& v) {
  return from_value<std::optional<std::vector<AudioMixerInput>>>(v);
}
Result<std::optional<std::vector<AudioMixerInput>>, JsonError> read_audio_mixer_inputs(std::string_view text) {
  return from_text<std::optional<std::vector<AudioMixerInput>>>(text);
}
// Reads a plain BeatSettings, whereas the text reader below asks for an optional one, so the two
// differ on null.
Result<BeatSettings, JsonError> beat_settings_from_value(const Value& v) { return from_value<BeatSettings>(v); }
Result<std::optional<BeatSettings>, JsonError> read_beat_settings(std::string_view text) {
  return from_text<std::optional<BeatSettings>>(text);
}
Result<std::optional<MusicCategory>, JsonError> read_optional_music_category(std::string_view text) {
  return from_text<std::optional<MusicCategory>>(text);
}
void audio_settings_to_value(Value::Object& out, const std::optional<AudioSettings>& audio) {
  // The key is set even when there are no settings, unlike the optional fields inside the block,
  // which disappear when empty. An "audio" value already in the object is replaced.
  out.insert_or_assign("audio", to_value(audio));
}
// Returns the settings object alone, without the "audio" key, so the caller has to place it.
std::string write_audio_settings_entry(const AudioSettings& a) { return to_indented(a); }
std::string serialize_audio_mixer_input(const AudioMixerInput& in) { return to_compact(in); }
std::string write_audio_mixer_input_entry(const AudioMixerInput& in) { return to_indented(in); }
std::string serialize_music_category(MusicCategory c) { return to_compact(c); }

}  // namespace qv::document
