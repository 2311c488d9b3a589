/*
 * Turns a scene node's type and JSON parameters into triangles, and works out what goes with them:
 * a cache key, a placement and the field that deforms or re-shades the surface. The mesh builder
 * dispatches on the node type; its SVG branch looks up the asset, parses it, sizes the extrusion
 * from the document and appends one slab per filled path. The cache key hashes the inputs those
 * branches read, so a new input to a builder must be hashed there too, or a stale mesh could be
 * reused. The functions hold no state between calls.
 */
#include "scene3d/node_mesh.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "scene3d/extrusion.hpp"
#include "scene3d/primitives.hpp"
#include "scene3d/svg_outline.hpp"
#include "scene3d/text_mesh.hpp"
#include "state/asset_store.hpp"
#include "text/svg_document.hpp"
#include "utils/siphash.hpp"

namespace qv::scene3d {

namespace {

// Every kind hashes with a tag of its own, so 1 and "1" or [] and {} never collide.
void hash_json_value(const json::Value& v, SipHasher& h) {
  h.write_u8(std::uint8_t(v.kind()));
  switch (v.kind()) {
    case json::Value::Kind::Null:
      break;
    case json::Value::Kind::Bool:
      h.write_flag(*v.as_bool());
      break;
    case json::Value::Kind::U64:
      h.write_u64(*v.as_u64());
      break;
    case json::Value::Kind::I64:
      // The cast keeps the two's complement bits: -1 is written as 2^64 - 1, and the kind tag
      // keeps it apart from an unsigned value with the same bits.
      h.write_u64(std::uint64_t(*v.as_i64()));
      break;
    case json::Value::Kind::F64: {
      double d = *v.as_f64();
      std::uint64_t bits = 0;
      // Hashing the bit pattern makes 0.0 and -0.0 different keys; at worst that builds an equal
      // mesh twice.
      std::memcpy(&bits, &d, sizeof bits);
      h.write_u64(bits);
      break;
    }
    case json::Value::Kind::String:
      h.write_text(*v.as_string());
      break;
    case json::Value::Kind::Array:
      // The length marks where nesting ends. Without it [[1],2] and [[1,2]] would write the same
      // sequence of tags and numbers.
      h.write_u64(v.as_array()->size());
      for (const json::Value& item : *v.as_array()) hash_json_value(item, h);
      break;
    case json::Value::Kind::Object:
      h.write_u64(v.as_object()->size());
      for (const auto& [key, item] : *v.as_object()) {
        h.write_text(key);
        hash_json_value(item, h);
      }
      break;
  }
}

// Lets an asset through by its file name when its MIME type is not the SVG one. The unsigned char
// cast matters because std::tolower is undefined for negative values other than EOF.
bool ends_with_svg(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.ends_with(".svg") || lower.ends_with(".svgz");
}

// A missing id, store or asset gives no value, so the node is skipped; an asset of another type,
// or one that fails to parse or extrude, gives an error.
NodeMeshResult build_svg_mesh(const json::Value& parameters, const std::shared_ptr<AssetStore>& assets) {
  std::string id = read_json_path_string(parameters, "assetId", "");
  if (id.empty() || !assets) return std::optional<SceneMesh>();
  std::optional<AssetBytes> asset = lookup_asset_bytes(*assets, id);
  if (!asset) return std::optional<SceneMesh>();
  if (asset->mime != "image/svg+xml" && !ends_with_svg(asset->file_name)) return Err{"unsupported SVG mesh asset"};
  auto document = text::parse_svg_document(*asset->bytes);
  if (!document) return Err{std::move(document).error()};
  const SvgExtrusionOptions o = svg_extrusion_options(parameters, document->width, document->height);
  auto paths = read_svg_filled_paths(*asset->bytes, document->width, document->height, o.tolerance);
  if (!paths) return Err{std::move(paths).error()};
  // Each filled shape a slab of its own, by its own fill rule; an SVG with nothing filled gives
  // an empty mesh, not an error.
  SceneMesh mesh;
  for (const SvgFilledPath& path : *paths)
    if (auto s = extrude_contours_to_mesh(mesh, path.contours, o.bevel_segments, path.even_odd, o.depth, o.bevel_size); !s)
      return Err{std::move(s).error()};
  return std::optional<SceneMesh>(std::move(mesh));
}

}  // namespace

// Example: a 200 x 100 document with default parameters has size 200, so depth is 36, the bevel 1
// and the tolerance about 0.0122.
SvgExtrusionOptions svg_extrusion_options(const json::Value& parameters, float document_width,
                                          float document_height) {
  float size = std::max({document_width, document_height, 1.0f});
  float depth = read_json_path_f32(parameters, "depth", 0.18f);
  float bevel = read_json_path_f32(parameters, "bevelSize", 0.0f);
  SvgExtrusionOptions o;
  // The floor of 0.1 acts on small documents: size 1 with depth 0.05 would give 0.05 and is raised
  // to 0.1.
  o.depth = std::max(size * std::clamp(depth, 0.005f, 4.0f), 0.1f);
  // The lower bound is applied after the clamp, so a requested bevel of 0 still becomes half a
  // percent of the size.
  o.bevel_size = size * std::max(std::clamp(bevel, 0.0f, 0.5f), 0.005f);
  o.bevel_segments = std::min(read_json_path_u32(parameters, "bevelSegments", 0), 12u);
  o.tolerance = size * 0.00006103515625f;
  return o;
}

NodeMeshResult build_scene3d_node_mesh(const document::Scene3DNode& node,
                                       const std::shared_ptr<AssetStore>& assets, std::uint32_t render_width,
                                       std::uint32_t render_height) {
  if (node.node_type == "primitiveMesh") {
    auto mesh = build_primitive_mesh(node.parameters);
    if (!mesh) return Err{std::move(mesh).error()};
    return std::optional<SceneMesh>(std::move(mesh).value());
  }
  if (node.node_type == "svgMesh") return build_svg_mesh(node.parameters, assets);
  if (node.node_type == "textMesh") {
    auto mesh = build_text_mesh(node, render_width, render_height);
    if (!mesh) return Err{std::move(mesh).error()};
    return std::optional<SceneMesh>(std::move(mesh).value());
  }
  // Other types, "importedMesh" among them, get no mesh here, although the cache key below does
  // cover that type.
  return std::optional<SceneMesh>();
}

std::uint64_t scene3d_mesh_cache_key(const document::Scene3DNode& node, std::uint32_t render_width,
                                     std::uint32_t render_height, const std::shared_ptr<AssetStore>& assets) {
  SipHasher h = SipHasher::sip13();
  h.write_text(node.node_type);
  hash_json_value(node.parameters, h);
  if (node.node_type == "svgMesh" || node.node_type == "importedMesh") {
    std::string id = read_json_path_string(node.parameters, "assetId", "");
    h.write_text(id);
    // Without a store or a fingerprint the key rests on the type, parameters and id alone, and it
    // changes once the asset can be found.
    if (assets)
      if (auto digest = lookup_asset_fingerprint(*assets, id)) {
        h.write_u64(digest->size());
        h.write(digest->data(), digest->size());
      }
  } else if (node.node_type == "textMesh") {
    // Written for text alone, so resizing the render keeps the cached meshes of the other node
    // types.
    h.write_u32(render_width);
    h.write_u32(render_height);
  }
  return h.finish();
}

MeshTransform read_node_transform(const document::Scene3DNode& node) {
  const json::Value& p = node.parameters;
  constexpr float kMinScale = 0.0001f;
  float s = read_json_path_f32(p, "scale", 1.0f);
  // std::max(NaN, x) returns its first argument, the NaN, so NaN needs a test of its own.
  s = std::isnan(s) ? kMinScale : std::max(s, kMinScale);
  constexpr float kDegrees = 0.017453292f;
  MeshTransform t;
  t.translate = {read_json_path_f32(p, "translateX", 0), read_json_path_f32(p, "translateY", 0),
                 read_json_path_f32(p, "translateZ", 0)};
  t.rotation = {read_json_path_f32(p, "rotationX", 0) * kDegrees, read_json_path_f32(p, "rotationY", 0) * kDegrees,
                read_json_path_f32(p, "rotationZ", 0) * kDegrees};
  const char* axes[] = {"scaleX", "scaleY", "scaleZ"};
  for (int k = 0; k < 3; ++k) {
    // A uniform scale of 2 with scaleX 0.5 gives 1. Negative factors end at the minimum instead of
    // mirroring, and the second NaN test catches infinity times zero.
    float v = s * read_json_path_f32(p, axes[k], 1.0f);
    t.scale[k] = std::isnan(v) ? kMinScale : std::max(v, kMinScale);
  }
  return t;
}

// Takes the first enabled operator aimed at the mesh. If its field is missing or of an unsuitable
// kind, the result is the default modifier; later operators are not tried.
SurfaceModifier find_surface_modifier(const ScenePlanModifiers& plan, std::string_view mesh_node_id) {
  const ScenePlanOperator* op = nullptr;
  for (const auto* list : {&plan.operators, &plan.late_operators}) {
    for (const ScenePlanOperator& o : *list)
      if (o.enabled && o.target_node_id && *o.target_node_id == mesh_node_id) {
        op = &o;
        break;
      }
    if (op) break;
  }
  if (!op || !op->field_id) return {};
  auto field = std::find_if(plan.fields.begin(), plan.fields.end(),
                            [&](const ScenePlanField& f) { return f.id == *op->field_id; });
  // Field kinds other than 1 and 4 leave the default, whose field_kind of 5 means no modifier.
  if (field == plan.fields.end() || (field->kind != 1 && field->kind != 4)) return {};
  SurfaceModifier m;
  // An unlisted operator type gives mode 0, yet the values and field data are still filled in.
  m.mode = op->type == "normal" ? 2 : op->type == "uvWarp" ? 4 : op->type == "refraction" ? 3
                                                              : op->type == "displacement" ? 1 : 0;
  m.values = {op->value_a, op->value_b};
  m.channel = float(field->channel);
  m.field_kind = field->kind;
  m.field_flag = field->flag;
  return m;
}

}  // namespace qv::scene3d
