// Own rows of the glitch kernels: the same bytes as the kernels pixel by pixel, with the hashes
// of a band or region, the divisions of a column and the colour tables worked out once. Part of
// the rows unit, after the glitch kernels and the frame.
#include <vector>

#include "gpu/per_pixel_cpu.hpp"

namespace qv::gpu::cpu {
namespace {

constexpr uint32_t kAlpha = 0xFF000000u;

inline uint32_t with_own_alpha(uint32_t rgb_of, uint32_t own) { return (rgb_of & ~kAlpha) | (own & kAlpha); }

inline uint32_t clamp_index(int64_t v, uint32_t size) { return uint32_t(std::clamp<int64_t>(v, 0, int64_t(size) - 1)); }

// Row y of `from`, each word with its own pixel's alpha.
void row_with_own_alpha(const uint32_t* from, const uint32_t* own, uint32_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) out[x] = with_own_alpha(from[x], own[x]);
}

// Scratch floats of the calling thread, kept from call to call: the pool's threads run band after
// band, and a fresh buffer a band would cost its allocation and its first touch each time.
inline float* scratch(size_t n) {
  thread_local std::vector<float> v;
  if (v.size() < n) v.resize(n);
  return v.data();
}

// The column index of every x through `f`, once a pass.
template <class F>
std::vector<uint32_t> columns_of(uint32_t width, F f) {
  std::vector<uint32_t> v(width);
  for (uint32_t x = 0; x < width; ++x) v[x] = f(x);
  return v;
}

}  // namespace

// Broken scan: one decision a band of rows.
template <>
inline constexpr bool has_kernel_rows<BrokenScanParams> = true;
template <>
struct KernelRows<BrokenScanParams> {
  BrokenScanParams p;
  uint32_t width, height;
  uint8_t seam[256];

  KernelRows(const BrokenScanParams& block, uint32_t w, uint32_t h) : p(block), width(w), height(h) {
    for (uint32_t v = 0; v < 256; ++v)
      seam[v] = uint8_t(pack_channel(std::floor(float(v) * (1.0f - p.sync_seams) + 0.5f)));
  }

  void rows(const uint32_t* in, uint32_t* out, uint32_t y0, uint32_t y1) const {
    const float band = std::max(p.band, 1.0f);
    const uint32_t seed = payload_uint(p.seed);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint32_t* own = in + size_t(y) * width;
      uint32_t* row_out = out + size_t(y) * width;
      const float bi = floor_div(float(y), band);
      const int top = to_int(std::floor(bi * band));
      const uint32_t row = uint32_t(int(bi));
      const uint32_t hk = bc_hash(row, 0, seed);
      if (!(hash_unit(hk) < p.intensity)) {
        std::copy(own, own + width, row_out);
        continue;
      }
      uint32_t mode = payload_uint(p.mode);
      if (mode == 0) mode = 1 + hk % 3;
      if (mode == 1) {
        const int shift = to_int(hash_signed(bc_hash(row, 0, seed ^ 0x534845u)) * p.shear);
        // The column (x + shift + width) mod width as unsigned words: one up a pixel, back to 0 at
        // the width and where the word itself wraps; runs of columns between.
        uint32_t word = uint32_t(shift + int(width)), column = word % width;
        for (uint32_t x = 0; x < width;) {
          const uint32_t run = uint32_t(std::min({uint64_t(width - x), uint64_t(width - column), (uint64_t(1) << 32) - word}));
          row_with_own_alpha(own + column, own + x, row_out + x, run);
          x += run, word += run;
          column = word == 0 || column + run == width ? 0 : column + run;
        }
      } else if (mode == 2) {
        const int theft = to_int(hash_signed(bc_hash(row, 0, seed ^ 0x524f57u)) * band * 3.0f);
        const uint32_t from = uint32_t(std::clamp(int(y) + theft, 0, int(height) - 1));
        row_with_own_alpha(in + size_t(from) * width, own, row_out, width);
      } else if (mode == 3) {
        row_with_own_alpha(in + size_t(clamp_index(top, height)) * width, own, row_out, width);
      } else {
        std::copy(own, own + width, row_out);
      }
      if (p.sync_seams > 0.0f && int(y) - top < 2)
        for (uint32_t x = 0; x < width; ++x) {
          const uint32_t v = row_out[x];
          row_out[x] = uint32_t(seam[v & 0xFFu]) | uint32_t(seam[(v >> 8) & 0xFFu]) << 8 |
                       uint32_t(seam[(v >> 16) & 0xFFu]) << 16 | (v & kAlpha);
        }
    }
  }
};

}  // namespace qv::gpu::cpu
