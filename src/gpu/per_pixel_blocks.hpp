// The parameter block of each per-pixel kernel, as its shader routine declares it: a uniform
// block at offset 16 of the per-pixel buffer, after the frame (std140 scalars, so the C++ and
// GLSL layouts agree member for member). Each block names its kernel; the tests check every
// block's size against the compiled shader. Integers that the text carries as floats (modes,
// counts, seeds) stay floats here and are read back by rounding half up.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gpu/kernel_params.hpp"

namespace qv::gpu {

// Glitch kernels (ids 20 to 31).

struct ChannelSwapParams {
  static constexpr KernelId kernel = KernelId::ChannelSwap;
  float intensity = 0;    // 0..1: the chance that a region is corrupted
  float mode = 0;         // 0 mix, 1 r-b-g, 2 g-r-b, 3 g-b-r, 4 b-r-g, 5 b-g-r
  float band = 1;         // region size in pixels, at least 1
  float orientation = 0;  // 0 horizontal bands, 1 vertical bands, 2 blocks
  float offset = 0;       // 0..1: slide of the tap as a fraction of the band
  float color_space = 0;  // 0 permute RGB, 1 exchange Cb and Cr
  float seed = 0;
};

struct BitPlaneParams {
  static constexpr KernelId kernel = KernelId::BitPlane;
  float operation = 0;  // 0 slice, 1 invert, 2 clear, 3 Gray code, 4 bit reversal
  float plane = 7;      // 0..7
};

struct BitCrushParams {
  static constexpr KernelId kernel = KernelId::BitCrush;
  float red_bits = 0;     // 1..8: bits kept of red (of Cr in YCbCr)
  float green_bits = 0;   // 1..8: bits kept of green (of Y in YCbCr)
  float blue_bits = 0;    // 1..8: bits kept of blue (of Cb in YCbCr)
  float rounding = 0;     // below 0.5 truncate, else round to the nearest level
  float dither = 0;       // 0..1: ordered 8x8 dither; 1 moves a value by up to half a step
  float color_space = 0;  // 0 RGB, 1 YCbCr
  float error_rate = 0;   // 0..1: the chance that a pixel has one bit flipped
  float seed = 0;
};

struct GlitchBlocksParams {
  static constexpr KernelId kernel = KernelId::GlitchBlocks;
  float block = 1;         // block edge in pixels, at least 1
  float intensity = 0;     // 0..1: the chance that a run of blocks is corrupted
  float displacement = 0;  // 0..1: largest slide as a fraction of four blocks, 0.3 of that vertically
  float coherence = 0;     // 0..1: runs of 1 (at 0) to 9 (at 1) blocks of a row share one decision
  float mode = 0;          // 0 mix, 1 displace, 2 DC fill, 3 channel shift, 4 freeze, 5 noise
  float seed = 0;
};

struct ChromaCrushParams {
  static constexpr KernelId kernel = KernelId::ChromaCrush;
  float block = 1;  // chroma block edge in pixels, at least 1
  float shift = 0;  // whole pixels the chroma tap moves right (negative: left)
};

struct PosterizeGlitchParams {
  static constexpr KernelId kernel = KernelId::PosterizeGlitch;
  float red_levels = 0;    // 2..32
  float green_levels = 0;  // 2..32
  float blue_levels = 0;   // 2..32
  float band_shift = 0;    // 0..1: phase of the blue levels in steps, green half of it
  float contour = 0;       // 0..1: darkening of the pixels near a level boundary
};

struct HsvDesyncParams {
  static constexpr KernelId kernel = KernelId::HsvDesync;
  float hue_shift = 0;         // degrees added to the hue, 0..360
  float saturation_scale = 1;  // factor on the saturation, at least 0
  float value_levels = 0;      // 0 off, else at least 2
  float hue_sweep = 0;         // turns of hue added across the width
};

struct ByteStrideParams {
  static constexpr KernelId kernel = KernelId::ByteStride;
  float mode = 0;          // 0 waterfall (wrong row stride), 1 bit format repack
  float stride_bytes = 0;  // waterfall: whole bytes the read is off by, negative reads earlier
  float red_bits = 0;      // bit format: 1..8
  float green_bits = 0;    // bit format: 1..8
  float blue_bits = 0;     // bit format: 1..8
};

struct BrokenScanParams {
  static constexpr KernelId kernel = KernelId::BrokenScan;
  float band = 1;        // band height in pixels, at least 1
  float intensity = 0;   // 0..1: the chance that a band is corrupted
  float shear = 0;       // largest horizontal slide in pixels
  float mode = 0;        // 0 mix, 1 shear, 2 row theft, 3 freeze
  float sync_seams = 0;  // 0..1: darkening of a corrupted band's top two rows
  float seed = 0;
};

struct TeletextParams {
  static constexpr KernelId kernel = KernelId::Teletext;
  float cell = 1;           // cell edge in pixels, at least 1
  float threshold = 0;      // 0..1: luma above which a sub-block is inked
  float mono = 0;           // below 0.5 the cell's colour as ink, else white
  float double_height = 0;  // below 0.5 sub-blocks of 2 x 3, else 2 x 2
};

struct SpectralBarcodeParams {
  static constexpr KernelId kernel = KernelId::SpectralBarcode;
  float spacing = 1;      // bar period in pixels, at least 1
  float cos_t = 0;        // the bars repeat along (cos t, sin t)
  float mode = 0;         // 0 lines of ink on paper, 1 bars over the image
  float chromatic = 0;    // above 0: green and blue bars lag by 0.33 and 0.66 of it, in periods
  float depth = 0;        // image mode: 0..1, darkening where the bars leave the image uninked
  float ink_red = 0;      // lines mode ink, 0..255
  float ink_green = 0;
  float ink_blue = 0;
  float paper_red = 0;    // lines mode paper, 0..255
  float paper_green = 0;
  float paper_blue = 0;
  float sin_t = 0;
};

struct NoiseParams {
  static constexpr KernelId kernel = KernelId::Noise;
  float distribution = 0;  // 0 uniform, 1 Gaussian, 2 salt and pepper, 3 speckle
  float amount = 0;        // at most 0 leaves the image; salt and pepper hits amount / 10 of the pixels
  float cell = 1;          // noise cell edge in pixels, bilinear between its corners; at most 1: per pixel
  float monochrome = 0;    // at least 0.5: one noise field for all three channels
  float seed = 0;
};

// Kernels of the frame itself.

// A kernel that reads nothing but the pixel.
struct NoParams {
  static constexpr KernelId kernel = KernelId::Greyscale;
};

template <class Block>
concept PerPixelBlock = std::is_trivially_copyable_v<Block> && requires { Block::kernel; };

// The buffer of one pass: `block` for its kernel over a width x height frame.
template <PerPixelBlock Block>
PerPixelParams per_pixel_params(const Block& block, std::uint32_t width, std::uint32_t height) {
  static_assert(std::is_empty_v<Block> || sizeof(Block) <= sizeof(PerPixelParams) - 16, "the block overruns the buffer");
  PerPixelParams params;
  params.kernel_id = std::uint32_t(Block::kernel);
  params.width = width;
  params.height = height;
  if constexpr (!std::is_empty_v<Block>) std::memcpy(reinterpret_cast<unsigned char*>(&params) + 16, &block, sizeof(Block));
  return params;
}

// The block a buffer holds for its kernel.
template <class Block>
Block per_pixel_block(const PerPixelParams& params) {
  Block block;
  if constexpr (!std::is_empty_v<Block>)
    std::memcpy(&block, reinterpret_cast<const unsigned char*>(&params) + 16, sizeof(Block));
  return block;
}

}  // namespace qv::gpu
