#include "render/layer_mask.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "render/layer_blend.hpp"
#include "render/stack_queries.hpp"
#include "utils/siphash.hpp"

namespace qv {

namespace {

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
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) f(i);
  });
}

std::uint8_t mask_byte(const std::uint8_t* px, document::MaskInterpretation interpretation) {
  if (interpretation == document::MaskInterpretation::Alpha) return px[3];
  // Single precision in this order, truncated toward zero.
  const float luma = 0.2126f * float(px[0]) + 0.7152f * float(px[1]) + 0.0722f * float(px[2]);
  return std::uint8_t(std::min(luma * (float(px[3]) / 255.0f), 255.0f));
}

}  // namespace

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

Result<Bytes> render_mask_group_cpu(const document::MaskGroup& mask, std::uint32_t width, std::uint32_t height,
                                    const StackRenderContext& ctx, const Bytes* host, const MaskStackWalk& walk) {
  const std::vector<document::StackItem> children = collect_enabled_stack_items(mask.children, ctx.timeline_time);
  const std::size_t pixels = std::size_t(width) * height;
  if (children.empty()) return Bytes(pixels, mask.invert ? 255 : 0);

  StackRenderContext child = ctx;
  child.item_count = std::uint32_t(children.size());
  std::optional<RenderProgressReporter> progress;
  if (ctx.progress) progress = enter_progress_scope(*ctx.progress, "mask:" + mask.id);
  child.progress = progress ? &*progress : nullptr;

  const bool from_host = host && host->size() == pixels * 4 && mask.source == document::MaskSource::Image;
  std::string prefix = "mask-" + mask.id + "-";
  if (!from_host)
    prefix += "tr";
  else if (stack_caching_active(ctx))
    prefix += hex(mask_host_source_digest(width, height, *host)) + "-img";
  else
    prefix += "img-uncached";
  auto rendered =
      walk(children, make_cpu_layer_image(from_host ? *host : Bytes(pixels * 4, 0), width, height), child, prefix);
  if (!rendered.ok()) return Err{rendered.error()};
  if (rendered->width != width || rendered->height != height)
    return Err{"Mask group " + mask.id + " rendered at " + std::to_string(rendered->width) + "x" +
               std::to_string(rendered->height) + " but host mask expects " + std::to_string(width) + "x" +
               std::to_string(height)};
  const Bytes& rgba = *std::get<std::shared_ptr<const Bytes>>(rendered->pixels);
  Bytes out(pixels);
  for_each_index(pixels, [&](std::size_t i) {
    const std::uint8_t v = mask_byte(rgba.data() + i * 4, mask.interpretation);
    out[i] = mask.invert ? std::uint8_t(255 - v) : v;
  });
  return out;
}

Result<Bytes> apply_alpha_mask(Bytes image, std::uint32_t width, std::uint32_t height, const Bytes& mask) {
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (pixels > std::numeric_limits<std::size_t>::max() / 4) return Err{"Image byte count overflow"};
  if (image.size() < pixels * 4) return Err{"Image buffer too small"};
  if (mask.size() < pixels)
    return Err{"Alpha mask byte count " + std::to_string(mask.size()) + " is smaller than " + std::to_string(width) +
               "x" + std::to_string(height)};
  for_each_index(pixels, [&](std::size_t i) {
    std::uint8_t& a = image[i * 4 + 3];
    a = std::uint8_t((unsigned(mask[i]) * a + 127) / 255);
  });
  return image;
}

Result<Bytes> composite_masked_matte(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height,
                                     Bytes result, std::uint32_t width, std::uint32_t height, const Bytes& mask) {
  if (width != base_width || height != base_height)
    return Err{"Masked Matte effect dimensions " + std::to_string(width) + "x" + std::to_string(height) +
               " do not match input " + std::to_string(base_width) + "x" + std::to_string(base_height)};
  const std::uint64_t pixels = std::uint64_t(width) * height;
  if (pixels > std::numeric_limits<std::size_t>::max() / 4) return Err{"Masked Matte byte count overflow"};
  if (base.size() < pixels * 4 || result.size() < pixels * 4)
    return Err{"Masked Matte byte count mismatch: base=" + std::to_string(base.size()) +
               ", result=" + std::to_string(result.size()) + ", expected=" + std::to_string(pixels * 4)};
  if (mask.size() < pixels)
    return Err{"Masked Matte mask byte count " + std::to_string(mask.size()) + " is smaller than " +
               std::to_string(width) + "x" + std::to_string(height)};
  for_each_index(pixels * 4, [&](std::size_t i) {
    const unsigned m = mask[i / 4];
    result[i] = std::uint8_t(std::min((result[i] * m + base[i] * (255 - m) + 127) / 255, 255u));
  });
  return result;
}

bool item_is_matte(const document::StackItem& item) {
  const auto* effect = std::get_if<document::EffectDescriptor>(&item);
  return effect && effect->type == "matte";
}

Result<LayerImage> composite_masked_layer(const Bytes& base, std::uint32_t base_width, std::uint32_t base_height,
                                          Bytes output, std::uint32_t width, std::uint32_t height,
                                          const document::MaskGroup& mask, const LayerFields& f,
                                          const StackRenderContext& ctx, const MaskStackWalk& walk, bool matte) {
  auto bytes = render_mask_group_cpu(mask, width, height, ctx, &output, walk);
  if (!bytes.ok()) return Err{bytes.error()};
  auto masked = matte ? composite_masked_matte(base, base_width, base_height, std::move(output), width, height, *bytes)
                      : apply_alpha_mask(std::move(output), width, height, *bytes);
  if (!masked.ok()) return Err{masked.error()};
  auto out = composite_layer_cpu(base, base_width, base_height, std::move(*masked), width, height, f.opacity,
                                 f.blend_mode, matte ? f.force_over : true, f.channel_opacity);
  if (!out.ok()) return Err{out.error()};
  return make_cpu_layer_image(std::move(out->pixels), out->width, out->height);
}

}  // namespace qv
