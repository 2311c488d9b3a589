// Layer images, stack items and CPU references for the resident walk's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document/stack_item.hpp"
#include "gpu_fixture.hpp"
#include "state/effect_cache.hpp"
#include "utils/result.hpp"

namespace qv::testing {

// The odd sizes every kernel is held to: rows and columns that fill no workgroup evenly.
struct ImageSize {
  std::uint32_t w, h;
};
inline constexpr ImageSize kOddSizes[] = {{17, 9}, {33, 31}};

LayerImage cpu_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
LayerImage gpu_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
// The image's bytes, read back when it is on the GPU (a failed read-back fails the test).
Bytes image_bytes(const LayerImage& image);

// One effect on the resident path from a CPU image, its batch flushed, read back; a declined or
// failed arm is the error.
Result<Bytes> resident_effect_bytes(const std::string& type, const json::Value& parameters, const Bytes& input,
                                    std::uint32_t width, std::uint32_t height);

// One effect alone on the resident walk from a CPU image, read back with the next buffer map
// failing: the walk's error or the read-back's.
Result<Bytes> walk_read_back_failing(const std::string& type, const json::Value& parameters, const LayerImage& start);

// Largest per-byte difference; 256 for images of different sizes.
int max_byte_diff(const Bytes& a, const Bytes& b);

json::Value bit_plane_parameters(const std::string& mode, std::uint32_t plane);
document::EffectDescriptor bit_plane_item(const std::string& id, const std::string& mode, std::uint32_t plane);

}  // namespace qv::testing
