// A decoded video frame placed and composited over the layer below on the GPU, and the upload
// cache that lets every render needing the same frame share one upload: the first request
// uploads it while concurrent ones for the same frame wait for that upload.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"
#include "utils/bytes.hpp"

namespace qv::gpu {

struct VideoCompositeParams {
  uint32_t canvas_width = 0, canvas_height = 0;
  uint32_t asset_width = 0, asset_height = 0;
  float fit_offset_x = 0, fit_offset_y = 0;
  float fit_width = 0, fit_height = 0;
  float anchor_x = 0, anchor_y = 0;
  float translate_x = 0, translate_y = 0;
  float inv_cos = 1, inv_sin = 0;
  float inv_scale_x = 1, inv_scale_y = 1;
  uint32_t identity_blit = 0;
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(VideoCompositeParams) == 80);

// The layer's placement: position as fractions of the canvas, anchor as fractions of the fitted
// frame, rotation in degrees.
struct VideoLayerTransform {
  float position_x = 0.5f, position_y = 0.5f;
  float scale_x = 1, scale_y = 1;
  float anchor_x = 0.5f, anchor_y = 0.5f;
  float rotation_degrees = 0;
};

// The canvas byte size, or the text of the first size that is wrong.
Result<uint64_t> check_video_composite_sizes(const GpuContext& ctx, uint32_t canvas_width, uint32_t canvas_height,
                                             uint32_t frame_width, uint32_t frame_height, uint64_t frame_length);
Status<> check_video_composite_limits(uint64_t canvas_bytes, uint64_t frame_bytes, uint64_t base_bytes,
                                      uint64_t max_buffer, uint64_t max_binding);

// The kernel's block for a frame on a canvas. The fit keeps the aspect of `natural_width` x
// `natural_height` (the video's display size, of which a frame decoded at a lower scale is a
// rounded copy), so both walks fit every decode scale alike.
VideoCompositeParams video_composite_params(uint32_t canvas_width, uint32_t canvas_height, uint32_t frame_width,
                                            uint32_t frame_height, uint32_t natural_width, uint32_t natural_height,
                                            const VideoLayerTransform& transform);

// One upload in flight: followers wait on it for the leader's buffer or its error.
struct VideoUploadSlot {
  enum State { Pending = 0, Ready = 1, Failed = 2, Aborted = 3 };
  std::mutex mutex;
  std::condition_variable changed;
  State state = Pending;
  BufferHandle buffer;
  std::string error;
};

inline constexpr uint64_t kVideoUploadBudgetBytes = 268435456;
inline constexpr size_t kVideoUploadEntryLimit = 64;

// The frames on the GPU, shared by every render of the process.
struct VideoUploadCache {
  struct Entry {
    BufferHandle buffer;
    std::weak_ptr<const Bytes> frame;  // the decoded frame it was uploaded from
    uint64_t bytes = 0;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::unordered_map<std::string, std::shared_ptr<VideoUploadSlot>> pending;
  std::deque<std::string> order;  // oldest first
  uint64_t total_bytes = 0;
  uint64_t budget_bytes = kVideoUploadBudgetBytes;
  size_t entry_limit = kVideoUploadEntryLimit;
};

VideoUploadCache& shared_video_upload_cache();

struct VideoFrameUpload {
  std::string source;     // the video's identity
  std::string frame_key;  // the frame's key text (scale bucket and colour space)
  uint64_t position = 0;  // the frame's number in the video
  uint32_t width = 0, height = 0;
  std::shared_ptr<const Bytes> frame;
  // The video store's generation when the frame was fetched, and a reading of the current one:
  // frames of a cleared store are never cached.
  uint64_t source_token = 0;
  std::function<uint64_t()> current_epoch;
};

struct VideoUploadResult {
  BufferHandle buffer;
  bool hit = false;
};

// The frame's GPU buffer: cached, else uploaded once for all concurrent askers.
Result<VideoUploadResult> upload_video_frame(VideoUploadCache& cache, const GpuContext& ctx,
                                             const VideoFrameUpload& upload);

struct VideoCompositeCall {
  const KernelPipelines& pipelines;
  const GpuContext& ctx;
  VideoUploadCache& cache;
  const VideoFrameUpload& upload;
  const BufferHandle& base;
  uint32_t canvas_width = 0, canvas_height = 0;
  uint32_t natural_width = 0, natural_height = 0;
  VideoLayerTransform transform;
};

// Records the composite into `encoder`; the output is a new layer buffer of the canvas size.
Result<GpuLayerBuffer> encode_resident_video_composite(const VideoCompositeCall& call, CommandEncoder& encoder);
// The same in an encoder of its own ("quorvane.gpu.video_composite.enc"), submitted; on an error
// nothing is submitted.
Result<GpuLayerBuffer> encode_video_composite(const VideoCompositeCall& call);

}  // namespace qv::gpu
