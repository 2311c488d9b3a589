#version 450
// A box pass between the matte feather's first and last, field to field.
#extension GL_GOOGLE_include_directive : require
const uint kBoxBinding = 0u;
#include "box_blur.glsl"

vec2 box_tap(uint position) { return field_pair(position); }
void box_emit(uint position, vec2 at, vec2 at_next) { box_store(position, at, at_next); }

void main() {
  if (box_begin()) box_run();
}
