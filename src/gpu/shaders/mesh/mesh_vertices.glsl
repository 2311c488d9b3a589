// The vertex and index buffers the mesh stages pull from: 16 floats a vertex (position, normal,
// uv, tangent, colour) and three indices a triangle.
layout(std430, set = 2, binding = 0) readonly buffer Vertices { float vertex_words[]; };
layout(std430, set = 2, binding = 1) readonly buffer Indices { uint indices[]; };

vec3 vertex_vec3(uint base) { return vec3(vertex_words[base], vertex_words[base + 1], vertex_words[base + 2]); }
vec4 vertex_vec4(uint base) { return vec4(vertex_vec3(base), vertex_words[base + 3]); }
uint vertex_base() { return indices[gl_VertexIndex] * 16u; }
