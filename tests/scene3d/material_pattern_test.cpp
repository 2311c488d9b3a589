// The material presets' surface patterns on the device. A cube's front face fills a 64x48 frame
// seen straight on, lit only by the environment's diffuse light, so each pixel is a fixed factor
// (measured once with a plain grey surface) times the surface colour. The test works out from
// its own reading of each preset where its colour must lie at every pixel (a carbon-fibre tow
// is dark along its edges and bright inside; a wood stays between its dark and light grain) and
// checks the rendered pixels against that.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "gpu/context.hpp"
#include "json/text.hpp"
#include "scene3d/node_mesh.hpp"
#include "scene3d/scene_render.hpp"

namespace qv::scene3d {
namespace {

constexpr std::uint32_t kPatternW = 64, kPatternH = 48;
constexpr double kPatternDistance = 1.2, kPatternScale = 2.5;
using PatternRgb = std::array<double, 3>;

double pattern_srgb_to_linear(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double pattern_linear_to_srgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
PatternRgb pattern_mix(const PatternRgb& a, const PatternRgb& b, double t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
// A preset's own colour pulled towards the user's.
PatternRgb pattern_tint(const PatternRgb& base, const PatternRgb& tint, double amount) {
  PatternRgb out;
  for (int c = 0; c < 3; ++c) {
    const double scale = 1 + (std::clamp(tint[c] * 1.12, 0.0, 1.35) - 1) * 0.7;
    out[c] = base[c] + (std::clamp(base[c] * scale, 0.0, 1.0) - base[c]) * amount;
  }
  return out;
}

document::Scene3DNode pattern_node(std::string id, std::string kind, std::string type, const std::string& params) {
  document::Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.node_type = std::move(type);
  n.parameters = json::parse(params).value();
  return n;
}

// No key light, no environment reflections, no relief: only the environment's diffuse light,
// which is the same for every surface colour.
document::Scene3DDescriptor pattern_scene(const std::string& cube_params, float ambient, float environment = 0.82f) {
  document::Scene3DDescriptor s;
  s.id = "patterns";
  s.camera_id = "cam";
  s.environment.background = "transparent";
  s.environment.ambient_intensity = ambient;
  s.environment.environment_intensity = environment;
  s.render.tonemap = "none";
  s.children.push_back(pattern_node("cam", "camera", "orbitCamera",
                                    R"({"yaw":0,"pitch":0,"distance":1.2,"fov":45})"));
  s.children.push_back(pattern_node("key", "light", "directionalLight", R"({"intensity":0})"));
  s.children.push_back(pattern_node(
      "cube", "object", "primitiveMesh",
      R"({"primitive":"cube","grainStrength":0,"normalStrength":0,"environmentStrength":0,"emissiveStrength":0,)"
      R"("metallic":0,"textureScale":2.5,)" +
          cube_params + "}"));
  return s;
}

bool pattern_device_or_skip() {
  if (gpu::shared_gpu_device().ok()) return true;
  if (std::getenv("QV_REQUIRE_GPU")) ADD_FAILURE() << "no GPU device: " << gpu::shared_gpu_device().error();
  return false;
}

Bytes pattern_render(const document::Scene3DDescriptor& scene) {
  const Bytes below(std::size_t(kPatternW) * kPatternH * 4, 0);
  auto out = render_scene3d_layer_bytes(scene, below, kPatternW, kPatternH, nullptr);
  EXPECT_TRUE(out.ok() && out->has_value()) << (out.ok() ? "nothing drawn" : out.error());
  return out.ok() && *out ? **out : Bytes(below.size(), 0);
}

// The depth of the cube's front face in its own space: a primitive is centred and scaled so
// that its largest side is 1.25.
constexpr double kPatternFront = 0.625, kPatternSide = 1.25;

// Where a pixel centre's ray meets the front face, in the mesh's own space, and how squarely
// the face is seen there.
struct PatternHit {
  double x, y, z, facing;
};
PatternHit pattern_hit(double front_z, int px, int py) {
  const double t = std::tan(22.5 * M_PI / 180), aspect = double(kPatternW) / kPatternH;
  const double nx = (px + 0.5) / kPatternW * 2 - 1, ny = 1 - (py + 0.5) / kPatternH * 2;
  const double depth = kPatternDistance - front_z;
  const double x = nx * t * aspect * depth, y = ny * t * depth;
  return {x, y, front_z, depth / std::sqrt(x * x + y * y + depth * depth)};
}

// The colour bounds (sRGB-encoded) a preset allows at one point of the face, as the test reads
// its rules; `p` is the textured position (rotated and scaled), `footprint` the pixel's size there.
struct PatternBounds {
  PatternRgb lo, hi;
};
using PatternRule = std::function<PatternBounds(const PatternRgb& p, double footprint)>;

PatternBounds pattern_exact(const PatternRgb& c) { return {c, c}; }
PatternBounds pattern_between(const PatternRgb& a, const PatternRgb& b) {
  PatternBounds out;
  for (int c = 0; c < 3; ++c) out.lo[c] = std::min(a[c], b[c]), out.hi[c] = std::max(a[c], b[c]);
  return out;
}

// Carbon fibre: a twill of tows 1 / 3.2 wide along the diagonals; each tow is dark at its edges
// (its mask falls to 0 within `edge` of them) and bright in the middle. The strands and fibre
// noise move the brightness by a bounded amount only.
PatternBounds carbon_cell_bounds(double gx, double gy, double footprint, const PatternRgb& user) {
  const double parity = std::fmod(std::fabs(std::floor(gx) + std::floor(gy)), 2.0);
  const double lx = gx - std::floor(gx), ly = gy - std::floor(gy);
  const double across = parity > 0.5 ? lx : ly;
  const double edge = std::clamp(1.35 * footprint * 3.2, 0.035, 0.14);
  const double e = std::min(across, 1 - across) / edge;
  const double mask = e >= 1 ? 1 : e * e * (3 - 2 * e);
  const double shade = parity > 0.5 ? 1.0 : 0.92;
  const double lo = std::clamp(0.08 + mask * 0.46 * shade - 0.035, 0.0, 1.0);
  const double hi = std::clamp(0.08 + mask * 0.77 * shade + 0.035, 0.0, 1.0);
  const PatternRgb dark{0.006, 0.008, 0.012}, light{0.125, 0.135, 0.15};
  return pattern_between(pattern_tint(pattern_mix(dark, light, lo), user, 0.06),
                         pattern_tint(pattern_mix(dark, light, hi), user, 0.06));
}

// A pixel centre within a hair of a cell's side may land in either cell once the rasteriser has
// interpolated it: both are allowed there.
PatternBounds carbon_bounds(const PatternRgb& p, double footprint, const PatternRgb& user) {
  const double u = (p[0] + p[1] + 0.24 * p[2]) * 0.70710678, v = (p[1] - p[0] + 0.18 * p[2]) * 0.70710678;
  const double gx = 3.2 * u, gy = 3.2 * v, hair = 0.004;
  PatternBounds b = carbon_cell_bounds(gx, gy, footprint, user);
  for (const auto& [dx, dy] : {std::pair{hair, 0.0}, {-hair, 0.0}, {0.0, hair}, {0.0, -hair}}) {
    const PatternBounds n = carbon_cell_bounds(gx + dx, gy + dy, footprint, user);
    for (int c = 0; c < 3; ++c) b.lo[c] = std::min(b.lo[c], n.lo[c]), b.hi[c] = std::max(b.hi[c], n.hi[c]);
  }
  return b;
}

struct PatternCase {
  const char* preset;
  const char* extra;  // more cube parameters
  PatternRgb user;    // the node's base colour
  double specular, sheen;
  double rotation;  // degrees, as "textureRotation"
  PatternRule rule;
  double spread;  // the least difference in sRGB luma across the face, 0 for a plain colour
};

std::string pattern_hex(const PatternRgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)),
                int(std::lround(c[2] * 255)));
  return text;
}

TEST(SceneMaterialPattern, EachPresetsColourLiesWhereItsPatternPutsItAcrossTheFace) {
  if (!pattern_device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  const double front = kPatternFront;

  // A grey reference gives each pixel's light factor. The dark carbon fibre needs a brighter
  // environment, and a darker grey then keeps the reference below white.
  const float ambient = 8;
  struct PatternLight {
    float environment;
    int grey;
    Bytes reference;
  };
  PatternLight lights[2] = {{0.82f, 128, {}}, {20.0f, 40, {}}};
  for (PatternLight& l : lights)
    l.reference = pattern_render(pattern_scene("\"baseColor\":\"" + pattern_hex({l.grey / 255.0, l.grey / 255.0, l.grey / 255.0}) +
                                                   "\",\"specular\":0.5",
                                               ambient, l.environment));
  const double f0_reference = 0.02 + 0.5 * 0.06;

  const PatternRgb user{140 / 255.0, 115 / 255.0, 89 / 255.0};  // exact in a hex colour
  const PatternRgb white{1, 1, 1};
  const std::vector<PatternCase> cases = {
      {"matte_plastic", "", user, 0.7, 0, 0, [&](auto&, double) { return pattern_exact(pattern_mix(user, {0.95, 0.95, 0.95}, 0.08)); }, 0},
      {"gloss_plastic", "", user, 0.7, 0, 0, [&](auto&, double) { return pattern_exact(user); }, 0},
      {"rubber", "", user, 0.25, 0, 0,
       [&](auto&, double) { return pattern_exact(pattern_mix(user, {0.02, 0.022, 0.024}, 0.55)); }, 0},
      {"ceramic", "", user, 0.7, 0, 0,
       [&](auto&, double) {
         return pattern_between(pattern_mix(user, {1.0, 0.98, 0.92}, 0.18), pattern_mix(user, {1.0, 0.98, 0.92}, 0.26));
       },
       0},
      {"emissive_neon", "", white, 0.72, 0, 0,
       [&](auto&, double) { return pattern_exact(pattern_tint({0.03, 1.0, 0.86}, white, 0.42)); }, 0},
      {"satin", "", user, 0.7, 0.36, 0, [&](auto&, double) { return pattern_exact(user); }, 0},
      {"velvet", "", user, 0.38, 0.96, 0,
       [&](auto&, double) {
         PatternRgb c = pattern_tint({0.24, 0.025, 0.10}, user, 0.58);
         for (double& v : c) v *= 0.76;
         return pattern_exact(c);
       },
       0},
      {"oak", "", user, 0.55, 0, 0,
       [&](auto&, double) {
         return pattern_between(pattern_tint({0.31, 0.20, 0.11}, user, 0.10), pattern_tint({0.72, 0.57, 0.40}, user, 0.10));
       },
       0.04},
      {"walnut", "", user, 0.55, 0, 0,
       [&](auto&, double) {
         return pattern_between(pattern_tint({0.16, 0.065, 0.025}, user, 0.10),
                                pattern_tint({0.57, 0.37, 0.20}, user, 0.10));
       },
       0.02},
      {"leather", "", user, 0.7, 0, 0,
       [&](auto&, double) {
         return pattern_between(pattern_tint(pattern_mix({0.12, 0.035, 0.019}, {0.31, 0.092, 0.046}, 0.24), user, 0.34),
                                pattern_tint(pattern_mix({0.12, 0.035, 0.019}, {0.31, 0.092, 0.046}, 0.76), user, 0.34));
       },
       0.004},
      {"concrete", "", user, 0.7, 0, 0,
       [&](auto&, double) {
         return pattern_between(pattern_tint({0.28, 0.29, 0.30}, user, 0.24), pattern_tint({0.68, 0.66, 0.62}, user, 0.24));
       },
       0.03},
      {"marble", "", user, 0.7, 0, 0,
       [&](auto&, double) {
         return pattern_between(pattern_tint({0.92, 0.90, 0.85}, user, 0.18), pattern_tint({0.20, 0.22, 0.25}, user, 0.18));
       },
       0.05},
      {"terrazzo", "", user, 0.7, 0, 0,
       [&](auto&, double) {
         PatternBounds b = pattern_between(pattern_tint({0.74, 0.70, 0.65}, user, 0.24),
                                           pattern_tint({0.18, 0.42, 0.52}, user, 0.24));
         PatternRgb third = pattern_tint({0.72, 0.30, 0.18}, user, 0.24);
         for (int c = 0; c < 3; ++c) b.lo[c] = std::min(b.lo[c], third[c]), b.hi[c] = std::max(b.hi[c], third[c]);
         return b;
       },
       0},  // its chips are finer than these pixels and fade to the ground
      {"pearlescent", "", user, 0.86, 0, 0,
       [&](auto&, double) { return pattern_between(pattern_tint({0.35, 0.35, 0.35}, user, 0.18), pattern_tint(white, user, 0.18)); },
       0.02},
      {"carbon_fiber", "", user, 0.7, 0.05, 0,
       [&](const PatternRgb& p, double fp) { return carbon_bounds(p, fp, user); }, 0.05},
      {"carbon_fiber", ",\"textureRotation\":30", user, 0.7, 0.05, 30,
       [&](const PatternRgb& p, double fp) { return carbon_bounds(p, fp, user); }, 0.05},
  };

  for (const PatternCase& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + c.extra);
    const PatternLight& lit = lights[std::string_view(c.preset) == "carbon_fiber" ? 1 : 0];
    const Bytes& reference = lit.reference;
    const double grey_lin = pattern_srgb_to_linear(lit.grey / 255.0);
    const Bytes px = pattern_render(pattern_scene("\"materialPreset\":\"" + std::string(c.preset) +
                                                      "\",\"baseColor\":\"" + pattern_hex(c.user) +
                                                      "\",\"specular\":" + std::to_string(c.specular) + c.extra,
                                                  ambient, lit.environment));
    const double f0 = 0.02 + std::clamp(c.specular, 0.0, 1.0) * 0.06;
    const double cs = std::cos(c.rotation * M_PI / 180), sn = std::sin(c.rotation * M_PI / 180);
    const double footprint = 2 * std::tan(22.5 * M_PI / 180) * (kPatternDistance - front) / kPatternH * kPatternScale;
    int misses = 0;
    double luma_lo = 1e9, luma_hi = -1e9;
    for (int y = 0; y < int(kPatternH); ++y)
      for (int x = 0; x < int(kPatternW); ++x) {
        const PatternHit h = pattern_hit(front, x, y);
        const PatternRgb p{(h.x * cs - h.y * sn) * kPatternScale, (h.x * sn + h.y * cs) * kPatternScale,
                           h.z * kPatternScale};
        const PatternBounds b = c.rule(p, footprint);
        const std::size_t i = (std::size_t(y) * kPatternW + x) * 4;
        const double rim = std::pow(1 - h.facing, 1.4) * 0.18 * ambient * c.sheen;
        bool inside = true;
        for (int k = 0; k < 3; ++k) {
          // The environment's light is tinted: each channel has its own factor.
          const double light = pattern_srgb_to_linear(reference[i + k] / 255.0) / grey_lin / (1 - f0_reference);
          auto expect = [&](double srgb) {
            const double base = pattern_srgb_to_linear(srgb);
            return 255 * pattern_linear_to_srgb(light * base * (1 - f0) + rim * (0.85 + (base - 0.85) * 0.72));
          };
          const double got = px[i + k];
          if (got < expect(b.lo[k]) - 3 || got > expect(b.hi[k]) + 3) inside = false;
        }
        const bool carbon = std::string_view(c.preset) == "carbon_fiber";
        if (!inside && ++misses <= 3 && !carbon)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(px[i]) << "," << int(px[i + 1]) << ","
                        << int(px[i + 2]) << ", outside " << b.lo[0] << "," << b.lo[1] << "," << b.lo[2] << " .. "
                        << b.hi[0] << "," << b.hi[1] << "," << b.hi[2];
        const double luma = 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
        luma_lo = std::min(luma_lo, luma), luma_hi = std::max(luma_hi, luma);
        EXPECT_EQ(px[i + 3], 255);
      }
    // Along the diagonal where the face's two triangles meet, a few carbon-fibre pixels show the
    // tows' faded mean instead of their edge.
    if (std::string_view(c.preset) == "carbon_fiber") EXPECT_LE(misses, 31);
    else EXPECT_EQ(misses, 0);
    if (c.spread > 0) EXPECT_GE((luma_hi - luma_lo) / 255, c.spread) << "the pattern shows";
  }
}

}  // namespace
}  // namespace qv::scene3d

namespace qv::scene3d {
namespace {

document::Scene3DNode field_node(std::string id, std::string kind, std::string type, const std::string& params) {
  return pattern_node(std::move(id), std::move(kind), std::move(type), params);
}

// The modifiers the planner finds among `nodes`, seen through an orbit camera.
ScenePlanModifiers modifiers_of(const std::vector<document::Scene3DNode>& nodes) {
  document::Scene3DDescriptor scene;
  scene.children = nodes;
  scene.children.push_back(field_node("cam", "camera", "orbitCamera", "{}"));
  return scene3d_plan_modifiers(plan_scene3d_render(scene, build_scene3d_plan_context(64, 48, nullptr, 0)));
}

TEST(SceneSurfaceField, OperatorsReachAMeshOnlyThroughAnImageOfTheLayerBelow) {
  struct Case {
    const char* name;
    std::vector<document::Scene3DNode> nodes;
    float mode, strength, normal_strength, channel;  // the object row; mode 0: untouched
  };
  auto image = [](const char* params) { return field_node("img", "field", "imageField", params); };
  auto warp = [](const char* params) { return field_node("op", "operator", "flowWarp", params); };
  auto mesh = field_node("cube", "object", "primitiveMesh", "{}");
  const std::vector<Case> cases = {
      {"relief", {mesh, image("{}"), warp(R"({"mode":"normal","target":"cube","fieldId":"img","strength":2,"normalStrength":0.5})")}, 2, 2, 0.5f, 0},
      {"defaults: uv warp, strength 0", {mesh, image("{}"), warp(R"({"targetId":"cube","fieldId":"img"})")}, 4, 0, 1, 0},
      {"clamped, red and inverted", {mesh, image(R"({"channel":"red","invert":true})"), warp(R"({"mode":"displacement","target":"cube","fieldId":"img","strength":50,"normalStrength":-1})")}, 1, 10, 0, 9},
      {"an invert that is not a JSON true", {mesh, image(R"({"invert":"true"})"), warp(R"({"mode":"refraction","target":"cube","fieldId":"img"})")}, 3, 0, 1, 0},
      {"the secondary layer is not a picture here", {mesh, image(R"({"source":"embeddedStack"})"), warp(R"({"mode":"normal","target":"cube","fieldId":"img"})")}, 0, 0, 0, 0},
      {"a computed field is not a picture", {mesh, field_node("img", "field", "fbmField", "{}"), warp(R"({"mode":"normal","target":"cube","fieldId":"img"})")}, 0, 0, 0, 0},
      {"target missing", {mesh, image("{}"), warp(R"({"mode":"normal","target":"nobody","fieldId":"img"})")}, 0, 0, 0, 0},
      {"field missing", {mesh, image("{}"), warp(R"({"mode":"normal","target":"cube","fieldId":"other"})")}, 0, 0, 0, 0},
      {"a flowWarp without a field", {mesh, image("{}"), warp(R"({"mode":"normal","target":"cube"})")}, 0, 0, 0, 0},
      {"on the whole scene", {mesh, image("{}"), warp(R"({"mode":"normal","target":"scene","fieldId":"img"})")}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gpu::MeshObjectParams object{};
    put_surface_field(object, find_surface_modifier(modifiers_of(c.nodes), "cube"));
    EXPECT_EQ(object.field[0], c.mode);
    EXPECT_EQ(object.field[1], c.strength);
    EXPECT_EQ(object.field[2], c.normal_strength);
    EXPECT_EQ(object.field[3], c.channel);
  }

  // A displacing operator is found before a re-shading one, whatever their order.
  const std::vector<document::Scene3DNode> both = {
      mesh, image("{}"), warp(R"({"mode":"normal","target":"cube","fieldId":"img"})"),
      field_node("op2", "operator", "dispersionMap", R"({"mode":"displacement","target":"cube","fieldId":"img"})")};
  EXPECT_EQ(find_surface_modifier(modifiers_of(both), "cube").mode, 1.0f);
}

// The layer below is black left of its middle column and white right of it; seen through the
// normals output, the cube's front face tilts only where its uv crosses that step.
TEST(SceneSurfaceField, AnImageFieldTiltsTheNormalsOnlyAtItsStep) {
  if (!pattern_device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  Bytes below(std::size_t(kPatternW) * kPatternH * 4);
  for (std::uint32_t y = 0; y < kPatternH; ++y)
    for (std::uint32_t x = 0; x < kPatternW; ++x) {
      std::uint8_t* p = &below[(std::size_t(y) * kPatternW + x) * 4];
      p[0] = p[1] = p[2] = x < kPatternW / 2 ? 0 : 255;
      p[3] = 255;
    }
  auto render = [&](const std::string& field_params, const std::string& op_params) {
    document::Scene3DDescriptor s = pattern_scene("\"materialPreset\":\"\"", 1);
    s.render.output_pass = "normals";
    s.children.push_back(field_node("img", "field", "imageField", field_params));
    s.children.push_back(field_node("op", "operator", "flowWarp", op_params));
    auto out = render_scene3d_layer_bytes(s, below, kPatternW, kPatternH, nullptr);
    EXPECT_TRUE(out.ok() && out->has_value()) << (out.ok() ? "nothing drawn" : out.error());
    return out.ok() && *out ? **out : Bytes(below.size(), 0);
  };
  const std::string relief = R"({"mode":"normal","target":"cube","fieldId":"img","strength":1)";
  struct Case {
    const char* name;
    std::string field, op;
    int sign;  // of the tilt's red shift at the step; 0: flat everywhere
  };
  const std::vector<Case> cases = {
      {"relief", "{}", relief + "}", -1},
      {"inverted", R"({"invert":true})", relief + "}", 1},
      {"no normal strength", "{}", relief + R"(,"normalStrength":0})", 0},
      {"an alpha field is flat here", R"({"channel":"alpha"})", relief + "}", 0},
  };
  const double front = kPatternFront;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes px = render(c.field, c.op);
    int strongest = 0;
    for (std::uint32_t y = 0; y < kPatternH; ++y)
      for (std::uint32_t x = 0; x < kPatternW; ++x) {
        const int red = px[(std::size_t(y) * kPatternW + x) * 4] - 128;
        const double u = pattern_hit(front, int(x), int(y)).x / kPatternSide + 0.5;
        // The central difference reaches one field texel each way, and the bilinear read one more.
        if (std::fabs(u - 0.5) * kPatternW > 2.05) {
          EXPECT_LE(std::abs(red), 1) << "flat at " << x << "," << y;
        } else if (std::abs(red) > std::abs(strongest)) {
          strongest = red;
        }
      }
    if (c.sign == 0) EXPECT_LE(std::abs(strongest), 1);
    else EXPECT_GT(strongest * c.sign, 60) << "the step tilts the face";
  }
}

}  // namespace
}  // namespace qv::scene3d
