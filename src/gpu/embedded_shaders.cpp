/*
 * Hands out the SPIR-V modules linked into the program as spans over their bytes. Two linked
 * tables, one of plain modules and one whose rows also carry a key, are each turned into a vector
 * on first use. Lookups scan those vectors from the front, and the code itself is never copied.
 */
#include "gpu/embedded_shaders.hpp"

#include <vector>

// The modules' bytes and their tables are linked in from the build's assembler files
// (embedded_shaders.S from src/gpu/CMakeLists.txt, per_pixel_specialised.S from
// qv_specialise_per_pixel); every module starts on a 16-byte boundary.
extern "C" {
struct QvEmbeddedShaderRow {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};
struct QvSpecialisedShaderRow {
  const char* name;
  uint64_t key;
  const unsigned char* begin;
  const unsigned char* end;
};
extern const QvEmbeddedShaderRow qv_embedded_shader_table[];
extern const uint64_t qv_embedded_shader_count;
extern const QvSpecialisedShaderRow qv_specialised_shader_table[];
extern const uint64_t qv_specialised_shader_count;
}

namespace qv::gpu {
namespace {

// Counts whole 32-bit words in the half-open range [begin, end), so 40 bytes give 10 words. The
// modules' 16-byte starts give the cast its alignment.
std::span<const uint32_t> words(const unsigned char* begin, const unsigned char* end) {
  return {reinterpret_cast<const uint32_t*>(begin), size_t(end - begin) / sizeof(uint32_t)};
}

const std::vector<EmbeddedShader>& shaders() {
  // Filled once, on the first call, and not changed afterwards, so spans over it stay valid; C++
  // makes this initialisation thread-safe.
  static const std::vector<EmbeddedShader> all = [] {
    std::vector<EmbeddedShader> out;
    for (uint64_t i = 0; i < qv_embedded_shader_count; ++i) {
      const auto& row = qv_embedded_shader_table[i];
      out.push_back({row.name, words(row.begin, row.end)});
    }
    return out;
  }();
  return all;
}

const std::vector<SpecialisedShader>& specialised() {
  static const std::vector<SpecialisedShader> all = [] {
    std::vector<SpecialisedShader> out;
    for (uint64_t i = 0; i < qv_specialised_shader_count; ++i) {
      const auto& row = qv_specialised_shader_table[i];
      out.push_back({row.name, row.key, words(row.begin, row.end)});
    }
    return out;
  }();
  return all;
}

}  // namespace

std::span<const EmbeddedShader> embedded_shaders() { return shaders(); }

std::span<const SpecialisedShader> specialised_shaders() { return specialised(); }

// Both name and key have to match, since one name may appear under several keys.
std::span<const uint32_t> specialised_shader(std::string_view name, uint64_t key) {
  for (const auto& s : specialised())
    if (s.name == name && s.key == key) return s.spirv;
  return {};
}

std::span<const uint32_t> embedded_shader(std::string_view name) {
  for (const auto& s : shaders())
    if (s.name == name) return s.spirv;
  return {};
}

}  // namespace qv::gpu
