#version 450
// Depth only, into the key light's shadow map: each vertex placed as the mesh stage places it,
// with its canvas offset, then projected onto the light's axes (rows from the top of the map).
#extension GL_GOOGLE_include_directive : require
#define MESH_ENV_BINDING 1
#include "mesh_common.glsl"
#include "mesh_object.glsl"
#include "mesh_field.glsl"
#include "mesh_shadow.glsl"
#include "mesh_vertices.glsl"

void main() {
  uint base = vertex_base();
  vec3 local = field_displaced(vertex_vec3(base), vertex_vec3(base + 3u),
                               vec2(vertex_words[base + 6u], vertex_words[base + 7u]));
  vec3 c = shadow_coords(canvas_offset(object_point(local)));
  gl_Position = vec4(c.x, -c.y, c.z, 1.0);
}
