/*
 * Keeps decoded models and decoded accessor lists in process-wide caches, so that repeated
 * requests under one content digest share a single result. A request looks up its key under the
 * cache's lock, decodes on a miss with the lock released, then takes the lock again to insert.
 * Whole templates, float lists and index lists sit in separate caches, each with its own lock and
 * its own running total held to kModelTemplateCacheBudget. Results are handed out as shared
 * pointers to const data, so evicting an entry leaves its current holders unaffected.
 */
#include "scene3d/model_cache.hpp"

#include <mutex>
#include <unordered_map>

#include "utils/siphash.hpp"

namespace qv::scene3d {
namespace {

// Clamps to the largest 64-bit value on overflow. A wrapped sum would be small and make a huge
// entry look cheap to the budget checks.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? ~std::uint64_t(0) : s;
}

// The digest is kept beside the model because the map key is just a 64-bit hash of it; a lookup
// compares both.
struct TemplateEntry {
  SharedModelTemplate model;
  ModelDigest digest;
  std::uint64_t cost = 0, stamp = 0;
};

struct TemplateCache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, TemplateEntry> entries;
  std::uint64_t total = 0, clock = 0;

  // The cost must leave the total before the erase, which invalidates the iterator. The
  // subtraction stops at zero instead of wrapping.
  void remove(std::unordered_map<std::uint64_t, TemplateEntry>::iterator it) {
    total = it->second.cost > total ? 0 : total - it->second.cost;
    entries.erase(it);
  }
};

TemplateCache& template_cache() {
  static TemplateCache cache;
  return cache;
}

// Decoded accessor lists by key (digest, accessor index, kind): the same design as the
// template cache, one cache per kind of list.
template <class List>
struct ListCache {
  struct Entry {
    std::shared_ptr<const List> list;
    std::uint64_t cost = 0, stamp = 0;
  };
  std::mutex lock;
  std::unordered_map<std::uint64_t, Entry> entries;
  std::uint64_t total = 0, clock = 0;

  // A hit takes the current clock as its stamp, which moves the entry to the back of the eviction
  // order.
  std::shared_ptr<const List> find(std::uint64_t key) {
    std::lock_guard guard(lock);
    ++clock;
    auto it = entries.find(key);
    if (it == entries.end()) return nullptr;
    it->second.stamp = clock;
    return it->second.list;
  }
  void insert(std::uint64_t key, std::shared_ptr<const List> list) {
    const std::uint64_t cost = list->size() * 4;
    // At 4 bytes an element, 67,108,864 elements cost 268,435,456, exactly the budget. A longer
    // list could not fit even in an empty cache, so it is turned away before it evicts anything.
    if (list->size() > 67'108'864) return;
    std::lock_guard guard(lock);
    const std::uint64_t stamp = ++clock;
    // Two threads can miss on one key and both decode it. The later insert drops the earlier entry
    // first, so its cost is not counted twice.
    if (auto it = entries.find(key); it != entries.end()) drop(it);
    // Evicts the lowest stamp until the new list fits: with a total of 200,000,000 and a cost of
    // 100,000,000, entries go until the total is at most 168,435,456.
    while (total + cost > kModelTemplateCacheBudget && !entries.empty()) {
      auto oldest = entries.begin();
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second.stamp < oldest->second.stamp) oldest = it;
      drop(oldest);
    }
    total = saturating_add(total, cost);
    entries[key] = {std::move(list), cost, stamp};
  }
  void drop(typename std::unordered_map<std::uint64_t, Entry>::iterator it) {
    total = it->second.cost > total ? 0 : total - it->second.cost;
    entries.erase(it);
  }
};

std::uint64_t accessor_key(const ModelDigest& digest, std::uint64_t accessor, std::uint8_t kind) {
  SipHasher h = SipHasher::sip13();
  h.write_u64(32);
  h.write(digest.data(), digest.size());
  h.write_u64(accessor);
  h.write_u8(kind);
  return h.finish();
}

template <class List, class Decode>
Result<std::shared_ptr<const List>> cached_list(ListCache<List>& cache, const GltfSource& source,
                                                std::uint64_t accessor, std::uint8_t kind, Decode decode) {
  std::optional<std::uint64_t> key;
  if (source.digest) {
    key = accessor_key(*source.digest, accessor, kind);
    if (auto hit = cache.find(*key)) return hit;
  }
  // Decoding runs without the cache's lock, so a slow decode does not hold up other lookups.
  auto decoded = decode();
  if (!decoded) return Err{decoded.error()};
  auto shared = std::make_shared<const List>(std::move(*decoded));
  if (key) cache.insert(*key, shared);
  return std::shared_ptr<const List>(std::move(shared));
}

ListCache<std::vector<float>>& float_cache() {
  static ListCache<std::vector<float>> cache;
  return cache;
}
ListCache<std::vector<std::uint32_t>>& index_cache() {
  static ListCache<std::vector<std::uint32_t>> cache;
  return cache;
}

}  // namespace

// On a hit the decode lambda does not run, so nothing is charged to the budget.
Result<SharedFloats> read_accessor_floats_cached(const GltfSource& source, std::uint64_t accessor,
                                                 DecodeBudget* budget) {
  return cached_list(float_cache(), source, accessor, 0, [&] { return read_accessor_floats(source, accessor, budget); });
}

Result<SharedIndices> read_indices_cached(const GltfSource& source, std::uint64_t accessor) {
  return cached_list(index_cache(), source, accessor, 1, [&] { return read_index_accessor(source, accessor); });
}

std::uint64_t model_template_key(const ModelDigest& digest) {
  SipHasher h = SipHasher::sip13();
  h.write_text("gltf-model-template-v1");
  h.write_u64(32);
  h.write(digest.data(), digest.size());
  return h.finish();
}

// Sums element counts times element sizes; a morph target with 100 position and 100 normal deltas
// adds 200 * 12 = 2,400 bytes.
std::uint64_t model_template_cost(const GltfModelTemplate& model) {
  std::uint64_t cost = model.nodes.size() * sizeof(GltfNodeState);
  cost = saturating_add(cost, model.parents.size() * sizeof(std::optional<std::uint64_t>));
  for (const GltfNodeState& n : model.nodes) cost = saturating_add(cost, n.weights.size() * 4);
  for (const GltfPrimitive& p : model.primitives) {
    const SceneMesh& m = p.mesh;
    cost = saturating_add(cost, m.byte_size());
    for (const GltfMorphTarget& t : p.morph_targets)
      cost = saturating_add(cost, (t.position_deltas.size() + t.normal_deltas.size()) * 12);
    cost = saturating_add(cost, p.default_weights.size() * 4);
    if (p.skin)
      cost = saturating_add(cost, (p.skin->joint_attribute.size() + p.skin->weight_attribute.size()) * 16 +
                                      p.skin->joints.size() * 8 + p.skin->inverse_bind_matrices.size() * 64);
  }
  return cost;
}

Result<SharedModelTemplate> gltf_model_template(const GltfSource& source) {
  const std::optional<ModelDigest>& digest = source.digest;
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
    // Two digests can hash to one key. Comparing the full digest turns such a collision into a
    // miss instead of returning another model.
    if (it != cache.entries.end() && it->second.digest == *digest) {
      it->second.stamp = cache.clock;
      return it->second.model;
    }
  }
  auto built = build();
  if (!built) return built;
  const std::uint64_t cost = model_template_cost(**built);
  // A template above the whole budget goes to the caller uncached; the eviction loop below would
  // otherwise empty the cache for it.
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
