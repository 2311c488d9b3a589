// Per-call buffers of the shared kernels: the parameter block and an output checked against the
// device's binding limit before anything is allocated, so an oversize sends the caller to its
// CPU path.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "gpu/buffer.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline.hpp"

namespace qv::gpu {

template <class Params>
Result<BufferHandle> create_params_buffer(const GpuContext& ctx, const Params& params, const std::string& label) {
  return create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(&params), sizeof params}, STORAGE | COPY_DST, label);
}

inline Result<BufferHandle> create_storage_init(const GpuContext& ctx, std::span<const float> values,
                                                const std::string& label) {
  return create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()},
                            STORAGE | COPY_DST, label);
}

// A read-only table of the kernel's, checked against the device's binding limit first.
template <class T>
Result<BufferHandle> create_checked_storage(const GpuContext& ctx, std::span<const T> values, const std::string& label) {
  const std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()};
  if (auto s = check_binding_size(ctx, bytes.size(), label); !s.ok()) return Err{s.error()};
  return create_buffer_init(ctx, bytes, STORAGE | COPY_DST, label);
}

// max(bytes, 4) bytes with the layer usage.
inline Result<BufferHandle> create_output_buffer(const GpuContext& ctx, uint64_t bytes, const std::string& label) {
  bytes = std::max<uint64_t>(bytes, 4);
  if (auto s = check_binding_size(ctx, bytes, label); !s.ok()) return Err{s.error()};
  return create_buffer(ctx, bytes, kLayerUsage, label);
}

inline uint32_t workgroups_16(uint32_t n) { return (n + 15) / 16; }

// Workgroups of 64 invocations for n items, at least one; beyond 65535 they fold into rows
// (x, y), which the shader numbers back as (group y x groups x + group x) x 64 + local x.
inline std::pair<uint32_t, uint32_t> workgroups_64_folded(uint32_t n) {
  const uint32_t groups = std::max<uint32_t>((n + 63) / 64, 1);
  const uint32_t gx = std::min<uint32_t>(groups, 65535);
  return {gx, (groups + gx - 1) / gx};
}

inline std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Nothing can be sampled from an empty input; an empty output needs none.
inline Status<> check_fill_from(uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height,
                                std::string_view kernel) {
  if ((in_width > 0 && in_height > 0) || out_width == 0 || out_height == 0) return ok_unit;
  return Err{std::string(kernel) + " cannot fill " + size_text(out_width, out_height) + " from an empty " +
             size_text(in_width, in_height) + " input"};
}

inline Status<> check_blur_weights(uint32_t radius, size_t count, std::string_view kernel) {
  if (count == size_t(radius) * 2 + 1) return ok_unit;
  return Err{std::string(kernel) + " needs " + std::to_string(size_t(radius) * 2 + 1) + " weights, got " +
             std::to_string(count)};
}

// A field of width x height texels of `texel_bytes` each.
inline Status<> check_field_input(const BufferHandle& input, uint32_t width, uint32_t height, uint64_t texel_bytes,
                                  std::string_view what) {
  const uint64_t needed = uint64_t(width) * height * texel_bytes;
  if (input->size() >= needed) return ok_unit;
  return Err{std::string(what) + " of " + std::to_string(input->size()) + " bytes is smaller than " +
             size_text(width, height) + " (" + std::to_string(needed) + " bytes)"};
}

}  // namespace qv::gpu
