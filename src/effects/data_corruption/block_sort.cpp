/*
 * Resolves the record into block settings, tries the GPU kernel and falls back to a CPU lane built
 * on the same settings and the same coefficient table. For each block and colour channel, the CPU
 * lane centres the samples, transforms them, reads the coefficients through the table, reorders
 * them, writes them back through the table and transforms again. record_block_sort_kernel instead
 * records the kernel into a caller's encoder and has no CPU fallback. Block edges must stay powers
 * of two up to 32, because the transform and the fixed scratch arrays depend on it.
 */
#include "effects/data_corruption/block_sort.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <tuple>

#include "effects/length_units.hpp"
#include "effects/render_cancel.hpp"
#include "effects/rgba_frame_check.hpp"
#include "gpu/image_pass.hpp"
#include "gpu/per_pixel_cpu.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

namespace {

// The glitch family's hash with a second coordinate of 0.
std::uint32_t bs_hash(std::uint32_t a, std::uint32_t seed) { return gpu::cpu::bc_hash(a, 0, seed); }

// Unnormalised natural-order Walsh-Hadamard butterflies over n values `stride` apart.
void wht_1d(std::int32_t* v, std::uint32_t n, std::uint32_t stride) {
  // Each pass combines values len apart, so n must be a power of two or j + len would run past the
  // end. For 1, 2, 3, 4 the first pass gives 3, -1, 7, -1 and the second 10, -2, -4, 0. Applying
  // the whole transform twice returns the input times n.
  for (std::uint32_t len = 1; len < n; len *= 2)
    for (std::uint32_t i = 0; i < n; i += 2 * len)
      for (std::uint32_t j = i; j < i + len; ++j) {
        // Both inputs are read before either is overwritten, since the butterfly works in place.
        const std::int32_t a = v[j * stride], b = v[(j + len) * stride];
        v[j * stride] = a + b;
        v[(j + len) * stride] = a - b;
      }
}

void wht_2d(std::int32_t* coef, std::uint32_t n) {
  // Rows are contiguous and columns lie n apart. With samples of at most 128 in magnitude and n =
  // 32, coefficients stay within 2^17 and the second transform within 2^27, so 32-bit integers are
  // enough.
  for (std::uint32_t row = 0; row < n; ++row) wht_1d(coef + row * n, n, 1);
  for (std::uint32_t col = 0; col < n; ++col) wht_1d(coef + col, n, n);
}

// The coefficients in sequency order, reordered by the mode (the DC term only when folded in).
void reorder(const BlockSortSettings& s, std::uint32_t key, std::int32_t* v, std::uint32_t count) {
  // Rank 0 is flat index 0, the sum of the block's samples. Leaving it out of the slice keeps the
  // block's mean level in place while the other coefficients move.
  const std::uint32_t start = s.include_dc ? 0 : 1;
  // Fewer than two values have no order to change, and an empty slice would make len - 1 wrap in
  // the shuffle.
  if (count - start <= 1) return;
  std::int32_t* slice = v + start;
  const std::uint32_t len = count - start;
  // 1024 is 32 x 32, the coefficient count of the largest block.
  std::array<std::int32_t, 1024> out;
  switch (s.sort_mode) {
    case 1:
      std::reverse(slice, slice + len);
      return;
    case 2: {
      // A left rotation: an amount of 2 turns a b c d e into c d e a b. The hash can also give 0,
      // which leaves the block unchanged.
      const std::uint32_t amount = bs_hash(key, s.seed) % len;
      std::rotate(slice, slice + amount, slice + len);
      return;
    }
    case 3: {
      std::array<std::uint32_t, 1024> index;
      std::iota(index.begin(), index.begin() + len, 0u);
      // A Fisher-Yates shuffle from the end, where position i swaps with one in 0..i. The hash
      // depends only on the key, i and the seed, so the permutation repeats from run to run.
      for (std::uint32_t i = len - 1; i >= 1; --i) std::swap(index[i], index[bs_hash(key + i, s.seed) % (i + 1)]);
      // The values go through a second buffer because writing straight into the slice would
      // overwrite some before they are read.
      for (std::uint32_t k = 0; k < len; ++k) out[k] = slice[index[k]];
      std::copy(out.begin(), out.begin() + len, slice);
      return;
    }
    default:
      // Stability settles equal magnitudes by rank, so -3, 1, 3 becomes 1, -3, 3. Descending
      // reverses that whole result to 3, -3, 1, ties included; a sort with the opposite comparison
      // would keep -3 ahead of 3.
      std::stable_sort(slice, slice + len, [](std::int32_t a, std::int32_t b) { return std::abs(a) < std::abs(b); });
      if (s.descending) std::reverse(slice, slice + len);
  }
}

}  // namespace

const json::RecordDesc& record_desc(const BlockSortParameters*) {
  using R = BlockSortParameters;
  static const json::RecordDesc d = json::record<R>(
      "BlockSortParameters",
      {json::field<&R::blockSortSize>("blockSortSize").defaulted(),
       json::field<&R::blockSortSizeUnit>("blockSortSizeUnit").defaulted(),
       json::field<&R::sortMode>("sortMode").defaulted(), json::field<&R::direction>("direction").defaulted(),
       json::field<&R::includeDc>("includeDc").defaulted(), json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<BlockSortParameters, json::JsonError> block_sort_parameters_from_value(const json::Value& parameters) {
  return json::from_value<BlockSortParameters>(parameters);
}

BlockSortSettings block_sort_gpu_params(const BlockSortParameters& p, std::uint32_t width, std::uint32_t height) {
  // A percentage is taken of the shorter side: 2% of a 1920 x 1080 frame is 21.6 pixels, which is
  // nearer 16 than 32 on the log scale and so gives a block edge of 16.
  const float requested = is_percent_unit(p.blockSortSizeUnit)
                              ? p.blockSortSize * float(std::min(width, height)) / 100.0f
                              : p.blockSortSize;
  const float x = requested >= 1.0f ? requested : 1.0f;  // NaN too
  const float l = std::log(x);
  // Natural logarithms of 2, 4, 8, 16 and 32; entry k - 1 belongs to log2_n = k.
  constexpr float kLn[] = {0.6931472f, 1.3862944f, 2.0794415f, 2.7725887f, 3.465736f};
  std::uint32_t best = 1;
  float best_distance = std::fabs(l - kLn[0]);
  // An infinite size is infinitely far from every candidate, so the strict comparison below never
  // succeeds and the edge stays 2.
  if (!std::isfinite(best_distance)) best_distance = INFINITY;
  for (std::uint32_t k = 2; k <= 5; ++k)
    if (const float d = std::fabs(l - kLn[k - 1]); d < best_distance) best = k, best_distance = d;
  BlockSortSettings s;
  s.log2_n = best;
  s.block_n = 1u << best;
  s.sort_mode = p.sortMode == "reverse" ? 1 : p.sortMode == "rotate" ? 2 : p.sortMode == "shuffle" ? 3 : 0;
  s.descending = p.direction == "desc";
  s.include_dc = p.includeDc;
  s.seed = p.seed;
  return s;
}

std::vector<std::uint32_t> sequency_order_2d(std::uint32_t log2_n) {
  const std::uint32_t n = 1u << log2_n;
  auto seq = [&](std::uint32_t i) {
    std::uint32_t r = 0;
    for (std::uint32_t b = 0; b < log2_n; ++b) r |= ((i >> b) & 1u) << (log2_n - 1 - b);
    return r ^ (r >> 1);
  };
  // Tuples compare by the sum of the two keys, then the row key, then the column key. For N = 4,
  // seq maps 0, 1, 2, 3 to 0, 3, 1, 2, so the table begins 0, 2, 8. Each flat index appears once,
  // so reading and writing through the table loses no coefficient.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> keyed;
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) keyed.emplace_back(seq(y) + seq(x), seq(y), seq(x), y * n + x);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> table;
  for (const auto& k : keyed) table.push_back(std::get<3>(k));
  return table;
}

gpu::BlockSortParams block_sort_uniform(const BlockSortSettings& s, std::uint32_t width, std::uint32_t height) {
  gpu::BlockSortParams p;
  p.width = width;
  p.height = height;
  p.block_n = s.block_n;
  p.log2_n = s.log2_n;
  // Rounded up so that a partial block at the edge counts: width 33 with edge 16 gives 3. An empty
  // side still reports one block.
  p.blocks_x = std::max(1u, (width + s.block_n - 1) / s.block_n);
  p.blocks_y = std::max(1u, (height + s.block_n - 1) / s.block_n);
  p.sort_mode = s.sort_mode;
  p.descending = s.descending;
  p.include_dc = s.include_dc;
  p.seed = s.seed;
  return p;
}

Result<std::optional<gpu::GpuLayerBuffer>> record_block_sort_kernel(const BlockSortParameters& parameters,
                                                                    const ResidentKernelCall& call) {
  const BlockSortSettings s = block_sort_gpu_params(parameters, call.width, call.height);
  const gpu::BlockSortParams block = block_sort_uniform(s, call.width, call.height);
  // An empty optional is a success with nothing recorded, for an empty frame as well as an
  // oversized grid; a missing kernel is an error instead.
  if (call.width == 0 || call.height == 0 || !gpu::block_sort_dispatchable(block))
    return std::optional<gpu::GpuLayerBuffer>();
  const auto* pipelines = call.registry.find("block_sort");
  if (!pipelines) return Err{std::string("block sort: the GPU kernel is not available")};
  auto out = gpu::dispatch_block_sort_kernel(*pipelines, call.ctx, call.encoder, block, sequency_order_2d(s.log2_n),
                                             call.input);
  if (!out.ok()) return Err{out.error()};
  return std::optional<gpu::GpuLayerBuffer>(std::move(*out));
}

Bytes block_sort_cpu(const Bytes& pixels, std::uint32_t width, std::uint32_t height, const BlockSortSettings& s) {
  const std::vector<std::uint32_t> table = sequency_order_2d(s.log2_n);
  const std::uint32_t n = s.block_n, count = n * n;
  const std::uint32_t blocks_x = (width + n - 1) / n, blocks_y = (height + n - 1) / n;
  Bytes out(pixels.size());
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, blocks_y), [&](const tbb::blocked_range<std::uint32_t>& r) {
    // Scratch space belongs to the task, and block rows write separate pixel rows, so the tasks
    // need no lock.
    std::array<std::int32_t, 1024> coef, v;
    for (std::uint32_t by = r.begin(); by != r.end(); ++by)
      for (std::uint32_t bx = 0; bx < blocks_x; ++bx) {
        // The key has no channel in it, so red, green and blue of a block get the same rotation or
        // shuffle, whichever thread runs it.
        const std::uint32_t key = (by * 73856093u) ^ bx, col0 = bx * n, row0 = by * n;
        for (int c = 0; c < 3; ++c) {
          for (std::uint32_t y = 0; y < n; ++y)
            for (std::uint32_t x = 0; x < n; ++x) {
              // Positions beyond the frame repeat its last column or row, which fills the block
              // for the transform. At width 10 with edge 4, the last block reads columns 8, 9, 9,
              // 9.
              const std::size_t at =
                  (std::size_t(std::min(row0 + y, height - 1)) * width + std::min(col0 + x, width - 1)) * 4 + c;
              coef[y * n + x] = std::int32_t(pixels[at]) - 128;
            }
          wht_2d(coef.data(), n);
          for (std::uint32_t k = 0; k < count; ++k) v[k] = coef[table[k]];
          reorder(s, key, v.data(), count);
          for (std::uint32_t k = 0; k < count; ++k) coef[table[k]] = v[k];
          wht_2d(coef.data(), n);
          for (std::uint32_t y = 0; y < n && row0 + y < height; ++y)
            for (std::uint32_t x = 0; x < n && col0 + x < width; ++x) {
              const std::size_t at = (std::size_t(row0 + y) * width + col0 + x) * 4;
              // The two transforms scale by count, which the division removes: a flat 2 x 2 block
              // of 200 has samples of 72, a sum of 288, and 288 / 4 + 128 = 200. The cast keeps
              // the division signed; an unsigned count would turn negative values into huge ones.
              // Reordered coefficients can leave the byte range, hence the clamp.
              out[at + c] = std::uint8_t(std::clamp(coef[y * n + x] / std::int32_t(count) + 128, 0, 255));
              if (c == 0) out[at + 3] = pixels[at + 3];
            }
        }
      }
  });
  return out;
}

Result<Bytes> run_block_sort_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const BlockSortParameters& parameters) {
  // This comes before any pixel access because the CPU lane computes its indices from width and
  // height alone.
  if (auto size = check_rgba_frame_size("Block Sort", pixels.size(), width, height); !size.ok())
    return Err{size.error()};
  if (width == 0 || height == 0) return Bytes{};
  const BlockSortSettings s = block_sort_gpu_params(parameters, width, height);
  const gpu::BlockSortParams block = block_sort_uniform(s, width, height);
  if (gpu::block_sort_dispatchable(block)) {
    // Without a device, or with an image it cannot bind, the CPU lane gives the same bytes.
    auto gpu_out = gpu::run_image_round_trip(
        "quorvane.gpu.block_sort", pixels, width, height,
        [&](const gpu::GpuPipelineRegistry& registry, const gpu::GpuContext& ctx, gpu::CommandEncoder& encoder,
            const gpu::BufferHandle& input) -> Result<gpu::GpuLayerBuffer> {
          const auto* pipelines = registry.find("block_sort");
          if (!pipelines) return Err{std::string("the pipeline registry has no block_sort kernel")};
          return gpu::dispatch_block_sort_kernel(*pipelines, ctx, encoder, block, sequency_order_2d(s.log2_n), input);
        });
    // An error and an empty result both fall through to the CPU lane, and the GPU's error text is
    // dropped.
    if (gpu_out.ok() && !gpu_out->empty()) return Bytes(std::move(*gpu_out));
  }
  // A cancelled render ends here with an error; block_sort_cpu does not check for cancellation
  // once started.
  if (auto c = check_render_cancelled("block_sort cancelled"); !c.ok()) return Err{c.error()};
  return block_sort_cpu(pixels, width, height, s);
}

}  // namespace qv::effects
