// The audio inputs of the audio commands: the file inputs of an audio mix and of a live audio
// session, with the mix keys every session input carries beside its own, and the audio track
// of an animation export. Nothing is range-checked here: the mix and the session judge their
// inputs themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/content.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::audio {

// Kept in the input's own object, beside the input's keys.
struct AudioInputMix {
  std::string id;
  float gain = 0;
  bool muted = false;
};

// Times in seconds on the mix's timeline (`offsetSec`) or in the file (the others).
struct FileInput {
  std::string path;
  double offset_sec = 0;
  std::optional<double> clip_start_sec;
  std::optional<double> clip_end_sec;
  std::optional<double> fade_in_sec;
  std::optional<double> fade_out_sec;
  std::optional<double> fade_start_sec;
  std::optional<double> fade_end_sec;
  AudioInputMix mix;
};

struct AudioExportConfig {
  std::string source_path;
  double trim_in_secs = 0;
  std::optional<double> trim_out_secs;
  std::optional<double> start_offset_secs;
  std::optional<double> output_duration_secs;
  std::optional<double> volume;
  bool enabled = false;
};

const json::RecordDesc& record_desc(const AudioInputMix*);
const json::RecordDesc& record_desc(const FileInput*);
const json::RecordDesc& record_desc(const AudioExportConfig*);

// Objects only: a file input has no array form.
Result<std::vector<FileInput>, json::JsonError> file_inputs_from_value(const json::Value& v);
// The entries of an input object that the input's own keys did not claim; other keys drop.
Result<AudioInputMix, json::JsonError> read_audio_input_mix(const json::Content::Object& unclaimed);
// Every key, absent times as null.
std::string serialize_file_input(const FileInput& in);
// Null gives no audio track.
Result<std::optional<AudioExportConfig>, json::JsonError> audio_export_config_from_value(const json::Value& v);

}  // namespace qv::audio
