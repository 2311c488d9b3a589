// Canvas Output: the second output window, its activation and readiness handshake, the frame
// queue it is fed from and the presented frame its page takes. One state object for the
// process; producers read `enabled` without locking and call the queries from their threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/record_desc.hpp"
#include "output/one_shot.hpp"
#include "output/presentation_telemetry.hpp"
#include "state/activity_guard.hpp"
#include "state/live_state.hpp"
#include "utils/bytes.hpp"
#include "utils/guarded.hpp"
#include "utils/result.hpp"
#include "utils/try.hpp"

namespace qv {

class AppHandle;

inline constexpr std::string_view kCanvasOutputLabel = "realtime-output";

inline constexpr std::uint64_t kPreviewFrameOwner = 0;
inline constexpr std::uint64_t kLivePumpFrameOwner = 2;
inline constexpr std::size_t kOutputQueueLimit = 8;
inline constexpr std::size_t kOutputFrameHeader = 18;

struct QueuedRealtimeOutputFrame {
  Bytes payload;  // wire form, sequence field still 0
  std::uint64_t owner_kind = kPreviewFrameOwner;
  std::uint64_t owner_run_id = 0;
  std::string candidate;
  std::uint64_t frame_sequence = 0;
  std::uint32_t width = 0, height = 0;
  bool display_p3 = false;
};

struct PresentedRealtimeOutputFrame {
  Bytes payload;
  std::uint64_t presentation_sequence = 0;
  std::uint32_t width = 0, height = 0;
  bool display_p3 = false;
};

enum class OutputDiagnosticsMode : std::uint8_t { Off, Fps, Detailed };
inline constexpr std::string_view kOutputDiagnosticsModes[] = {"off", "fps", "detailed"};
const json::EnumDesc& enum_desc(const OutputDiagnosticsMode*);

struct RealtimeOutputRuntime {
  std::optional<std::uint64_t> transport_nonce;
  PresentationTelemetry telemetry;
  std::optional<PresentedRealtimeOutputFrame> presented;
  std::deque<QueuedRealtimeOutputFrame> queue;
  std::optional<std::string> document_generation;
  std::uint64_t activation_generation = 0;
  std::uint64_t accepting_generation = 0;
  std::uint64_t readiness_generation = 0;
  std::uint64_t clear_generation = 0;
  std::uint64_t published_frame_count = 0;
  std::uint64_t frame_sequence = 0;
  std::uint64_t last_published_sequence = 0;
  bool active = false;
  bool ready = false;
  OutputDiagnosticsMode diagnostics_mode = OutputDiagnosticsMode::Off;
};

struct RealtimeOutputReadiness {
  struct Waiter {
    std::uint64_t generation = 0;
    std::shared_ptr<OneShot> completion;
  };
  std::uint64_t readiness_counter = 0;
  std::optional<Waiter> waiter;
};

struct PresentationFlushRequest {
  struct Pending {
    std::uint64_t request_id = 0;
    std::uint64_t session = 0;
    std::shared_ptr<OneShot> completion;
  };
  std::optional<Pending> pending;
  std::uint64_t request_counter = 0;
};

// Lock order: lifecycle, main, readiness, power guard; the take lock before main; the flush
// lock under main only (or alone).
class RealtimeOutputState {
 public:
  std::atomic<bool> enabled{false};
  Guarded<std::optional<AppNapGuard>> power_guard{"RealtimeOutputState power guard poisoned"};
  std::mutex take_lock;
  Guarded<bool> lifecycle{"RealtimeOutputState lifecycle effects poisoned"};
  Guarded<RealtimeOutputReadiness> readiness{"RealtimeOutputState readiness poisoned"};
  Guarded<RealtimeOutputRuntime> main{"RealtimeOutputState poisoned"};
  Guarded<PresentationFlushRequest> flush{"RealtimeOutputState presentation flush poisoned"};
  // How long an activation waits for the output page's acknowledgement and a telemetry flush
  // for its answer; tests shorten them.
  std::chrono::milliseconds readiness_timeout{10000};
  std::chrono::milliseconds flush_timeout{1500};
};

std::shared_ptr<RealtimeOutputState> create_realtime_output_state();

Result<bool> is_realtime_output_ready(RealtimeOutputState& state);
// (accepting, the current activation generation, which producers keep as their target).
Result<std::pair<bool, std::uint64_t>> realtime_output_accepts_frames(RealtimeOutputState& state);
// Clears `enabled`, then resets the output; answers whether Canvas Output was active.
Result<bool> disable_realtime_output(RealtimeOutputState& state);
Result<bool> disable_realtime_output_activation(RealtimeOutputState& state, std::uint64_t activation);
Result<bool> reopen_realtime_output_frames(RealtimeOutputState& state, std::uint64_t activation,
                                           std::uint64_t clear_generation);
void emit_realtime_output_state(AppHandle& app, bool enabled);
void handle_realtime_output_transport_failure(AppHandle& app, RealtimeOutputState& state, std::uint64_t activation,
                                              std::string_view error, std::string_view reason);

// Switching Canvas Output on (waits for the output page's acknowledgement) and off.
Result<bool> set_realtime_output_enabled(AppHandle& app, RealtimeOutputState& state, bool enabled);
Result<std::uint64_t> request_realtime_output_readiness_generation(RealtimeOutputState& state,
                                                                   std::uint64_t activation,
                                                                   std::string_view document, std::uint64_t nonce);
Result<bool> acknowledge_realtime_output_readiness(RealtimeOutputState& state, std::uint64_t activation,
                                                   std::uint64_t readiness, std::string_view document,
                                                   std::uint64_t nonce);
// The page identities' rules: document 1..128 bytes without control characters; nonce in
// 1..2^53-1.
Status<> check_output_page_identity(std::string_view document, std::uint64_t nonce);

enum class PageLoadEvent { Started, Finished };
// A page starting to load: the editor's stops the live clock; a reloaded output page gives up
// its claim on the activation and must repeat the handshake.
void release_live_outputs_of_window(AppHandle& app, std::string_view label, PageLoadEvent event);
// The output window closed (asked or destroyed): Canvas Output turns off.
void on_canvas_output_window_closed(AppHandle& app);

// Fails the pending telemetry flush with `reason`.
Status<> fail_realtime_output_presentation_flush(RealtimeOutputState& state, std::string reason);
Status<> emit_to_canvas_output_window(AppHandle& app, std::string_view event, std::uint64_t payload);
void emit_realtime_output_presentation_session(AppHandle& app, std::uint64_t session);

}  // namespace qv
