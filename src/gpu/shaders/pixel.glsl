// Packed RGBA8 words, red in the low byte, channels as floats 0..255.
// Guarded: the composite and the matte feather both include it, and one shader takes both.
#ifndef QV_PIXEL_GLSL
#define QV_PIXEL_GLSL
vec4 unpack_rgba(uint p) {
  return vec4(float(p & 0xFFu), float((p >> 8) & 0xFFu), float((p >> 16) & 0xFFu), float(p >> 24));
}

// Round half up by hand: the CPU's byte conversion, never packUnorm4x8 or round().
uint pack_channel(float v) { return uint(clamp(v + 0.5, 0.0, 255.0)); }

uint pack_rgba(vec4 c) {
  return pack_channel(c.r) | (pack_channel(c.g) << 8) | (pack_channel(c.b) << 16) | (pack_channel(c.a) << 24);
}

#endif
