#version 450
// The risograph's plain print: inks multiply onto the paper colour as given.
#extension GL_GOOGLE_include_directive : require
#include "risograph.glsl"

void main() { shade_risograph(false); }
