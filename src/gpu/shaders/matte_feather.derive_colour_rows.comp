#version 450
// The first row pass of a colour key.
const bool kColourKey = true;
#include "matte_feather_rows.glsl"
