// The input as a model file: a GLB container when it starts with its magic, else a .gltf text,
// read into a template and posed; and the same bytes as OBJ text. Every read either fails with a
// text or gives meshes whose vertex lists agree in length and whose material groups cover the
// triangles in order, and no read takes more than the model's decode budget.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json/text.hpp"
#include "scene3d/gltf_animation.hpp"
#include "scene3d/gltf_container.hpp"
#include "scene3d/obj_reader.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

void check_mesh(const SceneMesh& m) {
  const std::size_t n = m.positions.size();
  for (std::size_t size : {m.normals.size(), m.uvs.size(), m.tangents.size(), m.colors.size()})
    if (size != 0 && size != n) std::abort();
  std::uint64_t next = 0;
  for (const MeshMaterialGroup& g : m.material_groups) {
    if (g.first_triangle != next || g.triangle_count == 0) std::abort();
    next += g.triangle_count;
  }
  if (next != m.triangles.size() && !m.material_groups.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto source = size >= 4 && std::memcmp(data, "glTF", 4) == 0 ? parse_glb_container(bytes) : parse_gltf_text(bytes);
  if (source.ok()) {
    auto model = read_gltf_model_template(*source);
    if (model.ok()) {
      for (const GltfPrimitive& p : model->primitives) check_mesh(p.mesh);
      static const json::Value kHalfSecond = *json::parse(R"({"animationTime":0.5})");
      auto posed = pose_gltf_model(*source, *model, kHalfSecond);
      if (posed.ok())
        for (const SceneMeshInstance& inst : *posed) check_mesh(*inst.mesh);
      else if (posed.error().rfind("GLTF ", 0) != 0)
        std::abort();
    } else if (model.error().empty()) {
      std::abort();
    }
    if (source->budget->used() > kModelDecodeBudget) std::abort();
  } else if (source.error().empty()) {
    std::abort();
  }
  auto obj = parse_obj_mesh(bytes);
  if (obj.ok()) check_mesh(*obj);
  return 0;
}
