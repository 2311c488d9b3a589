// The layer composite's arithmetic, shared by the plain and the masked composite; the including
// shader declares the block and the pixels.
// Set per pipeline variant to the mode it blends with: read from the block only, the mode is not
// known to the compiler and lavapipe runs every mode's code for each channel of each pixel.
layout(constant_id = 0) const int kSpecialisedMode = -1;

#include "pixel.glsl"

const float EPS = 1e-7;

float blend(uint mode, float s, float d, float sa, float da) {
  precise float r;
  switch (mode) {
    case 1u: r = s * d + s * (1.0 - da) + d * (1.0 - sa); break;
    case 2u: r = s + d - s * d; break;
    case 4u: r = min(s * da, d * sa) + s * (1.0 - da) + d * (1.0 - sa); break;
    case 5u: r = max(s * da, d * sa) + s * (1.0 - da) + d * (1.0 - sa); break;
    case 6u: {
      float a = s, b = d;
      if (abs(a - sa) < EPS && abs(b) < EPS) r = a * (1.0 - da);
      else if (abs(a - sa) < EPS) r = sa * da + a * (1.0 - da) + b * (1.0 - sa);
      else {
        precise float ratio = 1.0;
        if (da > EPS && abs(sa - a) > EPS) ratio = min(b / da * sa / (sa - a), 1.0);
        r = sa * da * ratio + a * (1.0 - da) + b * (1.0 - sa);
      }
    } break;
    case 7u: {
      float a = s, b = d;
      if (abs(a) < EPS && abs(b - da) < EPS) r = sa * da + b * (1.0 - sa);
      else if (abs(a) < EPS) r = b * (1.0 - sa);
      else {
        precise float ratio = 1.0;
        if (da > EPS) ratio = min((1.0 - b / da) * sa / a, 1.0);
        r = sa * da * (1.0 - ratio) + a * (1.0 - da) + b * (1.0 - sa);
      }
    } break;
    // Overlay (roles swapped) is hard light; summed in hard light's order so both give the same bytes.
    case 3u:
    case 8u: {
      float a = s, b = d;
      if (2.0 * a <= sa) r = 2.0 * a * b + a * (1.0 - da) + b * (1.0 - sa);
      else r = a * (1.0 + da) + b * (1.0 + sa) - 2.0 * a * b - sa * da;
    } break;
    case 9u: {
      float a = s, b = d;
      precise float m = da > EPS ? b / da : 0.0;
      if (2.0 * a <= sa) r = b * (sa + (2.0 * a - sa) * (1.0 - m)) + a * (1.0 - da) + b * (1.0 - sa);
      else if (4.0 * b <= da) r = da * (2.0 * a - sa) * (16.0 * m * m * m - 12.0 * m * m - 3.0 * m) + a - a * da + b;
      else r = da * (2.0 * a - sa) * (sqrt(m) - m) + a - a * da + b;
    } break;
    case 10u: r = s + d - 2.0 * min(s * da, d * sa); break;
    case 11u: r = s + d - 2.0 * s * d; break;
    default: r = s + d * (1.0 - sa); break;
  }
  return r;
}

// The base word with the overlay word composited over it.
uint composite_word(uint mode, float opacity, vec4 gate, uint base_word, uint overlay_word) {
  vec4 base = unpack_rgba(base_word) / 255.0;
  vec4 over = unpack_rgba(overlay_word) / 255.0;
  precise float sa = over.a * opacity;
  float da = base.a;
  precise vec3 src = over.rgb * sa;
  precise vec3 dst = base.rgb * da;
  precise float oa = clamp(sa + da - sa * da, 0.0, 1.0);
  vec3 pre =
      vec3(blend(mode, src.r, dst.r, sa, da), blend(mode, src.g, dst.g, sa, da), blend(mode, src.b, dst.b, sa, da));
  vec3 rgb = oa > EPS ? clamp(pre / oa, 0.0, 1.0) : vec3(0.0);
  precise vec4 result = base + (vec4(rgb, oa) - base) * gate;
  return pack_rgba(result * 255.0);
}
