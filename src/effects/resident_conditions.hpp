// The parameter conditions under which an effect that has a resident form still runs on the
// CPU, for the effects whose own files do not exist yet; each moves into its effect's file when
// that effect is built. They read nothing but the parameters.
#pragma once

#include "json/value.hpp"

namespace qv::effects {

// Dither: the methods with a GPU form; modulated diffusion only without error-diffused bleed.
bool dither_resident(const json::Value& parameters);
// Motion trails: not while it asks for earlier frames.
bool motion_trails_resident(const json::Value& parameters);
// Pixelate: any sampling but the median.
bool pixelate_resident(const json::Value& parameters);
// Matte: the luma and colour keys.
bool matte_resident(const json::Value& parameters);
// The texture generator's built-in patterns.
bool generative_pattern_resident(const json::Value& parameters);

}  // namespace qv::effects
