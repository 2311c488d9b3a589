/*
 * Builds a reusable model from a glTF document and poses it. read_gltf_model_template reads node
 * states and parent links, walks the scene, turns the triangle primitives of visited nodes into
 * GltfPrimitive values, and measures the rest pose for a centre and scale. build_posed_meshes
 * takes that template with a set of node states, computes world matrices and gives each primitive
 * a posed copy: morphs first, then either the skin or the node's matrix. Posing leaves the
 * template's meshes unchanged, so one template serves many poses.
 */
#include "scene3d/gltf_model.hpp"

#include <cmath>
#include <limits>

namespace qv::scene3d {
namespace {

float number_or(const json::Value* v, float fallback) {
  auto d = v ? v->as_f64() : std::nullopt;
  return d ? float(*d) : fallback;
}

// The first N entries of an array of at least N, non-numbers as 0; nothing otherwise.
template <std::size_t N>
std::optional<std::array<float, N>> fixed_numbers(const json::Value* v) {
  const json::Value::Array* a = v ? v->as_array() : nullptr;
  if (!a || a->size() < N) return std::nullopt;
  std::array<float, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = number_or(&(*a)[i], 0.0f);
  return out;
}

// An absent or non-array value gives nothing, while an empty array gives an empty list.
// read_gltf_model_template uses the difference: an empty list on a node still hides the mesh's
// weights.
std::optional<std::vector<float>> number_list(const json::Value* v) {
  const json::Value::Array* a = v ? v->as_array() : nullptr;
  if (!a) return std::nullopt;
  std::vector<float> out;
  out.reserve(a->size());
  for (const json::Value& e : *a) out.push_back(number_or(&e, 0.0f));
  return out;
}

const json::Value::Array* array_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m ? m->as_array() : nullptr;
}

// A zero quaternion stays zero instead of becoming NaN, and gltf_local_matrix then yields no
// rotation, since its diagonal terms are 1 - 0.
Vec4 normalized_quaternion(const Vec4& q) {
  float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  float d = std::max(len, 1e-6f);
  return {q[0] / d, q[1] / d, q[2] / d, q[3] / d};
}

GltfNodeState read_node_state(const json::Value& node) {
  GltfNodeState s;
  if (!node.is_object()) return s;
  if (auto t = fixed_numbers<3>(node.find("translation"))) s.translation = *t;
  if (auto r = fixed_numbers<4>(node.find("rotation"))) s.rotation = normalized_quaternion(*r);
  if (auto k = fixed_numbers<3>(node.find("scale"))) s.scale = *k;
  // The matrix is kept beside the other three properties and has_matrix decides which of them
  // count, so an animation channel can switch it off later.
  if (auto m = fixed_numbers<16>(node.find("matrix"))) {
    s.matrix = *m;
    s.has_matrix = true;
  }
  if (auto w = number_list(node.find("weights"))) s.weights = std::move(*w);
  return s;
}

// Pointer lookups on a material object; the paths used here hold no escapes.
const json::Value* pointer(const json::Value& root, std::string_view path) {
  const json::Value* at = &root;
  while (!path.empty() && at) {
    // Drops the leading slash, looks up one name and keeps the rest with its slash:
    // "/normalTexture/scale" finds normalTexture, then "/scale" finds scale. A missing name makes
    // at null and ends the loop.
    path.remove_prefix(1);
    std::size_t slash = path.find('/');
    at = at->find(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return at;
}

std::optional<float> pointer_number(const json::Value& root, std::string_view path) {
  const json::Value* v = pointer(root, path);
  auto d = v ? v->as_f64() : std::nullopt;
  if (!d) return std::nullopt;
  return float(*d);
}

SceneMaterial default_imported_material() { return SceneMaterial{}; }

// Works in steps that build on each other: fallback values first, then the factors and asset ids,
// and last the rules for emission and alpha mode, which override what the earlier steps stored.
void read_material(const json::Value& m, SceneMaterial& out, MeshMaterialMaps& maps) {
  out.roughness = 1.0f;
  out.metallic = 1.0f;
  out.normal_map_strength = 1.0f;
  out.emissive_color = {0, 0, 0};
  out.emissive_strength = 1.0f;
  // alpha_cutoff also carries the alpha mode: -2 unless a mode below changes it, -1 for BLEND, and
  // the cut-off itself for MASK, 0.5 by default.
  out.alpha_cutoff = -2.0f;
  const json::Value* pbr = m.find("pbrMetallicRoughness");
  const json::Value::Array* factor = pbr ? array_member(*pbr, "baseColorFactor") : nullptr;
  for (int k = 0; k < 4; ++k) {
    float v = factor && std::size_t(k) < factor->size() ? number_or(&(*factor)[k], 1.0f) : 1.0f;
    // Colour goes from linear to sRGB, 0.5 becoming about 0.735, while alpha stays linear. A
    // missing or non-numeric entry counts as 1.
    out.base_color[k] = k < 3 ? linear_to_srgb(std::max(v, 0.0f)) : std::clamp(v, 0.0f, 1.0f);
  }
  if (pbr) {
    out.roughness = number_or(pbr->find("roughnessFactor"), 1.0f);
    out.metallic = number_or(pbr->find("metallicFactor"), 1.0f);
  }
  out.transmission =
      std::clamp(pointer_number(m, "/extensions/KHR_materials_transmission/transmissionFactor").value_or(0), 0.0f, 1.0f);
  out.ior = std::clamp(pointer_number(m, "/extensions/KHR_materials_ior/ior").value_or(1.5f), 1.0f, 2.5f);
  out.thickness = std::max(pointer_number(m, "/extensions/KHR_materials_volume/thicknessFactor").value_or(0), 0.0f);
  if (const json::Value* c = pointer(m, "/extensions/KHR_materials_volume/attenuationColor"); c && c->is_array()) {
    const auto& a = *c->as_array();
    for (std::size_t k = 0; k < 3; ++k) out.attenuation_color[k] = k < a.size() ? number_or(&a[k], 1.0f) : 1.0f;
  }
  out.attenuation_distance =
      std::max(pointer_number(m, "/extensions/KHR_materials_volume/attenuationDistance").value_or(20.0f), 0.001f);
  out.normal_map_strength = std::clamp(pointer_number(m, "/normalTexture/scale").value_or(1.0f), 0.0f, 2.0f);
  bool emissive_lit = false;
  const json::Value::Array* emissive = array_member(m, "emissiveFactor");
  for (std::size_t k = 0; k < 3; ++k) {
    float v = emissive && k < emissive->size() ? number_or(&(*emissive)[k], 0.0f) : 0.0f;
    emissive_lit = emissive_lit || v > 0;
    out.emissive_color[k] = linear_to_srgb(std::max(v, 0.0f));
  }
  out.emissive_strength =
      std::max(pointer_number(m, "/extensions/KHR_materials_emissive_strength/emissiveStrength").value_or(1.0f), 0.0f);
  if (const json::Value* extras = pointer(m, "/extras/quorvane")) {
    auto text = [&](std::string_view key, std::optional<std::string>& slot) {
      const json::Value* v = extras->find(key);
      const std::string* s = v ? v->as_string() : nullptr;
      if (s && !s->empty()) slot = *s;
    };
    text("baseColorAssetId", maps.base_color_map);
    text("normalAssetId", maps.normal_map);
    text("ormAssetId", maps.orm_map);
    text("emissiveAssetId", maps.emissive_map);
  }
  // Must follow both the factor loop and the asset ids: a black factor switches emission off only
  // when no emissive map is named.
  if (!emissive_lit && !maps.emissive_map) out.emissive_strength = 0.0f;
  const json::Value* mode_value = m.find("alphaMode");
  const std::string* mode = mode_value ? mode_value->as_string() : nullptr;
  if (mode && *mode == "OPAQUE") out.base_color[3] = 1.0f;
  if (mode && *mode == "BLEND") out.alpha_cutoff = -1.0f;
  if (mode && *mode == "MASK") out.alpha_cutoff = number_or(m.find("alphaCutoff"), 0.5f);
}

// Everything of the document a primitive needs besides its own object.
struct PrimitiveContext {
  // The context refers to the source and points at the caller's local weights, so it must not
  // outlive the loop over one mesh's primitives.
  const GltfSource& source;
  std::uint64_t node = 0;
  const std::vector<float>* weights = nullptr;
  std::optional<std::uint64_t> skin;
};

Status<> read_triangles(const json::Value& prim, const std::vector<std::uint32_t>& idx, std::vector<Triangle>& out,
                        DecodeBudget& budget) {
  std::uint64_t mode = 4;
  if (auto m = json_index_member(prim, "mode")) mode = *m & 0xFFFFFFFFu;
  if (mode != 4 && mode != 5 && mode != 6)
    return Err{"GLTF primitive mode " + std::to_string(mode) + " is not a triangle, triangle-strip, or triangle-fan"};
  const std::size_t n = idx.size();
  // Upper bound on the triangles, paid for before reserve: 7 indices give 2 in list mode and 5 in
  // strip or fan mode. The n >= 2 test keeps n - 2 from wrapping round.
  std::uint64_t most = mode == 4 ? n / 3 : n >= 2 ? n - 2 : 0;
  if (auto taken = budget.take(most * sizeof(Triangle)); !taken) return taken;
  out.reserve(most);
  if (mode == 4) {
    for (std::size_t k = 0; k + 2 < n; k += 3) out.push_back({idx[k], idx[k + 1], idx[k + 2]});
  } else if (mode == 5) {
    for (std::size_t k = 2; k < n; ++k) {
      // Odd steps swap the first two corners to keep the winding the same: indices 0 1 2 3 give
      // (0, 1, 2) and (2, 1, 3).
      Triangle t = k % 2 == 0 ? Triangle{idx[k - 2], idx[k - 1], idx[k]} : Triangle{idx[k - 1], idx[k - 2], idx[k]};
      // Strips can repeat an index to join pieces. Such triangles have no area and are left out,
      // while k goes on counting so that the winding of later ones holds.
      if (t[0] == t[1] || t[1] == t[2]) continue;
      out.push_back(t);
    }
  } else {
    out = fan_triangles(idx, 2, n);
  }
  return ok_unit;
}

// There are three outcomes: an error, which fails the whole model; an empty optional, when no
// triangles result and the caller skips the primitive; or a finished primitive. Its vertices stay
// in the mesh's own space, and the node's matrix is applied only when posing.
Result<std::optional<GltfPrimitive>> read_primitive(const PrimitiveContext& ctx, const json::Value& prim) {
  const json::Value& doc = ctx.source.document;
  DecodeBudget& budget = *ctx.source.budget;
  GltfPrimitive out;
  out.node = ctx.node;
  out.material = default_imported_material();
  if (auto slot = json_index_member(prim, "material")) {
    // The cap keeps the largest 32-bit value from coming out of a document. The slot is kept even
    // when materials has no such entry; the material then stays at its defaults.
    out.material_slot = std::uint32_t(std::min<std::uint64_t>(*slot, 4294967294u));
    const json::Value::Array* materials = array_member(doc, "materials");
    if (materials && *slot < materials->size()) read_material((*materials)[*slot], out.material, out.maps);
  }
  const json::Value* attributes = prim.find("attributes");
  if (!attributes || !attributes->is_object()) return Err{std::string("GLTF primitive has no attributes")};
  auto position = json_index_member(*attributes, "POSITION");
  if (!position) return Err{std::string("GLTF primitive has no POSITION accessor")};
  auto positions = read_vec3_accessor(ctx.source, *position, "POSITION");
  if (!positions) return Err{positions.error()};
  SceneMesh& mesh = out.mesh;
  mesh.positions = std::move(*positions);
  // This vertex count is the measure for the optional attributes: one with another count is
  // dropped without an error, whereas one that cannot be read fails the primitive.
  const std::size_t n = mesh.positions.size();
  if (auto a = json_index_member(*attributes, "NORMAL")) {
    auto v = read_vec3_accessor(ctx.source, *a, "NORMAL");
    if (!v) return Err{v.error()};
    if (v->size() == n) mesh.normals = std::move(*v);
  }
  if (auto a = json_index_member(*attributes, "TEXCOORD_0")) {
    auto v = read_vec2_attribute(ctx.source, *a);
    if (!v) return Err{v.error()};
    if (v->size() == n) mesh.uvs = std::move(*v);
  }
  if (auto a = json_index_member(*attributes, "TANGENT")) {
    auto v = read_vec4_attribute(ctx.source, *a, "TANGENT");
    if (!v) return Err{v.error()};
    if (v->size() == n) mesh.tangents = std::move(*v);
  }
  if (auto a = json_index_member(*attributes, "COLOR_0")) {
    auto v = read_color_attribute(ctx.source, *a);
    if (!v) return Err{v.error()};
    if (v->size() == n) mesh.colors = std::move(*v);
  }
  if (const json::Value::Array* targets = array_member(prim, "targets")) {
    for (const json::Value& t : *targets) {
      // A target is added even when it has no deltas, so that its position in the list still
      // matches that of its weight.
      GltfMorphTarget target;
      if (auto a = t.is_object() ? json_index_member(t, "POSITION") : std::nullopt) {
        auto v = read_vec3_accessor(ctx.source, *a, "morph POSITION");
        if (!v) return Err{v.error()};
        target.position_deltas = std::move(*v);
      }
      if (auto a = t.is_object() ? json_index_member(t, "NORMAL") : std::nullopt) {
        auto v = read_vec3_accessor(ctx.source, *a, "morph NORMAL");
        if (!v) return Err{v.error()};
        target.normal_deltas = std::move(*v);
      }
      out.morph_targets.push_back(std::move(target));
    }
  }
  if (ctx.skin) {
    GltfSkinBinding skin;
    if (auto a = json_index_member(*attributes, "JOINTS_0")) {
      auto v = read_vec4_attribute(ctx.source, *a, "JOINTS_0");
      if (!v) return Err{v.error()};
      skin.joint_attribute = std::move(*v);
    }
    if (auto a = json_index_member(*attributes, "WEIGHTS_0")) {
      auto v = read_vec4_attribute(ctx.source, *a, "WEIGHTS_0");
      if (!v) return Err{v.error()};
      skin.weight_attribute = std::move(*v);
    }
    const json::Value::Array* skins = array_member(doc, "skins");
    if (!skins || *ctx.skin >= skins->size()) return Err{"GLTF skin " + std::to_string(*ctx.skin) + " is missing"};
    const json::Value& s = (*skins)[*ctx.skin];
    if (const json::Value::Array* joints = array_member(s, "joints"))
      for (const json::Value& j : *joints)
        if (auto i = j.as_u64()) skin.joints.push_back(*i);
    if (auto ibm = json_index_member(s, "inverseBindMatrices")) {
      auto v = read_inverse_bind_matrices(ctx.source, *ibm);
      if (!v) return Err{v.error()};
      skin.inverse_bind_matrices = std::move(*v);
    } else {
      // Needs the joint list to be complete, as it makes one identity matrix per joint.
      skin.inverse_bind_matrices.assign(skin.joints.size(), identity_mat4());
    }
    out.skin = std::move(skin);
  }
  SharedIndices indices;
  if (auto a = json_index_member(prim, "indices")) {
    auto v = read_indices_cached(ctx.source, *a);
    if (!v) return Err{v.error()};
    indices = std::move(*v);
  } else {
    if (auto taken = budget.take(n * 4); !taken) return Err{taken.error()};
    auto sequence = std::make_shared<std::vector<std::uint32_t>>(n);
    for (std::size_t i = 0; i < n; ++i) (*sequence)[i] = std::uint32_t(i);
    indices = std::move(sequence);
  }
  if (auto t = read_triangles(prim, *indices, mesh.triangles, budget); !t) return Err{t.error()};
  if (mesh.triangles.empty()) return std::optional<GltfPrimitive>();
  mesh.material_groups.push_back({0, mesh.triangles.size(), out.material_slot});
  // Finalisation fills UVs and colours of every vertex and tangents when there are normals.
  if (auto taken = budget.take(n * (sizeof(Vec2) + 2 * sizeof(Vec4))); !taken) return Err{taken.error()};
  finalize_scene_mesh(mesh);
  // Copied, because ctx.weights points at a local of the caller.
  if (ctx.weights) out.default_weights = *ctx.weights;
  return std::optional<GltfPrimitive>(std::move(out));
}

// The nodes reachable from the scene's roots, each once, depth first.
std::vector<std::uint64_t> visit_order(const json::Value& doc, const json::Value::Array& nodes) {
  const std::size_t count = nodes.size();
  std::vector<std::uint64_t> stack;
  const std::uint64_t scene = json_index_member(doc, "scene").value_or(0);
  const json::Value::Array* scenes = array_member(doc, "scenes");
  const json::Value* chosen = scenes && scene < scenes->size() ? &(*scenes)[scene] : nullptr;
  const json::Value::Array* roots = nullptr;
  // Without a usable root list (no such scene, an empty one, or one without a nodes array) all
  // nodes become roots in index order.
  if (chosen && chosen->is_object() && !chosen->as_object()->empty()) roots = array_member(*chosen, "nodes");
  if (roots) {
    for (const json::Value& r : *roots)
      if (auto i = r.as_u64()) stack.push_back(*i);
  } else {
    for (std::uint64_t i = 0; i < count; ++i) stack.push_back(i);
  }
  // Listed in order, taken from the end.
  std::reverse(stack.begin(), stack.end());
  std::vector<std::uint8_t> seen(count, 0);
  std::vector<std::uint64_t> order;
  while (!stack.empty()) {
    std::uint64_t j = stack.back();
    stack.pop_back();
    // Drops indices outside the list and nodes already visited, so a shared child appears once and
    // a cycle still ends.
    if (j >= count || seen[j]) continue;
    seen[j] = 1;
    order.push_back(j);
    if (const json::Value::Array* children = array_member(nodes[j], "children")) {
      const std::size_t at = stack.size();
      for (const json::Value& c : *children)
        if (auto i = c.as_u64()) stack.push_back(*i);
      // Reversing just the new part puts the first child on top: children [4, 7] are stacked as 7,
      // 4 and node 4 is taken next.
      std::reverse(stack.begin() + std::ptrdiff_t(at), stack.end());
    }
  }
  return order;
}

// The matrix is column-major, with the translation in m[12] to m[14]. The fourth component is 1
// for affine matrices, so the division matters only for projective ones, and it is skipped near 0.
Vec3 transform_point(const Mat4& m, const Vec3& p) {
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i];
  if (std::abs(r[3]) > 1e-6f) return {r[0] / r[3], r[1] / r[3], r[2] / r[3]};
  return {r[0], r[1], r[2]};
}

using Mat3 = std::array<float, 9>;  // column-major

Mat3 upper3(const Mat4& m) { return {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]}; }

Vec3 apply3(const Mat3& a, const Vec3& v) {
  return {a[0] * v[0] + a[3] * v[1] + a[6] * v[2], a[1] * v[0] + a[4] * v[1] + a[7] * v[2],
          a[2] * v[0] + a[5] * v[1] + a[8] * v[2]};
}

// The inverse transpose of A when A is invertible, else A itself.
Mat3 normal_matrix(const Mat3& a) {
  auto at = [&](int r, int c) { return a[c * 3 + r]; };
  float c00 = at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1);
  float c01 = at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2);
  float c02 = at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0);
  float det = at(0, 0) * c00 + at(0, 1) * c01 + at(0, 2) * c02;
  // The negated test also catches a NaN determinant. A uniform scale of 0.005 has determinant
  // 0.000000125 and ends here too; A then turns normals the same way as its inverse transpose, and
  // unit3 restores their length.
  if (!(std::abs(det) > 1e-6f)) return a;
  float c10 = at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2);
  float c11 = at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0);
  float c12 = at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1);
  float c20 = at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1);
  float c21 = at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2);
  float c22 = at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0);
  // (A^-1)^T holds the cofactors over the determinant, entry (r, c) = C(r, c) / det.
  float inv = 1.0f / det;
  return {c00 * inv, c10 * inv, c20 * inv, c01 * inv, c11 * inv, c21 * inv, c02 * inv, c12 * inv, c22 * inv};
}

// A vector that is too short, or that holds a NaN, gives zero rather than a huge or undefined
// direction.
Vec3 unit3(const Vec3& v) {
  float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 1e-6f)) return {0, 0, 0};
  return {v[0] / len, v[1] / len, v[2] / len};
}

// Adds weight times delta for each target, on top of what earlier targets did. Weights missing
// from the list count as 0, and targets with a weight at or near 0 are skipped.
void apply_morphs(SceneMesh& mesh, const GltfPrimitive& prim, const std::vector<float>& weights) {
  for (std::size_t t = 0; t < prim.morph_targets.size(); ++t) {
    const float w = t < weights.size() ? weights[t] : 0.0f;
    if (!(std::abs(w) > 1e-6f)) continue;
    const GltfMorphTarget& target = prim.morph_targets[t];
    // The delta count is not compared with the vertex count on import, so the shorter of the two
    // limits the loop.
    for (std::size_t i = 0; i < std::min(mesh.positions.size(), target.position_deltas.size()); ++i)
      for (int k = 0; k < 3; ++k) mesh.positions[i][k] += w * target.position_deltas[i][k];
    for (std::size_t i = 0; i < std::min(mesh.normals.size(), target.normal_deltas.size()); ++i) {
      Vec3 n = mesh.normals[i];
      for (int k = 0; k < 3; ++k) n[k] += w * target.normal_deltas[i][k];
      mesh.normals[i] = unit3(n);
    }
  }
}

void apply_rigid(SceneMesh& mesh, const Mat4& m) {
  const Mat3 a = upper3(m);
  // Normals need the inverse transpose to stay perpendicular to the surface. With a scale of (2,
  // 1, 1), normal (1, 1, 0) becomes (0.5, 1, 0) and tangent (1, -1, 0) becomes (2, -1, 0): their
  // dot product is still 0.
  const Mat3 nm = normal_matrix(a);
  for (Vec3& p : mesh.positions) p = transform_point(m, p);
  for (Vec3& n : mesh.normals) n = unit3(apply3(nm, n));
  for (Vec4& t : mesh.tangents) {
    Vec3 d = unit3(apply3(a, {t[0], t[1], t[2]}));
    t = {d[0], d[1], d[2], t[3]};
  }
}

// Moves each vertex by up to four joints and averages the results by weight. A joint's matrix
// combines its inverse bind matrix with its world matrix, so it already leads from the mesh's
// space to the world and the mesh node's own matrix plays no part.
void apply_skin(SceneMesh& mesh, const GltfSkinBinding& skin, const std::vector<Mat4>& world) {
  std::vector<Mat4> joints(skin.joints.size());
  for (std::size_t k = 0; k < joints.size(); ++k) {
    Mat4 w = skin.joints[k] < world.size() ? world[skin.joints[k]] : identity_mat4();
    Mat4 ibm = k < skin.inverse_bind_matrices.size() ? skin.inverse_bind_matrices[k] : identity_mat4();
    joints[k] = multiply_mat4(w, ibm);
  }
  const Mat4 identity = identity_mat4();
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    Vec4 jv = i < skin.joint_attribute.size() ? skin.joint_attribute[i] : Vec4{0, 0, 0, 0};
    Vec4 wv{1, 0, 0, 0};
    float sum = 1.0f;
    if (i < skin.weight_attribute.size()) {
      sum = 0;
      for (int k = 0; k < 4; ++k) {
        float c = skin.weight_attribute[i][k];
        wv[k] = std::isnan(c) ? 0.0f : std::max(c, 0.0f);
        sum += wv[k];
      }
      // Dividing by the sum makes the shares add up to 1: weights {2, 2, 0, 0} count as 0.5 and
      // 0.5. The floor avoids a division by zero.
      sum = std::max(sum, 1e-6f);
    }
    Vec3 p{0, 0, 0}, n{0, 0, 0}, t{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const float a = wv[k] / sum;
      if (!(a > 0)) continue;
      float jf = std::trunc(jv[k]);
      // Negative and NaN indices become 0. The cap lies below 2^64, about 1.845e19, since
      // converting a float beyond that to a 64-bit integer is undefined.
      std::uint64_t j = jf > 0 ? std::uint64_t(std::min(jf, 1.8e19f)) : 0;
      const Mat4& mk = j < joints.size() ? joints[j] : identity;
      Vec3 q = transform_point(mk, mesh.positions[i]);
      for (int c = 0; c < 3; ++c) p[c] += a * q[c];
      if (i < mesh.normals.size()) {
        // Made unit length before weighting, because the inverse transpose alters the length: a
        // joint scaled by 2 would otherwise count half.
        Vec3 nn = unit3(apply3(normal_matrix(upper3(mk)), mesh.normals[i]));
        for (int c = 0; c < 3; ++c) n[c] += a * nn[c];
      }
      if (i < mesh.tangents.size()) {
        const Vec4& tg = mesh.tangents[i];
        Vec3 tt = apply3(upper3(mk), {tg[0], tg[1], tg[2]});
        for (int c = 0; c < 3; ++c) t[c] += a * tt[c];
      }
    }
    // Written only after the joint loop, as each joint starts from the unmoved vertex.
    mesh.positions[i] = p;
    if (i < mesh.normals.size()) mesh.normals[i] = unit3(n);
    if (i < mesh.tangents.size()) {
      Vec3 d = unit3(t);
      mesh.tangents[i] = {d[0], d[1], d[2], mesh.tangents[i][3]};
    }
  }
}

}  // namespace

// Translation times rotation times scale, column-major, so each rotation column carries one scale
// factor. For a quarter turn about z, q = (0, 0, 0.707, 0.707), and scale 2 on x the first column
// is (0, 2, 0): the x axis turns to y at double length.
Mat4 gltf_local_matrix(const GltfNodeState& node) {
  if (node.has_matrix) return node.matrix;
  const Vec4 q = normalized_quaternion(node.rotation);
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const Vec3& s = node.scale;
  const Vec3& t = node.translation;
  return {(1 - 2 * y * y - 2 * z * z) * s[0], (2 * x * y + 2 * w * z) * s[0], (2 * x * z - 2 * w * y) * s[0], 0,
          (2 * x * y - 2 * w * z) * s[1], (1 - 2 * x * x - 2 * z * z) * s[1], (2 * y * z + 2 * w * x) * s[1], 0,
          (2 * x * z + 2 * w * y) * s[2], (2 * y * z - 2 * w * x) * s[2], (1 - 2 * x * x - 2 * y * y) * s[2], 0,
          t[0], t[1], t[2], 1};
}

// Walks up from each node and fills in matrices on the way back, with a list in place of
// recursion, so a deep hierarchy cannot exhaust the call stack. All nodes are covered, so a cycle
// fails the call even when no mesh hangs on it.
Result<std::vector<Mat4>> gltf_world_matrices(const std::vector<GltfNodeState>& nodes,
                                              const std::vector<std::optional<std::uint64_t>>& parents) {
  const std::size_t n = nodes.size();
  const std::string cycle = "GLTF node hierarchy contains a cycle";
  std::vector<Mat4> world(n);
  std::vector<std::uint8_t> state(n, 0);  // 0 unknown, 1 on the current path, 2 done
  std::vector<std::uint64_t> chain;
  for (std::size_t j = 0; j < n; ++j) {
    if (state[j] == 2) continue;
    chain.clear();
    std::uint64_t at = j;
    // Up the parent links until a known matrix or a root.
    while (true) {
      // A parent index past the end is reported with the same message as a cycle.
      if (at >= n || state[at] == 1) return Err{cycle};
      if (state[at] == 2) break;
      state[at] = 1;
      chain.push_back(at);
      if (at >= parents.size() || !parents[at]) break;
      at = *parents[at];
    }
    // Works from the root end, because a node needs its parent's finished matrix: for 0 under 2
    // under 1 the chain is 0, 2, 1 and the order of work 1, 2, 0.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const std::uint64_t node = *it;
      const Mat4 local = gltf_local_matrix(nodes[node]);
      const bool parented = node < parents.size() && parents[node];
      world[node] = parented ? multiply_mat4(world[*parents[node]], local) : local;
      state[node] = 2;
    }
  }
  return world;
}

namespace {

Result<std::shared_ptr<SceneMesh>> pose_one_primitive(const GltfPrimitive& prim, const std::vector<GltfNodeState>& nodes,
                                                      const std::vector<Mat4>& world, DecodeBudget* budget) {
  if (budget)
    if (auto taken = budget->take(prim.mesh.byte_size()); !taken) return Err{taken.error()};
  auto mesh = std::make_shared<SceneMesh>(prim.mesh);
  const bool known = prim.node < nodes.size();
  // The node's list, which an animation may have replaced, wins over the default taken on import;
  // an empty one does not count.
  const std::vector<float>& weights =
      known && !nodes[prim.node].weights.empty() ? nodes[prim.node].weights : prim.default_weights;
  // Morph deltas are in the mesh's own space, so they go in before any matrix.
  apply_morphs(*mesh, prim, weights);
  if (prim.skin)
    apply_skin(*mesh, *prim.skin, world);
  else
    apply_rigid(*mesh, known ? world[prim.node] : identity_mat4());
  return mesh;
}

}  // namespace

// nodes must be indexed like model.nodes, because model.parents and each primitive's node refer to
// it by index. The result has one instance per primitive in the same order, and the first failure
// discards the rest.
Result<std::vector<SceneMeshInstance>> build_posed_meshes(const GltfModelTemplate& model,
                                                          const std::vector<GltfNodeState>& nodes,
                                                          DecodeBudget* budget) {
  auto world = gltf_world_matrices(nodes, model.parents);
  if (!world) return Err{world.error()};
  std::vector<SceneMeshInstance> out;
  out.reserve(model.primitives.size());
  for (const GltfPrimitive& prim : model.primitives) {
    auto mesh = pose_one_primitive(prim, nodes, *world, budget);
    if (!mesh) return Err{mesh.error()};
    out.push_back({clone_material_maps(prim.maps), prim.material, std::move(*mesh), prim.material_slot});
  }
  return out;
}

// Moves center to the origin and then scales: with center 10 and scale 0.5 a coordinate of 12
// becomes 1. Normals need no change under a positive scale that is equal on all axes. Each
// instance gets a mesh of its own, so other holders of the old pointer see no change.
void normalize_posed_meshes(std::vector<SceneMeshInstance>& instances, const Vec3& center, float scale) {
  for (SceneMeshInstance& inst : instances) {
    auto own = std::make_shared<SceneMesh>(*inst.mesh);
    for (Vec3& p : own->positions)
      for (int k = 0; k < 3; ++k) p[k] = (p[k] - center[k]) * scale;
    inst.mesh = std::move(own);
  }
}

Result<GltfModelTemplate> read_gltf_model_template(const GltfSource& source) {
  const json::Value& doc = source.document;
  static const json::Value::Array kNone;
  const json::Value::Array* node_list = array_member(doc, "nodes");
  const json::Value::Array& nodes = node_list ? *node_list : kNone;
  const json::Value::Array* meshes = array_member(doc, "meshes");
  if (!meshes) return Err{std::string("GLTF has no meshes")};
  GltfModelTemplate model;
  model.nodes.reserve(nodes.size());
  for (const json::Value& node : nodes) model.nodes.push_back(read_node_state(node));
  model.parents.assign(nodes.size(), std::nullopt);
  // glTF lists children only, and this turns the lists round. A node named by two parents keeps
  // the later one.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (const json::Value::Array* children = array_member(nodes[i], "children"))
      for (const json::Value& c : *children)
        if (auto ci = c.as_u64(); ci && *ci < nodes.size()) model.parents[*ci] = i;

  // A mesh used by two nodes becomes two sets of primitives, each tied to its node. Nodes that the
  // walk does not reach contribute none.
  for (std::uint64_t j : visit_order(doc, nodes)) {
    auto m = json_index_member(nodes[j], "mesh");
    if (!m) continue;
    if (*m >= meshes->size()) return Err{"GLTF node references missing mesh " + std::to_string(*m)};
    const json::Value& mesh = (*meshes)[*m];
    std::optional<std::vector<float>> weights = number_list(nodes[j].find("weights"));
    if (!weights) weights = number_list(mesh.find("weights"));
    const json::Value::Array* prims = array_member(mesh, "primitives");
    if (!prims) return Err{"GLTF mesh " + std::to_string(*m) + " has no primitives"};
    PrimitiveContext ctx{source, j, weights ? &*weights : nullptr, json_index_member(nodes[j], "skin")};
    for (const json::Value& prim : *prims) {
      auto p = read_primitive(ctx, prim);
      if (!p) return Err{p.error()};
      if (*p) model.primitives.push_back(std::move(**p));
    }
  }
  if (model.primitives.empty()) return Err{std::string("GLTF has no renderable triangle primitives")};

  // The rest pose's box: rigid primitives are measured through their node's matrix without a
  // copy of their mesh; morphed and skinned ones are posed one at a time.
  auto world = gltf_world_matrices(model.nodes, model.parents);
  if (!world) return Err{world.error()};
  Vec3 lo, hi;
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<float>::infinity();
    hi[k] = -std::numeric_limits<float>::infinity();
  }
  auto include = [&](const Vec3& p) {
    any = true;
    for (int k = 0; k < 3; ++k) {
      // NaN is skipped per axis, so the point's other coordinates still count.
      if (std::isnan(p[k])) continue;
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  };
  for (const GltfPrimitive& prim : model.primitives) {
    if (!prim.skin && prim.morph_targets.empty()) {
      const Mat4 m = prim.node < world->size() ? (*world)[prim.node] : identity_mat4();
      for (const Vec3& p : prim.mesh.positions) include(transform_point(m, p));
      continue;
    }
    auto posed = pose_one_primitive(prim, model.nodes, *world, source.budget.get());
    if (!posed) return Err{posed.error()};
    for (const Vec3& p : (*posed)->positions) include(p);
  }
  if (any) {
    float extent = 0;
    for (int k = 0; k < 3; ++k) {
      model.center[k] = (lo[k] + hi[k]) / 2;
      extent = std::max(extent, hi[k] - lo[k]);
    }
    // Makes the longest side 1.25: an extent of 5 gives a scale of 0.25. The floor keeps a model
    // with all its points in one place from dividing by zero.
    model.scale = 1.25f / std::max(extent, 0.0001f);
  }
  return model;
}

// The sRGB curve is a straight line near black and a power above it, the two meeting at about
// 0.0404. read_material clamps negative input to 0 first; 1 stays 1.
float linear_to_srgb(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }

}  // namespace qv::scene3d
