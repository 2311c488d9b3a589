#version 450
#extension GL_GOOGLE_include_directive : require
#include "screens.glsl"

void main() { pack_from(0u); }
