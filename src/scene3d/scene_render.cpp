/*
 * Turns a 3D scene description into pixels in two halves: a preparation that plans, builds and
 * uploads what a frame needs, and a recording that puts its passes into a command encoder.
 * Preparation plans the scene, turns the planned mesh nodes into device draws, and then adds
 * environment, camera, light and shadow settings; a scene without mesh nodes becomes a single
 * image plane instead. An empty optional means there is nothing to draw, which the callers treat
 * differently from an error. Built meshes, prefiltered environments and the sets of already logged
 * messages are kept process-wide behind mutexes, so repeated frames reuse them.
 */
#include "scene3d/scene_render.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "gpu/context.hpp"
#include "logging/logging.hpp"
#include "scene3d/environment.hpp"
#include "scene3d/environment_asset.hpp"
#include "scene3d/gltf_container.hpp"
#include "scene3d/map_textures.hpp"
#include "scene3d/material.hpp"
#include "scene3d/model_cache.hpp"
#include "scene3d/node_mesh.hpp"
#include "scene3d/obj_reader.hpp"
#include "scene3d/shadow_fit.hpp"
#include "scene3d/text_mesh.hpp"
#include "state/asset_store.hpp"

namespace qv::scene3d {

namespace {

using document::Scene3DNode;

// Radians per degree: 45 * kDegrees is about 0.785. Plan and node angles stay in degrees until
// they are multiplied by this.
constexpr float kDegrees = 3.14159265358979f / 180.0f;

Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add_scaled(Vec3 a, Vec3 b, float s) { return {a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
float length(Vec3 a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
// The length must be strictly greater than `min_length`, so with 0 just a zero (or NaN) length
// takes the fallback. No division happens in that case.
Vec3 normalize_or(Vec3 a, Vec3 fallback, float min_length) {
  const float l = length(a);
  return l > min_length ? Vec3{a[0] / l, a[1] / l, a[2] / l} : fallback;
}

void put(float (&row)[4], float x, float y, float z, float w) {
  row[0] = x;
  row[1] = y;
  row[2] = z;
  row[3] = w;
}
void put(float (&row)[4], Vec3 v, float w) { put(row, v[0], v[1], v[2], w); }
void put(float (&row)[4], Vec4 v) { put(row, v[0], v[1], v[2], v[3]); }

// "imagePlane" is left out on purpose of the draw loop: prepare_scene3d_frame gives it a separate
// path when no node of these types is planned.
bool is_mesh_node_type(std::string_view t) {
  return t == "primitiveMesh" || t == "textMesh" || t == "svgMesh" || t == "importedMesh";
}

// The numbering belongs to the mesh path. image_plane_params numbers "solid" and "input" the other
// way round, so the two codes can't be swapped. Unknown text gives 0.
float background_code(std::string_view background) {
  if (background == "gradient") return 3;
  if (background == "environment") return 4;
  if (background == "input") return 1;
  if (background == "solid") return 2;
  return 0;
}

// Code 0 covers "beauty" and unknown text alike. prepare_scene3d_frame also tests for 0 to decide
// whether a shadow is worth fitting.
float output_pass_code(std::string_view pass) {
  if (pass == "depth") return 1;
  if (pass == "normals") return 2;
  return 0;
}

// A missing asset is noted once per node and asset, not once per frame.
void log_missing_asset_once(const Scene3DNode& node, const std::string& asset_id) {
  static std::mutex lock;
  static std::set<std::string> seen;
  {
    std::lock_guard guard(lock);
    // The newline keeps the two ids apart in the key; without it node "a" with asset "bc" would
    // look the same as node "ab" with asset "c".
    if (!seen.insert(node.id + '\n' + asset_id).second) return;
  }
  log::warn("quorvane::scene3d", "drawable asset is missing; skipping drawable",
            {{"node", node.id}, {"nodeType", node.node_type}, {"assetId", asset_id}});
}

// A plan's warnings are noted once per distinct set, not once per frame.
void log_plan_warnings_once(const Scene3DRenderPlan& plan) {
  if (plan.warnings.empty()) return;
  static std::mutex lock;
  static std::set<std::pair<std::string, std::uint64_t>> seen;
  {
    std::lock_guard guard(lock);
    if (seen.size() >= 4096) seen.clear();  // a long session's edits should not grow it without end
    // The hash covers codes and node ids, so the plan id is added to let two items with equal
    // hashes both be logged. Editing a scene to a new set of warnings logs again. The lock is
    // released before the logging itself.
    if (!seen.emplace(plan.id, plan.warnings_hash).second) return;
  }
  for (const Scene3DPlanWarning& w : plan.warnings)
    log::warn("quorvane::scene3d", w.message,
              {{"item", plan.id}, {"node", w.node_id.value_or("")}, {"code", std::to_string(w.code)}});
}

// An empty id, a null store and an id the store doesn't know all count as absent, so callers may
// dereference `assets` once this has returned true.
bool asset_present(const std::shared_ptr<AssetStore>& assets, const std::string& id) {
  return !id.empty() && assets && asset_meta_from_store(*assets, id).has_value();
}

struct PreparedEnvironment {
  gpu::BufferHandle buffer;
  std::uint32_t levels = 0;
};

// Built once for each preset and tier: the prefilter is the costly step of a first frame.
Result<PreparedEnvironment> prepare_environment(const gpu::GpuContext& ctx, const Scene3DPlanEnvironment& env,
                                                std::uint32_t tier, const std::shared_ptr<AssetStore>& assets) {
  // A custom environment needs its picture; without one it is the default preset.
  std::shared_ptr<const EnvironmentImage> picture;
  if (env.environment_preset == "custom" && env.environment_asset_id && assets)
    picture = load_hdr_asset_image(*assets, *env.environment_asset_id);
  // The text is both the preset name and the cache key. The "custom:" prefix separates asset ids
  // from preset names, and a "custom" setting whose picture could not be loaded shares the entry
  // of "product_softbox" instead of getting one of its own.
  const std::string preset = picture ? "custom:" + *env.environment_asset_id
                             : env.environment_preset != "custom" && is_environment_preset(env.environment_preset)
                                 ? env.environment_preset
                                 : std::string("product_softbox");
  static std::mutex lock;
  static std::map<std::pair<std::string, std::uint32_t>, PreparedEnvironment> cache;
  // Held through the prefilter and the upload, so two threads wanting the same environment do the
  // work once; the second waits and then finds the entry. Requests for other environments wait as
  // well.
  std::lock_guard guard(lock);
  if (auto it = cache.find({preset, tier}); it != cache.end()) return it->second;
  const EnvironmentQuality quality = environment_quality(tier);
  PrefilteredEnvironment maps =
      prefilter_environment(picture ? resample_environment_map(*picture, quality.base_width, quality.base_height)
                                    : procedural_environment(preset, quality.base_width, quality.base_height),
                            quality);
  std::vector<gpu::MeshEnvironmentLevel> levels;
  for (const auto& level : maps.specular) {
    // Levels past the device format's maximum are dropped, and the stored count is that of the
    // levels kept, which the shading parameters are later derived from.
    if (levels.size() == gpu::kMaxMeshEnvironmentLevels) break;
    levels.push_back({level.width, level.height, level.pixels});
  }
  const gpu::MeshEnvironmentLevel irradiance{maps.irradiance.width, maps.irradiance.height, maps.irradiance.pixels};
  auto buffer = gpu::upload_mesh_environment(ctx, levels, irradiance);
  // A failed upload leaves before the cache is touched, so the next frame tries again.
  if (!buffer.ok()) return Err{buffer.error()};
  PreparedEnvironment prepared{std::move(*buffer), std::uint32_t(levels.size())};
  // The presets are a fixed few; pictures are the user's, so only the latest eight stay.
  static std::deque<std::pair<std::string, std::uint32_t>> pictures;
  if (picture) {
    // First in, first out: a cache hit does not renew a picture's place. Since the key includes
    // the tier, one picture used at two tiers takes two of the eight places. The key must leave
    // both containers together, or the map would keep an entry that nothing evicts.
    if (pictures.size() == 8) {
      cache.erase(pictures.front());
      pictures.pop_front();
    }
    pictures.emplace_back(preset, tier);
  }
  cache.emplace(std::pair{preset, tier}, prepared);
  return prepared;
}

// Packs material and transform into rows of four floats whose order the mesh shader relies on. The
// `field` row stays zero from the initialisation until put_surface_field fills it, so callers run
// that afterwards.
gpu::MeshObjectParams object_params(const SceneMaterial& m, const MeshTransform& t, bool receives_shadow) {
  gpu::MeshObjectParams o{};
  put(o.translate, t.translate, 0);
  put(o.rotate, t.rotation, 0);
  put(o.scale, t.scale, 0);
  put(o.color, m.base_color);
  put(o.material, m.roughness, m.specular, m.metallic, m.normal_strength);
  put(o.pattern, material_pattern_code(m.preset), m.texture_scale, m.texture_rotation, m.grain_strength);
  put(o.finish, m.anisotropy, m.environment_strength, receives_shadow ? 1.0f : 0.0f, 0);
  put(o.optical, m.transmission, m.ior, m.thickness, m.dispersion);
  put(o.attenuation, m.attenuation_color, m.attenuation_distance);
  put(o.mapped, m.map_scale, m.map_rotation * kDegrees, m.normal_map_strength, m.alpha_cutoff);  // degrees in
  put(o.emissive, m.emissive_color, m.emissive_strength);
  return o;
}

// The mesh on the device, uploaded once for its key while the renderer keeps it.
Result<std::shared_ptr<const gpu::MeshBuffers>> device_mesh(gpu::MeshRenderer& renderer, const gpu::GpuContext& ctx,
                                                            std::uint64_t key, const SceneMesh& mesh) {
  // A hit returns without looking at `mesh`, so the key has to change whenever the geometry does;
  // reusing a key for other points would draw the old ones.
  if (auto hit = gpu::find_mesh_buffers(renderer, key)) return hit;
  const std::size_t n = mesh.positions.size();
  std::vector<gpu::MeshVertex> vertices(n);
  for (std::size_t i = 0; i < n; ++i) {
    gpu::MeshVertex& v = vertices[i];
    const Vec3 zero{0, 0, 0};
    const Vec3& p = mesh.positions[i];
    // Attribute arrays may be shorter than the positions or empty. Gaps get a zero normal, uv (0,
    // 0), tangent (1, 0, 0, 1) and white, so each vertex is fully defined.
    const Vec3& nrm = i < mesh.normals.size() ? mesh.normals[i] : zero;
    const Vec2 uv = i < mesh.uvs.size() ? mesh.uvs[i] : Vec2{0, 0};
    const Vec4 tangent = i < mesh.tangents.size() ? mesh.tangents[i] : Vec4{1, 0, 0, 1};
    const Vec4 colour = i < mesh.colors.size() ? mesh.colors[i] : Vec4{1, 1, 1, 1};
    std::copy(p.begin(), p.end(), v.position);
    std::copy(nrm.begin(), nrm.end(), v.normal);
    std::copy(uv.begin(), uv.end(), v.uv);
    std::copy(tangent.begin(), tangent.end(), v.tangent);
    std::copy(colour.begin(), colour.end(), v.color);
  }
  std::vector<std::uint32_t> indices;
  indices.reserve(mesh.triangles.size() * 3);
  for (const Triangle& t : mesh.triangles)
    for (std::uint32_t i : t) {
      // Checked before the upload because the device would otherwise fetch past the vertex buffer.
      // With 8 vertices, index 7 passes and 8 is an error.
      if (i >= n)
        return Err{"SCENE3D_MESH_INVALID: index " + std::to_string(i) + " past " + std::to_string(n) + " vertices"};
      indices.push_back(std::uint32_t(i));
    }
  return gpu::upload_mesh_buffers(renderer, ctx, key, vertices, indices);
}

// The key of an imported model's sub-mesh: its node's key and its place in the model.
std::uint64_t sub_mesh_key(std::uint64_t node_key, std::uint64_t index) {
  // The `+ 1` makes the first sub-mesh mix in a constant too; with a plain index of 0 the product
  // would vanish and leave the node's key unchanged at this step. The shifts and the
  // multiplication then spread the bits.
  std::uint64_t h = node_key ^ (0x9e3779b97f4a7c15ull * (index + 1));
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  return (h ^ (h >> 29)) | 1;  // never 0, which caches nothing
}

// Just the name is lowered, so `tail` must be given in lower case: "Model.GLB" ends with ".glb",
// but a tail of ".GLB" would match nothing. The cast matters because std::tolower is undefined for
// negative char values.
bool name_ends_with(std::string_view name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

// A model asset through the full importer: glTF read (the template shared by digest) and posed
// in its rest state, normalised into the unit box as the import measured it; OBJ as one mesh
// with the default material. A missing asset is an empty model.
Result<std::vector<SceneMeshInstance>> imported_model_meshes(AssetStore& assets, const std::string& id) {
  std::optional<AssetBytes> asset = lookup_asset_bytes(assets, id);
  if (!asset || !asset->bytes) return std::vector<SceneMeshInstance>();
  const Bytes& bytes = *asset->bytes;
  // Either the MIME type or the file name is enough. `glb` also implies `gltf`, and later picks
  // the binary container parser over the text one.
  const bool glb = asset->mime == "model/gltf-binary" || name_ends_with(asset->file_name, ".glb");
  const bool gltf = glb || asset->mime == "model/gltf+json" || name_ends_with(asset->file_name, ".gltf");
  if (!gltf) {
    // An asset of another format is an error and stops the frame, whereas an absent one gives an
    // empty list and draws nothing.
    if (asset->mime != "model/obj" && !name_ends_with(asset->file_name, ".obj"))
      return Err{std::string("unsupported model format")};
    auto mesh = parse_obj_mesh(bytes);
    if (!mesh.ok()) return Err{mesh.error()};
    SceneMeshInstance one;
    one.mesh = std::make_shared<const SceneMesh>(std::move(*mesh));
    // An OBJ has the one slot 0, so a node in "override_slot" mode reaches it with slot 0, which
    // is also the default.
    one.material_slot = 0;
    return std::vector<SceneMeshInstance>{std::move(one)};
  }
  auto digest = lookup_asset_fingerprint(assets, id);
  if (!digest) return Err{"asset " + id + " is missing its content hash"};
  auto source = glb ? parse_glb_container(std::span<const std::uint8_t>(bytes)) : parse_gltf_text(bytes);
  if (!source.ok()) return Err{source.error()};
  // Has to be set before gltf_model_template, which shares templates by this digest.
  source->digest = *digest;
  auto model = gltf_model_template(*source);
  if (!model.ok()) return Err{model.error()};
  auto posed = build_posed_meshes(**model, (*model)->nodes, source->budget.get());
  if (!posed.ok()) return Err{posed.error()};
  normalize_posed_meshes(*posed, (*model)->center, (*model)->scale);
  return posed;
}

// Built meshes are centred and scaled into the scene's unit: a primitive by its largest side,
// SVG and text by their width and height (text then by its font size over 64 pixels).
void normalize_built_mesh(SceneMesh& mesh, const Scene3DNode& node, std::uint32_t width, std::uint32_t height) {
  if (mesh.positions.empty()) return;
  Vec3 lo = mesh.positions[0], hi = mesh.positions[0];
  for (const Vec3& p : mesh.positions)
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
  const float w = hi[0] - lo[0], h = hi[1] - lo[1], d = hi[2] - lo[2];
  // The largest counted side becomes 1.25 units: a primitive of 2 x 1 x 4 is scaled by 1.25 / 4 =
  // 0.3125. Depth counts for primitives alone, so an SVG of that size uses 1.25 / 2 = 0.625 and
  // its depth may exceed 1.25. The 0.0001 floor prevents a division by zero when the points
  // coincide.
  float scale = 1.25f / std::max({w, h, node.node_type == "primitiveMesh" ? d : 0.0f, 0.0001f});
  if (node.node_type == "textMesh")
    scale *= std::clamp(text_font_size_px(node.parameters, width, height) / 64.0f, 0.015625f, 64.0f);
  // The middle of the box, not the average of the points, so unevenly spread vertices do not shift
  // the mesh off centre.
  const Vec3 c{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  for (Vec3& p : mesh.positions)
    for (int i = 0; i < 3; ++i) p[i] = (p[i] - c[i]) * scale;
  // Boxes take the same shift and scale as the points. The scale is positive, so min and max keep
  // their roles.
  auto box = [&](MeshBounds& b) {
    for (int i = 0; i < 3; ++i) b.min[i] = (b.min[i] - c[i]) * scale, b.max[i] = (b.max[i] - c[i]) * scale;
  };
  // The shadow fit needs every drawn mesh's box; the builders do not all set one.
  if (!mesh.bounds) mesh.bounds = MeshBounds{lo, hi};
  // A box just set from `lo` and `hi` is still in the builder's units, as one the builder set
  // would be, so both go through the same conversion here.
  box(*mesh.bounds);
  if (mesh.layout_bounds) box(*mesh.layout_bounds);
}

// The mesh's box, worked out from its points when it carries none.
std::optional<MeshBounds> caster_box(const SceneMesh& mesh) {
  if (mesh.bounds) return mesh.bounds;
  if (mesh.positions.empty()) return std::nullopt;
  MeshBounds b{mesh.positions[0], mesh.positions[0]};
  for (const Vec3& p : mesh.positions)
    for (int i = 0; i < 3; ++i) b.min[i] = std::min(b.min[i], p[i]), b.max[i] = std::max(b.max[i], p[i]);
  return b;
}

// Normalised built meshes by node key, least recently used out first past 256 MiB.
class BuiltMeshCache {
 public:
  // A hit also renews the entry's tick, which is what makes the eviction order follow use. The
  // returned pointer shares ownership, so a mesh stays alive for its holder even if it is evicted
  // meanwhile.
  std::shared_ptr<const SceneMesh> find(std::uint64_t key) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    it->second.tick = ++clock_;
    return it->second.mesh;
  }
  void insert(std::uint64_t key, std::shared_ptr<const SceneMesh> mesh) {
    const std::uint64_t cost = mesh->byte_size();
    // A mesh larger than the whole budget is left uncached; making room for it would empty the
    // cache and still not be enough.
    if (cost > kBudget) return;
    std::lock_guard guard(lock_);
    // Two threads can miss on the same key and both build it. The earlier entry's cost is taken
    // off first, or `bytes_` would count the key twice.
    if (auto it = entries_.find(key); it != entries_.end()) {
      bytes_ -= it->second.cost;
      entries_.erase(it);
    }
    // Evicts until the new mesh fits. As its cost is at most the budget, an empty cache is the
    // worst outcome. Finding the oldest scans the map once per eviction.
    while (bytes_ + cost > kBudget && !entries_.empty()) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a.second.tick < b.second.tick; });
      bytes_ -= oldest->second.cost;
      entries_.erase(oldest);
    }
    entries_[key] = {std::move(mesh), cost, ++clock_};
    bytes_ += cost;
  }

 private:
  static constexpr std::uint64_t kBudget = 268435456;
  // `cost` is the size measured at insertion, kept so that eviction subtracts exactly what was
  // added; `tick` is the value of `clock_` at the last use.
  struct Entry {
    std::shared_ptr<const SceneMesh> mesh;
    std::uint64_t cost = 0, tick = 0;
  };
  std::mutex lock_;
  std::map<std::uint64_t, Entry> entries_;
  // `bytes_` is the sum of the entries' costs, and `clock_` goes up on each hit and insertion.
  // Both change under `lock_`.
  std::uint64_t bytes_ = 0, clock_ = 0;
};

// A function-local static, created on first use with initialisation that C++ makes thread-safe,
// and shared by the whole process.
BuiltMeshCache& built_mesh_cache() {
  static BuiltMeshCache cache;
  return cache;
}

// Looks in the cache, then builds, normalises and stores. A null pointer in a successful result
// means the node has no mesh; neither that nor an error is cached, so both are worked out again
// next time. The cache lock is not held while building, so other nodes aren't blocked.
Result<std::shared_ptr<const SceneMesh>> built_node_mesh(const Scene3DNode& node, std::uint64_t key,
                                                         const std::shared_ptr<AssetStore>& assets, std::uint32_t width,
                                                         std::uint32_t height) {
  if (auto hit = built_mesh_cache().find(key)) return hit;
  auto built = build_scene3d_node_mesh(node, assets, width, height);
  if (!built.ok()) return Err{built.error()};
  if (!*built) return std::shared_ptr<const SceneMesh>();
  // Comes before the insertion: cached meshes are already normalised, and a hit must not be scaled
  // a second time.
  normalize_built_mesh(**built, node, width, height);
  auto mesh = std::make_shared<const SceneMesh>(std::move(**built));
  built_mesh_cache().insert(key, mesh);
  return mesh;
}

}  // namespace

// Carries the plan's fields and operators into the form find_surface_modifier reads. Displacement
// hooks and surface hooks stay in separate lists, and disabled operators are passed on with their
// flag instead of being dropped. Scene hooks and volumes are not carried over.
ScenePlanModifiers scene3d_plan_modifiers(const Scene3DRenderPlan& plan) {
  ScenePlanModifiers out;
  for (const Scene3DPlanField& f : plan.fields) out.fields.push_back({f.id, f.source_kind, f.invert ? std::uint8_t(1) : std::uint8_t(0), f.channel});
  auto hooks = [](const std::vector<Scene3DPlanOperator>& planned) {
    std::vector<ScenePlanOperator> ops;
    for (const Scene3DPlanOperator& o : planned)
      ops.push_back({o.enabled, o.mode, o.target, o.field_id, o.strength, o.normal_strength});
    return ops;
  };
  out.operators = hooks(plan.displacement_hooks);
  out.late_operators = hooks(plan.surface_hooks);
  return out;
}

void put_surface_field(gpu::MeshObjectParams& object, const SurfaceModifier& modifier) {
  // Field kinds other than 1 write a zero row, which also clears whatever the object held before.
  if (modifier.field_kind != 1) return put(object.field, 0, 0, 0, 0);
  // Channel and flag share one float, the flag adding 8: channel 2 is stored as 2, or as 10 with
  // the flag. The plan's channels run from 0 to 4, so the two can be told apart.
  put(object.field, modifier.mode, modifier.values[0], modifier.values[1],
      modifier.channel + (modifier.field_flag ? 8.0f : 0.0f));
}

// Places the eye on a sphere around the target and derives an orthonormal basis. Yaw 0 and pitch 0
// put the eye at the target plus (0, 0, distance), giving forward (0, 0, -1), right (1, 0, 0) and
// up (0, 1, 0).
Scene3DView scene3d_view(const Scene3DPlanCamera& c) {
  const float yaw = c.yaw * kDegrees;
  // The limit is 89 degrees. Looking straight up or down, forward would be parallel to the world's
  // up axis and their cross product, from which `right` comes, would vanish.
  const float pitch = std::clamp(c.pitch * kDegrees, -1.553343f, 1.553343f);
  const Vec3 target{c.target_x, c.target_y, c.target_z};
  Scene3DView v;
  v.eye = add_scaled(target, {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)},
                     c.distance);
  // A distance of 0 leaves the eye on the target and no direction to look in; the small step along
  // z gives the view one.
  if (v.eye == target) v.eye[2] += 0.001f;
  v.forward = normalize_or(sub(target, v.eye), {0, 0, 0}, 1e-6f);
  v.right = normalize_or(cross(v.forward, {0, 1, 0}), {1, 0, 0}, 1e-4f);
  // Built from `right`, so the order of these lines matters: forward, then right, then up.
  v.up = normalize_or(cross(v.right, v.forward), {0, 1, 0}, 0);
  if (std::fabs(c.roll) > 1e-4f) {
    const float r = c.roll * kDegrees;
    // Kept in a local because the new `up` needs the unrolled `right` as well. With a roll of 90
    // degrees, right becomes the old up, and up becomes the old right negated; storing `right`
    // first would tilt the basis out of square.
    const Vec3 right =
        normalize_or(add_scaled(Vec3{v.right[0] * std::cos(r), v.right[1] * std::cos(r), v.right[2] * std::cos(r)},
                                v.up, std::sin(r)),
                     v.right, 0);
    v.up = normalize_or(
        add_scaled(Vec3{v.up[0] * std::cos(r), v.up[1] * std::cos(r), v.up[2] * std::cos(r)}, v.right, -std::sin(r)),
        v.up, 0);
    v.right = right;
  }
  return v;
}

namespace {

// The first of `aliases` the parameters hold as a number (or a numeric text).
float plane_number(const json::Value& p, std::initializer_list<std::string_view> aliases, float fallback) {
  // The order of the aliases is their priority. One that is present but not a finite number is
  // passed over for the next: if "scaleX" holds "wide", "transform.scaleX" is tried, and the
  // fallback comes last.
  for (std::string_view alias : aliases)
    if (const json::Value* v = find_json_path(p, alias))
      if (auto f = json_number_value(*v); f && std::isfinite(*f)) return *f;
  return fallback;
}

// Rotations applied about X first, then Y, then Z.
Vec3 plane_turn(Vec3 v, Vec3 degrees) {
  // Each step reads the result of the one before, so reordering them changes the outcome. (1, 0,
  // 0) with degrees (0, 90, 0) becomes (0, 0, -1).
  const float x = degrees[0] * kDegrees, y = degrees[1] * kDegrees, z = degrees[2] * kDegrees;
  v = {v[0], v[1] * std::cos(x) - v[2] * std::sin(x), v[1] * std::sin(x) + v[2] * std::cos(x)};
  v = {v[0] * std::cos(y) + v[2] * std::sin(y), v[1], -v[0] * std::sin(y) + v[2] * std::cos(y)};
  return {v[0] * std::cos(z) - v[1] * std::sin(z), v[0] * std::sin(z) + v[1] * std::cos(z), v[2]};
}

}  // namespace

// Fills the whole parameter block for a plane from the plan's camera, first light and environment,
// the plane's own parameters and its material node. It reads the scene but uploads nothing.
gpu::ImagePlaneParams image_plane_params(const document::Scene3DDescriptor& scene, const Scene3DRenderPlan& plan,
                                         const Scene3DNode& plane,
                                         std::uint32_t width, std::uint32_t height) {
  // The plan must hold a camera; prepare_scene3d_frame returns early without one, before it gets
  // here.
  const Scene3DPlanCamera& camera = *plan.camera;
  gpu::ImagePlaneParams b{};
  b.width = width;
  b.height = height;
  // Text other than "none" turns the tonemap on here, while the mesh path turns it on for "aces"
  // alone.
  b.tonemap = plan.settings.tonemap == "none" ? 0 : 1;
  const std::string& background = plan.environment.background;
  // "gradient" and "environment" fall to mode 0 here, as the plane pass is given no gradient
  // colours or environment buffer.
  b.background_mode = background == "solid" ? 1 : background == "input" ? 2 : 0;
  const Scene3DView view = scene3d_view(camera);
  const float aspect = height ? float(width) / float(height) : 1.0f;
  put(b.view, aspect, std::tan(camera.fov * kDegrees / 2), 0, 0);
  put(b.camera_pos, view.eye, 0);
  put(b.camera_right, view.right, 0);
  put(b.camera_up, view.up, 0);
  put(b.camera_forward, view.forward, 0);

  const json::Value& p = plane.parameters;
  const float scale = plane_number(p, {"scale", "transform.scale"}, 1);
  // The common scale multiplies the axis scale: 2 and 1.5 give 3. Zero and negative results are
  // raised to 0.0001, so the plane neither collapses to no area nor flips over.
  const float sx = std::max(scale * plane_number(p, {"scaleX", "transform.scaleX", "scale.x"}, 1), 0.0001f);
  const float sy = std::max(scale * plane_number(p, {"scaleY", "transform.scaleY", "scale.y"}, 1), 0.0001f);
  put(b.plane_center,
      Vec3{plane_number(p, {"translateX", "positionX", "transform.x", "position.x"}, 0),
           plane_number(p, {"translateY", "positionY", "transform.y", "position.y"}, 0),
           plane_number(p, {"translateZ", "positionZ", "transform.z", "position.z"}, 0)},
      0);
  const Vec3 turn{plane_number(p, {"rotationX", "rotation.x"}, 0), plane_number(p, {"rotationY", "rotation.y"}, 0),
                  plane_number(p, {"rotationZ", "rotation.z"}, 0)};
  const Vec3 u = plane_turn({1, 0, 0}, turn), v = plane_turn({0, 1, 0}, turn);
  // The aspect goes into the width, so a plane with the default size 1 x 1 has the canvas's shape:
  // at 1920 x 1080 it is about 1.778 by 1.
  const float across = plane_number(p, {"width"}, 1) * aspect * sx, up = plane_number(p, {"height"}, 1) * sy;
  put(b.plane_u, Vec3{u[0] * across, u[1] * across, u[2] * across}, 0);
  put(b.plane_v, Vec3{v[0] * up, v[1] * up, v[2] * up}, 0);
  // Uses `u` and `v` before they are scaled, so the plane's size has no effect on the normal. An
  // unturned plane gets (0, 0, 1), facing a camera at yaw 0.
  put(b.plane_normal, normalize_or(cross(u, v), {0, 0, 1}, 1e-6f), 0);

  // Just the first planned light is used. Without one, the direction and colour below still get
  // defaults, but the intensity in the `lighting` row is 0.
  const Scene3DPlanLight* light = plan.lights.empty() ? nullptr : &plan.lights.front();
  const float azimuth = (light ? light->yaw : -35.0f) * kDegrees, elevation = (light ? light->pitch : 35.0f) * kDegrees;
  // Azimuth and elevation as a unit vector: 0 and 0 give (0, 0, 1), and an elevation of 90 degrees
  // gives (0, 1, 0). The defaults of -35 and 35 come to about (-0.47, 0.57, 0.67).
  put(b.light_dir,
      normalize_or(
          {std::cos(elevation) * std::sin(azimuth), std::sin(elevation), std::cos(elevation) * std::cos(azimuth)},
          {0, 1, 0}, 0),
      0);
  put(b.light_color, parse_hex_color(light ? light->color : "#ffffff"));
  put(b.ambient_color, parse_hex_color(plan.environment.ambient_color));
  put(b.background_color, parse_hex_color(plan.environment.background_color));

  const Scene3DNode* material = find_material_node(scene.children, plane);
  // Null when no material node is found for the plane, which leaves the plane's own parameters as
  // the source.
  const json::Value* over = material ? &material->parameters : nullptr;
  auto number = [&](std::string_view key, float fallback, float hi) {
    const float f = read_path_f32(over, p, key).value_or(fallback);
    // The finite check has to come before the clamp, because std::clamp passes NaN through.
    return std::clamp(std::isfinite(f) ? f : fallback, 0.0f, hi);
  };
  put(b.material_tint, parse_hex_color(read_path_str(over, p, "baseColor").value_or("#ffffff")));
  // The sign is dropped, so a displacement of -0.2 acts like 0.2.
  put(b.material, std::fabs(plane_number(p, {"displacement", "displacementAmount"}, 0)),
      std::fabs(plane_number(p, {"normalStrength"}, 0.35f)), number("opacity", 1, 1), number("specular", 0.35f, 2));
  put(b.lighting, plan.environment.ambient_intensity,
      light ? std::clamp(light->intensity, 0.0f, 10.0f) : 0.0f, number("roughness", 0.65f, 1), 0);

  // With a field of kind 1 the last value is the product of the two modifier values, held to 0 to
  // 100: 0.5 and 3 give 1.5, and a negative product gives 0. Otherwise the row is zero except for
  // a last value of 1.
  const SurfaceModifier field = find_surface_modifier(scene3d_plan_modifiers(plan), plane.id);
  if (field.field_kind == 1)
    put(b.field, 1, field.channel, field.field_flag ? 1.0f : 0.0f,
        std::clamp(field.values[0] * field.values[1], 0.0f, 100.0f));
  else
    put(b.field, 0, 0, 0, 1);
  return b;
}

// Produces everything record_scene3d_frame needs, with meshes, maps and environment already on the
// device. It gives an empty optional for a scene that draws nothing, and an error when the device,
// a model, a mesh or an upload fails; one failing drawable fails the frame.
Result<std::optional<Scene3DFrame>> prepare_scene3d_frame(const document::Scene3DDescriptor& scene, std::uint32_t width,
                                                          std::uint32_t height,
                                                          const std::shared_ptr<AssetStore>& assets) {
  const auto& renderer = gpu::shared_mesh_renderer();
  if (!renderer.ok()) return Err{renderer.error()};
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  const Scene3DRenderPlan plan =
      plan_scene3d_render(scene, build_scene3d_plan_context(width, height, assets.get(), 0));
  log_plan_warnings_once(plan);
  // Later steps rely on this check: they dereference the camera and divide by width and height.
  if (!plan.camera || width == 0 || height == 0) return std::optional<Scene3DFrame>();
  const Scene3DPlanCamera* camera = &*plan.camera;
  const auto selected = select_scene3d_nodes(scene.children);
  // The keys are views of the ids inside `scene`, so the scene must stay unchanged while the map
  // is in use. The lookups by at() need each planned drawable to be among the selected nodes.
  std::map<std::string_view, const Scene3DNode*> by_id;
  for (const Scene3DNode* n : selected) by_id[n->id] = n;

  Scene3DFrame out;
  out.renderer = *renderer;
  std::vector<Scene3DShadowCaster> casters;
  // The shared end of both mesh paths: uploads or finds buffers and maps, appends the draw and
  // collects its box for the shadow fit.
  auto add_draw = [&](std::uint64_t key, const SceneMesh& mesh, const gpu::MeshObjectParams& object, bool casts,
                      const MeshMaterialMaps& maps) -> Status<> {
    auto buffers = device_mesh(**renderer, **device, key, mesh);
    if (!buffers.ok()) return Err{buffers.error()};
    auto textures = device_material_maps(**renderer, **device, assets.get(), maps);
    if (!textures.ok()) return Err{textures.error()};
    out.frame.draws.push_back({std::move(*buffers), object, casts, std::move(*textures)});
    // An object with an alpha of 0.01 or less is still drawn but does not enter the fit, so
    // something practically invisible can't stretch the shadow's extent.
    if (casts && object.color[3] > 0.01f)
      if (auto box = caster_box(mesh)) casters.push_back({*box, object});
    return ok_unit;
  };
  const ScenePlanModifiers modifiers = scene3d_plan_modifiers(plan);
  bool has_mesh_node = false;
  for (const Scene3DPlanDrawable& drawable : plan.drawables) {
    if (!is_mesh_node_type(drawable.node_type)) continue;
    const Scene3DNode* node = by_id.at(drawable.id);
    // Set before the asset check, so a scene whose mesh nodes lack their assets ends up empty and
    // does not turn into an image plane.
    has_mesh_node = true;
    const SurfaceModifier surface = find_surface_modifier(modifiers, node->id);
    const bool casts = drawable.cast_shadow, receives = drawable.receive_shadow;
    if (node->node_type == "svgMesh" || node->node_type == "importedMesh") {
      const std::string asset_id = read_json_path_string(node->parameters, "assetId", "");
      // An absent asset skips this drawable and lets the others go on, unlike a model that is
      // present but fails to load.
      if (!asset_present(assets, asset_id)) {
        log_missing_asset_once(*node, asset_id);
        continue;
      }
      if (node->node_type == "importedMesh") {
        auto instances = imported_model_meshes(*assets, asset_id);
        if (!instances.ok()) return Err{instances.error()};
        // The node's material replaces each sub-mesh's own: all of them, one slot, or none.
        const std::string mode = read_json_path_string(node->parameters, "materialMode", "override_all");
        const std::uint32_t slot = read_json_path_u32(node->parameters, "materialSlot", 0);
        const std::uint64_t node_key = scene3d_mesh_cache_key(*node, width, height, assets);
        // Maps the node names replace the model's own; otherwise each sub-mesh keeps its own.
        const MeshMaterialMaps own_maps = resolve_material_maps(scene.children, *node);
        const bool own_maps_named =
            own_maps.base_color_map || own_maps.normal_map || own_maps.orm_map || own_maps.emissive_map;
        for (std::size_t i = 0; i < instances->size(); ++i) {
          const SceneMeshInstance& instance = (*instances)[i];
          // Empty sub-meshes are skipped but keep their index, so the keys of the ones after them
          // do not shift.
          if (!instance.mesh || instance.mesh->triangles.empty()) continue;
          // With "override_slot" and slot 2, just the sub-meshes whose material slot is 2 take the
          // node's material. A mode other than the two named here leaves the model's materials in
          // place.
          const bool replaced = mode == "override_all" || (mode == "override_slot" && instance.material_slot == slot);
          auto object = object_params(replaced ? resolve_scene_material(scene.children, *node) : instance.material,
                                      read_node_transform(*node), receives);
          put_surface_field(object, surface);
          if (auto s = add_draw(sub_mesh_key(node_key, i), *instance.mesh, object, casts,
                                own_maps_named ? own_maps : instance.maps);
              !s.ok())
            return Err{s.error()};
        }
        // Imported models are finished at this point; an SVG node with its asset present goes on
        // to the common path below.
        continue;
      }
    }
    const std::uint64_t key = scene3d_mesh_cache_key(*node, width, height, assets);
    auto mesh = built_node_mesh(*node, key, assets, width, height);
    if (!mesh.ok()) return Err{mesh.error()};
    if (!*mesh || (*mesh)->triangles.empty()) continue;
    auto object = object_params(resolve_scene_material(scene.children, *node), read_node_transform(*node), receives);
    put_surface_field(object, surface);
    // The low bit keeps the device key from being 0, as in sub_mesh_key. The cache of built meshes
    // uses the key without it.
    if (auto s = add_draw(key | 1, **mesh, object, casts, resolve_material_maps(scene.children, *node)); !s.ok())
      return Err{s.error()};
  }
  if (!has_mesh_node) {
    for (const Scene3DPlanDrawable& drawable : plan.drawables)
      if (drawable.node_type == "imagePlane") {
        // The first image plane in the plan is the one drawn, and others are ignored. Returning
        // here skips the environment, the light setup and the shadow, which belong to the mesh
        // path.
        out.image_plane = image_plane_params(scene, plan, *by_id.at(drawable.id), width, height);
        return std::optional<Scene3DFrame>(std::move(out));
      }
  }
  // Tested before the environment is prepared, so a scene with nothing to show does not pay for
  // the prefilter.
  if (out.frame.draws.empty()) return std::optional<Scene3DFrame>();

  const std::uint32_t tier = plan.settings.tier;
  auto environment = prepare_environment(**device, plan.environment, tier, assets);
  if (!environment.ok()) return Err{environment.error()};

  gpu::MeshFrame& f = out.frame;
  f.width = width;
  f.height = height;
  f.environment = environment->buffer;
  // The frame uses 1 or 4 samples and nothing between: a planned 2 or 8 becomes 4.
  f.samples = plan.settings.msaa_samples > 1 ? 4 : 1;
  if (f.samples == 4 && !(*renderer)->multi) {
    log::warn("quorvane::scene3d", "Scene3D v2 HDR target does not support 4x MSAA; using single-sample HDR");
    f.samples = 1;
  }
  const Scene3DPlanLight* light = plan.lights.empty() ? nullptr : &plan.lights.front();
  const Scene3DView view = scene3d_view(*camera);
  const Scene3DPlanEnvironment& env = plan.environment;
  const std::string& output_pass = plan.settings.output_pass;
  gpu::MeshSceneParams& s = f.output.scene;
  // Near is kept above zero and far at least 0.001 beyond it, so the depth range can't be empty or
  // reversed: near 0.01 with far 0.005 gives a far of 0.011.
  const float near = std::max(camera->near, 0.0001f);
  put(s.view, float(width) / float(height), std::max(std::tan(camera->fov * kDegrees / 2), 0.0001f), near,
      std::max(camera->far, near + 0.001f));
  put(s.camera_pos, view.eye, 0);
  put(s.camera_right, view.right, 0);
  put(s.camera_up, view.up, 0);
  put(s.camera_forward, view.forward, 0);
  const float azimuth = (light ? light->yaw : -35.0f) * kDegrees, elevation = (light ? light->pitch : 35.0f) * kDegrees;
  put(s.light_dir,
      normalize_or(
          {std::cos(elevation) * std::sin(azimuth), std::sin(elevation), std::cos(elevation) * std::cos(azimuth)},
          {0, 1, 0}, 0),
      0);
  put(s.light_color, parse_hex_color(light ? light->color : "#ffffff"));
  put(s.ambient_color, parse_hex_color(env.ambient_color));
  // With no planned light the intensity is 1, so meshes are lit by the default white light from
  // -35 and 35 degrees; the image plane uses 0 in that case.
  put(s.lighting, env.ambient_intensity, light ? std::clamp(light->intensity, 0.0f, 10.0f) : 1.0f, 2.0f,
      output_pass_code(output_pass));
  // The third value is the index of the last specular level: 5 levels give 4. The count is
  // unsigned, so this relies on the prefilter yielding at least one level.
  put(s.environment_params, env.environment_intensity, env.environment_rotation * kDegrees,
      float(environment->levels - 1), 1);
  // Slot A holds the plain background colour unless a gradient is chosen, in which case it is the
  // gradient's first colour.
  put(s.background_color_a,
      parse_hex_color(env.background == "gradient" ? env.gradient_color_a : env.background_color));
  put(s.background_color_b, parse_hex_color(env.gradient_color_b));
  put(s.background_params, background_code(env.background), env.gradient_angle * kDegrees, env.gradient_offset, 0);
  put(s.background_view, float(width), float(height), 1.0f / float(width), 1.0f / float(height));
  // Plain unit axes go in ahead of the shadow fit. They remain when the fit is not called, so the
  // rows hold a valid basis either way.
  put(s.shadow_right, 1, 0, 0, 0);
  put(s.shadow_up, 0, 1, 0, 0);
  put(s.shadow_forward, 0, 0, 1, 0);
  const VkPhysicalDeviceLimits& limits = (*device)->limits;
  // Depth and normals passes show no lighting, so they go without a shadow. The smallest of the
  // three device limits is handed over as the size bound, since a shadow target has to satisfy
  // each of them.
  if (light && light->cast_shadows && output_pass_code(output_pass) == 0)
    fit_scene3d_shadow(casters, {light->shadow_softness, light->shadow_bias, light->shadow_normal_bias}, env, tier,
                       std::min({limits.maxImageDimension2D, limits.maxFramebufferWidth, limits.maxFramebufferHeight}),
                       f);
  f.output.width = width;
  f.output.height = height;
  f.output.tonemap = plan.settings.tonemap == "aces" ? 1 : 0;
  f.output.output_mode = std::uint32_t(output_pass_code(output_pass));
  f.output.exposure = plan.settings.exposure;
  return std::optional<Scene3DFrame>(std::move(out));
}

Result<gpu::GpuLayerBuffer> record_scene3d_frame(const Scene3DFrame& frame, const gpu::GpuContext& ctx,
                                                 const gpu::GpuPipelineRegistry& registry, gpu::CommandEncoder& encoder,
                                                 const gpu::BufferHandle& below,
                                                 std::optional<gpu::GpuPassTiming>* timing,
                                                 const gpu::BufferHandle* field) {
  // Without a separate field buffer, fields sample the layer below.
  const gpu::BufferHandle& field_texels = field ? *field : below;
  if (frame.image_plane)
    return gpu::record_image_plane(registry, ctx, encoder, *frame.image_plane, below, field_texels);
  // A copy, because the prepared frame is const: it can be recorded again with another field or
  // layer below.
  gpu::MeshFrame mesh_frame = frame.frame;
  mesh_frame.field = field_texels;
  return gpu::record_mesh_frame(*frame.renderer, registry, ctx, encoder, mesh_frame, below, timing);
}

// Passes no asset store, so nodes that need an asset from it are skipped here. When nothing is
// drawn the caller still gets a layer of the full size, filled with zeros.
Result<gpu::GpuLayerBuffer> record_scene3d_item_resident(const document::Scene3DDescriptor& scene,
                                                         const gpu::GpuContext& ctx,
                                                         const gpu::GpuPipelineRegistry& registry,
                                                         gpu::CommandEncoder& encoder, const gpu::BufferHandle& input,
                                                         std::uint32_t width, std::uint32_t height) {
  auto frame = prepare_scene3d_frame(scene, width, height, nullptr);
  if (!frame.ok()) return Err{frame.error()};
  if (*frame) return record_scene3d_frame(**frame, ctx, registry, encoder, input);
  // Vulkan does not allow a buffer of size 0, hence the minimum of 4 bytes for an empty canvas.
  // The first factor is widened so that the product is worked out in 64 bits.
  auto out = gpu::create_buffer(ctx, std::max<std::uint64_t>(std::uint64_t(width) * height * 4, 4), gpu::kLayerUsage,
                                "quorvane.gpu.scene3d.transparent");
  if (!out.ok()) return Err{out.error()};
  encoder.fill_zero(*out);
  return gpu::GpuLayerBuffer{std::move(*out), width, height};
}

namespace {

// Both halves, submitted and read back.
Result<Bytes> scene3d_frame_bytes(const Scene3DFrame& frame, std::span<const std::uint8_t> below,
                                  std::optional<std::span<const std::uint8_t>> field, std::uint32_t width,
                                  std::uint32_t height) {
  // Dereferenced without a check because both callers have run prepare_scene3d_frame successfully,
  // and that fails when there is no device.
  const gpu::GpuContext& ctx = **gpu::shared_gpu_device();
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  auto input = gpu::upload_layer_buffer(ctx, below);
  if (!input.ok()) return Err{input.error()};
  // Declared outside the `if` so that it outlives the recording, which takes a pointer to it. Left
  // empty, it leads to a null pointer and thus to the layer below.
  std::optional<gpu::BufferHandle> field_buffer;
  if (field) {
    auto uploaded = gpu::upload_layer_buffer(ctx, *field);
    if (!uploaded.ok()) return Err{uploaded.error()};
    field_buffer = std::move(*uploaded);
  }
  auto encoder = gpu::CommandEncoder::create(ctx, "quorvane.gpu.mesh.enc");
  if (!encoder.ok()) return Err{encoder.error()};
  // The image plane's single pass is not timed.
  auto timing = gpu::begin_gpu_pass_timing(ctx, ctx.timing_enabled && !frame.image_plane, "scene3d",
                                           gpu::mesh_frame_passes(frame.frame));
  auto out = record_scene3d_frame(frame, ctx, **registry, *encoder, *input, &timing,
                                  field_buffer ? &*field_buffer : nullptr);
  if (!out.ok()) return Err{out.error()};
  // Up to here the commands are just recorded. Timings and pixels exist only after the submission,
  // so both are fetched after it.
  if (auto s = gpu::submit(ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  gpu::finish_gpu_pass_timing(std::move(timing), ctx);
  return gpu::download_layer_pixels(ctx, out->buffer, out->buffer->size(), width, height);
}

}  // namespace

// Expects `below` as RGBA bytes for width x height. An empty optional tells the caller that the
// scene draws nothing, so it can decide for itself what to do with the layer below.
Result<std::optional<Bytes>> render_scene3d_layer_bytes(const document::Scene3DDescriptor& scene,
                                                        std::span<const std::uint8_t> below, std::uint32_t width,
                                                        std::uint32_t height,
                                                        const std::shared_ptr<AssetStore>& assets) {
  auto frame = prepare_scene3d_frame(scene, width, height, assets);
  if (!frame.ok()) return Err{frame.error()};
  if (!*frame) return std::optional<Bytes>();
  auto pixels = scene3d_frame_bytes(**frame, below, std::nullopt, width, height);
  if (!pixels.ok()) return Err{pixels.error()};
  return std::optional<Bytes>(std::move(*pixels));
}

// Checks sizes first, then the GPU, then the empty canvas. Wrong input is therefore reported even
// without a GPU, and an empty canvas without a GPU is an error too.
Result<Bytes> render_scene3d_item(const document::Scene3DDescriptor& scene, std::span<const std::uint8_t> input,
                                  std::uint32_t width, std::uint32_t height,
                                  const std::shared_ptr<AssetStore>& assets,
                                  std::optional<std::span<const std::uint8_t>> field) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0. The next check keeps
  // the byte count, four per pixel, within size_t.
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (pixels > std::numeric_limits<std::size_t>::max() / 4) return Err{"scene3d input dims overflow: " + size};
  const std::uint64_t expected = pixels * 4;
  // For a 2 x 2 canvas given 12 bytes this reads "scene3d input 12 bytes does not match 2x2 RGBA
  // (16 bytes)".
  auto mismatch = [&](const char* what, std::size_t got) {
    return "scene3d " + std::string(what) + " " + std::to_string(got) + " bytes does not match " + size + " RGBA (" +
           std::to_string(expected) + " bytes)";
  };
  if (input.size() != expected) return Err{mismatch("input", input.size())};
  if (field && field->size() != expected) return Err{mismatch("field", field->size())};
  if (!gpu::shared_gpu_device().ok())
    return Err{std::string("SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU")};
  if (pixels == 0) return Bytes();
  auto frame = prepare_scene3d_frame(scene, width, height, assets);
  if (!frame.ok()) return Err{frame.error()};
  // A scene that draws nothing gives transparent black of the expected size, not a copy of the
  // input: 16 zero bytes for 2 x 2.
  if (!*frame) return Bytes(expected, 0);
  return scene3d_frame_bytes(**frame, input, field, width, height);
}

}  // namespace qv::scene3d
