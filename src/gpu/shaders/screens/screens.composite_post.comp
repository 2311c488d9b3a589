#version 450
#extension GL_GOOGLE_include_directive : require
#include "screens.glsl"

void main() { run_composite_post(); }
