#version 450
#extension GL_GOOGLE_include_directive : require
#include "screens.glsl"

void main() { bloom_blur(1u, 2u, ivec2(0, 1)); }
