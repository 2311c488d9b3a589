// A model's bytes to one parsed glTF document and one binary buffer: the GLB container, or a
// .gltf text whose buffer is a base64 data URI.
#pragma once

#include <span>

#include "scene3d/gltf_accessor.hpp"

namespace qv::scene3d {

Result<GltfSource> parse_glb_container(std::span<const std::uint8_t> bytes);
// The same, the file's memory reused for the buffer.
Result<GltfSource> parse_glb_container(Bytes&& bytes);
Result<Bytes> decode_embedded_gltf_buffer(const json::Value& document);
// A .gltf text: its JSON and its embedded buffer.
Result<GltfSource> parse_gltf_text(std::span<const std::uint8_t> bytes);

}  // namespace qv::scene3d
