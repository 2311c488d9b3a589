// The fuzz targets' stand-in for the embedded shader table: they read records and archives and
// never reach the GPU, so they are built without compiling a shader. Every module is missing.
#include "gpu/embedded_shaders.hpp"

namespace qv::gpu {

std::span<const EmbeddedShader> embedded_shaders() { return {}; }
std::span<const uint32_t> embedded_shader(std::string_view) { return {}; }
std::span<const SpecialisedShader> specialised_shaders() { return {}; }
std::span<const uint32_t> specialised_shader(std::string_view, uint64_t) { return {}; }

}  // namespace qv::gpu
