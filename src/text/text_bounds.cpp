/*
 * Turns the measurement of a rendered text block into a small JSON message and emits it through
 * the application handle. Sizes are sent as fractions of the layer and the baseline as a fraction
 * of the block, so the receiver needs no pixel sizes.
 */
#include "text/text_bounds.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "host/app_handle.hpp"
#include "json/writer.hpp"

namespace qv::text {

std::string text_params_fingerprint(const TextParameters& p) {
  // Field order, separators and number formats are a contract with the page, which compares the
  // whole string; a change here needs the same change there.
  return fmt::format("{}\t{}\t{:.4f}\t{}\t{:.4f}\t{}\t{}\t{:.4f}\t{}\t{}\t{}\t{}\t{:.4f}", p.text, p.fontFamily,
                     p.fontSizePx, p.fontSizeUnit, p.tracking, p.italic ? 1 : 0, p.weight, p.lineHeight,
                     p.letterCase, p.textAlign, p.underline ? 1 : 0, p.strikethrough ? 1 : 0, p.baselineShift);
}

std::string text_bounds_payload(std::string_view effect_id, std::uint32_t width, std::uint32_t height,
                                const TextParameters& p, const std::optional<TextMeasurement>& m) {
  const float cw = m ? m->content_width : 0, ch = m ? m->content_height : 0, b = m ? m->baseline : 0;
  // A 960 pixel block on a 1920 pixel layer gives 0.5. A zero width divides by 1 instead, and
  // results above 4 are cut to 4.
  const float width_norm = std::clamp(cw / float(std::max<std::uint32_t>(1, width)), 0.0f, 4.0f);
  const float height_norm = std::clamp(ch / float(std::max<std::uint32_t>(1, height)), 0.0f, 4.0f);
  // An empty block has no height to divide by, so its baseline is 0.
  const float baseline_norm = ch > 0 ? std::clamp(b / ch, 0.0f, 1.0f) : 0.0f;
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("effectId");
  w.string(effect_id);
  w.key("contentWidthNorm");
  w.f32(width_norm);
  w.key("contentHeightNorm");
  w.f32(height_norm);
  w.key("baselineNorm");
  w.f32(baseline_norm);
  w.key("hasMeasurement");
  w.boolean(m.has_value());
  w.key("paramsFingerprint");
  w.string(m ? text_params_fingerprint(p) : std::string());
  w.end_object();
  return out;
}

void emit_text_bounds(AppHandle* app, std::string_view effect_id, std::uint32_t width, std::uint32_t height,
                      const TextParameters& p, const std::optional<TextMeasurement>& measurement) {
  if (!app) return;
  (void)app->emit("quorvane:text-bounds", text_bounds_payload(effect_id, width, height, p, measurement));
}

}  // namespace qv::text
