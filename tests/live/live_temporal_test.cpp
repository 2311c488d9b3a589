// Temporal stacks in a Live run: which stacks the run can keep the history of, the ordinals it
// renders before its first frame, and that frame against the one the preview path renders
// after the frames before it.
#include <thread>

#include "../commands/animation_frames.hpp"
#include "document/layer_composite.hpp"
#include "json/text.hpp"
#include "live/live_render_pump_temporal.hpp"
#include "live_pump_fixture.hpp"
#include "video/video_source.hpp"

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

std::string echoes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + effect("e" + std::to_string(i), "temporal_frame_echo", "{}");
  return out;
}

class ResidentTemporalGpu : public ::testing::Test {
 protected:
  void TearDown() override { live_gpu_faults() = {}; }
};

TEST_F(ResidentTemporalGpu, EachRefusalNamesWhatTheRunCannotHold) {
  const std::string trails = effect("t", "temporal_motion_trails", "{}");
  const struct {
    std::string items;
    std::uint32_t width, height;
    LiveGpuFaults faults;
    std::string refusal;  // empty: accepted
  } cases[] = {
      // 1920 x 1080 x 4 x 16 bytes a site: eight fit in 1 GiB, nine do not.
      {echoes(8), 1920, 1080, {}, ""},
      {echoes(9), 1920, 1080, {},
       "Resident temporal sites require 1194393600 GPU bytes, exceeding the Live history budget of 1073741824 bytes"},
      // A site that keeps its previous frame only holds one frame.
      {trails + "," + echoes(7), 1920, 1080, {}, ""},
      {trails, 64, 48, {.context_error = "no Vulkan adapter"}, "GPU context initialization failed: no Vulkan adapter"},
      {trails, 64, 48, {.pipeline_error = "shader rejected"}, "GPU temporal pipeline initialization failed: shader rejected"},
      // The smaller of the two limits bounds one site: 64 x 48 x 4 x 16 = 196608 bytes.
      {echoes(1), 64, 48, {.max_buffer_size = 1u << 30, .max_storage_binding_size = 196607},
       "Resident temporal site e0 requires 196608 GPU bytes at 64x48, exceeding device limits (buffer "
       "1073741824, storage binding 196607)"},
      {echoes(1), 64, 48, {.max_buffer_size = 196607, .max_storage_binding_size = 1u << 30},
       "Resident temporal site e0 requires 196608 GPU bytes at 64x48, exceeding device limits (buffer "
       "196607, storage binding 1073741824)"},
      {echoes(1), 64, 48, {.max_buffer_size = 196608, .max_storage_binding_size = 196608}, ""},
  };
  for (const auto& c : cases) {
    live_gpu_faults() = c.faults;
    auto got = acquire_resident_temporal_gpu(collect_resident_temporal_sites(stack_of(c.items), c.width, c.height));
    EXPECT_EQ(got.ok() ? "" : got.error(), c.refusal) << c.items.substr(0, 80);
  }
  live_gpu_faults() = {.max_buffer_size = UINT64_MAX, .max_storage_binding_size = UINT64_MAX};
  const std::vector<ResidentTemporalSite> huge{{"a", 0xFFFFFFFF, 0xFFFFFFFF, 16}},
      two_halves{{"a", 1u << 31, 1u << 30, 1}, {"b", 1u << 31, 1u << 30, 1}};
  EXPECT_EQ(acquire_resident_temporal_gpu(huge).error(),
            "Resident temporal history size overflowed for site a at 4294967295x4294967295 with 16 retained frames");
  EXPECT_EQ(acquire_resident_temporal_gpu(two_halves).error(), "Resident temporal aggregate storage size overflowed");
}

// Sites carry their item's id and the render size, never more than 16384 a side.
TEST(LiveTemporalStacks, SitesAreSizedAtTheRenderSizeWithinTheLargestSide) {
  const auto items = stack_of(effect("e", "temporal_frame_echo", "{}") + "," + effect("t", "temporal_motion_trails", "{}"));
  const struct {
    std::uint32_t width, height, site_width, site_height;
  } cases[] = {{1920, 1080, 1920, 1080}, {16384, 100, 16384, 100}, {32768, 1000, 16384, 500}, {20000, 40000, 8192, 16384}};
  for (const auto& c : cases) {
    const auto sites = collect_resident_temporal_sites(items, c.width, c.height);
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(std::tuple(sites[0].key, sites[0].width, sites[0].height, sites[0].retained_frames),
              std::tuple(std::string("e"), c.site_width, c.site_height, 16u));
    EXPECT_EQ(std::tuple(sites[1].key, sites[1].width, sites[1].height, sites[1].retained_frames),
              std::tuple(std::string("t"), c.site_width, c.site_height, 1u));
  }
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

// A GPU that cannot hold the history refuses the run before anything is registered; once it
// can, the same request prepares.
TEST_F(LiveTemporalPump, AGpuThatCannotHoldTheHistoryMakesTheRunIneligible) {
  const std::string request = live_request(s, "[" + fade() + "," + echo() + "]");
  const LiveGpuFaults faults[] = {
      {.context_error = "no Vulkan adapter"},
      {.pipeline_error = "shader rejected"},
      {.max_storage_binding_size = 6 * 4 * 4 * 16 - 1},
  };
  for (const auto& f : faults) {
    live_gpu_faults() = f;
    EXPECT_EQ(answer_text(h, "prepare_live_render_pump", request), R"({"prepared":false,"reason":"ineligible"})");
  }
  live_gpu_faults() = {};
  EXPECT_NE(answer_text(h, "prepare_live_render_pump", request).find(R"("prepared":true)"), std::string::npos);
  // A stack without temporal effects asks nothing of the GPU.
  live_gpu_faults() = {.context_error = "no Vulkan adapter"};
  EXPECT_NE(answer_text(h, "prepare_live_render_pump", live_request(s, "[" + fade() + "]")).find(R"("prepared":true)"),
            std::string::npos);
  live_gpu_faults() = {};
}

// A stack showing a video the editor holds needs the GPU's video compositor; a video id the
// store does not hold asks nothing of it.
TEST_F(LiveTemporalPump, AVideoStackWithoutTheVideoCompositorIsIneligible) {
  (**h.app.state().get<VideoSourceStore>().sources.lock())["v1"] =
      std::make_shared<VideoSource>(VideoMetadata{}, "/tmp/clip.mp4", "ffmpeg");
  const auto video_layer = [](const std::string& id) {
    return effect("clip", "image", R"({"sourceKind":"video","videoId":")" + id + R"("})");
  };
  const std::string grouped = R"({"kind":"group","id":"g","name":"G","enabled":true,"order":0,"children":[)" +
                              video_layer("v1") + "]}";
  live_gpu_faults() = {.context_error = "no Vulkan adapter"};
  EXPECT_EQ(acquire_live_video_compositor_gpu().error(), "GPU context initialization failed: no Vulkan adapter");
  for (const auto& items : {video_layer("v1"), grouped})
    EXPECT_EQ(answer_text(h, "prepare_live_render_pump", live_request(s, "[" + items + "]")),
              R"({"prepared":false,"reason":"ineligible"})");
  EXPECT_NE(answer_text(h, "prepare_live_render_pump", live_request(s, "[" + video_layer("v2") + "]"))
                .find(R"("prepared":true)"),
            std::string::npos);
  live_gpu_faults() = {.pipeline_error = "shader rejected"};
  EXPECT_EQ(acquire_live_video_compositor_gpu().error(), "GPU video compositor initialization failed: shader rejected");
  live_gpu_faults() = {};
  EXPECT_TRUE(acquire_live_video_compositor_gpu().ok());
  EXPECT_NE(answer_text(h, "prepare_live_render_pump", live_request(s, "[" + video_layer("v1") + "]"))
                .find(R"("prepared":true)"),
            std::string::npos);
}

TEST_F(LiveTemporalPump, AnUnkeptTemporalStackIsIneligible) {
  const std::string request = live_request(s, "[" + effect("x", "temporal_unknown", "{}") + "]");
  EXPECT_EQ(answer_text(h, "prepare_live_render_pump", request), R"({"prepared":false,"reason":"ineligible"})");
}

}  // namespace
}  // namespace qv
