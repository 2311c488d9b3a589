/*
 * Moves pixel bytes between the host and GPU buffers and reports what goes wrong on the way back.
 * A download checks the sizes, copies into a staging buffer if the host cannot see the source,
 * submits, and then waits for the device and reads the mapped range. Failures travel as error
 * values whose text names the step that failed. is_gpu_readback_fault later recognises such errors
 * by that text alone, so the wording of the messages and its list of terms have to change
 * together.
 */
#include "gpu/layer_buffer.hpp"

#include <algorithm>

#include "gpu/encoder.hpp"
#include "logging/logging.hpp"

namespace qv::gpu {
namespace {

std::string wh(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// Waits for the submitted copy, then reads the mapped range; device loss is checked on both
// sides of the wait because another thread may report it at any time.
Result<std::vector<uint8_t>> map_and_read(const GpuContext& ctx, const BufferHandle& buffer, uint64_t bytes,
                                          const std::string& poll_error_prefix, const std::string& map_error_prefix,
                                          const std::string& lost_after_map) {
  // The check ahead of the wait lies with the callers: both test gpu_device_lost() just before
  // they call.
  if (auto w = wait_idle(ctx); !w.ok()) return Err{poll_error_prefix + w.error()};
  auto data = buffer->read_mapped(bytes);
  if (!data.ok()) return Err{map_error_prefix + data.error()};
  // The bytes have been read by now, but they are dropped if the device was lost meanwhile, as the
  // copy behind them may not have finished.
  if (gpu_device_lost()) return Err{lost_after_map};
  return data;
}

}  // namespace

Result<BufferHandle> upload_layer_buffer(const GpuContext& ctx, std::span<const uint8_t> bytes) {
  return create_buffer_init(ctx, bytes, kLayerUsage,
                            bytes.empty() ? "quorvane.gpu.layer_buffer.empty" : "quorvane.gpu.layer_buffer.uploaded");
}

Result<std::vector<uint8_t>> download_layer_buffer(const GpuContext& ctx, const BufferHandle& buffer,
                                                   uint64_t buffer_size, uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t(width) * height;
  // An empty picture succeeds with no bytes and no GPU work, while read_back_gpu_buffer treats a
  // request for 0 bytes as an error.
  if (pixels == 0) return std::vector<uint8_t>{};
  // The largest count whose size still fits 64 bits: (2^62 - 1) * 4 = 2^64 - 4. The product of
  // width and height cannot wrap by itself, as both are 32-bit values widened first.
  if (pixels > (uint64_t(1) << 62) - 1)
    return Err{"GPU readback dimensions overflow byte size calculation: " + wh(width, height)};
  const uint64_t needed = pixels * 4;
  // Compares with the size the caller states, not with buffer->size(), so the caller must pass the
  // real one.
  if (buffer_size < needed)
    return Err{"GPU readback buffer too small for " + wh(width, height) + ": " + std::to_string(buffer_size) +
               " bytes available, " + std::to_string(needed) + " bytes required"};
  // Failures from here on are logged with the adapter before they are returned; the two size
  // errors above are returned without a log entry.
  auto fail = [&](const std::string& step) -> Result<std::vector<uint8_t>> {
    const auto& a = ctx.adapter_info;
    log::warn(kGpuLog, "GPU readback failed",
              {{"error", step},
               {"width", width},
               {"height", height},
               {"buffer_size", needed},
               {"adapter", a.name},
               {"backend", a.backend},
               {"device_type", device_type_text(a.device_type)}});
    return Err{"GPU readback failed for " + wh(width, height) + " (" + std::to_string(needed) + " bytes) on " + a.name +
               " " + a.backend + ": " + step};
  };
  // A buffer the host can see is read where the GPU wrote it; only device memory needs the copy.
  BufferHandle source = buffer;
  if (!buffer->host_visible()) {
    auto staging = acquire_staging_buffer(ctx, needed);
    if (!staging.ok()) return fail(staging.error());
    auto enc = CommandEncoder::create(ctx, "quorvane.gpu.layer_buffer.download.enc");
    if (!enc.ok()) return fail(enc.error());
    // Copies just the picture from the start of the buffer: 100x50 takes 20000 bytes, even if the
    // buffer is larger.
    enc->copy_buffer(buffer, 0, *staging, 0, needed);
    if (auto s = submit(ctx, std::move(*enc)); !s.ok()) return fail(s.error());
    // `source` now holds the staging handle, which keeps that buffer out of the pool until the
    // read is done.
    source = std::move(*staging);
  }
  // A host-visible buffer gets here without a submit, so the work that fills it must have been
  // submitted by the caller; the wait below cannot cover commands that are only recorded.
  if (gpu_device_lost()) return fail("device lost before layer-buffer readback");
  auto bytes = map_and_read(ctx, source, needed, "device poll failed while waiting for readback: ", "map failed: ",
                            "device lost before layer-buffer mapped range read");
  if (!bytes.ok()) return fail(bytes.error());
  return bytes;
}

Result<std::vector<uint8_t>> download_layer_pixels(const GpuContext& ctx, const BufferHandle& buffer,
                                                   uint64_t buffer_size, uint32_t width, uint32_t height) {
  auto bytes = download_layer_buffer(ctx, buffer, buffer_size, width, height);
  // A failure past the size checks is therefore reported twice: as a warning by
  // download_layer_buffer, then here as an error and a diagnostic.
  if (!bytes.ok()) log_layer_readback_fallback(ctx, width, height, uint64_t(width) * height * 4, bytes.error());
  return bytes;
}

Result<std::vector<uint8_t>> read_back_gpu_buffer(const GpuContext& ctx, const BufferHandle& buffer, uint64_t bytes,
                                                  std::string_view label_view) {
  const std::string label(label_view);
  if (buffer->size() < bytes)
    return Err{"readback range for " + label + " is larger than buffer: requested " + std::to_string(bytes) +
               " bytes, buffer has " + std::to_string(buffer->size()) + " bytes"};
  if (gpu_device_lost()) return Err{"device lost before " + label + " readback"};
  if (bytes == 0) return Err{"readback of " + label + " requested 0 bytes"};
  return map_and_read(ctx, buffer, bytes, "device poll failed while waiting for " + label + ": ",
                      "map failed during " + label + ": ", "device lost before " + label + " mapped range read");
}

Result<BufferHandle> acquire_staging_buffer(const GpuContext& ctx, uint64_t size) {
  // COPY_DST is the whole usage: the buffer is filled by a copy and read by the host, and cannot
  // be bound to a kernel as storage.
  return create_buffer(ctx, size, COPY_DST, "quorvane.gpu.layer_buffer.download.staging", Memory::Readback);
}

void log_layer_readback_fallback(const GpuContext& ctx, uint32_t width, uint32_t height, uint64_t bytes,
                                 std::string_view error) {
  const auto& a = ctx.adapter_info;
  log::error(kGpuLog, "GPU readback fallback used",
             {{"error", error},
              {"width", width},
              {"height", height},
              {"buffer_size", bytes},
              {"adapter", a.name},
              {"backend", a.backend},
              {"device_type", device_type_text(a.device_type)}});
  // The diagnostic is a single text, so the picture size, adapter and backend are joined into it;
  // the byte count and device type stay in the log entry.
  record_gpu_diagnostic("quorvane::gpu::readback", "GPU readback failed for " + wh(width, height) + " on " + a.name +
                                                       " " + a.backend + ": " + std::string(error));
}

// The variant for callers with no context or picture size at hand: the operation's name stands in
// for them in both the log entry and the diagnostic.
void log_gpu_readback_fallback(std::string_view operation, std::string_view error) {
  const std::string text = "GPU readback failed in " + std::string(operation) + ": " + std::string(error);
  log::error(kGpuLog, "GPU readback fallback used", {{"operation", operation}, {"error", error}});
  record_gpu_diagnostic("quorvane::gpu::readback", text);
}

Status<> check_layer_input(const BufferHandle& buffer, uint32_t width, uint32_t height, std::string_view kernel) {
  // Widened before multiplying: 32768x32768 needs 2^32 bytes, which would wrap to 0 in 32 bits and
  // let a buffer of any size pass.
  const uint64_t needed = uint64_t(width) * height * 4;
  if (buffer->size() >= needed) return ok_unit;
  return Err{std::string(kernel) + ": input buffer of " + std::to_string(buffer->size()) + " bytes is smaller than " +
             wh(width, height) + " RGBA (" + std::to_string(needed) + " bytes)"};
}

bool is_gpu_readback_fault(std::string_view message) {
  std::string lower(message);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // the bytes of non-ASCII text can be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // The terms must be lower case, as they are searched for in the lowered text. "GPU readback
  // failed for 64x64" matches the first; "map failed" and "device poll" match the prefixes that
  // read_back_gpu_buffer hands to map_and_read.
  for (const char* t : {"gpu readback", "bufferasyncerror", "map failed", "device poll", "map_async sender dropped"})
    if (lower.find(t) != std::string::npos) return true;
  return false;
}

}  // namespace qv::gpu
