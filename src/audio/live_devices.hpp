// The inputs live audio can capture: "System audio" (the default sink's monitor: what the
// computer plays) first, then every source of the sound server that is not a monitor, each
// under its description, numbered " (2)" and on where descriptions repeat.
#pragma once

#include <string>
#include <vector>

#include "audio/analysis_results.hpp"
#include "audio/pulse_audio.hpp"
#include "utils/result.hpp"

namespace qv::audio {

struct LabelledSource {
  std::string label;  // the input's id, as the page sends it back
  PulseSource source;
};

// Monitors dropped, labels made unique; "System audio" is taken, so a source of that name
// becomes "System audio (2)".
std::vector<LabelledSource> label_audio_inputs(const std::vector<PulseSource>& sources);
// The page's list, "System audio" first.
std::vector<AudioInputDevice> audio_input_device_list(const PulseSources& server);
Result<std::vector<AudioInputDevice>> list_audio_input_devices();
// The source to record for an input id: "System audio" or a label of the list.
Result<std::string> resolve_audio_input(const std::string& id);

}  // namespace qv::audio
