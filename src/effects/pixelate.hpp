// Pixelate, of the data-corruption family: the picture in blocks of one colour each, the centre
// pixel, the mean or the per-channel median of the block. The grid is resolved once into spans
// along each axis, so no pixel recomputes the cell formula.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: the sampling text is the effect's to interpret.
struct PixelateParameters {
  float blockWidth = 1.6f;
  std::string blockWidthUnit = "%";
  float blockHeight = 1.6f;
  std::string blockHeightUnit = "%";
  bool lockAspect = false;
  float pixelAspect = 1;
  std::string sample = "mean";
  float offsetX = 0;
  float offsetY = 0;
};
const json::RecordDesc& record_desc(const PixelateParameters*);

Result<PixelateParameters, json::JsonError> pixelate_parameters_from_value(const json::Value& parameters);

struct PixelateGrid {
  float block_width = 1, block_height = 1;  // pixels, at least 1
  float offset_x = 0, offset_y = 0;         // pixels
  std::uint8_t sample_mode = 1;             // 0 centre, 1 mean, 2 median
};
PixelateGrid pixelate_gpu_params(const PixelateParameters& parameters, std::uint32_t width, std::uint32_t height);

// One block along an axis: the pixels [first, end) whose centres it holds, and where it starts.
struct AxisSpan {
  std::uint32_t first = 0, end = 0;
  float origin = 0;
};
std::vector<AxisSpan> build_spans(std::uint32_t n, float offset, float size);

// Fails only on a byte length that is not the size's.
Result<Bytes> run_pixelate_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const PixelateParameters& parameters);

}  // namespace qv::effects
