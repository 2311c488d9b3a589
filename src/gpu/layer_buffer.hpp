// Images resident on the GPU: width x height packed RGBA words (red in the low byte),
// byte-identical to the CPU image, with upload, download (read in place where the host can see
// the buffer, else through a staging copy) and readback.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/buffer.hpp"

namespace qv::gpu {

struct GpuLayerBuffer {
  BufferHandle buffer;
  uint32_t width = 0;
  uint32_t height = 0;
};

inline constexpr VkBufferUsageFlags kLayerUsage = STORAGE | COPY_SRC | COPY_DST;

// Any bytes (RGBA8 images or f32 fields); an empty slice becomes a zeroed 4-byte buffer.
Result<BufferHandle> upload_layer_buffer(const GpuContext& ctx, std::span<const uint8_t> bytes);

Result<std::vector<uint8_t>> download_layer_buffer(const GpuContext& ctx, const BufferHandle& buffer,
                                                   uint64_t buffer_size, uint32_t width, uint32_t height);

// The download of an image; a failure is logged and reported as a readback fault, and is an error
// so that the caller takes its CPU path (a transparent picture would pass for a finished render).
Result<std::vector<uint8_t>> download_layer_pixels(const GpuContext& ctx, const BufferHandle& buffer,
                                                   uint64_t buffer_size, uint32_t width, uint32_t height);

// The first `bytes` of a mappable buffer whose copy has been submitted already.
Result<std::vector<uint8_t>> read_back_gpu_buffer(const GpuContext& ctx, const BufferHandle& buffer, uint64_t bytes,
                                                  std::string_view label);

// A mappable copy target of `size` bytes (pooled as every buffer: dropping it gives it back).
Result<BufferHandle> acquire_staging_buffer(const GpuContext& ctx, uint64_t size);

void log_layer_readback_fallback(const GpuContext& ctx, uint32_t width, uint32_t height, uint64_t bytes,
                                 std::string_view error);
void log_gpu_readback_fallback(std::string_view operation, std::string_view error);

bool is_gpu_readback_fault(std::string_view message);

// A kernel input must hold the whole image: a shorter buffer would be read past its end.
Status<> check_layer_input(const BufferHandle& buffer, uint32_t width, uint32_t height, std::string_view kernel);

}  // namespace qv::gpu
