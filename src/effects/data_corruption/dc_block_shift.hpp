// DC block shift, of the data-corruption family: a corrupted JPEG DC prediction. Along sheared
// lines of blocks a seeded coin injects per-channel errors into a running offset that every
// later block of the line keeps; each block's pixels get its offset added, detail untouched.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "effects/sheared_lines.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: no range checks and no unit resolution.
struct DcBlockShiftParameters {
  float dcBlockSize = 3;
  std::string dcBlockSizeUnit = "%";
  float dcAngle = 0;
  float errorRate = 0.25f;
  float errorStrength = 0.18f;
  bool resetEachRow = true;
  std::uint32_t seed = 0;
};
const json::RecordDesc& record_desc(const DcBlockShiftParameters*);

Result<DcBlockShiftParameters, json::JsonError> dc_block_shift_parameters_from_value(const json::Value& parameters);

// The block grid, its sheared lines and the quantised error.
struct DcBlockShiftValues {
  std::uint32_t block_size = 1;  // pixels, 1..2^24
  std::uint32_t blocks_x = 1, blocks_y = 1;
  ShearedLines lines;              // over the block grid
  std::uint32_t error_rate_q = 0;  // the rate squared, 0..65535
  std::int32_t error_amp = 0;      // 0..255
  bool reset_each_row = true;
  std::uint32_t seed = 0;
};
DcBlockShiftValues dc_block_shift_gpu_params(const DcBlockShiftParameters& parameters, std::uint32_t width,
                                             std::uint32_t height);

// The resident form: the same lines and offsets on the GPU, the same bytes.
Result<gpu::GpuLayerBuffer> record_dc_block_shift_kernel(const DcBlockShiftParameters& parameters,
                                                         const ResidentKernelCall& call);

// Fails only on a byte length that is not the size's ("DC block shift: image size mismatch ...").
Result<Bytes> run_dc_block_shift_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                        const DcBlockShiftParameters& parameters);

}  // namespace qv::effects
