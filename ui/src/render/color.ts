// Display P3 frames for a canvas that shows sRGB only (this engine's 2D canvas has no P3
// space): each pixel is decoded to linear light, taken from P3 to sRGB primaries (both D65) and
// encoded again, colours outside sRGB clipped per channel. Alpha stays as it is.

// Linear P3 → linear sRGB, rows of the matrix.
const P3_TO_SRGB = [
  [1.2249401762805598, -0.22494017628055996, 0.0],
  [-0.042056954709688163, 1.0420569547096881, 0.0],
  [-0.019637554590334432, -0.07863604555063188, 1.0982736001409663],
];

function decode(c: number): number {
  return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
}

function encode(l: number): number {
  return l <= 0.0031308 ? l * 12.92 : 1.055 * Math.pow(l, 1 / 2.4) - 0.055;
}

// Both primaries share the sRGB transfer curve: one table decodes a byte, one encodes linear
// light sampled finely enough that the table's step is far below half a byte.
const ENCODE_STEPS = 65535;
let tables: { decode: Float32Array; encode: Uint8Array } | null = null;

function lookupTables() {
  if (tables) return tables;
  const dec = new Float32Array(256);
  for (let i = 0; i < 256; i++) dec[i] = decode(i / 255);
  const enc = new Uint8Array(ENCODE_STEPS + 1);
  for (let i = 0; i <= ENCODE_STEPS; i++) enc[i] = Math.round(encode(i / ENCODE_STEPS) * 255);
  tables = { decode: dec, encode: enc };
  return tables;
}

function toIndex(l: number): number {
  if (!(l > 0)) return 0;
  if (l >= 1) return ENCODE_STEPS;
  return Math.round(l * ENCODE_STEPS);
}

// A new buffer with the pixels in sRGB; the frame's own pixels are left untouched.
export function displayP3ToSrgb(pixels: Uint8ClampedArray): Uint8ClampedArray<ArrayBuffer> {
  const { decode: dec, encode: enc } = lookupTables();
  const [m0, m1, m2] = P3_TO_SRGB;
  const out = new Uint8ClampedArray(pixels.length);
  for (let i = 0; i < pixels.length; i += 4) {
    const r = dec[pixels[i]];
    const g = dec[pixels[i + 1]];
    const b = dec[pixels[i + 2]];
    out[i] = enc[toIndex(m0[0] * r + m0[1] * g + m0[2] * b)];
    out[i + 1] = enc[toIndex(m1[0] * r + m1[1] * g + m1[2] * b)];
    out[i + 2] = enc[toIndex(m2[0] * r + m2[1] * g + m2[2] * b)];
    out[i + 3] = pixels[i + 3];
  }
  return out;
}
