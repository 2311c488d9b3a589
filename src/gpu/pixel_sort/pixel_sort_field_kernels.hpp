// The pixel sort's field kernels: every pixel follows a direction field (analytical, or the
// image's luminance gradient) and encodes where its path goes, either as one chain entry for
// the compare-swap passes or as a segment record of up to 8 cells each way.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/encoder.hpp"
#include "gpu/layer_buffer.hpp"
#include "gpu/pipeline_registry.hpp"

namespace qv::gpu {

enum FieldModeId : uint32_t {
  MODE_PERLIN = 0,
  MODE_MAGNETIC_DIPOLE = 1,
  MODE_FLOW_OBSTACLE = 2,
  MODE_KARMAN = 3,
  MODE_PERLIN_CONTOUR = 4,
  MODE_SPIRAL = 5,
};

// As the shaders declare them.
struct FieldEvalParams {
  uint32_t width = 0, height = 0, mode_id = 0, seed = 0;
  float feature_size = 1;
  uint32_t octaves = 1;
  float lacunarity = 2, persistence = 0.5f;
  float dipole_a_x = 0, dipole_a_y = 0, dipole_b_x = 0, dipole_b_y = 0;
  uint32_t dipole_sign = 0;
  float karman_angle = 0, karman_spacing = 0, karman_radius = 0, karman_strength = 0, karman_offset = 0;
  float obstacle_angle = 0, obstacle_x = 0, obstacle_y = 0, obstacle_radius = 0;
  int32_t threshold_lower = 0, threshold_upper = 0;
  uint32_t target_mode = 0, trigger_mode = 0, invert_field = 0, force_enable_all = 0;
  uint32_t substep_count = 1;
  float substep_size = 1;
  float spiral_cx = 0.5f, spiral_cy = 0.5f, spiral_tightness = 0;
  uint32_t snap_directions = 0, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(FieldEvalParams) == 144);

struct ImageFieldParams {
  uint32_t width = 0, height = 0, isophote = 0;
  int32_t threshold_lower = 0, threshold_upper = 0;
  uint32_t target_mode = 0, trigger_mode = 0, force_enable_all = 0, substep_count = 1;
  float substep_size = 1;
  uint32_t snap_directions = 0, _pad1 = 0;
};
static_assert(sizeof(ImageFieldParams) == 48);

// The second block of the chain-claim kernel, beside a FieldEvalParams block for the field.
struct ChainClaimParams {
  uint32_t source = 0;                   // CHAIN_NOISE_ANGLE, CHAIN_NOISE_CONTOUR or CHAIN_ANALYTIC
  uint32_t budget = 0;                   // field steps of half a pixel a walk may take
  uint32_t directions = 0;               // angle buckets, 0 for none
  uint32_t interval_mode = 0;            // 0: a span skips pixels failing the gate; 1: they end it
  float noise_scale = 1;                 // 1 / the sum of the octaves' amplitudes
  float min_length = 0, max_length = 0;  // pixels, or fractions of the longest path (flags)
  uint32_t length_flags = 0;             // bit 0: min_length is a fraction, bit 1: max_length
  uint32_t step_cost = 1;                // loop iterations of one field step
  uint32_t guided = 0;                   // 1: the evenly spaced streamlines, 0: the claiming walk
  float segment_length = 0;              // guided streamlines cut into segments this long, 0: none
  uint32_t point_capacity = 0;           // set by record_gpu_chain_claim
};
static_assert(sizeof(ChainClaimParams) == 48);

// The loop iterations one RK4 step of the claim costs for this source and field (the octave
// loop, the vortex loop): the kernel's dispatches share out their work by it.
uint32_t chain_claim_step_cost(const FieldEvalParams& field, uint32_t source);

enum ChainSource : uint32_t { CHAIN_NOISE_ANGLE = 0, CHAIN_NOISE_CONTOUR = 1, CHAIN_ANALYTIC = 2 };

inline constexpr uint32_t kNoCell = 0xFFFFFFFFu;

// Up to 8 cells a pixel's path crosses each way (kNoCell past the last), its parity and gate.
struct PixelSegment {
  uint32_t forward[8];
  uint32_t backward[8];
  uint32_t pos, enable_flag, _pad0, _pad1;
};
static_assert(sizeof(PixelSegment) == 80);

// The chain field of an image already on the GPU; it stays there for the compare-swap passes.
Result<BufferHandle> run_gpu_field_eval(const FieldEvalParams& params, const BufferHandle& input);

// The chain field of the CPU's field paths, built on the GPU: paths claimed seed by seed in
// row-major order, or the evenly spaced streamlines when `claim.guided` is set, split into spans
// (see the kernel). `permutations` holds 256 entries per
// noise octave (one u32 each); the noise sources read them, the analytical one reads `field`.
Result<BufferHandle> record_gpu_chain_claim(const GpuContext& ctx, const GpuPipelineRegistry& registry,
                                            CommandEncoder& encoder, const FieldEvalParams& field,
                                            const ChainClaimParams& claim, const BufferHandle& input,
                                            std::span<const uint32_t> permutations);

// `gradient` holds (dL/dx, dL/dy) per pixel, row-major.
Result<BufferHandle> run_gpu_image_field_eval(const ImageFieldParams& params, const BufferHandle& input,
                                              std::span<const float> gradient);

// The segment records of the analytical field, read back; `input` is the RGBA8 image.
Result<std::vector<PixelSegment>> run_gpu_field_eval_segments(const FieldEvalParams& params,
                                                              std::span<const uint8_t> input);

}  // namespace qv::gpu
