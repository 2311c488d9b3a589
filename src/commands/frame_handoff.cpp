#include "commands/frame_handoff.hpp"

#include <atomic>
#include <span>

#include "logging/logging.hpp"
#include "render/render_request.hpp"

namespace qv::commands {

namespace {

constexpr std::size_t kDeliveryByte = 17;
constexpr std::uint8_t kInline = 0;
constexpr std::uint8_t kHandedOver = 2;

// The page matches a slot's answer with its file; one render at a time per page, so a byte of
// slots never wraps onto a file still on its way.
std::atomic<std::uint8_t> next_slot{0};

}  // namespace

Bytes hand_over_frame(Bytes frame, AppHandle& app, std::string_view window_label) {
  if (frame.size() <= kFrameHeaderSize || frame[kDeliveryByte] != kInline) return frame;
  const std::uint8_t slot = next_slot.fetch_add(1, std::memory_order_relaxed);
  auto handed = app.hand_over_to_page(window_label, slot, std::span(frame).subspan(kFrameHeaderSize));
  if (!handed.ok()) {
    log::debug("quorvane::render", "frame answered inline", {{"reason", handed.error()}});
    return frame;
  }
  Bytes answer(frame.begin(), frame.begin() + kFrameHeaderSize);
  answer[kDeliveryByte] = kHandedOver;
  answer.push_back(slot);
  return answer;
}

}  // namespace qv::commands
