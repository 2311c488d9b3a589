/*
 * Feeds an image back into itself: each step resamples the previous result through an inverse zoom
 * and rotation about a pivot, turns its hue, darkens it and blends the source back in. The
 * parameters become one set of step values, used unchanged by every step, and a step count. The
 * resident entry records the steps on the caller's encoder, while the byte entry tries a GPU round
 * trip and falls back to a CPU loop. Both return early when no step is due or the mix is 1, since
 * the result would be the source.
 */
#include "effects/data_corruption/recursive_feedback.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effects/per_pixel_effect.hpp"
#include "effects/render_cancel.hpp"
#include "effects/rgba_frame_check.hpp"
#include "gpu/data_corruption/recursive_feedback_kernel.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "gpu/step_batches.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The unnamed pointer only picks the overload. The description is built on the first call and
// shared by later ones.
const json::RecordDesc& record_desc(const RecursiveFeedbackParameters*) {
  using R = RecursiveFeedbackParameters;
  static const json::RecordDesc d = json::record<R>(
      "RecursiveFeedbackParameters",
      {json::field<&R::feedbackZoom>("feedbackZoom").defaulted(),
       json::field<&R::feedbackRotate>("feedbackRotate").defaulted(),
       json::field<&R::feedbackHue>("feedbackHue").defaulted(), json::field<&R::feedbackMix>("feedbackMix").defaulted(),
       json::field<&R::feedbackDecay>("feedbackDecay").defaulted(),
       json::lenient<&R::feedbackIterations>("feedbackIterations").defaulted(),
       json::field<&R::centerX>("centerX").defaulted(), json::field<&R::centerY>("centerY").defaulted()});
  return d;
}

Result<RecursiveFeedbackParameters, json::JsonError> recursive_feedback_parameters_from_value(
    const json::Value& parameters) {
  return json::from_value<RecursiveFeedbackParameters>(parameters);
}

RecursiveFeedbackStep recursive_feedback_step_params(const RecursiveFeedbackParameters& p, std::uint32_t width,
                                                     std::uint32_t height) {
  const float theta = p.feedbackRotate * 0.017453292f;
  // The map runs from output to source, so the zoom is inverted. At zoom 0.98 k is about 1.0204:
  // without rotation, a pixel 100 to the right of the pivot reads 102.04 to the right, and the
  // picture shrinks. The floor of 0.001 keeps k at 1000 or less.
  const float k = 1.0f / (p.feedbackZoom >= 0.001f ? p.feedbackZoom : 0.001f);  // NaN too
  RecursiveFeedbackStep s;
  s.pivot_x = p.centerX * float(width);
  s.pivot_y = p.centerY * float(height);
  s.inv_a = k * std::cos(theta);
  s.inv_b = k * std::sin(theta);
  s.inv_c = -k * std::sin(theta);
  s.inv_d = k * std::cos(theta);
  s.hue = p.feedbackHue;
  s.decay = clamp_unit(p.feedbackDecay);
  s.mix = clamp_unit(p.feedbackMix);
  return s;
}

// The cap bounds the work: 500 asked gives 200 steps, and 0 stays 0, which both entries treat as
// nothing to do.
std::uint32_t recursive_feedback_steps(const RecursiveFeedbackParameters& p) {
  return std::min(p.feedbackIterations, 200u);
}

namespace {

// Both GPU paths build their block here, so they run on the same values. The step count is not in
// it and goes to the dispatch separately.
gpu::RecursiveFeedbackParams feedback_block(const RecursiveFeedbackStep& st, std::uint32_t width,
                                            std::uint32_t height) {
  return {.width = width,
          .height = height,
          .pivot_x = st.pivot_x,
          .pivot_y = st.pivot_y,
          .inv_a = st.inv_a,
          .inv_b = st.inv_b,
          .inv_c = st.inv_c,
          .inv_d = st.inv_d,
          .hue = st.hue,
          .decay = st.decay,
          .mix = st.mix};
}

}  // namespace

Result<std::optional<gpu::GpuLayerBuffer>> record_recursive_feedback_kernel(
    const RecursiveFeedbackParameters& parameters, const ResidentKernelCall& call) {
  const RecursiveFeedbackStep st = recursive_feedback_step_params(parameters, call.width, call.height);
  const std::uint32_t steps = recursive_feedback_steps(parameters);
  // Tested before the registry lookup, so a call with nothing to run gives an empty optional even
  // where the kernel is absent.
  if (steps == 0 || st.mix >= 1.0f) return std::optional<gpu::GpuLayerBuffer>();
  const auto* pipelines = call.registry.find("recursive_feedback");
  if (!pipelines) return Err{std::string("recursive feedback: the GPU kernel is not available")};
  const gpu::RecursiveFeedbackParams block = feedback_block(st, call.width, call.height);
  gpu::StepBatches batches(call.encoder, call.settle, step_cancel_check("recursive_feedback"));
  auto out = gpu::dispatch_recursive_feedback_kernel(*pipelines, call.ctx, batches, block, steps, call.input);
  // Errors go back to the caller here; this entry has no CPU lane to fall back on.
  if (!out.ok()) return Err{out.error()};
  return std::optional<gpu::GpuLayerBuffer>(std::move(*out));
}

Result<Bytes> run_recursive_feedback_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                            const RecursiveFeedbackParameters& parameters) {
  if (auto size = check_rgba_frame_size("Recursive Feedback", pixels.size(), width, height); !size.ok())
    return Err{size.error()};
  // Leaving here also protects the CPU loop, where width - 1 and height - 1 would wrap round at
  // zero.
  if (width == 0 || height == 0) return Bytes{};
  if (auto c = check_render_cancelled("recursive_feedback cancelled before dispatch"); !c.ok()) return Err{c.error()};
  const RecursiveFeedbackStep st = recursive_feedback_step_params(parameters, width, height);
  const std::uint32_t steps = recursive_feedback_steps(parameters);
  if (steps == 0 || st.mix >= 1.0f) return pixels;
  // Without a device the CPU lane runs, silently.
  auto gpu_out = gpu::run_batched_image_round_trip(
      "quorvane.gpu.recursive_feedback", pixels, width, height, render_cancel_test(),
      [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::StepBatches& batches,
          const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
        const auto* pipelines = registry.find("recursive_feedback");
        if (!pipelines) return Err{std::string("the pipeline registry has no recursive_feedback kernel")};
        return gpu::dispatch_recursive_feedback_kernel(*pipelines, ctx, batches, feedback_block(st, width, height),
                                                       steps, input);
      });
  // A failed or an empty GPU result is dropped, and the CPU lane starts again from the untouched
  // source pixels.
  if (gpu_out.ok() && !gpu_out->empty()) return Bytes(std::move(*gpu_out));

  const std::size_t words = std::size_t(width) * height;
  std::vector<std::uint32_t> source(words), previous(words), next(words);
  std::memcpy(source.data(), pixels.data(), pixels.size());
  previous = source;
  // The hue turn is the HSV desync kernel's with only the hue shifted.
  const gpu::HsvDesyncParams hue{.hue_shift = st.hue, .saturation_scale = 1, .value_levels = 0, .hue_sweep = 0};
  for (std::uint32_t step = 0; step < steps; ++step) {
    if (auto c = check_render_cancelled("recursive_feedback cancelled at step " + std::to_string(step)); !c.ok())
      return Err{c.error()};
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& r) {
      // Built inside the step because the swap below changes which buffer previous.data() points
      // to. Rows read only previous and source and write their own part of next, so they can run
      // in any order.
      const gpu::cpu::PixelSite prev{previous.data(), 0, 0, width, height};
      for (std::uint32_t y = r.begin(); y != r.end(); ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          const float dx = float(x) - st.pivot_x, dy = float(y) - st.pivot_y;
          const float sx = st.pivot_x + st.inv_a * dx + st.inv_b * dy;
          const float sy = st.pivot_y + st.inv_c * dx + st.inv_d * dy;
          // A coordinate that is no number samples the corner rather than reading outside.
          const float cx = sx > 0 ? std::min(sx, float(width - 1)) : 0.0f;
          const float cy = sy > 0 ? std::min(sy, float(height - 1)) : 0.0f;
          gpu::cpu::Rgba fed = gpu::cpu::bilinear(prev, cx, cy);
          // A zero turn skips the trip through HSV. The fed alpha is put back after a turn, so the
          // hue change leaves it alone.
          if (st.hue != 0) {
            const gpu::cpu::Rgba turned = gpu::cpu::hsv_desync(hue, prev, fed);
            fed = {turned.r, turned.g, turned.b, fed.a};
          }
          const std::size_t i = std::size_t(y) * width + x;
          const gpu::cpu::Rgba src = gpu::cpu::unpack_rgba(source[i]);
          auto mix = [&](float f, float s) { return f * (1.0f - st.mix) + s * st.mix; };
          // Decay applies to the colour channels but not to alpha. With decay 0.92, mix 0.5, fed
          // red 200 and source red 100, the new red is 184 * 0.5 + 100 * 0.5 = 142. Each step is
          // packed to 8 bits a channel before the next one reads it.
          next[i] = gpu::cpu::pack_rgba({mix(fed.r * st.decay, src.r), mix(fed.g * st.decay, src.g),
                                         mix(fed.b * st.decay, src.b), mix(fed.a, src.a)});
        }
    });
    // Exchanges the buffers without copying pixels. The newest result is then in previous, which
    // the next step and the final copy read, and next is free to be fully overwritten.
    std::swap(previous, next);
  }
  Bytes out(pixels.size());
  std::memcpy(out.data(), previous.data(), out.size());
  return out;
}

}  // namespace qv::effects
