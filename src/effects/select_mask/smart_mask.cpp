/*
 * Turns a stored matte into an 8-bit selection, applies it to an RGBA layer, and reads the
 * effect's settings from JSON. run_smart_mask_effect hands the call's pixels, size and asset store
 * to apply_smart_mask_effect, which loads the matte, reduces it to luminance, resizes it if needed
 * and maps it to one selection byte per pixel. That plane is changed in place by clean_up_regions
 * and then by feather_alpha; the order matters because the cleanup zeroes bytes below 128 and
 * would cut a feathered edge in half. The plane ends as a grey picture, a colour blend or a factor
 * on the layer's alpha.
 */
#include "effects/select_mask/smart_mask.hpp"

#include <array>
#include <cmath>

#include "effects/effect_call.hpp"
#include "image/lanczos_resize.hpp"
#include "logging/logging.hpp"
#include "state/asset_store.hpp"

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The pointer only selects the overload and is never read. make_enum is given no enumerator
// values, so the words stand in enumerator order.
const json::EnumDesc& enum_desc(const SmartMaskPolarity*) {
  static const json::EnumDesc d = json::make_enum("SmartMaskPolarity", {"foreground", "background"});
  return d;
}

const json::EnumDesc& enum_desc(const SmartMaskRegionMode*) {
  static const json::EnumDesc d = json::make_enum("SmartMaskRegionMode", {"all", "click", "sam"});
  return d;
}

// Each key text is paired with a member pointer, so a member can be renamed without changing the
// JSON key.
const json::RecordDesc& record_desc(const SmartMaskParameters*) {
  using R = SmartMaskParameters;
  static const json::RecordDesc d = json::record<R>(
      "SmartMaskParameters",
      {json::field<&R::modelId>("modelId").defaulted(), json::field<&R::samModelId>("samModelId").defaulted(),
       json::field<&R::assetId>("assetId").defaulted(), json::field<&R::autoRegenerate>("autoRegenerate").defaulted(),
       json::field<&R::lastCacheKey>("lastCacheKey").defaulted(), json::field<&R::mode>("mode").defaulted(),
       json::field<&R::inactiveBehavior>("inactiveBehavior").defaulted(),
       json::field<&R::polarity>("polarity").defaulted(), json::field<&R::threshold>("threshold").defaulted(),
       json::field<&R::softness>("softness").defaulted(), json::field<&R::featherPx>("featherPx").defaulted(),
       json::field<&R::cleanupRadiusPx>("cleanupRadiusPx").defaulted(),
       json::field<&R::fillColor>("fillColor").defaulted(), json::field<&R::invert>("invert").defaulted(),
       json::field<&R::regionMode>("regionMode").defaulted(), json::field<&R::regions>("regions").defaulted(),
       json::field<&R::samPrompts>("samPrompts").defaulted()});
  return d;
}

// Threshold and softness may come back out of range; apply_smart_mask_effect clamps them when it
// runs.
Result<SmartMaskParameters, json::JsonError> smart_mask_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SmartMaskParameters>(parameters);
}

}  // namespace qv::effects

namespace qv::effects {

namespace {

Bytes smart_mask_white(std::size_t n) { return Bytes(n * 4, 255); }

std::uint8_t smart_mask_byte(float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Bad digits cost only their own channel: "#zz8040" gives 255, 128, 64, since the fallback is red
// channel by channel. Fewer than six characters after the leading '#' signs give plain red, and
// characters past the sixth are ignored.
std::array<std::uint8_t, 3> smart_mask_fill_colour(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return {255, 0, 0};
  const std::uint8_t fallback[3] = {255, 0, 0};
  std::array<std::uint8_t, 3> out{};
  for (int c = 0; c < 3; ++c) {
    std::string_view pair = text.substr(std::size_t(c) * 2, 2);
    int v = 0;
    bool okay = true;
    for (std::size_t i = 0; i < 2; ++i) {
      const char ch = pair[i];
      int d;
      // A '+' in first place is skipped as a sign, so "+f" reads as 15.
      if (ch >= '0' && ch <= '9')
        d = ch - '0';
      else if (ch >= 'a' && ch <= 'f')
        d = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F')
        d = ch - 'A' + 10;
      else if (ch == '+' && i == 0)
        continue;
      else {
        okay = false;
        break;
      }
      v = v * 16 + d;
    }
    out[c] = okay ? std::uint8_t(v) : fallback[c];
  }
  return out;
}

// Separable Gaussian on one byte plane, borders repeated, rounded back to bytes.
void feather_alpha(std::vector<std::uint8_t>& a, std::uint32_t w, std::uint32_t h, float sigma) {
  // The kernel length grows with sigma and is forced odd so that it has a centre: sigma 1 gives
  // 4.33, cut to 4, then 5 taps and r = 2. The minimum is 3 taps.
  int len = int(std::max(2.0f * ((sigma - 0.8f) / 0.3f + 1.0f) + 1.0f, 3.0f)) | 1;
  const int r = len / 2;
  std::vector<float> k(static_cast<std::size_t>(len));
  float sum = 0;
  for (int i = 0; i < len; ++i) sum += k[std::size_t(i)] = std::exp(-float((i - r) * (i - r)) / (2 * sigma * sigma));
  // Weights that sum to 1 keep flat areas at their value.
  for (float& v : k) v /= sum;
  // The horizontal pass stays in floats, so rounding to bytes happens once, after the vertical
  // pass.
  std::vector<float> tmp(a.size()), src(a.begin(), a.end());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -r; i <= r; ++i) {
        const int xx = std::clamp(int(x) + i, 0, int(w) - 1);
        acc += k[std::size_t(i + r)] * src[std::size_t(y) * w + std::size_t(xx)];
      }
      tmp[std::size_t(y) * w + x] = acc;
    }
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -r; i <= r; ++i) {
        const int yy = std::clamp(int(y) + i, 0, int(h) - 1);
        acc += k[std::size_t(i + r)] * tmp[std::size_t(yy) * w + x];
      }
      a[std::size_t(y) * w + x] = smart_mask_byte(acc);
    }
}

// Drops selected islands and fills enclosed holes smaller than a disc of the given radius. Radius
// 1 gives an area of 4, so components of up to 3 pixels go.
void clean_up_regions(std::vector<std::uint8_t>& a, std::uint32_t w, std::uint32_t h, float radius) {
  const float area = std::ceil(radius * radius * 3.1415927f);
  // No component has fewer than one pixel, so an area of 1 changes nothing; the negated test also
  // stops on NaN.
  if (!(area >= 2)) return;
  const std::size_t n = a.size();
  std::vector<std::uint8_t> map(n);
  for (std::size_t i = 0; i < n; ++i) map[i] = a[i] >= 128;
  // Islands go first, so a hole is measured after any specks inside it have joined it. Each pass
  // needs its own visited plane because the first one changes the map.
  for (std::uint8_t sought : {std::uint8_t(1), std::uint8_t(0)}) {
    std::vector<std::uint8_t> visited(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (visited[i] || map[i] != sought) continue;
      auto [region, border] = flood_fill_component(map, w, h, i, sought, visited);
      if (float(region.size()) >= area) continue;
      // A small unselected region that touches the border is open to the outside rather than a
      // hole, so it stays unselected.
      if (sought == 1)
        for (std::size_t p : region) map[p] = 0;
      else if (!border)
        for (std::size_t p : region) map[p] = 1;
    }
  }
  // Selected pixels keep their soft value and filled holes become 255, but the rest drops to 0
  // even where no region was removed: 200 stays 200, 100 becomes 0.
  for (std::size_t i = 0; i < n; ++i) a[i] = map[i] ? (a[i] >= 128 ? a[i] : 255) : 0;
}

}  // namespace

// The region vector doubles as the queue: head moves through it while new cells are appended. The
// seed is taken without a check, so the caller must pass an unvisited cell that holds the sought
// value, and `visited` must be as long as `map`.
std::pair<std::vector<std::size_t>, bool> flood_fill_component(const std::vector<std::uint8_t>& map,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::size_t seed, std::uint8_t sought,
                                                               std::vector<std::uint8_t>& visited) {
  std::vector<std::size_t> region;
  bool border = false;
  visited[seed] = 1;
  region.push_back(seed);
  for (std::size_t head = 0; head < region.size(); ++head) {
    const std::size_t p = region[head];
    const std::uint32_t x = std::uint32_t(p % width), y = std::uint32_t(p / width);
    if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) border = true;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy) continue;
        // Signed 64-bit coordinates let a step left of column 0 become -1 and fail the range test
        // instead of wrapping.
        const std::int64_t nx = std::int64_t(x) + dx, ny = std::int64_t(y) + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const std::size_t q = std::size_t(ny) * width + std::size_t(nx);
        if (visited[q] || map[q] != sought) continue;
        // Marking a cell when it is queued, not when it is read, keeps it from entering the region
        // twice through different neighbours.
        visited[q] = 1;
        region.push_back(q);
      }
  }
  return {std::move(region), border};
}

// Gives exactly width x height RGBA pixels: opaque white for "reveal" or when the input is too
// short to copy, otherwise the layer unchanged with surplus bytes cut off.
Bytes smart_mask_inactive_output(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                 std::string_view inactive_behavior) {
  const std::size_t n = std::size_t(width) * height;
  if (inactive_behavior == "reveal" || pixels.size() < n * 4) return smart_mask_white(n);
  return Bytes(pixels.begin(), pixels.begin() + std::ptrdiff_t(n * 4));
}

Bytes apply_smart_mask_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                              const SmartMaskParameters& p, AssetStore* store) {
  if (width == 0 || height == 0) return {};
  const std::size_t n = std::size_t(width) * height;
  // The sam mode without prompts is inactive even if an asset is still recorded.
  if ((p.regionMode == SmartMaskRegionMode::Sam && p.samPrompts.empty()) || !p.assetId)
    return smart_mask_inactive_output(pixels, width, height, p.inactiveBehavior);
  SharedAssetImage matte = store ? load_decoded_asset_image(*store, *p.assetId) : nullptr;
  if (!matte) {
    log::warn("quorvane::effects::smart_mask", "Smart Select matte asset missing; using inactive output",
              {{"asset_id", *p.assetId}});
    return smart_mask_inactive_output(pixels, width, height, p.inactiveBehavior);
  }
  // One luminance plane (a grey matte decodes to equal channels), fitted to the layer.
  Bytes grey = matte->pixels;
  for (std::size_t i = 0; i < std::size_t(matte->width) * matte->height; ++i) {
    const std::uint8_t* q = matte->pixels.data() + i * 4;
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays exactly 255.
    const std::uint8_t l = std::uint8_t((q[0] * 299u + q[1] * 587u + q[2] * 114u + 500u) / 1000u);
    grey[i * 4] = grey[i * 4 + 1] = grey[i * 4 + 2] = l;
    // The matte's own alpha is dropped; only its luminance selects.
    grey[i * 4 + 3] = 255;
  }
  if (matte->width != width || matte->height != height)
    grey = lanczos3_resize_rgba(grey, matte->width, matte->height, width, height);
  const float T = std::clamp(p.threshold, 0.0f, 1.0f), S = std::clamp(p.softness, 0.0f, 1.0f);
  // The two settings are joined by OR, so setting both still flips once rather than cancelling
  // out.
  const bool flip = p.invert || p.polarity == SmartMaskPolarity::Background;
  std::vector<std::uint8_t> a(n);
  const float lo = T - S / 2, hi = T + S / 2;
  for (std::size_t i = 0; i < n; ++i) {
    float v = float(grey[i * 4]) / 255.0f;
    if (flip) v = 1 - v;
    float out;
    // Near-zero softness takes a hard step, which avoids dividing by a vanishing width; a value
    // equal to the threshold counts as selected.
    if (S <= 1.1920929e-7f)
      out = v < T ? 0 : 255;
    else if (lo >= hi)
      out = v < hi ? 0 : 255;
    else {
      // A smoothstep from lo to hi. With threshold 0.5 and softness 0.1 the ramp runs from 0.45 to
      // 0.55, and a matte byte of 128 (0.502) gives t = 0.52 and a selection of 135.
      const float t = std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f);
      out = std::round(255.0f * t * t * (3 - 2 * t));
    }
    a[i] = smart_mask_byte(out);
  }
  if (p.cleanupRadiusPx > 0) clean_up_regions(a, width, height, p.cleanupRadiusPx);
  // The isnormal test keeps infinite and subnormal sigmas out of the kernel computation.
  if (p.featherPx > 0 && std::isnormal(p.featherPx)) feather_alpha(a, width, height, p.featherPx);
  // A layer buffer that is too short cannot be cut or filled, so it also yields the mask picture.
  const bool as_mask = p.mode == "mask" || p.mode == "subject" || pixels.size() < n * 4;
  Bytes out(n * 4);
  if (as_mask) {
    for (std::size_t i = 0; i < n; ++i) {
      out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = a[i];
      out[i * 4 + 3] = 255;
    }
    return out;
  }
  std::copy_n(pixels.begin(), n * 4, out.begin());
  if (p.mode == "fill") {
    const auto f = smart_mask_fill_colour(p.fillColor);
    for (std::size_t i = 0; i < n; ++i) {
      const float t = float(a[i]) / 255.0f;
      // Only colour is blended; the layer's alpha stays as copied.
      for (int c = 0; c < 3; ++c) out[i * 4 + c] = smart_mask_byte((1 - t) * float(out[i * 4 + c]) + t * float(f[c]));
    }
    return out;
  }
  // Scales the existing alpha, rounding down: 200 under a selection of 128 becomes 100. Colour
  // bytes stay, even where alpha reaches 0.
  for (std::size_t i = 0; i < n; ++i) out[i * 4 + 3] = std::uint8_t(unsigned(out[i * 4 + 3]) * a[i] / 255u);
  return out;
}

// The output keeps the call's width and height, and no path here returns an error.
Result<CpuEffectOutput> run_smart_mask_effect(const CpuEffectCall& call, const SmartMaskParameters& p) {
  return CpuEffectOutput{apply_smart_mask_effect(call.pixels, call.width, call.height, p, call.assets), call.width,
                         call.height};
}

}  // namespace qv::effects
