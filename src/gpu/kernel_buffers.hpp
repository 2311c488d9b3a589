// Per-call buffers of the shared kernels: the uniform block and an output checked against the
// device's binding limit before anything is allocated, so an oversize sends the caller to its
// CPU path.
#pragma once

#include <algorithm>
#include <span>
#include <string>

#include "gpu/buffer.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline.hpp"

namespace qv::gpu {

template <class Params>
Result<BufferHandle> create_params_buffer(const GpuContext& ctx, const Params& params, const std::string& label) {
  return create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(&params), sizeof params}, UNIFORM | COPY_DST, label);
}

inline Result<BufferHandle> create_storage_init(const GpuContext& ctx, std::span<const float> values, const std::string& label) {
  return create_buffer_init(ctx, {reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()}, STORAGE | COPY_DST,
                            label);
}

// max(bytes, 4) bytes with the layer usage.
inline Result<BufferHandle> create_output_buffer(const GpuContext& ctx, uint64_t bytes, const std::string& label) {
  bytes = std::max<uint64_t>(bytes, 4);
  if (auto s = check_binding_size(ctx, Binding::StorageReadWrite, bytes, label); !s.ok()) return Err{s.error()};
  return create_buffer(ctx, bytes, kLayerUsage, label);
}

inline uint32_t workgroups_16(uint32_t n) { return (n + 15) / 16; }

}  // namespace qv::gpu
