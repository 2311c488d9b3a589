// The image layer: the stack's picture from the asset store (the opened image is the locked
// base layer of this type), drawn over the layer below with its placement. Video and live
// sources share the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "document/enumerated_texts.hpp"
#include "effects/effect_call.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/transform.hpp"
#include "json/value.hpp"
#include "state/asset_store.hpp"
#include "state/media_state.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"
#include "video/video_frame_fetch.hpp"

namespace qv::effects {

struct ImageParameters {
  std::optional<std::string> assetId;
  std::optional<std::string> assetFilename;
  std::uint32_t assetWidth = 0;
  std::uint32_t assetHeight = 0;
  std::optional<std::string> assetMime;
  json::Transform transform{{0.5f, 0.5f}, 0.0f, {1.0f, 1.0f}, {0.5f, 0.5f}};
  bool lockAspect = false;
  document::ImageSourceKind sourceKind = document::ImageSourceKind::Image;
  std::optional<std::string> videoId;
  std::optional<std::string> captureId;
  std::uint64_t trimInFrame = 0;
  std::optional<std::uint64_t> trimOutFrame;
  bool videoLoop = false;
  double timelineStartSec = 0.0;
  document::VideoTimeMode videoTimeMode = document::VideoTimeMode::Timeline;
  double videoPositionSec = 0.0;
  double mediaFps = 0.0;
  std::uint64_t frameCount = 0;
  std::string videoPath;
  std::string videoFilename;
};
const json::RecordDesc& record_desc(const ImageParameters*);

Result<ImageParameters, json::JsonError> image_parameters_from_value(const json::Value& parameters);

// The asset as straight RGBA8 in the working colour space, cached in its entry per space.
// nullptr when the store has no such asset.
Result<SharedAssetImage> decode_layer_asset_image(AssetStore& store, const std::string& asset_id,
                                                  CanvasColorSpace profile);

// The picture of `assetId` over a copy of the layer; without an id or an asset the layer
// comes back unchanged.
Result<Bytes> render_image_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const ImageParameters& parameters, AssetStore& store, CanvasColorSpace profile);

struct MediaSourceTiming {
  double frame_rate = 0;
  std::uint64_t frame_count = 0;
};

// The source frame a video layer shows at timeline time t (trim, loop, held position); none
// before the layer starts. The one reading of a layer's time for renders and cache keys.
std::optional<std::uint64_t> media_frame_index_at(const ImageParameters& parameters,
                                                  std::optional<MediaSourceTiming> source, double t);

// The frame a video layer draws, with the size it is placed at (the video's display size,
// whatever scale it was decoded at); none for an absent or unknown id (the layer is unchanged).
struct VideoLayerFrame {
  VideoFrameFetch fetched;
  std::uint32_t natural_width = 0, natural_height = 0;
};
Result<std::optional<VideoLayerFrame>> fetch_video_layer_frame(const ImageParameters& parameters,
                                                               VideoSourceStore& videos, std::uint64_t frame,
                                                               const VideoFetchRequest& fetch);

// The latest frame of a live layer's session; none (the layer passes its input through) when
// the layer names no session, the session is unknown or has no frame yet, or the layer's scale
// vanishes.
std::optional<LiveVideoFrame> live_layer_frame(const ImageParameters& parameters, AppHandle* app);
// Live layers are drawn on the GPU: "Live video requires a GPU adapter: …" without one, else the
// pipelines' reason when they are unavailable.
Status<> check_live_video_gpu();

// The frame a video layer shows at timeline time t, read against its registered source.
std::optional<std::uint64_t> video_layer_frame_at(const ImageParameters& parameters, VideoSourceStore& videos,
                                                  double t);

// The colour space video frames are converted to: the canvas's, Display P3 without a canvas.
Result<CanvasColorSpace> video_layer_color_space(ImageStateManager* images);

// The video frame `frame` of `videoId` over a copy of the layer; an unknown or absent id leaves
// the layer unchanged.
Result<Bytes> render_video_layer_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                        const ImageParameters& parameters, VideoSourceStore& videos,
                                        std::uint64_t frame, const VideoFetchRequest& fetch);

// The CPU entry: the canvas picture needs the call's asset store and canvas colour space.
Result<CpuEffectOutput> image_cpu(const CpuEffectCall& call, const ImageParameters& parameters);

}  // namespace qv::effects
