// The select effect: a selection cut out of the layer (magic wand, polygon or magnetic polygon),
// shown as a preview or as a cut-out. CPU only. Its record is read as given; the effect knows the
// tool and mode words and parses the fill colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effects/parameter_lists.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

struct SelectParameters {
  std::string effectType = "magic_wand";  // the tool
  std::uint32_t tolerance = 32;
  bool contiguous = true;
  std::string mode = "cutout";
  std::uint32_t feather = 0;
  std::string fillColor = "#ff0000";
  bool antiAlias = true;
  double magnetRadius = 10;
  double edgeSensitivity = 0.5;
  bool invert = false;
  std::vector<SelectRegion> regions;
  bool previewActive = false;
};
const json::RecordDesc& record_desc(const SelectParameters*);

Result<SelectParameters, json::JsonError> select_parameters_from_value(const json::Value& parameters);

// The CPU dispatcher's entry: the regions combined in list order into an 8-bit selection
// (polygons by even-odd fill, magnetic polygons snapped to the strongest luminance edge first,
// wands by colour distance, flooded or not), maybe inverted and feathered, then shown as
// "preview", "cutout", "mask" or "fill" (any other mode leaves the image).
Result<Bytes> apply_select_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const SelectParameters& p);

}  // namespace qv::effects
