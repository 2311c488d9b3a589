// The models the tests write are valid glTF by the Khronos validator, and our reading of them has
// the counts and bounds of glTF Transform's inspect report.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/text.hpp"
#include "scene3d/gltf_container.hpp"
#include "scene3d/gltf_model.hpp"
#include "scene3d/model_import.hpp"
#include "utils/process.hpp"
#include "gltf_fixtures.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

// One JSON line per file, in the order given.
std::vector<json::Value> run_gltf_oracle(const std::vector<std::filesystem::path>& files) {
  // The executable comes first, then the script, then the UI folder; the model paths follow as its
  // remaining arguments.
  std::vector<std::string> argv = {QV_NODE, QV_GLTF_ORACLE, QV_UI_DIR};
  for (const auto& f : files) argv.push_back(f.string());
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  auto out = run_process(argv, options);
  // A failed launch and a bad exit status both fail the test here without stopping it. Only a
  // failed launch returns early; after a bad exit the lines already printed are still parsed.
  EXPECT_TRUE(out.ok() && out->success()) << (out.ok() ? out->err : out.error());
  std::vector<json::Value> lines;
  if (!out.ok()) return lines;
  std::istringstream in(out->out);
  // Output that isn't JSON is dropped, so a missing report shortens the result, which the caller
  // catches by comparing sizes.
  for (std::string line; std::getline(in, line);)
    if (auto v = json::parse(line)) lines.push_back(std::move(*v));
  return lines;
}

// A value that isn't a number becomes NaN, which fails every EXPECT_NEAR, where a default of 0
// could pass unnoticed.
double number_at(const json::Value& v, std::size_t i) { return v.as_array()->at(i).as_f64().value_or(std::nan("")); }

}  // namespace

TEST(GltfOracle, WrittenModelsAreValidAndReadAsInspectReportsThem) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("qv-gltf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Each model as written, and as the import bundles it into the asset store.
  auto models = fixtures::valid_models();
  auto store = create_asset_store();
  // The count is taken before the loop because the body appends to the same vector; testing
  // models.size() instead would never end. The bundled copy of model i lands at n + i.
  for (std::size_t i = 0, n = models.size(); i < n; ++i) {
    auto meta = import_model_bytes(*store, models[i].glb, models[i].name + ".glb", -1);
    ASSERT_TRUE(meta.ok()) << models[i].name << ": " << meta.error();
    models.push_back({models[i].name + "_bundled", *lookup_asset_bytes(*store, meta->assetId)->bytes});
  }
  std::vector<std::filesystem::path> files;
  for (const auto& m : models) {
    files.push_back(folder / (m.name + ".glb"));
    // The stream is a temporary, closed at the end of this statement, so each file is complete
    // before the oracle opens it.
    std::ofstream(files.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(m.glb.data()), std::streamsize(m.glb.size()));
  }
  const auto reports = run_gltf_oracle(files);
  std::filesystem::remove_all(folder);
  // Reports and models are paired by index below, so a differing count has to stop the test.
  ASSERT_EQ(reports.size(), models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    const json::Value& r = reports[i];
    const std::string& name = models[i].name;
    EXPECT_EQ(r.find("errors")->as_u64(), std::optional<std::uint64_t>(0)) << name << ": " << json::write_compact(r);
    auto source = parse_glb_container(models[i].glb);
    ASSERT_TRUE(source.ok()) << name;
    auto model = read_gltf_model_template(*source);
    ASSERT_TRUE(model.ok()) << name << ": " << model.error();

    // Vertices and triangles, each mesh once per node instancing it.
    std::uint64_t vertices = 0, triangles = 0, ours_vertices = 0, ours_triangles = 0;
    for (const json::Value& mesh : *r.find("meshes")->as_array()) {
      // A mesh of 24 vertices placed by two nodes counts as 48 here, matching primitives that hold
      // their own positions for each placement.
      const std::uint64_t instances = mesh.find("instances")->as_u64().value_or(0);
      vertices += mesh.find("vertices")->as_u64().value_or(0) * instances;
      triangles += mesh.find("triangles")->as_u64().value_or(0) * instances;
    }
    for (const GltfPrimitive& p : model->primitives) {
      ours_vertices += p.mesh.positions.size();
      ours_triangles += p.mesh.triangles.size();
    }
    EXPECT_EQ(ours_vertices, vertices) << name;
    EXPECT_EQ(ours_triangles, triangles) << name;

    // The normalisation is the scene box's centre and 1.25 over its longest side.
    const json::Value& scene = r.find("scenes")->as_array()->at(0);
    float extent = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const double lo = number_at(*scene.find("min"), k), hi = number_at(*scene.find("max"), k);
      EXPECT_NEAR(model->center[k], (lo + hi) / 2, 1e-3) << name << " axis " << k;
      extent = std::max(extent, float(hi - lo));
    }
    // A box with sides 2, 1 and 0.5 has extent 2, so the expected scale is 0.625.
    EXPECT_NEAR(model->scale, 1.25f / extent, 1e-3) << name;
  }
}
