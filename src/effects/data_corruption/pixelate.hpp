// Pixelate, of the data-corruption family: the picture in blocks of one colour each, taken from
// the block's centre pixel, its mean or its per-channel median. The grid is resolved once into
// per-axis spans (CPU) or per-pixel cells (GPU), so both paths give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/data_corruption/pixelate_kernel.hpp"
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

enum class PixelateSampleMode : std::uint8_t { Centre = 0, Mean = 1, Median = 2 };

struct PixelateGrid {
  float block_width = 1, block_height = 1;  // at least 1
  float offset_x = 0, offset_y = 0;         // pixels
  PixelateSampleMode sample = PixelateSampleMode::Mean;
};
PixelateGrid pixelate_gpu_params(const PixelateParameters& parameters, std::uint32_t width, std::uint32_t height);

// One block along one axis: pixels [first, end) and the block's origin.
struct AxisSpan {
  std::uint32_t first = 0, end = 0;
  float origin = 0;
};
struct AxisSpans {
  std::vector<AxisSpan> spans;
  std::vector<std::uint32_t> index;  // the span of every pixel
};
AxisSpans build_spans(std::uint32_t n, float offset, float size);
std::vector<gpu::AxisCell> build_axis_lut(std::uint32_t n, float offset, float size);

Result<Bytes> run_pixelate_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  const PixelateParameters& parameters);

}  // namespace qv::effects
