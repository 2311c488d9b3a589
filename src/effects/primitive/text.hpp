// The text effect: a line or block of text set in a font, coloured, aligned and placed on the
// layer, with an optional typewriter reveal and scrolling. The record and the layout live in
// src/text/; this is the effect's entry on both walks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "effects/effect_call.hpp"
#include "effects/effect_entry.hpp"
#include "gpu/primitive/text_kernel.hpp"
#include "text/text_parameters.hpp"
#include "text/text_raster.hpp"
#include "utils/result.hpp"

namespace qv::effects {

using text::TextParameters;
using text::text_parameters_from_value;

// Lays the text over a copy of the layer and sends the text-bounds event for the render.
Result<CpuEffectOutput> run_text_effect(const CpuEffectCall& call, const TextParameters& parameters);

// The text laid out and drawn for the device: the raster (shared with the raster cache, which
// never changes an entry) and the kernel's block that places it. No raster: nothing to draw (no
// text or family, a zero scale, or past the raster caps), so the layer passes through.
struct TextResidentLayer {
  std::optional<text::TextMeasurement> measurement;
  std::shared_ptr<const text::TextRaster> raster;
  gpu::TextParams params;
};
TextResidentLayer prepare_text_layer_resident(const TextParameters& parameters, std::uint32_t width,
                                              std::uint32_t height, float render_scale);

// The composite recorded into the frame's encoder, and the text-bounds event; a raster the
// device cannot bind is declined to the CPU rows, which send the event themselves.
Result<ResidentKernelOutput> record_text_kernel(const TextParameters& parameters, const ResidentKernelCall& call);

}  // namespace qv::effects
