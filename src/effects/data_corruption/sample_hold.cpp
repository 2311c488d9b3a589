/*
 * Smears colours along sheared scan lines by latching a pixel and repeating it until an edge, a
 * coin or the longest hold replaces it. The parameters are first quantised to integers, and the
 * line geometry is worked out with them. The CPU entry then marches each line separately, in
 * parallel, while the resident entry copies the same values into a GPU block. The latched colour,
 * the run length and the latch flag belong to one line and never pass to another, so the order of
 * lines does not matter, but the order within a line does.
 */
#include "effects/data_corruption/sample_hold.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/data_corruption/sample_hold_kernel.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// Adding 0.5 before truncation rounds to the nearest step: a threshold of 0.45 becomes 114.75 +
// 0.5, hence 115. The clamp comes first to keep the conversion to unsigned in range.
std::uint32_t quantise(float v, float scale) { return std::uint32_t(clamp_unit(v) * scale + 0.5f); }

// The weights add up to 256, so the shift by 8 divides them out and 128 rounds. White gives 65408
// >> 8 = 255 and pure red gives 77.
std::uint32_t luma(std::uint32_t p) {
  return (77 * (p & 0xFFu) + 150 * ((p >> 8) & 0xFFu) + 29 * ((p >> 16) & 0xFFu) + 128) >> 8;
}

// The largest single difference counts, not the sum: (10, 20, 30) against (15, 90, 30) gives 70.
// Stopping at bit 24 leaves alpha out.
std::uint32_t channel_diff(std::uint32_t a, std::uint32_t b) {
  std::uint32_t d = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = int((a >> shift) & 0xFFu), cb = int((b >> shift) & 0xFFu);
    d = std::max(d, std::uint32_t(std::abs(ca - cb)));
  }
  return d;
}

// Red lands in the low byte whatever the byte order of the machine, which the shifts in the other
// helpers depend on.
std::uint32_t read_pixel(const Bytes& b, std::size_t i) {
  return std::uint32_t(b[i]) | std::uint32_t(b[i + 1]) << 8 | std::uint32_t(b[i + 2]) << 16 |
         std::uint32_t(b[i + 3]) << 24;
}

void write_pixel(Bytes& b, std::size_t i, std::uint32_t p) {
  for (int k = 0; k < 4; ++k) b[i + k] = std::uint8_t(p >> (8 * k));
}

// The written colour of a step: the held RGB, faded toward the fresh pixel and warmed along the
// run, its head brightened; the fresh pixel's alpha.
std::uint32_t hold_output(const SampleHoldValues& v, std::uint32_t held, std::uint32_t fresh, std::uint64_t run,
                          std::uint64_t effective_max) {
  // Only a short cut: with all three at zero the arithmetic below gives the held RGB as well.
  if (v.decay == 0 && v.warmth == 0 && v.head_gain == 0) return (held & 0xFFFFFFu) | (fresh & 0xFF000000u);
  // Needs effective_max to be at least 1, which both its sources ensure. Seven steps into a hold
  // of 14 give 32767, about halfway.
  const std::uint64_t progress = std::min<std::uint64_t>(run * 65535 / effective_max, 65535);
  const std::uint64_t fade = v.decay * progress / 65535, warm = v.warmth * progress / 65535;
  // Full warmth moves red up and blue down by at most 51 levels. Blue is lowered by no more than
  // its own value, so the unsigned number cannot wrap.
  const std::uint64_t shift = 51 * warm / 65535;
  std::uint32_t out = fresh & 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const std::uint64_t h = (held >> (8 * c)) & 0xFFu, f = (fresh >> (8 * c)) & 0xFFu;
    std::uint64_t value = (h * (65535 - fade) + f * fade + 32767) / 65535;
    if (c == 0) value = std::min<std::uint64_t>(value + shift, 255);
    if (c == 2) value -= std::min(value, shift);
    // Only the latching pixel is brightened, by at most half the way to white: 100 at full gain
    // becomes 100 + 77 = 177.
    if (run == 0) value += (255 - value) * v.head_gain / 131070;
    out |= std::uint32_t(std::min<std::uint64_t>(value, 255)) << (8 * c);
  }
  return out;
}

// One line, in its own order: each of its pixels is written once.
void march_line(const SampleHoldValues& v, std::uint64_t line, const Bytes& in, Bytes& out, std::uint32_t width) {
  // With the full range every pixel is selected, and the luma need not be computed.
  const bool band = v.luma_min > 0 || v.luma_max < 255;
  std::uint32_t held = 0;
  std::uint64_t run = 0;
  bool latched = false;
  for (std::uint32_t step = 0; step < v.lines.major_length; ++step) {
    std::uint32_t x, y;
    // Steps without a cell are passed over and neither lengthen nor end a hold.
    if (!v.lines.cell(line, v.lines.major_at(step), x, y)) continue;
    const std::size_t at = (std::size_t(y) * width + x) * 4;
    const std::uint32_t fresh = read_pixel(in, at);
    const std::uint32_t l = band ? luma(fresh) : 0;
    const bool selected = !band || (l >= v.luma_min && l <= v.luma_max);
    std::uint64_t effective_max = v.max_hold;
    bool relatch = false;
    // Outside a hold, pixels out of the luma band are copied unchanged; the first one inside it
    // starts a hold.
    if (!latched) {
      if (!selected) {
        write_pixel(out, at, fresh);
        continue;
      }
      relatch = latched = true;
    } else {
      relatch = selected && channel_diff(fresh, held) > v.hold_thr;
      if (v.length_by_luma != 0) {
        // Brighter held colours hold for less. At full weight a held luma of 128 gives factor
        // 32639, so a hold of 14 becomes 6; white would give 0, hence the floor of 1.
        const std::uint64_t factor = 65535 - v.length_by_luma + v.length_by_luma * (255 - luma(held)) / 255;
        effective_max = std::max<std::uint64_t>(v.max_hold * factor / 65535, 1);
      }
      // A hold runs on over pixels out of the band, and only its full length releases it there.
      // The latching pixel counts as run 0, so a maximum of 14 covers up to 15 pixels.
      if (run >= effective_max) {
        if (!selected) {
          latched = false;
          write_pixel(out, at, fresh);
          continue;
        }
        relatch = true;
      }
      // The coin hangs on position and seed, not on thread timing. A hold rate of 0 re-latches at
      // every selected pixel.
      relatch = relatch || (selected && (gpu::cpu::bc_hash(x, y, v.seed) & 0xFFFFu) >= v.hold_coin);
    }
    if (relatch) {
      held = fresh;
      run = 0;
    } else {
      ++run;
    }
    // After a re-latch effective_max may still reflect the old colour, which is harmless to the
    // fade because run is 0.
    write_pixel(out, at, hold_output(v, held, fresh, run, effective_max));
  }
}

}  // namespace

const json::RecordDesc& record_desc(const SampleHoldParameters*) {
  using R = SampleHoldParameters;
  static const json::RecordDesc d = json::record<R>(
      "SampleHoldParameters",
      {json::field<&R::holdAngle>("holdAngle").defaulted(), json::field<&R::holdRate>("holdRate").defaulted(),
       json::field<&R::holdThreshold>("holdThreshold").defaulted(), json::field<&R::maxHold>("maxHold").defaulted(),
       json::field<&R::maxHoldUnit>("maxHoldUnit").defaulted(), json::field<&R::holdLumaMin>("holdLumaMin").defaulted(),
       json::field<&R::holdLumaMax>("holdLumaMax").defaulted(), json::field<&R::holdDecay>("holdDecay").defaulted(),
       json::field<&R::holdWarmth>("holdWarmth").defaulted(), json::field<&R::holdHeadGain>("holdHeadGain").defaulted(),
       json::field<&R::holdLengthByLuma>("holdLengthByLuma").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<SampleHoldParameters, json::JsonError> sample_hold_parameters_from_value(const json::Value& parameters) {
  return json::from_value<SampleHoldParameters>(parameters);
}

SampleHoldValues sample_hold_gpu_params(const SampleHoldParameters& p, std::uint32_t width, std::uint32_t height) {
  SampleHoldValues v;
  v.lines = sheared_lines(p.holdAngle, width, height);
  v.hold_thr = quantise(p.holdThreshold, 255);
  v.hold_coin = quantise(p.holdRate, 65535);
  v.max_hold =
      std::uint32_t(whole_pixels_at_least(percent_length_to_pixels(p.maxHoldUnit, 0, width, height, p.maxHold), 1));
  v.seed = p.seed;
  // A range given upside down is put in order here: 0.8 and 0.2 become 51 to 204.
  const std::uint32_t a = quantise(p.holdLumaMin, 255), b = quantise(p.holdLumaMax, 255);
  v.luma_min = std::min(a, b);
  v.luma_max = std::max(a, b);
  v.decay = quantise(p.holdDecay, 65535);
  v.warmth = quantise(p.holdWarmth, 65535);
  v.head_gain = quantise(p.holdHeadGain, 65535);
  v.length_by_luma = quantise(p.holdLengthByLuma, 65535);
  return v;
}

Result<gpu::GpuLayerBuffer> record_sample_hold_kernel(const SampleHoldParameters& parameters,
                                                      const ResidentKernelCall& call) {
  const SampleHoldValues v = sample_hold_gpu_params(parameters, call.width, call.height);
  const auto* pipelines = call.registry.find("sample_hold");
  if (!pipelines) return Err{std::string("sample hold: the GPU kernel is not available")};
  gpu::SampleHoldParams block;
  block.width = call.width;
  block.height = call.height;
  block.major_x = v.lines.major_x;
  block.forward = v.lines.forward;
  block.n_lines = std::uint32_t(v.lines.n_lines);
  block.hold_thr = v.hold_thr;
  block.hold_coin = v.hold_coin;
  block.max_hold = v.max_hold;
  block.seed = v.seed;
  block.slope = v.lines.slope;
  block.line_off = v.lines.line_off;
  block.luma_min = v.luma_min;
  block.luma_max = v.luma_max;
  block.decay = v.decay;
  block.warmth = v.warmth;
  block.head_gain = v.head_gain;
  block.length_by_luma = v.length_by_luma;
  // The per-line offsets travel beside the block, as a table of their own.
  return gpu::dispatch_sample_hold_kernel(*pipelines, call.ctx, call.encoder, block, minor_offsets_32(v.lines),
                                          call.input);
}

Result<Bytes> run_sample_hold_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                     const SampleHoldParameters& parameters) {
  // Widened before multiplying, since 32768 by 32768 pixels already need 2^32 bytes.
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"Sample & hold: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  if (width == 0 || height == 0) return pixels;
  const SampleHoldValues values = sample_hold_gpu_params(parameters, width, height);
  Bytes out(pixels.size());
  // Lines touch disjoint pixels, so they write straight into the output.
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, values.lines.n_lines),
                    [&](const tbb::blocked_range<std::uint64_t>& r) {
                      for (std::uint64_t line = r.begin(); line != r.end(); ++line)
                        march_line(values, line, pixels, out, width);
                    });
  return out;
}

}  // namespace qv::effects
