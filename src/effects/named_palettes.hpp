// The built-in colour vocabulary: named palettes of historic machines and print processes, and
// named gradient presets. Names match exactly (case-sensitive); an unknown name gives nothing and
// the caller falls back as it chooses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "effects/gradient_lut.hpp"

namespace qv::effects {

using Rgb8 = std::array<std::uint8_t, 3>;

// The palette's colours in their fixed order (the order of its bands as a gradient).
std::optional<std::vector<Rgb8>> named_palette_colors(std::string_view name);

// The palette as n equal bands: stop i at i/n, `Step` segments, alpha 1.
std::optional<std::vector<GradientStop>> named_palette_stops(std::string_view name);

// The preset's stops as listed (ascending, alpha 1, `Smoothed`).
std::optional<std::vector<GradientStop>> gradient_preset_stops(std::string_view name);

// A gradient named by a preset field: the preset "custom" is the record's own stops; otherwise a
// gradient preset, else a named palette's bands, else the record's own stops (normalised).
std::vector<GradientStop> resolve_named_gradient(std::string_view name, std::span<const ColorStop> own_stops);

}  // namespace qv::effects
