/*
 * Turns the sound server's source list into input ids, and an id back into the name of the source
 * to record. Listing and resolving each query the server afresh and label through the same
 * function, so an id resolves only while its label still comes out the same. A failed query comes
 * back as error text.
 */
#include "audio/live_devices.hpp"

#include <map>

#include "audio/live_capture.hpp"

namespace qv::audio {

std::vector<LabelledSource> label_audio_inputs(const std::vector<PulseSource>& sources) {
  std::map<std::string, int, std::less<>> used{{kSystemAudioId, 1}};
  std::vector<LabelledSource> out;
  for (const PulseSource& s : sources) {
    if (s.is_monitor) continue;
    // A missing entry starts at 0, so a first "Mic" gets n = 1 and keeps its bare name; a second
    // becomes "Mic (2)".
    const int n = ++used[s.description];
    out.push_back({n == 1 ? s.description : s.description + " (" + std::to_string(n) + ")", s});
  }
  return out;
}

std::vector<AudioInputDevice> audio_input_device_list(const PulseSources& server) {
  std::vector<AudioInputDevice> out{{kSystemAudioId, kSystemAudioId, false}};
  for (const LabelledSource& l : label_audio_inputs(server.sources))
    out.push_back({l.label, l.source.description, !server.default_source.empty() && l.source.name == server.default_source});
  return out;
}

Result<std::vector<AudioInputDevice>> list_audio_input_devices() {
  auto server = list_pulse_sources();
  if (!server.ok()) return Err{"could not enumerate audio input devices: " + server.error()};
  return audio_input_device_list(*server);
}

Result<std::string> resolve_audio_input(const std::string& id) {
  auto server = list_pulse_sources();
  if (!server.ok()) return Err{"could not enumerate audio input devices: " + server.error()};
  // Handled before the labels, none of which can equal this id because its count starts at 1.
  if (id == kSystemAudioId) {
    if (server->default_sink_monitor.empty()) return Err{std::string("no audio output device available")};
    return server->default_sink_monitor;
  }
  for (const LabelledSource& l : label_audio_inputs(server->sources))
    if (l.label == id) return l.source.name;
  return Err{"audio input device not found: " + id};
}

}  // namespace qv::audio
