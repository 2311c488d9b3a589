/*
 * Draws a still image, video or live layer over a frame on the CPU. The entry at the end chooses
 * by source kind: stills are decoded into the canvas colour space and cached in the asset store,
 * videos turn the timeline time into a frame index and fetch that frame, and live layers take the
 * latest captured frame. The three paths meet in the same compositing call with the layer's
 * transform. A layer with nothing to show hands the input back unchanged, while failures in
 * decoding or fetching are returned as errors. The colour space has to be known before a still is
 * decoded or a video frame fetched.
 */
#include "effects/primitive/image_layer.hpp"

#include <cmath>

#include "effects/image_composite.hpp"
#include "gpu/context.hpp"
#include "gpu/pipeline_registry.hpp"
#include "host/app_handle.hpp"
#include "image/color_convert.hpp"
#include "image/decode.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"
#include "video/video_source.hpp"

namespace qv::effects {

namespace {

constexpr std::string_view kTarget = "quorvane::effects::image";

Result<SharedAssetImage> decode_in_profile(const Bytes& bytes, CanvasColorSpace profile) {
  const auto format = image::identify_image_format(bytes, "");
  if (!format) return Err{"Couldn't probe image format: Unrecognised image format"};
  auto decoded = image::decode_image_bytes(bytes, *format);
  if (!decoded.ok()) return Err{std::move(decoded).error()};
  // CICP tags win over an ICC profile when the decoder reports them. The conversion changes
  // d.pixels in place, so it must come before they are moved into the shared image.
  auto& d = *decoded;
  // The same conversion the opened image takes, so the base layer matches the canvas.
  Status<> converted = d.cicp ? image::convert_rgba_from_cicp(d.pixels, *d.cicp, profile)
                              : image::convert_rgba_from_icc_profile(d.pixels, d.icc, profile);
  if (!converted.ok()) return Err{converted.error()};
  return SharedAssetImage(std::make_shared<const AssetImage>(AssetImage{std::move(d.pixels), d.width, d.height}));
}

}  // namespace

// Trim points and the frame count are registered as lenient, the other members as plain fields.
// The table is built on the first call and reused.
const json::RecordDesc& record_desc(const ImageParameters*) {
  using R = ImageParameters;
  static const json::RecordDesc d =
      json::record<R>("ImageParameters", {json::field<&R::assetId>("assetId").defaulted(),
                                          json::field<&R::assetFilename>("assetFilename").defaulted(),
                                          json::field<&R::assetWidth>("assetWidth").defaulted(),
                                          json::field<&R::assetHeight>("assetHeight").defaulted(),
                                          json::field<&R::assetMime>("assetMime").defaulted(),
                                          json::field<&R::transform>("transform").defaulted(),
                                          json::field<&R::lockAspect>("lockAspect").defaulted(),
                                          json::field<&R::sourceKind>("sourceKind").defaulted(),
                                          json::field<&R::videoId>("videoId").defaulted(),
                                          json::field<&R::captureId>("captureId").defaulted(),
                                          json::lenient<&R::trimInFrame>("trimInFrame").defaulted(),
                                          json::lenient<&R::trimOutFrame>("trimOutFrame").defaulted(),
                                          json::field<&R::videoLoop>("videoLoop").defaulted(),
                                          json::field<&R::timelineStartSec>("timelineStartSec").defaulted(),
                                          json::field<&R::videoTimeMode>("videoTimeMode").defaulted(),
                                          json::field<&R::videoPositionSec>("videoPositionSec").defaulted(),
                                          json::field<&R::mediaFps>("mediaFps").defaulted(),
                                          json::lenient<&R::frameCount>("frameCount").defaulted(),
                                          json::field<&R::videoPath>("videoPath").defaulted(),
                                          json::field<&R::videoFilename>("videoFilename").defaulted()});
  return d;
}

Result<ImageParameters, json::JsonError> image_parameters_from_value(const json::Value& parameters) {
  return json::from_value<ImageParameters>(parameters);
}

// Has three outcomes: an error, a null image in a successful result when the id is unknown, or the
// picture. The store is locked twice, to look up and to publish, with the slow decode between. Two
// callers that miss at the same time both decode, and the later result stays in the slot.
Result<SharedAssetImage> decode_layer_asset_image(AssetStore& store, const std::string& asset_id,
                                                  CanvasColorSpace profile) {
  SharedBytes bytes;
  Sha256 digest{};
  {
    auto lock = store.entries->lock();
    if (!lock.ok()) return Err{lock.error()};
    auto it = (**lock).find(asset_id);
    if (it == (**lock).end()) return SharedAssetImage();
    AssetEntry& e = it->second;
    // Stamped before the cache test, so that a hit counts as a use too.
    e.last_used = store.next_stamp();
    // The slot holds one profile at a time; asking for another decodes again and replaces it.
    if (e.staged && e.staged->profile == profile) return e.staged->image;
    if (!is_raster_mime(e.mime)) return Err{"This asset is not a raster image"};
    // Taken under the lock along with the digest, so the two describe the same contents of the
    // entry.
    bytes = e.bytes;
    digest = e.sha256;
  }
  // Decoding runs without the lock; the digest tells whether the entry was replaced meanwhile.
  auto image = decode_in_profile(bytes ? *bytes : Bytes(), profile);
  if (!image.ok()) return image;
  auto lock = store.entries->lock();
  if (!lock.ok()) return Err{lock.error()};
  // If the entry was removed during the decode, the picture is still returned but not cached.
  if (auto it = (**lock).find(asset_id); it != (**lock).end()) {
    AssetEntry& e = it->second;
    // A replaced asset gives an error, so old pixels are neither returned nor stored under the new
    // contents.
    if (e.sha256 != digest) return Err{"The image asset changed while it was being decoded"};
    // The layer's decode lives in the staged slot, which never coexists with the plain decode.
    e.decoded.reset();
    e.staged = StagedAssetImage{profile, *image};
    e.last_used = store.next_stamp();
    // Works on the locked map, so it has to run before the lock goes out of scope.
    trim_asset_caches(**lock, asset_id);
  }
  return image;
}

Result<Bytes> render_image_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const ImageParameters& p, AssetStore& store, CanvasColorSpace profile) {
  // Widened to 64 bits before multiplying, so large sizes do not wrap in 32-bit arithmetic and
  // match a wrong length.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Image effect: input is " + std::to_string(pixels.size()) + " bytes, expected " +
               std::to_string(expected) + " for " + std::to_string(width) + "x" + std::to_string(height) + " RGBA"};
  if (!p.assetId) {
    log::debug(kTarget, "render skipped: no assetId");
    return pixels;
  }
  auto picture = decode_layer_asset_image(store, *p.assetId, profile);
  if (!picture.ok()) return Err{std::move(picture).error()};
  // The result holds a pointer that may itself be null: an unknown asset leaves the frame
  // unchanged and logs a warning, where a failed decode was already returned as an error.
  if (!*picture) {
    log::warn(kTarget, "asset not in store; rendering unchanged", {{"asset_id", *p.assetId}});
    return pixels;
  }
  const json::Transform& t = p.transform;
  log::debug(kTarget, "rendering Image effect",
             {{"asset_id", *p.assetId},
              {"width", width},
              {"height", height},
              {"translate_x", double(t.translate.x)},
              {"translate_y", double(t.translate.y)},
              {"rotate", double(t.rotate)},
              {"scale_x", double(t.scale.x)},
              {"scale_y", double(t.scale.y)},
              {"anchor_x", double(t.anchor.x)},
              {"anchor_y", double(t.anchor.y)}});
  const AssetImage& image = **picture;
  // A still has no separate display size, so its pixel size is passed for both.
  return composite_image_asset(pixels, width, height, image.pixels, image.width, image.height, image.width,
                               image.height, t);
}

// Turns a timeline time into a source frame index, or nothing before the layer starts. At 24 fps
// with start 2, trim 10 to 40, 100 frames and t = 3.5, the span is 30 and 1.5 s is 36 frames.
// Looping gives 10 + 36 % 30 = 16; otherwise it holds the last frame, 10 + 29 = 39.
std::optional<std::uint64_t> media_frame_index_at(const ImageParameters& p, std::optional<MediaSourceTiming> source,
                                                  double t) {
  // Applies in position mode as well. A NaN time passes this test and later counts as zero frames,
  // unless position mode supplies the time.
  if (t - p.timelineStartSec < 0) return std::nullopt;
  const double probed_rate = source ? source->frame_rate : 0;
  // The record's own rate wins over the probed one when it is finite and positive. With neither
  // usable, the layer stays on its trim-in frame.
  const double fps = std::isfinite(p.mediaFps) && p.mediaFps > 0 ? p.mediaFps : probed_rate;
  if (!(std::isfinite(fps) && fps > 0)) return p.trimInFrame;
  // Zero means the length is unknown, so a trim-out point alone then sets the end. With no length
  // and no trim-out, the span below becomes 1 and the layer stays on the trim-in frame.
  std::uint64_t count = p.frameCount != 0 ? p.frameCount : source ? source->frame_count : 0;
  if (p.trimOutFrame) count = count == 0 ? *p.trimOutFrame : std::min(count, *p.trimOutFrame);
  // The inner min keeps the unsigned subtraction from wrapping when trim-in lies past the end. The
  // floor of 1 keeps n % span and span - 1 valid.
  const std::uint64_t span = std::max<std::uint64_t>(count - std::min(count, p.trimInFrame), 1);
  const double elapsed = p.videoTimeMode == document::VideoTimeMode::Position ? p.videoPositionSec : t - p.timelineStartSec;
  std::uint64_t n = 0;
  if (std::isfinite(elapsed)) {
    // Rounding absorbs times that fall just short of a frame: 0.041666 s at 24 fps is 0.999984,
    // which gives frame 1 where truncation would give 0.
    const double frames = std::round(fps * std::max(elapsed, 0.0));
    // A double beyond the 64-bit range cannot be converted with a defined result, so the count
    // saturates just below 2^64, about 1.845e19.
    n = frames >= 1.8e19 ? ~std::uint64_t(0) : std::uint64_t(frames);
  }
  return p.trimInFrame + (p.videoLoop ? n % span : std::min(n, span - 1));
}

// An empty optional means there is nothing to draw, because the layer has no video id or its
// source is not loaded. A failed fetch is an error instead.
Result<std::optional<VideoLayerFrame>> fetch_video_layer_frame(const ImageParameters& p, VideoSourceStore& videos,
                                                               std::uint64_t frame, const VideoFetchRequest& fetch) {
  if (!p.videoId) return std::optional<VideoLayerFrame>();
  auto info = get_video_source_info(videos, *p.videoId);
  if (!info) {
    log::warn(kTarget, "video source not loaded; rendering unchanged", {{"video_id", *p.videoId}});
    return std::optional<VideoLayerFrame>();
  }
  VideoFetchRequest at = fetch;
  // The index passed in replaces whatever frame the caller's request carried; its other settings
  // are kept.
  at.frame = frame;
  auto fetched = get_video_frame_at_time(videos, *p.videoId, at);
  if (!fetched.ok()) return Err{std::move(fetched).error()};
  // Compositing is given the dimensions beside the bytes, so the two must agree before the frame
  // leaves here.
  if (fetched->frame->size() != std::size_t(fetched->width) * fetched->height * 4)
    return Err{std::string("video frame byte length doesn't match its dimensions")};
  // The display size travels with the pixels because the fetched frame may have other dimensions.
  return std::optional(VideoLayerFrame{std::move(*fetched), info->displayWidth, info->displayHeight});
}

// Without a source the timing stays empty and the record's own rate and count decide. The source's
// count is an atomic read afresh on each call, so a changed count takes effect on the next one.
std::optional<std::uint64_t> video_layer_frame_at(const ImageParameters& p, VideoSourceStore& videos, double t) {
  std::optional<MediaSourceTiming> timing;
  if (auto source = p.videoId ? find_video_source(videos, *p.videoId) : nullptr)
    timing = MediaSourceTiming{source->fps, source->frame_count.load(std::memory_order_acquire)};
  return media_frame_index_at(p, timing, t);
}

// Falls back to Display P3 both without an image manager and when the manager reports no colour
// space, so video can draw where a still layer would fail. An error from the manager is passed on.
Result<CanvasColorSpace> video_layer_color_space(ImageStateManager* images) {
  if (!images) return CanvasColorSpace::DisplayP3;
  auto loaded = images->image_color_space();
  if (!loaded.ok()) return Err{std::move(loaded).error()};
  return loaded->value_or(CanvasColorSpace::DisplayP3);
}

Result<Bytes> render_video_layer_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                        const ImageParameters& p, VideoSourceStore& videos, std::uint64_t frame,
                                        const VideoFetchRequest& fetch) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Image effect (video): input is " + std::to_string(pixels.size()) + " bytes, expected " +
               std::to_string(expected) + " for " + std::to_string(width) + "x" + std::to_string(height) + " RGBA"};
  auto layer = fetch_video_layer_frame(p, videos, frame, fetch);
  if (!layer.ok()) return Err{std::move(layer).error()};
  // No id or no loaded source: the frame passes through unchanged.
  if (!*layer) return pixels;
  const VideoFrameFetch& f = (*layer)->fetched;
  return composite_image_asset(pixels, width, height, *f.frame, f.width, f.height, (*layer)->natural_width,
                               (*layer)->natural_height, p.transform);
}

std::optional<LiveVideoFrame> live_layer_frame(const ImageParameters& p, AppHandle* app) {
  auto* live = app && p.captureId ? app->state().find<LiveVideoState>() : nullptr;
  if (!live) return std::nullopt;
  // Written as a negated >= so that a NaN scale is refused along with one near zero. Mirrored
  // layers pass, since -1 has magnitude 1.
  if (!(std::fabs(p.transform.scale.x) >= 1e-6f) || !(std::fabs(p.transform.scale.y) >= 1e-6f)) return std::nullopt;
  auto frame = latest_live_video_frame(*live, *p.captureId);
  if (!frame || !frame->pixels || frame->width == 0 || frame->height == 0) return std::nullopt;
  return frame;
}

// The device is checked before the registry so that a missing adapter is reported with its own
// message.
Status<> check_live_video_gpu() {
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{"Live video requires a GPU adapter: " + device.error()};
  const auto& registry = gpu::shared_gpu_registry();
  if (!registry.ok()) return Err{registry.error()};
  return ok_unit;
}

// The video and live cases return from inside the switch; only stills go on to the code after it.
Result<CpuEffectOutput> image_cpu(const CpuEffectCall& call, const ImageParameters& parameters) {
  switch (parameters.sourceKind) {
    case document::ImageSourceKind::Video: {
      if (!call.videos) return Err{std::string("video layers need the editor's video sources")};
      auto frame = video_layer_frame_at(parameters, *call.videos, call.timeline_time);
      // The layer has not started yet at this time, so the input is returned at its own size.
      if (!frame) return CpuEffectOutput{call.pixels, call.width, call.height};
      auto space = video_layer_color_space(call.images);
      if (!space.ok()) return Err{std::move(space).error()};
      auto pixels = render_video_layer_effect(call.pixels, call.width, call.height, parameters, *call.videos, *frame,
                                              {.scale = call.render_scale, .space = *space, .realtime = call.realtime});
      if (!pixels.ok()) return Err{std::move(pixels).error()};
      return CpuEffectOutput{std::move(*pixels), call.width, call.height};
    }
    case document::ImageSourceKind::Live: {
      auto frame = live_layer_frame(parameters, call.app);
      if (!frame) return CpuEffectOutput{call.pixels, call.width, call.height};
      // Checked only once there is a frame to draw, so a live layer with nothing to show succeeds
      // without a GPU even though the drawing below is on the CPU.
      if (auto gpu = check_live_video_gpu(); !gpu.ok()) return Err{gpu.error()};
      // Placed as a video frame is on this walk; the resident walk draws the same on the GPU.
      return CpuEffectOutput{composite_image_asset(call.pixels, call.width, call.height, *frame->pixels, frame->width,
                                                   frame->height, frame->width, frame->height, parameters.transform),
                             call.width, call.height};
    }
    case document::ImageSourceKind::Image:
      break;
  }
  if (!call.assets || !call.images) return Err{"No project canvas is loaded"};
  auto space = call.images->image_color_space();
  if (!space.ok()) return Err{std::move(space).error()};
  // The read can succeed and still hold no colour space. A still has no fallback profile, so this
  // ends in the same error as missing stores.
  if (!*space) return Err{"No project canvas is loaded"};
  auto pixels = render_image_effect(call.pixels, call.width, call.height, parameters, *call.assets, **space);
  if (!pixels.ok()) return Err{std::move(pixels).error()};
  return CpuEffectOutput{std::move(*pixels), call.width, call.height};
}

}  // namespace qv::effects
