#version 450
// Pulls each corner of a triangle list by index, places the mesh by its node transform and
// projects it for the orbit camera; the depth buffer holds view depth linear between near and far.
#extension GL_GOOGLE_include_directive : require
#define MESH_ENV_BINDING 1
#include "mesh_common.glsl"
#include "mesh_object.glsl"
#include "mesh_field.glsl"

#include "mesh_vertices.glsl"

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec4 v_tangent;
layout(location = 4) out vec4 v_color;
layout(location = 5) out vec3 v_shadow_world;
layout(location = 6) out vec3 v_local;  // where the material's patterns are laid out
layout(location = 7) out vec3 v_to_camera;
layout(location = 8) flat out ObjectRows v_object;  // the fragment stage's copy of the block

void main() {
  uint base = vertex_base();
  vec3 local = vertex_vec3(base);
  vec3 normal = vertex_vec3(base + 3u);
  v_uv = vec2(vertex_words[base + 6u], vertex_words[base + 7u]);
  local = field_displaced(local, normal, v_uv);
  vec4 tangent = vertex_vec4(base + 8u);
  v_color = vertex_vec4(base + 12u);
  v_local = local;
  vec3 world = object_point(local);
  v_world = world;
  v_shadow_world = canvas_offset(world);
  v_normal = object_direction(normal);
  v_tangent = vec4(object_direction(tangent.xyz), tangent.w < 0.0 ? -1.0 : 1.0);
  vec3 rel = world - S.camera_pos.xyz;
  v_to_camera = -rel;
  v_object = O;
  float z = dot(rel, S.camera_forward.xyz);
  float s = max(z, 0.0001);
  float t = S.view.y;
  float px = dot(rel, S.camera_right.xyz) / (s * t * S.view.x) + 2.0 * O.translate.x;
  float py = dot(rel, S.camera_up.xyz) / (s * t) + 2.0 * O.translate.y;
  float depth = clamp((z - S.view.z) / max(S.view.w - S.view.z, 0.0001), 0.0, 1.0);
  // Vulkan's clip space points y down; the picture's rows run from the top.
  gl_Position = vec4(px * s, -py * s, depth * s, s);
}
