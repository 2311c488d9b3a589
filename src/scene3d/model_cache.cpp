#include "scene3d/model_cache.hpp"

#include <mutex>
#include <unordered_map>

#include "utils/siphash.hpp"

namespace qv::scene3d {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? ~std::uint64_t(0) : s;
}

struct TemplateEntry {
  SharedModelTemplate model;
  ModelDigest digest;
  std::uint64_t cost = 0, stamp = 0;
};

struct TemplateCache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, TemplateEntry> entries;
  std::uint64_t total = 0, clock = 0;

  void remove(std::unordered_map<std::uint64_t, TemplateEntry>::iterator it) {
    total = it->second.cost > total ? 0 : total - it->second.cost;
    entries.erase(it);
  }
};

TemplateCache& template_cache() {
  static TemplateCache cache;
  return cache;
}

}  // namespace

std::uint64_t model_template_key(const ModelDigest& digest) {
  SipHasher h = SipHasher::sip13();
  h.write_text("gltf-model-template-v1");
  h.write_u64(32);
  h.write(digest.data(), digest.size());
  return h.finish();
}

std::uint64_t model_template_cost(const GltfModelTemplate& model) {
  std::uint64_t cost = model.nodes.size() * sizeof(GltfNodeState);
  cost = saturating_add(cost, model.parents.size() * sizeof(std::optional<std::uint64_t>));
  for (const GltfNodeState& n : model.nodes) cost = saturating_add(cost, n.weights.size() * 4);
  for (const GltfPrimitive& p : model.primitives) {
    const SceneMesh& m = p.mesh;
    cost = saturating_add(cost, m.positions.size() * 12 + m.normals.size() * 12 + m.uvs.size() * 8 +
                                    m.tangents.size() * 16 + m.colors.size() * 16 + m.triangles.size() * 24 +
                                    m.material_groups.size() * 24);
    for (const GltfMorphTarget& t : p.morph_targets)
      cost = saturating_add(cost, (t.position_deltas.size() + t.normal_deltas.size()) * 12);
    cost = saturating_add(cost, p.default_weights.size() * 4);
    if (p.skin)
      cost = saturating_add(cost, (p.skin->joint_attribute.size() + p.skin->weight_attribute.size()) * 16 +
                                      p.skin->joints.size() * 8 + p.skin->inverse_bind_matrices.size() * 64);
  }
  return cost;
}

Result<SharedModelTemplate> gltf_model_template(const GltfSource& source, const std::optional<ModelDigest>& digest) {
  auto build = [&]() -> Result<SharedModelTemplate> {
    auto model = read_gltf_model_template(source);
    if (!model) return Err{model.error()};
    return SharedModelTemplate(std::make_shared<GltfModelTemplate>(std::move(*model)));
  };
  if (!digest) return build();
  TemplateCache& cache = template_cache();
  const std::uint64_t key = model_template_key(*digest);
  {
    std::lock_guard guard(cache.lock);
    ++cache.clock;
    auto it = cache.entries.find(key);
    if (it != cache.entries.end() && it->second.digest == *digest) {
      it->second.stamp = cache.clock;
      return it->second.model;
    }
  }
  auto built = build();
  if (!built) return built;
  const std::uint64_t cost = model_template_cost(**built);
  if (cost > kModelTemplateCacheBudget) return built;
  std::lock_guard guard(cache.lock);
  const std::uint64_t stamp = ++cache.clock;
  if (auto it = cache.entries.find(key); it != cache.entries.end()) cache.remove(it);
  while (cache.total + cost > kModelTemplateCacheBudget && !cache.entries.empty()) {
    auto oldest = cache.entries.begin();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    cache.remove(oldest);
  }
  cache.total = saturating_add(cache.total, cost);
  cache.entries[key] = {*built, *digest, cost, stamp};
  return built;
}

}  // namespace qv::scene3d
