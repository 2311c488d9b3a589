#version 450
#extension GL_GOOGLE_include_directive : require
#include "screens.glsl"

void main() { bloom_blur(2u, 1u, ivec2(1, 0)); }
