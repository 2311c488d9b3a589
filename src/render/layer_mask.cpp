/*
 * Turns a mask group into one byte a pixel and applies it to a layer. The group's enabled children
 * are drawn by a walk the caller supplies, in render_mask_stack, and the picture is then read as
 * alpha or luminance. One route writes those bytes into a buffer that apply_alpha_mask and
 * composite_masked_matte can take; the other, composite_masked_layer, reads the picture directly
 * and makes no such buffer. The pixel loops index without bounds checks, so the size checks have
 * to run before them.
 */
#include "render/layer_mask.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "gpu/context.hpp"
#include "render/layer_blend.hpp"
#include "render/stack_queries.hpp"
#include "render/walk_spare.hpp"
#include "state/layer_images.hpp"
#include "utils/siphash.hpp"

namespace qv {

namespace {

// Digits come out lowest first and go in at the front, so there are no leading zeros: 47 gives
// "f", then "2f". The do-while runs once even for 0, which gives "0" and not an empty string.
std::string hex(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return out;
}

// f(i) for every i below n, in bands across the pool.
template <class F>
void for_each_index(std::size_t n, F f) {
  // A range of 16384 indices or fewer is not split. Larger ones may run on several threads at
  // once, so f may write only what belongs to its own index.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) f(i);
  });
}

// Throws std::bad_variant_access when the image holds GPU pixels, so use it only after a check or
// on a walk that returns CPU bytes. The reference is good only while something still owns the
// bytes.
const Bytes& cpu_bytes(const LayerImage& image) { return *std::get<std::shared_ptr<const Bytes>>(image.pixels); }

// The host's bytes for its digest: its own, or read back from the GPU.
Result<std::shared_ptr<const Bytes>> host_bytes_for_key(const LayerImage& host) {
  // A CPU host shares its pointer, so nothing is copied and no GPU device is asked for; only the
  // readback needs one.
  if (!layer_image_is_gpu(host)) return std::get<std::shared_ptr<const Bytes>>(host.pixels);
  const auto& device = gpu::shared_gpu_device();
  if (!device.ok()) return Err{device.error()};
  return layer_image_to_cpu(host, **device);
}

// Luminance is scaled by the pixel's own alpha, so a fully transparent pixel reads 0 whatever its
// colour. Pure red (255, 0, 0) has a luma of 54.213: it reads 54 when opaque and 27 at alpha 128.
std::uint8_t mask_byte(const std::uint8_t* px, document::MaskInterpretation interpretation) {
  if (interpretation == document::MaskInterpretation::Alpha) return px[3];
  // Single precision in this order, truncated toward zero.
  const float luma = 0.2126f * float(px[0]) + 0.7152f * float(px[1]) + 0.0722f * float(px[2]);
  return std::uint8_t(std::min(luma * (float(px[3]) / 255.0f), 255.0f));
}

}  // namespace

// The field order and both length writes shape the digest. Changing any of them gives the same
// pixels another key, so masks cached under the earlier key are no longer found.
std::uint64_t mask_host_source_digest(std::uint32_t width, std::uint32_t height, const Bytes& host) {
  SipHasher h = SipHasher::sip13();
  h.write_text("mask-host-source-v1");
  h.write_u32(width);
  h.write_u32(height);
  h.write_u64(host.size());
  h.write_u64(host.size());
  h.write(host.data(), host.size());
  return h.finish();
}

Result<LayerImage> render_mask_stack(const document::MaskGroup& mask, std::span<const document::StackItem> children,
                                     std::uint32_t width, std::uint32_t height, const StackRenderContext& ctx,
                                     const LayerImage* host, const MaskStackWalk& walk) {
  const std::size_t pixels = std::size_t(width) * height;
  // The children get a copy of the context with their own item count, so their progress is
  // measured against the mask's stack and not the outer one. The local reporter must outlive the
  // walk, because the copy points at it.
  StackRenderContext child = ctx;
  child.item_count = std::uint32_t(children.size());
  std::optional<RenderProgressReporter> progress;
  if (ctx.progress) progress = enter_progress_scope(*ctx.progress, "mask:" + mask.id);
  child.progress = progress ? &*progress : nullptr;

  // A host that fails any of these tests is no error: the children then start from transparent
  // pixels. The byte length can be checked only for a CPU host; a GPU host is accepted on its
  // width and height.
  const bool from_host = host && host->width == width && host->height == height &&
                         (layer_image_is_gpu(*host) || cpu_bytes(*host).size() == pixels * 4) &&
                         mask.source == document::MaskSource::Image;
  // The prefix separates cached child renders by what they were drawn on. A transparent start is
  // always the same, so "tr" is enough, while a host adds its digest, as in "mask-a-2f-img", so
  // that changed pixels miss the old entries. Without caching the digest is skipped, and with it a
  // possible GPU readback.
  std::string prefix = "mask-" + mask.id + "-";
  if (!from_host) {
    prefix += "tr";
  } else if (stack_caching_active(ctx)) {
    auto bytes = host_bytes_for_key(*host);
    if (!bytes.ok()) return Err{bytes.error()};
    prefix += hex(mask_host_source_digest(width, height, **bytes)) + "-img";
  } else {
    prefix += "img-uncached";
  }
  // The host is shared with the walk, not copied: the walk's effects write new images.
  auto rendered =
      walk(children, from_host ? *host : make_cpu_layer_image(Bytes(pixels * 4, 0), width, height), child, prefix);
  if (!rendered.ok()) return rendered;
  // Children can change the picture's size. The readers index it by the mask's width and height,
  // so a different size must end here as an error.
  if (rendered->width != width || rendered->height != height)
    return Err{"Mask group " + mask.id + " rendered at " + std::to_string(rendered->width) + "x" +
               std::to_string(rendered->height) + " but host mask expects " + std::to_string(width) + "x" +
               std::to_string(height)};
  return rendered;
}

namespace {

// The mask byte of pixel i, read from the rendered RGBA where it is used: no byte mask is made
// between the render and the composite. No RGBA is the mask of a group with nothing to draw.
struct MaskReader {
  // Borrowed: the image that owns these bytes must stay alive and unchanged while the reader is in
  // use.
  const std::uint8_t* rgba;
  document::MaskInterpretation interpretation;
  bool invert;
  // Inversion comes last, so it also covers the case without a picture: 0 normally, 255 when
  // inverted. A read value of 54 becomes 201.
  std::uint8_t operator()(std::size_t i) const {
    const std::uint8_t v = rgba ? mask_byte(rgba + i * 4, interpretation) : 0;
    return invert ? std::uint8_t(255 - v) : v;
  }
};

// The size checks of the two masked forms; the mask's length is the caller's to check.
Status<> check_masked_image(const Bytes& image, std::uint32_t width, std::uint32_t height) {
  // The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32. The limit is
  // divided by 4 so that the later pixels * 4 cannot overflow either. A buffer longer than needed
  // passes.
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (pixels > std::numeric_limits<std::size_t>::max() / 4) return Err{"Image byte count overflow"};
  if (image.size() < pixels * 4) return Err{"Image buffer too small"};
  return ok_unit;
}

Status<> check_masked_matte(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height, const Bytes& result,
                            std::uint32_t width, std::uint32_t height) {
  // The mix pairs pixels at the same offset in both images, so equal byte counts are not enough:
  // the width and height must match too.
  if (width != base_width || height != base_height)
    return Err{"Masked Matte effect dimensions " + std::to_string(width) + "x" + std::to_string(height) +
               " do not match input " + std::to_string(base_width) + "x" + std::to_string(base_height)};
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (pixels > std::numeric_limits<std::size_t>::max() / 4) return Err{"Masked Matte byte count overflow"};
  if (base.size() < pixels * 4 || result.size() < pixels * 4)
    return Err{"Masked Matte byte count mismatch: base=" + std::to_string(base.size()) +
               ", result=" + std::to_string(result.size()) + ", expected=" + std::to_string(pixels * 4)};
  return ok_unit;
}

// Works in place and leaves the colour channels alone. Adding 127 before the division rounds to
// nearest: mask 128 on alpha 200 gives 25727 / 255 = 100. Mask 255 keeps the alpha exactly and 0
// clears it. The mask is any callable from index to byte, so a byte buffer and a MaskReader both
// fit.
template <class Mask>
void multiply_alpha(Bytes& image, std::size_t pixels, const Mask& mask) {
  for_each_index(pixels, [&](std::size_t i) {
    std::uint8_t& a = image[i * 4 + 3];
    a = std::uint8_t((unsigned(mask(i)) * a + 127) / 255);
  });
}

// Mixes all four channels, alpha included, into the result's own buffer. Mask 255 keeps the result
// and 0 restores the base; with result 200, base 100 and mask 64 the sum is 12800 + 19100 + 127 =
// 32027, which gives 125.
template <class Mask>
void mix_with_base(const Bytes& base, Bytes& result, std::size_t pixels, const Mask& mask) {
  for_each_index(pixels, [&](std::size_t i) {
    const unsigned m = mask(i);
    for (std::size_t c = i * 4; c < i * 4 + 4; ++c)
      result[c] = std::uint8_t(std::min((result[c] * m + base[c] * (255 - m) + 127) / 255, 255u));
  });
}

}  // namespace

Result<Bytes> render_mask_group_cpu(const document::MaskGroup& mask, std::uint32_t width, std::uint32_t height,
                                    const StackRenderContext& ctx, const Bytes* host, const MaskStackWalk& walk) {
  const std::vector<document::StackItem> children = collect_enabled_stack_items(mask.children, ctx.timeline_time);
  const std::size_t pixels = std::size_t(width) * height;
  // With nothing to draw the walk is not called, and the constant fill equals what MaskReader
  // gives without a picture.
  if (children.empty()) return Bytes(pixels, mask.invert ? 255 : 0);
  // Only a host the children draw on is copied into an image.
  const bool drawn_on = host && host->size() == pixels * 4 && mask.source == document::MaskSource::Image;
  const std::optional<LayerImage> host_image =
      drawn_on ? std::optional(make_cpu_layer_image(*host, width, height)) : std::nullopt;
  auto rgba = render_mask_stack(mask, children, width, height, ctx, host_image ? &*host_image : nullptr, walk);
  if (!rgba.ok()) return Err{rgba.error()};
  // The walk must have returned CPU bytes, or cpu_bytes throws. The reader points into rgba, which
  // stays alive until the loop is done.
  const MaskReader read{cpu_bytes(*rgba).data(), mask.interpretation, mask.invert};
  Bytes out(pixels);
  for_each_index(pixels, [&](std::size_t i) { out[i] = read(i); });
  return out;
}

Result<Bytes> apply_alpha_mask(Bytes image, std::uint32_t width, std::uint32_t height, const Bytes& mask) {
  if (auto s = check_masked_image(image, width, height); !s.ok()) return Err{s.error()};
  const std::size_t pixels = std::size_t(width) * height;
  // A longer mask is accepted and its tail ignored; a shorter one would be read past its end by
  // the loop.
  if (mask.size() < pixels)
    return Err{"Alpha mask byte count " + std::to_string(mask.size()) + " is smaller than " + std::to_string(width) +
               "x" + std::to_string(height)};
  multiply_alpha(image, pixels, [&](std::size_t i) { return mask[i]; });
  return image;
}

Result<Bytes> composite_masked_matte(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height,
                                     Bytes result, std::uint32_t width, std::uint32_t height, const Bytes& mask) {
  if (auto s = check_masked_matte(base, base_width, base_height, result, width, height); !s.ok()) return Err{s.error()};
  const std::size_t pixels = std::size_t(width) * height;
  if (mask.size() < pixels)
    return Err{"Masked Matte mask byte count " + std::to_string(mask.size()) + " is smaller than " +
               std::to_string(width) + "x" + std::to_string(height)};
  mix_with_base(base, result, pixels, [&](std::size_t i) { return mask[i]; });
  return result;
}

bool item_is_matte(const document::StackItem& item) {
  // Groups, portals and 3D scenes give a null pointer here and so never count as mattes.
  const auto* effect = std::get_if<document::EffectDescriptor>(&item);
  return effect && effect->type == "matte";
}

Result<LayerImage> composite_masked_layer(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height,
                                          Bytes output, std::uint32_t width, std::uint32_t height,
                                          const document::MaskGroup& mask, const LayerFields& f,
                                          const StackRenderContext& ctx, const MaskStackWalk& walk, bool matte) {
  const std::vector<document::StackItem> children = collect_enabled_stack_items(mask.children, ctx.timeline_time);
  // The output moves into an image so that the children can start from it without a copy. With no
  // enabled child, rgba stays empty and the mask reads 0 everywhere, or 255 when inverted.
  LayerImage host = make_cpu_layer_image(std::move(output), width, height);
  std::optional<LayerImage> rgba;
  if (!children.empty()) {
    auto rendered = render_mask_stack(mask, children, width, height, ctx, &host, walk);
    if (!rendered.ok()) return Err{rendered.error()};
    rgba = std::move(*rendered);
  }
  // The layer's bytes come back from the mask walk unless something there kept them.
  std::optional<Bytes> own = take_sole_cpu_bytes(std::move(host));
  // If another owner still holds the bytes, they are copied, because the steps below write in
  // place. This reads host after the move, so it relies on a declined take leaving the pixels
  // there.
  Bytes pixels = own ? std::move(*own) : *std::get<std::shared_ptr<const Bytes>>(host.pixels);
  const MaskReader read{rgba ? cpu_bytes(*rgba).data() : nullptr, mask.interpretation, mask.invert};
  const std::size_t count = std::size_t(width) * height;
  // The composite can read only an alpha channel, so a luminance mask has to be multiplied in
  // beforehand. So does a group without a picture: a null RgbaAlphaMask masks nothing, whereas an
  // empty group must read 0. A matte's mask is used up by the mix.
  const bool reads_alpha = !matte && read.rgba && mask.interpretation == document::MaskInterpretation::Alpha;
  if (matte) {
    if (auto s = check_masked_matte(base, base_width, base_height, pixels, width, height); !s.ok())
      return Err{s.error()};
    mix_with_base(base, pixels, count, read);
  } else {
    if (auto s = check_masked_image(pixels, width, height); !s.ok()) return Err{s.error()};
    // The rendered alpha is read by the composite itself, which multiplies as it goes.
    if (!reads_alpha) multiply_alpha(pixels, count, read);
  }
  // Any layer but a matte is forced over the base, since a normal layer at full opacity would
  // otherwise be returned as it is and the base would not show where the mask removed it. A matte
  // already has the base mixed in and keeps its own setting.
  auto out = composite_layer_cpu(base, base_width, base_height, std::move(pixels), width, height, f.opacity,
                                 f.blend_mode, matte ? f.force_over : true, f.channel_opacity,
                                 reads_alpha ? RgbaAlphaMask{read.rgba, mask.invert} : RgbaAlphaMask{});
  // The mask's picture is spent: the walk's next effect may write into it.
  if (rgba) return_to_offer(std::move(*rgba));
  // Checked only after the mask's picture is handed back, so a failed composite returns it too.
  // The handover itself cannot move above the composite, which may still be reading that picture.
  if (!out.ok()) return Err{out.error()};
  return make_cpu_layer_image(std::move(out->pixels), out->width, out->height);
}

}  // namespace qv
