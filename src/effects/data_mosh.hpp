// Data mosh, of the data-corruption family: the codec "datamosh" look on a still image. One
// motion vector per macroblock (along the picture's edges or a noise field), then P-frame steps
// that copy each pixel forward along its block's vector with a ghost trail, while blocks picked
// by a per-step coin snap back to the source (I-frame punch-through).
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution.
struct DataMoshParameters {
  float moshBlockSize = 4;
  std::string moshBlockSizeUnit = "%";
  std::uint32_t moshIterations = 24;
  float motionAmount = 0.6f;
  std::string motionAmountUnit = "%";
  std::string motionSource = "gradient";  // "perlin" for a noise field
  float flow = 0;                         // position on the seamless loop, in turns
  float flowDepth = 0;                    // radius of the loop in noise units
  float noiseScale = 4;
  float iframeRate = 0.04f;
  float trail = 0.15f;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const DataMoshParameters*);

Result<DataMoshParameters, json::JsonError> data_mosh_parameters_from_value(const json::Value& parameters);

// The field pass's values.
struct DataMoshFieldParams {
  std::uint32_t width = 0, height = 0;
  float block_size = 2;    // pixels, at least 2
  std::uint32_t mode = 0;  // 1 Perlin noise, 0 the luma gradient
  std::uint32_t noise_seed = 0;
  float inv_scale = 0;  // noise step per block cell
  float flow_off_x = 0, flow_off_y = 0;
  std::uint32_t cells_x = 1, cells_y = 1;
};
// A step's values; `step_index` is set per step.
struct DataMoshStepParams {
  std::uint32_t width = 0, height = 0;
  float block_size = 2;
  float amount = 0;                  // pixels per step: percent of the shorter side unless the unit is exactly "px"
  float trail = 0, iframe_rate = 0;  // 0..1
  std::uint32_t seed = 0, step_index = 0;
  std::uint32_t cells_x = 1, cells_y = 1;
};
DataMoshFieldParams data_mosh_gpu_params(const DataMoshParameters& parameters, std::uint32_t width,
                                         std::uint32_t height);
DataMoshStepParams data_mosh_step_gpu_params(const DataMoshParameters& parameters, std::uint32_t width,
                                             std::uint32_t height);
// At most 200 steps.
std::uint32_t data_mosh_iterations(const DataMoshParameters& parameters);

// Fails only on a byte length that is not the size's.
Result<Bytes> run_data_mosh_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const DataMoshParameters& parameters);

}  // namespace qv::effects
