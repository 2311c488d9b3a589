#version 450
// Two triangles at the ground height, projected as the mesh stage projects (no canvas offset).
#include "mesh_ground.glsl"

layout(location = 0) out vec3 v_world;

const vec2 GROUND_CORNERS[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
  vec2 c = GROUND_CORNERS[gl_VertexIndex];
  vec3 world = vec3(G.center.x + c.x * G.extent.x, G.center.y, G.center.z + c.y * G.extent.y);
  v_world = world;
  vec3 rel = world - S.camera_pos.xyz;
  float z = dot(rel, S.camera_forward.xyz);
  float s = max(z, 0.0001);
  float t = S.view.y;
  float px = dot(rel, S.camera_right.xyz) / (s * t * S.view.x);
  float py = dot(rel, S.camera_up.xyz) / (s * t);
  float depth = clamp((z - S.view.z) / max(S.view.w - S.view.z, 0.0001), 0.0, 1.0);
  gl_Position = vec4(px * s, -py * s, depth * s, s);
}
