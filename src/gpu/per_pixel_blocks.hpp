// The parameter block of each per-pixel kernel, as its shader routine declares it: a block
// at offset 16 of the per-pixel buffer, after the frame (std140 scalars, so the C++ and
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
  float spacing = 1;    // bar period in pixels, at least 1
  float cos_t = 0;      // the bars repeat along (cos t, sin t)
  float mode = 0;       // 0 lines of ink on paper, 1 bars over the image
  float chromatic = 0;  // above 0: green and blue bars lag by 0.33 and 0.66 of it, in periods
  float depth = 0;      // image mode: 0..1, darkening where the bars leave the image uninked
  float ink_red = 0;    // lines mode ink, 0..255
  float ink_green = 0;
  float ink_blue = 0;
  float paper_red = 0;  // lines mode paper, 0..255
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

// Texture kernels of the glitch family's grid (id 47).

struct SixteenBitGridParams {
  static constexpr KernelId kernel = KernelId::SixteenBitGrid;
  float cell_w = 1;  // cell size in pixels, at least 1
  float cell_h = 1;
  float thickness = 0;   // grid line as a fraction of a cell, 0..0.45
  float quant_mode = 0;  // 0 none, 1 levels, 2 RGB565
  float levels = 2;      // 2..64
  float mix_amount = 1;  // 0..1: share of the grid over the source
  float antialias = 0;   // above 0.5: smooth line edges
  float relief = 0;      // 0..1: bevel depth
  float edge_r = 0;      // the line colour, 0..255
  float edge_g = 0;
  float edge_b = 0;
  float edge_a = 255;  // not read
  float light_x = 0;   // light direction in the image plane (y down)
  float light_y = 0;
};

// Cell kernels of the texture family (ids 19, 33, 37); colours 0..255.

struct MosaicParams {
  static constexpr KernelId kernel = KernelId::Mosaic;
  float block = 2;       // tile size in pixels, at least 2
  float depth = 0;       // 0..1: bevel relief and specular strength
  float bevel = 0.5f;    // 0.02..1: share of the half tile that slopes
  float dispersion = 0;  // 0..1: red and blue taken that share of a tile along the normal
  float light_x = 0;     // light direction in the image plane (y down)
  float light_y = 0;
  float grout = 0;    // 0..0.9: width of the dark band at the tile edge
  float pattern = 0;  // 0 square, 1 brick, 2 hex, 3 diamond, 4 blocks
};

struct ShapeGridParams {
  static constexpr KernelId kernel = KernelId::ShapeGrid;
  float cell = 4;       // cell size in pixels, at least 4
  float cos_angle = 1;  // of the grid's rotation
  float sin_angle = 0;
  float shape_set = 0;  // 1..8 one symbol for every cell, else one per cell by hash
  float gap = 0;        // 0..0.7: margin of the symbol in its cell
  float density = 0;    // 0..1.5: symbol size per darkness
  float relief = 0;     // 0..1
  float light_x = 0;    // light direction in the image plane (y down)
  float light_y = 0;
  float mono = 0;  // 1: symbols in the ink, else in the cell's colour
  float ink_r = 0, ink_g = 0, ink_b = 0;
  float paper_r = 0, paper_g = 0, paper_b = 0;
};

struct DataMaskParams {
  static constexpr KernelId kernel = KernelId::DataMask;
  float cell = 2;       // cell pitch in pixels, at least 2
  float cos_angle = 1;  // of the grid's rotation
  float sin_angle = 0;
  float pattern = 0;     // 0 blocks, 1 dots, 2 stripes, 3 diamonds
  float source = 0;      // 0 luma times alpha, 1 alpha
  float power = 1;       // 0.05..8: exponent on the tone
  float rounding = 0;    // 0..1: corner rounding of the blocks
  float smoothness = 0;  // 0..0.5: edge softness in cell units, never below one pixel
  float mix_amount = 1;  // 0..1: share of the mask over the source
  float offset_x = 0;    // grid offset in cells
  float offset_y = 0;
  float invert = 0;      // 1: the tone inverted
  float color_mode = 0;  // 1: forms in the cell's colour, else in the ink
  float ink_r = 0, ink_g = 0, ink_b = 0;
  float paper_r = 0, paper_g = 0, paper_b = 0;
  float background = 0;  // 1: paper between the forms, else the source
};

// Texture displacement (id 10), in the text's four-float groups; the uploaded-map kernel reads
// the same block with the map's size in the last group. Codes are floats, the seed its bits.
struct TextureDisplacementParams {
  static constexpr KernelId kernel = KernelId::TextureDisplacement;
  float strength = 0, angle = 0, source = 0, mode = 0;  // px, radians, 0..5 map source, 0..2 mode
  float boundary = 0, channel = 0, scale = 1;           // 0 clamp 1 wrap 2 transparent; 0..4
  std::uint32_t seed = 0;
  float smoothing = 0;           // box radius of the map, 0..8
  float form_or_crack = 0;       // FORM type 0..4; the crack width for fracture
  float liquidity_or_share = 0;  // advection steps; the spread for fracture, the density for drops
  float phase = 0;               // flow phase in turns, 0..1
  float flow_x = 0, flow_y = 0, rotation = 0, shift = 0;
  float dispersion = 0, roughness = 0, specular = 0, fresnel = 0;
  float ambient = 0, light_x = 1, light_y = 0, glass = 0;
  float map_width = 0, map_height = 0, _pad0 = 0, _pad1 = 0;
};

// Distortion: a = (amplitude px, centre x px, centre y px, mode id); b, c and d carry the
// mode's values, each resolved to pixels and radians for the frame.
struct DistortionParams {
  static constexpr KernelId kernel = KernelId::Distortion;
  float a[4] = {};
  float b[4] = {};
  float c[4] = {};
  float d[4] = {};
};

// Kernels of the frame itself.

// Greyscale reads nothing but the pixel.
struct GreyscaleParams {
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

// Cells displacement: each Voronoi cell of the picture moves by its own offset, at random or
// along the line from the picture's centre to the cell; lengths in pixels.
struct CellsDisplacementParams {
  static constexpr KernelId kernel = KernelId::CellsDisplacement;
  float cell = 1;          // the cells' size, at least 1
  float jitter = 0;        // 0..1: how far feature points leave their cell's centre
  float displacement = 0;  // pixels
  float mode = 0;          // 0 random, 1 radial out, 2 radial in
  float soft = 0;          // pixels: the width over which neighbouring offsets blend; 0 hard
  float centre_x = 0;      // pixels, the radial modes
  float centre_y = 0;
  uint32_t seed = 0;  // all 32 bits reach the hash, so it travels as an integer
};

// Shatter: the Voronoi cells of the picture, each moved and turned by its own hash, with a gap
// between them and a bevel along their edges; lengths in pixels, colours 0..255.
struct ShatterParams {
  static constexpr KernelId kernel = KernelId::Shatter;
  float cell = 1;    // at least 1
  float jitter = 0;  // 0..1
  float displacement = 0;
  float max_rotation = 0;  // radians
  float gap = 0, bevel = 0;
  float bevel_strength = 0;  // 0..1
  uint32_t seed = 0;
  float gap_r = 0, gap_g = 0, gap_b = 0, gap_a = 0;
  float bevel_r = 0, bevel_g = 0, bevel_b = 0, bevel_a = 0;
};

// 3D shatter: Voronoi shards flying from an impact point as tilted, lit glass plates as the
// progress grows; lengths in pixels, angles in radians, the controls 0..1.
struct Shatter3dParams {
  static constexpr KernelId kernel = KernelId::Shatter3d;
  float progress = 0;
  float origin_x = 0, origin_y = 0;
  float shard = 2;  // at least 2
  float jitter = 0;
  float spread = 0, gravity = 0;
  float spin = 0;
  float tilt = 0, depth = 0;
  float gap = 0, bevel = 0;
  float specular = 0, ambient = 0, crack = 0;
  float dispersion = 0;  // pixels
  uint32_t seed = 0;
  float light_cos = 1, light_sin = 0;
};

// Broken glass: radial cracks with forks about an impact point and, inside the cluster radius,
// Voronoi shards on a radially warped lattice that move, turn and refract as plates; lengths in
// pixels, angles in radians, colours 0..255, intensities and the controls 0..1.
struct BrokenGlass3dParams {
  static constexpr KernelId kernel = KernelId::BrokenGlass3d;
  float impact_x = 0, impact_y = 0;
  float cluster = 0;        // the shards' radius
  float radial_length = 0;  // of the primary cracks
  float cell = 2;           // at least 2
  float radial_bias = 0;
  float radial_count = 0;  // 0..16
  uint32_t seed = 0;
  float thickness = 0, min_thickness = 0, shadow_width = 0, gap = 0;
  float displacement = 0, rotation = 0, relief = 0, specular = 0;
  float highlight_r = 0, highlight_g = 0, highlight_b = 0, highlight = 0;
  float shadow_r = 0, shadow_g = 0, shadow_b = 0, shadow = 0;
  float gap_r = 0, gap_g = 0, gap_b = 0;
  float gap_mode = 0;  // 0 none, 1 transparent, 2 the gap colour, 3 the shadow colour
  float jaggedness = 0, texture = 0, texture_frequency = 0.0001f, light_angle = 0;
  float falloff = 1;  // at least 1
  float shard_count = 0;
};

// Scratched glass: three layers of fine grooves across the picture, each refracting and lit;
// lengths in pixels, angles in radians, the tint 0..255, the controls 0..1.
struct ScratchedGlassParams {
  static constexpr KernelId kernel = KernelId::ScratchedGlass;
  float angle = 0, density = 0;
  float groove_length = 1, width = 0.35f;  // at least 1 and 0.35
  float roughness = 0, refraction = 0, dispersion = 0, specular = 0;
  float haze = 0, light_angle = 0, ambient = 0;
  uint32_t seed = 0;
  float tint_r = 0, tint_g = 0, tint_b = 0, tint_a = 0;
};

// The material finishes: the finish (0 holographic foil, 1 liquid chrome, 2 topographic relief,
// 3 neon tube bloom), how much of it covers the source and the finish's own slots, as the set-up
// resolves them (lengths in pixels, angles in radians, the tint 0..255).
struct MaterialFxParams {
  static constexpr KernelId kernel = KernelId::MaterialFx;
  float mode = 0, mix = 0, scale = 1;
  uint32_t seed = 0;
  float angle = 0, primary = 0, secondary = 0, tertiary = 0;
  float aux0 = 0, aux1 = 0;
  float tint_r = 0, tint_g = 0, tint_b = 0, tint_a = 0;
};

// Glass tiles: a grid of tiles, each moved and turned a little by its own hash, with a gap
// between them and a lit bevel along their edges; lengths in pixels, angles in radians, colours
// 0..255.
struct GlassTilesParams {
  static constexpr KernelId kernel = KernelId::GlassTiles;
  float tile_w = 1, tile_h = 1;  // at least 1
  float displacement = 0;
  float max_rotation = 0;
  float gap = 0, bevel = 0;
  float bevel_strength = 0;  // 0..1
  uint32_t seed = 0;         // all 32 bits reach the hash, so it travels as an integer
  float offset_x = 0, offset_y = 0;
  float light_angle = 0;
  float specular = 0;  // 0..1
  float gap_r = 0, gap_g = 0, gap_b = 0, gap_a = 0;
  float bevel_r = 0, bevel_g = 0, bevel_b = 0, bevel_a = 0;
  float dispersion = 0;  // 0..1
};

// Reeded glass: parallel ribs of width `width` running along (angle_cos, angle_sin), each
// bending the picture across itself by its profile, with the ribs' surface lit; lengths in
// pixels, the controls 0..1.
struct ReededGlassParams {
  static constexpr KernelId kernel = KernelId::ReededGlass;
  float amount = 0;  // pixels, either sign
  float angle_cos = 1, angle_sin = 0;
  float width = 1;    // at least 1
  float profile = 0;  // 0 cylindrical, 1 round, 2 sawtooth
  float dispersion = 0;
  float depth = 0;
  float light_cos = 1, light_sin = 0;
  float specular = 0;
  float surface_mode = 0;  // 0 reeds, 1 lenticular, 2 crossed by a second set along the reeds
  float ambient = 0;
  float sharpness = 0;
};

struct MirrorTileParams {
  static constexpr KernelId kernel = KernelId::MirrorTile;
  float centre_x = 0;  // pixels: the vertical mirror line
  float centre_y = 0;  // pixels: the horizontal mirror line
  float _unused_a2 = 0;
  float mode = 0;  // 0 mirror x, 1 mirror y, 2 both (quad)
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
  uint32_t seed = 0;  // Perlin control; all 32 bits reach the hash, so it travels as an integer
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
  float red = 0;  // the light colour, 0..1
  float green = 0;
  float blue = 0;
  float falloff = 0;  // 0 linear, 1 quadratic, 2 Gaussian
  float blend = 0;    // 0 screen, 1 add, 2 multiply, 3 replace
};

// Relief lighting from the luma gradient.
struct LightElevationParams {
  static constexpr KernelId kernel = KernelId::LightElevation;
  float light_x = 0;  // direction towards the light (normalised here)
  float light_y = 0;
  float light_z = 0;
  float height_scale = 0;  // steepness of the surface the luma gradient makes
  float ambient = 0;
  float diffuse = 0;
  float intensity = 0;  // shade = clamp(ambient + diffuse * n.l * intensity, 0, 8)
  float blend = 0;      // 0..1: mix of the light colour into the source
  float red = 0;        // the light colour, 0..1
  float green = 0;
  float blue = 0;
};

// Surface kernels: the paper rip's tear (id 45).

struct PaperFoldParams {
  static constexpr KernelId kernel = KernelId::PaperFold;
  float position = 0.5f;  // 0..1 across the image diagonal
  float angle = 0;        // the tear's direction, radians
  float frequency = 0;    // of the tear's noise along it
  float keep_below = 0;   // 1: the side of larger perpendicular distance is kept
  float jaggedness = 0;   // pixels
  float micro_jitter = 0;
  float fiber_width = 0;
  float fiber_density = 0;  // 0..1
  float fiber_freq = 0;
  float edge_darken_strength = 0;  // 0..1
  float edge_darken_width = 0;     // pixels
  uint32_t seed = 0;
  float fiber_color[4] = {};  // RGBA 0..255
  float backing_color[4] = {};
  float fold_relief = 0;  // 0..1
  float fold_light_angle = 0;
  float fold_specular = 0;
  float _pad = 0;
};

// Plastic wrap (material entry, with a tile-free form on the main entry and the CPU): lengths in
// pixels, angles in radians, tint 0..255.
struct PlasticWrapParams {
  static constexpr KernelId kernel = KernelId::PlasticWrap;
  float scale = 2;          // the wrinkles' size, at least 2
  float refraction = 0;     // how far the film bends the picture, pixels
  float tension_angle = 0;  // the direction the film is stretched in
  float stretch = 0;        // 0..1
  float crinkle = 0;        // 0..1, as the next two
  float highlight = 0;
  float roughness = 0;
  float dispersion = 0;  // the red and blue split, pixels
  float haze = 0;        // 0..1
  float light_angle = 0;
  uint32_t seed = 0;
  float tint_r = 0;
  float tint_g = 0;
  float tint_b = 0;
  float tint_a = 0;
  float gradient_factor = 1;  // the slope's gain for a scale given in percent
};

// Cracked ice (material entry, with a tile-free form on the main entry and the CPU): lengths in
// pixels, the light angle in radians, the tint 0..255.
struct CrackedIceParams {
  static constexpr KernelId kernel = KernelId::CrackedIce;
  float scale = 2;  // the cells' size, at least 2
  float refraction = 0;
  float crack_width = 0;
  float crack_density = 0;  // 0..1, as the next four
  float branching = 0;
  float frost = 0;
  float absorption = 0;
  float caustics = 0;
  float dispersion = 0;  // the red and blue split, pixels
  float light_angle = 0;
  float specular = 0;  // 0..1
  float ambient = 1;   // 0..1
  float tint_r = 0;
  float tint_g = 0;
  float tint_b = 0;
  float tint_a = 0;
  uint32_t seed = 0;
  float relief = 0;           // 0..1
  float gradient_factor = 1;  // the slope's gain for a scale given in percent
  float _pad = 0;
};

template <class Block>
concept PerPixelBlock = std::is_trivially_copyable_v<Block> && requires {
  Block::kernel;
};

// The buffer of one pass: `block` for its kernel over a width x height frame.
template <PerPixelBlock Block>
PerPixelParams per_pixel_params(const Block& block, std::uint32_t width, std::uint32_t height) {
  static_assert(std::is_empty_v<Block> || sizeof(Block) <= sizeof(PerPixelParams::block),
                "the block overruns the buffer");
  PerPixelParams params;
  params.kernel_id = std::uint32_t(Block::kernel);
  params.width = width;
  params.height = height;
  if constexpr (!std::is_empty_v<Block>) std::memcpy(params.block, &block, sizeof(Block));
  return params;
}

// The block a buffer holds for its kernel.
template <class Block>
Block per_pixel_block(const PerPixelParams& params) {
  Block block;
  if constexpr (!std::is_empty_v<Block>) std::memcpy(&block, params.block, sizeof(Block));
  return block;
}

}  // namespace qv::gpu
