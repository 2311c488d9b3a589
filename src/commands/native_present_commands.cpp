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

CommandResult set_native_present_viewport(const CommandCall& call) {
  QV_TRY(payload_value, arg<json::Value>(call, "payload"));
  QV_TRY(session, arg<std::uint64_t>(call, "expectedSession"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "handoffNonce"));
  auto payload = native_viewport_payload_from_value(*payload_value);
  if (!payload.ok())
    return Err{"invalid args `payload` for command `" + std::string(call.command) + "`: " + payload.error()};
  (void)offer_native_present_viewport({*session, *nonce}, *payload);
  return Reply(json::Value(nullptr));
}

CommandResult clear_pending_native_frame(const CommandCall& call) {
  QV_TRY(session, arg<std::uint64_t>(call, "expectedSession"));
  QV_TRY(epoch, arg<std::uint64_t>(call, "expectedEpoch"));
  QV_TRY(nonce, arg<std::uint64_t>(call, "expectedHandoffNonce"));
  QV_TRY(drain, arg<bool>(call, "drainBeforeClear"));
  auto& l = native_present_lifecycle();
  // Null: the caller no longer owns native presentation. Otherwise the epoch it cleared to.
  auto check_and_clear = [&](bool clear) -> std::optional<Reply> {
    std::lock_guard gate(native_present_lifecycle_gate());
    std::unique_lock write(native_present_identity_lock());
    if (l.session.load() != *session || l.admitted_handoff_nonce.load() != *nonce) return Reply(json::Value(nullptr));
    const std::uint64_t current = l.epoch.load();
    if (current != *epoch)
      return Reply(JsonText{R"({"cleared":false,"epoch":)" + std::to_string(current) + "}"});
    if (!clear) return std::nullopt;
    return Reply(JsonText{R"({"cleared":true,"epoch":)" + std::to_string(begin_native_present_epoch()) + "}"});
  };
  if (!*drain) return *check_and_clear(true);
  if (auto answer = check_and_clear(false)) return std::move(*answer);
  if (auto drained = drain_native_presenter(*session, std::chrono::steady_clock::now() + std::chrono::seconds(5));
      !drained.ok())
    return Err{drained.error()};
  return *check_and_clear(true);
}

}  // namespace qv::commands
