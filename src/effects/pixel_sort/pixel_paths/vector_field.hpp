// Direction fields over an image for the field-guided path modes: for any sub-pixel position a
// 2-D vector (usually of unit length) along which paths run; a zero vector is a stagnation
// point where walks end. Positions are in pixels, pixel (i, j) centred at (i + 0.5, j + 0.5);
// the analytic kinds place their features by fractions of the image size passed on every call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "effects/pixel_sort/pixel_paths/noise_tables.hpp"

namespace qv::effects::pixel_paths {

struct Vec2 {
  float x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};

// Fractal sum of Perlin octaves, one seeded source per octave; scale = 1 / (p + p^2 + ... + p^n).
struct FbmNoise {
  std::vector<NoiseSource> sources;
  std::uint32_t octaves = 1;
  double frequency = 1, lacunarity = 2.0943951023931953, persistence = 0.5, scale = 2;
};
// The path modes' noise: octaves clamped to 1..8, octave i seeded with seed + i.
FbmNoise make_fbm_noise(std::uint32_t seed, std::int64_t octaves);
float fbm_value(const FbmNoise& noise, float u, float v);

enum class DipoleSign : std::uint8_t { Opposite = 0, Same = 1, BothAttract = 2 };

struct MagneticDipoleField {
  float ax = 0.3f, ay = 0.5f, bx = 0.7f, by = 0.5f;  // fractions of the image
  DipoleSign sign = DipoleSign::Opposite;
};
struct PerlinContourField {
  FbmNoise noise;
  float feature_size = 1;
};
struct KarmanStreetField {
  float angle = 0, spacing = 0.15f, radius = 0.05f, strength = 1, offset = 0;  // lengths: fractions of max(W, H)
};
struct FlowObstacleField {
  float angle = 0, cx = 0.5f, cy = 0.5f, radius = 0.15f;
};
struct SpiralField {
  float cx = 0.5f, cy = 0.5f, tightness = 0;
};
struct PointVortexField {
  std::vector<std::array<float, 3>> vortices;  // x, y fractions, strength
};
struct PerlinField {
  FbmNoise noise;
  float feature_size = 1;
};
// Vectors at integer pixel positions, sampled bilinearly and not normalised.
struct SampledVectorField {
  std::vector<Vec2> vectors;
  std::uint32_t width = 0, height = 0;
};
struct ImageDerivedField {
  std::vector<Vec2> gradient;
  std::uint32_t width = 0, height = 0;
  bool isophote = false;  // along edges instead of across them
};
struct VectorField;
struct SnappedField {
  std::shared_ptr<const VectorField> inner;
  std::uint32_t directions = 2;  // below 3 counts as 2
};
struct CustomField {
  std::function<Vec2(std::uint32_t width, std::uint32_t height, float x, float y)> sample;
};

struct VectorField
    : std::variant<MagneticDipoleField, PerlinContourField, KarmanStreetField, FlowObstacleField, SpiralField,
                   PointVortexField, PerlinField, SampledVectorField, ImageDerivedField, SnappedField, CustomField> {
  using variant::variant;
};

// One kind's formula (the walkers call these directly, one instance per kind).
Vec2 sample_kind(const MagneticDipoleField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const PerlinContourField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const KarmanStreetField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const FlowObstacleField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const SpiralField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const PointVortexField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const PerlinField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const SampledVectorField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const ImageDerivedField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const SnappedField& f, std::uint32_t w, std::uint32_t h, float x, float y);
Vec2 sample_kind(const CustomField& f, std::uint32_t w, std::uint32_t h, float x, float y);

Vec2 sample_field(const VectorField& field, std::uint32_t w, std::uint32_t h, float x, float y);

}  // namespace qv::effects::pixel_paths
