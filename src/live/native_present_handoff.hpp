// What every producer of native canvas frames shares with the presentation worker: the
// process-wide identity of the current presentation (session, epoch, hand-off nonce), the
// one-slot newest-wins mailbox and the readiness ticket of a Live frame. A frame of an
// identity that is no longer current is dropped quietly; only malformed input is an error.
//
// Lock order: lifecycle gate, identity lock, mailbox lock. A ticket's lock is never held with
// the mailbox lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv {

struct NativePresentLifecycle {
  std::atomic<std::uint64_t> session{0};
  std::atomic<std::uint64_t> present_sequence{0};
  std::atomic<std::uint64_t> revealed_session{0};
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<std::uint64_t> admitted_handoff_nonce{0};
  std::atomic<std::uint64_t> presented_handoff_nonce{0};
  std::atomic<std::uint64_t> presented_session{0};
  std::atomic<std::uint64_t> lifecycle_intent_sequence{0};
};
NativePresentLifecycle& native_present_lifecycle();
std::mutex& native_present_lifecycle_gate();
std::shared_mutex& native_present_identity_lock();

// Starts a new session (numbered from a process-wide counter that skips 0) and answers it.
std::uint64_t begin_native_present_session();
void reset_native_present_session();
// Within a session a hand-off nonce never goes back; a higher one retires the lower ones.
bool admit_native_present_handoff(std::uint64_t session, std::uint64_t handoff_nonce);
// Session and nonce non-zero and all three equal to the current values. The caller holds the
// gate and the identity lock for reading.
bool native_present_identity_matches(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce);
// The same check, taking the gate and the identity lock itself.
bool is_native_present_identity_current(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce);
// Records that a frame of this identity is on screen; answers false, recording nothing, when the
// identity is no longer current or the present sequence has no number left.
bool record_native_present_presented(std::uint64_t session, std::uint64_t epoch, std::uint64_t handoff_nonce);

// Shared by a Live frame's producer and the presentation side: the producer hands the frame
// over before it decides to publish it; the worker draws it only once it is ready and drops
// it when it is abandoned.
struct NativePresentTicket {
  enum State : std::uint8_t { Waiting = 0, Finishing = 1, Ready = 2, Abandoned = 3 };
  std::uint64_t session = 0, epoch = 0;
  std::mutex lock;
  std::condition_variable changed;
  State state = Waiting;
  bool displaced = false;
  bool displacement_counted = false;
};
// Waiting becomes Abandoned; any other state stays. Wakes every waiter.
void abandon_native_present_ticket(NativePresentTicket& ticket);
// Waiting moves through Finishing to Ready; answers whether it did (false once abandoned).
bool make_native_present_ticket_ready(NativePresentTicket& ticket);

struct NativePresentFrame {
  std::optional<std::uint64_t> epoch;
  Bytes payload;  // width x height x 4, RGBA
  std::uint64_t session = 0;
  std::uint64_t handoff_nonce = 0;
  std::uint32_t width = 0, height = 0;
  std::uint8_t color_space = 0;  // 0 sRGB, 1 Display P3
  std::shared_ptr<NativePresentTicket> ticket;
  std::chrono::steady_clock::time_point handed_at{};  // stamped when enqueued
};

// The identity a webview request carries in its two headers.
struct NativePresentHandoff {
  std::uint64_t session = 0, handoff_nonce = 0;
};

// Where the canvas sits in the surface and how its surroundings look, in device pixels.
struct NativeViewportPayload {
  double surface_x = 0, surface_y = 0, surface_width = 0, surface_height = 0;
  double x = 0, y = 0, width = 0, height = 0;
  double device_pixel_ratio = 1;
  std::array<float, 4> checker_a{}, checker_b{};
  double checker_cell = 0;
  std::array<float, 4> background{}, grid_color{};
  double grid_spacing = 0, grid_line_width = 0;
};
// The sixteen fields as a JSON object by name, or as an array in their order.
Result<NativeViewportPayload> native_viewport_payload_from_value(const json::Value& v);

struct PendingNativeViewport {
  NativeViewportPayload payload;
  std::uint64_t session = 0, handoff_nonce = 0;
};

// The worker's side of the hand-off: one frame at most, the newest wins.
struct NativePresenterShared {
  std::mutex mailbox_lock;
  std::condition_variable wake;
  std::optional<NativePresentFrame> mailbox;
  std::optional<PendingNativeViewport> pending_viewport;
  std::optional<std::uint64_t> drain_session;  // frames and viewports of it are refused meanwhile
  std::uint64_t bound_session = 0;
  bool running = false;
  std::uint64_t displaced_frames = 0;  // frames replaced before the worker took them
  // Work the worker took and has not finished, by session: a drain waits for it too.
  std::map<std::uint64_t, std::uint32_t> in_flight_frames, in_flight_viewports;
};
// The process's presenter, or null while no presentation worker runs.
std::shared_ptr<NativePresenterShared> native_presenter_shared();
// Publishes a presenter bound to `session` (the presentation worker's start-up), or clears it.
std::shared_ptr<NativePresenterShared> publish_native_presenter(std::uint64_t session);
void withdraw_native_presenter();

// Stores the viewport for the presenter bound to the session; answers whether it was taken.
bool offer_native_present_viewport(const NativePresentHandoff& id, const NativeViewportPayload& payload);

// A new epoch: frames made for the old one are no longer shown. Answers the new epoch; the
// caller holds the gate and the identity lock for writing.
std::uint64_t begin_native_present_epoch();
// How long a drain may wait, from `now`; fails when the deadline is past what the clock holds.
inline constexpr std::chrono::seconds kNativePresentDrainWait{5};
Result<std::chrono::steady_clock::time_point> native_present_drain_deadline(std::chrono::steady_clock::time_point now);
// Refuses the session's frames until the mailbox holds none of them or the deadline passes.
// Fails when the session ends or the worker stops meanwhile.
Status<> drain_native_presenter(std::uint64_t session, std::chrono::steady_clock::time_point deadline);

// A render's frame parked until the page releases it by its generation: lane 0 holds frames kept
// back from the page, lane 1 copies of frames the page also received. The store keeps the newest
// three; a new epoch drops them all.
struct PendingNativeFrame {
  Bytes payload;
  std::uint64_t session = 0, epoch = 0, handoff_nonce = 0, generation = 0;
  std::uint32_t width = 0, height = 0;
  std::uint8_t color_space = 0, lane = 0;
};
inline constexpr std::size_t kParkedNativeFrames = 3;
// Parks a frame of the current session and nonce (replacing one of the same lane and
// generation); answers false, dropping it, for any other frame or a generation of 0.
bool park_native_present_frame(PendingNativeFrame frame);
std::size_t parked_native_present_frames();
// Takes the parked frame of that lane (absent: lane 0), session, nonce and generation out of the
// store and hands it to the presenter; answers whether the presenter took it. A frame of an old
// epoch is dropped. Fails only for a lane other than 0 and 1.
Result<bool> present_pending_native_frame(std::uint64_t generation, std::optional<std::int64_t> lane,
                                          std::uint64_t session, std::uint64_t handoff_nonce);

enum class NativeEnqueue : std::uint8_t { Accepted, Refused };
// The common step of every producer; the frame is consumed either way (a refused payload is
// dropped by the caller's copy going out of scope here).
NativeEnqueue enqueue_native_present_frame(NativePresentFrame frame);

inline constexpr std::string_view kNativePresentSessionHeader = "x-quorvane-native-present-session";
inline constexpr std::string_view kNativePresentNonceHeader = "x-quorvane-native-present-handoff-nonce";
// `find` answers a header's value, or none when the request lacks it.
template <class Find>
Result<NativePresentHandoff> read_native_present_handoff_headers(Find&& find);
Status<> check_native_present_header_text(std::string_view header, const std::optional<std::string_view>& value);
Result<std::uint64_t> parse_native_present_header_id(std::string_view header, std::string_view value);

// A frame body the page pushes: width, height (u32, little-endian), colour space, RGBA pixels.
// A render payload: the render command's 18-byte header (its byte 17 says how the pixels
// travelled) and inline pixels, or an acknowledgement with none. Lengths are checked against
// the stated size before anything is copied.
struct NativePresentBody {
  std::uint32_t width = 0, height = 0;
  std::uint8_t color_space = 0;
  std::size_t pixels_at = 0, pixel_bytes = 0;  // within the body
};
Result<NativePresentBody> parse_native_present_frame_body(std::span<const std::uint8_t> body);
Result<NativePresentBody> parse_native_present_render_payload(std::span<const std::uint8_t> body);

template <class Find>
Result<NativePresentHandoff> read_native_present_handoff_headers(Find&& find) {
  const std::optional<std::string_view> session = find(kNativePresentSessionHeader);
  if (auto s = check_native_present_header_text(kNativePresentSessionHeader, session); !s.ok()) return Err{s.error()};
  const std::optional<std::string_view> nonce = find(kNativePresentNonceHeader);
  if (auto s = check_native_present_header_text(kNativePresentNonceHeader, nonce); !s.ok()) return Err{s.error()};
  auto s = parse_native_present_header_id(kNativePresentSessionHeader, *session);
  if (!s.ok()) return Err{s.error()};
  auto n = parse_native_present_header_id(kNativePresentNonceHeader, *nonce);
  if (!n.ok()) return Err{n.error()};
  return NativePresentHandoff{*s, *n};
}

}  // namespace qv
