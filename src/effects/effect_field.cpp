/*
 * Turns the field inputs an effect's plan declares into byte masks of the render size. For each
 * binding the input is read or defaulted, its cache key is worked out, and on a miss a source mask
 * is made and run through the clean-up operations. Only inputs that get a key, those independent
 * of the layer's pixels and attached mask, go through the cache. That cache is one process-wide
 * object shared by all threads: one mutex guards its creation, another its contents, and the least
 * recently used masks leave first.
 */
#include "effects/effect_field.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "effects/effect_registry.hpp"
#include "effects/field_asset.hpp"
#include "json/text.hpp"
#include "utils/siphash.hpp"

namespace qv::effects {

namespace {

using document::EffectFieldInput;
using document::MaskValueKind;

// Counts mask bytes only, one per pixel: four masks of 4096 x 4096 fill it exactly.
constexpr std::uint64_t kFieldCacheBudget = 67108864;

// Nearest, halves away from zero; no number counts as 0.
std::uint64_t whole_px(float v) {
  // Written as a negated test so that NaN lands here together with zero and negatives.
  if (!(v > 0)) return 0;
  // The cap lies just under 2^64, so infinity or a huge radius still converts to an integer with a
  // defined result.
  return std::uint64_t(std::min(std::round(double(v)), 1.8e19));
}
std::uint8_t unit_byte(float v) {
  // NaN must be caught before the cast to an integer, where it would be undefined. 0.5 becomes
  // 127.5 and rounds to 128.
  const float c = v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
  return std::uint8_t(std::min(std::round(c * 255.0f), 255.0f));
}

float smooth(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
float size_of(float v) {
  // The result is used as a divisor, so it is never 0; a negative size counts by its magnitude.
  const float a = std::fabs(v);
  return a <= 0.0001f || !(a == a) ? 0.0001f : a;
}
float clamp_unit(float v) { return v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

float shape_value(const document::ShapeField& shape, MaskValueKind semantic, float f, float x, float y) {
  if (const auto* r = std::get_if<document::RadialShape>(&shape)) {
    const float d = std::hypot(x - clamp_unit(r->center_x), y - clamp_unit(r->center_y)) / size_of(r->radius);
    // Depth is the bare distance, 0 at the centre and 1 from the radius outwards; the feather
    // plays no part.
    if (semantic == MaskValueKind::Depth) return std::clamp(d, 0.0f, 1.0f);
    // The edge is centred on the radius, where d is 1: with f 0.05 the value is 1 up to d 0.95,
    // 0.5 at d 1 and 0 from d 1.05.
    return 1.0f - smooth((d - (1.0f - f)) / (2.0f * f));
  }
  if (const auto* l = std::get_if<document::LinearShape>(&shape)) {
    const float a = l->angle * 3.14159265358979f / 180.0f;
    // A ramp along the angle whose value at the image centre is the offset: angle 0 with offset
    // 0.5 gives x itself.
    return std::clamp((x - 0.5f) * std::cos(a) + (y - 0.5f) * std::sin(a) + l->offset, 0.0f, 1.0f);
  }
  if (const auto* e = std::get_if<document::EllipseShape>(&shape)) {
    const float d = std::hypot((x - clamp_unit(e->center_x)) / size_of(e->radius_x),
                               (y - clamp_unit(e->center_y)) / size_of(e->radius_y));
    return 1.0f - smooth((d - (1.0f - f)) / (2.0f * f));
  }
  const auto& r = std::get<document::RectangleShape>(shape);
  const float w = size_of(r.width), h = size_of(r.height);
  // The corner radius is a share of half the shorter side, so 1 rounds that side off completely.
  const float round = clamp_unit(r.roundness) * std::min(w / 2, h / 2);
  const float qx = std::fabs(x - r.center_x) - w / 2 + round, qy = std::fabs(y - r.center_y) - h / 2 + round;
  // Signed distance to the rounded outline, negative inside. It is in image units, so unlike the
  // radial and ellipse shapes, the feather here does not scale with the shape's size.
  const float s = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - round;
  return 1.0f - smooth((f + s) / (2.0f * f));
}

ByteMask procedural(const document::ProceduralSource& p, MaskValueKind semantic, std::size_t width,
                    std::size_t height) {
  const float w = float(std::max<std::size_t>(width, 1)), h = float(std::max<std::size_t>(height, 1));
  const float least = 1.0f / std::max(w, h);
  // At least one pixel of the longer side, which also keeps the divisor 2f in shape_value above 0.
  const float f = p.feather == p.feather ? std::max(p.feather, least) : least;
  ByteMask m{std::vector<std::uint8_t>(width * height), width, height};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m.data.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      // Each axis is scaled to 0..1 by itself, so on a 200 x 100 image a radius of 0.5 reaches 100
      // pixels across but 50 down.
      const float x = (float(i % width) + 0.5f) / w, y = (float(i / width) + 0.5f) / h;
      m.data[i] = unit_byte(shape_value(p.shape, semantic, f, x, y));
    }
  });
  return m;
}

// Bilinear, pixel centres aligned; a mask with no pixels gives zeros.
ByteMask resample(const ByteMask& src, std::size_t width, std::size_t height) {
  ByteMask m{std::vector<std::uint8_t>(width * height, 0), width, height};
  if (src.width == 0 || src.height == 0) return m;
  const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      // From 2 pixels to 4, x 1 maps to 0.25: three quarters of source pixel 0 and one quarter of
      // pixel 1.
      const double sx = finite((x + 0.5) * double(src.width) / double(width) - 0.5);
      const double sy = finite((y + 0.5) * double(src.height) / double(height) - 0.5);
      const double fx0 = std::floor(sx), fy0 = std::floor(sy);
      const auto clampi = [](double v, std::size_t n) { return std::size_t(std::clamp(v, 0.0, double(n - 1))); };
      // Clamping both neighbours repeats the border pixel: when x 0 maps to -0.25, both become
      // pixel 0 and the weights no longer matter.
      const std::size_t x0 = clampi(fx0, src.width), x1 = clampi(fx0 + 1, src.width);
      const std::size_t y0 = clampi(fy0, src.height), y1 = clampi(fy0 + 1, src.height);
      const double fx = sx - fx0, fy = sy - fy0;
      auto at = [&](std::size_t xx, std::size_t yy) { return double(src.data[yy * src.width + xx]); };
      const double v =
          (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
      m.data[y * width + x] = std::uint8_t(std::clamp(std::round(v), 0.0, 255.0));
    }
  return m;
}

struct CacheEntry {
  ByteMask mask;
  MaskValueKind semantic;
  std::uint64_t tick = 0;
};

struct FieldCache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, CacheEntry> entries;
  std::uint64_t bytes = 0, tick = 0;
};

// Hands out the pointer itself so that clearing can see that no cache exists yet. Read or set it
// only while holding field_cache_creation().
FieldCache*& field_cache_slot() {
  static FieldCache* cache = nullptr;
  return cache;
}
std::mutex& field_cache_creation() {
  static std::mutex m;
  return m;
}
FieldCache& field_cache() {
  std::lock_guard guard(field_cache_creation());
  if (!field_cache_slot()) field_cache_slot() = new FieldCache;  // lives for the process
  return *field_cache_slot();
}

std::optional<ResolvedEffectField> cache_lookup(std::uint64_t key) {
  FieldCache& c = field_cache();
  std::lock_guard guard(c.lock);
  ++c.tick;
  auto it = c.entries.find(key);
  if (it == c.entries.end()) return std::nullopt;
  it->second.tick = c.tick;
  // The mask is copied out under the lock, so the answer stays valid if the entry is evicted
  // later.
  return ResolvedEffectField{it->second.mask, it->second.semantic, std::nullopt};
}

void cache_store(std::uint64_t key, const ResolvedEffectField& field) {
  const std::uint64_t size = field.mask.data.size();
  // Tested before anything is evicted; otherwise one oversized mask would empty the cache and
  // still not fit.
  if (size > kFieldCacheBudget) return;
  FieldCache& c = field_cache();
  std::lock_guard guard(c.lock);
  ++c.tick;
  // Two threads can miss on the same key and both compute it. The later one replaces the entry,
  // whose bytes must be taken off first or they would be counted twice.
  if (auto it = c.entries.find(key); it != c.entries.end()) {
    c.bytes -= std::min(c.bytes, std::uint64_t(it->second.mask.data.size()));
    c.entries.erase(it);
  }
  // With 60 MiB held and 10 MiB coming in, the entries with the lowest ticks go until at most 54
  // MiB remain.
  while (c.bytes + size > kFieldCacheBudget && !c.entries.empty()) {
    auto oldest = std::min_element(c.entries.begin(), c.entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.tick < b.second.tick; });
    c.bytes -= std::min(c.bytes, std::uint64_t(oldest->second.mask.data.size()));
    c.entries.erase(oldest);
  }
  c.bytes += size;
  c.entries.emplace(key, CacheEntry{field.mask, field.semantic, c.tick});
}

}  // namespace

std::vector<MaskOp> build_effect_field_mask_ops(const EffectFieldInput& in) {
  std::vector<MaskOp> ops;
  ops.push_back(MaskRemap{unit_byte(in.black_point), unit_byte(in.white_point), in.invert});
  // The order matters: edges are found before the threshold, which therefore cuts edge strengths,
  // not the original levels.
  if (in.semantic == MaskValueKind::Edge) ops.push_back(MaskSobel{});
  if (in.threshold) ops.push_back(MaskThreshold{unit_byte(*in.threshold)});
  // Radii are rounded to whole pixels first, so 0.4 adds no operation and 1.5 erodes by 2.
  if (const auto r = whole_px(in.erode_px)) ops.push_back(MaskErode{r});
  if (const auto r = whole_px(in.dilate_px)) ops.push_back(MaskDilate{r});
  if (const auto r = whole_px(in.blur_px)) ops.push_back(MaskBlur{r, 2});
  return ops;
}

std::optional<std::uint64_t> effect_field_cache_key(const EffectFieldInput& input, std::uint32_t width,
                                                    std::uint32_t height, const Sha256* asset_digest) {
  const bool asset = std::holds_alternative<document::AssetSource>(input.source);
  if (!std::holds_alternative<document::ProceduralSource>(input.source) && !(asset && asset_digest))
    return std::nullopt;
  const std::string text = document::serialize_effect_field_input(input);
  SipHasher h = SipHasher::sip13();
  // The length goes in ahead of the text so that the text's end cannot be confused with the values
  // that follow.
  h.write_u64(text.size());
  h.write(text.data(), text.size());
  h.write_u64(width);
  h.write_u64(height);
  h.write_u64(asset_digest ? 1 : 0);
  // With the digest in the key, new picture content under the same asset id misses the old entry,
  // which then ages out.
  if (asset_digest) {
    h.write_u64(asset_digest->size());
    h.write(asset_digest->data(), asset_digest->size());
  }
  return h.finish();
}

Result<ResolvedEffectField> resolve_effect_field(const EffectFieldInput& input, const FieldContext& ctx) {
  // An asset is used only when both its picture and its digest are at hand.
  SharedAssetImage asset_image;
  std::optional<Sha256> digest;
  if (const auto* a = std::get_if<document::AssetSource>(&input.source); a && ctx.assets) {
    asset_image = load_decoded_asset_image(*ctx.assets, a->asset_id);
    digest = lookup_asset_fingerprint(*ctx.assets, a->asset_id);
    if (!asset_image || !digest) asset_image.reset(), digest.reset();
  }
  // Alpha, luminance and layer-mask inputs get no key, since their result depends on this call's
  // data and not just on the input and size.
  const auto key = effect_field_cache_key(input, ctx.width, ctx.height, digest ? &*digest : nullptr);
  if (key)
    if (auto hit = cache_lookup(*key)) return std::move(*hit);
  const std::size_t w = ctx.width, h = ctx.height;
  ResolvedEffectField out{{}, input.semantic, std::nullopt};
  ByteMask source;
  if (std::holds_alternative<document::SourceAlpha>(input.source) ||
      std::holds_alternative<document::SourceLuminance>(input.source)) {
    auto derived =
        derive_byte_mask(std::holds_alternative<document::SourceAlpha>(input.source) ? 0 : 1, ctx.pixels, w, h);
    if (!derived.ok()) return Err{derived.error()};
    source = std::move(*derived);
  } else if (std::holds_alternative<document::LayerMaskSource>(input.source)) {
    if (ctx.layer_mask)
      source =
          ctx.layer_mask->width == w && ctx.layer_mask->height == h ? *ctx.layer_mask : resample(*ctx.layer_mask, w, h);
    else {
      source = ByteMask{std::vector<std::uint8_t>(w * h, 0), w, h};
      out.warning =
          FieldWarning{"missing-layer-mask",
                       "The effect requested an attached layer mask, but none is available; using a zero field"};
    }
  } else if (const auto* p = std::get_if<document::ProceduralSource>(&input.source)) {
    source = procedural(*p, input.semantic, w, h);
  } else if (asset_image) {
    source = sample_field_asset(*asset_image, std::get<document::AssetSource>(input.source), w, h);
  } else {
    // Reached by an asset source whose picture or digest could not be had, and also when the
    // context has no asset store.
    source = ByteMask{std::vector<std::uint8_t>(w * h, 0), w, h};
    out.warning =
        FieldWarning{"missing-field-asset", "Field asset `" + std::get<document::AssetSource>(input.source).asset_id +
                                                "` is unavailable; using a zero field"};
  }
  // The clean-up also runs on a zero field standing in for a missing source, so its invert and
  // points still apply there.
  const std::vector<MaskOp> ops = build_effect_field_mask_ops(input);
  out.mask = apply_mask_ops_cpu(source, ops);
  // Fields with a warning stay out, and cache_lookup relies on this: a hit is always answered
  // without one.
  if (key && !out.warning) cache_store(*key, out);
  return out;
}

document::EffectFieldInput default_effect_field_input(std::string_view effect_type, const PlanFieldBinding& binding) {
  EffectFieldInput in;
  // Goes by effect type and key, ahead of the binding's kind, and returns with the semantic left
  // at the type's own default.
  if (effect_type == "long_shadow" && binding.key == "casterField") {
    in.source = document::SourceLuminance{};
    in.invert = true;
    return in;
  }
  switch (binding.kind) {
    case FieldKind::Coverage:
      in.semantic = MaskValueKind::Opacity;
      in.source = document::SourceAlpha{};
      break;
    case FieldKind::Height:
      in.semantic = MaskValueKind::Height;
      in.source = document::SourceAlpha{};
      break;
    case FieldKind::Depth:
      in.semantic = MaskValueKind::Depth;
      // Under the depth semantic this gives distance from the centre: 0 in the middle, 1 at the
      // middle of each side and beyond.
      in.source = document::ProceduralSource{document::RadialShape{0.5f, 0.5f, 0.5f}, 0.05f};
      break;
  }
  return in;
}

Result<std::optional<EffectFieldInput>> declared_field_input(std::string_view effect_type,
                                                             const json::Value& parameters,
                                                             const PlanFieldBinding& binding) {
  const json::Value* value = parameters.is_object() ? parameters.find(binding.key) : nullptr;
  // An explicit null counts as not naming the field, so it takes the same path as a missing key.
  if (value && value->is_null()) value = nullptr;
  if (!value) {
    if (binding.optional) return std::optional<EffectFieldInput>();
    // A family member ("surface" with its effectType) takes its own default, as its type would.
    return std::optional(default_effect_field_input(effective_effect_type(effect_type, parameters), binding));
  }
  auto read = document::effect_field_input_from_value(*value);
  if (!read.ok())
    return Err{"Invalid " + std::string(effect_type) + " field input `" + binding.key + "`: " + read.error().display()};
  return std::optional(std::move(*read));
}

// Stops at the first input that fails to read or resolve, and hands back no partial set.
Result<EffectFields> resolve_declared_effect_fields(std::string_view effect_type, const json::Value& parameters,
                                                    std::span<const PlanFieldBinding> bindings,
                                                    const FieldContext& ctx) {
  EffectFields fields;
  for (const PlanFieldBinding& binding : bindings) {
    auto input = declared_field_input(effect_type, parameters, binding);
    if (!input.ok()) return Err{input.error()};
    // An optional field that is not named leaves no entry, so EffectFields::find answers null for
    // it.
    if (!*input) continue;
    auto resolved = resolve_effect_field(**input, ctx);
    if (!resolved.ok()) return Err{resolved.error()};
    fields.by_key.emplace(binding.key, std::move(*resolved));
  }
  return fields;
}

void clear_effect_field_caches() {
  std::lock_guard guard(field_cache_creation());
  FieldCache* c = field_cache_slot();
  if (!c) return;
  // Taken while the creation lock is held. This cannot deadlock with lookups and stores, as
  // field_cache() releases the creation lock before they take this one.
  std::lock_guard inner(c->lock);
  // Only the contents go; the object stays because other threads may hold a reference to it. A
  // resolve already under way can still store its field afterwards.
  c->entries.clear();
  c->bytes = 0;
}

}  // namespace qv::effects
