// The bytes of one Canvas Output frame as the backend answers a take: an 18-byte header
// (width u32, height u32, P3 flag, presentation sequence u64, 0; little-endian) and RGBA rows.
export const FRAME_HEADER_BYTES = 18;

export interface OutputFrame {
  width: number;
  height: number;
  displayP3: boolean;
  sequence: number;
  pixels: Uint8ClampedArray<ArrayBuffer>;
}

// Null for the empty answer (no frame due); throws on a malformed one.
export function parseOutputFrame(bytes: ArrayBuffer): OutputFrame | null {
  if (bytes.byteLength === 0) return null;
  if (bytes.byteLength < FRAME_HEADER_BYTES) throw new Error(`frame of ${bytes.byteLength} bytes has no header`);
  const view = new DataView(bytes);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const sequence = Number(view.getBigUint64(9, true));
  const expected = FRAME_HEADER_BYTES + width * height * 4;
  if (width === 0 || height === 0 || bytes.byteLength !== expected)
    throw new Error(`frame ${width}x${height} has ${bytes.byteLength} bytes, expected ${expected}`);
  return {
    width,
    height,
    displayP3: view.getUint8(8) === 1,
    sequence,
    pixels: new Uint8ClampedArray(bytes, FRAME_HEADER_BYTES),
  };
}

export interface Placement {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The frame scaled to fit the stage, aspect kept and centred: bars on the sides that are left.
export function fitFrame(frameWidth: number, frameHeight: number, stageWidth: number, stageHeight: number): Placement {
  const scale = Math.min(stageWidth / frameWidth, stageHeight / frameHeight);
  const width = Math.round(frameWidth * scale);
  const height = Math.round(frameHeight * scale);
  return { x: Math.round((stageWidth - width) / 2), y: Math.round((stageHeight - height) / 2), width, height };
}
