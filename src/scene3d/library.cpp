/*
 * Turns a catalogue entry, named by a kind and an id, into a small scene and renders that scene to
 * a base64 PNG. The entry is first checked against fixed tables, then becomes a descriptor whose
 * children are a camera, a light and an object, in that order. Logos take a detour: their SVG is
 * registered in an asset store, and the cube scene is rebuilt around it. Rendering goes through
 * the item builder, so it covers logos too, and finished text stays in a process-wide cache
 * guarded by two mutexes.
 */
#include "scene3d/library.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "image/png_encode.hpp"
#include "json/text.hpp"
#include "scene3d/scene_render.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"
#include "utils/base64.hpp"

namespace qv::scene3d {

namespace {

// The size is spelled out, so a new id needs the count raised with it. A count larger than the
// list would pad the array with empty views, and an empty id would then pass as listed.
constexpr std::array<std::string_view, 40> kLibraryShapes = {
    "cube",         "sphere",       "cylinder",   "cone",      "torus",           "pyramid",   "plane",
    "rounded_box",  "capsule",      "hemisphere", "disc",      "tube",            "wedge",     "triangular_prism",
    "hex_prism",    "oct_prism",    "star_5",     "star_6",    "gear_8",          "gear_12",   "diamond",
    "gem",          "crystal",      "heart",      "shield",    "crescent",        "arch",      "cross",
    "clover",       "drop",         "bolt",       "wave_tile", "twist_column",    "barrel",    "hourglass",
    "pebble",       "superellipse", "frame",      "knot_ring", "helix"};
constexpr std::array<std::string_view, 30> kLibraryMaterials = {
    "brushed_steel", "polished_chrome", "mirror_chrome",  "brushed_chrome", "aluminum",
    "copper",        "gold",            "oak",            "walnut",         "carbon_fiber",
    "matte_plastic", "gloss_plastic",   "rubber",         "ceramic",        "frosted_glass",
    "clear_glass",   "smoked_glass",    "frosted_refractive_glass", "crystal_glass", "leather",
    "concrete",      "marble",          "terrazzo",       "satin",          "velvet",
    "holographic_foil", "pearlescent",  "iridescent",     "emissive_neon",  "painted_metal"};
// These ids are also written unchanged into the scene's environment_preset, and "product_softbox"
// doubles as the preset for the other kinds.
constexpr std::array<std::string_view, 12> kLibraryEnvironments = {
    "neutral_studio", "dark_studio", "soft_daylight", "warm_sunset",    "cool_gallery",   "neon_city",
    "overcast_loft",  "sunrise_rim", "moonlit_blue",  "dramatic_split", "high_key_white", "product_softbox"};
constexpr std::array<std::string_view, 12> kLibraryFonts = {
    "Anton",     "Bungee",        "Monoton",       "Audiowide",     "Righteous",      "Limelight",
    "Bebas Neue", "Archivo Black", "Black Ops One", "Abril Fatface", "Rubik Mono One", "Press Start 2P"};

// Each logo one black filled path in its stated proportions.
constexpr std::string_view kWordmarkSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3523 653"><path fill="#000" d="M0 0H653V653H0Z)"
    R"(M818 0H1471V653H818ZM1636 0H2289V653H1636ZM2454 0H3107V653H2454ZM3272 0H3523V653H3272Z"/></svg>)";
constexpr std::string_view kMonogramSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024"><path fill="#000" d="M96 96H928V288L384 736H928)"
    R"(V928H96V736L640 288H96Z"/></svg>)";

// Templated on the length so that tables of different sizes share one exact, case-sensitive linear
// search.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// `parameters` must be valid JSON, because the parse result is unwrapped without a check; callers
// here pass text assembled in this namespace.
document::Scene3DNode library_node(std::string id, std::string kind, std::string node_type, std::int32_t order,
                                   std::string_view parameters) {
  document::Scene3DNode n;
  // Copied before `id` is moved from on the next step; in the other order the name would be read
  // from a moved-from string.
  n.name = id;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.node_type = std::move(node_type);
  n.order = order;
  n.parameters = json::parse(parameters).value();
  return n;
}

// The JSON writer adds the surrounding quotes and any escapes, so the result can be spliced
// straight into raw JSON text: cube becomes "cube" with its quotes.
std::string quoted(std::string_view text) { return json::write_compact(json::Value(std::string(text))); }

std::string shape_parameters(std::string_view id) {
  return R"({"primitive":)" + quoted(id) +
         R"(,"segments":96,"edgeRadius":0,"edgeSegments":8,"scale":0.88,"translateY":0.03,"rotationY":0,)"
         R"("rotationX":0,"materialPreset":"custom","roughness":0.32,"metallic":0.12,"normalStrength":0,)"
         R"("grainStrength":0,"baseColor":"#d9dde5","castShadow":true,"receiveShadow":true})";
}

}  // namespace

// An id counts only under its own kind, so shape:cube passes while material:cube is refused. Logos
// have no table, just the two ids compared inline.
Status<> validate_scene3d_library_entry(std::string_view kind, std::string_view id) {
  const bool known = (kind == "shape" && listed(kLibraryShapes, id)) ||
                     (kind == "material" && listed(kLibraryMaterials, id)) ||
                     (kind == "environment" && listed(kLibraryEnvironments, id)) ||
                     (kind == "font" && listed(kLibraryFonts, id)) || (kind == "logo" && (id == "quorvane" || id == "zq"));
  if (!known) return Err{"unknown Scene3D library item " + std::string(kind) + ":" + std::string(id)};
  return ok_unit;
}

Result<document::Scene3DDescriptor> build_scene3d_library_scene(std::string_view kind, std::string_view id) {
  // Logos pass validation yet are refused here, since their artwork needs an asset store that this
  // function does not receive.
  if (auto s = validate_scene3d_library_entry(kind, id); !s.ok() || kind == "logo")
    return Err{"unknown Scene3D library item " + std::string(kind) + ":" + std::string(id)};
  std::string object_type = "primitiveMesh", object;
  if (kind == "shape") {
    object = shape_parameters(id);
  } else if (kind == "material") {
    object = R"({"primitive":"sphere","segments":64,"scale":0.82,"translateY":0.04,"materialPreset":)" + quoted(id) +
             R"(,"baseColor":"#ffffff","castShadow":true,"receiveShadow":true})";
  } else if (kind == "environment") {
    object = R"({"primitive":"sphere","segments":64,"scale":0.78,"translateY":0.04,"materialPreset":"polished_chrome",)"
             R"("baseColor":"#eef4ff","castShadow":true,"receiveShadow":true})";
  } else {
    // Only fonts reach this branch: validation has ruled out unknown kinds and logos have already
    // returned.
    object_type = "textMesh";
    object = R"({"text":"Aa","fontFamily":)" + quoted(id) +
             R"(,"fontSizePx":112,"weight":400,"depth":0.22,"bevelSize":0.025,"bevelSegments":3,"scale":0.82,)"
             R"("translateY":-0.02,"rotationY":-12,"baseColor":"#f2f5ff","materialPreset":"painted_metal",)"
             R"("castShadow":true,"receiveShadow":true})";
  }
  document::Scene3DDescriptor s;
  s.environment = document::default_scene3d_environment();
  s.environment.background = "transparent";
  s.environment.ambient_color = "#dbe8ff";
  s.environment.ambient_intensity = 0.34f;
  s.environment.lighting_source = "environment";
  // An environment entry lights the scene with itself; every other kind gets the same preset, so
  // previews differ by their object and not by their lighting.
  s.environment.environment_preset = kind == "environment" ? std::string(id) : std::string("product_softbox");
  s.environment.environment_intensity = 1.2f;
  s.environment.ground_shadow_enabled = false;
  s.id = "library-preview-" + std::string(kind) + "-" + std::string(id);
  s.name = "Scene3D Library Preview";
  s.camera_id = "camera";
  s.render = document::default_scene3d_render_settings();
  s.render.performance_tier = "quality";
  s.render.tonemap = "aces";
  s.render.output_pass = "beauty";
  s.render.pipeline_version = 2;
  s.render.exposure = 0;
  s.render.msaa_samples = 4;
  const bool shape = kind == "shape";
  // Kept as text because it is spliced into the camera's JSON. A shape gets yaw -28, pitch 24 and
  // distance 2.7; a font gets -18, 9 and 2.75; materials and environments share the font's angles
  // at 2.45.
  const std::string distance = shape ? "2.7" : kind == "font" ? "2.75" : "2.45";
  s.children.push_back(library_node("camera", "camera", "orbitCamera", 0,
                                    std::string(R"({"yaw":)") + (shape ? "-28" : "-18") + R"(,"pitch":)" +
                                        (shape ? "24" : "9") + R"(,"roll":0,"distance":)" + distance +
                                        R"(,"fov":42,"targetX":0,"targetY":0,"targetZ":0})"));
  s.children.push_back(library_node("light", "light", "directionalLight", 1,
                                    R"({"yaw":-32,"pitch":52,"intensity":1.55,"color":"#fff4e5","castShadows":true,)"
                                    R"("shadowSoftness":0.7,"shadowBias":0.0015,"shadowNormalBias":0.012})"));
  // Must stay the third child: the logo path replaces the object through children[2].
  s.children.push_back(library_node("object", "object", object_type, 2, object));
  return s;
}

// The logo scene refers to its artwork by asset id, so it has to be rendered with the same store
// that was passed in here.
Result<document::Scene3DDescriptor> build_scene3d_library_item(std::string_view kind, std::string_view id,
                                                               AssetStore& store) {
  if (kind != "logo") return build_scene3d_library_scene(kind, id);
  if (auto s = validate_scene3d_library_entry(kind, id); !s.ok()) return Err{s.error()};
  const std::string_view art = id == "quorvane" ? kWordmarkSvg : kMonogramSvg;
  auto meta = register_svg_asset(store, Bytes(art.begin(), art.end()), std::string(id) + ".svg");
  if (!meta.ok()) return Err{meta.error()};
  // Borrows the shape camera, light and object settings. Parameters not overwritten below, such as
  // scale 0.88 and the base colour, carry over from the cube, and so does the scene id.
  auto scene = build_scene3d_library_scene("shape", "cube");
  if (!scene.ok()) return scene;
  document::Scene3DNode& object = scene->children[2];
  object.node_type = "svgMesh";
  auto& params = *object.parameters.as_object();
  params["assetId"] = json::Value(meta->assetId);
  params["depth"] = json::Value(id == "quorvane" ? 0.035 : 0.18);
  params["bevelSize"] = json::Value(0.0);
  return scene;
}

// Failures are not cached, so a later call tries again. Only valid entries are stored, which
// bounds the cache at 40 + 30 + 12 + 12 + 2 = 96 strings without eviction.
Result<std::string> render_scene3d_library_preview(const std::string& kind, const std::string& id) {
  // cache_lock is held just for a lookup or an insert, so a cached preview returns without waiting
  // for a render in progress. Where both are held, render_lock is taken first; keep that order to
  // avoid deadlock.
  static std::mutex cache_lock, render_lock;
  static std::map<std::string, std::string> cache;
  const std::string key = kind + ":" + id;
  // Returns a copy, so the text is still usable after the lock is released.
  auto cached = [&]() -> std::optional<std::string> {
    std::lock_guard guard(cache_lock);
    auto it = cache.find(key);
    return it == cache.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  if (auto hit = cached()) return *hit;
  // One preview renders at a time; a request that waited here may find its item done.
  std::lock_guard render(render_lock);
  if (auto hit = cached()) return *hit;
  auto store = create_asset_store();
  auto scene = build_scene3d_library_item(kind, id, *store);
  if (!scene.ok()) return Err{scene.error()};
  constexpr std::uint32_t kSide = 320;
  // 320 x 320 x 4 = 409600 zero bytes, a fully transparent layer to draw over.
  const Bytes below(std::size_t(kSide) * kSide * 4, 0);
  auto drawn = render_scene3d_layer_bytes(*scene, below, kSide, kSide, store);
  if (!drawn.ok()) return Err{drawn.error()};
  // When the renderer succeeds but hands back no buffer, the blank layer is encoded instead.
  const Bytes& pixels = *drawn ? **drawn : below;
  // Has to precede the first() call below, which is undefined for a count beyond the span's size.
  // A longer buffer is accepted and its tail ignored.
  if (pixels.size() < below.size()) return Err{std::string("Scene3D library preview buffer size mismatch")};
  Bytes png;
  png.reserve(32768);
  auto written = image::write_png_rgba8(std::span(pixels).first(below.size()), kSide, kSide, 6, {},
                                        [&](const std::uint8_t* data, std::size_t n) -> Status<> {
                                          // Appends, so the encoder may deliver its output in
                                          // several pieces; the reserve above is a starting
                                          // capacity, not a limit.
                                          png.insert(png.end(), data, data + n);
                                          return ok_unit;
                                        });
  if (!written.ok()) return Err{"encode Scene3D library preview PNG: " + written.error()};
  std::string text = base64_encode(png);
  std::lock_guard guard(cache_lock);
  cache.emplace(key, text);
  return text;
}

}  // namespace qv::scene3d
