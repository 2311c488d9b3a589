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
