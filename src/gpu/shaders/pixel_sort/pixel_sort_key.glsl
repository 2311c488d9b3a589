// The pixel sort's key of a packed pixel under a key code, in the CPU's f32 expressions (hue
// in whole degrees truncated toward zero, saturation 0..255); 0 for codes without a value.

int ps_match_mode(uint pixel, int mode) {
  const uint r = pixel & 0xFFu, g = (pixel >> 8) & 0xFFu, b = (pixel >> 16) & 0xFFu, a = pixel >> 24;
  switch (mode) {
    case 1: {
      precise const float rf = float(r) / 255.0, gf = float(g) / 255.0, bf = float(b) / 255.0;
      precise const float mx = max(rf, max(gf, bf)), mn = min(rf, min(gf, bf));
      precise const float diff = mx - mn;
      if (diff == 0.0) return 0;
      precise float h;
      if (rf == mx)
        h = (gf - bf) / diff * 60.0 + 360.0;
      else if (gf == mx)
        h = (bf - rf) / diff * 60.0 + 120.0;
      else
        h = (rf - gf) / diff * 60.0 + 240.0;
      // h lies in [60, 420], so one subtraction is the exact remainder.
      return int(h >= 360.0 ? h - 360.0 : h);
    }
    case 2: {
      precise const float w = float(max(r, max(g, b))) / 255.0;
      if (w == 0.0) return 0;
      precise const float s = (w - float(min(r, min(g, b))) / 255.0) / w * 255.0;
      return int(s);
    }
    case 3: return int(max(r, max(g, b)));
    case 4: return int(r);
    case 5: return int(g);
    case 6: return int(b);
    case 7: return int(r + g + b);
    case 8: return int(min(r, min(g, b)));
    case 9: return int(a);
    default: return 0;
  }
}
