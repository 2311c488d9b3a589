#include "commands/frame_handoff.hpp"

#include <atomic>

#include "logging/logging.hpp"

namespace qv::commands {

namespace {

constexpr std::uint8_t kHandedOver = 2;

// Slots for callers that name none; one render at a time per page, so a byte of slots never
// wraps onto a file still on its way.
std::atomic<std::uint8_t> next_slot{0};

}  // namespace

Result<Bytes> hand_over_frame(const FrameAnswer& frame, std::optional<std::uint8_t> slot_asked, AppHandle& app,
                              std::string_view window_label) {
  const std::uint8_t slot = slot_asked ? *slot_asked : next_slot.fetch_add(1, std::memory_order_relaxed);
  auto handed = app.hand_over_to_page(window_label, slot, frame.size(),
                                      [&frame](std::span<std::uint8_t> into) { return frame.write(into); });
  if (!handed.ok()) {
    log::debug("quorvane::render", "frame answered inline", {{"reason", handed.error()}});
    return frame.encode();
  }
  const auto head = frame.header();
  Bytes answer(head.begin(), head.end());
  answer.back() = kHandedOver;
  answer.push_back(slot);
  return answer;
}

}  // namespace qv::commands
