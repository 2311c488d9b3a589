/*
 * Builds small glTF models in memory as GLB bytes, with the JSON text assembled by hand from
 * string pieces. Each model first appends its raw arrays to a BinWriter, then writes buffer views
 * from the returned offsets, and last hands the text and the bytes to make_glb. Views, accessors
 * and nodes refer to each other by position in their JSON arrays, so the order in which pieces are
 * joined must match the index numbers written in the text. Byte lengths and counts are mostly
 * literals that follow from the arrays, so changing an array means changing them too.
 */
#include "gltf_fixtures.hpp"

namespace qv::scene3d::fixtures {
namespace {

// Nine floats, three per corner, so 36 bytes: the length that the models using it write for view
// 0.
const std::vector<float> kTriangle = {0, 0, 0, 2, 0, 0, 0, 1, 0};

// The bits of i pick the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 (binary 101) is
// therefore (h, -h, h). kCubeIndices relies on this numbering.
std::vector<float> cube_corners(float h) {
  std::vector<float> p;
  for (int i = 0; i < 8; ++i) {
    p.push_back(i & 1 ? h : -h);
    p.push_back(i & 2 ? h : -h);
    p.push_back(i & 4 ? h : -h);
  }
  return p;
}

// Two triangles per face, wound counter-clockwise seen from outside. For example 0, 2, 1 has its
// normal along -z, the face where bit 2 is clear. The largest index is 7, so the list fits every
// index width.
const std::vector<std::uint32_t> kCubeIndices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// std::to_string writes six decimals, so 0.5 becomes "0.500000". A size that needs more digits
// would give bounds that differ from the stored corners.
std::string f(float v) {
  std::string s = std::to_string(v);
  return s;
}

// `extra` is pasted in before the closing brace, so it must start with its own comma.
std::string view(std::size_t offset, std::size_t length, const char* extra = "") {
  return R"({"buffer":0,"byteOffset":)" + std::to_string(offset) + R"(,"byteLength":)" + std::to_string(length) +
         extra + "}";
}

// `min` and `max` are complete JSON arrays, brackets included, and must match the decoded
// positions. `extra` needs a leading comma, as in view().
std::string position_accessor(int view_index, int count, const std::string& min, const std::string& max,
                              const std::string& extra = "") {
  return R"({"bufferView":)" + std::to_string(view_index) + R"(,"componentType":5126,"count":)" +
         std::to_string(count) + R"(,"type":"VEC3","min":)" + min + R"(,"max":)" + max + extra + "}";
}

std::string buffers(std::size_t length) {
  return R"("buffers":[{"byteLength":)" + std::to_string(length) + "}]";
}

const char* kAsset = R"("asset":{"version":"2.0","generator":"quorvane tests"})";

// The cube's corners and its indices in the given type, as views 0 and 1 and accessors 0 and 1.
struct CubeParts {
  // Handed over by value, so a caller can keep adding runs after the cube's own.
  BinWriter bin;
  // Comma-joined elements without the enclosing brackets, which lets a caller append more entries
  // from index 2 on.
  std::string views, accessors;
};

CubeParts cube_parts(std::uint32_t index_type, float half) {
  CubeParts c;
  // The corners go in first, so p is 0 and the indices start at byte 96 (8 corners of 12 bytes).
  std::size_t p = c.bin.add(cube_corners(half));
  std::size_t i = 0, isize = 0;
  if (index_type == 5121) {
    std::vector<std::uint8_t> v(kCubeIndices.begin(), kCubeIndices.end());
    i = c.bin.add(v);
    isize = v.size();
  } else if (index_type == 5123) {
    std::vector<std::uint16_t> v(kCubeIndices.begin(), kCubeIndices.end());
    i = c.bin.add(v);
    isize = v.size() * 2;
  } else {
    // Any type other than the two above is stored as four bytes per index, while its number still
    // goes into the accessor unchanged. The three widths take 36, 72 and 144 bytes.
    i = c.bin.add(kCubeIndices);
    isize = kCubeIndices.size() * 4;
  }
  // The corners span exactly -half to half on each axis, so one pair of texts serves as the bounds
  // of all three.
  const std::string h = f(half), mh = f(-half);
  c.views = view(p, 96, R"(,"target":34962)") + "," + view(i, isize, R"(,"target":34963)");
  c.accessors = position_accessor(0, 8, "[" + mh + "," + mh + "," + mh + "]", "[" + h + "," + h + "," + h + "]") +
                R"(,{"bufferView":1,"componentType":)" + std::to_string(index_type) +
                R"(,"count":36,"type":"SCALAR"})";
  return c;
}

// Expects positions in accessor 0 and indices in accessor 1, the order cube_parts writes.
const char* kCubeMesh = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])";

}  // namespace

Bytes triangle_glb() {
  BinWriter bin;
  bin.add(kTriangle);
  std::string json = std::string("{") + kAsset + R"(,"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)" +
                     R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[)" +
                     position_accessor(0, 3, "[0,0,0]", "[2,1,0]") + R"(],"bufferViews":[)" + view(0, 36) + "]," +
                     buffers(36) + "}";
  return make_glb(json, bin.bytes);
}

Bytes cube_glb(std::uint32_t index_type, float half) {
  CubeParts c = cube_parts(index_type, half);
  std::string json = std::string("{") + kAsset + R"(,"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)" +
                     kCubeMesh + R"(,"accessors":[)" + c.accessors + R"(],"bufferViews":[)" + c.views + "]," +
                     buffers(c.bin.padded_size()) + "}";
  return make_glb(json, c.bin.bytes);
}

Bytes sparse_glb() {
  BinWriter bin;
  bin.add(kTriangle);
  // A single byte naming corner 2 as the one to replace. It lands at offset 36, and the next add
  // pads to 40 before the three floats, giving 52 bytes in total.
  std::size_t idx = bin.add(std::vector<std::uint8_t>{2});
  std::size_t val = bin.add(std::vector<float>{0, 3, 0});
  std::string sparse = R"(,"sparse":{"count":1,"indices":{"bufferView":1,"componentType":5121},)"
                       R"("values":{"bufferView":2}})";
  std::string json = std::string("{") + kAsset + R"(,"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)" +
                     R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[)" +
                     position_accessor(0, 3, "[0,0,0]", "[2,3,0]", sparse) + R"(],"bufferViews":[)" +
                     view(0, 36) + "," + view(idx, 1) + "," + view(val, 12) + "]," + buffers(bin.padded_size()) + "}";
  return make_glb(json, bin.bytes);
}

Bytes colored_glb() {
  BinWriter bin;
  bin.add(kTriangle);
  // Four bytes per corner. Normalised, 128 reads as about 0.502 and the last alpha, 51, as exactly
  // 0.2, so the test can tell scaled values from raw ones.
  std::size_t col = bin.add(std::vector<std::uint8_t>{255, 0, 0, 255, 0, 128, 0, 255, 0, 0, 255, 51});
  std::string json =
      std::string("{") + kAsset + R"(,"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)" +
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"COLOR_0":1}}]}],"accessors":[)" +
      position_accessor(0, 3, "[0,0,0]", "[2,1,0]") +
      R"(,{"bufferView":1,"componentType":5121,"normalized":true,"count":3,"type":"VEC4"}],"bufferViews":[)" +
      view(0, 36, R"(,"target":34962)") + "," + view(col, 12, R"(,"target":34962)") + "]," +
      buffers(bin.padded_size()) + "}";
  return make_glb(json, bin.bytes);
}

Bytes hierarchy_glb() {
  CubeParts c = cube_parts(5123, 1.0f);
  // The scene lists just node 0, so the mesh on node 1 is reached through the parent. The rotation
  // is a quaternion in x, y, z, w order. With corners at +-1 the posed cube spans 8 to 12 in x and
  // -2 to 2 in y and z.
  std::string json = std::string("{") + kAsset + R"(,"scene":0,"scenes":[{"nodes":[0]}],)" +
                     R"("nodes":[{"children":[1],"translation":[10,0,0],"scale":[2,2,2]},)" +
                     R"({"mesh":0,"rotation":[0,0,0.70710678,0.70710678]}],)" + kCubeMesh + R"(,"accessors":[)" +
                     c.accessors + R"(],"bufferViews":[)" + c.views + "]," + buffers(c.bin.padded_size()) + "}";
  return make_glb(json, c.bin.bytes);
}

Bytes animated_glb() {
  CubeParts c = cube_parts(5123, 0.5f);
  // These four runs become views 2 to 5 in the order they are added, and accessors 2 to 5 use the
  // same numbers. All three samplers share the key times in accessor 2.
  std::size_t times = c.bin.add(std::vector<float>{0, 2});
  std::size_t moves = c.bin.add(std::vector<float>{0, 0, 0, 2, 4, 6});
  std::size_t scales = c.bin.add(std::vector<float>{1, 1, 1, 3, 3, 3});
  // In-tangent, value, out-tangent per key.
  std::size_t turns = c.bin.add(std::vector<float>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  //
                                                   0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  std::string json =
      std::string("{") + kAsset + R"(,"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)" + kCubeMesh +
      R"(,"accessors":[)" + c.accessors +
      R"(,{"bufferView":2,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[2]},)"
      R"({"bufferView":3,"componentType":5126,"count":2,"type":"VEC3"},)"
      R"({"bufferView":4,"componentType":5126,"count":2,"type":"VEC3"},)"
      R"({"bufferView":5,"componentType":5126,"count":6,"type":"VEC4"}],"bufferViews":[)" +
      c.views + "," + view(times, 8) + "," + view(moves, 24) + "," + view(scales, 24) + "," + view(turns, 96) +
      R"(],"animations":[{"samplers":[{"input":2,"output":3},{"input":2,"output":4,"interpolation":"STEP"},)"
      R"({"input":2,"output":5,"interpolation":"CUBICSPLINE"}],"channels":[)"
      R"({"sampler":0,"target":{"node":0,"path":"translation"}},{"sampler":1,"target":{"node":0,"path":"scale"}},)"
      R"({"sampler":2,"target":{"node":0,"path":"rotation"}}]}],)" +
      buffers(c.bin.padded_size()) + "}";
  return make_glb(json, c.bin.bytes);
}

// Every call builds all the models again. The cubes differ in size as well as index width: half is
// 1, 0.5 and 3.
std::vector<ModelFixture> valid_models() {
  return {{"triangle", triangle_glb()},       {"cube_u8", cube_glb(5121)},
          {"cube_u16", cube_glb(5123, 0.5f)}, {"cube_u32", cube_glb(5125, 3.0f)},
          {"sparse", sparse_glb()},           {"colored", colored_glb()},
          {"hierarchy", hierarchy_glb()},     {"animated", animated_glb()}};
}

}  // namespace qv::scene3d::fixtures
