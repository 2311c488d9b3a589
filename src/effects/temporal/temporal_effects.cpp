/*
 * Runs the shared temporal kernels on the GPU and computes the same modes on the CPU when the GPU
 * run fails. Helpers convert lengths and angles and pick the earlier frames that match the current
 * one; their bytes then go either to record_temporal_block or to the CPU functions. Those choose a
 * per-pixel rule by the block's mode, after working out whatever is constant for the frame or for
 * a line. Rules compute in floats on the 0 to 255 scale, and only the final store rounds to bytes.
 * The CPU functions do not check sizes, so the frames must be filtered first.
 */
#include "effects/temporal/temporal_effects.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/rgba_frame_check.hpp"
#include "gpu/image_pass.hpp"

namespace qv::effects {

namespace {

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// The index counts pixels, not bytes, and the channels keep their 0 to 255 scale.
Rgb rgb_at(const std::uint8_t* frame, std::size_t i) {
  return {float(frame[i * 4]), float(frame[i * 4 + 1]), float(frame[i * 4 + 2])};
}

// The factor is not limited here: outside 0 to 1 it extrapolates, and only the final store bounds
// the result.
float mix1(float a, float b, float t) { return a + (b - a) * t; }
Rgb mix(Rgb a, Rgb b, float t) { return {mix1(a.r, b.r, t), mix1(a.g, b.g, t), mix1(a.b, b.b, t)}; }
Rgb scaled(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb max3(Rgb a, Rgb b) { return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)}; }
// Applied to a target before it is blended, so that excess brightness does not leak into the mix:
// a target of 400 blended by half over 100 gives 177.5, where the unclamped one would give 250.
Rgb clamp255(Rgb a) {
  return {std::clamp(a.r, 0.0f, 255.0f), std::clamp(a.g, 0.0f, 255.0f), std::clamp(a.b, 0.0f, 255.0f)};
}
Rgb absdiff(Rgb a, Rgb b) { return {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}; }

// Adding a half before the truncating cast rounds to nearest, and the clamp comes before the cast
// because a float outside a byte's range must not be converted.
std::uint8_t pack(float v) { return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// The weights add up to 1, so the result runs from 0 to 1. Weighting the channels' absolute
// differences, not the difference of two brightnesses, keeps a rise in one channel from cancelling
// a fall in another. A change of 255 in green alone gives 0.7152.
float diff_amount(Rgb a, Rgb b) {
  const Rgb d = absdiff(a, b);
  return d.r / 255.0f * 0.2126f + d.g / 255.0f * 0.7152f + d.b / 255.0f * 0.0722f;
}

// A smooth ramp from 0 at e0 to 1 at e1. Equal edges do occur, for example when a threshold of 1
// meets an upper edge capped at 1; the hard step then avoids dividing by zero.
float edge(float e0, float e1, float x) {
  if (e0 >= e1) return x >= e1 ? 1.0f : 0.0f;
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Using floor makes negative values wrap upwards: -0.25 becomes 0.75. A whole value becomes 0.
float fract_turn(float v) { return v - std::floor(v); }

// Every pixel by `rule(i, x, y)` -> rgb, alpha copied from the current frame. The rules read
// raw pointers taken once a frame: through the vectors, every byte stored would make the compiler
// load their data pointers again.
template <class Rule>
Bytes per_pixel(const Bytes& current, std::uint32_t width, std::uint32_t height, Rule rule) {
  Bytes out(current.size());
  std::uint8_t* const out_px = out.data();
  const std::uint8_t* const cur_px = current.data();
  // Rows run in parallel and each writes only its own bytes. The one rule object is shared by all
  // threads, so a rule must not change any state.
  tbb::parallel_for(std::uint32_t(0), height, [=, &rule](std::uint32_t y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * width + x;
      const Rgb c = rule(i, x, y);
      out_px[i * 4] = pack(c.r);
      out_px[i * 4 + 1] = pack(c.g);
      out_px[i * 4 + 2] = pack(c.b);
      out_px[i * 4 + 3] = cur_px[i * 4 + 3];
    }
  });
  return out;
}

// A view that does not own its pixels, which must outlive it. Reads outside the picture repeat the
// nearest edge pixel.
struct Frame {
  const std::uint8_t* pixels;
  std::uint32_t width, height;
  Rgb at(std::int64_t x, std::int64_t y) const {
    x = std::clamp<std::int64_t>(x, 0, std::int64_t(width) - 1);
    y = std::clamp<std::int64_t>(y, 0, std::int64_t(height) - 1);
    return rgb_at(pixels, std::size_t(y) * width + std::size_t(x));
  }
  // The position is clamped before it is split, so the weights stay within 0 to 1. At x = 2.25
  // column 2 weighs 0.75 and column 3 weighs 0.25; on the last column both samples are the same
  // pixel.
  Rgb bilinear(float fx_, float fy_) const {
    const float x = std::clamp(fx_, 0.0f, float(width - 1));
    const float y = std::clamp(fy_, 0.0f, float(std::max(height, 1u) - 1));
    const std::int64_t x0 = std::int64_t(std::floor(x)), y0 = std::int64_t(std::floor(y));
    const std::int64_t x1 = std::min<std::int64_t>(x0 + 1, width - 1), y1 = std::min<std::int64_t>(y0 + 1, height - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    return mix(mix(at(x0, y0), at(x1, y0), fx), mix(at(x0, y1), at(x1, y1), fx), fy);
  }
};

// A value per column (`vertical`) or per row, the rules' coordinate-only terms computed once a
// frame instead of once a pixel.
template <class T, class Of>
std::vector<T> per_line(bool vertical, std::uint32_t width, std::uint32_t height, Of of) {
  std::vector<T> out(vertical ? width : height);
  for (std::uint32_t k = 0; k < out.size(); ++k) out[k] = of(k);
  return out;
}

// The line coordinate of the slit scan and the time shear: 0 at the first column (or row), 1 at
// the last.
float line_coordinate(bool vertical, std::uint32_t k, std::uint32_t width, std::uint32_t height) {
  // The divisor is at least 1, so a frame one pixel across gives 0 instead of dividing by zero.
  return vertical ? float(k) / float(std::max(width - 1, 1u)) : float(k) / float(std::max(height - 1, 1u));
}

}  // namespace

// A percentage is taken of the shorter side, while any other unit returns the value untouched. The
// sign is carried over: -5 percent at 1920x1080 is -54 pixels. With sides_at_least_one a zero side
// counts as 1, so a percentage does not collapse to 0.
float temporal_length_px(float value, std::string_view unit, std::uint32_t width, std::uint32_t height,
                         bool sides_at_least_one) {
  if (!is_percent_unit(unit)) return value;
  const std::uint32_t w = sides_at_least_one ? std::max(width, 1u) : width;
  const std::uint32_t h = sides_at_least_one ? std::max(height, 1u) : height;
  const float shorter = float(std::min(w, h));
  return std::copysign(std::abs(value) * shorter / 100.0f, value);
}

// Truncation keeps the sign, so a negative remainder is lifted by one turn: -0.25 gives 0.75 and
// 2.25 gives 0.25.
float fraction_of_turn(float value) {
  const float f = value - std::trunc(value);
  return f < 0 ? f + 1 : f;
}

// A request of 0 counts as 1, but the number available is applied last, so the result is 0 when
// there are no earlier frames.
std::uint32_t history_frame_count(std::uint32_t requested, std::uint32_t available) {
  return std::min(std::clamp(requested, 1u, gpu::kMaxHistoryFrames), available);
}

// Keeps the order of the history and returns pointers into it, so the span's frames must outlive
// the result. The limit applies to entries looked at, not entries kept: a rejected one is not
// replaced by a frame further back.
std::vector<const TemporalFrame*> usable_history_frames(std::span<const TemporalFrame> history, std::uint32_t width,
                                                        std::uint32_t height) {
  std::vector<const TemporalFrame*> out;
  const std::size_t bytes = std::size_t(width) * height * 4;
  for (std::size_t k = 0; k < std::min<std::size_t>(history.size(), gpu::kMaxHistoryFrames); ++k) {
    const TemporalFrame& f = history[k];
    // The null test has to precede the size test, which reads through the pointer. Matching the
    // byte count as well as the sides lets later code index the frame without checks.
    if (f.pixels && f.width == width && f.height == height && f.pixels->size() == bytes) out.push_back(&f);
  }
  return out;
}

Status<> check_temporal_frame(std::string_view label, const CpuEffectCall& call) {
  return check_rgba_frame_size(label, call.pixels.size(), call.width, call.height, "x");
}

Result<Bytes> run_gpu_temporal_pair_effect(const gpu::TemporalParams& params, const Bytes& current,
                                           const Bytes& previous) {
  const Bytes* earlier[] = {&previous};
  return run_gpu_temporal_block("quorvane.gpu.temporal_effects", params, current, earlier);
}

Result<Bytes> run_gpu_temporal_history_effect(const gpu::TemporalHistoryParams& params, const Bytes& current,
                                              std::span<const TemporalFrame* const> history) {
  // This error sends run_temporal_history to the CPU function, which gives the frame back
  // unchanged for a count of 0.
  if (params.history_count == 0) return Err{std::string("no history frames")};
  return run_gpu_temporal_block("quorvane.gpu.temporal_history_effects", params, current, frame_bytes(history));
}

// The pointers are borrowed: the frames still own their bytes and must be kept alive while the
// list is in use.
std::vector<const Bytes*> frame_bytes(std::span<const TemporalFrame* const> frames) {
  std::vector<const Bytes*> out;
  for (const TemporalFrame* f : frames) out.push_back(f->pixels.get());
  return out;
}

Result<Bytes> run_gpu_temporal_block(std::string_view prefix, const TemporalBlock& block, const Bytes& current,
                                     std::span<const Bytes* const> earlier) {
  // Works for every alternative because each has a width and a height; a type added to the variant
  // needs both.
  const auto [width, height] = std::visit([](const auto& b) { return std::pair{b.width, b.height}; }, block);
  return gpu::run_image_round_trip(
      prefix, current, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) { return record_temporal_block(registry, ctx, enc, block, input, earlier); });
}

// The meaning of each parameter slot depends on the mode, so the groups are read by position
// within each case. Both frames must hold width * height * 4 bytes.
Bytes temporal_pair_cpu(const gpu::TemporalParams& p, const Bytes& current, const Bytes& previous) {
  using P = gpu::TemporalParams;
  const auto a = p.params_a, b = p.params_b, c3 = p.params_c;
  const std::uint32_t width = p.width, height = p.height;
  const std::uint8_t* const cur_px = current.data();
  const std::uint8_t* const prev_px = previous.data();
  const Frame prev_frame{prev_px, width, height};
  const auto run = [&](auto rule) { return per_pixel(current, width, height, rule); };
  switch (p.mode) {
    case P::MODE_DIFFERENCE:
      return run([=](std::size_t i, std::uint32_t, std::uint32_t) -> Rgb {
        const Rgb cur = rgb_at(cur_px, i), prev = rgb_at(prev_px, i);
        float motion = std::clamp((diff_amount(cur, prev) - a[0]) * a[1], 0.0f, 1.0f);
        if (a[3] > 0.5f) motion = 1 - motion;
        // The colour target applies the gain to the raw channel differences and ignores the
        // threshold and the inversion, which act only on the grey target.
        const Rgb target =
            b[0] > 0.5f ? clamp255(scaled(absdiff(cur, prev), a[1])) : Rgb{motion * 255, motion * 255, motion * 255};
        return mix(cur, target, a[2]);
      });
    case P::MODE_FEEDBACK_WARP: {
      const float amount = std::clamp(a[0] * b[2], 0.0f, 1.0f);
      if (c3[0] > 0.5f) {
        // The shift is an angle and a distance. Subtracting it from the position read moves the
        // earlier picture forwards along that angle.
        const float dx = std::cos(c3[2]) * c3[1], dy = std::sin(c3[2]) * c3[1];
        return run([=](std::size_t i, std::uint32_t x, std::uint32_t y) -> Rgb {
          return mix(rgb_at(cur_px, i), scaled(prev_frame.bilinear(float(x) - dx, float(y) - dy), a[3]), amount);
        });
      }
      // The rule maps each output pixel back to its source, so it undoes the offset, zoom and
      // rotation: hence the subtraction, the division and the negated angle. At zoom 2 a pixel 10
      // from the centre reads 5 from it, which enlarges the picture.
      const float cx = float(width - 1) * 0.5f, cy = float(height - 1) * 0.5f;
      // The lower limit keeps the zoom from being zero or negative where it divides.
      const float zoom = std::max(a[1], 0.05f);
      const float s = std::sin(-a[2]), c = std::cos(-a[2]);
      return run([=](std::size_t i, std::uint32_t x, std::uint32_t y) -> Rgb {
        const float qx = (float(x) - cx - b[0]) / zoom, qy = (float(y) - cy - b[1]) / zoom;
        const float sx = cx + (qx * c - qy * s), sy = cy + (qx * s + qy * c);
        return mix(rgb_at(cur_px, i), scaled(prev_frame.bilinear(sx, sy), a[3]), amount);
      });
    }
    case P::MODE_RGB_DELAY: {
      // The source row and column, rounded then clamped, depend on one coordinate each.
      const auto source = [](float at, std::uint32_t size) {
        // The signed type lets positions left of or above the frame exist until they are clamped:
        // column 1 with an offset of 3 rounds to -2 and reads column 0.
        return std::size_t(std::clamp<std::int64_t>(std::int64_t(std::round(at)), 0, std::int64_t(size) - 1));
      };
      const auto columns = per_line<std::size_t>(true, width, height, [&](std::uint32_t x) {
        return source(float(x) - b[0], width);
      });
      const auto rows = per_line<std::size_t>(false, width, height, [&](std::uint32_t y) {
        // Holds the index of the row's first pixel, not the row number, so that adding a column
        // gives the pixel index.
        return source(float(y) - b[1], height) * width;
      });
      const std::size_t* const column = columns.data();
      const std::size_t* const row = rows.data();
      return run([=](std::size_t i, std::uint32_t x, std::uint32_t y) -> Rgb {
        const Rgb cur = rgb_at(cur_px, i), src = rgb_at(prev_px, row[y] + column[x]);
        // Each channel has its own mix factor, so one can trail while another stays with the
        // current frame.
        return {mix1(cur.r, src.r, a[0]), mix1(cur.g, src.g, a[1]), mix1(cur.b, src.b, a[2])};
      });
    }
    case P::MODE_PIXEL_SMEAR: {
      const float dx = std::cos(a[2]) * a[1], dy = std::sin(a[2]) * a[1];
      const float upper = std::min(1.0f, a[0] + 0.25f);
      return run([=](std::size_t i, std::uint32_t x, std::uint32_t y) -> Rgb {
        const Rgb cur = rgb_at(cur_px, i);
        const float motion = edge(a[0], upper, diff_amount(cur, rgb_at(prev_px, i)));
        // The motion scales both the distance and the mix, so a pixel at or below the threshold
        // keeps its current colour and a moving one smears further the more it changed.
        const Rgb smear = prev_frame.bilinear(float(x) - dx * motion, float(y) - dy * motion);
        return mix(cur, scaled(smear, b[0]), std::clamp(a[3] * motion, 0.0f, 1.0f));
      });
    }
    case P::MODE_FREEZE_HOLDOUT: {
      const float upper = std::min(1.0f, a[0] + 0.2f);
      return run([=](std::size_t i, std::uint32_t, std::uint32_t) -> Rgb {
        const Rgb cur = rgb_at(cur_px, i), prev = rgb_at(prev_px, i);
        const float moving = edge(a[0], upper, diff_amount(cur, prev));
        // The flag chooses whether moving or still areas are held. The third slot weakens the
        // strength: still areas with moving at 0.25, strength 1 and a weakening of 0.2 hold 0.75 *
        // 0.8 = 0.6 of the earlier frame.
        const float hold = std::clamp((b[0] > 0.5f ? moving : 1 - moving) * a[1] * (1 - a[2]), 0.0f, 1.0f);
        return mix(cur, scaled(prev, a[3]), hold);
      });
    }
    case P::MODE_SLIT_SCAN: {
      const bool vertical = a[0] > 0.5f;
      const float centre = fract_turn(a[1] + b[1]);
      const float w = std::max(a[2], 0.0001f);
      const auto factors = per_line<float>(vertical, width, height, [&](std::uint32_t k) {
        float d = std::abs(fract_turn(line_coordinate(vertical, k, width, height)) - centre);
        // The distance goes the short way round, so the band wraps over the frame's edge: a line
        // at 0.1 is 0.2 from a centre at 0.9, not 0.8.
        d = std::min(d, 1 - d);
        // The band is full within w of the centre and falls smoothly to nothing over the further
        // distance b[0].
        const float band = 1 - edge(w, w + b[0], d);
        return std::clamp(band * a[3], 0.0f, 1.0f);
      });
      const float* const factor = factors.data();
      return run([=](std::size_t i, std::uint32_t x, std::uint32_t y) -> Rgb {
        return mix(rgb_at(cur_px, i), rgb_at(prev_px, i), factor[vertical ? x : y]);
      });
    }
    // An unknown mode gives the current frame back.
    default:
      return run([=](std::size_t i, std::uint32_t, std::uint32_t) { return rgb_at(cur_px, i); });
  }
}

// Expects history newest first and already filtered to the block's size, as the pixel pointers are
// read without checks. With no frame to use, each mode returns the current picture.
Bytes temporal_history_cpu(const gpu::TemporalHistoryParams& p, const Bytes& current,
                           std::span<const TemporalFrame* const> history) {
  using P = gpu::TemporalHistoryParams;
  const auto a = p.params_a, b = p.params_b;
  const std::uint32_t width = p.width, height = p.height;
  const std::uint8_t* const cur_px = current.data();
  // The smallest limit wins, so a block that claims more frames than were passed cannot read past
  // the pointer table.
  const auto valid_count = [&](std::uint32_t r) {
    return std::min({r, p.history_count, gpu::kMaxHistoryFrames, std::uint32_t(history.size())});
  };
  // The value is raised to 1 before the cast because converting a negative float to an unsigned
  // integer is undefined.
  const auto requested = [](float v) { return std::uint32_t(std::max(v, 1.0f)); };
  // The frames' bytes and the per-frame weights are the same for every pixel: taken once.
  std::array<const std::uint8_t*, gpu::kMaxHistoryFrames> frames{};
  for (std::size_t k = 0; k < std::min<std::size_t>(history.size(), frames.size()); ++k)
    frames[k] = history[k]->pixels->data();
  const auto run = [&](auto rule) { return per_pixel(current, width, height, rule); };
  const auto unchanged = [=](std::size_t i, std::uint32_t, std::uint32_t) { return rgb_at(cur_px, i); };
  switch (p.mode) {
    case P::MODE_LONG_EXPOSURE: {
      const std::uint32_t count = valid_count(requested(a[0]));
      if (count == 0) return run(unchanged);
      const float decay = std::clamp(a[1], 0.0f, 1.25f), exposure = std::max(a[3], 0.0f);
      std::array<float, gpu::kMaxHistoryFrames> weights{};
      // The total starts at 1 for the current frame's own weight. With decay 0.5, exposure 1 and
      // two frames the weights are 0.5 and 0.25 and the total is 1.75, which the averaging mode
      // divides by.
      float total = 1, weight = decay;
      for (std::uint32_t k = 0; k < count; ++k) {
        weights[k] = weight * exposure;
        total += weight * exposure;
        weight *= decay;
      }
      const float normal = 1 / std::max(total, 0.0001f);
      const std::uint32_t mode = std::uint32_t(b[0]);
      const float blend = std::clamp(a[2], 0.0f, 1.0f);
      return run([=](std::size_t i, std::uint32_t, std::uint32_t) -> Rgb {
        const Rgb cur = rgb_at(cur_px, i);
        Rgb sum = cur, hi = cur;
        for (std::uint32_t k = 0; k < count; ++k) {
          const Rgb h = scaled(rgb_at(frames[k], i), weights[k]);
          sum = {sum.r + h.r, sum.g + h.g, sum.b + h.b};
          hi = max3(hi, h);
        }
        // Mode 1 keeps the brightest weighted value of each channel, mode 2 the plain sum, and any
        // other value the weighted average.
        const Rgb target = mode == 1 ? hi : mode == 2 ? sum : scaled(sum, normal);
        return mix(cur, clamp255(target), blend);
      });
    }
    case P::MODE_FRAME_ECHO: {
      const std::uint32_t count = valid_count(16);
      if (count == 0) return run(unchanged);
      // The request counts from 1 and the table from 0. A request for the 5th frame with only 3
      // present takes index 2, the oldest of them.
      const std::uint8_t* const echoed = frames[std::min(requested(a[0]) - 1, count - 1)];
      const float decay = std::clamp(a[2], 0.0f, 1.25f), blend = std::clamp(a[1], 0.0f, 1.0f);
      const std::uint32_t mode = std::uint32_t(a[3]);
      return run([=](std::size_t i, std::uint32_t, std::uint32_t) -> Rgb {
        const Rgb cur = rgb_at(cur_px, i), h = rgb_at(echoed, i);
        const Rgb echo = mode == 1   ? max3(cur, scaled(h, decay))
                         : mode == 2 ? scaled(absdiff(cur, h), decay)
                                     : scaled(h, decay);
        return mix(cur, clamp255(echo), blend);
      });
    }
    case P::MODE_TIME_SHEAR: {
      const std::uint32_t count = valid_count(requested(a[1]));
      if (count == 0) return run(unchanged);
      const bool vertical = a[0] > 0.5f;
      const auto sources = per_line<const std::uint8_t*>(vertical, width, height, [&](std::uint32_t k) {
        const float coord = line_coordinate(vertical, k, width, height);
        // The line's coordinate is scaled, shifted and wrapped to a turn, then spread over the
        // frames: 0.5 with scale 1, no shift and 4 frames picks index 2. The cap matters because
        // wrapping a tiny negative value can round to exactly 1, which would index one past the
        // last frame.
        return frames[std::min(
            std::uint32_t(std::floor(fract_turn(coord * std::max(a[2], 0.0001f) + b[0]) * float(count))), count - 1)];
      });
      const std::uint8_t* const* const source = sources.data();
      const float blend = std::clamp(a[3], 0.0f, 1.0f);
      return run([=](std::size_t i, std::uint32_t x, std::uint32_t y) -> Rgb {
        return mix(rgb_at(cur_px, i), rgb_at(source[vertical ? x : y], i), blend);
      });
    }
    case P::MODE_PHOSPHOR_PERSISTENCE: {
      const std::uint32_t count = valid_count(requested(a[0]));
      if (count == 0) return run(unchanged);
      const float threshold = std::clamp(a[1], 0.0f, 1.0f), decay = std::clamp(a[2], 0.0f, 1.25f);
      const float upper = std::min(1.0f, threshold + 0.25f);
      std::array<float, gpu::kMaxHistoryFrames> weights{};
      // The newest earlier frame is already decayed once, and each older one once more.
      float weight = decay * std::max(a[3], 0.0f);
      for (std::uint32_t k = 0; k < count; ++k) {
        weights[k] = weight;
        weight *= decay;
      }
      const float blend = std::clamp(b[0], 0.0f, 1.0f);
      return run([=](std::size_t i, std::uint32_t, std::uint32_t) -> Rgb {
        const Rgb cur = rgb_at(cur_px, i);
        Rgb retained;
        for (std::uint32_t k = 0; k < count; ++k) {
          const Rgb h = rgb_at(frames[k], i);
          const float lum = (0.2126f * h.r + 0.7152f * h.g + 0.0722f * h.b) / 255.0f;
          // Dark pixels of an earlier frame fade out through the ramp on its own brightness.
          // Taking the maximum instead of a sum keeps overlapping trails from adding up.
          retained = max3(retained, scaled(h, weights[k] * edge(threshold, upper, lum)));
        }
        // Comparing with the current pixel again means a trail can brighten it but not darken it.
        return mix(cur, max3(cur, clamp255(retained)), blend);
      });
    }
    default:
      return run(unchanged);
  }
}

// Any GPU failure leads to the CPU result and its reason is dropped, so callers get a picture
// either way and cannot tell which path made it.
Bytes run_temporal_pair(const gpu::TemporalParams& params, const Bytes& current, const Bytes& previous) {
  if (auto gpu = run_gpu_temporal_pair_effect(params, current, previous); gpu.ok()) return std::move(*gpu);
  return temporal_pair_cpu(params, current, previous);
}

// Follows the same fallback as the pair version. The block and the history must agree, since the
// GPU path takes the count from the block while the CPU path also limits it by the frames passed.
Bytes run_temporal_history(const gpu::TemporalHistoryParams& params, const Bytes& current,
                           std::span<const TemporalFrame* const> history) {
  if (auto gpu = run_gpu_temporal_history_effect(params, current, history); gpu.ok()) return std::move(*gpu);
  return temporal_history_cpu(params, current, history);
}

}  // namespace qv::effects
