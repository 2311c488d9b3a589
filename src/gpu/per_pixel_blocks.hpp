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

// Offset along the angle (linear) or away from the centre (radial); red and blue split apart.
struct ChromaticAberrationParams {
  static constexpr KernelId kernel = KernelId::ChromaticAberration;
  float strength = 0;    // pixels; negative swaps red and blue
  float centre_x = 0;    // pixels, radial mode
  float centre_y = 0;    // pixels, radial mode
  float radial = 0;      // flag: 0 linear along the angle, 1 radial from the centre
  float angle = 0;       // radians, linear mode
  float continuous = 0;  // flag: 0 split (two whole-pixel taps), 1 continuous (bilinear spread)
  float samples = 0;     // continuous taps, clamped to 1..32
};

struct MirrorTileParams {
  static constexpr KernelId kernel = KernelId::MirrorTile;
  float centre_x = 0;  // pixels: the vertical mirror line
  float centre_y = 0;  // pixels: the horizontal mirror line
  float _unused_a2 = 0;
  float mode = 0;      // 0 mirror x, 1 mirror y, 2 both (quad)
};

// Each channel is fetched from its own offset, in whole pixels (truncated).
struct RgbShiftParams {
  static constexpr KernelId kernel = KernelId::RgbShift;
  float red_x = 0;
  float red_y = 0;
  float green_x = 0;
  float green_y = 0;
  float blue_x = 0;
  float blue_y = 0;
};

struct FilmGrainParams {
  static constexpr KernelId kernel = KernelId::FilmGrain;
  float intensity = 0;     // 0..1; 0 leaves the image
  float cell = 0;          // grain cell in pixels; at most 1 is per-pixel grain
  float chromaticity = 0;  // 0..1: mix of each channel's own grain into the shared one
  float monochrome = 0;    // flag: one grain for all three channels
  uint32_t seed = 0;       // all 32 bits reach the hash, so it travels as an integer
  float weighting = 0;     // 0 midtones, 1 uniform, 2 shadows, 3 highlights
};

struct SlitScanParams {
  static constexpr KernelId kernel = KernelId::SlitScan;
  float amount = 0;         // pixels of displacement at the control's peak
  float axis = 0;           // 0 linear along (dx, dy), 1 radial away from the centre
  float control = 0;        // 0 luma, 1 Perlin noise, 2 distance from the centre
  float boundary = 0;       // 0 clamp, 1 wrap, 2 mirror
  float phase = 0;          // turns, subtracted from the control before the sine
  float noise_step = 0;     // noise frequency per pixel, Perlin control
  float centre_x = 0;       // pixels, radial axis and radial control
  float centre_y = 0;       // pixels
  float half_diagonal = 0;  // pixels: the distance that maps to control 1, radial control
  float interpolate = 0;    // flag: 0 nearest, 1 bilinear sampling
  float dx = 0;             // direction of the linear axis (normalised here)
  float dy = 0;
  uint32_t seed = 0;        // Perlin control; all 32 bits reach the hash, so it travels as an integer
};

// Alpha keyed on a luma-like value of the pixel; colour is kept.
struct LumaKeyParams {
  static constexpr KernelId kernel = KernelId::LumaKey;
  float source = 0;     // 0 BT.709 luma, 1 min, 2 max, 3 red, 4 green, 5 blue
  float target = 0;     // 0 keeps the shadows, 1 the highlights
  float threshold = 0;  // 0..1
  float softness = 0;   // 0..1: width of the ramp around the threshold; 0 a hard step
  float strength = 0;   // 0..1: how much of the keyed alpha is removed
};

struct DatamoshParams {
  static constexpr KernelId kernel = KernelId::Datamosh;
  float mode = 0;           // 0 smear along the angle, 1 flow along a noise field
  float amount = 0;         // pixels
  float angle = 0;          // radians, smear
  float weight = 0;         // smear length by 0 luma, 1 noise
  float noise_scale = 0;    // noise cells across the longer side
  float seed_offset_x = 0;  // noise-space offset that stands in for a seed
  float seed_offset_y = 0;
  float _unused_b3 = 0;
  float flow_offset_x = 0;  // noise-space offset that moves the field over time
  float flow_offset_y = 0;
};

// Tiny planet, tube and polar to rectangular.
struct TinyPlanetParams {
  static constexpr KernelId kernel = KernelId::TinyPlanet;
  float centre_x = 0;  // pixels
  float centre_y = 0;  // pixels
  float mode = 0;      // 0 tiny planet, 1 tube, 2 polar to rectangular
  float edge = 0;      // 0 clamp, 1 wrap, 2 mirror, 3 transparent
  float radius = 0;    // pixels: the outer radius
  float inner = 0;     // 0..1: the inner radius as a fraction of the outer
  float rotation = 0;  // radians
};

struct DrosteParams {
  static constexpr KernelId kernel = KernelId::Droste;
  float centre_x = 0;  // pixels
  float centre_y = 0;  // pixels
  float edge = 0;      // 0 clamp, 1 wrap, 2 mirror, 3 transparent
  float _unused_a3 = 0;
  float inner_radius = 0;  // pixels, at least 1e-6
  float period = 0;        // log-radius of one repeat, at least 1e-6
  float rotation = 0;      // log-radius climbed per turn: the spiral's pitch (0 gives rings)
  float zoom = 0;          // 0 is 1
};

// Alpha keyed on the distance to a colour; colour is kept.
struct ColorKeyParams {
  static constexpr KernelId kernel = KernelId::ColorKey;
  float key_red = 0;    // 0..1
  float key_green = 0;  // 0..1
  float key_blue = 0;   // 0..1
  float metric = 0;     // 0 RGB, 1 luma-weighted RGB, 2 chroma (Cb, Cr); each normalised to 0..1
  float tolerance = 0;  // 0..1: distance keyed in full
  float softness = 0;   // 0..1: ramp beyond the tolerance; 0 a hard edge
  float strength = 0;   // 0..1: how much of the keyed alpha is removed
  float invert = 0;     // flag: keep the keyed colour instead
};

// The filter umbrella: one block for every mode, each member read by the modes numbered in its comment.
struct FilterParams {
  static constexpr KernelId kernel = KernelId::Filter;
  // 0 invert, 1 threshold, 2 solarize, 3 posterize, 4 Sobel, 5 emboss, 6 edges, 7 Prewitt, 8 Laplace,
  // 9 motion blur, 10 zoom blur, 11 spin blur, 12 toon, 13 tilt shift
  float mode = 0;
  // 1 threshold in byte units; 3 step, at least 1; 9, 10, 11 samples, at most 64; 12 levels, at least 2;
  // 13 samples, 1..64
  float value = 0;
  // 9 distance in pixels; 10 zoom strength; 11 arc in radians; 12 edge threshold 0..1; 13 blur radius in pixels
  float amount = 0;
  float angle = 0;     // 9 blur direction, 13 focus line, radians; 12 edge strength 0..1.5
  float centre_x = 0;  // 10, 11, 13 fraction of the width; 12 mix 0..1 (0 leaves the image)
  float centre_y = 0;  // 10, 11, 13 fraction of the height
  float focus = 0;     // 13 width of the sharp band in pixels
  float falloff = 0;   // 13 pixels from sharp to the full radius, at least 0.001
};

struct SpotLightParams {
  static constexpr KernelId kernel = KernelId::SpotLight;
  float centre_x = 0;      // pixels
  float centre_y = 0;      // pixels
  float outer_radius = 0;  // pixels, at least 0.001: no light beyond
  float inner_radius = 0;  // pixels: full light within
  float intensity = 0;
  float red = 0;           // the light colour, 0..1
  float green = 0;
  float blue = 0;
  float falloff = 0;       // 0 linear, 1 quadratic, 2 Gaussian
  float blend = 0;         // 0 screen, 1 add, 2 multiply, 3 replace
};

// Relief lighting from the luma gradient.
struct LightElevationParams {
  static constexpr KernelId kernel = KernelId::LightElevation;
  float light_x = 0;       // direction towards the light (normalised here)
  float light_y = 0;
  float light_z = 0;
  float height_scale = 0;  // steepness of the surface the luma gradient makes
  float ambient = 0;
  float diffuse = 0;
  float intensity = 0;     // shade = clamp(ambient + diffuse * n.l * intensity, 0, 8)
  float blend = 0;         // 0..1: mix of the light colour into the source
  float red = 0;           // the light colour, 0..1
  float green = 0;
  float blue = 0;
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
