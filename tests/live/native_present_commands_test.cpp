// The page's native frames as raw bodies: malformed bodies and identities are refused with
// their texts before anything is copied; a stale identity drops the frame quietly.
#include <cstring>

#include "live_pump_fixture.hpp"

namespace qv {
namespace {

using namespace testing;

// The pixel byte count is passed apart from w and h, so a case can declare one size and carry
// another. Width and height fill the first eight bytes in the machine's own byte order; everything
// else stays zero unless a flag is set.
Bytes frame_body(std::uint32_t w, std::uint32_t h, std::size_t pixel_bytes, std::size_t header = 9,
                 std::uint8_t flag = 0) {
  Bytes b(header + pixel_bytes, 0);
  std::memcpy(b.data(), &w, 4);
  std::memcpy(b.data() + 4, &h, 4);
  // Only the 18-byte header has a flag, in its last byte; for the 9-byte one that index would fall
  // among the pixels.
  if (header == 18) b[17] = flag;
  return b;
}

TEST(NativePresentCommands, FramesAreCheckedBeforeTheyReachThePresenter) {
  Harness h;
  const LiveSession s = open_live_session();
  // The identity is current, so each refusal in the two tables below can only come from the body.
  const std::map<std::string, std::string> id = {{std::string(kNativePresentSessionHeader), std::to_string(s.session)},
                                                 {std::string(kNativePresentNonceHeader), std::to_string(s.nonce)}};
  // The last case needs the overflow check: 2^31 x 2^31 x 4 is 2^64, which wraps to 0 in 64 bits
  // and would match its empty pixel part.
  const std::pair<Bytes, std::string> frames[] = {
      {Bytes(8, 0), "frame payload too short: 8 bytes (need at least 9)"},
      {frame_body(0, 4, 0), "degenerate frame dims: 0x4"},
      {frame_body(2, 2, 15), "frame byte length 15 != 2x2x4 (16)"},
      {frame_body(0x80000000u, 0x80000000u, 0), "frame dims overflow: 2147483648x2147483648"},
  };
  for (const auto& [body, error] : frames) EXPECT_EQ(raw_call(h, "native_present_frame", body, id).text, error);
  // The flag decides the length expected: 2 takes one byte after the header (19), 3 takes none
  // (18), 1 takes full pixels. The 0x2 case has the right length for flag 3, so its dimensions
  // alone refuse it.
  const std::pair<Bytes, std::string> payloads[] = {
      {Bytes(17, 0), "render payload too short: 17 bytes (need at least 18)"},
      {frame_body(2, 2, 2, 18, 2), "shared render ack length 20 != 19"},
      {frame_body(2, 2, 1, 18, 3), "native render ack length 19 != 18"},
      {frame_body(2, 2, 0, 18, 4), "unknown render transport flag: 4"},
      {frame_body(2, 2, 12, 18, 1), "render byte length 12 != 2x2x4 (16)"},
      {frame_body(0, 2, 0, 18, 3), "degenerate render frame dims: 0x2"},
  };
  for (const auto& [body, error] : payloads) EXPECT_EQ(raw_call(h, "native_present_render_payload", body, id).text, error);
  EXPECT_EQ(raw_call(h, "native_present_frame", frame_body(1, 1, 4), {}).text,
            "missing required x-quorvane-native-present-session request header");

  // A good frame lands in the mailbox; one of a retired nonce answers null and is dropped.
  EXPECT_EQ(raw_call(h, "native_present_frame", frame_body(3, 2, 24), id).text, "null");
  // No worker runs here to take the frame, so it stays in the mailbox to be looked at.
  auto presenter = native_presenter_shared();
  ASSERT_TRUE(presenter && presenter->mailbox);
  EXPECT_EQ(presenter->mailbox->width, 3u);
  // Admitting the next nonce retires the one in id. The 5x1 body is well formed (20 bytes) and
  // also answers null, so only the width still being 3 shows that it was dropped.
  ASSERT_TRUE(admit_native_present_handoff(s.session, s.nonce + 1));
  EXPECT_EQ(raw_call(h, "native_present_frame", frame_body(5, 1, 20), id).text, "null");
  EXPECT_EQ(presenter->mailbox->width, 3u);
  // Nothing has been presented, so the reported nonce is 0 although two were admitted.
  const std::string lifecycle = answer_text(h, "get_native_present_lifecycle", "{}");
  EXPECT_EQ(lifecycle, R"({"session":)" + std::to_string(s.session) + R"(,"epoch":)" + std::to_string(s.epoch) +
                           R"(,"initialized":true,"revealed":false,"presentSequence":0,"handoffNonce":0})");
  withdraw_native_presenter();
}

// The payload and the nonce member are spliced in as raw JSON, so a test can send an array of the
// wrong shape; the nonce text must bring its own leading comma.
std::string viewport(std::string_view nonce_key_value, std::uint64_t session, std::string_view payload) {
  return R"({"payload":)" + std::string(payload) + R"(,"expectedSession":)" + std::to_string(session) +
         std::string(nonce_key_value) + "}";
}

TEST(NativePresentCommands, ViewportsAndClearsFollowTheIdentity) {
  Harness h;
  const LiveSession s = open_live_session();
  auto presenter = native_presenter_shared();
  // Sixteen entries read by position: the fifth is x, the fourteenth the grid colour and the last
  // the grid line width. Their distinct values would expose a shifted field.
  const std::string array = "[0,0,800,600,10.5,20,640,480,2,[0,0,0,1],[1,1,1,1],32,[0.1,0.1,0.1,1],[1,1,1,0.2],40,3]";
  const std::string nonce = R"(,"handoffNonce":)" + std::to_string(s.nonce);
  EXPECT_EQ(answer_text(h, "set_native_present_viewport", viewport(nonce, s.session, array)), "null");
  ASSERT_TRUE(presenter->pending_viewport);
  EXPECT_DOUBLE_EQ(presenter->pending_viewport->payload.x, 10.5);
  EXPECT_FLOAT_EQ(presenter->pending_viewport->payload.grid_color[3], 0.2f);
  EXPECT_DOUBLE_EQ(presenter->pending_viewport->payload.grid_line_width, 3);
  EXPECT_TRUE(answer_text(h, "set_native_present_viewport", viewport(nonce, s.session, "[1,2,3]"))
                  .starts_with("invalid args `payload` for command `set_native_present_viewport`"));
  // The accepted viewport is still pending; left there, it would hide whether the next one was
  // dropped.
  presenter->pending_viewport.reset();
  EXPECT_EQ(answer_text(h, "set_native_present_viewport", viewport(nonce, s.session + 1, array)), "null");
  EXPECT_FALSE(presenter->pending_viewport);  // another session's viewport is dropped

  auto clear = [&](std::uint64_t session, std::uint64_t epoch, bool drain) {
    return answer_text(h, "clear_pending_native_frame",
                       R"({"expectedSession":)" + std::to_string(session) + R"(,"expectedEpoch":)" + std::to_string(epoch) +
                           R"(,"expectedHandoffNonce":)" + std::to_string(s.nonce) + R"(,"drainBeforeClear":)" +
                           (drain ? "true" : "false") + "}");
  };
  // A foreign session gets null, while a wrong epoch gets a refusal carrying the current epoch.
  // Each successful clear advances the epoch by one, so the next call must name the new one.
  EXPECT_EQ(clear(s.session + 1, s.epoch, false), "null");
  EXPECT_EQ(clear(s.session, s.epoch + 1, false), R"({"cleared":false,"epoch":)" + std::to_string(s.epoch) + "}");
  EXPECT_EQ(clear(s.session, s.epoch, false), R"({"cleared":true,"epoch":)" + std::to_string(s.epoch + 1) + "}");
  EXPECT_EQ(clear(s.session, s.epoch + 1, true), R"({"cleared":true,"epoch":)" + std::to_string(s.epoch + 2) + "}");
  // A Live run of the old epoch finds no transport any more.
  EXPECT_FALSE(is_native_present_identity_current(s.session, s.epoch, s.nonce));
  withdraw_native_presenter();
  // Session and epoch both match here, so the error comes from the withdrawn presenter alone.
  EXPECT_EQ(clear(s.session, s.epoch + 2, true), "native presentation mailbox is unavailable");
}

// A main loop that discards what is posted to it (as one does while it shuts down).
struct DiscardingApp : FakeApp {
  // The function is destroyed without having run, so the probe's answer cannot come from the task
  // itself.
  void post_to_main(std::function<void()>) override {}
};

TEST(NativePresentCommands, AProbeTheMainThreadDiscardsIsReportedAtOnce) {
  // Destruction runs in reverse order, so the dispatcher goes before the app and runtime it was
  // built on.
  DiscardingApp app;
  TaskRuntime runtime{1, 1};
  Dispatcher dispatcher{app, runtime};
  const std::pair<std::string, std::string> probes[] = {
      {"get_native_present_health", "native presenter health main-thread task was dropped"},
      {"get_native_present_diagnostics", "native presenter diagnostics main-thread task was dropped"},
  };
  for (const auto& [command, text] : probes) {
    Invocation inv;
    inv.command = command;
    inv.window_label = "main";
    inv.body = {'{', '}'};
    std::promise<Answer> promise;
    // The promise is captured by reference; waiting on its future below keeps it alive until the
    // answer is set.
    inv.respond = [&promise](Answer a) { promise.set_value(std::move(a)); };
    ASSERT_TRUE(dispatcher.handle_invocation(std::move(inv)));
    EXPECT_EQ(promise.get_future().get().text, text);
  }
}

}  // namespace
}  // namespace qv
