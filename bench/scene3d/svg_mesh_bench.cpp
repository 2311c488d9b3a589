// Building the mesh of an SVG node: the library's monogram and wordmark filled, as they ship, and
// the same artwork stroked (round joins, then a dashed outline), through the node's mesh arm
// (the document read twice, the outlines flattened and stroked, the caps tessellated and the
// walls built). The stroked cases are set against the filled one; no peer builds these meshes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "../median_reporter.hpp"
#include "json/text.hpp"
#include "scene3d/library.hpp"
#include "scene3d/node_mesh.hpp"
#include "state/asset_store.hpp"

using namespace qv;

namespace {

constexpr const char* kStrokes[] = {"", R"(fill="none" stroke="#000" stroke-width="24" stroke-linejoin="round")",
                                    R"(fill="none" stroke="#000" stroke-width="24" stroke-dasharray="40 16")"};

void mesh(benchmark::State& state, const char* logo) {
  auto store = create_asset_store();
  auto scene = scene3d::build_scene3d_library_item("logo", logo, *store);
  if (!scene.ok()) std::abort();
  std::string id = scene3d::read_json_path_string(scene->children[2].parameters, "assetId", "");
  if (const char* stroke = kStrokes[state.range(0)]; *stroke) {
    const auto art = lookup_asset_bytes(*store, id);
    std::string text(art->bytes->begin(), art->bytes->end());
    text.replace(text.find(R"(fill="#000")"), 11, stroke);
    if (!register_asset_bytes(*store, "stroked", Bytes(text.begin(), text.end()), "stroked.svg", "image/svg+xml", 0, 0,
                              true, std::nullopt))
      std::abort();
    id = "stroked";
  }
  document::Scene3DNode node;
  node.id = "n", node.kind = "object", node.node_type = "svgMesh";
  node.parameters = json::parse(R"({"assetId":")" + id + R"("})").value();
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto m = scene3d::build_scene3d_node_mesh(node, store, 1024, 1024);
    if (!m.ok() || !m->has_value()) std::abort();
    triangles = (*m)->triangles.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["triangles"] = double(triangles);
}

void BM_Monogram(benchmark::State& state) { mesh(state, "zq"); }
void BM_Wordmark(benchmark::State& state) { mesh(state, "quorvane"); }

}  // namespace

BENCHMARK(BM_Monogram)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(BM_Wordmark)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(7);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmedians, stroked over filled (0 filled, 1 round-joined stroke, 2 dashed stroke)\n");
  for (const char* which : {"BM_Monogram", "BM_Wordmark"}) {
    const auto filled = reporter.medians.find(std::string(which) + "/0");
    for (int k : {1, 2}) {
      const auto it = reporter.medians.find(std::string(which) + "/" + std::to_string(k));
      if (it == reporter.medians.end() || filled == reporter.medians.end()) continue;
      std::printf("%-9s %d: %8.3f ms against %8.3f ms, %5.2fx\n", which + 3, k, it->second, filled->second,
                  it->second / filled->second);
    }
  }
  return 0;
}
