// Data mosh, of the data-corruption family: the codec "datamosh" look on a still image. One
// motion vector per macroblock (along the picture's edges or a noise field), then P-frame steps
// that copy each pixel forward along its block's vector with a ghost trail, while blocks picked
// by a per-step coin snap back to the source (I-frame punch-through).
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/mosh_kernels.hpp"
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

// The field pass's values and a step's (`step_index` set per step), as the kernel reads them.
using DataMoshFieldParams = gpu::DataMoshFieldParams;
using DataMoshStepParams = gpu::DataMoshStepParams;
DataMoshFieldParams data_mosh_gpu_params(const DataMoshParameters& parameters, std::uint32_t width,
                                         std::uint32_t height);
DataMoshStepParams data_mosh_step_gpu_params(const DataMoshParameters& parameters, std::uint32_t width,
                                             std::uint32_t height);
// At most 200 steps.
std::uint32_t data_mosh_iterations(const DataMoshParameters& parameters);

// The resident form; the input itself where the steps would change nothing.
Result<gpu::GpuLayerBuffer> record_data_mosh_kernel(const DataMoshParameters& parameters,
                                                    const ResidentKernelCall& call);

// The CPU lane: the field by cell rows, then the steps by pixel rows; a cancelled render ends it
// between steps.
Result<Bytes> data_mosh_cpu(const Bytes& pixels, const DataMoshFieldParams& field, DataMoshStepParams step,
                            std::uint32_t iterations);

// Tries the kernels first and runs the CPU lane without them. Fails on a byte length that is not
// the size's and on a cancelled render (the kernels stop at a batch boundary instead).
Result<Bytes> run_data_mosh_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                   const DataMoshParameters& parameters);

}  // namespace qv::effects
