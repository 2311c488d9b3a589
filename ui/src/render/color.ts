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

// Both primaries share the sRGB transfer curve. Each term of the matrix is a table from a byte to
// its linear light times the matrix entry, in fixed point with ENCODE_STEPS to one; a channel's
// sum indexes one encoding table that also clips (offset by ENCODE_STEPS for negative sums). The
// table's step is far below half a byte. The matrix's two zero entries (P3 blue into sRGB red and
// green) are left out.
const ENCODE_STEPS = 65535;
interface Tables {
  rr: Int32Array;
  rg: Int32Array;
  gr: Int32Array;
  gg: Int32Array;
  br: Int32Array;
  bg: Int32Array;
  bb: Int32Array;
  encode: Uint8Array;
}
let tables: Tables | null = null;

function lookupTables(): Tables {
  if (tables) return tables;
  const linear = Array.from({ length: 256 }, (_, i) => decode(i / 255));
  const term = (row: number, column: number) => Int32Array.from(linear, (l) => Math.round(P3_TO_SRGB[row][column] * l * ENCODE_STEPS));
  // Sums reach below 0 and above one by less than ENCODE_STEPS on either side.
  const encodeTable = new Uint8Array(3 * ENCODE_STEPS + 1);
  for (let i = 0; i < encodeTable.length; i++) {
    const v = i - ENCODE_STEPS;
    encodeTable[i] = v <= 0 ? 0 : v >= ENCODE_STEPS ? 255 : Math.round(encode(v / ENCODE_STEPS) * 255);
  }
  tables = { rr: term(0, 0), rg: term(0, 1), gr: term(1, 0), gg: term(1, 1), br: term(2, 0), bg: term(2, 1), bb: term(2, 2), encode: encodeTable };
  return tables;
}

// A new buffer with the pixels in sRGB; the frame's own pixels are left untouched. The copy is
// converted in place as whole 32-bit words (the frame's pixels follow an 18-byte header, so they
// cannot be read as words where they are; little-endian: red in the low byte), and a run of equal
// pixels is converted once.
export function displayP3ToSrgb(pixels: Uint8ClampedArray): Uint8ClampedArray<ArrayBuffer> {
  const { rr, rg, gr, gg, br, bg, bb, encode: enc } = lookupTables();
  const out = new Uint8ClampedArray(pixels.length);
  out.set(pixels);
  const words = new Uint32Array(out.buffer, 0, pixels.length >> 2);
  const o = ENCODE_STEPS;
  let lastIn = -1;
  let lastOut = 0;
  for (let i = 0; i < words.length; i++) {
    const p = words[i];
    if (p !== lastIn) {
      const r = p & 255;
      const g = (p >>> 8) & 255;
      const b = (p >>> 16) & 255;
      lastIn = p;
      lastOut = (enc[rr[r] + rg[g] + o] | (enc[gr[r] + gg[g] + o] << 8) | (enc[br[r] + bg[g] + bb[b] + o] << 16) | (p & 0xff000000)) >>> 0;
    }
    words[i] = lastOut;
  }
  return out;
}
