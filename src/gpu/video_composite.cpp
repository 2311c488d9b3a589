/*
 * Draws a decoded video frame over a canvas-sized base with one compute pass. Sizes and device
 * limits are checked first, then the transform is turned into fit and inverse values, and the
 * frame's pixels are fetched through an upload cache before the pass is recorded. The cache lets
 * one thread, the leader, upload a given frame while others wait on its slot. Its mutex guards the
 * entries and pending maps, each slot has its own, and the code here does not hold both at once.
 */
#include "gpu/video_composite.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "gpu/kernel_pass.hpp"

namespace qv::gpu {

namespace {

// The largest pixel count whose size at 4 bytes per pixel still fits in 64 bits.
constexpr uint64_t kMaxVideoPixels = (uint64_t(1) << 62) - 1;

std::string dims(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

Status<> check_fits(uint64_t bytes, const char* label, uint64_t max_buffer, uint64_t max_binding) {
  if (bytes <= max_buffer && bytes <= max_binding) return ok_unit;
  return Err{std::string("video composite ") + label + " requires " + std::to_string(bytes) +
             " GPU bytes, exceeding device limits (buffer " + std::to_string(max_buffer) + ", storage binding " +
             std::to_string(max_binding) + ")"};
}

// A reported size of 0 is taken as no limit.
uint64_t device_max_buffer(const GpuContext& ctx) {
  return ctx.max_allocation_size ? ctx.max_allocation_size : std::numeric_limits<uint64_t>::max();
}

// Position and dimensions are part of the key, so two frames of one source do not share an entry.
std::string upload_key(const VideoFrameUpload& u) {
  return u.source + "|" + u.frame_key + "|" + std::to_string(u.position) + "|" + dims(u.width, u.height);
}

// The first outcome wins: once the slot has left Pending, a later call changes nothing.
// LeaderGuard relies on this when it runs after a normal finish.
void finish_slot(VideoUploadSlot& slot, VideoUploadSlot::State state, BufferHandle buffer, std::string error) {
  {
    std::lock_guard lock(slot.mutex);
    if (slot.state == VideoUploadSlot::Pending) {
      slot.state = state;
      slot.buffer = std::move(buffer);
      slot.error = std::move(error);
    }
  }
  slot.changed.notify_all();
}

// A leader that leaves without a result (an error or an exception) takes its slot out of the
// pending map and wakes its followers, who then fail instead of waiting for ever.
struct LeaderGuard {
  // `key` is a reference, so the string must be declared before the guard and outlive it.
  VideoUploadCache& cache;
  const std::string& key;
  std::shared_ptr<VideoUploadSlot> slot;
  ~LeaderGuard() {
    {
      std::lock_guard lock(cache.mutex);
      // Comparing the slot as well as the key spares a newer upload that has since taken the same
      // key.
      if (auto it = cache.pending.find(key); it != cache.pending.end() && it->second == slot) cache.pending.erase(it);
    }
    finish_slot(*slot, VideoUploadSlot::Aborted, nullptr, {});
  }
};

// Keeps the map, the order list and the byte total in step. The caller must hold the cache's
// mutex.
void drop_entry(VideoUploadCache& cache, const std::string& key) {
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return;
  cache.total_bytes -= it->second.bytes;
  cache.entries.erase(it);
  std::erase(cache.order, key);
}

// Replacing an existing entry drops it first, or its bytes would be counted twice. The caller
// holds the cache's mutex here too.
void store_entry(VideoUploadCache& cache, const std::string& key, const VideoFrameUpload& u, BufferHandle buffer) {
  drop_entry(cache, key);
  const uint64_t bytes = u.frame->size();
  cache.entries[key] = {std::move(buffer), u.frame, bytes};
  cache.total_bytes += bytes;
  cache.order.push_back(key);
  // Evicts from the least recently used end but keeps the newest entry, even if it alone exceeds a
  // limit.
  while (cache.order.size() > 1 && (cache.total_bytes > cache.budget_bytes || cache.order.size() > cache.entry_limit)) {
    // A copy, because drop_entry erases this very string from `order` while still using the key.
    const std::string oldest = cache.order.front();
    drop_entry(cache, oldest);
  }
}

}  // namespace

Status<> check_video_composite_limits(uint64_t canvas_bytes, uint64_t frame_bytes, uint64_t base_bytes,
                                      uint64_t max_buffer, uint64_t max_binding) {
  if (auto s = check_fits(canvas_bytes, "canvas buffer", max_buffer, max_binding); !s.ok()) return s;
  if (auto s = check_fits(frame_bytes, "decoded frame buffer", max_buffer, max_binding); !s.ok()) return s;
  if (base_bytes < canvas_bytes)
    return Err{"video composite upstream buffer has " + std::to_string(base_bytes) + " bytes; expected at least " +
               std::to_string(canvas_bytes) + " canvas bytes"};
  return ok_unit;
}

Result<uint64_t> check_video_composite_sizes(const GpuContext& ctx, uint32_t cw, uint32_t ch, uint32_t fw,
                                             uint32_t fh, uint64_t frame_length) {
  // The product of two 32-bit values fits in 64 bits; the test guards the later multiplication by
  // 4.
  if (uint64_t(cw) * ch > kMaxVideoPixels) return Err{"video composite canvas dimensions " + dims(cw, ch) + " overflow"};
  const uint64_t canvas_bytes = uint64_t(cw) * ch * 4;
  if (uint64_t(fw) * fh > kMaxVideoPixels)
    return Err{"video composite decoded frame dimensions " + dims(fw, fh) + " overflow"};
  const uint64_t frame_bytes = uint64_t(fw) * fh * 4;
  if (frame_length != frame_bytes)
    return Err{"video frame upload has " + std::to_string(frame_length) + " bytes; expected " +
               std::to_string(frame_bytes) + " for " + dims(fw, fh) + " RGBA"};
  // The base is not known yet, so the canvas size stands in for it; the encode call checks the
  // real one.
  if (auto s = check_video_composite_limits(canvas_bytes, frame_bytes, canvas_bytes, device_max_buffer(ctx),
                                            ctx.limits.maxStorageBufferRange);
      !s.ok())
    return Err{s.error()};
  return canvas_bytes;
}

VideoCompositeParams video_composite_params(uint32_t cw, uint32_t ch, uint32_t fw, uint32_t fh, uint32_t nw,
                                            uint32_t nh, const VideoLayerTransform& t) {
  // The natural size sets the displayed aspect ratio, which may differ from that of the stored
  // pixels; without one the frame's own size is used.
  if (nw == 0 || nh == 0) nw = fw, nh = fh;
  VideoCompositeParams p;
  p.canvas_width = cw;
  p.canvas_height = ch;
  p.asset_width = fw;
  p.asset_height = fh;
  const float aspect = float(nw) / float(nh);
  // Fits the whole picture inside the canvas. A square one on 1920 x 1080 has aspect 1, below
  // 1.78, so it becomes 1080 x 1080 with fit_offset_x = 420.
  if (aspect >= float(cw) / float(ch)) {
    p.fit_width = float(cw);
    p.fit_height = float(cw) / aspect;
  } else {
    p.fit_width = aspect * float(ch);
    p.fit_height = float(ch);
  }
  p.fit_offset_x = (float(cw) - p.fit_width) * 0.5f;
  p.fit_offset_y = (float(ch) - p.fit_height) * 0.5f;
  p.anchor_x = p.fit_offset_x + p.fit_width * t.anchor_x;
  p.anchor_y = p.fit_offset_y + p.fit_height * t.anchor_y;
  // Position 0.5 means no shift; 0.75 on a canvas 1920 wide moves the picture by 480 pixels.
  p.translate_x = (t.position_x - 0.5f) * float(cw);
  p.translate_y = (t.position_y - 0.5f) * float(ch);
  const float angle = t.rotation_degrees * std::numbers::pi_v<float> / 180.0f;
  // These are the cosine and sine of the negated angle, which with the reciprocal scales undo the
  // transform. A scale of 0 would give infinity, so the encode call refuses tiny scales first.
  p.inv_cos = std::cos(angle);
  p.inv_sin = -std::sin(angle);
  p.inv_scale_x = 1.0f / t.scale_x;
  p.inv_scale_y = 1.0f / t.scale_y;
  p.identity_blit = t.rotation_degrees == 0 && t.position_x == 0.5f && t.position_y == 0.5f && t.scale_x == 1 &&
                    t.scale_y == 1 && fw == cw && fh == ch;
  return p;
}

VideoUploadCache& shared_video_upload_cache() {
  static VideoUploadCache cache;
  return cache;
}

// The flag in the result is true when the buffer came from the cache or from another thread's
// upload.
Result<VideoUploadResult> upload_video_frame(VideoUploadCache& cache, const GpuContext& ctx,
                                             const VideoFrameUpload& u) {
  if (!u.frame) return Err{std::string("video frame upload has no frame")};
  const auto direct = [&]() -> Result<VideoUploadResult> {
    auto buffer = upload_layer_buffer(ctx, *u.frame);
    if (!buffer.ok()) return Err{buffer.error()};
    return VideoUploadResult{std::move(*buffer), false};
  };
  // Without an epoch callback, or with a token already out of date, the frame is uploaded for this
  // call alone and the cache is left untouched.
  if (!u.current_epoch || u.current_epoch() != u.source_token) return direct();

  const std::string key = upload_key(u);
  std::shared_ptr<VideoUploadSlot> slot;
  bool leader = false;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
      // The entry holds the frame weakly. An expired or different frame under the same key fails
      // this test, so its old pixels are not served.
      if (it->second.frame.lock() == u.frame && it->second.buffer) {
        std::erase(cache.order, key);
        cache.order.push_back(key);
        return VideoUploadResult{it->second.buffer, true};
      }
      drop_entry(cache, key);
    }
    if (auto it = cache.pending.find(key); it != cache.pending.end()) {
      slot = it->second;
    } else {
      slot = std::make_shared<VideoUploadSlot>();
      cache.pending.emplace(key, slot);
      leader = true;
    }
  }
  if (!leader) {
    std::unique_lock lock(slot->mutex);
    // The cache's mutex has been released by now; the leader needs it to finish, so waiting with
    // it held would deadlock.
    slot->changed.wait(lock, [&] { return slot->state != VideoUploadSlot::Pending; });
    if (slot->state == VideoUploadSlot::Ready) return VideoUploadResult{slot->buffer, true};
    if (slot->state == VideoUploadSlot::Failed) return Err{slot->error};
    return Err{std::string("video upload leader aborted")};
  }

  // From here each way out, exceptions included, must settle the slot, or the followers would wait
  // for ever.
  LeaderGuard guard{cache, key, slot};
  auto buffer = upload_layer_buffer(ctx, *u.frame);
  if (!buffer.ok()) {
    finish_slot(*slot, VideoUploadSlot::Failed, nullptr, buffer.error());
    return Err{buffer.error()};
  }
  {
    std::lock_guard lock(cache.mutex);
    // The epoch is read again because the source may have changed during the upload. The buffer is
    // still returned, but not kept.
    if (u.current_epoch() == u.source_token && u.frame->size() <= cache.budget_bytes)
      store_entry(cache, key, u, *buffer);
    // Done under the same lock as the store, so a new caller finds either the pending slot or the
    // finished entry and does not start a second upload.
    if (auto it = cache.pending.find(key); it != cache.pending.end() && it->second == slot) cache.pending.erase(it);
  }
  finish_slot(*slot, VideoUploadSlot::Ready, *buffer, {});
  return VideoUploadResult{std::move(*buffer), false};
}

Result<GpuLayerBuffer> encode_resident_video_composite(const VideoCompositeCall& call, CommandEncoder& encoder) {
  const VideoFrameUpload& u = call.upload;
  const uint32_t cw = call.canvas_width, ch = call.canvas_height;
  const uint64_t frame_length = u.frame ? u.frame->size() : 0;
  auto canvas_bytes = check_video_composite_sizes(call.ctx, cw, ch, u.width, u.height, frame_length);
  if (!canvas_bytes.ok()) return Err{canvas_bytes.error()};
  const VideoLayerTransform& t = call.transform;
  // Written as a negated comparison so that a NaN scale is refused as well. Negative scales pass,
  // since the size is tested without its sign.
  if (cw == 0 || ch == 0 || u.width == 0 || u.height == 0 || !(std::fabs(t.scale_x) >= 1e-6f) ||
      !(std::fabs(t.scale_y) >= 1e-6f))
    return Err{std::string("video composite received degenerate dimensions or scale")};
  const VideoCompositeParams params =
      video_composite_params(cw, ch, u.width, u.height, call.natural_width, call.natural_height, t);
  // A missing base counts as 0 bytes and fails the size check below.
  const uint64_t base_bytes = call.base ? call.base->size() : 0;
  if (auto s = check_video_composite_limits(*canvas_bytes, frame_length, base_bytes, device_max_buffer(call.ctx),
                                            call.ctx.limits.maxStorageBufferRange);
      !s.ok())
    return Err{s.error()};
  // Comes after the checks, so a call they refuse uploads nothing.
  auto frame = upload_video_frame(call.cache, call.ctx, u);
  if (!frame.ok()) return Err{frame.error()};
  const KernelPass pass{call.pipelines, "main", pass_labels("quorvane.gpu.video_composite"), *canvas_bytes, cw, ch};
  auto out = record_kernel_pass(call.ctx, encoder, pass, params_bytes(params), {call.base, frame->buffer, nullptr});
  if (!out.ok()) return Err{out.error()};
  return GpuLayerBuffer{*out, cw, ch};
}

// Submits only after encoding has succeeded, so a failed call sends no work to the device.
Result<GpuLayerBuffer> encode_video_composite(const VideoCompositeCall& call) {
  auto encoder = CommandEncoder::create(call.ctx, "quorvane.gpu.video_composite.enc");
  if (!encoder.ok()) return Err{encoder.error()};
  auto out = encode_resident_video_composite(call, *encoder);
  if (!out.ok()) return Err{out.error()};
  if (auto s = submit(call.ctx, std::move(*encoder)); !s.ok()) return Err{s.error()};
  return out;
}

}  // namespace qv::gpu
