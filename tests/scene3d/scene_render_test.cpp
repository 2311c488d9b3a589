// The 3D scene layer on the device: one cube under a fixed camera and environment, checked for
// stable bytes, against the test's own projection of its corners, for multisampled edges, for
// the shading clamps and for what a scene without anything to draw or without a device gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gltf_fixtures.hpp"
#include "gpu/context.hpp"
#include "gpu/pass_timing.hpp"
#include "gpu/pipeline_registry.hpp"
#include "image/png_encode.hpp"
#include "json/text.hpp"
#include "scene3d/environment_asset.hpp"
#include "scene3d/map_textures.hpp"
#include "scene3d/model_import.hpp"
#include "scene3d/node_mesh.hpp"
#include "scene3d/scene_render.hpp"
#include "state/asset_environment.hpp"
#include "state/asset_store.hpp"
#include "text/svg_asset.hpp"
#include "utils/digest.hpp"

namespace qv::scene3d {
namespace {

// Scenes are built as descriptors, rendered at 64 by 48, and their RGBA bytes compared with
// results the tests work out themselves. Most tests start from cube_scene and change its children
// by index: 0 is the camera, 1 the light, 2 the cube. Whole renders go through
// render_scene3d_layer_bytes, mostly by way of render_bytes; tests that read or alter planned
// values call prepare_scene3d_frame and then record, submit and download. Geometry tests shoot a
// ray through each pixel, sort it into a small state number and check the pixel by that state.
// Device tests share one process-wide device and mesh renderer and ask device_or_skip first.
constexpr std::uint32_t kSceneW = 64, kSceneH = 48;

// The parameters are parsed and unwrapped without a check, so a params string has to be valid
// JSON. Between nodes of equal order the id decides the sequence, so both matter when adding a
// node to a scene.
document::Scene3DNode scene_node(std::string id, std::string kind, std::string type, std::string_view params,
                                 std::int32_t order) {
  document::Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.node_type = std::move(type);
  n.order = order;
  n.parameters = json::parse(params).value();
  return n;
}

// A cube seen from yaw 30, pitch 20 at distance 3, lit by one light, on a transparent background.
document::Scene3DDescriptor cube_scene(std::string_view cube_params = R"({"primitive":"cube"})") {
  // Tests reach the children by position and the projection helpers repeat the camera's numbers,
  // so a change to the order of the push_back calls or to yaw, pitch, distance or fov has to be
  // carried through to them.
  document::Scene3DDescriptor s;
  s.id = "scene";
  s.camera_id = "cam";
  s.environment.background = "transparent";
  s.environment.environment_preset = "studio_softbox_test_unknown";  // falls back to the default preset
  s.render.tonemap = "none";
  s.children.push_back(scene_node("cam", "camera", "orbitCamera", R"({"yaw":30,"pitch":20,"distance":3,"fov":45})", 0));
  s.children.push_back(scene_node("key", "light", "directionalLight", R"({"intensity":2})", 1));
  s.children.push_back(scene_node("cube", "object", "primitiveMesh", cube_params, 2));
  return s;
}

// A map as the PNG file a user would import.
Bytes png_of(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  // The writer hands its output to the callback in pieces, and each piece is appended, so the
  // result is complete however many calls it takes.
  Bytes png;
  auto written = image::write_png_rgba8(rgba, width, height, 1, {}, [&](const std::uint8_t* d, std::size_t n) -> Status<> {
    png.insert(png.end(), d, d + n);
    return ok_unit;
  });
  EXPECT_TRUE(written.ok());
  return png;
}

// Opaque mid-grey, so a pixel that shows the layer below differs both from a cleared pixel, which
// is 0 in all channels, and from a lit cube.
Bytes grey_below() {
  Bytes b(std::size_t(kSceneW) * kSceneH * 4);
  for (std::size_t i = 0; i < b.size(); i += 4) b[i] = b[i + 1] = b[i + 2] = 100, b[i + 3] = 255;
  return b;
}

// Returns false instead of skipping itself, because GTEST_SKIP leaves only the function it stands
// in and so has to be in the test body. With QV_REQUIRE_GPU set, a missing device is also recorded
// as a failure, so a machine that must have one cannot pass by skipping.
bool device_or_skip() {
  if (gpu::shared_gpu_device().ok()) return true;
  if (std::getenv("QV_REQUIRE_GPU")) ADD_FAILURE() << "no GPU device: " << gpu::shared_gpu_device().error();
  return false;
}

// Two layers of result are unwrapped: an error, and a success that holds no picture because
// nothing was drawn. Either one records a failure and yields empty bytes, which is why callers
// that index the pixels assert that they are not empty.
Bytes render_bytes(const document::Scene3DDescriptor& scene, const Bytes& below) {
  auto out = render_scene3d_layer_bytes(scene, below, kSceneW, kSceneH, nullptr);
  EXPECT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out.ok() && out->has_value()) << "the cube draws";
  return out.ok() && *out ? **out : Bytes();
}

// Rows run from the top with four bytes a pixel and alpha last: (32, 24) reads byte (24 * 64 + 32)
// * 4 + 3 = 6275. Coordinates outside the picture are not caught.
std::uint8_t alpha_at(const Bytes& px, int x, int y) { return px[(std::size_t(y) * kSceneW + x) * 4 + 3]; }

// Works on the plan alone, so it runs without a device. The nodes are listed out of order on
// purpose: "p" has order -1 and goes first, "a" and "b" tie at 0.
TEST(SceneRenderPlan, EmptyNodesReadAsTheirDefaultsAndTheCameraIsChosenInOrder) {
  document::Scene3DDescriptor s;
  s.children.push_back(scene_node("b", "camera", "orbitCamera", "{}", 0));
  s.children.push_back(scene_node("a", "camera", "orbitCamera", R"({"fov":500,"distance":0,"near":-1,"far":0})", 0));
  s.children.push_back(scene_node("p", "camera", "perspectiveCamera", "{}", -1));
  s.children.push_back(scene_node("sun", "light", "directionalLight", R"({"yaw":"10","pitch":true})", 3));
  auto selected = select_scene3d_nodes(s.children);
  ASSERT_EQ(selected.size(), 4u);
  EXPECT_EQ(selected[0]->id, "p");
  EXPECT_EQ(selected[1]->id, "a") << "equal orders sort by id";

  const Scene3DPlanContext context = build_scene3d_plan_context(kSceneW, kSceneH, nullptr, 0);
  const Scene3DRenderPlan plan = plan_scene3d_render(s, context);
  const auto& first = plan.camera;
  ASSERT_TRUE(first);
  // "p" sorts before "a" but is a perspectiveCamera, and the choice is made among orbit cameras.
  EXPECT_EQ(first->id, "a") << "no cameraId: the first orbit camera in order";
  // Camera "a" gives numbers outside the accepted ranges, and the plan holds each at its limit
  // instead of dropping the camera: fov 500 becomes 160, distance 0 becomes 0.01, near -1 becomes
  // 0.0001 and far 0 becomes 0.001.
  EXPECT_EQ(first->fov, 160.0f);
  EXPECT_EQ(first->distance, 0.01f);
  EXPECT_EQ(first->near, 0.0001f);
  EXPECT_EQ(first->far, 0.001f);
  s.camera_id = "b";
  // Index 0 is still "b": selecting returns the nodes in sorted order and leaves the scene's own
  // list as it was built.
  s.children[0].parameters = json::parse(R"({"fov":"90","distance":null})").value();  // not numbers: absent
  const auto named = plan_scene3d_render(s, context).camera;
  ASSERT_TRUE(named);
  EXPECT_EQ(named->id, "b");
  // At the default fov of 45 this distance shows 2 * 1.2071068 * tan(22.5 degrees) = 1 unit of
  // height at the target.
  EXPECT_EQ(named->distance, 1.2071068f);
  EXPECT_EQ(named->fov, 45.0f);
  EXPECT_EQ(named->near, 0.01f);
  EXPECT_EQ(named->far, 100.0f);
  EXPECT_EQ(named->yaw + named->pitch + named->roll + named->target_x + named->target_y + named->target_z, 0.0f);

  // The light's yaw is a string and its pitch a boolean. Neither is a number, so both fall back to
  // the defaults of -35 and 35, just as the absent colour and intensity do.
  ASSERT_EQ(plan.lights.size(), 1u);
  const Scene3DPlanLight& light = plan.lights[0];
  EXPECT_EQ(light.color, "#ffffff");
  EXPECT_EQ(light.intensity, 1.0f);
  EXPECT_EQ(light.yaw, -35.0f);
  EXPECT_EQ(light.pitch, 35.0f);

  // A zero distance moves the eye off the target; pitch 90 reads as about 89 degrees.
  Scene3DPlanCamera c;
  c.distance = 0.0f;
  c.pitch = 90;
  // The pitch is already 90 here, so an orbit of 0.001 would leave almost nothing along z. A full
  // 0.001 in eye[2] therefore shows that the eye is pushed along z itself.
  const Scene3DView v = scene3d_view(c);
  EXPECT_NEAR(v.eye[2], 0.001f, 1e-6f);
  c.distance = 1;
  const Scene3DView steep = scene3d_view(c);
  // At distance 1 the eye's height is the sine of the pitch, so asin gives the pitch back:
  // 1.553343 radians is 89 degrees. At exactly 90 the view direction would be parallel to the
  // world's up axis and their cross product would vanish; the unit length of `up` below shows that
  // this is avoided.
  EXPECT_NEAR(std::asin(steep.eye[1]), 1.553343, 1e-5);
  EXPECT_NEAR(steep.up[1] * steep.up[1] + steep.up[0] * steep.up[0] + steep.up[2] * steep.up[2], 1.0, 1e-5);
}

TEST(SceneRender, OneCubeRendersTheSameBytesFiveTimes) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  // Comparing digests keeps a failure message to two short strings instead of two pictures of
  // 12288 bytes.
  const std::string first = sha256_hex(render_bytes(cube_scene(), below));
  for (int run = 1; run < 5; ++run) EXPECT_EQ(sha256_hex(render_bytes(cube_scene(), below)), first) << "run " << run;

  const Bytes px = render_bytes(cube_scene(), below);
  EXPECT_EQ(alpha_at(px, kSceneW / 2, kSceneH / 2), 255) << "the cube covers the centre";
  EXPECT_EQ(alpha_at(px, 0, 0), 0) << "a transparent background stays transparent";
  EXPECT_EQ(px[0], 0) << "colour is cleared where alpha is 0";
}

// The corners projected as the orbit camera sees them, independently of the renderer.
struct TestPoint {
  // In pixels from the top left corner, y growing downwards, and not rounded.
  double x, y;
};

// Repeats the camera of cube_scene by value: yaw 30, pitch 20, distance 3 and half of fov 45. Each
// corner is projected to pixels and the outline is then taken as the convex hull of the eight
// points. The hull's winding matters to signed_distance, which takes the positive side of every
// edge as inside.
std::vector<TestPoint> projected_cube_hull(const MeshBounds& b) {
  const double yaw = 30 * M_PI / 180, pitch = 20 * M_PI / 180, d = 3, t = std::tan(22.5 * M_PI / 180);
  const double eye[3] = {d * std::sin(yaw) * std::cos(pitch), d * std::sin(pitch), d * std::cos(yaw) * std::cos(pitch)};
  // The target is the origin, so the direction from the eye to it is the negated eye position;
  // dividing by the distance makes it a unit vector.
  double f[3] = {-eye[0] / d, -eye[1] / d, -eye[2] / d};
  double r[3] = {-f[2], 0, f[0]};  // forward x (0, 1, 0)
  const double rl = std::hypot(r[0], r[2]);
  r[0] /= rl, r[2] /= rl;
  const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
  const double aspect = double(kSceneW) / kSceneH;
  std::vector<TestPoint> pts;
  for (int i = 0; i < 8; ++i) {
    // The three bits of i pick the min or max side for x, y and z, so i = 5 is the corner at max
    // x, min y, max z.
    const double p[3] = {i & 1 ? b.max[0] : b.min[0], i & 2 ? b.max[1] : b.min[1], i & 4 ? b.max[2] : b.min[2]};
    const double rel[3] = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
    const double z = rel[0] * f[0] + rel[1] * f[1] + rel[2] * f[2];
    // Dividing by z gives the perspective. The field of view is vertical, so x is divided by the
    // aspect 64 / 48 as well, while y below is not.
    const double px = (rel[0] * r[0] + rel[1] * r[1] + rel[2] * r[2]) / (z * t * aspect);
    const double py = (rel[0] * u[0] + rel[1] * u[1] + rel[2] * u[2]) / (z * t);
    // Maps -1..1 to pixels and turns y over, since rows count downwards: a point on the view axis
    // lands at (32, 24).
    pts.push_back({(px * 0.5 + 0.5) * kSceneW, (0.5 - py * 0.5) * kSceneH});
  }
  // Monotone chain: the silhouette of a convex solid is the hull of its corners.
  std::sort(pts.begin(), pts.end(), [](auto a, auto b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  // The cross product of o->a and o->b. Zero means the three points lie on one line, and since the
  // loops below drop a point at zero or less, corners on a straight edge do not stay in the hull.
  auto turn = [](TestPoint o, TestPoint a, TestPoint b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  // Room for both passes: at most 8 points in the lower chain and 7 more in the upper one.
  std::vector<TestPoint> hull(16);
  std::size_t k = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  // The second pass walks back from the point before the last, which the first pass has already
  // placed. `lower` is one past that count, so the popping cannot eat into the finished lower
  // chain.
  for (std::size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  // The second pass ends on the point the first one started with; dropping it keeps each corner
  // once and avoids a zero-length edge in signed_distance.
  hull.resize(k - 1);
  return hull;
}

// Distance from the hull's outline, negative inside.
double signed_distance(const std::vector<TestPoint>& hull, TestPoint p) {
  // The sign comes from which side of each edge the point is on, the size from the nearest edge.
  // The hull must have no repeated corners, since an edge of length zero would divide by zero. A
  // point exactly on the outline counts as inside.
  double nearest = 1e9;
  bool inside = true;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const TestPoint a = hull[i], b = hull[(i + 1) % hull.size()];
    const double ex = b.x - a.x, ey = b.y - a.y;
    if (ex * (p.y - a.y) - ey * (p.x - a.x) < 0) inside = false;
    // The share of the way along the edge where the point's foot falls. Clamping to 0..1 makes a
    // point beyond an end measure to the corner, not to the endless line through the edge.
    const double s = std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    nearest = std::min(nearest, std::hypot(p.x - a.x - s * ex, p.y - a.y - s * ey));
  }
  return inside ? -nearest : nearest;
}

TEST(SceneRender, EdgesLandWithinAPixelOfTheProjectionAndFourSamplesSoftenThem) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  // The box is taken from the mesh the renderer itself builds, not assumed, so the projection
  // follows the mesh's real proportions.
  auto cube = build_scene3d_node_mesh(cube_scene().children[2], nullptr, kSceneW, kSceneH);
  ASSERT_TRUE(cube.ok() && *cube);
  MeshBounds box{{1e9f, 1e9f, 1e9f}, {-1e9f, -1e9f, -1e9f}};
  for (const Vec3& p : (*cube)->positions)
    for (int i = 0; i < 3; ++i) box.min[i] = std::min(box.min[i], p[i]), box.max[i] = std::max(box.max[i], p[i]);
  // The scene centres a primitive and gives its largest side 1.25 units.
  const float side = std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]});
  // All three axes are divided by the same largest side, which keeps the proportions. A box from 0
  // to 2 on each axis has centre 1 and comes out as -0.625..0.625.
  for (int i = 0; i < 3; ++i) {
    const float c = (box.min[i] + box.max[i]) / 2;
    box.min[i] = (box.min[i] - c) * 1.25f / side, box.max[i] = (box.max[i] - c) * 1.25f / side;
  }
  const auto hull = projected_cube_hull(box);
  ASSERT_GE(hull.size(), 6u) << "seen from above and aside, a cube's outline has six sides";
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  // 2 asks for four samples too; a count other than 1, 2 or 4 renders with one.
  for (std::uint32_t samples : {1u, 2u, 4u, 8u}) {
    const bool multi = samples == 2 || samples == 4;
    auto scene = cube_scene();
    scene.render.msaa_samples = samples;
    const Bytes px = render_bytes(scene, below);
    ASSERT_FALSE(px.empty());
    int inside = 0, partial = 0;
    for (int y = 0; y < int(kSceneH); ++y)
      for (int x = 0; x < int(kSceneW); ++x) {
        // The pixel is judged at its centre, hence the added halves. Pixels within one unit of the
        // outline are left unchecked for full or empty cover, since small rounding differences may
        // tip them either way.
        const double d = signed_distance(hull, {x + 0.5, y + 0.5});
        const int a = alpha_at(px, x, y);
        if (d < -1) EXPECT_EQ(a, 255) << "inside at " << x << "," << y << " (" << samples << " samples)";
        if (d > 1) EXPECT_EQ(a, 0) << "outside at " << x << "," << y << " (" << samples << " samples)";
        // Counted so that the checks above cannot pass merely because the hull left no pixel
        // inside.
        inside += d < -1;
        partial += a != 0 && a != 255;
      }
    EXPECT_GT(inside, 200);
    if (!multi)
      EXPECT_EQ(partial, 0) << "one sample covers a pixel or not (" << samples << " asked)";
    else
      EXPECT_GT(partial, 20) << "four samples give edge pixels partial cover";
  }
}

// A cube's front face seen straight on fills the frame: two triangles meeting on a diagonal. A
// flat, unpatterned, shiny face mirrors the environment smoothly, so no pixel may stand out from
// the two on either side of it, with or without relief from an image field whose slope is the
// same everywhere. The quads along the diagonal once took their derivatives against an empty
// object block (or empty field texels) and drew the edge as a bright line.
TEST(SceneRender, AFlatShinyFaceShadesSmoothlyAcrossItsTriangleEdge) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  Bytes ramp(std::size_t(kSceneW) * kSceneH * 4);
  for (std::uint32_t y = 0; y < kSceneH; ++y)
    for (std::uint32_t x = 0; x < kSceneW; ++x) {
      std::uint8_t* p = &ramp[(std::size_t(y) * kSceneW + x) * 4];
      // The largest value is 40 + 2 * 63 + 47 = 213, so the byte does not wrap. A wrap would put a
      // step in the ramp and break the even slope this test needs.
      p[0] = p[1] = p[2] = std::uint8_t(40 + 2 * x + y);
      p[3] = 255;
    }
  for (const bool relief : {false, true}) {
    auto scene = cube_scene(R"({"primitive":"cube","materialPreset":"custom","metallic":1,"roughness":0.45,)"
                            R"("normalStrength":0,"grainStrength":0})");
    // The cube's front face is 0.625 from the origin, so the eye is 0.575 from it and sees 0.575 *
    // tan(22.5 degrees), about 0.24, up and down and 0.32 to each side. That is well within the
    // face, so no edge of the cube comes into view.
    scene.children[0].parameters = json::parse(R"({"yaw":0,"pitch":0,"distance":1.2,"fov":45})").value();
    if (relief) {
      scene.children.push_back(scene_node("img", "field", "imageField", "{}", 3));
      // The operator names the cube as its target and "img" as its field, so both ids have to
      // match nodes in the scene. The image field has no parameters and takes its picture from the
      // layer below, here the ramp.
      scene.children.push_back(scene_node(
          "op", "operator", "flowWarp",
          R"({"mode":"normal","target":"cube","fieldId":"img","strength":2,"normalStrength":3})", 4));
    }
    const Bytes px = render_bytes(scene, ramp);
    ASSERT_FALSE(px.empty());
    auto at = [&](int x, int y, int c) { return int(px[(std::size_t(y) * kSceneW + x) * 4 + c]); };
    int worst = 0, wx = 0, wy = 0;
    for (int y = 1; y + 1 < int(kSceneH); ++y)
      for (int x = 1; x + 1 < int(kSceneW); ++x)
        for (int c = 0; c < 4; ++c) {
          // The second difference across and down: a steady gradient gives 0 however steep it is,
          // while a single pixel 30 brighter than its neighbours gives 60. It needs a neighbour on
          // both sides, so the outermost rows and columns are left out.
          const int bend = std::max(std::abs(2 * at(x, y, c) - at(x - 1, y, c) - at(x + 1, y, c)),
                                    std::abs(2 * at(x, y, c) - at(x, y - 1, c) - at(x, y + 1, c)));
          if (bend > worst) worst = bend, wx = x, wy = y;
        }
    EXPECT_EQ(alpha_at(px, 0, 0), 255) << "the face fills the frame";
    EXPECT_LE(worst, 24) << "at " << wx << "," << wy << (relief ? " with relief" : "");
  }
}

TEST(SceneRender, TheImageBelowShowsThroughAndRoughnessAndMetallicAreHeldAtShading) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  auto scene = cube_scene();
  scene.environment.background = "input";
  const Bytes below = grey_below();
  const Bytes px = render_bytes(scene, below);
  ASSERT_FALSE(px.empty());
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(px[c], below[c], 1) << "with no tone mapping the corner is the image below";
  const std::size_t centre = (std::size_t(kSceneH / 2) * kSceneW + kSceneW / 2) * 4;
  EXPECT_NE(px[centre], below[centre]) << "the cube is drawn over it";

  // Out-of-range numbers reaching the device shade as their limits.
  auto render_with = [&](float roughness, float metallic) {
    // The numbers are written into the prepared frame, after the plan has applied its own limits,
    // so what is tested is the clamping done while shading. The cube is the only drawable in this
    // scene, hence draw 0.
    auto frame = prepare_scene3d_frame(cube_scene(), kSceneW, kSceneH, nullptr);
    EXPECT_TRUE(frame.ok() && *frame);
    (*frame)->frame.draws[0].object.material[0] = roughness;
    (*frame)->frame.draws[0].object.material[2] = metallic;
    const gpu::GpuContext& ctx = **gpu::shared_gpu_device();
    auto input = gpu::upload_layer_buffer(ctx, Bytes(std::size_t(kSceneW) * kSceneH * 4, 0));
    auto encoder = gpu::CommandEncoder::create(ctx, "test.scene.enc");
    // Recording only fills the encoder. The picture exists once the commands have been submitted,
    // so the download has to come last.
    auto out = record_scene3d_frame(**frame, ctx, **gpu::shared_gpu_registry(), *encoder, *input);
    EXPECT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(gpu::submit(ctx, std::move(*encoder)).ok());
    return gpu::download_layer_pixels(ctx, out->buffer, out->buffer->size(), kSceneW, kSceneH).value();
  };
  EXPECT_EQ(render_with(7.0f, -3.0f), render_with(1.0f, 0.0f));
  EXPECT_EQ(render_with(-2.0f, 9.0f), render_with(0.0f, 1.0f));
  // Without this check, shading that ignored the material altogether would pass both comparisons
  // above.
  EXPECT_NE(render_with(0.0f, 1.0f), render_with(1.0f, 0.0f)) << "the material reaches the shading";
}

TEST(SceneRender, ImportedModelsDrawWithTheNodesMaterialByItsMode) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  auto store = create_asset_store();
  auto glb = import_model_bytes(*store, fixtures::cube_glb(5123), "cube.glb", -1);
  ASSERT_TRUE(glb.ok()) << glb.error();
  // A single face with four corners and no material, so the importer has to split it into
  // triangles itself. It lies in the plane z = 0, facing the camera's side.
  const std::string square = "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n";
  auto obj = import_model_bytes(*store, Bytes(square.begin(), square.end()), "square.obj", -1);
  ASSERT_TRUE(obj.ok()) << obj.error();
  // Registering accepts bytes that are no model at all; the format is found to be unsupported when
  // a scene tries to draw them, at the end of this test.
  auto odd = register_asset_bytes(*store, "asset-odd", Bytes{1, 2, 3}, "odd.bin", "application/octet-stream", 0, 0,
                                  false, std::nullopt);
  ASSERT_TRUE(odd.ok());
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  auto draw = [&](const std::string& id, std::string_view extra) {
    auto scene = cube_scene();
    // `extra` is pasted in after baseColor, so unless it is empty it has to begin with a comma.
    scene.children[2] = scene_node("model", "object", "importedMesh",
                                   R"({"assetId":")" + id + R"(","baseColor":"#ff0000")" + std::string(extra) + "}", 2);
    return render_scene3d_layer_bytes(scene, below, kSceneW, kSceneH, store);
  };
  const std::size_t centre = (std::size_t(kSceneH / 2) * kSceneW + kSceneW / 2) * 4;
  for (const std::string& id : {glb->assetId, obj->assetId}) {
    auto red = draw(id, "");
    ASSERT_TRUE(red.ok() && *red) << (red.ok() ? "nothing drawn" : red.error());
    EXPECT_EQ((**red)[centre + 3], 255) << id << " covers the centre";
    // Red is compared with green, not with a fixed value, because the lighting sets how bright the
    // red gets. The margin of 60 rules out a white surface that merely picks up a tint.
    EXPECT_GT(int((**red)[centre]), int((**red)[centre + 1]) + 60) << id << ": the node's colour replaces the model's";
    auto own = draw(id, R"(,"materialMode":"keep")");
    ASSERT_TRUE(own.ok() && *own);
    EXPECT_LT(std::abs(int((**own)[centre]) - int((**own)[centre + 1])), 20) << id << " keeps its own white";
  }
  // An asset that exists but cannot be read as a model is an error, unlike a missing asset, which
  // leaves the scene with nothing drawn.
  auto unknown = draw("asset-odd", "");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unsupported model format");
}

TEST(SceneRenderOrder, OpaqueDrawablesFirstThenTheLayeredOnesFarthestFirst) {
  gpu::MeshFrame frame;
  // Placed at z 5 and looking along -z, the camera has a drawable at depth 5 - z: z -1 is 6 away
  // and z 2 is 3 away.
  frame.output.scene.camera_pos[2] = 5;
  frame.output.scene.camera_forward[2] = -1;
  // id, opacity, transmission, alpha mode, depth translation
  const float rows[][5] = {{0, 1, 0, -3, 0},   {1, 0.5f, 0, -3, 2},   {2, 1, 0.2f, -3, -1}, {3, 1, 0, -1, -1},
                           {4, 1, 0, 0.5f, 3}, {5, 0.999f, 0, -2, 9}, {6, 0.4f, 0, -3, 2}};
  // Each layered row has one reason to be layered: opacity for 1 and 6, transmission for 2, and
  // the alpha mode -1 for 3, which is otherwise fully opaque.
  for (const auto& r : rows) {
    gpu::MeshDraw d{};
    // Carries the row's number through the sort so that the order can be read back from the
    // returned pointers.
    d.object.pattern[3] = r[0];
    d.object.color[3] = r[1];
    d.object.optical[0] = r[2];
    d.object.mapped[3] = r[3];
    d.object.translate[2] = r[4];
    frame.draws.push_back(d);
  }
  std::vector<float> order;
  for (const gpu::MeshDraw* d : gpu::mesh_draw_order(frame)) order.push_back(d->object.pattern[3]);
  // Masked (4) and 0.999 opacity (5) are opaque; among the layered, z -1 is farthest from the
  // camera at z 5, and the two at z 2 keep their order.
  EXPECT_EQ(order, (std::vector<float>{0, 4, 5, 2, 3, 1, 6}));
}

TEST(SceneRender, HalfTransparentCubesBlendTheSameWhateverTheirOrder) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  auto scene = cube_scene(R"({"primitive":"cube","opacity":0.5,"baseColor":"#ff2020","translateZ":-0.8})");
  scene.children.push_back(
      scene_node("front", "object", "primitiveMesh", R"({"primitive":"cube","opacity":0.5,"baseColor":"#2020ff"})", 2));
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  const Bytes first = render_bytes(scene, below);
  // Both cubes have order 2, so the id decides which is drawn first. Swapping the ids gives "cube"
  // to the blue one and makes it first instead of the red; swapping the entries afterwards only
  // keeps the list itself in that same order.
  std::swap(scene.children[2].id, scene.children[3].id);  // the other drawing order
  std::swap(scene.children[2], scene.children[3]);
  EXPECT_EQ(render_bytes(scene, below), first);
  const int a = alpha_at(first, kSceneW / 2, kSceneH / 2);
  // One layer at 0.5 gives an alpha of about 128. Two blended over each other give 1 - 0.5 * 0.5 =
  // 0.75, about 191, which lies between the two bounds.
  EXPECT_GT(a, 128) << "two halves cover more than one";
  EXPECT_LT(a, 255);
}

TEST(SceneRender, ACustomEnvironmentLightsTheSceneAndWithoutItsPictureTheDefaultDoes) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  auto store = create_asset_store();
  // One row of two pixels, both with the same four bytes, so the sky has the same colour in every
  // direction and the corner pixel can be checked without knowing where it looks.
  const std::string red_sky =
      std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n") + "\x80\x08\x08\x81\x80\x08\x08\x81";
  auto sky = qv::register_environment_asset(*store, Bytes(red_sky.begin(), red_sky.end()), "red.hdr");
  ASSERT_TRUE(sky.ok()) << sky.error();
  auto scene = cube_scene();
  scene.environment.background = "environment";
  scene.environment.environment_preset = "custom";
  scene.environment.environment_asset_id = sky->assetId;
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  auto custom = render_scene3d_layer_bytes(scene, below, kSceneW, kSceneH, store);
  ASSERT_TRUE(custom.ok() && *custom) << custom.error();
  EXPECT_GT(int((**custom)[0]), int((**custom)[1]) + 60) << "the red sky shows behind the cube";

  // The preset stays "custom" while its asset is not in the store. Rendering the same scene with
  // "product_softbox" and no asset then has to give identical bytes, which shows both that a
  // missing picture is no error and which preset steps in.
  scene.environment.environment_asset_id = "asset-sha256-gone";
  auto fallback = render_scene3d_layer_bytes(scene, below, kSceneW, kSceneH, store);
  scene.environment.environment_preset = "product_softbox";
  scene.environment.environment_asset_id.reset();
  auto softbox = render_scene3d_layer_bytes(scene, below, kSceneW, kSceneH, store);
  ASSERT_TRUE(fallback.ok() && *fallback && softbox.ok() && *softbox);
  EXPECT_EQ(**fallback, **softbox);
}

TEST(SceneRender, TextMeshesDrawTheirGlyphsAtTheirFontSize) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  // Counts the pixels with any alpha at all, partly covered edges included. A scene that draws
  // nothing counts as 0 and so fails the size checks instead of stopping the test.
  auto covered = [&](std::string_view params) {
    auto scene = cube_scene();
    scene.children[2] = scene_node("words", "object", "textMesh", params, 2);
    auto out = render_scene3d_layer_bytes(scene, below, kSceneW, kSceneH, nullptr);
    EXPECT_TRUE(out.ok()) << out.error();
    int n = 0;
    if (out.ok() && *out)
      for (std::size_t i = 3; i < (*out)->size(); i += 4) n += (**out)[i] != 0;
    return n;
  };
  const int small = covered(R"({"text":"Hi","fontSizePx":32})"), normal = covered(R"({"text":"Hi"})");
  EXPECT_GT(small, 10);
  // Twice the font size means about four times the area. Asking for more than three times leaves
  // room for edge pixels, which weigh more in the small text.
  EXPECT_GT(normal, 3 * small) << "64 px text is twice the size of 32 px text";
}

// The frame is filled from the plan: its clamps, its first light and the map turn in radians.
TEST(SceneRender, TheFrameTakesThePlansResolvedValues) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  document::Scene3DDescriptor scene = cube_scene(R"({"primitive":"cube","mapRotation":180})");
  // The values lie outside what the frame accepts: exposure 9 is held at 5, ambient intensity 12
  // at 10, and 3 is not a supported sample count, so it becomes 1.
  scene.render.exposure = 9;
  scene.render.msaa_samples = 3;
  scene.render.tonemap = "ACES";  // anything but "none" tone maps
  scene.environment.ambient_intensity = 12;
  // Comes after "key", which has order 1, so the frame should keep key's intensity of 2 and not
  // this 0.5.
  scene.children.push_back(scene_node("second", "light", "directionalLight", R"({"intensity":0.5})", 5));
  auto frame = prepare_scene3d_frame(scene, kSceneW, kSceneH, nullptr);
  ASSERT_TRUE(frame.ok() && *frame) << (frame.ok() ? "nothing drawn" : frame.error());
  const gpu::MeshFrame& f = (*frame)->frame;
  EXPECT_EQ(f.output.exposure, 5.0f);
  EXPECT_EQ(f.output.tonemap, 1u);
  EXPECT_EQ(f.samples, 1u);
  EXPECT_EQ(f.output.scene.lighting[0], 10.0f);
  EXPECT_EQ(f.output.scene.lighting[1], 2.0f) << "the first light in planning order";
  ASSERT_EQ(f.draws.size(), 1u);
  EXPECT_NEAR(f.draws[0].object.mapped[1], 3.14159265f, 1e-6f);
}

TEST(SceneRender, MeshesStayOnTheDeviceBetweenFramesUntilTheyChange) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  auto first = prepare_scene3d_frame(cube_scene(), kSceneW, kSceneH, nullptr);
  auto again = prepare_scene3d_frame(cube_scene(), kSceneW, kSceneH, nullptr);
  auto sphere = prepare_scene3d_frame(cube_scene(R"({"primitive":"sphere"})"), kSceneW, kSceneH, nullptr);
  ASSERT_TRUE(first.ok() && *first && again.ok() && *again && sphere.ok() && *sphere);
  // The handles themselves are compared: equal ones mean the second frame reuses the buffers of
  // the first instead of uploading the same cube again. The sphere below shows that a different
  // shape does not get the cube's buffers.
  EXPECT_EQ((*first)->frame.draws[0].mesh, (*again)->frame.draws[0].mesh) << "one upload for both frames";
  EXPECT_NE((*first)->frame.draws[0].mesh, (*sphere)->frame.draws[0].mesh);

  gpu::MeshRenderer& renderer = *(*first)->renderer;
  const gpu::GpuContext& ctx = **gpu::shared_gpu_device();
  const std::vector<gpu::MeshVertex> three(3);
  // Each list breaks one rule only. The first is a whole triangle but names vertex 3 where 0 to 2
  // exist; the second stays in range but has two indices. So each message can come from just its
  // own check.
  const std::vector<std::uint32_t> past{0, 1, 3}, partial{0, 1};
  auto bad = gpu::upload_mesh_buffers(renderer, ctx, 0, three, past);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "SCENE3D_MESH_INVALID: index 3 past 3 vertices");
  bad = gpu::upload_mesh_buffers(renderer, ctx, 0, three, partial);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "SCENE3D_MESH_INVALID: an index list is not whole triangles");
}

TEST(SceneRender, ObjectBlocksComeBackToThePoolForLaterFrames) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  // This renderer is shared by the whole process, and earlier tests may have left blocks in its
  // pool. The test therefore compares counts taken before and after its renders and does not
  // expect fixed totals for them.
  gpu::MeshRenderer& renderer = **gpu::shared_mesh_renderer();
  const auto created = [&] { return renderer.object_blocks_created.load(); };
  const auto pooled = [&] { return renderer.object_pool.lock_ignoring_poison()->size(); };
  // The first cube keeps the id "cube" and the copies become "cube1", "cube2" and so on, each 0.3
  // further along x, so the ids stay distinct and every object needs a block with its own
  // contents.
  auto cubes = [](int n) {
    auto scene = cube_scene(R"({"primitive":"cube","scale":0.4})");
    for (int i = 1; i < n; ++i) {
      auto cube = scene.children[2];
      cube.id += std::to_string(i);
      cube.parameters = json::parse(R"({"primitive":"cube","scale":0.4,"translateX":)" + std::to_string(0.3 * i) + "}").value();
      scene.children.push_back(cube);
    }
    return scene;
  };
  const Bytes below = grey_below();
  const Bytes first = render_bytes(cubes(1), below);
  // Taken after one render, so that whatever a first frame has to create is already counted and a
  // repeat can be held to no growth.
  const auto after_first = created();
  EXPECT_EQ(render_bytes(cubes(1), below), first) << "a reused block holds this frame's bytes";
  EXPECT_EQ(created(), after_first) << "a steady scene makes no blocks or bind groups";

  const std::size_t before = pooled();
  const Bytes three = render_bytes(cubes(3), below);
  // After the single-cube frame at least one block is free, so three cubes need two new ones at
  // most; fewer if the pool already held more.
  EXPECT_LE(created(), after_first + 2) << "the free block is reused, the others made";
  EXPECT_GE(pooled(), std::min<std::size_t>(3, gpu::kMeshObjectPoolLimit));
  EXPECT_GE(pooled(), before);
  const auto after_three = created();
  // Going back to one cube and then to three has to give the earlier bytes, so a block last used
  // for another cube must not leak its old contents.
  EXPECT_EQ(render_bytes(cubes(1), below), first) << "fewer objects reuse the pool";
  EXPECT_EQ(render_bytes(cubes(3), below), three);
  EXPECT_EQ(created(), after_three);

  // Past the pool's limit the rest are made for the frame and not kept.
  render_bytes(cubes(int(gpu::kMeshObjectPoolLimit) + 8), below);
  // A frame holds all its blocks at once, so the pool can supply no more than its limit and the
  // other 8 have to be created. When they come back only the limit's worth is kept, so one large
  // scene does not make the pool grow for good.
  EXPECT_EQ(pooled(), gpu::kMeshObjectPoolLimit);
  EXPECT_GE(created(), after_three + 8);
}

TEST(SceneRender, ScenesWithNothingToDrawAndOversizedTargets) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  const Bytes below = grey_below();
  auto no_camera = cube_scene();
  // The four scenes lack, in turn, a camera, a mesh, a mesh's asset and an enabled camera. Each
  // has to succeed with an empty result, which callers must tell apart from an error.
  no_camera.children.erase(no_camera.children.begin());
  auto no_mesh = cube_scene();
  no_mesh.children.pop_back();
  auto missing_asset = cube_scene();
  missing_asset.children[2] = scene_node("svg", "object", "svgMesh", R"({"assetId":"asset-gone"})", 2);
  auto disabled = cube_scene();
  disabled.children[0].enabled = false;
  for (const auto* scene : {&no_camera, &no_mesh, &missing_asset, &disabled}) {
    auto out = render_scene3d_layer_bytes(*scene, below, kSceneW, kSceneH, nullptr);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_FALSE(out->has_value()) << "nothing is drawn, the layers below stay";
  }

  auto frame = prepare_scene3d_frame(cube_scene(), kSceneW, kSceneH, nullptr);
  ASSERT_TRUE(frame.ok() && *frame);
  const gpu::GpuContext& ctx = **gpu::shared_gpu_device();
  // One more than the device's largest image side. It is set on a frame already prepared, so the
  // check under test is the one made while recording, and the height stays at 48 as the message
  // shows.
  const std::uint32_t side = ctx.limits.maxImageDimension2D + 1;
  (*frame)->frame.width = side;
  auto input = gpu::upload_layer_buffer(ctx, below);
  auto encoder = gpu::CommandEncoder::create(ctx, "test.scene.enc");
  auto out = record_scene3d_frame(**frame, ctx, **gpu::shared_gpu_registry(), *encoder, *input);
  ASSERT_FALSE(out.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the message, which depends on the device, is left open.
  EXPECT_EQ(out.error().rfind("SCENE3D_TARGET_TOO_LARGE: a " + std::to_string(side) + "x48 scene exceeds", 0), 0u)
      << out.error();
}

// In a fresh child process, so the process-wide device cell starts empty there.
// Rays through pixel points for a test scene's orbit camera (target at the origin), placed as
// the renderer places its camera, to tell what each pixel shows.
struct ProbeCamera {
  // f, r and u are unit vectors forward, right and up, at right angles to each other. t is the
  // tangent of half the vertical field of view and aspect is width over height.
  double eye[3], f[3], r[3], u[3], t, aspect;
};

// The field of view is fixed at 45 degrees, so a scene checked with it has to use fov 45 and the
// same yaw, pitch and distance. A pitch of 90 would leave no horizontal part to normalise the
// right vector by.
ProbeCamera probe_camera(double yaw_deg, double pitch_deg, double distance) {
  const double yaw = yaw_deg * M_PI / 180, pitch = pitch_deg * M_PI / 180;
  ProbeCamera c{};
  c.eye[0] = distance * std::sin(yaw) * std::cos(pitch);
  c.eye[1] = distance * std::sin(pitch);
  c.eye[2] = distance * std::cos(yaw) * std::cos(pitch);
  for (int i = 0; i < 3; ++i) c.f[i] = -c.eye[i] / distance;
  const double rl = std::hypot(c.f[2], c.f[0]);
  c.r[0] = -c.f[2] / rl, c.r[2] = c.f[0] / rl;  // forward x (0, 1, 0)
  c.u[0] = c.r[1] * c.f[2] - c.r[2] * c.f[1];
  c.u[1] = c.r[2] * c.f[0] - c.r[0] * c.f[2];
  c.u[2] = c.r[0] * c.f[1] - c.r[1] * c.f[0];
  c.t = std::tan(22.5 * M_PI / 180);
  c.aspect = double(kSceneW) / kSceneH;
  return c;
}

// d is not a unit vector: its part along the camera's forward axis is 1, so the parameter s passed
// to `at` is the depth in front of the eye.
struct ProbeRay {
  double o[3], d[3];
  double at(int axis, double s) const { return o[axis] + d[axis] * s; }
};

// Takes pixel coordinates with fractions, so a pixel's centre is at +0.5. The middle of the
// picture (32, 24) gives 0, 0 and the ray runs straight forward; (0, 0) gives -1, 1, the top left
// corner.
ProbeRay probe_ray(const ProbeCamera& c, double px, double py) {
  const double nx = 2 * px / kSceneW - 1, ny = 1 - 2 * py / kSceneH;
  ProbeRay ray{};
  for (int i = 0; i < 3; ++i) {
    ray.o[i] = c.eye[i];
    ray.d[i] = c.f[i] + c.r[i] * nx * c.t * c.aspect + c.u[i] * ny * c.t;
  }
  return ray;
}

// Where the ray enters the box, or infinity.
double probe_box_hit(const ProbeRay& ray, const double (&lo)[3], const double (&hi)[3]) {
  // Cuts the ray against the two planes of each axis and keeps the latest entry and the earliest
  // exit; they cross over when the ray misses. From z 3 looking along -z, the z planes at -0.625
  // and 0.625 give 3.625 and 2.375, so it enters at 2.375. Starting at 0 ignores what is behind
  // the eye. A miss is 1e30, which callers test for as 1e29 or more.
  double enter = 0, leave = 1e30;
  for (int i = 0; i < 3; ++i) {
    const double a = (lo[i] - ray.o[i]) / ray.d[i], b = (hi[i] - ray.o[i]) / ray.d[i];
    enter = std::max(enter, std::min(a, b));
    leave = std::min(leave, std::max(a, b));
  }
  return enter <= leave ? enter : 1e30;
}

// The state shared by a pixel's centre and the eight points one pixel around it, or -1 where
// they differ (the edges, which the test leaves alone).
template <class Classify>
int settled_class(Classify classify, int x, int y) {
  // Classifiers are also asked about points up to half a pixel outside the picture, and must not
  // use -1 as a state of their own. Leaving out pixels near a border lets the callers expect exact
  // values without modelling how edges are sampled.
  const int c = classify(x + 0.5, y + 0.5);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (classify(x + 0.5 + dx, y + 0.5 + dy) != c) return -1;
  return c;
}

// A primitive's largest side is 1.25, so an unscaled cube reaches 0.625 from the origin each way.
constexpr double kProbeCube[2][3] = {{-0.625, -0.625, -0.625}, {0.625, 0.625, 0.625}};

// A cube over a ground catcher 1.5 below the origin, lit from straight above, seen from the front.
document::Scene3DDescriptor ground_scene(std::string_view light_extra = "", std::string_view cube_extra = "") {
  // Both extras are pasted into JSON objects and have to begin with a comma. The camera's yaw 0,
  // pitch 40 and distance 4.5 are repeated in the probe camera of the shadow test. A softness of 0
  // gives the shadow a hard edge, so pixels away from it are either fully shadowed or not at all.
  auto s = cube_scene(R"({"primitive":"cube")" + std::string(cube_extra) + "}");
  s.children[0].parameters = json::parse(R"({"yaw":0,"pitch":40,"distance":4.5,"fov":45})").value();
  s.children[1].parameters =
      json::parse(R"({"intensity":2,"pitch":90,"shadowSoftness":0)" + std::string(light_extra) + "}").value();
  s.environment.ground_shadow_enabled = true;
  s.environment.ground_height_mode = "manual";
  s.environment.ground_height = -1.5f;
  return s;
}

TEST(SceneRenderShadow, TheGroundCatcherShowsTheCubesShadowWhereTheProjectionPutsIt) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  const ProbeCamera cam = probe_camera(0, 40, 4.5);
  // 0 nothing (transparent), 1 the shadow on the ground, 2 the cube. Straight down, the shadow is
  // the cube's footprint; the catcher spans the footprint and more.
  auto classify = [&](double px, double py) {
    const ProbeRay ray = probe_ray(cam, px, py);
    // The cube is tested first because it stands in front of the ground wherever both are hit.
    if (probe_box_hit(ray, kProbeCube[0], kProbeCube[1]) < 1e29) return 2;
    // The depth at which the ray reaches y = -1.5. From the eye at height 4.5 * sin(40 degrees) =
    // 2.89 the middle ray falls 0.643 per unit and gets there at about 6.83. A ray that does not
    // fall gives no positive value and shows nothing.
    const double s = (-1.5 - ray.o[1]) / ray.d[1];
    if (s <= 0) return 0;
    return std::fabs(ray.at(0, s)) < 0.625 && std::fabs(ray.at(2, s)) < 0.625 ? 1 : 0;
  };
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  for (std::uint32_t samples : {1u, 4u}) {
    auto scene = ground_scene();
    scene.render.msaa_samples = samples;
    const Bytes px = render_bytes(scene, below);
    ASSERT_FALSE(px.empty());
    int shadowed = 0;
    for (int y = 0; y < int(kSceneH); ++y)
      for (int x = 0; x < int(kSceneW); ++x) {
        const int c = settled_class(classify, x, y);
        const int a = alpha_at(px, x, y);
        if (c == 0) EXPECT_EQ(a, 0) << "unshadowed ground shows nothing at " << x << "," << y << " x" << samples;
        // 0.55 * 255 is 140.25.
        if (c == 1) EXPECT_NEAR(a, 140, 2) << "the shadow at its opacity 0.55 at " << x << "," << y << " x" << samples;
        if (c == 2) EXPECT_EQ(a, 255) << "the cube at " << x << "," << y << " x" << samples;
        shadowed += c == 1;
      }
    EXPECT_GT(shadowed, 40) << "the shadow is in view";
    EXPECT_EQ(sha256_hex(render_bytes(scene, below)), sha256_hex(px)) << "shadows render the same again";
  }

  // A light that casts nothing, or a cube that casts nothing, leaves the catcher empty.
  for (const auto& scene : {ground_scene(R"(,"castShadows":false)"), ground_scene("", R"(,"castShadow":false)")}) {
    // The cube still draws, so there is a picture to read; only pixels that would lie in its
    // shadow are looked at, and they have to be fully transparent.
    const Bytes none = render_bytes(scene, below);
    ASSERT_FALSE(none.empty());
    for (int y = 0; y < int(kSceneH); ++y)
      for (int x = 0; x < int(kSceneW); ++x)
        if (settled_class(classify, x, y) == 1) EXPECT_EQ(alpha_at(none, x, y), 0) << x << "," << y;
  }
}

TEST(SceneRenderShadow, AWallBehindTheCubeDarkensOnlyInsideTheCubesShadowWhenItReceives) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  // Light along -z onto a wall 2 units behind the cube: the shadow is the cube's square on it.
  auto scene_with = [](std::string_view receive) {
    // The camera of cube_scene is kept, which is why the probe below uses 30, 20 and 3. `receive`
    // goes to the wall alone, so the two renders compared later differ in nothing but whether the
    // wall takes shadows.
    auto s = cube_scene();
    s.children[1].parameters = json::parse(R"({"intensity":2,"yaw":0,"pitch":0,"shadowSoftness":0})").value();
    s.children.push_back(scene_node(
        "wall", "object", "primitiveMesh",
        R"({"primitive":"cube","scaleX":4,"scaleY":4,"scaleZ":0.04,"translateZ":-2)" + std::string(receive) + "}", 3));
    return s;
  };
  const ProbeCamera cam = probe_camera(30, 20, 3);
  // The wall's sides are 1.25 times its scales: 5 by 5 by 0.05, centred at z -2, so it reaches 2.5
  // each way and from -2.025 to -1.975 in depth.
  const double wall[2][3] = {{-2.5, -2.5, -2.025}, {2.5, 2.5, -1.975}};
  // 0 nothing, 1 the cube, 2 the lit wall, 3 the wall in the cube's shadow.
  auto classify = [&](double px, double py) {
    const ProbeRay ray = probe_ray(cam, px, py);
    const double cube = probe_box_hit(ray, kProbeCube[0], kProbeCube[1]),
                 on_wall = probe_box_hit(ray, wall[0], wall[1]);
    if (cube < 1e29 && cube <= on_wall) return 1;
    if (on_wall >= 1e29) return 0;
    // The light runs parallel to z, so the shadow keeps the cube's x and y range without growing
    // or shifting.
    return std::fabs(ray.at(0, on_wall)) < 0.625 && std::fabs(ray.at(1, on_wall)) < 0.625 ? 3 : 2;
  };
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  const Bytes receiving = render_bytes(scene_with(""), below);
  const Bytes ignoring = render_bytes(scene_with(R"(,"receiveShadow":false)"), below);
  ASSERT_FALSE(receiving.empty() || ignoring.empty());
  int darkened = 0;
  for (int y = 0; y < int(kSceneH); ++y)
    for (int x = 0; x < int(kSceneW); ++x) {
      const int c = settled_class(classify, x, y);
      const std::size_t i = (std::size_t(y) * kSceneW + x) * 4;
      // The wall that ignores shadows serves as the reference for each pixel, so no absolute
      // brightness has to be known. Summing the three channels makes the margin of 30 about 10 a
      // channel.
      const int lit = ignoring[i] + ignoring[i + 1] + ignoring[i + 2];
      const int shaded = receiving[i] + receiving[i + 1] + receiving[i + 2];
      if (c == 3) EXPECT_LT(shaded, lit - 30) << "in the shadow at " << x << "," << y;
      // The cube and the lit wall have to stay the same, which would catch a shadow in the wrong
      // place or a cube that shadows itself.
      if (c == 1 || c == 2) EXPECT_NEAR(shaded, lit, 3) << "outside the shadow at " << x << "," << y;
      darkened += c == 3;
    }
  EXPECT_GT(darkened, 20) << "part of the shadow is in view";
}

// Glass bends the picture behind it: a slab turned 45 degrees about Y over vertical stripes shows
// each pixel's stripe from where the bend puts it, worked out here from the slab's own geometry.
TEST(SceneRenderTiming, EachPassTheFrameRunsGetsItsOwnOrderedTicks) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  const gpu::GpuContext& ctx = **gpu::shared_gpu_device();
  if (!ctx.limits.timestampComputeAndGraphics) GTEST_SKIP() << "skipped: adapter has no timestamp queries";
  auto glass = cube_scene(R"({"primitive":"cube","transmission":1})");
  // Turning the shadows off removes the shadow pass, so the two cases between them cover the
  // passes that only some scenes need. The whole parameter object is replaced, so the light's
  // intensity goes back to its default.
  glass.children[1].parameters = json::parse(R"({"castShadows":false})").value();
  const std::pair<document::Scene3DDescriptor, std::vector<std::string>> cases[] = {
      {ground_scene(), {"shadow", "opaque", "ground", "output"}},
      {glass, {"opaque", "translucency", "output"}},
  };
  for (const auto& [scene, want] : cases) {
    auto frame = prepare_scene3d_frame(scene, kSceneW, kSceneH, nullptr);
    ASSERT_TRUE(frame.ok() && *frame);
    // The names serve as the expected list and also tell the timing which passes to make room for,
    // so they have to come from the same frame that is recorded below.
    const auto names = gpu::mesh_frame_passes((*frame)->frame);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), want);
    auto timing = gpu::begin_gpu_pass_timing(ctx, true, "scene3d", names);
    ASSERT_TRUE(timing.has_value());
    // Copied out first because `timing` is moved into finish_gpu_pass_timing, while the results
    // are read from this buffer afterwards.
    const gpu::BufferHandle readback = timing->readback;
    auto input = gpu::upload_layer_buffer(ctx, Bytes(std::size_t(kSceneW) * kSceneH * 4, 0));
    auto encoder = gpu::CommandEncoder::create(ctx, "test.scene.enc");
    ASSERT_TRUE(input.ok() && encoder.ok());
    auto out = record_scene3d_frame(**frame, ctx, **gpu::shared_gpu_registry(), *encoder, *input, &timing);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(timing->timed_passes, want.size());
    ASSERT_TRUE(gpu::submit(ctx, std::move(*encoder)).ok());
    EXPECT_TRUE(gpu::finish_gpu_pass_timing(std::move(timing), ctx));
    // The ticks are written by the device, so the buffer may be read only after the submitted work
    // has finished.
    ASSERT_TRUE(gpu::wait_idle(ctx).ok());
    // Each pass has two ticks of 8 bytes, start and end: four passes make 64 bytes and eight
    // values. Pass i is at 2 * i and 2 * i + 1.
    auto bytes = readback->read_mapped(want.size() * 16);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    std::vector<std::uint64_t> ticks(want.size() * 2);
    std::memcpy(ticks.data(), bytes->data(), bytes->size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_GT(ticks[2 * i], 0u) << want[i];
      EXPECT_GE(ticks[2 * i + 1], ticks[2 * i]) << want[i] << " ends after it starts";
      // A pass may start at the very tick at which the one before it ended, so equal values are
      // accepted.
      if (i > 0) EXPECT_GE(ticks[2 * i], ticks[2 * i - 1]) << want[i] << " follows " << want[i - 1];
    }
  }
}

TEST(SceneRenderGlass, ASlantedSlabShiftsTheStripesBehindByItsBend) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  auto stripes = [](bool inverted) {
    Bytes b(std::size_t(kSceneW) * kSceneH * 4);
    for (std::size_t i = 0; i < b.size(); i += 4) {
      // The stripes are 8 pixels wide: columns 0 to 7 are white, 8 to 15 black, and so on.
      // Inverting exchanges the two colours and leaves the borders where they are.
      const bool white = ((i / 4 % kSceneW) / 8 % 2 == 0) != inverted;
      b[i] = b[i + 1] = b[i + 2] = white ? 255 : 0, b[i + 3] = 255;
    }
    return b;
  };
  // Roughness 0 keeps the stripes behind the slab from being blurred, and full transmission lets
  // them dominate the colour. The scales, the angle, the ior and the thickness are repeated by
  // value in the calculation below.
  auto scene = cube_scene(
      R"({"primitive":"cube","scaleX":1.2,"scaleY":1.2,"scaleZ":0.04,"rotationY":45,"transmission":1,"ior":2.5,)"
      R"("thickness":0.16,"roughness":0,"metallic":0})");
  scene.environment.background = "input";
  scene.children[0].parameters = json::parse(R"({"yaw":0,"pitch":0,"distance":3,"fov":45})").value();
  scene.children[1].parameters = json::parse(R"({"castShadows":false})").value();

  const ProbeCamera cam = probe_camera(0, 0, 3);
  const double c = std::cos(M_PI / 4), s = std::sin(M_PI / 4);
  const double n[3] = {s, 0, c};  // the front face's normal, towards the camera
  const double half[2][3] = {{-0.75, -0.75, -0.025}, {0.75, 0.75, 0.025}};
  // Where the face the pixel point sees bends it to, in pixels along x; NaN off the front face.
  auto bend_at = [&](double px, double py) {
    // Finds which face the ray meets and, on the front face, works out the refracted direction and
    // the sideways shift it causes. The constants here have to agree with the renderer's for the
    // stripes to match.
    const ProbeRay ray = probe_ray(cam, px, py);
    ProbeRay local = ray;  // turned back by the slab's rotation, into its own frame
    // Turns a vector by -45 degrees about Y. Applied to the normal (s, 0, c) it gives (0, 0, 1),
    // so in the slab's frame the front face is the plane z = 0.025 and the box test can use
    // straight sides.
    auto unturn = [&](const double(&v)[3], double(&out)[3]) {
      out[0] = v[0] * c - v[2] * s, out[1] = v[1], out[2] = v[0] * s + v[2] * c;
    };
    unturn(ray.o, local.o);
    unturn(ray.d, local.d);
    const double t = probe_box_hit(local, half[0], half[1]);
    // A hit on a side or back face has another normal, so the bend computed with `n` would not
    // hold there.
    if (t >= 1e29 || std::fabs(local.at(2, t) - 0.025) > 1e-6) return std::nan("");
    double v[3] = {-ray.d[0], -ray.d[1], -ray.d[2]};
    const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& x : v) x /= vl;
    // refract(-V, n, 1 / ior)
    const double eta = 1 / 2.5, cosi = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
    // With an ior of 2.5 this is at least 1 - 0.16 = 0.84, so the root below is real at any angle.
    const double k = 1 - eta * eta * (1 - cosi * cosi);
    const double bent_x = -eta * v[0] + (eta * cosi - std::sqrt(k)) * n[0];
    // For the ray straight ahead v is (0, 0, 1) and cosi 0.707, so k is 0.92 and bent_x is about
    // -0.478. That makes (0.523 - 0.124) * 17.76, about 7.1 pixels to the right, nearly a whole
    // stripe.
    return (n[0] * 0.74 + bent_x * 0.26) * (0.16 * 1.5 * 74);
  };
  // Has to follow the rule of stripes(false). It holds for columns from 0 up, which the range
  // check on `from` ensures before its results are used.
  auto white_at = [](double x) { return int(std::floor(x)) / 8 % 2 == 0; };
  for (std::uint32_t samples : {1u, 4u}) {
    // The opaque part is kept between two passes, and with four samples its multisampled image.
    scene.render.msaa_samples = samples;
    // Subtracting one render from the other cancels what does not depend on the picture behind,
    // such as reflections, and leaves a difference whose sign tells which stripe the pixel shows.
    const Bytes plain = render_bytes(scene, stripes(false)), swapped = render_bytes(scene, stripes(true));
    ASSERT_FALSE(plain.empty() || swapped.empty());
    int checked = 0, moved = 0;
    for (int y = 0; y < int(kSceneH); ++y)
      for (int x = 0; x < int(kSceneW); ++x) {
        bool inside = true;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) inside = inside && !std::isnan(bend_at(x + 0.5 + dx, y + 0.5 + dy));
        // One of the nine points being off the front face is enough to skip the pixel, which keeps
        // the slab's edges out of the count.
        if (!inside) continue;
        // The column read is the pixel's own plus the bend, rounded: the floor of `from`.
        const double from = x + bend_at(x + 0.5, y + 0.5) + 0.5;
        // Pixels whose source is within a column of a stripe's border are skipped, as a small
        // rounding error would change their colour. At x 32 a bend of 7.1 reads from 39.6: 38.6 is
        // white and 40.6 black, so it is left out.
        if (from < 1 || from > kSceneW - 2 || white_at(from - 1) != white_at(from + 1)) continue;
        const std::size_t i = (std::size_t(y) * kSceneW + x) * 4;
        const int difference = int(plain[i + 1]) - int(swapped[i + 1]);
        if (white_at(from))
          EXPECT_GT(difference, 40) << "a white stripe bent to " << x << "," << y;
        else
          EXPECT_LT(difference, -40) << "a black stripe bent to " << x << "," << y;
        ++checked;
        // Counts pixels that show another colour than the one straight behind them. A renderer
        // that did not bend at all would pass where both agree, so enough of these have to exist.
        moved += white_at(from) != white_at(x + 0.5);
      }
    EXPECT_GT(checked, 80);
    EXPECT_GT(moved, 40) << "the bend moves the stripes";
  }
}

TEST(SceneRenderMaps, MipChainsHalveToOnePixelAndAverageByTheirKind) {
  // (width, height) -> the sides of every level.
  const std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>>> sides = {
      {{1, 1}, {1, 1}}, {{3, 2}, {3, 2, 1, 1}}, {{8, 5}, {8, 5, 4, 2, 2, 1, 1, 1}}};
  for (const auto& [size, want] : sides) {
    // Each side is halved and rounded down but not below 1, and the chain ends when both are 1: 8
    // by 5 goes to 4 by 2, 2 by 1 and 1 by 1.
    const auto levels = build_material_mips(Bytes(std::size_t(size.first) * size.second * 4, 200), size.first,
                                            size.second, MaterialMapFilter::Linear, 4096);
    std::vector<std::uint32_t> got;
    for (const auto& l : levels) got.push_back(l.width), got.push_back(l.height);
    EXPECT_EQ(got, want) << size.first << "x" << size.second;
  }
  // Black and white average to mid-grey in linear light (188 in sRGB), to 128 as stored values;
  // opposite normals cancel out to the encoded zero direction.
  const Bytes pair = {0, 0, 0, 0, 255, 255, 255, 255};
  // Alpha is averaged as stored even for a colour map: 0 and 255 give 128 while the colours give
  // 188. The colours are also not weighted by alpha, or the transparent black pixel would have no
  // effect and the result would be white.
  EXPECT_EQ(build_material_mips(pair, 2, 1, MaterialMapFilter::Colour, 4096)[1].pixels, (Bytes{188, 188, 188, 128}));
  EXPECT_EQ(build_material_mips(pair, 2, 1, MaterialMapFilter::Linear, 4096)[1].pixels, (Bytes{128, 128, 128, 128}));
  const Bytes tilted = {255, 128, 218, 255, 0, 128, 218, 255};
  // Averaging the bytes alone would leave blue at 218. The 255 shows that the averaged direction
  // is stretched back to length one.
  EXPECT_EQ(build_material_mips(tilted, 2, 1, MaterialMapFilter::Normal, 4096)[1].pixels, (Bytes{128, 128, 255, 255}))
      << "+x and -x average to straight out";
  const auto shrunk = build_material_mips(Bytes(std::size_t(40) * 10 * 4, 90), 40, 10, MaterialMapFilter::Linear, 16);
  ASSERT_FALSE(shrunk.empty());
  EXPECT_EQ(shrunk[0].width, 16u) << "a map past the device's side is shrunk to it";
  // Both sides shrink by the same factor: 40 to 16 is 0.4, and 10 becomes 4.
  EXPECT_EQ(shrunk[0].height, 4u);
  // A 2 by 1 map needs 8 bytes. One short gives an empty chain, so callers have to check before
  // they take level 0.
  EXPECT_TRUE(build_material_mips(Bytes(7), 2, 1, MaterialMapFilter::Linear, 16).empty()) << "bytes short of the size";
}

TEST(SceneRenderMaps, ANormalMapTurnsTheShadingOnlyWhereItTilts) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  // Flat on the left half of the picture, leaning along +u on the right.
  constexpr std::uint32_t kMapW = 64, kMapH = 8;
  Bytes map(std::size_t(kMapW) * kMapH * 4);
  for (std::uint32_t i = 0; i < kMapW * kMapH; ++i) {
    // 218 stands for about 0.71 on the -1..1 scale, so equal red and blue lean the normal by 45
    // degrees, while 128, 128, 255 points straight out.
    const bool leans = i % kMapW >= kMapW / 2;
    map[4 * i] = leans ? 218 : 128, map[4 * i + 1] = 128, map[4 * i + 2] = leans ? 218 : 255, map[4 * i + 3] = 255;
  }
  auto store = create_asset_store();
  auto asset = import_image_asset_bytes(*store, png_of(map, kMapW, kMapH), "normal.png");
  ASSERT_TRUE(asset.ok()) << asset.error();
  auto scene_with = [](std::string_view extra) {
    auto s = cube_scene(R"({"primitive":"plane")" + std::string(extra) + "}");
    s.children[0].parameters = json::parse(R"({"yaw":0,"pitch":0,"distance":1.6,"fov":45})").value();
    // Replaces the light's parameters, so its yaw and pitch stay at their defaults and it comes in
    // from the side. A slanted light is what makes a tilted normal change the brightness.
    s.children[1].parameters = json::parse(R"({"intensity":2,"castShadows":false})").value();
    return s;
  };
  const Bytes below(std::size_t(kSceneW) * kSceneH * 4, 0);
  auto render = [&](std::string_view extra) {
    auto out = render_scene3d_layer_bytes(scene_with(extra), below, kSceneW, kSceneH, store);
    EXPECT_TRUE(out.ok() && *out) << (out.ok() ? "nothing drawn" : out.error());
    return out.ok() && *out ? **out : Bytes();
  };
  const Bytes plain = render(""), mapped = render(R"(,"normalMapAssetId":")" + asset->assetId + "\"");
  const Bytes missing = render(R"(,"normalMapAssetId":"asset-nowhere")");
  ASSERT_FALSE(plain.empty() || mapped.empty());
  EXPECT_EQ(missing, plain) << "a missing map shades as none";

  // The plane's front face spans x -0.625..0.625 and y -0.446..0.446, u growing with x.
  const ProbeCamera cam = probe_camera(0, 0, 1.6);
  // Sorts a point by where its ray meets the plane's front face at z 0.0179. The margins at the
  // rim and the strip of 0.08 on each side of the middle are left out, since texture filtering
  // mixes the two halves there.
  auto side_of = [&](double px, double py) {
    const ProbeRay ray = probe_ray(cam, px, py);
    const double s = (0.0179 - ray.o[2]) / ray.d[2];
    const double x = ray.at(0, s), y = ray.at(1, s);
    if (std::fabs(x) > 0.6 || std::fabs(y) > 0.42) return 0;
    return x < -0.08 ? 1 : x > 0.08 ? 2 : 0;  // the flat half, the leaning half, neither
  };
  // The flat half matches the plain render but for a few quads a level or two off where the
  // filter's footprint differs; the leaning half turns away from the light everywhere.
  int flat = 0, turned = 0, stirred = 0;
  for (int y = 0; y < int(kSceneH); ++y)
    for (int x = 0; x < int(kSceneW); ++x) {
      const int side = settled_class(side_of, x, y);
      const std::size_t i = (std::size_t(y) * kSceneW + x) * 4;
      int change = 0;
      for (int c = 0; c < 3; ++c) change += std::abs(int(mapped[i + c]) - int(plain[i + c]));
      if (side == 1) EXPECT_LE(change, 12) << "the flat half at " << x << "," << y;
      if (side == 2) EXPECT_GE(change, 10) << "the leaning half at " << x << "," << y;
      // Separates a real change from rounding: a flat pixel may differ by up to 12 over three
      // channels, but those above 3 are counted and held under 5 percent further down.
      stirred += side == 1 && change > 3;
      flat += side == 1;
      turned += side == 2;
    }
  EXPECT_GT(flat, 100);
  EXPECT_GT(turned, 100);
  EXPECT_LT(stirred * 20, flat) << "under one in twenty flat pixels moves at all";
}

// A plane seen close and straight on, about 2.5 frames wide, wears stripes of 2 dark and 2 light
// texels at a texel a pixel. The layer below rises by 4 in every column, so a uv warp moves every
// point by the same 0.025 in u: one period of the stripes, which leaves the picture as it was. The
// helper invocations of the quads along the triangles' diagonal once read no field and stayed
// unwarped, and the sampler, taking the quad's coordinates together, gave those pixels the other
// phase of the stripes (or, with the level of detail from the warped coordinates, a grey level).
TEST(SceneRenderMaps, AUniformUvWarpByOnePeriodLeavesTheStripesAsTheyWere) {
  if (!device_or_skip()) GTEST_SKIP() << "skipped: no GPU device";
  // One period of four texels is 4 / 160 = 0.025 of the map's width, the shift the warp has to
  // produce. Another width would need another strength.
  constexpr std::uint32_t kMapW = 160, kMapH = 8;
  Bytes map(std::size_t(kMapW) * kMapH * 4, 255);
  for (std::uint32_t i = 0; i < kMapW * kMapH; ++i)
    if (i % 4 < 2) map[4 * i] = map[4 * i + 1] = map[4 * i + 2] = 20;
  auto store = create_asset_store();
  auto asset = import_image_asset_bytes(*store, png_of(map, kMapW, kMapH), "stripes.png");
  ASSERT_TRUE(asset.ok()) << asset.error();
  Bytes ramp(std::size_t(kSceneW) * kSceneH * 4, 255);
  // The last column holds 4 * 63 = 252, so the rise stays even across the frame without wrapping.
  for (std::size_t i = 0; i < ramp.size(); i += 4) ramp[i] = ramp[i + 1] = ramp[i + 2] = std::uint8_t(4 * (i / 4 % kSceneW));
  auto render = [&](bool warped) {
    auto s = cube_scene(R"({"primitive":"plane","materialPreset":"custom","metallic":0,"roughness":0.8,)"
                        R"("baseColorMapAssetId":")" + asset->assetId + R"("})");
    s.children[0].parameters = json::parse(R"({"yaw":0,"pitch":0,"distance":0.45,"fov":45})").value();
    s.children[1].parameters = json::parse(R"({"intensity":2,"castShadows":false})").value();
    // Central differences of the ramp are 8/255 a texel; times 0.08 and this strength, 0.025.
    if (warped) {
      // The warp is added as a field and an operator that names it, and the rest of the scene is
      // the same in both renders, so any difference comes from the warp.
      s.children.push_back(scene_node("img", "field", "imageField", "{}", 3));
      s.children.push_back(scene_node("op", "operator", "flowWarp",
                                      R"({"mode":"uvWarp","target":"cube","fieldId":"img","strength":9.9609375})", 4));
    }
    auto out = render_scene3d_layer_bytes(s, ramp, kSceneW, kSceneH, store);
    EXPECT_TRUE(out.ok() && *out) << (out.ok() ? "nothing drawn" : out.error());
    return out.ok() && *out ? **out : Bytes();
  };
  const Bytes plain = render(false), warped = render(true);
  ASSERT_FALSE(plain.empty() || warped.empty());
  int worst = 0, wx = 0, wy = 0, lo = 255, hi = 0;
  for (int y = 0; y < int(kSceneH); ++y)
    for (int x = 0; x < int(kSceneW); ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = (std::size_t(y) * kSceneW + x) * 4 + c;
        // The range of the plain render is kept as well, because a picture with its stripes
        // blurred to one grey would match its warped twin without showing anything.
        lo = std::min(lo, int(plain[i])), hi = std::max(hi, int(plain[i]));
        if (const int d = std::abs(int(warped[i]) - int(plain[i])); d > worst) worst = d, wx = x, wy = y;
      }
  EXPECT_GT(hi - lo, 60) << "the stripes show";
  EXPECT_LE(worst, 6) << "at " << wx << "," << wy;
}

TEST(SceneRenderDeathTest, WithoutADeviceAMeshSceneFailsWithItsCode) {
  // In this style the child runs the test program afresh instead of continuing from a fork, so a
  // device opened by an earlier test in the parent is not carried over. This test needs no device
  // and does not ask for one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child sets the variable before its first render, because the device is chosen once per
  // process. It exits with 0 only if rendering failed with the expected message at its start, so
  // success with a picture, an empty result or another error all show up as exit code 1.
  EXPECT_EXIT(
      {
        setenv("QUORVANE_DISABLE_GPU", "1", 1);
        auto out = render_scene3d_layer_bytes(cube_scene(), grey_below(), kSceneW, kSceneH, nullptr);
        std::exit(!out.ok() && out.error().rfind("SCENE3D_HDR_UNAVAILABLE: selected GPU cannot render the Scene3D v2 "
                                                 "HDR target",
                                                 0) == 0
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv::scene3d
