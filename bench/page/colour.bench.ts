// The page's Display P3 → sRGB conversion of a 1920 × 1080 frame (done before every draw on a
// canvas without P3), against a plain copy of the same bytes: a frame of smooth ramps with noise
// (few equal neighbours) and a flat one (every pixel a repeat of the last).
import { bench, describe } from "vitest";
import { displayP3ToSrgb } from "../../ui/src/render/color";

const W = 1920;
const H = 1080;

function frame(flat: boolean): Uint8ClampedArray {
  const px = new Uint8ClampedArray(W * H * 4);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      const noise = flat ? 0 : (Math.imul(i, 2654435761) >>> 29) - 4;
      px[i] = flat ? 200 : (x * 255) / W + noise;
      px[i + 1] = flat ? 120 : (y * 255) / H + noise;
      px[i + 2] = flat ? 40 : ((x + y) * 255) / (W + H) - noise;
      px[i + 3] = 255;
    }
  return px;
}

for (const flat of [false, true]) {
  describe(flat ? "flat 1920 × 1080" : "ramps with noise 1920 × 1080", () => {
    const pixels = frame(flat);
    bench("P3 → sRGB", () => {
      displayP3ToSrgb(pixels);
    });
    bench("plain copy (floor)", () => {
      new Uint8ClampedArray(pixels.length).set(pixels);
    });
  });
}
