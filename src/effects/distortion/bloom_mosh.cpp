/*
 * Builds one vector per pixel from the untouched source, then repeatedly warps the picture along
 * those vectors and blends each result with the state before it. The record is first resolved into
 * a field block and a step block, which the CPU and GPU lanes share. The entry on bytes tries the
 * GPU and falls back to the CPU rows, while the resident entry records into the caller's encoder
 * and fails without a pipeline. Block mosh enters through the same two warp functions, and its
 * block size switches on the per-block branch.
 */
#include "effects/distortion/bloom_mosh.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "effects/mosh_field.hpp"
#include "effects/per_pixel_effect.hpp"
#include "effects/render_cancel.hpp"
#include "effects/rgba_frame_check.hpp"
#include "gpu/step_batches.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

const json::RecordDesc& record_desc(const BloomMoshParameters*) {
  using R = BloomMoshParameters;
  // A function-local static is built once, even when several threads ask for it first at the same
  // time.
  static const json::RecordDesc d = json::record<R>(
      "BloomMoshParameters",
      {json::field<&R::mode>("mode").defaulted(), json::lenient<&R::iterations>("iterations").defaulted(),
       json::field<&R::amount>("amount").defaulted(), json::field<&R::amountUnit>("amountUnit").defaulted(),
       json::field<&R::trailStrength>("trailStrength").defaulted(),
       json::field<&R::noiseScale>("noiseScale").defaulted(), json::lenient<&R::noiseSeed>("noiseSeed").defaulted(),
       json::field<&R::bloomDecay>("bloomDecay").defaulted(), json::field<&R::flow>("flow").defaulted(),
       json::field<&R::flowDepth>("flowDepth").defaulted()});
  return d;
}

Result<BloomMoshParameters, json::JsonError> bloom_mosh_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BloomMoshParameters>(parameters);
}

BloomMoshFieldParams bloom_mosh_field_gpu_params(const BloomMoshParameters& p, std::uint32_t width,
                                                 std::uint32_t height) {
  BloomMoshFieldParams f;
  f.width = width;
  f.height = height;
  // Only the exact text "perlin" selects noise; unknown texts fall back to the edge field without
  // an error.
  f.mode = p.mode == "perlin" ? 1 : 0;
  f.noise_seed = p.noiseSeed;
  const float longer = float(std::max({width, height, 1u}));
  // The noise scale is a percentage of the longer side, so the pattern keeps its proportions at
  // other render sizes. At 1920 x 1080 with scale 4 this is (1 / 4) / 19.2, about 0.013, so one
  // noise unit spans 76.8 pixels, 4% of 1920. The floor of 0.5 rules out a division by zero, and
  // the 1 in the longer side does the same for an empty frame.
  f.inv_scale = (1.0f / (p.noiseScale >= 0.5f ? p.noiseScale : 0.5f)) / (longer / 100.0f);  // NaN too
  std::tie(f.flow_off_x, f.flow_off_y) = flow_offset(p.flow, p.flowDepth);
  return f;
}

BloomMoshStepParams bloom_mosh_step_gpu_params(const BloomMoshParameters& p, std::uint32_t width,
                                               std::uint32_t height) {
  BloomMoshStepParams s;
  s.width = width;
  s.height = height;
  s.amount = mosh_amount_pixels(p.amount, p.amountUnit, width, height);
  s.trail = clamp_unit(p.trailStrength);
  // The pull acts again on each step, so it is capped low: a record value of 0.5 still gives 0.05.
  s.bloom_decay = std::min(clamp_unit(p.bloomDecay), 0.05f);
  return s;
}

// The byte length must be width x height x 4, which the callers check; the copy below trusts it.
// Zero steps give back a copy of the source.
Result<Bytes> mosh_warp_cpu(const Bytes& pixels, const BloomMoshFieldParams& f, const BloomMoshStepParams& st,
                            std::uint32_t steps, std::string_view effect) {
  const std::uint32_t width = f.width, height = f.height;
  const bool blocks = st.block_size > 1.0f;

  const std::size_t words = std::size_t(width) * height;
  std::vector<std::uint32_t> source(words);
  std::memcpy(source.data(), pixels.data(), pixels.size());
  const gpu::cpu::PixelSite src{source.data(), 0, 0, width, height};
  // The field: one vector per pixel. The noise is the same gradient noise on both lanes.
  std::vector<float> field(words * 2);
  // The field is computed once and stays fixed for all steps, so later smears follow the source's
  // edges and not those of the smeared picture. Rows can run in parallel because each pixel writes
  // only its own two floats.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        float vx, vy;
        if (f.mode == 1) {
          // The noise value becomes an angle in turns, so the vector has length 1 whatever the
          // noise gives: 0.25 is a quarter turn, about (0, 1).
          const float angle =
              mosh_perlin2(float(x) * f.inv_scale + f.flow_off_x, float(y) * f.inv_scale + f.flow_off_y, f.noise_seed) *
              6.28318530718f;
          vx = std::cos(angle), vy = std::sin(angle);
        } else {
          std::tie(vx, vy) = edge_flow(src, int(x), int(y));
        }
        const std::size_t i = (std::size_t(y) * width + x) * 2;
        field[i] = vx;
        field[i + 1] = vy;
      }
  });
  float mean = 0;
  // The mean luma is needed only for the bloom pull, so the pass over the picture is skipped
  // without one. It is summed in double, since a float total would lose small terms over millions
  // of pixels.
  if (st.bloom_decay > 0) {
    const double sum = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, words), 0.0,
        [&](const tbb::blocked_range<std::size_t>& r, double acc) {
          for (std::size_t i = r.begin(); i != r.end(); ++i)
            acc += gpu::cpu::bt601_luma(gpu::cpu::unpack_rgba(source[i]));
          return acc;
        },
        [](double a, double b) { return a + b; });
    mean = float(sum / double(std::max<std::size_t>(words, 1)));
  }

  // Two buffers, since a step reads pixels anywhere in the previous state while other rows are
  // being written. Warping in place would mix old and new pixels depending on thread timing.
  std::vector<std::uint32_t> previous = source, next(words);
  for (std::uint32_t step = 0; step < steps; ++step) {
    if (auto c = check_render_cancelled(std::string(effect) + " cancelled at step " + std::to_string(step)); !c.ok())
      return Err{c.error()};
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& r) {
      const gpu::cpu::PixelSite prev{previous.data(), 0, 0, width, height};
      for (std::uint32_t y = r.begin(); y != r.end(); ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::size_t at = std::size_t(y) * width + x;
          // Block mosh reads the vector at its block's centre, so the block moves as one.
          std::size_t cell = at;
          float lx = 0, ly = 0;
          if (blocks) {
            // With blocks of 32, x = 40 gives a left edge of 32, a centre of 48 and lx = 0.25, the
            // position within the block from 0 up to 1.
            const float bx = std::floor(float(x) / st.block_size) * st.block_size;
            const float by = std::floor(float(y) / st.block_size) * st.block_size;
            // A block cut off by the frame can have its centre outside: at width 100, x = 97 lies
            // in the block from 96, whose centre 112 is held to 99. Without the clamp the field
            // would be read out of bounds.
            const auto cx = std::uint32_t(std::clamp(bx + st.block_size * 0.5f, 0.0f, float(width - 1)));
            const auto cy = std::uint32_t(std::clamp(by + st.block_size * 0.5f, 0.0f, float(height - 1)));
            cell = std::size_t(cy) * width + cx;
            lx = (float(x) - bx) / st.block_size, ly = (float(y) - by) / st.block_size;
          }
          // The tap lies at the pixel plus its vector: x = 50, vector 1 and amount 10 read x = 60.
          // Taps past the frame are held to the edge, which stretches the border pixels.
          const float sx = std::clamp(float(x) + field[cell * 2] * st.amount, 0.0f, float(width - 1));
          const float sy = std::clamp(float(y) + field[cell * 2 + 1] * st.amount, 0.0f, float(height - 1));
          const gpu::cpu::Rgba warped = gpu::cpu::bilinear(prev, sx, sy);
          const gpu::cpu::Rgba here = gpu::cpu::unpack_rgba(previous[at]);
          gpu::cpu::Rgba o;
          // Alpha is blended too. With a trail of 0.85, a warped 200 over a present 100 gives 185;
          // a trail of 0 keeps the present pixel.
          for (int c = 0; c < 4; ++c)
            gpu::cpu::chan(o, c) = gpu::cpu::chan(warped, c) * st.trail + gpu::cpu::chan(here, c) * (1.0f - st.trail);
          // Red, green and blue move towards the same grey mean, so colour fades along with
          // contrast: at 0.05 with a mean of 100, a channel of 200 becomes 195. Alpha is left out.
          if (st.bloom_decay > 0)
            for (int c = 0; c < 3; ++c) gpu::cpu::chan(o, c) += (mean - gpu::cpu::chan(o, c)) * st.bloom_decay;
          if (blocks && st.bevel > 0) {
            // Light falls from the top left. A bevel of 0.3 adds 27 at that corner, nothing at the
            // centre and nearly -27 at the opposite corner. The shade enters the state, so the
            // next step smears it and shades again.
            const float shade = st.bevel * 90.0f * ((0.5f - lx) + (0.5f - ly));
            for (int c = 0; c < 3; ++c) gpu::cpu::chan(o, c) = std::clamp(gpu::cpu::chan(o, c) + shade, 0.0f, 255.0f);
          }
          next[at] = gpu::cpu::pack_rgba(o);
        }
    });
    // After the swap the newest state is in previous, which is why the result is copied from
    // there; next holds old pixels that the coming step overwrites in full.
    std::swap(previous, next);
  }
  Bytes out(pixels.size());
  std::memcpy(out.data(), previous.data(), out.size());
  return out;
}

namespace {

// The negated comparison also catches a NaN amount, which would otherwise turn the tap positions
// into NaN.
bool steps_change_nothing(const BloomMoshStepParams& step, std::uint32_t steps) {
  return step.width == 0 || step.height == 0 || steps == 0 || !(std::fabs(step.amount) >= 1e-6f);
}

}  // namespace

Result<Bytes> run_mosh_warp(const Bytes& pixels, const BloomMoshFieldParams& field, const BloomMoshStepParams& step,
                            std::uint32_t steps, std::string_view effect) {
  if (auto c = check_render_cancelled(std::string(effect) + " cancelled before field build"); !c.ok())
    return Err{c.error()};
  if (steps_change_nothing(step, steps)) return pixels;
  // Without a device, or with an image it cannot bind, the CPU lane runs.
  auto gpu_out = gpu::run_batched_image_round_trip(
      "quorvane.gpu.bloom_mosh", pixels, step.width, step.height, render_cancel_test(),
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::StepBatches& batches,
          const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
        const auto* pipelines = registry.find("bloom_mosh");
        if (!pipelines) return Err{std::string("the pipeline registry has no bloom_mosh kernel")};
        return gpu::dispatch_bloom_mosh_kernel(*pipelines, ctx, batches, field, step, steps, input);
      });
  // An error or an empty result is not reported but falls through to the CPU, a missing pipeline
  // included. The CPU lane starts again from the original pixels, so no partial GPU work leaks in.
  if (gpu_out.ok() && !gpu_out->empty()) return Bytes(std::move(*gpu_out));
  return mosh_warp_cpu(pixels, field, step, steps, effect);
}

Result<gpu::GpuLayerBuffer> record_mosh_warp_kernel(const BloomMoshFieldParams& field, const BloomMoshStepParams& step,
                                                    std::uint32_t steps, const ResidentKernelCall& call,
                                                    std::string_view effect) {
  // Decided before the pipeline lookup, so this case succeeds even without the kernel. The result
  // then shares the input's buffer instead of owning a new one.
  if (steps_change_nothing(step, steps)) return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  const auto* pipelines = call.registry.find("bloom_mosh");
  if (!pipelines) return Err{std::string("bloom mosh: the GPU kernel is not available")};
  gpu::StepBatches batches(call.encoder, call.settle, step_cancel_check(std::string(effect)));
  return gpu::dispatch_bloom_mosh_kernel(*pipelines, call.ctx, batches, field, step, steps, call.input);
}

Result<gpu::GpuLayerBuffer> record_bloom_mosh_kernel(const BloomMoshParameters& parameters,
                                                     const ResidentKernelCall& call) {
  return record_mosh_warp_kernel(bloom_mosh_field_gpu_params(parameters, call.width, call.height),
                                 bloom_mosh_step_gpu_params(parameters, call.width, call.height),
                                 std::min(parameters.iterations, 200u), call, "bloom_mosh");
}

Result<Bytes> run_bloom_mosh_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const BloomMoshParameters& parameters) {
  if (auto size = check_rgba_frame_size("Bloom Mosh", pixels.size(), width, height); !size.ok())
    return Err{size.error()};
  // Comes after the size check, so a zero-sized frame that still carries bytes is judged by that
  // check first.
  if (width == 0 || height == 0) return Bytes{};
  return run_mosh_warp(pixels, bloom_mosh_field_gpu_params(parameters, width, height),
                       bloom_mosh_step_gpu_params(parameters, width, height), std::min(parameters.iterations, 200u),
                       "bloom_mosh");
}

}  // namespace qv::effects
