// The brush effect: painted strokes over the layer. A stroke takes the record's defaults for what
// it does not set itself. Read as given; the effect resolves the size and parses the colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "effects/parameter_lists.hpp"
#include "gpu/brush/brush_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct BrushParameters {
  std::vector<BrushStroke> strokes;
  float defaultSize = 8;  // a length
  std::string defaultSizeUnit = "%";
  float defaultHardness = 0.7f;
  std::string defaultColor = "#ffffff";
  float defaultOpacity = 1;
  std::string defaultShape = "round";
  std::string defaultMode = "normal";
  std::string defaultBgColor = "#000000";  // the page's background colour, for swapping
};
const json::RecordDesc& record_desc(const BrushParameters*);

Result<BrushParameters, json::JsonError> brush_parameters_from_value(const json::Value& parameters);

// One stroke record in pixels, ready to paint.
struct BrushDab {
  std::uint64_t run = 0;  // consecutive records of one stroke id share a run
  float cx = 0, cy = 0, inv_radius = 1;
  float alpha = 0;  // above 0.0001, at most 1
  float r = 1, g = 1, b = 1;
  float cos_angle = 1, sin_angle = 0;
  float half_box = 0;  // the bounding square's half side
  float hardness = 1;
  std::uint8_t mode = gpu::kBrushNormal;
  std::uint8_t shape = gpu::kBrushRound;
};

// At most the first 100000 records; sizes in "%" of the shorter side or in pixels at the render
// scale. Records too faint or too large to paint are left out. "Brush: unsupported shape '…'"
// for a shape other than "round" or "square".
Result<std::vector<BrushDab>> prepare_brush_dabs(const std::vector<BrushStroke>& strokes, std::uint32_t width,
                                                 std::uint32_t height, float render_scale);

// The dabs as gesture runs with their grids (cells at least 16 px and as large as the run's
// largest dab), runs that touch no cell left out.
Result<std::vector<gpu::BrushGestureRun>> encode_brush(const std::vector<BrushStroke>& strokes, std::uint32_t width,
                                                       std::uint32_t height, float render_scale);

// The runs composited over straight RGBA8 on the CPU, as the kernel does.
Bytes composite_brush_runs_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const std::vector<gpu::BrushGestureRun>& runs);

// The GPU when there is one, else the CPU; "Brush: image size mismatch (…)".
Result<CpuEffectOutput> run_brush_effect(const CpuEffectCall& call, const BrushParameters& parameters);
Result<gpu::GpuLayerBuffer> record_brush_kernel(const BrushParameters& parameters, const ResidentKernelCall& call);

}  // namespace qv::effects
