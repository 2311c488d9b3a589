// Colour replace, of the filter family: the colour around a seed point (or everywhere) replaced,
// colourised or hue-shifted. The record only; the effect reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the replacement colour stays a hexadecimal text for the effect to parse.
struct ColorReplaceParameters {
  double seedX = 0.5;
  double seedY = 0.5;
  std::uint32_t tolerance = 32;
  bool contiguous = true;
  std::uint32_t feather = 0;
  std::string mode = "solid";
  std::string replaceColor = "#ff0000";
  double hueShift = 0.0;
  bool preserveLuminance = true;
  bool hasSeed = false;
};
const json::RecordDesc& record_desc(const ColorReplaceParameters*);

Result<ColorReplaceParameters, json::JsonError> color_replace_parameters_from_value(const json::Value& parameters);

// The field a key names: its position in the record, which is also the array form's order; 10
// for any other key, which the object form skips. Exact and case-sensitive.
std::size_t identify_color_replace_field(std::string_view key);

}  // namespace qv::effects
