// Small records that leave the process as JSON: the automation client registry entry, one
// level of render-progress ancestry, a MIDI input port, a queued control-input event, the
// recent-files list and the virtual camera's status. Each has one writer with a fixed key
// order; only the camera status leaves a member out (its set-up notice, when there is none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "document/control.hpp"
#include "json/record_desc.hpp"

namespace qv::document {

struct Client {
  std::string id;
  std::string name;
  bool edit = false;
  std::vector<std::string> read_roots;  // file-system paths, as bytes
  std::vector<std::string> write_roots;
  std::string token;  // secret: the bearer token of the automation endpoint
};

struct ProgressAncestor {
  std::string container_id;
  std::uint32_t index_in_container = 1;
  std::uint32_t total_in_container = 1;
};

struct ControlMidiPort {
  std::string id;
  std::string name;
};

struct OscInputEvent {
  std::string address;
  double value = 0;
};
struct MidiInputEvent {
  std::uint8_t channel = 0;
  MidiMessageKind message = MidiMessageKind::Cc;
  std::uint8_t number = 0;
  std::uint8_t value = 0;  // velocity or controller value
};
// Tagged by "kind": "osc", "midi".
struct ControlInputEvent : std::variant<OscInputEvent, MidiInputEvent> {
  using variant::variant;
};

struct QueuedControlInputEvent {
  std::uint64_t sequence = 0;
  ControlInputEvent event;
};

enum class RecentFileKind : std::uint8_t { Image, Project };

struct RecentFile {
  std::string path;
  std::string name;
  std::string thumbnail;
  std::uint64_t last_opened = 0;  // set by the recent-files commands
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RecentFileKind kind = RecentFileKind::Image;
};

// Where the virtual camera output stands. `installation` is the camera bridge's text
// ("notInstalled", "installing", "needsApproval", "installed", "needsRestart", "error",
// "unsupported"), kept unchecked.
struct CameraStatus {
  bool running = false;
  std::string installation;
  bool bundled = false;
  std::optional<std::string> error;          // written as null when there is none
  std::optional<std::string> setup_message;  // left out when there is none
};

const json::RecordDesc& record_desc(const Client*);
const json::RecordDesc& record_desc(const ProgressAncestor*);
const json::RecordDesc& record_desc(const ControlMidiPort*);
const json::RecordDesc& record_desc(const OscInputEvent*);
const json::RecordDesc& record_desc(const MidiInputEvent*);
const json::UnionDesc& union_desc(const ControlInputEvent*);
const json::RecordDesc& record_desc(const QueuedControlInputEvent*);
const json::EnumDesc& enum_desc(const RecentFileKind*);
const json::RecordDesc& record_desc(const RecentFile*);
const json::RecordDesc& record_desc(const CameraStatus*);

// An element of the registry array, indented; a root that is not valid UTF-8 fails.
Result<std::string> serialize_mcp_client(const Client& c);
std::string serialize_progress_ancestor(const ProgressAncestor& a);
std::string serialize_midi_port(const ControlMidiPort& p);
std::string serialize_control_input_event(const QueuedControlInputEvent& e);
json::Value recent_files_to_value(const std::vector<RecentFile>& files);
// The stored list: an array of entries, the first failing entry failing the list.
Result<std::vector<RecentFile>, json::JsonError> recent_file_from_value(const json::Value& v);
Result<RecentFileKind, json::JsonError> recent_file_kind_from_value(const json::Value& v);
std::string serialize_recent_file(const RecentFile& f);
// The reply of the virtual camera commands: compact, members in declaration order.
std::string serialize_camera_status(const CameraStatus& s);

}  // namespace qv::document
