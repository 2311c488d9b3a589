#version 450
// The shadow alone, premultiplied, laid over what is below it; unshadowed ground leaves the
// pixel as it was.
#include "mesh_ground.glsl"

layout(location = 0) in vec3 v_world;
layout(location = 0) out vec4 out_color;

void main() {
  float shade = (1.0 - shadow_visibility(v_world, vec3(0.0, 1.0, 0.0), normalize(S.light_dir.xyz), true)) *
                clamp(G.style.a, 0.0, 1.0);
  if (shade <= 0.00001) discard;
  out_color = vec4(G.style.rgb * shade, shade);
}
