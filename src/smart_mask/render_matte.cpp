/*
 * Makes a layer's matte during a render, or finds the one made earlier from the same content. A
 * request is checked, then its size, model, pins and pixels are hashed into a key, and the asset
 * id is derived from that key, so a hit in the store skips the models. On a miss the automatic or
 * the pinned pipeline runs, and its matte is encoded as PNG and registered. The budget then names
 * the older assets to erase. Store and budget both belong to the automatic runtime, for pinned
 * mattes as well.
 */
#include "smart_mask/render_matte.hpp"

#include <openssl/evp.h>

#include <cstring>

#include "logging/logging.hpp"
#include "smart_mask/automatic.hpp"
#include "smart_mask/pinned.hpp"
#include "smart_mask/sessions.hpp"

namespace qv::smart_mask {

namespace {

// Good for one digest: hex() finalises the context, so nothing may be added afterwards. The object
// owns the raw context and frees it in its destructor, so use it in place and do not copy it.
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(ctx_); }
  void add(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  void add(std::string_view s) { add(s.data(), s.size()); }
  // Bytes go in lowest first whatever the host's byte order, so 1920 (0x780) is hashed as 80 07 00
  // 00.
  void add_u32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    add(b, 4);
  }
  // Hashes the exact bits, so floats that differ only in the last place give different digests.
  void add_f32(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    add_u32(bits);
  }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char* digits = "0123456789abcdef";
    std::string s;
    // High half of the byte first: 0x3f becomes "3f", and the 16 bytes of an MD5 become 32 digits.
    for (unsigned i = 0; i < len; ++i) s += {digits[md[i] >> 4], digits[md[i] & 15]};
    return s;
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string md5_hex(std::string_view s) {
  Md5 m;
  m.add(s);
  return m.hex();
}

// An absent and an empty model id both fall back to the default of the region mode, so they lead
// to the same key.
std::string effective_model_id(const effects::SmartMaskParameters& p) {
  if (p.regionMode == effects::SmartMaskRegionMode::Sam)
    return p.samModelId && !p.samModelId->empty() ? *p.samModelId : std::string(kSamModelId);
  return p.modelId && !p.modelId->empty() ? *p.modelId : std::string(kAutoModelId);
}

Result<Matte> compute_auto_render_matte(const Bytes& rgba, std::uint32_t w, std::uint32_t h, SmartMaskRuntime& rt,
                                        const std::shared_ptr<SmartMaskCancelToken>& token) {
  auto manifest = load_birefnet_manifest(rt.locations);
  if (!manifest.ok()) return Err{std::move(manifest).error()};
  auto file = find_birefnet_model_file(rt.locations, *manifest);
  if (!file.ok()) return Err{std::move(file).error()};
  const BirefnetInput in = prepare_birefnet_input(rgba, w, h, *manifest);
  auto out = run_smart_mask_session(rt, *manifest, *file, in.values, token);
  if (!out.ok()) return Err{std::move(out).error()};
  return birefnet_output_to_matte(*out, in, *manifest, w, h);
}

Result<Matte> compute_sam_render_matte(const std::vector<effects::SmartMaskSamPrompt>& prompts, const Bytes& rgba,
                                       std::uint32_t w, std::uint32_t h, SmartMaskSamRuntime& rt,
                                       const std::shared_ptr<SmartMaskCancelToken>& token) {
  auto manifest = load_efficientsam_manifest(rt.locations);
  if (!manifest.ok()) return Err{std::move(manifest).error()};
  auto files = find_efficientsam_model_files(rt.locations, *manifest);
  if (!files.ok()) return Err{std::move(files).error()};
  const SamEncoderInput in = prepare_efficientsam_input(rgba, w, h, manifest->maxInputDimension);
  auto emb = run_efficientsam_encoder(rt, *manifest, files->first, files->second, in, token);
  if (!emb.ok()) return Err{std::move(emb).error()};
  // The embedding stays in this call and is not written to rt.embedding here. The fields are
  // filled by position, encoder size before source size; all four are the same type, so a swap
  // would still compile.
  const SamImageEmbedding local{"", manifest->id, emb->shape, emb->values, in.width, in.height, w, h};
  auto mask = run_efficientsam_decoder(rt, *manifest, files->first, files->second, local, prompts, token);
  if (!mask.ok()) return Err{std::move(mask).error()};
  return sam_mask_to_matte(*mask, w, h);
}

}  // namespace

std::string render_matte_digest(const effects::SmartMaskParameters& p, const Bytes& rgba, std::uint32_t width,
                                std::uint32_t height, std::string_view model_id) {
  Md5 m;
  m.add("quorvane-smart-mask-render-v1");
  m.add_u32(width);
  m.add_u32(height);
  m.add(model_id);
  if (p.regionMode == effects::SmartMaskRegionMode::Sam) {
    m.add("sam");
    // Pins are hashed in list order, so the same pins in another order give another key.
    for (const auto& pr : p.samPrompts) {
      // Clamping before hashing lets pins beyond the edge share a key with pins on it: x = 1.2
      // hashes like x = 1.0.
      m.add_f32(std::clamp(pr.x, 0.0f, 1.0f));
      m.add_f32(std::clamp(pr.y, 0.0f, 1.0f));
      m.add(pr.op == effects::SmartMaskPromptOp::Subtract ? std::string_view("subtract") : std::string_view("add"));
    }
  } else {
    m.add("auto");
  }
  m.add(rgba.data(), rgba.size());
  return m.hex();
}

// Does its best only: if the store cannot be locked it returns without erasing and reports
// nothing. The empty check spares the lock when nothing was evicted.
void remove_assets(AssetStore& store, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  auto lock = store.entries->lock();
  if (!lock.ok()) return;
  for (const auto& id : ids) (**lock).erase(id);
}

Result<std::optional<SmartMaskRenderMatte>> render_smart_mask_matte(const effects::SmartMaskParameters& p,
                                                                    const Bytes& rgba, std::uint32_t width,
                                                                    std::uint32_t height, SmartMaskRuntime& automatic,
                                                                    SmartMaskSamRuntime& pinned,
                                                                    std::function<bool()> cancelled) {
  const bool sam = p.regionMode == effects::SmartMaskRegionMode::Sam;
  // Nothing to make is not an error: the caller gets an empty optional, while bad input below gets
  // an Err.
  if (width == 0 || height == 0 || !p.autoRegenerate || (sam && p.samPrompts.empty()))
    return std::optional<SmartMaskRenderMatte>();
  const std::uint64_t pixels = std::uint64_t(width) * height;
  // Keeps pixels * 4 from wrapping in 64 bits: 2^62 pixels times 4 would be 2^64, which wraps to
  // 0, and an empty buffer would pass the length check below.
  if (pixels >= (1ull << 62))
    return Err{"SMART_MASK_INPUT:invalid render dimensions " + std::to_string(width) + "x" + std::to_string(height)};
  if (rgba.size() != pixels * 4)
    return Err{"SMART_MASK_INPUT:render buffer length " + std::to_string(rgba.size()) + " != " +
               std::to_string(width) + "x" + std::to_string(height) + "x4 (" + std::to_string(pixels * 4) + ")"};
  const std::string model = effective_model_id(p);
  if (sam && model != kSamModelId) return Err{"SMART_MASK_SAM_UNSUPPORTED:unknown SAM model id " + model};
  if (!sam && model != kAutoModelId) return Err{"SMART_MASK_UNSUPPORTED:unknown Smart Mask model id " + model};
  // The model id is settled before this, since it is part of the digest. The asset id hashes the
  // whole key once more, so equal inputs always lead to the same id.
  const std::string key = "render:smart-mask:" + render_matte_digest(p, rgba, width, height, model);
  const std::string digest2 = md5_hex(key);
  const std::string id = "asset-" + digest2;
  AssetStore& store = *automatic.render_mattes;
  if (auto meta = asset_meta_from_store(store, id)) {
    // Marks the matte as just used, so that the next eviction prefers others.
    automatic.render_budget.touch(id);
    return std::optional(SmartMaskRenderMatte{std::move(*meta), key, model});
  }
  std::shared_ptr<SmartMaskCancelToken> token;
  // Without a test of the render's own the token stays null, which the session code accepts as a
  // run that cannot be cancelled.
  if (cancelled) {
    token = std::make_shared<SmartMaskCancelToken>();
    token->also_cancelled = std::move(cancelled);
  }
  auto matte = sam ? compute_sam_render_matte(p.samPrompts, rgba, width, height, pinned, token)
                   : compute_auto_render_matte(rgba, width, height, automatic, token);
  if (!matte.ok()) return Err{std::move(matte).error()};
  auto png = encode_matte_png(*matte);
  if (!png.ok()) return Err{std::move(png).error()};
  // The size is read now because the bytes are moved into the store by the next call.
  const std::uint64_t bytes = png->size();
  auto meta = register_asset_bytes(store, id, std::move(*png), "smart-mask-render-" + digest2 + ".png", "image/png",
                                   matte->width, matte->height, true, std::nullopt);
  if (!meta.ok()) return Err{asset_add_failed(meta.error())};
  // Runs after the registration and never names the asset just admitted, so the matte returned
  // below is not the one evicted.
  remove_assets(store, automatic.render_budget.admit(id, bytes));
  log::info("quorvane::smart_mask", "Smart Mask render-time matte asset stored",
            {{"model_id", model},
             {"asset_id", id},
             {"width", std::to_string(meta->width)},
             {"height", std::to_string(meta->height)},
             {"mode", sam ? "sam" : "auto"}});
  return std::optional(SmartMaskRenderMatte{std::move(*meta), key, model});
}

}  // namespace qv::smart_mask
