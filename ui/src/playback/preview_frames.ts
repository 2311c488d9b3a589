// The answer of a batch of animation frames: a count, then per frame its number, a transport byte,
// the payload's length and the payload, all integers little-endian. A payload is an image (width,
// height, colour-space byte, straight RGBA); the shared-memory transport of another platform is
// never asked for here, so it is refused. Pixels are views into the answer, not copies.
import { invoke, type Json } from "../bridge";
import type { FrameColorSpace, ImagePixels } from "../render/frame";
import type { ShownFrame } from "../render/render_service";

export interface PreviewFrame {
  frame: number;
  image: ImagePixels;
}

const SHARED_TRANSPORT = 2;
const IMAGE_HEADER = 9;

// An image of `length` bytes at `at`: width, height, colour-space byte, straight RGBA.
function imageAt(reply: ArrayBuffer, at: number, length: number, what: string): ImagePixels {
  const view = new DataView(reply, at, length);
  if (length < IMAGE_HEADER) throw `${what} is ${length} bytes, shorter than its image header`;
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const colorSpace: FrameColorSpace = view.getUint8(8) === 0 ? "srgb" : "display-p3";
  const pixels = length - IMAGE_HEADER;
  if (width === 0 || height === 0 || pixels !== width * height * 4) throw `${what} of ${width} × ${height} carries ${pixels} pixel bytes`;
  return { width, height, colorSpace, pixels: new Uint8ClampedArray(reply, at + IMAGE_HEADER, pixels) };
}

// The answer of one animation frame: the image alone.
export function parsePreviewImage(reply: unknown, command: string): ImagePixels {
  if (!(reply instanceof ArrayBuffer)) throw `${command} answered without a frame`;
  return imageAt(reply, 0, reply.byteLength, `${command} frame`);
}

export function parsePreviewFrames(reply: unknown, command: string): PreviewFrame[] {
  if (!(reply instanceof ArrayBuffer)) throw `${command} answered without frames`;
  const view = new DataView(reply);
  const need = (offset: number, bytes: number, what: string) => {
    if (offset + bytes > reply.byteLength) throw `${command} answer ends inside ${what} (${reply.byteLength} bytes)`;
  };
  need(0, 4, "its frame count");
  const count = view.getUint32(0, true);
  const frames: PreviewFrame[] = [];
  let at = 4;
  for (let i = 0; i < count; i++) {
    need(at, 9, `the header of frame ${i}`);
    const frame = view.getUint32(at, true);
    const transport = view.getUint8(at + 4);
    const length = view.getUint32(at + 5, true);
    at += 9;
    if (transport === SHARED_TRANSPORT) throw `${command} answered frame ${frame} through shared memory, which this page does not read`;
    need(at, length, `frame ${frame}`);
    frames.push({ frame, image: imageAt(reply, at, length, `${command} frame ${frame}`) });
    at += length;
  }
  if (at !== reply.byteLength) throw `${command} answer has ${reply.byteLength - at} bytes after its last frame`;
  return frames;
}

export const PREVIEW_FRAMES_COMMAND = "render_animation_preview_frames";

// Frames of a project over a stack at a scale, as shown frames (no stack-mirror generation: the
// backend keeps no mirror of animation renders).
export async function renderPreviewFrames(project: Json, items: Json[], frameNumbers: number[], previewScale: number): Promise<Array<{ frame: number; image: ShownFrame }>> {
  const reply = await invoke(PREVIEW_FRAMES_COMMAND, { project, items, frameNumbers, previewScale, sharedFrameTransport: false });
  return parsePreviewFrames(reply, PREVIEW_FRAMES_COMMAND).map(({ frame, image }) => ({
    frame,
    image: { ...image, generation: 0, delivery: 0, command: PREVIEW_FRAMES_COMMAND, scale: previewScale },
  }));
}
