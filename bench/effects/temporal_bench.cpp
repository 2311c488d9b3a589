// Each temporal effect at 3840 x 2160 rendered frame after frame as the serial render of an
// animation does it: the site's earlier frames taken from the history ring (filled to its 16
// frames first), the effect's CPU entry through the CPU dispatcher, the frame it saw joining the
// ring. Against the same effect without history: the same call on a site's first frame, where
// every member hands back a copy of its frame (the temporal data mosh and the temporal motion
// trails run on the GPU only, so their rows need the GPU; on lavapipe that is the CPU too).
// Frames move: a textured picture slid 3 pixels a frame. Ratios of medians are printed at the
// end; run with --benchmark_repetitions=5, QUORVANE_DISABLE_GPU=1 for the CPU walk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../median_reporter.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/temporal_context.hpp"
#include "state/temporal_frame.hpp"

namespace qv {
namespace {

constexpr std::uint32_t kW = 3840, kH = 2160;
// One more than the ring holds, so every earlier frame the effect reads is its own buffer.
constexpr std::size_t kDistinctFrames = kMaxTemporalHistoryFrames + 1;

using Frame = std::shared_ptr<const Bytes>;

const std::vector<Frame>& moving_frames() {
  static const std::vector<Frame> frames = [] {
    const std::size_t wide = kW + 3 * kDistinctFrames;
    std::vector<std::uint8_t> base(wide * kH * 4);
    std::mt19937 rng(11);
    for (std::size_t y = 0; y < kH; ++y)
      for (std::size_t x = 0; x < wide; ++x) {
        std::uint8_t* px = &base[(y * wide + x) * 4];
        const std::uint32_t noise = rng();
        px[0] = std::uint8_t(x * 255 / wide + (noise & 15));
        px[1] = std::uint8_t(y * 255 / kH + ((noise >> 4) & 15));
        px[2] = std::uint8_t(((x / 64 + y / 64) & 1) * 160 + ((noise >> 8) & 63));
        px[3] = 255;
      }
    std::vector<Frame> out;
    for (std::size_t t = 0; t < kDistinctFrames; ++t) {
      auto frame = std::make_shared<Bytes>(std::size_t(kW) * kH * 4);
      for (std::size_t y = 0; y < kH; ++y)
        std::memcpy(frame->data() + y * kW * 4, &base[(y * wide + 3 * t) * 4], std::size_t(kW) * 4);
      out.push_back(std::move(frame));
    }
    return out;
  }();
  return frames;
}

struct Member {
  const char* type;
  const char* parameters;
};
// Their defaults, with the history members reading as many frames as the ring holds.
constexpr Member kMembers[] = {
    {"temporal_data_mosh", "{}"},
    {"temporal_rgb_delay", R"({"shiftX":1})"},
    {"temporal_slit_scan", "{}"},
    {"temporal_difference", "{}"},
    {"temporal_frame_echo", R"({"delay":16})"},
    {"temporal_time_shear", R"({"depth":16})"},
    {"temporal_pixel_smear", "{}"},
    {"temporal_motion_trails", "{}"},
    {"temporal_feedback_warp", "{}"},
    {"temporal_long_exposure", R"({"frames":16})"},
    {"temporal_freeze_holdout", "{}"},
    {"temporal_phosphor_persistence", R"({"frames":16})"},
};

// One frame of the site: its history from the ring (none when `with_history` is false), the
// effect, then the frame it saw joins the ring as the serial render commits it.
class Site {
 public:
  Site(const Member& m, bool with_history)
      : type_(m.type), parameters_(json::parse(m.parameters).value()), with_history_(with_history) {}

  Result<CpuEffectOutput> frame() {
    const Frame& input = moving_frames()[t_ % kDistinctFrames];
    const TemporalHistory history = with_history_ ? temporal_history_inputs(ring_) : TemporalHistory{};
    const auto found = history.find(key_);
    const CpuEffectCall call{.effect_type = type_,
                             .pixels = *input,
                             .width = kW,
                             .height = kH,
                             .reference_width = kW,
                             .reference_height = kH,
                             .parameters = parameters_,
                             .effect_id = id_,
                             .history = found == history.end() ? std::span<const TemporalFrame>{}
                                                               : std::span<const TemporalFrame>(found->second)};
    auto out = dispatch_effect_cpu(call);
    push_temporal_history(ring_, t_++, {{key_, TemporalFrame{input, kW, kH}}});
    return out;
  }

 private:
  std::string type_;
  json::Value parameters_;
  bool with_history_;
  std::string id_ = "site", key_ = temporal_site_key("site");
  TemporalHistoryRing ring_;
  std::uint32_t t_ = 0;
};

void run(benchmark::State& state, const Member& m, bool with_history) {
  Site site(m, with_history);
  for (std::size_t k = 0; k < kMaxTemporalHistoryFrames; ++k)
    if (auto out = site.frame(); !out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
  for (auto _ : state) {
    auto out = site.frame();
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->pixels.data());
  }
}

std::string steady_name(const Member& m) { return std::string(m.type) + "_4K"; }
std::string first_name(const Member& m) { return std::string(m.type) + "_first_frame_4K"; }

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  for (const auto& m : qv::kMembers) {
    benchmark::RegisterBenchmark(qv::steady_name(m).c_str(), qv::run, m, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(qv::first_name(m).c_str(), qv::run, m, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  qv::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n3840x2160, history at its steady state against the first frame (goal: at most 1.5x):\n");
  for (const auto& m : qv::kMembers) {
    const auto steady = reporter.medians.find(qv::steady_name(m));
    const auto first = reporter.medians.find(qv::first_name(m));
    if (steady == reporter.medians.end() || first == reporter.medians.end() || first->second <= 0) continue;
    std::printf("  %-30s %8.2f ms %8.2f ms %6.2fx\n", m.type, steady->second, first->second,
                steady->second / first->second);
  }
}
