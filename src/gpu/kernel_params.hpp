// Uniform blocks as the shaders declare them (std140); sizes are pinned here and checked
// against the compiled SPIR-V in the tests.
#pragma once

#include <cstdint>

namespace qv::gpu {

// Selector of the shared per-pixel kernel. The values are fixed: removed kernels leave gaps
// (2, 5, 9) so the others keep their numbers; an id without a kernel passes the pixel through.
enum class KernelId : uint32_t {
  ChromaticAberration = 0,
  Distortion = 1,
  MirrorTile = 3,
  RgbShift = 4,
  FilmGrain = 6,
  SlitScan = 7,
  Liquify = 8,
  TextureDisplacement = 10,
  LumaKey = 11,
  Shatter = 12,
  GlassTiles = 13,
  CellsDisplacement = 14,
  ReededGlass = 15,
  Datamosh = 16,
  TinyPlanet = 17,
  Droste = 18,
  Mosaic = 19,
  BitCrush = 20,
  GlitchBlocks = 21,
  ChannelSwap = 22,
  BitPlane = 23,
  ChromaCrush = 24,
  PosterizeGlitch = 25,
  HsvDesync = 26,
  ByteStride = 27,
  BrokenScan = 28,
  Teletext = 29,
  SpectralBarcode = 30,
  Noise = 31,
  ColorKey = 32,
  ShapeGrid = 33,
  Filter = 34,
  SpotLight = 35,
  LightElevation = 36,
  DataMask = 37,
  FrostedGlass = 38,
  CausticGlass = 39,
  CrystalFacets = 40,
  PlasticWrap = 41,
  ScratchedGlass = 42,
  Shatter3d = 43,
  BrokenGlass3d = 44,
  PaperFold = 45,
  CrackedIce = 46,
  SixteenBitGrid = 47,
  MaterialFx = 48,
  Greyscale = 49,
  Morphogenesis = 50,
};

// The two kernels that run on the material entry point.
constexpr bool is_material_kernel(uint32_t id) {
  return id == uint32_t(KernelId::PlasticWrap) || id == uint32_t(KernelId::CrackedIce);
}

struct PerPixelParams {
  uint32_t kernel_id = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t _pad0 = 0;
  float params_a[4] = {};
  float params_b[4] = {};
  float params_c[4] = {};
  float params_d[4] = {};
  float params_e[4] = {};
  float params_f[4] = {};
  float params_g[4] = {};
  float params_h[4] = {};
  float params_i[4] = {};
};
static_assert(sizeof(PerPixelParams) == 160);

struct CompositeParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mode_id = 0;
  float opacity = 1.0f;
  float channel_red = 1.0f;
  float channel_green = 1.0f;
  float channel_blue = 1.0f;
  float channel_alpha = 1.0f;
};
static_assert(sizeof(CompositeParams) == 32);

// One axis of a separable blur: the RGBA image, the scalar field and the linear RGBA field.
struct AxisBlurParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t axis = 0;  // 0 horizontal, 1 vertical
};
static_assert(sizeof(AxisBlurParams) == 16);

// Taps at k x (dx, dy) for k in -radius..radius, sampled bilinearly.
struct DirectionalBlurParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t _pad0 = 0;
  float dx = 0;
  float dy = 0;
  float _pad1 = 0;
  float _pad2 = 0;
};
static_assert(sizeof(DirectionalBlurParams) == 32);

// Block downsample and bilinear upsample of a field.
struct FieldResizeParams {
  uint32_t in_width = 0;
  uint32_t in_height = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
  uint32_t block_x = 1;  // read by the downsample only
  uint32_t block_y = 1;
  uint32_t _pad0 = 0;
  uint32_t _pad1 = 0;
};
static_assert(sizeof(FieldResizeParams) == 32);

enum class FieldResize { Downsample, Upsample };

}  // namespace qv::gpu
