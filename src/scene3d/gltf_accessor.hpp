// glTF accessors as flat lists of floats or indices, with every offset, stride and count checked
// before anything is read or allocated.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "scene3d/mesh.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::scene3d {

inline constexpr std::uint64_t kDecodedAccessorLimit = 268'435'456;
// Everything one model decodes (accessors, index lists, the meshes of every node that instances
// a primitive, posed copies) counts against one budget, taken before each allocation, so that a
// small hostile document cannot ask for more memory than a real model of its size would: 32
// times the file, at least 64 MiB and at most 1 GiB.
inline constexpr std::uint64_t kModelDecodeBudget = 1ull << 30;

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t limit = kModelDecodeBudget) : limit_(limit) {}
  static std::shared_ptr<DecodeBudget> for_input(std::uint64_t input_bytes);
  Status<> take(std::uint64_t bytes);
  std::uint64_t used() const { return used_.load(); }

 private:
  std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

using ModelDigest = std::array<std::uint8_t, 32>;

// A parsed glTF document with the bytes of its single binary buffer. With the model file's
// content digest, decoded accessors and index lists are shared through process-wide caches.
struct GltfSource {
  json::Value document;
  Bytes buffer;
  std::shared_ptr<DecodeBudget> budget = std::make_shared<DecodeBudget>();
  std::optional<ModelDigest> digest;
};

using SharedFloats = std::shared_ptr<const std::vector<float>>;
using SharedIndices = std::shared_ptr<const std::vector<std::uint32_t>>;
// Through the caches when the source has a digest; errors are never cached.
Result<SharedFloats> read_accessor_floats_cached(const GltfSource& source, std::uint64_t accessor,
                                                 DecodeBudget* budget = nullptr);
Result<SharedIndices> read_indices_cached(const GltfSource& source, std::uint64_t accessor);

// Decoding takes from the source's budget, or from `budget` when given (a per-frame pose has a
// budget of its own, so that playing an animation never drains the model's).
Result<std::vector<float>> read_accessor_floats(const GltfSource& source, std::uint64_t accessor,
                                                DecodeBudget* budget = nullptr);
Result<std::vector<std::uint32_t>> read_index_accessor(const GltfSource& source, std::uint64_t accessor);
Result<std::vector<Vec3>> read_vec3_accessor(const GltfSource& source, std::uint64_t accessor,
                                             const std::string& label);
Result<std::vector<Vec2>> read_vec2_attribute(const GltfSource& source, std::uint64_t accessor);
Result<std::vector<Vec4>> read_vec4_attribute(const GltfSource& source, std::uint64_t accessor,
                                              const std::string& label);
Result<std::vector<Vec4>> read_color_attribute(const GltfSource& source, std::uint64_t accessor);
Result<std::vector<Mat4>> read_inverse_bind_matrices(const GltfSource& source, std::uint64_t accessor);

Result<std::uint64_t> accessor_component_count(const json::Value& document, std::uint64_t accessor);
// The caller has proved the component inside the buffer.
Result<float> decode_component_f32(std::span<const std::uint8_t> buffer, std::uint64_t offset,
                                   std::uint64_t component_type, bool normalized);
Result<std::uint32_t> read_unsigned_element(std::span<const std::uint8_t> buffer, std::uint64_t offset,
                                            std::uint64_t component_type);
Result<std::uint64_t> checked_decoded_count(std::uint64_t count, std::uint64_t components,
                                            std::uint64_t element_bytes, const std::string& label);
Result<std::uint64_t> checked_last_element_end(std::uint64_t start, std::uint64_t count, std::uint64_t stride,
                                               std::uint64_t element_bytes, const std::string& label);
Result<const json::Value*> buffer_view_of(const json::Value& document, std::uint64_t view);

// An unsigned integer member (written without sign, fraction or exponent), else nothing.
std::optional<std::uint64_t> json_index(const json::Value* v);
std::optional<std::uint64_t> json_index_member(const json::Value& object, std::string_view key);

std::vector<Triangle> fan_triangles(const std::vector<std::uint32_t>& indices, std::size_t start, std::size_t end);

}  // namespace qv::scene3d
