// The image-derived direction: the luminance gradient (stored per pixel at its integer
// position) sampled bilinearly, as a unit vector, turned a quarter counter-clockwise for the
// isophote field. Reads the ImageFieldParams block `p` and the `gradient` buffer.

vec2 ps_gradient_at(int x, int y) {
  const uint i = uint(y) * p.width + uint(x);
  return vec2(gradient[2u * i], gradient[2u * i + 1u]);
}

vec2 ps_image_direction(vec2 q) {
  const ivec2 size = ivec2(int(p.width), int(p.height));
  const ivec2 i0 = clamp(ivec2(floor(q)), ivec2(0), size - 1);
  const ivec2 i1 = clamp(i0 + 1, ivec2(0), size - 1);
  const vec2 w = clamp(q - vec2(i0), 0.0, 1.0);
  const vec2 top = mix(ps_gradient_at(i0.x, i0.y), ps_gradient_at(i1.x, i0.y), w.x);
  const vec2 bottom = mix(ps_gradient_at(i0.x, i1.y), ps_gradient_at(i1.x, i1.y), w.x);
  const vec2 g = mix(top, bottom, w.y);
  const float l2 = dot(g, g);
  if (l2 < 1e-12) return vec2(0.0);
  const vec2 u = g / sqrt(l2);
  return p.isophote == 1u ? vec2(-u.y, u.x) : u;
}
