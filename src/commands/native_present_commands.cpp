#include "commands/native_present_commands.hpp"

#include "live/native_present_handoff.hpp"

namespace qv::commands {
namespace {

Result<NativePresentHandoff> call_handoff(const CommandCall& call) {
  return read_native_present_handoff_headers([&](std::string_view name) -> std::optional<std::string_view> {
    if (!call.headers) return std::nullopt;
    auto it = call.headers->find(std::string(name));
    if (it == call.headers->end()) return std::nullopt;
    return std::string_view(it->second);
  });
}

// Stale identities and a presenter that is not taking frames drop the frame quietly.
void hand_over(const NativePresentHandoff& id, const NativePresentBody& body, Bytes pixels) {
  if (!admit_native_present_handoff(id.session, id.handoff_nonce)) return;
  NativePresentFrame frame;
  frame.payload = std::move(pixels);
  frame.session = id.session;
  frame.handoff_nonce = id.handoff_nonce;
  frame.width = body.width;
  frame.height = body.height;
  frame.color_space = body.color_space;
  (void)enqueue_native_present_frame(std::move(frame));
}

}  // namespace

CommandResult get_native_present_lifecycle(const CommandCall&) {
  std::lock_guard gate(native_present_lifecycle_gate());
  std::shared_lock read(native_present_identity_lock());
  const auto& l = native_present_lifecycle();
  const std::uint64_t s = l.session.load();
  const bool presented_here = s != 0 && l.presented_session.load() == s;
  return Reply(JsonText{R"({"session":)" + std::to_string(s) + R"(,"epoch":)" + std::to_string(s ? l.epoch.load() : 0) +
                        R"(,"initialized":)" + (s ? "true" : "false") + R"(,"revealed":)" +
                        (s && l.revealed_session.load() == s ? "true" : "false") + R"(,"presentSequence":)" +
                        std::to_string(presented_here ? l.present_sequence.load() : 0) + R"(,"handoffNonce":)" +
                        std::to_string(presented_here ? l.presented_handoff_nonce.load() : 0) + "}"});
}

CommandResult native_present_frame(const CommandCall& call) {
  QV_TRY(id, call_handoff(call));
  if (!call.raw) return Err{std::string("native_present_frame expects a raw byte body")};
  QV_TRY(body, parse_native_present_frame_body(*call.raw));
  const auto from = call.raw->begin() + static_cast<std::ptrdiff_t>(body->pixels_at);
  hand_over(*id, *body, Bytes(from, from + static_cast<std::ptrdiff_t>(body->pixel_bytes)));
  return Reply(json::Value(nullptr));
}

CommandResult native_present_render_payload(const CommandCall& call) {
  QV_TRY(id, call_handoff(call));
  if (!call.raw) return Err{std::string("native_present_render_payload expects a raw byte body")};
  QV_TRY(body, parse_native_present_render_payload(*call.raw));
  const auto from = call.raw->begin() + static_cast<std::ptrdiff_t>(body->pixels_at);
  hand_over(*id, *body, Bytes(from, from + static_cast<std::ptrdiff_t>(body->pixel_bytes)));
  return Reply(json::Value(nullptr));
}

}  // namespace qv::commands
