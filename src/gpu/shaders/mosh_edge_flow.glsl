// The mosh effects' edge flow: the Sobel gradient of BT.601 luma turned by 90 degrees, unit
// length or zero where the picture is flat; fetch_pixel reads the source.

vec2 edge_flow(int x, int y) {
  precise float a = bt601_luma(fetch_pixel(x - 1, y - 1)), b = bt601_luma(fetch_pixel(x, y - 1)),
                c = bt601_luma(fetch_pixel(x + 1, y - 1)), d = bt601_luma(fetch_pixel(x - 1, y)),
                e = bt601_luma(fetch_pixel(x + 1, y)), f = bt601_luma(fetch_pixel(x - 1, y + 1)),
                g = bt601_luma(fetch_pixel(x, y + 1)), h = bt601_luma(fetch_pixel(x + 1, y + 1));
  precise float gx = -a + c - 2.0 * d + 2.0 * e - f + h;
  precise float gy = -a - 2.0 * b - c + f + 2.0 * g + h;
  precise float len = sqrt(gx * gx + gy * gy);
  if (!(len > 1e-3)) return vec2(0.0);
  return vec2(-gy / len, gx / len);
}
