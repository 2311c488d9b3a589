#version 450
// The last column pass writing the keyed pixels.
#include "matte_feather_columns.glsl"

void column_begin() {}
void emit_keyed(uint i, uint word, vec4 keyed) { out_pixels[i] = pack_rgba(keyed); }
