#include "effects/primitive/image_layer.hpp"

#include "effects/image_composite.hpp"
#include "image/color_convert.hpp"
#include "image/decode.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"
#include "logging/logging.hpp"
#include "state/image_state.hpp"

namespace qv::effects {

namespace {

constexpr std::string_view kTarget = "quorvane::effects::image";

Result<SharedAssetImage> decode_in_profile(const Bytes& bytes, CanvasColorSpace profile) {
  const auto format = image::identify_image_format(bytes, "");
  if (!format) return Err{"Couldn't probe image format: Unrecognised image format"};
  auto decoded = image::decode_image_bytes(bytes, *format);
  if (!decoded.ok()) return Err{std::move(decoded).error()};
  auto& d = *decoded;
  // The same conversion the opened image takes, so the base layer matches the canvas.
  Status<> converted = d.cicp ? image::convert_rgba_from_cicp(d.pixels, *d.cicp, profile)
                              : image::convert_rgba_from_icc_profile(d.pixels, d.icc, profile);
  if (!converted.ok()) return Err{converted.error()};
  return SharedAssetImage(std::make_shared<const AssetImage>(AssetImage{std::move(d.pixels), d.width, d.height}));
}

}  // namespace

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
    e.last_used = store.next_stamp();
    if (e.staged && e.staged->profile == profile) return e.staged->image;
    if (!is_raster_mime(e.mime)) return Err{"This asset is not a raster image"};
    bytes = e.bytes;
    digest = e.sha256;
  }
  // Decoding runs without the lock; the digest tells whether the entry was replaced meanwhile.
  auto image = decode_in_profile(bytes ? *bytes : Bytes(), profile);
  if (!image.ok()) return image;
  auto lock = store.entries->lock();
  if (!lock.ok()) return Err{lock.error()};
  if (auto it = (**lock).find(asset_id); it != (**lock).end()) {
    AssetEntry& e = it->second;
    if (e.sha256 != digest) return Err{"The image asset changed while it was being decoded"};
    // The layer's decode lives in the staged slot, which never coexists with the plain decode.
    e.decoded.reset();
    e.staged = StagedAssetImage{profile, *image};
    e.last_used = store.next_stamp();
    trim_asset_caches(**lock, asset_id);
  }
  return image;
}

Result<Bytes> render_image_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const ImageParameters& p, AssetStore& store, CanvasColorSpace profile) {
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
  return composite_image_asset(pixels, width, height, image.pixels, image.width, image.height, image.width,
                               image.height, t);
}

Result<CpuEffectOutput> image_cpu(const CpuEffectCall& call, const ImageParameters& parameters) {
  switch (parameters.sourceKind) {
    case document::ImageSourceKind::Video:
      return Err{"video layers are not available in this build yet"};
    // Live capture is not built; the layer passes through unchanged.
    case document::ImageSourceKind::Live:
      return CpuEffectOutput{call.pixels, call.width, call.height};
    case document::ImageSourceKind::Image:
      break;
  }
  if (!call.assets || !call.images) return Err{"No project canvas is loaded"};
  auto space = call.images->image_color_space();
  if (!space.ok()) return Err{std::move(space).error()};
  if (!*space) return Err{"No project canvas is loaded"};
  auto pixels = render_image_effect(call.pixels, call.width, call.height, parameters, *call.assets, **space);
  if (!pixels.ok()) return Err{std::move(pixels).error()};
  return CpuEffectOutput{std::move(*pixels), call.width, call.height};
}

}  // namespace qv::effects
