// Temporal stacks in a Live run: which stacks the run can keep the history of, the ordinals it
// renders before its first frame, and that frame against the one the preview path renders
// after the frames before it.
#include <thread>

#include "../commands/animation_frames.hpp"
#include "document/layer_composite.hpp"
#include "json/text.hpp"
#include "live/live_render_pump_temporal.hpp"
#include "live_pump_fixture.hpp"

namespace qv {
namespace {

using namespace testing;

std::vector<std::uint32_t> ordinal_range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t o = from; o < to; ++o) out.push_back(o);
  return out;
}

std::vector<std::uint32_t> joined(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LivePreroll, RendersTheSixteenOrdinalsBeforeTheStartAroundTheLoop) {
  struct Case {
    std::uint32_t current, frames;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {5, 120, joined(ordinal_range(109, 120), ordinal_range(0, 5))},
      {3, 10, joined(ordinal_range(3, 10), ordinal_range(0, 3))},
      {40, 120, ordinal_range(24, 40)},
      {0, 17, ordinal_range(1, 17)},
      {0, 16, ordinal_range(0, 16)},
      {0, 1, {0}},
  };
  for (const auto& c : cases) {
    auto got = live_render_pump_preroll_ordinals(c.current, c.frames);
    EXPECT_EQ(got, c.expected) << c.current << " of " << c.frames;
  }
}

std::vector<document::StackItem> stack_of(const std::string& items) {
  auto v = json::parse("[" + items + "]");
  EXPECT_TRUE(v.ok());
  auto read = document::stack_item_from_value(*v);
  EXPECT_TRUE(read.ok()) << items;
  return read.ok() ? std::move(*read) : std::vector<document::StackItem>{};
}

TEST(LiveTemporalStacks, TheRunKeepsKnownTemporalEffectsOnly) {
  const struct {
    std::string items;
    bool unkept;
  } cases[] = {
      {effect("e", "temporal_frame_echo", "{}"), false},
      {effect("m", "temporal_motion_trails", R"({"usesTemporalFrames":true})"), false},
      {effect("x", "temporal_unknown", "{}"), true},
      {effect("b", "blur", R"({"temporalMode":true})"), true},
      {effect("b", "blur", R"({"temporalMode":"on"})"), false},
      {effect("b", "blur", R"({"temporal":{"frames":true}})"), true},
      {R"({"kind":"effect","id":"x","type":"temporal_unknown","enabled":false,"order":0,"parameters":{}})", false},
      {R"({"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)" + effect("x", "temporal_unknown", "{}") +
           "]}",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(live_stack_needs_unkept_temporal_frames(stack_of(c.items)), c.unkept) << c.items;
}

TEST(LiveTemporalStacks, HistoryOverTheBudgetIsRefusedWithItsSize) {
  std::string echoes, trails;
  for (int i = 0; i < 9; ++i) {
    echoes += std::string(i ? "," : "") + effect("e" + std::to_string(i), "temporal_frame_echo", "{}");
    trails += std::string(i ? "," : "") + effect("t" + std::to_string(i), "temporal_motion_trails", "{}");
  }
  auto first_eight = stack_of(echoes);
  const auto nine = first_eight;
  first_eight.pop_back();
  // 1920 x 1080 x 4 x 16 bytes a site: eight fit in 1 GiB, nine do not.
  EXPECT_TRUE(check_live_temporal_history_budget(first_eight, 1920, 1080).ok());
  auto over = check_live_temporal_history_budget(nine, 1920, 1080);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "Resident temporal sites require 1194393600 GPU bytes, exceeding the Live history budget of 1073741824 bytes");
  // Sites that keep their previous frame only hold one frame each.
  EXPECT_TRUE(check_live_temporal_history_budget(stack_of(trails), 1920, 1080).ok());
}

// A 6 x 4 canvas whose inverted top bit plane fades in over two seconds at 10 frames a second,
// with a frame echo three frames back on top: every frame shows a different earlier one.
class LiveTemporalPump : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_canvas(h, 6, 4, {200, 101, 51, 255});
    s = open_live_session();
  }
  void TearDown() override {
    end_live_runs(h);
    withdraw_native_presenter();
  }

  std::string fade() const { return bit_plane("fade", "invert", 7, R"(,"order":-1)"); }
  std::string echo() const {
    return effect("echo", "temporal_frame_echo", R"({"delay":3,"blend":1,"decay":1,"mode":"mix"})");
  }
  std::string timeline() const { return project(2, 10, ramp("fade", "opacity", "0", "1", 2)); }

  // Frames `frames` of the preview path, rendered in order on one history from frame 0.
  std::vector<Bytes> preview(const std::string& items, const std::string& frames) {
    auto answer = h.call("render_animation_preview_frames", R"({"project":)" + timeline() + R"(,"items":[)" + items +
                                                                R"(],"previewScale":1,"frameNumbers":[)" + frames + "]}");
    EXPECT_EQ(answer->kind, Answer::Kind::Bytes) << answer->text;
    std::vector<Bytes> out;
    const Bytes& b = answer->bytes;
    std::uint32_t count = 0;
    std::memcpy(&count, b.data(), 4);
    for (std::size_t at = 4, i = 0; i < count; ++i) {
      std::uint32_t length = 0;
      std::memcpy(&length, b.data() + at + 5, 4);
      out.push_back(preview_image(b.data() + at + 9, length).pixels);
      at += 9 + length;
    }
    return out;
  }

  // The first frame of a run started at ordinal 5, one frame a second so that it stays in the
  // presenter's slot; with it the run's status at that moment. `controls` is a snapshot of
  // control values the page sends before the run is armed.
  std::pair<Bytes, json::Value> first_live_frame(bool preroll, const std::string& controls = "") {
    const std::string request = R"({"request":{"project":)" + timeline() + R"(,"effects":[)" + fade() + "," + echo() +
                                R"(],"scale":1,"startTimeSeconds":0.5,"targetFps":1,"temporalPreroll":)" +
                                (preroll ? "true" : "false") + R"(,"nativePresentSession":)" + std::to_string(s.session) +
                                R"(,"nativePresentEpoch":)" + std::to_string(s.epoch) +
                                R"(,"nativePresentHandoffNonce":)" + std::to_string(s.nonce) + "}}";
    const auto prepared = parsed(answer_text(h, "prepare_live_render_pump", request));
    const std::uint64_t id = u64_at(prepared, "runId");
    EXPECT_NE(id, 0u) << json::write_compact(prepared);
    if (!controls.empty())
      EXPECT_EQ(answer_text(h, "update_live_render_pump_audio_overrides",
                            R"({"runId":)" + std::to_string(id) + R"(,"revision":1,"overrides":)" + controls + "}"),
                "true");
    EXPECT_EQ(answer_text(h, "arm_live_render_pump", R"({"runId":)" + std::to_string(id) + "}"), "true");
    auto& run = *h.app.state().get<LiveRenderPumpRuntimeState>().runs.at(id);
    for (int tries = 0; tries < 250; ++tries) {
      if (auto last = snapshot_last_live_render_pump_frame(run)) {
        EXPECT_EQ(last->sequence, 1u);
        EXPECT_EQ(last->authored_ordinal, 5u);
        json::Value status = parsed(answer_text(h, "get_live_render_pump_status", "{}"));
        auto presenter = native_presenter_shared();
        std::lock_guard l(presenter->mailbox_lock);
        if (presenter->mailbox) return {presenter->mailbox->payload, status};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ADD_FAILURE() << "no Live frame";
    return {};
  }

  Harness h;
  LiveSession s;
};

TEST_F(LiveTemporalPump, APrerolledFirstFrameEqualsThePreviewPathsFrameAfterTheOnesBeforeIt) {
  const auto plain = preview(fade(), "2,5");
  const auto echoed = preview(fade() + "," + echo(), "0,1,2,3,4,5");
  ASSERT_EQ(echoed.size(), 6u);
  ASSERT_NE(plain[0], plain[1]);
  ASSERT_EQ(echoed[5], plain[0]) << "the preview's frame 5 echoes frame 2";

  const auto [prerolled, status] = first_live_frame(true);
  EXPECT_EQ(prerolled, echoed[5]);
  const json::Value* counters = status.find("counters");
  ASSERT_NE(counters, nullptr) << json::write_compact(status);
  // Sixteen pre-roll frames and the first frame each copy the echo's frame into its ring, and
  // only the first one counts as rendered.
  EXPECT_EQ(u64_at(*counters, "temporalHistoryRingCopies"), 17u);
  EXPECT_EQ(u64_at(*counters, "temporalHistoryRingCopyBytes"), 17u * 6 * 4 * 4);
  EXPECT_EQ(u64_at(*counters, "renderedFrames"), 1u);

  // Without the pre-roll the first frame has no history and shows itself.
  const auto [cold, cold_status] = first_live_frame(false);
  EXPECT_EQ(cold, plain[1]);
  EXPECT_EQ(u64_at(*cold_status.find("counters"), "temporalHistoryRingCopies"), 1u);
}

// Control values already set when the run starts hold through the pre-roll too, so the history
// the first frame echoes is the controlled look and not the track's.
TEST_F(LiveTemporalPump, ThePrerollRendersWithTheControlValuesAlreadySet) {
  const std::string held = R"([{"targetId":"fade","parameterPath":"opacity","value":1}])";
  const Bytes cold = first_live_frame(false, held).first;
  const Bytes prerolled = first_live_frame(true, held).first;
  EXPECT_EQ(prerolled, cold);
  EXPECT_NE(prerolled, preview(fade() + "," + echo(), "0,1,2,3,4,5").back());
}

TEST_F(LiveTemporalPump, AnUnkeptTemporalStackIsIneligible) {
  const std::string request = live_request(s, "[" + effect("x", "temporal_unknown", "{}") + "]");
  EXPECT_EQ(answer_text(h, "prepare_live_render_pump", request), R"({"prepared":false,"reason":"ineligible"})");
}

}  // namespace
}  // namespace qv
