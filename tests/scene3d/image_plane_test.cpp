// A 3D scene made of one image plane: the layer below shown on a card, checked pixel by pixel
// against the test's own ray cast and bilinear read, and against what must show only the
// background (a camera in the card's plane, a card behind the camera, no opacity).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "gpu/context.hpp"
#include "json/text.hpp"
#include "scene3d/scene_render.hpp"

namespace qv::scene3d {
namespace {

constexpr std::uint32_t kPlaneW = 64, kPlaneH = 48;

document::Scene3DNode plane_scene_node(std::string id, std::string kind, std::string type, const std::string& params) {
  document::Scene3DNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.node_type = std::move(type);
  n.parameters = json::parse(params).value();
  return n;
}

// Lit only by a white ambient of 1, so the card shows its picture as it is.
document::Scene3DDescriptor plane_scene(const std::string& camera, const std::string& plane,
                                        const std::string& background = "transparent") {
  document::Scene3DDescriptor s;
  s.id = "card";
  s.environment.background = background;
  s.environment.ambient_intensity = 1;
  s.render.tonemap = "none";
  s.children.push_back(plane_scene_node("cam", "camera", "orbitCamera", camera));
  s.children.push_back(plane_scene_node("card", "object", "imagePlane", plane));
  return s;
}

Bytes plane_picture() {
  Bytes b(std::size_t(kPlaneW) * kPlaneH * 4);
  for (std::uint32_t y = 0; y < kPlaneH; ++y)
    for (std::uint32_t x = 0; x < kPlaneW; ++x) {
      std::uint8_t* p = &b[(std::size_t(y) * kPlaneW + x) * 4];
      p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(y * 5), p[2] = std::uint8_t((x + y) % 2 ? 200 : 40), p[3] = 255;
    }
  return b;
}

double plane_bilinear(const Bytes& pic, double u, double v, int channel) {
  const double tx = std::clamp(std::clamp(u, 0.0, 1.0) * kPlaneW - 0.5, 0.0, kPlaneW - 1.0);
  const double ty = std::clamp(std::clamp(v, 0.0, 1.0) * kPlaneH - 0.5, 0.0, kPlaneH - 1.0);
  const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
  const int x1 = std::min(x0 + 1, int(kPlaneW) - 1), y1 = std::min(y0 + 1, int(kPlaneH) - 1);
  const double fx = tx - x0, fy = ty - y0;
  auto at = [&](int x, int y) { return double(pic[(std::size_t(y) * kPlaneW + x) * 4 + channel]); };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

Bytes plane_render(const document::Scene3DDescriptor& scene, const Bytes& below) {
  auto out = render_scene3d_layer_bytes(scene, below, kPlaneW, kPlaneH, nullptr);
  EXPECT_TRUE(out.ok() && out->has_value()) << (out.ok() ? "nothing drawn" : out.error());
  return out.ok() && *out ? **out : Bytes(below.size(), 7);
}

TEST(SceneImagePlane, TheCardShowsThePictureWhereTheRayCastPutsIt) {
  if (!gpu::shared_gpu_device().ok()) {
    if (std::getenv("QV_REQUIRE_GPU")) ADD_FAILURE() << "no GPU device: " << gpu::shared_gpu_device().error();
    GTEST_SKIP() << "skipped: no GPU device";
  }
  const Bytes pic = plane_picture();
  const std::string straight_on = R"({"yaw":0,"pitch":0,"distance":2,"fov":45})";
  for (const std::string background : {"transparent", "input"}) {
    SCOPED_TRACE(background);
    const Bytes px = plane_render(plane_scene(straight_on, "{}", background), pic);
    // The camera looks down -z from (0, 0, 2) at a card one unit tall with the frame's aspect.
    const double t = std::tan(22.5 * M_PI / 180), aspect = double(kPlaneW) / kPlaneH;
    int on_card = 0;
    for (std::uint32_t y = 0; y < kPlaneH; ++y)
      for (std::uint32_t x = 0; x < kPlaneW; ++x) {
        const double nx = (x + 0.5) / kPlaneW * 2 - 1, ny = 1 - (y + 0.5) / kPlaneH * 2;
        const double u = nx * aspect * t * 2 / aspect + 0.5, v = 0.5 - ny * t * 2;
        const std::size_t i = (std::size_t(y) * kPlaneW + x) * 4;
        const double margin = 0.5 * 2 * t * 2 / kPlaneH;  // half a pixel on the card
        if (std::fabs(u - 0.5) > 0.5 + margin || std::fabs(v - 0.5) > 0.5 + margin) {
          for (int c = 0; c < 4; ++c)
            EXPECT_EQ(px[i + c], background == "input" ? pic[i + c] : 0) << "background at " << x << "," << y;
        } else if (std::fabs(u - 0.5) < 0.5 - margin && std::fabs(v - 0.5) < 0.5 - margin) {
          ++on_card;
          for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[i + c], plane_bilinear(pic, u, v, c), 2.0) << "card at " << x << "," << y << " channel " << c;
          EXPECT_EQ(px[i + 3], 255);
        }
      }
    EXPECT_GT(on_card, 1000);
  }

  // Only the background: a camera in the card's own plane, a card behind the camera, opacity 0.
  struct Case {
    const char* name;
    std::string camera, plane;
  };
  const std::vector<Case> empty = {
      {"seen edge on", R"({"yaw":90,"pitch":0,"distance":2})", "{}"},
      {"behind the camera", straight_on, R"({"translateZ":5})"},
      {"no opacity", straight_on, R"({"opacity":0})"},
  };
  for (const Case& c : empty) {
    const Bytes px = plane_render(plane_scene(c.camera, c.plane), pic);
    EXPECT_EQ(px, Bytes(pic.size(), 0)) << c.name;
  }
}

// With a key light the relief comes from the picture's luminance (displacement x normal
// strength) or, when an image field is linked, from the field; without either the card is flat.
TEST(SceneImagePlane, ReliefTiltsTheLightOnlyAtTheStepOfItsHeight) {
  if (!gpu::shared_gpu_device().ok()) {
    if (std::getenv("QV_REQUIRE_GPU")) ADD_FAILURE() << "no GPU device: " << gpu::shared_gpu_device().error();
    GTEST_SKIP() << "skipped: no GPU device";
  }
  // Dark grey left of the middle column, light grey right of it; the light comes from the right.
  Bytes step(std::size_t(kPlaneW) * kPlaneH * 4);
  for (std::uint32_t y = 0; y < kPlaneH; ++y)
    for (std::uint32_t x = 0; x < kPlaneW; ++x) {
      std::uint8_t* p = &step[(std::size_t(y) * kPlaneW + x) * 4];
      p[0] = p[1] = p[2] = x < kPlaneW / 2 ? 60 : 200;
      p[3] = 255;
    }
  auto render = [&](const std::string& plane, bool field) {
    document::Scene3DDescriptor s = plane_scene(R"({"yaw":0,"pitch":0,"distance":2,"fov":45})", plane);
    s.environment.ambient_intensity = 0.2f;
    s.children.push_back(plane_scene_node("sun", "light", "directionalLight", R"({"yaw":60,"pitch":30,"intensity":2})"));
    if (field) {
      s.children.push_back(plane_scene_node("img", "field", "imageField", R"({"invert":true})"));
      s.children.push_back(plane_scene_node(
          "op", "operator", "flowWarp", R"({"mode":"normal","target":"card","fieldId":"img","strength":2,"normalStrength":3})"));
    }
    return plane_render(s, step);
  };
  const Bytes flat = render(R"({"specular":0})", false);
  const Bytes relief = render(R"({"specular":0,"displacement":2,"normalStrength":3})", false);
  const Bytes field = render(R"({"specular":0})", true);
  // Rows through the middle of the card; the step sits at u = 0.5, the frame's middle column.
  int changed_relief = 0, changed_field = 0, changed_far = 0;
  for (std::uint32_t y = 18; y < 30; ++y)
    for (std::uint32_t x = 12; x < 52; ++x) {
      const std::size_t i = (std::size_t(y) * kPlaneW + x) * 4;
      const bool at_step = x >= 30 && x <= 33;
      const int dr = int(relief[i]) - flat[i], df = int(field[i]) - flat[i];
      if (!at_step) changed_far += dr != 0 || df != 0;
      if (at_step && dr != 0) ++changed_relief;
      // The inverted field slopes the other way: where the relief darkens, it brightens.
      if (at_step && dr * df < 0) ++changed_field;
    }
  EXPECT_EQ(changed_far, 0) << "away from the step the card stays flat";
  EXPECT_GT(changed_relief, 12);
  EXPECT_GT(changed_field, 12);
}

}  // namespace
}  // namespace qv::scene3d
