/*
 * Smears a still picture along one motion vector per block, over many steps. One settings record
 * yields two parameter sets, for the vector field and for the steps, and both share the same block
 * grid. The field is built once from the source; each step then reads the previous picture and
 * writes the next, while the source is kept for blocks that snap back. One entry records the work
 * on a caller's encoder, the other takes bytes, tries the GPU and falls back to the CPU loop.
 * Cancellation is tested between steps or batches.
 */
#include "effects/data_corruption/data_mosh.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "effects/length_units.hpp"
#include "effects/mosh_field.hpp"
#include "effects/per_pixel_effect.hpp"
#include "effects/render_cancel.hpp"
#include "effects/rgba_frame_check.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/step_batches.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// Hashes the block position and salt with wrapping 32-bit arithmetic, so equal inputs give equal
// results. The low 24 bits fit a float exactly, and dividing by their largest value gives 0 to 1,
// both ends included.
float dm_block_rand(std::uint32_t bx, std::uint32_t by, std::uint32_t salt) {
  std::uint32_t h = bx * 374761393u + by * 668265263u + salt * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return float(h & 0xFFFFFFu) / 16777215.0f;
}

// The size may stay fractional: 4 % of a 1080-pixel shorter side is 43.2 pixels. The floor of 2
// also rules out a division by zero wherever the block size divides.
float block_pixels(const DataMoshParameters& p, std::uint32_t width, std::uint32_t height) {
  const float b = percent_length_to_pixels(p.moshBlockSizeUnit, 0, width, height, p.moshBlockSize);
  return b >= 2.0f ? std::min(b, 16777216.0f) : 2.0f;  // NaN too
}

// Rounds up so that a partial block at the far edge has its own cell: 1920 / 43.2 is 44.4 and
// gives 45. Even a side of 0 has one cell, so `cells - 1` does not wrap.
std::uint32_t cells(std::uint32_t side, float block) {
  return std::max<std::uint32_t>(std::uint32_t(std::ceil(double(side) / block)), 1);
}

// The frame, the block and the block grid, shared by both passes' values.
template <class Params>
void set_grid(Params& params, const DataMoshParameters& p, std::uint32_t width, std::uint32_t height) {
  // The field is stored by `cells_x` and the steps look it up by theirs, so both sets must be
  // filled from the same settings and frame size.
  params.width = width;
  params.height = height;
  params.block_size = block_pixels(p, width, height);
  params.cells_x = cells(width, params.block_size);
  params.cells_y = cells(height, params.block_size);
}

// One unit vector (or zero) per block cell, row-major.
std::vector<float> build_field(const DataMoshFieldParams& f, const std::vector<std::uint32_t>& src) {
  // Two floats per cell, x then y. Parallel tasks take whole cell rows and write separate parts of
  // the vector.
  std::vector<float> field(std::size_t(f.cells_x) * f.cells_y * 2);
  const gpu::cpu::PixelSite site{src.data(), 0, 0, f.width, f.height};
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, f.cells_y), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t cy = r.begin(); cy != r.end(); ++cy)
      for (std::uint32_t cx = 0; cx < f.cells_x; ++cx) {
        float vx = 0, vy = 0;
        // The noise value, as a fraction of a full turn, becomes an angle, so its cosine and sine
        // have length 1. This mode does not look at the picture.
        if (f.mode == 1) {
          const float angle = mosh_perlin2(float(cx) * f.inv_scale + f.flow_off_x,
                                           float(cy) * f.inv_scale + f.flow_off_y, f.noise_seed) *
                              6.28318530718f;
          vx = std::cos(angle), vy = std::sin(angle);
        } else {
          // Samples at the middle of the cell, which for a partial last block can lie outside the
          // frame. With width 70 and blocks of 64, cell 1 has its middle at 96 and is held to
          // column 69.
          const int x = int(std::min(float(cx) * f.block_size + f.block_size * 0.5f, float(f.width - 1)));
          const int y = int(std::min(float(cy) * f.block_size + f.block_size * 0.5f, float(f.height - 1)));
          std::tie(vx, vy) = edge_flow(site, x, y);
        }
        const std::size_t i = (std::size_t(cy) * f.cells_x + cx) * 2;
        field[i] = vx;
        field[i + 1] = vy;
      }
  });
  return field;
}

}  // namespace

const json::RecordDesc& record_desc(const DataMoshParameters*) {
  using R = DataMoshParameters;
  static const json::RecordDesc d = json::record<R>(
      "DataMoshParameters",
      {json::field<&R::moshBlockSize>("moshBlockSize").defaulted(),
       json::field<&R::moshBlockSizeUnit>("moshBlockSizeUnit").defaulted(),
       json::lenient<&R::moshIterations>("moshIterations").defaulted(),
       json::field<&R::motionAmount>("motionAmount").defaulted(),
       json::field<&R::motionAmountUnit>("motionAmountUnit").defaulted(),
       json::field<&R::motionSource>("motionSource").defaulted(), json::field<&R::flow>("flow").defaulted(),
       json::field<&R::flowDepth>("flowDepth").defaulted(), json::field<&R::noiseScale>("noiseScale").defaulted(),
       json::field<&R::iframeRate>("iframeRate").defaulted(), json::field<&R::trail>("trail").defaulted(),
       json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<DataMoshParameters, json::JsonError> data_mosh_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DataMoshParameters>(parameters);
}

DataMoshFieldParams data_mosh_gpu_params(const DataMoshParameters& p, std::uint32_t width, std::uint32_t height) {
  DataMoshFieldParams f;
  set_grid(f, p, width, height);
  // Any source name other than "perlin" means the edge flow.
  f.mode = p.motionSource == "perlin" ? 1 : 0;
  f.noise_seed = p.seed;
  const float most = float(std::max({f.cells_x, f.cells_y, 1u}));
  // Dividing by the longer grid side ties the noise to the frame, not to the cell count. At noise
  // scale 4, 100 cells step by 0.25 and 50 cells by 0.5, so both span 25 noise units.
  f.inv_scale = (1.0f / (p.noiseScale >= 0.5f ? p.noiseScale : 0.5f)) / (most / 100.0f);  // NaN too
  std::tie(f.flow_off_x, f.flow_off_y) = flow_offset(p.flow, p.flowDepth);
  return f;
}

// Fills what stays the same for all steps and leaves `step_index` to whoever runs them. Trail and
// I-frame rate are held to 0..1, as they serve as a blend weight and a probability.
DataMoshStepParams data_mosh_step_gpu_params(const DataMoshParameters& p, std::uint32_t width, std::uint32_t height) {
  DataMoshStepParams s;
  set_grid(s, p, width, height);
  s.amount = mosh_amount_pixels(p.motionAmount, p.motionAmountUnit, width, height);
  s.trail = clamp_unit(p.trail);
  s.iframe_rate = clamp_unit(p.iframeRate);
  s.seed = p.seed;
  return s;
}

std::uint32_t data_mosh_iterations(const DataMoshParameters& p) { return std::min(p.moshIterations, 200u); }

namespace {

// No step changes the picture.
bool steps_change_nothing(std::uint32_t iterations, const DataMoshStepParams& step) {
  // Without motion each pixel is blended with itself, and at rate 0 no block is replaced, so the
  // trail does not matter here.
  return iterations == 0 || (std::fabs(step.amount) < 1e-6f && step.iframe_rate <= 0.0f);
}

}  // namespace

Result<gpu::GpuLayerBuffer> record_data_mosh_kernel(const DataMoshParameters& parameters,
                                                    const ResidentKernelCall& call) {
  const std::uint32_t iterations = data_mosh_iterations(parameters);
  const DataMoshStepParams step = data_mosh_step_gpu_params(parameters, call.width, call.height);
  // Tested before the pipeline lookup, so a call that changes nothing succeeds even where the
  // kernel is missing.
  if (call.width == 0 || call.height == 0 || steps_change_nothing(iterations, step))
    return gpu::GpuLayerBuffer{call.input, call.width, call.height};
  const auto* pipelines = call.registry.find("data_mosh");
  // There is no CPU fallback on this path: the input is a GPU buffer, and the caller gets the
  // error.
  if (!pipelines) return Err{std::string("data mosh: the GPU kernel is not available")};
  gpu::StepBatches batches(call.encoder, call.settle, step_cancel_check("data_mosh"));
  return gpu::dispatch_data_mosh_kernel(*pipelines, call.ctx, batches,
                                        data_mosh_gpu_params(parameters, call.width, call.height), step, iterations,
                                        call.input);
}

// Expects `pixels` to match the frame in `step` and both sides to be above zero. `step` is taken
// by value because the loop writes its index.
Result<Bytes> data_mosh_cpu(const Bytes& pixels, const DataMoshFieldParams& field_params, DataMoshStepParams step,
                            std::uint32_t iterations) {
  const std::uint32_t width = step.width, height = step.height;
  const std::size_t words = std::size_t(width) * height;
  std::vector<std::uint32_t> source(words), previous, next(words);
  std::memcpy(source.data(), pixels.data(), pixels.size());
  previous = source;
  // Built from the untouched source and used for all steps, so the vectors do not follow the
  // moving picture.
  const std::vector<float> field = build_field(field_params, source);
  for (std::uint32_t i = 0; i < iterations; ++i) {
    if (auto c = check_render_cancelled("data_mosh cancelled at step " + std::to_string(i)); !c.ok())
      return Err{c.error()};
    step.step_index = i;
    // Mixing in the step number gives each block a new draw per step, while the same seed repeats
    // the whole sequence.
    const std::uint32_t salt = step.seed * 2654435761u + i * 40503u;
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& r) {
      const gpu::cpu::PixelSite prev{previous.data(), 0, 0, width, height};
      for (std::uint32_t y = r.begin(); y != r.end(); ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          // The float division could round up to one past the last cell at the far edge, so the
          // index is held inside the grid.
          const std::uint32_t bx = std::min(std::uint32_t(float(x) / step.block_size), step.cells_x - 1);
          const std::uint32_t by = std::min(std::uint32_t(float(y) / step.block_size), step.cells_y - 1);
          const std::size_t at = std::size_t(y) * width + x;
          // All pixels of a block compute the same draw, so the block returns to the source as a
          // whole. The strict comparison means a rate of 0 picks none.
          if (dm_block_rand(bx, by, salt) < step.iframe_rate) {
            next[at] = source[at];
            continue;
          }
          const std::size_t cell = (std::size_t(by) * step.cells_x + bx) * 2;
          // Looks backwards along the vector, which moves the picture forwards. With a vector of
          // (1, 0) and an amount of 6.5, pixel 100 reads at 93.5, halfway between columns 93 and
          // 94. Positions outside the frame repeat its edge.
          const float sx = std::clamp(float(x) - field[cell] * step.amount, 0.0f, float(width - 1));
          const float sy = std::clamp(float(y) - field[cell + 1] * step.amount, 0.0f, float(height - 1));
          const gpu::cpu::Rgba moved = gpu::cpu::bilinear(prev, sx, sy);
          const gpu::cpu::Rgba here = gpu::cpu::unpack_rgba(previous[at]);
          const float t = step.trail;
          // Trail is the share of the old pixel that stays: at 0.15 the result is 85 % moved and
          // 15 % unmoved, alpha included.
          next[at] = gpu::cpu::pack_rgba({moved.r * (1 - t) + here.r * t, moved.g * (1 - t) + here.g * t,
                                          moved.b * (1 - t) + here.b * t, moved.a * (1 - t) + here.a * t});
        }
    });
    // Done after all rows are finished, as they read `previous` throughout the step. The newest
    // picture is therefore in `previous` when the loop ends, and with no steps that is the source.
    std::swap(previous, next);
  }
  Bytes out(pixels.size());
  std::memcpy(out.data(), previous.data(), out.size());
  return out;
}

Result<Bytes> run_data_mosh_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const DataMoshParameters& parameters) {
  if (auto size = check_rgba_frame_size("Data Mosh", pixels.size(), width, height); !size.ok())
    return Err{size.error()};
  if (width == 0 || height == 0) return Bytes{};
  const std::uint32_t iterations = data_mosh_iterations(parameters);
  const DataMoshStepParams step = data_mosh_step_gpu_params(parameters, width, height);
  if (auto c = check_render_cancelled("data_mosh cancelled before field build"); !c.ok()) return Err{c.error()};
  if (steps_change_nothing(iterations, step)) return pixels;
  const DataMoshFieldParams field = data_mosh_gpu_params(parameters, width, height);
  // Without a device, or with an image it cannot bind, the CPU lane runs.
  auto gpu_out = gpu::run_batched_image_round_trip(
      "quorvane.gpu.data_mosh", pixels, width, height, render_cancel_test(),
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::StepBatches& batches,
          const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
        const auto* pipelines = registry.find("data_mosh");
        if (!pipelines) return Err{std::string("the pipeline registry has no data_mosh kernel")};
        return gpu::dispatch_data_mosh_kernel(*pipelines, ctx, batches, field, step, iterations, input);
      });
  // An error or an empty result from the GPU is not reported; the CPU lane starts again from the
  // original pixels. If the render is still cancelled by then, that lane fails at its step 0.
  if (gpu_out.ok() && !gpu_out->empty()) return Bytes(std::move(*gpu_out));
  return data_mosh_cpu(pixels, field, step, iterations);
}

}  // namespace qv::effects
