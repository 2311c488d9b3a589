// The Canvas Output frame queue: producers enqueue RGBA frames under a candidate id, their
// resolver publishes or drops them, and the output page takes the presented frame as raw bytes
// (18-byte header, then the pixels).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/realtime_output.hpp"

namespace qv {

// Milliseconds since the Unix epoch, anchored once and then advanced by the monotonic clock.
double realtime_output_clock_ms();

// The wire form: width u32, height u32, P3 flag, presentation sequence u64 (0 while queued), 0,
// then the pixels; little-endian.
Bytes encode_realtime_output_frame_payload(std::uint32_t width, std::uint32_t height, bool display_p3,
                                           std::span<const std::uint8_t> rgba);

enum class EnqueueOutcome { Queued, NotAccepted, QueueFull };

Result<EnqueueOutcome> enqueue_realtime_output_frame(RealtimeOutputState& state, std::uint64_t target_activation,
                                                     std::string_view candidate, std::uint64_t owner_kind,
                                                     std::uint64_t owner_run_id, std::uint32_t width,
                                                     std::uint32_t height, bool display_p3,
                                                     std::span<const std::uint8_t> rgba);

// Who may resolve a frame: the page's render path, or the pump run that owns it.
struct FrameResolver {
  std::optional<std::uint64_t> pump_run;  // absent: the interface
};

struct PublishedFrame {
  std::uint64_t presentation_sequence = 0;
  bool slot_was_empty = false;
};

Result<std::optional<PublishedFrame>> resolve_queued_realtime_output_frame(RealtimeOutputState& state,
                                                                           std::string_view candidate, bool accepted,
                                                                           FrameResolver resolver);
// The interface's resolution; tells the output page when the presented slot was empty.
Result<bool> publish_realtime_output_frame(AppHandle& app, RealtimeOutputState& state, std::string_view candidate,
                                           bool accepted);

struct FrameTake {
  std::uint64_t activation = 0;
  std::string document;
  std::uint64_t nonce = 0;
  std::uint64_t after_sequence = 0;
};
// The presented frame in wire form, or no bytes when none is due for these identities.
Result<Bytes> take_realtime_output_frame(RealtimeOutputState& state, const FrameTake& take);

// Clears everything queued or presented and reopens the output; answers whether it accepts
// frames again.
Result<bool> invalidate_realtime_output_frames(AppHandle& app, RealtimeOutputState& state);

// A finished pump run's frames leave the queue.
Status<> discard_realtime_output_frames_of_run(RealtimeOutputState& state, std::uint64_t run_id);

// The Live render pump's side: stages one rendered frame of run `run_id` under its candidate
// "live-render-pump:{run}:{sequence}", for the activation the pump targets.
Result<EnqueueOutcome> stage_live_render_pump_frame(RealtimeOutputState& state, std::uint64_t target_activation,
                                                    std::uint64_t run_id, std::uint64_t sequence,
                                                    std::uint32_t width, std::uint32_t height, bool display_p3,
                                                    std::span<const std::uint8_t> rgba);
// Publishes a staged frame of that run and tells the output page as the interface's
// resolution does; answers the presentation sequence when it was published.
Result<std::optional<std::uint64_t>> publish_live_render_pump_frame(AppHandle& app, RealtimeOutputState& state,
                                                                    std::uint64_t run_id, std::uint64_t sequence);

}  // namespace qv
