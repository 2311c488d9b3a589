/*
 * Computes temporal effects by trying a GPU kernel and, if that returns an error, a CPU loop over
 * the same parameter block. Pair effects use one earlier frame, history effects a list of them. A
 * block carries a mode, the frame size and float slots whose meaning changes with the mode, so the
 * code filling a block and the case reading it must agree. The CPU loops work in floats from 0 to
 * 255 and round to bytes last. They do not check buffer sizes, so history should first pass
 * through usable_history_frames.
 */
#include "effects/temporal_effects.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "effects/length_units.hpp"
#include "effects/rgba_frame_check.hpp"
#include "gpu/image_pass.hpp"

namespace qv::effects {

namespace {

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// The index counts pixels, not bytes; the fourth byte, alpha, is left out.
Rgb rgb_at(const Bytes& frame, std::size_t i) {
  return {float(frame[i * 4]), float(frame[i * 4 + 1]), float(frame[i * 4 + 2])};
}

// The weight is not limited here, so one outside 0 to 1 extrapolates.
float mix1(float a, float b, float t) { return a + (b - a) * t; }
Rgb mix(Rgb a, Rgb b, float t) { return {mix1(a.r, b.r, t), mix1(a.g, b.g, t), mix1(a.b, b.b, t)}; }
Rgb scaled(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb max3(Rgb a, Rgb b) { return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)}; }
Rgb clamp255(Rgb a) {
  return {std::clamp(a.r, 0.0f, 255.0f), std::clamp(a.g, 0.0f, 255.0f), std::clamp(a.b, 0.0f, 255.0f)};
}
Rgb absdiff(Rgb a, Rgb b) { return {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}; }

// Adding 0.5 before the cast rounds to nearest, so 127.6 becomes 128. The clamp must come before
// the cast, since converting a float that does not fit the byte is undefined.
std::uint8_t pack(float v) { return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// The weights add up to 1, so the result runs from 0 for equal colours to 1 for black against
// white. A full change in green alone gives 0.7152.
float diff_amount(Rgb a, Rgb b) {
  const Rgb d = absdiff(a, b);
  return d.r / 255.0f * 0.2126f + d.g / 255.0f * 0.7152f + d.b / 255.0f * 0.0722f;
}

// A smooth ramp from 0 at e0 to 1 at e1; edge(0.08, 0.33, 0.205) is halfway and gives 0.5. Equal
// or reversed ends become a hard step, which avoids dividing by zero when a threshold of 1 leaves
// no room for the ramp.
float edge(float e0, float e1, float x) {
  if (e0 >= e1) return x >= e1 ? 1.0f : 0.0f;
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

float fract_turn(float v) { return v - std::floor(v); }

// Every pixel by `rule(i, x, y)` -> rgb, alpha copied from the current frame.
template <class Rule>
Bytes per_pixel(const Bytes& current, std::uint32_t width, std::uint32_t height, Rule rule) {
  Bytes out(current.size());
  // Rows run in parallel and each writes only its own bytes. The rule is therefore called from
  // several threads at once and must not change shared state.
  tbb::parallel_for(std::uint32_t(0), height, [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Widening before the multiplication keeps the index from overflowing 32 bits.
      const std::size_t i = std::size_t(y) * width + x;
      const Rgb c = rule(i, x, y);
      out[i * 4] = pack(c.r);
      out[i * 4 + 1] = pack(c.g);
      out[i * 4 + 2] = pack(c.b);
      out[i * 4 + 3] = current[i * 4 + 3];
    }
  });
  return out;
}

// Borrows the pixel buffer, which must outlive this view.
struct Frame {
  const Bytes& pixels;
  std::uint32_t width, height;
  // Coordinates outside the picture repeat the nearest edge pixel. They are signed so that a shift
  // past the left or top edge stays negative until clamped.
  Rgb at(std::int64_t x, std::int64_t y) const {
    x = std::clamp<std::int64_t>(x, 0, std::int64_t(width) - 1);
    y = std::clamp<std::int64_t>(y, 0, std::int64_t(height) - 1);
    return rgb_at(pixels, std::size_t(y) * width + std::size_t(x));
  }
  Rgb bilinear(float fx_, float fy_) const {
    const float x = std::clamp(fx_, 0.0f, float(width - 1));
    const float y = std::clamp(fy_, 0.0f, float(std::max(height, 1u) - 1));
    const std::int64_t x0 = std::int64_t(std::floor(x)), y0 = std::int64_t(std::floor(y));
    // At the last column or row the second neighbour falls back to the first, so nothing is read
    // past the edge.
    const std::int64_t x1 = std::min<std::int64_t>(x0 + 1, width - 1), y1 = std::min<std::int64_t>(y0 + 1, height - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    return mix(mix(at(x0, y0), at(x1, y0), fx), mix(at(x0, y1), at(x1, y1), fx), fy);
  }
};

}  // namespace

// A percentage is taken of the shorter side, so 5 % of 1920x1080 is 54 pixels; values in other
// units return unchanged. With sides_at_least_one, a zero side counts as 1.
float temporal_length_px(float value, std::string_view unit, std::uint32_t width, std::uint32_t height,
                         bool sides_at_least_one) {
  if (!is_percent_unit(unit)) return value;
  const std::uint32_t w = sides_at_least_one ? std::max(width, 1u) : width;
  const std::uint32_t h = sides_at_least_one ? std::max(height, 1u) : height;
  const float shorter = float(std::min(w, h));
  return std::copysign(std::abs(value) * shorter / 100.0f, value);
}

// Truncation keeps the sign, so negatives need the extra turn: -1.25 leaves -0.25 and then 0.75.
float fraction_of_turn(float value) {
  const float f = value - std::trunc(value);
  return f < 0 ? f + 1 : f;
}

std::uint32_t history_frame_count(std::uint32_t requested, std::uint32_t available) {
  // The available count is applied last, so the result can be 0 even though a request of 0 is
  // raised to 1.
  return std::min(std::clamp(requested, 1u, gpu::kMaxHistoryFrames), available);
}

// Looks only at the first kMaxHistoryFrames entries, so a skipped one still uses up a place. Order
// is kept, and the returned pointers refer into `history`, which must outlive them.
std::vector<const TemporalFrame*> usable_history_frames(std::span<const TemporalFrame> history, std::uint32_t width,
                                                        std::uint32_t height) {
  std::vector<const TemporalFrame*> out;
  const std::size_t bytes = std::size_t(width) * height * 4;
  for (std::size_t k = 0; k < std::min<std::size_t>(history.size(), gpu::kMaxHistoryFrames); ++k) {
    const TemporalFrame& f = history[k];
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
  // Refusing an empty history here makes run_temporal_history fall back to the CPU loop.
  if (params.history_count == 0) return Err{std::string("no history frames")};
  return run_gpu_temporal_block("quorvane.gpu.temporal_history_effects", params, current, frame_bytes(history));
}

// The pointers are borrowed, so the frames must stay alive while they are used. The frame pointers
// themselves must not be null.
std::vector<const Bytes*> frame_bytes(std::span<const TemporalFrame* const> frames) {
  std::vector<const Bytes*> out;
  for (const TemporalFrame* f : frames) out.push_back(f->pixels.get());
  return out;
}

Result<Bytes> run_gpu_temporal_block(std::string_view prefix, const TemporalBlock& block, const Bytes& current,
                                     std::span<const Bytes* const> earlier) {
  // Either kind of block may arrive, so the visit reads the size from whichever one is held.
  const auto [width, height] = std::visit([](const auto& b) { return std::pair{b.width, b.height}; }, block);
  return gpu::run_image_round_trip(
      prefix, current, width, height,
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& enc,
          const gpu::BufferHandle& input) { return record_temporal_block(registry, ctx, enc, block, input, earlier); });
}

// Both frames must hold width * height * 4 bytes. Each output pixel is worked out by asking where
// in the earlier frame it comes from, so adding a shift to the picture means subtracting it from
// the coordinate.
Bytes temporal_pair_cpu(const gpu::TemporalParams& p, const Bytes& current, const Bytes& previous) {
  using P = gpu::TemporalParams;
  const auto& a = p.params_a;
  const auto& b = p.params_b;
  const auto& c3 = p.params_c;
  const Frame prev_frame{previous, p.width, p.height};
  return per_pixel(current, p.width, p.height, [&](std::size_t i, std::uint32_t x, std::uint32_t y) -> Rgb {
    const Rgb cur = rgb_at(current, i), prev = rgb_at(previous, i);
    switch (p.mode) {
      case P::MODE_DIFFERENCE: {
        // With a[0] at 0.08 and a[1] at 4, a difference of 0.2 gives 0.48.
        float motion = std::clamp((diff_amount(cur, prev) - a[0]) * a[1], 0.0f, 1.0f);
        if (a[3] > 0.5f) motion = 1 - motion;
        // The colour branch uses the raw difference times a[1], so neither the threshold nor the
        // inversion affects it.
        const Rgb target =
            b[0] > 0.5f ? clamp255(scaled(absdiff(cur, prev), a[1])) : Rgb{motion * 255, motion * 255, motion * 255};
        return mix(cur, target, a[2]);
      }
      case P::MODE_FEEDBACK_WARP: {
        float sx, sy;
        if (c3[0] > 0.5f) {
          // At angle 0 and distance 10, pixel 100 reads column 90, which moves the picture right.
          sx = float(x) - std::cos(c3[2]) * c3[1];
          sy = float(y) - std::sin(c3[2]) * c3[1];
        } else {
          // Undoes offset, zoom and rotation about the centre to find the source. At zoom 2, a
          // pixel 10 from the centre reads 5 from it, so the picture grows. The floor of 0.05
          // keeps the division away from zero.
          const float cx = float(p.width - 1) * 0.5f, cy = float(p.height - 1) * 0.5f;
          const float zoom = std::max(a[1], 0.05f);
          const float qx = (float(x) - cx - b[0]) / zoom, qy = (float(y) - cy - b[1]) / zoom;
          const float s = std::sin(-a[2]), c = std::cos(-a[2]);
          sx = cx + (qx * c - qy * s);
          sy = cy + (qx * s + qy * c);
        }
        return mix(cur, scaled(prev_frame.bilinear(sx, sy), a[3]), std::clamp(a[0] * b[2], 0.0f, 1.0f));
      }
      case P::MODE_RGB_DELAY: {
        const Rgb src =
            prev_frame.at(std::int64_t(std::round(float(x) - b[0])), std::int64_t(std::round(float(y) - b[1])));
        return {mix1(cur.r, src.r, a[0]), mix1(cur.g, src.g, a[1]), mix1(cur.b, src.b, a[2])};
      }
      case P::MODE_PIXEL_SMEAR: {
        const float motion = edge(a[0], std::min(1.0f, a[0] + 0.25f), diff_amount(cur, prev));
        // Motion scales the reach as well as the blend, so a half-strength change with a[1] at 40
        // samples 20 pixels away.
        const Rgb smear =
            prev_frame.bilinear(float(x) - std::cos(a[2]) * a[1] * motion, float(y) - std::sin(a[2]) * a[1] * motion);
        return mix(cur, scaled(smear, b[0]), std::clamp(a[3] * motion, 0.0f, 1.0f));
      }
      case P::MODE_FREEZE_HOLDOUT: {
        const float moving = edge(a[0], std::min(1.0f, a[0] + 0.2f), diff_amount(cur, prev));
        // b[0] chooses whether moving or still pixels are held, and a[2] weakens the hold: 0.8
        // with a[2] at 0.25 gives 0.6.
        const float hold = std::clamp((b[0] > 0.5f ? moving : 1 - moving) * a[1] * (1 - a[2]), 0.0f, 1.0f);
        return mix(cur, scaled(prev, a[3]), hold);
      }
      case P::MODE_SLIT_SCAN: {
        const float t =
            a[0] > 0.5f ? float(x) / float(std::max(p.width - 1, 1u)) : float(y) / float(std::max(p.height - 1, 1u));
        const float centre = fract_turn(a[1] + b[1]);
        float d = std::abs(fract_turn(t) - centre);
        // Distance is measured the shorter way round, so the band wraps across the edges: centre
        // 0.95 and position 0.05 are 0.1 apart, not 0.9.
        d = std::min(d, 1 - d);
        const float w = std::max(a[2], 0.0001f);
        // The band is full up to w on either side of the centre and fades to nothing over the next
        // b[0].
        const float band = 1 - edge(w, w + b[0], d);
        return mix(cur, prev, std::clamp(band * a[3], 0.0f, 1.0f));
      }
      default:
        return cur;
    }
  });
}

// Frames are expected newest first: index 0 gets the first decay step, and an echo delay of 1
// picks it. With no frames, each mode returns the current colour.
Bytes temporal_history_cpu(const gpu::TemporalHistoryParams& p, const Bytes& current,
                           std::span<const TemporalFrame* const> history) {
  using P = gpu::TemporalHistoryParams;
  const auto& a = p.params_a;
  const auto& b = p.params_b;
  const auto valid_count = [&](std::uint32_t r) {
    // Including the real size of the list keeps later indexing in bounds even if the block claims
    // more frames.
    return std::min({r, p.history_count, gpu::kMaxHistoryFrames, std::uint32_t(history.size())});
  };
  const auto hist = [&](std::uint32_t k, std::size_t i) { return rgb_at(*history[k]->pixels, i); };
  const auto requested = [](float v) { return std::uint32_t(std::max(v, 1.0f)); };
  return per_pixel(current, p.width, p.height, [&](std::size_t i, std::uint32_t x, std::uint32_t y) -> Rgb {
    const Rgb cur = rgb_at(current, i);
    switch (p.mode) {
      case P::MODE_LONG_EXPOSURE: {
        const std::uint32_t count = valid_count(requested(a[0]));
        if (count == 0) return cur;
        const float decay = std::clamp(a[1], 0.0f, 1.25f), exposure = std::max(a[3], 0.0f);
        Rgb sum = cur, hi = cur;
        // The current frame already counts as 1, so the first earlier one starts at decay. With
        // decay 0.5 and exposure 1, two frames weigh 0.5 and 0.25, making the total 1.75.
        float total = 1, weight = decay;
        for (std::uint32_t k = 0; k < count; ++k) {
          const Rgb h = scaled(hist(k, i), weight * exposure);
          sum = {sum.r + h.r, sum.g + h.g, sum.b + h.b};
          hi = max3(hi, h);
          total += weight * exposure;
          weight *= decay;
        }
        const std::uint32_t mode = std::uint32_t(b[0]);
        // Mode 1 keeps the brightest value per channel, mode 2 the plain sum, which may clip at
        // 255, and other modes the weighted average.
        const Rgb target = mode == 1 ? hi : mode == 2 ? sum : scaled(sum, 1 / std::max(total, 0.0001f));
        return mix(cur, clamp255(target), std::clamp(a[2], 0.0f, 1.0f));
      }
      case P::MODE_FRAME_ECHO: {
        const std::uint32_t count = valid_count(16);
        if (count == 0) return cur;
        const std::uint32_t delay = requested(a[0]);
        // A delay beyond the stored frames uses the last one: delay 5 with 3 frames reads index 2.
        const Rgb h = hist(std::min(delay - 1, count - 1), i);
        const float decay = std::clamp(a[2], 0.0f, 1.25f);
        const std::uint32_t mode = std::uint32_t(a[3]);
        const Rgb echo = mode == 1   ? max3(cur, scaled(h, decay))
                         : mode == 2 ? scaled(absdiff(cur, h), decay)
                                     : scaled(h, decay);
        return mix(cur, clamp255(echo), std::clamp(a[1], 0.0f, 1.0f));
      }
      case P::MODE_TIME_SHEAR: {
        const std::uint32_t count = valid_count(requested(a[1]));
        if (count == 0) return cur;
        const float coord =
            a[0] > 0.5f ? float(x) / float(std::max(p.width - 1, 1u)) : float(y) / float(std::max(p.height - 1, 1u));
        // Halfway across with a[2] at 1, no phase and 4 frames gives slot 2. The limit is needed
        // because wrapping a tiny negative value can round up to exactly 1, which would index past
        // the end.
        const std::uint32_t slot = std::min(
            std::uint32_t(std::floor(fract_turn(coord * std::max(a[2], 0.0001f) + b[0]) * float(count))), count - 1);
        return mix(cur, hist(slot, i), std::clamp(a[3], 0.0f, 1.0f));
      }
      case P::MODE_PHOSPHOR_PERSISTENCE: {
        const std::uint32_t count = valid_count(requested(a[0]));
        if (count == 0) return cur;
        const float threshold = std::clamp(a[1], 0.0f, 1.0f), decay = std::clamp(a[2], 0.0f, 1.25f);
        float weight = decay * std::max(a[3], 0.0f);
        Rgb retained;
        for (std::uint32_t k = 0; k < count; ++k) {
          const Rgb h = hist(k, i);
          const float lum = (0.2126f * h.r + 0.7152f * h.g + 0.0722f * h.b) / 255.0f;
          // Takes the maximum instead of adding, so a steady bright spot does not build up over
          // the frames. Pixels at or below the threshold leave nothing behind unless the ramp has
          // collapsed to a step.
          retained = max3(retained, scaled(h, weight * edge(threshold, std::min(1.0f, threshold + 0.25f), lum)));
          weight *= decay;
        }
        return mix(cur, max3(cur, clamp255(retained)), std::clamp(b[0], 0.0f, 1.0f));
      }
      default:
        return cur;
    }
  });
}

// A GPU error is dropped, not reported, and the CPU loop supplies the result.
Bytes run_temporal_pair(const gpu::TemporalParams& params, const Bytes& current, const Bytes& previous) {
  if (auto gpu = run_gpu_temporal_pair_effect(params, current, previous); gpu.ok()) return std::move(*gpu);
  return temporal_pair_cpu(params, current, previous);
}

Bytes run_temporal_history(const gpu::TemporalHistoryParams& params, const Bytes& current,
                           std::span<const TemporalFrame* const> history) {
  if (auto gpu = run_gpu_temporal_history_effect(params, current, history); gpu.ok()) return std::move(*gpu);
  return temporal_history_cpu(params, current, history);
}

}  // namespace qv::effects
