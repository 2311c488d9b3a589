/*
 * Renders an image as a lit relief by describing a small 3D scene and handing it to the scene
 * renderer. JSON becomes a parameter struct, build_three_d_augment_scene clamps its numbers, mixes
 * in the chosen look and emits nodes that refer to each other by id, and one of two lanes then
 * renders the result. The CPU lane checks the byte count and, for the edges height source, works
 * out a separate field first; the resident lane records the scene into the caller's GPU encoder
 * and refuses edges. Both lanes use the same builder, so a change to its numbers reaches both.
 */
#include "effects/transform/three_d_augment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/from_value.hpp"
#include "document/stack_item.hpp"
#include "json/record.hpp"
#include "gpu/layer_buffer.hpp"
#include "scene3d/scene_render.hpp"

namespace qv::effects {

// The pointer is never read; its type alone selects this overload for the record.
const json::RecordDesc& record_desc(const ThreeDAugmentParameters*) {
  using R = ThreeDAugmentParameters;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. A new struct member needs its own entry here, since the list is written out by hand.
  static const json::RecordDesc d = json::record<R>(
      "ThreeDAugmentParameters", {json::field<&R::mode>("mode").defaulted(),
                                  json::field<&R::heightSource>("heightSource").defaulted(),
                                  json::field<&R::depth>("depth").defaulted(),
                                  json::field<&R::smoothness>("smoothness").defaulted(),
                                  json::field<&R::contrast>("contrast").defaulted(),
                                  json::field<&R::invert>("invert").defaulted(),
                                  json::field<&R::lightAngle>("lightAngle").defaulted(),
                                  json::field<&R::lightElevation>("lightElevation").defaulted(),
                                  json::field<&R::lightIntensity>("lightIntensity").defaulted(),
                                  json::field<&R::lightColor>("lightColor").defaulted(),
                                  json::field<&R::ambient>("ambient").defaulted(),
                                  json::field<&R::ambientColor>("ambientColor").defaulted(),
                                  json::field<&R::background>("background").defaulted(),
                                  json::field<&R::backgroundColor>("backgroundColor").defaulted(),
                                  json::field<&R::specular>("specular").defaulted(),
                                  json::field<&R::roughness>("roughness").defaulted(),
                                  json::field<&R::tiltX>("tiltX").defaulted(),
                                  json::field<&R::tiltY>("tiltY").defaulted(),
                                  json::field<&R::panX>("panX").defaulted(),
                                  json::field<&R::panY>("panY").defaulted(),
                                  json::field<&R::panZ>("panZ").defaulted(),
                                  json::field<&R::roll>("roll").defaulted(),
                                  json::field<&R::distance>("distance").defaulted(),
                                  json::field<&R::fov>("fov").defaulted(),
                                  json::field<&R::autoProfile>("autoProfile").defaulted(),
                                  json::field<&R::autoSourceEffectId>("autoSourceEffectId").defaulted(),
                                  json::field<&R::autoSourceLabel>("autoSourceLabel").defaulted(),
                                  json::field<&R::resolvedMode>("resolvedMode").defaulted(),
                                  json::field<&R::resolvedHeightSource>("resolvedHeightSource").defaulted()});
  return d;
}

// Goes through the record description above, so the result still holds raw numbers and free text.
// Clamping waits until the scene is built, which means other readers of the struct must expect
// out-of-range values.
Result<ThreeDAugmentParameters, json::JsonError> three_d_augment_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ThreeDAugmentParameters>(parameters);
}

namespace {

// One preset: name is matched against the mode, tint becomes the material's base colour, and the
// factors multiply values derived from the user's settings instead of replacing them. The
// roughness and specular limits of a look are not here but in build_three_d_augment_scene, keyed
// by the same names.
struct AugmentLook {
  std::string_view name, tint;
  float metallic, light_gain, refraction, normal_factor, depth_factor, relief_gain;
};
// The first row is also the fallback for a mode that matches no name, so relief has to stay first.
// Renaming a row means changing the name tests in the scene builder too.
constexpr AugmentLook kAugmentLooks[] = {
    {"relief", "#ffffff", 0, 1.15f, 0.04f, 1.0f, 1.0f, 1.0f},
    {"foil", "#fff7d8", 0.35f, 1.35f, 0.035f, 1.25f, 0.9f, 1.18f},
    {"impasto", "#fffdf8", 0, 1.18f, 0.02f, 1.45f, 0.65f, 1.3f},
    {"terrain", "#f3f0e7", 0, 1.12f, 0.02f, 1.08f, 1.18f, 1.05f},
    {"glass", "#ffffff", 0, 1.25f, 0.09f, 0.72f, 0.72f, 0.66f},
};

// A bound for NaN as well: the lower one.
float augment_clamp(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }
// min and max that ignore a NaN operand.
float augment_min(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
// With one NaN operand the other one wins, where std::max would give a result that depends on the
// argument order.
float augment_max(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// JSON has no NaN or infinity, so those become null. In the scene below only lightAngle can get
// here unbounded; the other numbers have been clamped or come from the look table.
json::Value augment_number(float v) { return std::isfinite(v) ? json::Value(double(v)) : json::Value(nullptr); }

// An "auto" that was never resolved comes back as "auto", which the scene builder then treats as
// luminance. Both lanes test this result for "edges", so an "auto" resolved to edges is caught as
// well.
std::string resolved_height_source(const ThreeDAugmentParameters& p) {
  return p.heightSource == "auto" && p.resolvedHeightSource ? *p.resolvedHeightSource : p.heightSource;
}

// Takes its strings and parameters by value and moves them into the node. Order is passed by hand
// and matches the position in which the builder pushes each node, 0 to 5.
document::Scene3DNode augment_node(std::string id, std::string kind, std::string type, std::string name,
                                   std::int32_t order, json::Value::Object parameters) {
  document::Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.node_type = std::move(type);
  n.name = std::move(name);
  n.order = order;
  n.parameters = json::Value(std::move(parameters));
  return n;
}

// Sobel edges of the luminance, scaled by the contrast, as grey pixels.
Bytes augment_edge_field(const Bytes& input, std::uint32_t width, std::uint32_t height,
                         const ThreeDAugmentParameters& p) {
  // Widened before multiplying so the product is not cut to 32 bits. The reads below need width *
  // height * 4 input bytes, which apply_three_d_augment_effect has checked before calling.
  const std::size_t n = std::size_t(width) * height;
  std::vector<float> luma(n);
  for (std::size_t i = 0; i < n; ++i)
    luma[i] = 0.2126f * (input[i * 4] / 255.0f) + 0.7152f * (input[i * 4 + 1] / 255.0f) +
              0.0722f * (input[i * 4 + 2] / 255.0f);
  // Contrast 0 to 1 gives a gain of 0.75 to 2.25, and a NaN contrast counts as 0. At the default
  // 0.5 the gain is 1.5.
  const float k = augment_clamp(p.contrast, 0, 1) * 1.5f + 0.75f;
  Bytes out(n * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Neighbours past the border repeat the border pixel, so the frame of the image does not
      // show up as an edge. At x = 0 the left neighbour is column 0 itself.
      const std::uint32_t l = x ? x - 1 : 0, r = std::min(x + 1, width - 1);
      const std::uint32_t t = y ? y - 1 : 0, b = std::min(y + 1, height - 1);
      auto at = [&](std::uint32_t cx, std::uint32_t cy) { return luma[std::size_t(cy) * width + cx]; };
      // The weights 1, 2, 1 add up to 4, so a clean vertical step of 0.1 in luminance gives gx =
      // 0.4 and gy = 0. With a gain of 1.5 that makes a strength of 0.6, stored as 153; steps
      // above about 0.17 saturate at 255.
      const float gx = (at(r, t) + 2 * at(r, y) + at(r, b)) - (at(l, t) + 2 * at(l, y) + at(l, b));
      const float gy = (at(l, b) + 2 * at(x, b) + at(r, b)) - (at(l, t) + 2 * at(x, t) + at(r, t));
      float m = std::clamp(k * std::sqrt(gx * gx + gy * gy), 0.0f, 1.0f);
      if (p.invert) m = 1 - m;
      const auto v = std::uint8_t(std::min(std::lround(m * 255.0f), 255L));
      std::uint8_t* px = &out[(std::size_t(y) * width + x) * 4];
      // Equal channels mean that the field reads the same whether a single colour channel or the
      // luminance is taken from it.
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  return out;
}

}  // namespace

document::Scene3DDescriptor build_three_d_augment_scene(const ThreeDAugmentParameters& p, std::uint32_t width,
                                                        std::uint32_t height) {
  // An "auto" mode without a resolved one means relief, and so does an unknown name, because look
  // keeps its starting row when the loop finds no match.
  const std::string look_name = p.mode == "auto" ? p.resolvedMode.value_or("relief") : p.mode;
  const AugmentLook* look = &kAugmentLooks[0];
  for (const AugmentLook& l : kAugmentLooks)
    if (l.name == look_name) look = &l;
  // The user's values are limited first, then each look only pushes them one way: foil caps
  // roughness at 0.38 and lifts specular to at least 0.78. The defaults 0.56 and 0.38 therefore
  // become 0.38 and 0.78 for foil, yet stay unchanged for terrain, whose limits they already meet.
  const float r = augment_clamp(p.roughness, 0.03f, 1), s = augment_clamp(p.specular, 0, 1.4f);
  float rough = r, spec = s;
  if (look->name == "foil") rough = augment_min(r, 0.38f), spec = augment_max(s, 0.78f);
  if (look->name == "impasto") rough = augment_min(r, 0.46f), spec = augment_max(s, 0.52f);
  if (look->name == "terrain") rough = augment_max(r, 0.5f), spec = augment_min(s, 0.45f);
  if (look->name == "glass") rough = augment_min(r, 0.34f), spec = augment_max(s, 0.82f);
  // More smoothness means weaker normals: 0 gives 1.35 and 1 gives 0.57 before the look's factor.
  // The default 0.35 gives about 1.08 for relief and about 1.56 for impasto.
  const float normal = augment_clamp(
      look->normal_factor * augment_clamp(1.35f - 0.78f * augment_clamp(p.smoothness, 0, 1), 0.25f, 1.6f), 0.15f, 2.4f);
  // The relief height grows with the shorter side, so it keeps its proportion at different image
  // sizes. A 1920x1024 image gives 16, and the default depth 0.1 makes a displacement of 1.6 for
  // relief. The cap of 24 bites on large inputs: a side of 4096 gives 64, and depth 0.45 would
  // reach 28.8.
  const float side = augment_clamp(float(std::max(std::min(width, height), 1u)) / 64.0f, 1, 64);
  const float displacement = augment_clamp(side * augment_clamp(p.depth, 0, 0.45f) * look->depth_factor, 0, 24);
  // Contrast 0.5 gives 1.15 before the look's gain, so about 1.36 for foil. This strength goes to
  // the operator node, while displacement goes to the plane.
  const float relief = augment_clamp((augment_clamp(p.contrast, 0, 1) * 0.86f + 0.72f) * look->relief_gain, 0, 2.5f);
  const std::string source = resolved_height_source(p);
  // Only the four channel names pass through. "edges" also ends up as luminance here; its grey
  // pixels reach the renderer separately, as an argument and not as part of the scene.
  const std::string channel =
      source == "red" || source == "green" || source == "blue" || source == "alpha" ? source : "luminance";

  document::Scene3DDescriptor scene;
  scene.id = "three-d-augment-scene";
  scene.name = "3D Augment";
  // Has to equal the id of the camera node pushed below.
  scene.camera_id = "three-d-augment-camera";
  scene.render.performance_tier = "strict60";
  scene.render.tonemap = "aces";
  scene.render.output_pass = "beauty";
  scene.render.pipeline_version = 1;
  scene.render.exposure = 0;
  scene.render.msaa_samples = 1;
  // The defaults must be assigned before the four overrides that follow, or they would wipe them
  // out.
  scene.environment = document::default_scene3d_environment();
  scene.environment.background = p.background;
  scene.environment.background_color = p.backgroundColor;
  scene.environment.ambient_color = p.ambientColor;
  scene.environment.ambient_intensity = augment_clamp(p.ambient, 0, 2);
  using V = json::Value;
  // Stands for the effect's input image and is shared by the plane and the height field, so both
  // have the same source.
  const V input = V(V::Object{{"kind", V("input")}});
  // The axes cross over: tiltY turns the camera around as yaw and tiltX raises it as pitch. Pitch
  // stops at 85 degrees, short of a straight vertical view, and a NaN falls to the lower bound of
  // its range.
  scene.children.push_back(augment_node(
      "three-d-augment-camera", "camera", "orbitCamera", "Camera", 0,
      {{"yaw", augment_number(augment_clamp(p.tiltY, -180, 180))},
       {"pitch", augment_number(augment_clamp(p.tiltX, -85, 85))},
       {"roll", augment_number(augment_clamp(p.roll, -180, 180))},
       {"distance", augment_number(augment_clamp(p.distance, 0.25f, 6))},
       {"fov", augment_number(augment_clamp(p.fov, 10, 120))},
       {"targetX", augment_number(augment_clamp(p.panX, -3, 3))},
       {"targetY", augment_number(augment_clamp(p.panY, -3, 3))},
       {"targetZ", augment_number(augment_clamp(p.panZ, -3, 3))},
       {"near", V(0.01)},
       {"far", V(100.0)}}));
  // The light's yaw is passed on unclamped, so a non-finite angle becomes null. Intensity is
  // limited to 0..4 before the look's gain, which lets foil reach 5.4.
  scene.children.push_back(augment_node(
      "three-d-augment-key-light", "light", "directionalLight", "Key Light", 1,
      {{"yaw", augment_number(p.lightAngle)},
       {"pitch", augment_number(augment_clamp(p.lightElevation, -90, 90))},
       {"intensity", augment_number(augment_clamp(p.lightIntensity, 0, 4) * look->light_gain)},
       {"color", V(p.lightColor)}}));
  // Roughness and specular are written here and again on the plane from the same two variables;
  // keep the pair in step when changing either.
  scene.children.push_back(augment_node("three-d-augment-material", "material", "pbrMaterial", "Material", 2,
                                        {{"baseColor", V(look->tint)},
                                         {"roughness", augment_number(rough)},
                                         {"metallic", augment_number(look->metallic)},
                                         {"specular", augment_number(spec)},
                                         {"opacity", V(1.0)}}));
  // The plane sits unmoved at the origin, so framing is left entirely to the camera's orbit, pan
  // and distance. The materialId must match the id of the node above.
  scene.children.push_back(augment_node("three-d-augment-plane", "object", "imagePlane", "Image Plane", 3,
                                        {{"source", input},
                                         {"scale", V(1.0)},
                                         {"translateX", V(0.0)},
                                         {"translateY", V(0.0)},
                                         {"translateZ", V(0.0)},
                                         {"rotationX", V(0.0)},
                                         {"rotationY", V(0.0)},
                                         {"rotationZ", V(0.0)},
                                         {"materialId", V("three-d-augment-material")},
                                         {"displacement", augment_number(displacement)},
                                         {"normalStrength", augment_number(normal)},
                                         {"roughness", augment_number(rough)},
                                         {"specular", augment_number(spec)},
                                         {"opacity", V(1.0)}}));
  scene.children.push_back(augment_node("three-d-augment-field", "field", "imageField", "Height Field", 4,
                                        {{"source", input},
                                         {"channel", V(channel)},
                                         {"output", V("scalar")},
                                         {"invert", V(p.invert)}}));
  // Ties the field to the plane through their ids, so renaming either node means changing target
  // or fieldId here.
  scene.children.push_back(augment_node("three-d-augment-relief-hook", "operator", "flowWarp", "Field Relief", 5,
                                        {{"target", V("three-d-augment-plane")},
                                         {"fieldId", V("three-d-augment-field")},
                                         {"mode", V("normal")},
                                         {"strength", augment_number(relief)},
                                         {"normalStrength", augment_number(normal)},
                                         {"refraction", augment_number(look->refraction)}}));
  return scene;
}

// Rejects bad sizes before any pixel is read or any scene built, then renders to an image of the
// input's dimensions.
Result<Bytes> apply_three_d_augment_effect(const Bytes& input, std::uint32_t width, std::uint32_t height,
                                           const ThreeDAugmentParameters& p) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::uint64_t pixels = std::uint64_t(width) * height;
  // The product of two 32-bit sizes fits in 64 bits, but four times it may not, so this test has
  // to come before pixels * 4 is used. The second half covers platforms with a narrower size_t.
  if (pixels >= (std::uint64_t(1) << 62) || pixels > std::numeric_limits<std::size_t>::max() / 4)
    return Err{"3D augment dimensions overflow: " + size};
  if (input.size() != pixels * 4)
    return Err{"3D augment input " + std::to_string(input.size()) + " bytes does not match " + size + " RGBA (" +
               std::to_string(pixels * 4) + " bytes)"};
  // Owns the edge pixels. The renderer gets only a span onto them, so this must live until the
  // render call returns.
  std::optional<Bytes> field;
  if (resolved_height_source(p) == "edges") field = augment_edge_field(input, width, height, p);
  const document::Scene3DDescriptor scene = build_three_d_augment_scene(p, width, height);
  return scene3d::render_scene3d_item(scene, input, width, height, nullptr,
                                      field ? std::optional<std::span<const std::uint8_t>>(*field) : std::nullopt);
}

// Parameters that fail to parse answer false rather than raising an error, so a true result also
// means they are readable.
bool three_d_augment_resident(const json::Value& parameters) {
  auto p = three_d_augment_parameters_from_value(parameters);
  return p.ok() && resolved_height_source(*p) != "edges";
}

// Repeats the edges test because it takes parsed parameters and cannot assume
// three_d_augment_resident was asked. On success the optional always holds a buffer.
Result<std::optional<gpu::GpuLayerBuffer>> encode_three_d_augment_resident(const ThreeDAugmentParameters& p,
                                                                          const ResidentKernelCall& call) {
  if (resolved_height_source(p) == "edges")
    return Err{std::string("3D augment edge height source is not resident-eligible")};
  if (auto s = gpu::check_layer_input(call.input, call.width, call.height, "3D augment"); !s.ok())
    return Err{s.error()};
  const document::Scene3DDescriptor scene = build_three_d_augment_scene(p, call.width, call.height);
  // Work is recorded into the caller's encoder, using the same scene the CPU lane would build for
  // this size.
  auto out = scene3d::record_scene3d_item_resident(scene, call.ctx, call.registry, call.encoder, call.input,
                                                   call.width, call.height);
  if (!out.ok()) return Err{out.error()};
  return std::optional<gpu::GpuLayerBuffer>(std::move(*out));
}

// The effect never changes the image size, so the call's width and height are reported back as
// they came.
Result<CpuEffectOutput> run_three_d_augment_cpu(const CpuEffectCall& call, const ThreeDAugmentParameters& params) {
  auto out = apply_three_d_augment_effect(call.pixels, call.width, call.height, params);
  if (!out.ok()) return Err{out.error()};
  return CpuEffectOutput{std::move(*out), call.width, call.height};
}

}  // namespace qv::effects
