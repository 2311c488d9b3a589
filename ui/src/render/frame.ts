// The binary answers of the render and image commands. A render frame is an 18-byte header
// (width, height, colour space, stack-mirror generation, delivery) and then straight RGBA; a
// plain image answer has the first 9 bytes only. Integers are little-endian.

export type FrameColorSpace = "srgb" | "display-p3";

export const FRAME_HEADER_BYTES = 18;
const IMAGE_HEADER_BYTES = 9;

// 0 pixels follow; 1 pixels follow and the frame was also parked for native presentation;
// 2 a slot follows, and the frame comes apart from the answer (shared_frames.ts); 3 header only.
export type FrameDelivery = 0 | 1 | 2 | 3;

export interface RenderFrame {
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  generation: number;
  delivery: FrameDelivery;
  pixels: Uint8ClampedArray<ArrayBuffer> | null; // a view into the answer, no copy; null without pixels
  slot?: number; // delivery 2: the slot its pixels arrive under, apart from the answer
}

export interface ImagePixels {
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  pixels: Uint8ClampedArray<ArrayBuffer>;
}

function asBuffer(reply: unknown, command: string): ArrayBuffer {
  if (reply instanceof ArrayBuffer) return reply;
  throw `${command} answered without a frame`;
}

function colorSpaceOf(byte: number): FrameColorSpace {
  return byte === 0 ? "srgb" : "display-p3";
}

// The pixels after a header of `offset` bytes, when there are exactly width × height of them.
function pixelsAfter(buffer: ArrayBuffer, offset: number, width: number, height: number, command: string) {
  if (width === 0 || height === 0) throw `${command} answered an empty frame (${width} × ${height})`;
  const expected = BigInt(width) * BigInt(height) * 4n; // two u32 sides overflow a double's integers
  const actual = buffer.byteLength - offset;
  if (BigInt(actual) !== expected)
    throw `${command} frame of ${width} × ${height} needs ${expected} pixel bytes, got ${actual}`;
  return new Uint8ClampedArray(buffer, offset, actual);
}

export function parseRenderFrame(reply: unknown, command: string): RenderFrame {
  const buffer = asBuffer(reply, command);
  if (buffer.byteLength < FRAME_HEADER_BYTES)
    throw `${command} frame is ${buffer.byteLength} bytes, shorter than its ${FRAME_HEADER_BYTES}-byte header`;
  const view = new DataView(buffer);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const colorSpace = colorSpaceOf(view.getUint8(8));
  const generationBig = view.getBigUint64(9, true);
  if (generationBig > BigInt(Number.MAX_SAFE_INTEGER)) throw `${command} frame generation ${generationBig} is out of range`;
  const generation = Number(generationBig);
  const delivery = view.getUint8(17);
  const frame = { width, height, colorSpace, generation };
  switch (delivery) {
    case 0:
    case 1:
      return { ...frame, delivery, pixels: pixelsAfter(buffer, FRAME_HEADER_BYTES, width, height, command) };
    case 2:
      if (buffer.byteLength !== FRAME_HEADER_BYTES + 1) throw `shared render ack length ${buffer.byteLength} != 19`;
      return { ...frame, delivery, pixels: null, slot: view.getUint8(FRAME_HEADER_BYTES) };
    case 3:
      if (buffer.byteLength !== FRAME_HEADER_BYTES) throw `native render ack length ${buffer.byteLength} != 18`;
      return { ...frame, delivery, pixels: null };
    default:
      throw `unknown render transport flag: ${delivery}`;
  }
}

// A frame the page has to draw: one that carries its pixels.
export function requirePixels(frame: RenderFrame, command: string): RenderFrame & { pixels: Uint8ClampedArray<ArrayBuffer> } {
  if (frame.pixels === null) throw `${command} returned a shared-frame ack without inline pixels`;
  return frame as RenderFrame & { pixels: Uint8ClampedArray<ArrayBuffer> };
}

export function parseImagePixels(reply: unknown, command: string): ImagePixels {
  const buffer = asBuffer(reply, command);
  if (buffer.byteLength < IMAGE_HEADER_BYTES)
    throw `${command} image is ${buffer.byteLength} bytes, shorter than its ${IMAGE_HEADER_BYTES}-byte header`;
  const view = new DataView(buffer);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  return {
    width,
    height,
    colorSpace: colorSpaceOf(view.getUint8(8)),
    pixels: pixelsAfter(buffer, IMAGE_HEADER_BYTES, width, height, command),
  };
}
