/*
 * Maps the audio input structs to and from JSON through one description per struct. The
 * record_desc overloads tie each member to its key, and the functions below them hand values to
 * the generic JSON code, which works from the types named there. Readers pass a JsonError on to
 * the caller instead of substituting defaults.
 */
#include "audio/audio_inputs.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::audio {

using namespace qv::json;

// The pointer only selects the overload and is never read, so a null one will do. The description
// is built on the first call and shared by later ones.
const RecordDesc& record_desc(const AudioInputMix*) {
  using M = AudioInputMix;
  static const RecordDesc d =
      record<M>("AudioInputMix", {field<&M::id>("id"), field<&M::gain>("gain"), field<&M::muted>("muted")});
  return d;
}

const RecordDesc& record_desc(const FileInput*) {
  using F = FileInput;
  // The flattened mix puts `id`, `gain` and `muted` beside `path` in one object, so a new key here
  // must not collide with those three.
  static const RecordDesc d = record<F>("FileInput", {
                                                         field<&F::path>("path"),
                                                         field<&F::offset_sec>("offsetSec"),
                                                         field<&F::clip_start_sec>("clipStartSec"),
                                                         field<&F::clip_end_sec>("clipEndSec"),
                                                         field<&F::fade_in_sec>("fadeInSec"),
                                                         field<&F::fade_out_sec>("fadeOutSec"),
                                                         field<&F::fade_start_sec>("fadeStartSec"),
                                                         field<&F::fade_end_sec>("fadeEndSec"),
                                                         flattened<&F::mix>("mix"),
                                                     });
  return d;
}

// In the array form the four optional values may be left out, but `enabled` after them may not.
const RecordDesc& record_desc(const AudioExportConfig*) {
  using A = AudioExportConfig;
  // The order of the fields is part of the format, because the array form goes by position:
  // `enabled` is the seventh value, after `volume`.
  static const RecordDesc d =
      record<A>("AudioExportConfig", {
                                         field<&A::source_path>("sourcePath"),
                                         field<&A::trim_in_secs>("trimInSecs"),
                                         field<&A::trim_out_secs>("trimOutSecs").defaulted(),
                                         field<&A::start_offset_secs>("startOffsetSecs").defaulted(),
                                         field<&A::output_duration_secs>("outputDurationSecs").defaulted(),
                                         field<&A::volume>("volume").defaulted(),
                                         field<&A::enabled>("enabled"),
                                     });
  return d;
}

Result<std::vector<FileInput>, JsonError> file_inputs_from_value(const Value& v) {
  return from_value<std::vector<FileInput>>(v);
}
Result<AudioInputMix, JsonError> read_audio_input_mix(const Content::Object& unclaimed) {
  AudioInputMix out;
  // A failed read discards the partly filled `out`, so the caller gets a whole mix or an error.
  if (auto st = Codec<AudioInputMix>::read(Content(unclaimed), out, Ctx::Buffered); !st)
    return Err{std::move(st).error()};
  return out;
}
std::string serialize_file_input(const FileInput& in) { return to_compact(in); }
// The optional is inside the result, which keeps three outcomes apart: an error, a valid null and
// a configuration.
Result<std::optional<AudioExportConfig>, JsonError> audio_export_config_from_value(const Value& v) {
  return from_value<std::optional<AudioExportConfig>>(v);
}

}  // namespace qv::audio
