// Small glTF models written by the tests: a binary buffer built piece by piece and the GLB
// container around a JSON text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "utils/bytes.hpp"

namespace qv::scene3d::fixtures {

// Appends values at 4-byte aligned offsets and says where each run starts.
struct BinWriter {
  Bytes bytes;
  template <class T>
  std::size_t add(const std::vector<T>& values) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
    const std::size_t at = bytes.size();
    bytes.resize(at + values.size() * sizeof(T));
    std::memcpy(bytes.data() + at, values.data(), values.size() * sizeof(T));
    return at;
  }
  std::size_t padded_size() const { return (bytes.size() + 3) / 4 * 4; }
};

inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// The JSON chunk padded with spaces, the BIN chunk (when given) with zeros.
inline Bytes make_glb(std::string json, const Bytes* bin) {
  while (json.size() % 4 != 0) json.push_back(' ');
  Bytes bin_data = bin ? *bin : Bytes{};
  while (bin_data.size() % 4 != 0) bin_data.push_back(0);
  Bytes out;
  put_u32(out, 0x46546C67);
  put_u32(out, 2);
  put_u32(out, std::uint32_t(12 + 8 + json.size() + (bin ? 8 + bin_data.size() : 0)));
  put_u32(out, std::uint32_t(json.size()));
  put_u32(out, 0x4E4F534A);
  out.insert(out.end(), json.begin(), json.end());
  if (bin) {
    put_u32(out, std::uint32_t(bin_data.size()));
    put_u32(out, 0x004E4942);
    out.insert(out.end(), bin_data.begin(), bin_data.end());
  }
  return out;
}

inline Bytes make_glb(const std::string& json, const Bytes& bin) { return make_glb(json, &bin); }

}  // namespace qv::scene3d::fixtures

namespace qv::scene3d::fixtures {

// Valid models (the validator finds no error in any of them), each one GLB file.
struct ModelFixture {
  std::string name;
  Bytes glb;
};
// A triangle (0,0,0), (2,0,0), (0,1,0).
Bytes triangle_glb();
// A cube of 8 corners and 12 triangles with indices of the given component type (5121, 5123, 5125),
// its corners at +-1 scaled by `half`.
Bytes cube_glb(std::uint32_t index_type, float half = 1.0f);
// The triangle whose third corner a sparse accessor moves to (0, 3, 0).
Bytes sparse_glb();
// The triangle with a normalised u8 colour per corner.
Bytes colored_glb();
// The cube under a parent node (translation (10, 0, 0), scale 2) and a child rotated a quarter
// turn about z.
Bytes hierarchy_glb();
// The cube with a 2-second clip: LINEAR translation (0,0,0) to (2,4,6), STEP scale 1 to 3,
// CUBICSPLINE rotation from identity to a half turn about z with zero tangents.
Bytes animated_glb();
std::vector<ModelFixture> valid_models();

}  // namespace qv::scene3d::fixtures
