#include "effects/transform/crop.hpp"

#include <algorithm>
#include <cmath>

#include "document/field_index.hpp"
#include "effects/row_loops.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::EnumDesc& enum_desc(const CanvasRotate*) {
  static const json::EnumDesc d = json::make_enum("CanvasRotate", {"none", "cw90", "half180", "ccw90"});
  return d;
}

Result<CanvasRotate, json::JsonError> canvas_rotation_from_value(const json::Value& value) {
  return json::from_value<CanvasRotate>(value);
}

const json::RecordDesc& record_desc(const CropParameters*) {
  using R = CropParameters;
  static const json::RecordDesc d =
      json::record<R>("CropParameters", {json::field<&R::transform>("transform").defaulted(),
                                         json::field<&R::lockAspect>("lockAspect").defaulted(),
                                         json::field<&R::aspectRatioPreset>("aspectRatioPreset").defaulted(),
                                         json::field<&R::aspectOrientation>("aspectOrientation").defaulted(),
                                         json::field<&R::gridOverlay>("gridOverlay").defaulted(),
                                         json::field<&R::canvasRotate>("canvasRotate").defaulted(),
                                         json::field<&R::flipHorizontal>("flipHorizontal").defaulted(),
                                         json::field<&R::flipVertical>("flipVertical").defaulted()});
  return d;
}

Result<CropParameters, json::JsonError> crop_parameters_from_value(const json::Value& parameters) {
  return json::from_value<CropParameters>(parameters);
}

std::size_t identify_crop_field(std::string_view key) { return document::field_index<CropParameters>(key); }

namespace {

// A side of the window in whole pixels: rounded half away from zero, 1..16384; no number is 1.
std::uint32_t window_side(float scale, std::uint32_t side) {
  const float v = std::round(std::abs(scale) * float(side));
  return v >= 1.0f ? std::uint32_t(std::min(v, 16384.0f)) : 1u;
}

struct CropMap {
  std::uint32_t in_w, in_h, out_w, out_h;
  float rect_w, rect_h, anchor_local_x, anchor_local_y, anchor_world_x, anchor_world_y, cos_t, sin_t;
  CanvasRotate turn;
  bool flip_h, flip_v;
};

std::array<float, 4> crop_tap(const std::uint8_t* src, const CropMap& m, float x, float y) {
  if (x < 0 || y < 0 || x >= float(m.in_w) || y >= float(m.in_h)) return {0, 0, 0, 0};
  const std::uint8_t* p = src + (std::size_t(y) * m.in_w + std::size_t(x)) * 4;
  return {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
}

void crop_pixel(const std::uint8_t* src, const CropMap& m, std::uint32_t ox, std::uint32_t oy, std::uint8_t* out) {
  float px = float(ox) + 0.5f, py = float(oy) + 0.5f;
  if (m.flip_h) px = float(m.out_w) - px;
  if (m.flip_v) py = float(m.out_h) - py;
  float rx = px, ry = py;
  if (m.turn == CanvasRotate::Cw90) rx = py, ry = m.rect_h - px;
  else if (m.turn == CanvasRotate::Half180) rx = m.rect_w - px, ry = m.rect_h - py;
  else if (m.turn == CanvasRotate::Ccw90) rx = m.rect_w - py, ry = px;
  const float dx = rx - m.anchor_local_x, dy = ry - m.anchor_local_y;
  const float sx = m.cos_t * dx - m.sin_t * dy + m.anchor_world_x, sy = m.sin_t * dx + m.cos_t * dy + m.anchor_world_y;
  // Written so that a point that is no number lies outside too.
  if (!(sx >= 0 && sy >= 0 && sx < float(m.in_w) && sy < float(m.in_h))) return;
  const float fx = sx - 0.5f, fy = sy - 0.5f;
  const float x0 = std::floor(fx), y0 = std::floor(fy), tx = fx - x0, ty = fy - y0;
  const auto a = crop_tap(src, m, x0, y0), b = crop_tap(src, m, x0 + 1, y0), c = crop_tap(src, m, x0, y0 + 1),
             d = crop_tap(src, m, x0 + 1, y0 + 1);
  for (int i = 0; i < 4; ++i) {
    const float top = a[i] + (b[i] - a[i]) * tx, bottom = c[i] + (d[i] - c[i]) * tx;
    out[i] = std::uint8_t(std::clamp(std::floor(top + (bottom - top) * ty + 0.5f), 0.0f, 255.0f));
  }
}

}  // namespace

CropSize crop_output_size(const CropParameters& p, std::uint32_t input_width, std::uint32_t input_height) {
  const std::uint32_t cw = window_side(p.transform.scale.x, input_width),
                      ch = window_side(p.transform.scale.y, input_height);
  const bool quarter = p.canvasRotate == CanvasRotate::Cw90 || p.canvasRotate == CanvasRotate::Ccw90;
  return quarter ? CropSize{ch, cw} : CropSize{cw, ch};
}

Result<CpuEffectOutput> apply_crop_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          const CropParameters& p) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Crop: input is " + std::to_string(pixels.size()) + " bytes, expected " + std::to_string(expected) +
               " for " + std::to_string(width) + "x" + std::to_string(height) + " RGBA"};
  const CropSize size = crop_output_size(p, width, height);
  const json::Transform& t = p.transform;
  if (t.translate == json::Vec2{0.5f, 0.5f} && t.rotate == 0 && t.scale == json::Vec2{1, 1} &&
      p.canvasRotate == CanvasRotate::None && !p.flipHorizontal && !p.flipVertical && size.width == width &&
      size.height == height)
    return CpuEffectOutput{pixels, width, height};
  if (width == 0 || height == 0) return CpuEffectOutput{{}, 0, 0};
  CropMap m{};
  m.in_w = width, m.in_h = height, m.out_w = size.width, m.out_h = size.height;
  m.rect_w = std::abs(t.scale.x) * float(width), m.rect_h = std::abs(t.scale.y) * float(height);
  m.anchor_local_x = t.anchor.x * m.rect_w, m.anchor_local_y = t.anchor.y * m.rect_h;
  m.anchor_world_x = t.translate.x * float(width), m.anchor_world_y = t.translate.y * float(height);
  const float angle = (t.rotate * 3.1415927f) / 180.0f;
  m.cos_t = std::cos(angle), m.sin_t = std::sin(angle);
  m.turn = p.canvasRotate, m.flip_h = p.flipHorizontal, m.flip_v = p.flipVertical;
  Bytes out(std::size_t(m.out_w) * m.out_h * 4, 0);
  for_each_row(m.out_h, [&](std::uint32_t oy) {
    std::uint8_t* row = out.data() + std::size_t(oy) * m.out_w * 4;
    for (std::uint32_t ox = 0; ox < m.out_w; ++ox) crop_pixel(pixels.data(), m, ox, oy, row + std::size_t(ox) * 4);
  });
  return CpuEffectOutput{std::move(out), m.out_w, m.out_h};
}

Result<CpuEffectOutput> run_crop_effect(const CpuEffectCall& call, const CropParameters& parameters) {
  return apply_crop_effect(call.pixels, call.width, call.height, parameters);
}

}  // namespace qv::effects
