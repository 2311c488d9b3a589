// ASCII art of the texture family: the image drawn as characters of a ramp in cells. Its record
// is read as given; the effect resolves the cell lengths (pixels by default) and knows the
// charset and colour-mode words.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/texture_print/ascii_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct AsciiParameters {
  float cellSize = 10;  // a length
  std::string cellSizeUnit = "px";
  float cellGap = 0;  // a length
  std::string cellGapUnit = "px";
  float fontWeight = 400;
  std::string charset = "standard";
  std::string ramp = " .:-=+*#%@";  // dark to bright; the first is a space
  std::string colorMode = "mono";
  std::array<std::uint8_t, 4> fgColor = {220, 220, 220, 255};
  std::array<std::uint8_t, 4> bgColor = {12, 12, 12, 255};
  bool invert = false;
  float gamma = 1;
};
const json::RecordDesc& record_desc(const AsciiParameters*);

Result<AsciiParameters, json::JsonError> ascii_parameters_from_value(const json::Value& parameters);

// One cell's alpha-weighted average colour (0..255) and its Rec. 709 luminance (0..1).
struct CellStats {
  float luminance = 0, r = 0, g = 0, b = 0;
};
std::vector<CellStats> compute_cell_stats(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t cell);

// The ramp index a cell's luminance selects.
std::uint32_t char_index(float luminance, float gamma, bool invert, std::uint32_t num_chars);

// The glyphs composited over the background from the cells' statistics, as the GPU's glyph pass.
Bytes render_cells(const std::vector<CellStats>& stats, const gpu::AsciiRender& render, std::uint32_t width,
                   std::uint32_t height);

// Both passes on the GPU, else on the CPU. Replaces the picture by glyphs: the background where no glyph covers, the
// source alpha is not kept.
Result<Bytes> run_ascii_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                               const AsciiParameters& parameters);

}  // namespace qv::effects
