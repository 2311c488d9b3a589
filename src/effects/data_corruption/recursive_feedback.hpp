// Recursive feedback of the data-corruption family: the previous result zoomed, rotated,
// hue-shifted and darkened about a pivot, step after step, with the source mixed back in. Its
// record is read as given; the step set-up applies the ranges. No randomness: the output is a
// function of the parameters.
#pragma once

#include <cstdint>
#include <string>

#include <optional>

#include "effects/effect_entry.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct RecursiveFeedbackParameters {
  float feedbackZoom = 0.98f;
  float feedbackRotate = 2;  // degrees per step
  float feedbackHue = 0;     // degrees per step
  float feedbackMix = 0.5f;
  float feedbackDecay = 0.92f;
  std::uint32_t feedbackIterations = 20;
  float centerX = 0.5f;  // fraction of the width
  float centerY = 0.5f;  // fraction of the height
};
const json::RecordDesc& record_desc(const RecursiveFeedbackParameters*);

Result<RecursiveFeedbackParameters, json::JsonError> recursive_feedback_parameters_from_value(
    const json::Value& parameters);

// One step's values: the pivot in pixels, the inverse map (1 / zoom) R(-rotation), the hue turn in
// degrees and the clamped decay and mix.
struct RecursiveFeedbackStep {
  float pivot_x = 0, pivot_y = 0;
  float inv_a = 1, inv_b = 0, inv_c = 0, inv_d = 1;
  float hue = 0, decay = 1, mix = 0;
};
RecursiveFeedbackStep recursive_feedback_step_params(const RecursiveFeedbackParameters& parameters, std::uint32_t width,
                                                     std::uint32_t height);
// At most 200 steps are run.
std::uint32_t recursive_feedback_steps(const RecursiveFeedbackParameters& parameters);

// The resident form: the steps on the GPU, within one step of the CPU's bytes; none (the CPU
// entry's copy) when nothing is run.
Result<std::optional<gpu::GpuLayerBuffer>> record_recursive_feedback_kernel(
    const RecursiveFeedbackParameters& parameters, const ResidentKernelCall& call);

// Fails only on a byte length that is not the size's.
Result<Bytes> run_recursive_feedback_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                            const RecursiveFeedbackParameters& parameters);

}  // namespace qv::effects
