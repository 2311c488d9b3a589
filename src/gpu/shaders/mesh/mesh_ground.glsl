// The ground catcher's stages: a level rectangle under the scene's casters that shows only the
// key light's shadow. The object set holds its block in place of an object's.
#extension GL_GOOGLE_include_directive : require
#define MESH_ENV_BINDING 1
#include "mesh_common.glsl"
layout(std430, set = 0, binding = 0) readonly buffer Scene { SceneRows S; };
layout(std430, set = 1, binding = 0) readonly buffer Ground {
  vec4 center;  // x, height, z
  vec4 extent;  // half extents in x and z
  vec4 style;   // linear shadow colour, opacity
} G;
#include "mesh_shadow.glsl"
