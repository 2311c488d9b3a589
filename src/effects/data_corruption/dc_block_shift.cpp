/*
 * Shifts the colour of whole blocks by errors that add up along lines of blocks, as a damaged
 * running DC value would. The settings become integer values used by both the GPU recording and
 * the CPU run. The CPU run has three stages: the total of each line gives the offset carried into
 * the next, each line is then walked again to store an offset per block, and finally the offsets
 * are added to the pixels. Block errors depend only on position and seed, so both walks see the
 * same ones.
 */
#include "effects/data_corruption/dc_block_shift.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/data_corruption/dc_block_shift_kernel.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

using Offset = std::array<std::int64_t, 3>;

// First decides from 16 hash bits whether the block has an error at all, then draws one amount per
// channel from -128..127, scaled by the strength. With `error_amp` 100, a hash byte of 200 gives
// 72 * 100 / 128 = 56 and a byte of 56 gives -56.
Offset block_error(const DcBlockShiftValues& v, std::uint32_t bx, std::uint32_t by) {
  if ((gpu::cpu::bc_hash(bx, by, v.seed) & 0xFFFFu) >= v.error_rate_q) return {0, 0, 0};
  Offset e{};
  // A different salt per channel gives red, green and blue their own draws, so an error changes
  // hue and not just brightness.
  const std::uint32_t salts[] = {0x1111u, 0x2222u, 0x3333u};
  for (int c = 0; c < 3; ++c)
    e[c] = (std::int64_t(gpu::cpu::bc_hash(bx, by, v.seed ^ salts[c]) & 0xFFu) - 128) * v.error_amp / 128;  // truncates
  return e;
}

// Walks one block line, calling `at` with each of its blocks in order.
template <class F>
void walk_line(const DcBlockShiftValues& v, std::uint64_t line, F&& at) {
  // A slanted line can run outside the grid for part of its length. `cell` returns false for those
  // steps and they are skipped.
  for (std::uint32_t step = 0; step < v.lines.major_length; ++step) {
    std::uint32_t bx, by;
    if (v.lines.cell(line, v.lines.major_at(step), bx, by)) at(bx, by);
  }
}

}  // namespace

const json::RecordDesc& record_desc(const DcBlockShiftParameters*) {
  using R = DcBlockShiftParameters;
  static const json::RecordDesc d = json::record<R>(
      "DcBlockShiftParameters",
      {json::field<&R::dcBlockSize>("dcBlockSize").defaulted(),
       json::field<&R::dcBlockSizeUnit>("dcBlockSizeUnit").defaulted(), json::field<&R::dcAngle>("dcAngle").defaulted(),
       json::field<&R::errorRate>("errorRate").defaulted(), json::field<&R::errorStrength>("errorStrength").defaulted(),
       json::field<&R::resetEachRow>("resetEachRow").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<DcBlockShiftParameters, json::JsonError> dc_block_shift_parameters_from_value(const json::Value& parameters) {
  return json::from_value<DcBlockShiftParameters>(parameters);
}

DcBlockShiftValues dc_block_shift_gpu_params(const DcBlockShiftParameters& p, std::uint32_t width,
                                             std::uint32_t height) {
  DcBlockShiftValues v;
  v.block_size = std::uint32_t(
      whole_pixels_at_least(percent_length_to_pixels(p.dcBlockSizeUnit, 0, width, height, p.dcBlockSize), 1));
  // Rounds up so that a partial block at the edge counts: 1000 pixels in blocks of 64 give 1063 /
  // 64 = 16. The 64-bit sum keeps a very large block size from wrapping it.
  v.blocks_x = std::max<std::uint32_t>((width + std::uint64_t(v.block_size) - 1) / v.block_size, 1);
  v.blocks_y = std::max<std::uint32_t>((height + std::uint64_t(v.block_size) - 1) / v.block_size, 1);
  v.lines = sheared_lines(p.dcAngle, v.blocks_x, v.blocks_y);
  const float rate = clamp_unit(p.errorRate);
  // Squaring the rate gives finer control at the low end: 0.5 becomes 0.25 * 65535, stored as
  // 16384, so about a quarter of the blocks are hit.
  v.error_rate_q = std::uint32_t(std::round(rate * rate * 65535.0f));
  v.error_amp = std::int32_t(std::round(clamp_unit(p.errorStrength) * 255.0f));
  v.reset_each_row = p.resetEachRow;
  v.seed = p.seed;
  return v;
}

Result<gpu::GpuLayerBuffer> record_dc_block_shift_kernel(const DcBlockShiftParameters& parameters,
                                                         const ResidentKernelCall& call) {
  const DcBlockShiftValues v = dc_block_shift_gpu_params(parameters, call.width, call.height);
  const auto* pipelines = call.registry.find("dc_block_shift");
  if (!pipelines) return Err{std::string("dc block shift: the GPU kernel is not available")};
  // Copies the shared values into the kernel's own layout, so a value added to one structure must
  // be carried over here as well.
  gpu::DcBlockShiftParams block;
  block.width = call.width;
  block.height = call.height;
  block.block_size = v.block_size;
  block.blocks_x = v.blocks_x;
  block.blocks_y = v.blocks_y;
  block.error_rate_q = v.error_rate_q;
  block.error_amp = v.error_amp;
  block.reset_each_row = v.reset_each_row;
  block.seed = v.seed;
  block.block_major_x = v.lines.major_x;
  block.block_forward = v.lines.forward;
  block.block_n_lines = std::uint32_t(v.lines.n_lines);
  block.block_slope = v.lines.slope;
  block.block_line_off = v.lines.line_off;
  return gpu::dispatch_dc_block_shift_kernel(*pipelines, call.ctx, call.encoder, block, minor_offsets_32(v.lines),
                                             call.input);
}

Result<Bytes> run_dc_block_shift_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                        const DcBlockShiftParameters& parameters) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (pixels.size() != expected)
    return Err{"DC block shift: image size mismatch (" + std::to_string(pixels.size()) + " vs " +
               std::to_string(expected) + ")"};
  // Follows the size check, so a frame without area is accepted only with an empty buffer.
  if (width == 0 || height == 0) return Bytes{};
  const DcBlockShiftValues v = dc_block_shift_gpu_params(parameters, width, height);
  const std::size_t n_lines = std::size_t(v.lines.n_lines);

  // Carried offsets between lines: each line's total in parallel, then an exclusive prefix sum
  // in line order. Sums are 64-bit: a long carry over many blocks cannot wrap.
  std::vector<Offset> carry(n_lines, Offset{});
  // With a reset on each line the carries stay zero and this whole stage is skipped.
  if (!v.reset_each_row) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_lines), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t l = r.begin(); l != r.end(); ++l)
        walk_line(v, l, [&](std::uint32_t bx, std::uint32_t by) {
          const Offset e = block_error(v, bx, by);
          for (int c = 0; c < 3; ++c) carry[l][c] += e[c];
        });
    });
    Offset sum{};
    // Replaces each total by the sum of the lines before it. Totals of 5, -3 and 2 become carries
    // of 0, 5 and 2. The total must be saved before it is overwritten.
    for (Offset& line : carry) {
      const Offset total = line;
      line = sum;
      for (int c = 0; c < 3; ++c) sum[c] += total[c];
    }
  }

  // Every block lies on exactly one line, so lines write disjoint offsets. An offset beyond
  // +-255 saturates every channel the same way, so it is stored held to +-256.
  std::vector<std::array<std::int16_t, 3>> offsets(std::size_t(v.blocks_x) * v.blocks_y);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_lines), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t l = r.begin(); l != r.end(); ++l) {
      // The running sum itself is not limited, only the stored copy. A sum of 300 is stored as
      // 256, and a following error of -100 leads to 200, not 156.
      Offset off = carry[l];
      walk_line(v, l, [&](std::uint32_t bx, std::uint32_t by) {
        const Offset e = block_error(v, bx, by);
        auto& stored = offsets[std::size_t(by) * v.blocks_x + bx];
        for (int c = 0; c < 3; ++c) {
          // Added before storing, so an error already shows in its own block and lasts for the
          // rest of the line.
          off[c] += e[c];
          stored[c] = std::int16_t(std::clamp<std::int64_t>(off[c], -256, 256));
        }
      });
    }
  });

  Bytes out(pixels.size());
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t y = r.begin(); y != r.end(); ++y) {
      const std::size_t by = std::min(y / v.block_size, v.blocks_y - 1);
      for (std::uint32_t x = 0; x < width; ++x) {
        const auto& o = offsets[by * v.blocks_x + std::min(x / v.block_size, v.blocks_x - 1)];
        const std::size_t i = (std::size_t(y) * width + x) * 4;
        // The sum is made in int and then held to a byte, so 200 + 100 becomes 255 instead of
        // wrapping to 44. Alpha takes no offset.
        for (int c = 0; c < 3; ++c) out[i + c] = std::uint8_t(std::clamp(int(pixels[i + c]) + o[c], 0, 255));
        out[i + 3] = pixels[i + 3];
      }
    }
  });
  return out;
}

}  // namespace qv::effects
