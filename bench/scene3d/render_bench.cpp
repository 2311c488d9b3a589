// The mesh renderer over a picture in main memory, warm (pipelines built, caches filled): the
// library's cube and a 96-segment sphere, at 1 and 4 samples, at 320 x 320 and 1280 x 720. No
// peer renders these scenes and the renderer has no CPU path, so each is set against the floor:
// a copy of the same bytes in and out. On lavapipe the figures are reported, never gated.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "../median_reporter.hpp"
#include "gpu/context.hpp"
#include "scene3d/library.hpp"
#include "scene3d/scene_render.hpp"
#include "state/asset_store.hpp"

using namespace qv;

namespace {

constexpr std::pair<std::uint32_t, std::uint32_t> kSizes[] = {{320, 320}, {1280, 720}};

document::Scene3DDescriptor scene_of(const char* kind, const char* id, std::uint32_t samples) {
  auto store = create_asset_store();
  auto scene = scene3d::build_scene3d_library_item(kind, id, *store);
  if (!scene.ok()) std::abort();
  scene->render.msaa_samples = samples;
  scene->environment.background = "input";
  return *scene;
}

void render(benchmark::State& state, const char* kind, const char* id) {
  if (!gpu::shared_gpu_device().ok()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const auto [w, h] = kSizes[state.range(0)];
  const auto scene = scene_of(kind, id, std::uint32_t(state.range(1)));
  const Bytes below(std::size_t(w) * h * 4, 90);
  const auto store = create_asset_store();
  // The first frame builds pipelines and fills the mesh and environment caches.
  for (int i = 0; i < 2; ++i)
    if (auto warm = scene3d::render_scene3d_item(scene, below, w, h, store, std::nullopt); !warm.ok()) {
      state.SkipWithError(warm.error().c_str());
      return;
    }
  for (auto _ : state) {
    auto out = scene3d::render_scene3d_item(scene, below, w, h, store, std::nullopt);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Cube(benchmark::State& state) { render(state, "shape", "cube"); }
void BM_Sphere(benchmark::State& state) { render(state, "material", "matte_plastic"); }

// The floor: the picture copied in and the result copied out, as the render's readback does.
void BM_CopyFloor(benchmark::State& state) {
  const auto [w, h] = kSizes[state.range(0)];
  const Bytes in(std::size_t(w) * h * 4, 90);
  Bytes mid(in.size()), out(in.size());
  for (auto _ : state) {
    std::memcpy(mid.data(), in.data(), in.size());
    std::memcpy(out.data(), mid.data(), mid.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void scene_args(benchmark::internal::Benchmark* b) {
  for (int size : {0, 1})
    for (int samples : {1, 4}) b->Args({size, samples});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);
}

BENCHMARK(BM_Cube)->Apply(scene_args);
BENCHMARK(BM_Sphere)->Apply(scene_args);
BENCHMARK(BM_CopyFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& m = reporter.medians;
  std::printf("\nmedians over the copy floor (render / copy of the same bytes)\n");
  for (int size : {0, 1}) {
    const auto floor = m.find("BM_CopyFloor/" + std::to_string(size));
    for (const char* which : {"BM_Cube", "BM_Sphere"})
      for (int samples : {1, 4}) {
        const auto key = std::string(which) + "/" + std::to_string(size) + "/" + std::to_string(samples);
        const auto it = m.find(key);
        if (it == m.end() || floor == m.end()) continue;
        std::printf("%-10s %4ux%-4u %d sample(s): %8.2f ms, %6.0fx the floor\n", which + 3, kSizes[size].first,
                    kSizes[size].second, samples, it->second, it->second / floor->second);
      }
  }
  return 0;
}
