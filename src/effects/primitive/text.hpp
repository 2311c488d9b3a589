// The text effect: a line or block of text set in a font, coloured, aligned and placed on the
// layer, with an optional typewriter reveal and scrolling. The record and the layout live in
// src/text/; this is the effect's entry.
#pragma once

#include "effects/effect_call.hpp"
#include "text/text_parameters.hpp"
#include "utils/result.hpp"

namespace qv::effects {

using text::TextParameters;
using text::text_parameters_from_value;

// Lays the text over a copy of the layer and sends the text-bounds event for the render.
Result<CpuEffectOutput> run_text_effect(const CpuEffectCall& call, const TextParameters& parameters);

}  // namespace qv::effects
