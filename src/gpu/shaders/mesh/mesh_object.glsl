// The frame and object blocks of the mesh stages, and the node transform.
layout(std430, set = 0, binding = 0) readonly buffer Scene { SceneRows S; };
struct ObjectRows {
  vec4 translate;
  vec4 rotate;
  vec4 scale;
  vec4 color;
  vec4 material;  // roughness, specular, metallic, normal strength
  vec4 pattern;   // preset, texture scale, texture rotation (degrees), grain
  vec4 finish;    // anisotropy, environment strength, receives shadow
  vec4 optical;
  vec4 attenuation;
  vec4 mapped;
  vec4 emissive;
  vec4 field;
};
#ifdef MESH_OBJECT_FLAT_INPUT
// The fragment stage takes the block from its vertices: lavapipe skips storage-buffer reads in
// helper invocations, so a quad straddling a triangle edge would take its derivatives against
// an empty block and draw every edge of the mesh as a line.
layout(location = MESH_OBJECT_FLAT_INPUT) flat in ObjectRows O;
#else
layout(std430, set = 1, binding = 0) readonly buffer Object { ObjectRows O; };
#endif

// About Y, then X, then Z.
vec3 euler_rotate(vec3 v, vec3 a) {
  v = vec3(v.x * cos(a.y) + v.z * sin(a.y), v.y, -v.x * sin(a.y) + v.z * cos(a.y));
  v = vec3(v.x, v.y * cos(a.x) - v.z * sin(a.x), v.y * sin(a.x) + v.z * cos(a.x));
  return vec3(v.x * cos(a.z) - v.y * sin(a.z), v.x * sin(a.z) + v.y * cos(a.z), v.z);
}

vec3 object_point(vec3 p) {
  return euler_rotate(p * max(O.scale.xyz, vec3(0.0001)), O.rotate.xyz) + vec3(0.0, 0.0, O.translate.z);
}

// Shadows are worked out where the canvas offset moved each point, so they fall where the object
// shows on screen.
vec3 canvas_offset(vec3 p) {
  float depth = max(dot(p - S.camera_pos.xyz, S.camera_forward.xyz), 0.0001);
  float t = S.view.y;
  return p + S.camera_right.xyz * (O.translate.x * 2.0 * depth * t * S.view.x) +
         S.camera_up.xyz * (O.translate.y * 2.0 * depth * t);
}

vec3 object_direction(vec3 d) {
  vec3 r = euler_rotate(d / max(O.scale.xyz, vec3(0.0001)), O.rotate.xyz);
  float l = length(r);
  return l > 0.0 ? r / l : vec3(0.0);
}
