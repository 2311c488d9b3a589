/*
 * Converts 3D shatter settings into a per-pixel kernel block for one frame size and passes it on
 * to be run over the image. Helper functions first bring each number into a finite range, so that
 * NaN, infinity or huge values do not reach the block. The set-up then resolves shard size, bevel
 * and light direction ahead of the rest, because other block members are computed from them. An
 * empty frame or no progress gives Unchanged instead of a block to run.
 */
#include "effects/surface/shatter_3d.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "effects/length_units.hpp"
#include "effects/per_pixel_effect.hpp"
#include "gpu/per_pixel_blocks.hpp"
#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::effects {

// The argument serves just to choose the overload by type. The description is a static built on
// first use, so callers may keep the reference.
const json::RecordDesc& record_desc(const Shatter3dParameters*) {
  using R = Shatter3dParameters;
  static const json::RecordDesc d =
      json::record<R>("Shatter3dParameters", {json::field<&R::progress>("progress").defaulted(),
                                              json::field<&R::originX>("originX").defaulted(),
                                              json::field<&R::originY>("originY").defaulted(),
                                              json::field<&R::shardSize>("shardSize").defaulted(),
                                              json::field<&R::shardSizeUnit>("shardSizeUnit").defaulted(),
                                              json::field<&R::shardJitter>("shardJitter").defaulted(),
                                              json::field<&R::spread>("spread").defaulted(),
                                              json::field<&R::spreadUnit>("spreadUnit").defaulted(),
                                              json::field<&R::gravity>("gravity").defaulted(),
                                              json::field<&R::gravityUnit>("gravityUnit").defaulted(),
                                              json::field<&R::spin>("spin").defaulted(),
                                              json::field<&R::tilt>("tilt").defaulted(),
                                              json::field<&R::depth>("depth").defaulted(),
                                              json::field<&R::gap>("gap").defaulted(),
                                              json::field<&R::gapUnit>("gapUnit").defaulted(),
                                              json::field<&R::bevel>("bevel").defaulted(),
                                              json::field<&R::bevelUnit>("bevelUnit").defaulted(),
                                              json::field<&R::specular>("specular").defaulted(),
                                              json::field<&R::ambient>("ambient").defaulted(),
                                              json::field<&R::crackStrength>("crackStrength").defaulted(),
                                              json::field<&R::dispersion>("dispersion").defaulted(),
                                              json::field<&R::lightAngle>("lightAngle").defaulted(),
                                              json::lenient<&R::seed>("seed").defaulted()});
  return d;
}

Result<Shatter3dParameters, json::JsonError> shatter3d_parameters_from_value(const json::Value& parameters) {
  return json::from_value<Shatter3dParameters>(parameters);
}

namespace {

// Lengths past this are larger than any frame; holding them here keeps every tap position and
// cell index a number the kernel's casts can take.
constexpr float kLongestShardsLength = 16777216.0f;

// Written as pixels >= least so that NaN fails the test and takes the least value. Infinity passes
// and is then cut to the limit.
float shards_length(float pixels, float least) {
  return pixels >= least ? std::min(pixels, kLongestShardsLength) : least;
}
// Holds a control to 0..1. NaN fails the comparison and becomes 0, which std::clamp would have let
// through.
float shards_unit(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }
// Removes whole turns and then converts: 450 degrees becomes 90, about 1.5708 radians, and 360
// becomes 0. A non-finite angle gives 0, as fmod would turn infinity into NaN.
float shards_radians(float degrees) {
  return std::isfinite(degrees) ? std::fmod(degrees, 360.0f) * std::numbers::pi_v<float> / 180.0f : 0.0f;
}

}  // namespace

// The unnamed last argument is ignored; the frame size alone sets the scale.
Result<PerPixelSetup> shatter_3d_per_pixel_params(const Shatter3dParameters& p, std::uint32_t width,
                                                  std::uint32_t height, float) {
  // Must stay ahead of the block: width - 1 and height - 1 are unsigned and would wrap to
  // 4294967295 for an empty frame.
  if (width == 0 || height == 0) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  const auto shorter = [&](const std::string& unit, float v) {
    return percent_length_to_pixels(unit, 0, width, height, v);
  };
  // Shard and bevel are resolved on their own because the dispersion needs both in pixels. The
  // 2-pixel floor keeps the shard size from reaching 0.
  const float shard = shards_length(shorter(p.shardSizeUnit, p.shardSize), 2.0f);
  const float bevel = shards_length(shorter(p.bevelUnit, p.bevel), 0.0f);
  // The light goes into the block as a cosine and sine instead of an angle.
  const float light = shards_radians(p.lightAngle);
  // Designated initialisers must follow the declaration order of the members, so a new member has
  // to be placed to match. The origin runs over pixel indices: 0.5 in a 1920-pixel width gives
  // 959.5, and 1 gives the last column, 1919. Dispersion grows with shard and bevel: with the
  // defaults at a 1080-pixel shorter side they are 70.2 and 4.86 pixels, so it is 0.22 * (4.563 +
  // 3.645), about 1.81.
  const gpu::Shatter3dParams block{.progress = shards_unit(p.progress),
                                   .origin_x = shards_unit(p.originX) * float(width - 1),
                                   .origin_y = shards_unit(p.originY) * float(height - 1),
                                   .shard = shard,
                                   .jitter = shards_unit(p.shardJitter),
                                   .spread = shards_length(shorter(p.spreadUnit, p.spread), 0.0f),
                                   .gravity = shards_length(shorter(p.gravityUnit, p.gravity), 0.0f),
                                   .spin = shards_radians(p.spin),
                                   .tilt = shards_unit(p.tilt),
                                   .depth = shards_unit(p.depth),
                                   .gap = shards_length(shorter(p.gapUnit, p.gap), 0.0f),
                                   .bevel = bevel,
                                   .specular = shards_unit(p.specular),
                                   .ambient = shards_unit(p.ambient),
                                   .crack = shards_unit(p.crackStrength),
                                   .dispersion = shards_unit(p.dispersion) * (0.065f * shard + 0.75f * bevel),
                                   .seed = p.seed,
                                   .light_cos = std::cos(light),
                                   .light_sin = std::sin(light)};
  // Tests the clamped progress, so negative and NaN settings have already become 0 and also end up
  // here.
  if (!(block.progress > 0.0001f)) return PerPixelSetup{PerPixelSetup::Kind::Unchanged, {}};
  return PerPixelSetup{PerPixelSetup::Kind::Run, gpu::per_pixel_params(block, width, height)};
}

Result<Bytes> run_shatter_3d_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                    const Shatter3dParameters& parameters) {
  // The set-up result is handed on unopened, so an Unchanged kind or an error is dealt with by the
  // shared runner, which also gets the effect's name.
  return run_per_pixel_setup("3D shatter", pixels, width, height, shatter_3d_per_pixel_params(parameters, width, height, 1));
}

}  // namespace qv::effects
