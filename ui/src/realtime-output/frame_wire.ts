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

const LARGEST_EXACT = 2 ** 53 - 1;
const SHARED_TRANSPORT_TAG = 2;
const SHARED_ACKNOWLEDGEMENT_BYTES = 19;

// Null for the empty answer (no frame due); throws on a malformed one. Tags are checked before
// the length, so a reply of another transport or colour space is named as such.
export function parseOutputFrame(bytes: ArrayBuffer): OutputFrame | null {
  if (bytes.byteLength === 0) return null;
  if (bytes.byteLength < FRAME_HEADER_BYTES) throw new Error("realtime output frame is shorter than its 18-byte header");
  const view = new DataView(bytes);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const colour = view.getUint8(8);
  if (colour > 1) throw new Error(`unknown realtime output colour-space tag: ${colour}`);
  const sequence = view.getBigUint64(9, true);
  if (sequence === 0n || sequence > BigInt(LARGEST_EXACT)) throw new Error(`invalid realtime output frame sequence: ${sequence}`);
  const pixelBytes = width * height * 4;
  if (pixelBytes <= 0 || pixelBytes > LARGEST_EXACT) throw new Error(`invalid realtime output frame dimensions: ${width} x ${height}`);
  const transport = view.getUint8(17);
  if (transport === SHARED_TRANSPORT_TAG) {
    // This page never asks for the shared-buffer transport, so no slot of it can be consumed here.
    if (bytes.byteLength !== SHARED_ACKNOWLEDGEMENT_BYTES)
      throw new Error(`realtime output shared acknowledgement length ${bytes.byteLength} != ${SHARED_ACKNOWLEDGEMENT_BYTES}`);
    throw new Error(`realtime output shared slot ${view.getUint8(18)} could not be consumed`);
  }
  if (transport !== 0) throw new Error(`unknown realtime output transport tag: ${transport}`);
  const expected = FRAME_HEADER_BYTES + pixelBytes;
  if (bytes.byteLength !== expected) throw new Error(`realtime output frame length ${bytes.byteLength} != ${expected}`);
  return {
    width,
    height,
    displayP3: colour === 1,
    sequence: Number(sequence),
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
