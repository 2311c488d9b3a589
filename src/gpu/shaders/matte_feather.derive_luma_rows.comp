#version 450
// The first row pass of a luma key.
const bool kColourKey = false;
#include "matte_feather_rows.glsl"
