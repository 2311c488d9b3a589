#version 450
// The quarter-resolution source blurred along x with a Gaussian of the material's scale.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#define QV_FUSION_BLUR_AXIS_X
#include "organic/reaction_fusion_blur.glsl"
