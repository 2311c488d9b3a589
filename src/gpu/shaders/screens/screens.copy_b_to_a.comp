#version 450
#extension GL_GOOGLE_include_directive : require
#include "screens.glsl"

void main() { copy_side(1u, 0u); }
