// The OBJ reader against its rules, and against assimp's reading of the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "scene3d/obj_reader.hpp"
#include "utils/bytes.hpp"
#include "utils/process.hpp"

using namespace qv;
using namespace qv::scene3d;

namespace {

Result<SceneMesh> obj(const std::string& text) { return parse_obj_mesh(Bytes(text.begin(), text.end())); }

// Ten small files: quads, n-gons, negative indices, missing normals, groups and material switches.
struct ObjSample {
  const char* name;
  const char* text;
};
const ObjSample kObjSamples[] = {
    {"triangle", "v 0 0 0\nv 2 0 0\nv 0 1 0\nf 1 2 3\n"},
    {"quad", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"},
    {"hexagon", "v 1 0 0\nv 0.5 0.866 0\nv -0.5 0.866 0\nv -1 0 0\nv -0.5 -0.866 0\nv 0.5 -0.866 0\nf 1 2 3 4 5 6\n"},
    {"negative", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 0 0 3\nf -4 -3 -1\n"},
    {"normals_some", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 1\nf 1//1 2//1 3//1\nf 1 2 4\n"},
    {"textured", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n"},
    {"groups", "o a\ng first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\ng second\ns 1\nf 1 3 4\nf 1 2 4\n"},
    {"materials", "mtllib none.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 -2\nusemtl red\nf 1 2 3\nusemtl blue\n"
                  "f 1 2 4\nusemtl red\nf 2 3 4\n"},
    {"cube", "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
             "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n"},
    {"mixed", "# comment\nv 0 0 0\r\nv 4 0 0\r\nv 4 2 0\r\nv 0 2 1\r\nv 2 3 1\r\nf 1 2 3 4 5\r\nf 1 2 3\r\n"},
};

}  // namespace

TEST(ObjReader, FacesCornersAndRecords) {
  auto quad = obj("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 1 2\n");
  ASSERT_TRUE(quad.ok()) << quad.error();
  EXPECT_EQ(quad->triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));

  // Forward references and index 0 drop their corner; a face left with two corners adds nothing.
  EXPECT_EQ(obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\nf 0 1 2\nv 5 5 5\n").error(), "obj has no renderable triangles");
  // A vertex line with two numbers adds no position.
  auto shifted = obj("v 1 2\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_TRUE(shifted.ok());
  EXPECT_EQ(shifted->positions[0], (Vec3{0, 0, 0}));

  // Colours after the position: 0..255 or 0..1, an optional alpha, clamped after dividing.
  auto colored = obj("v 0 0 0 255 0 0\nv 1 0 0 0.5 0.5 0.5\nv 0 1 0 0.5 0.5 0.5 0.25\nv 0 0 1 300 0 0\nv 1 1 1\n"
                     "f 1 2 3\nf 3 4 5\n");
  ASSERT_TRUE(colored.ok());
  EXPECT_EQ(colored->colors[0], (Vec4{1, 0, 0, 1}));
  EXPECT_EQ(colored->colors[1], (Vec4{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(colored->colors[2][3], 0.25f);
  EXPECT_EQ(colored->colors[3][0], 1.0f);
  EXPECT_EQ(colored->colors[4], (Vec4{1, 1, 1, 1}));

  // V flipped, normals unit length or zero; shared corners welded, differing ones not.
  auto full = obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.75\nvt 1 1\nvn 0 0 2\nvn 0 0 0\n"
                  "f 1/1/1 2/1/1 3/1/1\nf 1/1/1 3/1/1 2/2/2\n");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->uvs[0], (Vec2{0.25f, 0.25f}));
  EXPECT_EQ(full->normals[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(full->positions.size(), 4u);
  EXPECT_EQ(full->normals[3], (Vec3{0, 0, 0}));

  // One corner without a texture index empties the UVs; v//n keeps normals only.
  auto partial = obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3//1\n");
  ASSERT_TRUE(partial.ok());
  EXPECT_TRUE(partial->uvs.empty());
  EXPECT_EQ(partial->normals.size(), 3u);

  // Material switches a, b, a give slots 1, 2, 1; faces before the first use 0.
  auto mats = obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nf 1 2 3\nusemtl a\nf 1 2 3\n");
  ASSERT_TRUE(mats.ok());
  EXPECT_EQ(mats->material_groups,
            (std::vector<MeshMaterialGroup>{{0, 1, 0}, {1, 1, 1}, {2, 2, 2}, {4, 1, 1}}));

  EXPECT_EQ(obj("v 0 0 0\nv 1 0 0\n").error(), "obj has no renderable triangles");
  EXPECT_EQ(obj("v 0 0 0\xff\n").error(), "obj utf8: invalid utf-8 sequence of 1 bytes from index 7");
  // Index texts that are not plain decimal numbers, or beyond 64 bits, resolve to nothing.
  EXPECT_EQ(obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3x\nf 1 2 99999999999999999999\nf 1 2 +\n").error(),
            "obj has no renderable triangles");
}

// assimp reads each file as well (after its own welding and triangulation): its triangle count
// and bounding box must be ours.
TEST(ObjReader, AgreesWithAssimpOnTriangleCountsAndBounds) {
  const auto assimp = find_on_path("assimp");
  ASSERT_TRUE(assimp.has_value()) << "assimp-utils is part of scripts/setup.sh";
  const auto folder = std::filesystem::temp_directory_path() / ("qv-obj-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::regex faces(R"(Faces:\s+(\d+))");
  const std::regex box(R"(Minimum point\s+\(\s*([-\d.e+]+)\s+([-\d.e+]+)\s+([-\d.e+]+)\s*\)\s*Maximum point\s+\(\s*([-\d.e+]+)\s+([-\d.e+]+)\s+([-\d.e+]+)\s*\))");
  for (const ObjSample& sample : kObjSamples) {
    const auto file = folder / (std::string(sample.name) + ".obj");
    std::ofstream(file, std::ios::binary) << sample.text;
    auto ours = obj(sample.text);
    ASSERT_TRUE(ours.ok()) << sample.name << ": " << ours.error();
    ProcessOptions options;
    options.timeout = std::chrono::milliseconds(20000);
    auto out = run_process({*assimp, "info", file.string()}, options);
    ASSERT_TRUE(out.ok() && out->success()) << sample.name << (out.ok() ? out->err : out.error());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out->out, m, faces)) << out->out;
    EXPECT_EQ(std::stoul(m[1]), ours->triangles.size()) << sample.name;
    ASSERT_TRUE(std::regex_search(out->out, m, box)) << out->out;
    finalize_scene_mesh(*ours);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(std::stof(m[1 + k]), ours->bounds->min[k], 1e-3) << sample.name;
      EXPECT_NEAR(std::stof(m[4 + k]), ours->bounds->max[k], 1e-3) << sample.name;
    }
  }
  std::filesystem::remove_all(folder);
}
