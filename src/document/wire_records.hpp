// Small records that leave the process as JSON: the automation client registry entry, one
// level of render-progress ancestry, a MIDI input port, a queued control-input event, the
// recent-files list, the virtual camera's status, the window probe's report, the deformed
// puppet-warp mesh and the account backend's record of an uploaded AI-credit source (also
// read). Each has one writer with a fixed key order; only the camera status leaves a member
// out (its set-up notice, when there is none).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "document/control.hpp"
#include "document/enumerated_texts.hpp"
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

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The probed window as the window system reports it, in physical pixels.
struct WindowProbeState {
  WindowProbeMode mode = WindowProbeMode::Windowed;
  bool is_fullscreen = false;
  bool is_maximized = false;
  bool is_focused = false;
  bool is_visible = false;
  bool is_minimized = false;
  std::optional<bool> occlusion_visible;  // null when the window system does not say
  double scale_factor = 1;
  PhysicalSize inner_size_physical;
  PhysicalSize outer_size_physical;
  PhysicalPosition outer_position_physical;
};

struct WindowProbeResult {
  bool ok = false;
  WindowProbeMode requested_mode = WindowProbeMode::Windowed;
  bool mode_settled = false;
  bool needs_user_activation = false;
  bool transition_attempted = false;
  bool restored_previous_mode = false;
  WindowProbeState previous_native;
  std::optional<WindowProbeState> current_native;  // null when it could not be read
  std::optional<std::string> error;
};

// One triangle of the deformed mesh: its corners [x, y] in pixels at rest and deformed.
struct PuppetWarpMeshTriangle {
  std::array<std::array<float, 2>, 3> rest{};
  std::array<std::array<float, 2>, 3> deformed{};
  float depth_key = 0;
};

// The account backend's answer for an uploaded source image.
struct AiCreditSource {
  std::string input_asset_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string mime_type;
  std::int64_t expires_at = 0;  // as the backend states it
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
const json::RecordDesc& record_desc(const PhysicalSize*);
const json::RecordDesc& record_desc(const PhysicalPosition*);
const json::RecordDesc& record_desc(const WindowProbeState*);
const json::RecordDesc& record_desc(const WindowProbeResult*);
const json::RecordDesc& record_desc(const PuppetWarpMeshTriangle*);
const json::RecordDesc& record_desc(const AiCreditSource*);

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
std::string serialize_window_probe_result(const WindowProbeResult& r);
// An array of the triangles, "[]" for an empty mesh.
std::string serialize_puppet_warp_mesh(const std::vector<PuppetWarpMeshTriangle>& mesh);
// Keys matched exactly; other keys skipped.
Result<AiCreditSource, json::JsonError> read_ai_credit_source(std::string_view text);
std::string serialize_ai_credit_source(const AiCreditSource& s);

}  // namespace qv::document
