#version 450
// The risograph through the press model.
#extension GL_GOOGLE_include_directive : require
#include "risograph.glsl"

void main() { shade_risograph(true); }
