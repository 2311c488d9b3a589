// The answer of a batch of animation frames, as the page reads it.
import { describe, expect, it } from "vitest";
import { parsePreviewFrames } from "../src/playback/preview_frames";

// One entry: number, transport, payload length, then the image (`pixels` bytes after the header).
function entry(frame: number, w: number, h: number, opts: { transport?: number; pixels?: number; space?: number } = {}): number[] {
  const pixels = opts.pixels ?? w * h * 4;
  const u32 = (v: number) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, v >>> 24];
  const image = [...u32(w), ...u32(h), opts.space ?? 0, ...Array.from({ length: pixels }, (_, i) => (frame + i) & 255)];
  return [...u32(frame), opts.transport ?? 0, ...u32(image.length), ...image];
}
const answer = (count: number, ...entries: number[][]) => new Uint8Array([count & 255, 0, 0, 0, ...entries.flat()]).buffer;

describe("batch frame answer", () => {
  it("reads each frame's number, size, colour space and pixels", () => {
    const frames = parsePreviewFrames(answer(2, entry(10, 2, 1), entry(0, 1, 3, { space: 1 })), "c");
    expect(frames.map((f) => [f.frame, f.image.width, f.image.height, f.image.colorSpace, [...f.image.pixels.slice(0, 3)]])).toEqual([
      [10, 2, 1, "srgb", [10, 11, 12]],
      [0, 1, 3, "display-p3", [0, 1, 2]],
    ]);
    expect(parsePreviewFrames(answer(0), "c")).toEqual([]);
  });

  it.each([
    ["no count", new ArrayBuffer(2), "ends inside its frame count"],
    ["fewer frames than counted", answer(2, entry(0, 1, 1)), "ends inside the header of frame 1"],
    ["a cut payload", answer(1, entry(0, 2, 2)).slice(0, 20), "ends inside frame 0"],
    ["pixels that do not fill the size", answer(1, entry(3, 2, 2, { pixels: 15 })), "frame 3 of 2 × 2 carries 15 pixel bytes"],
    ["an empty image", answer(1, entry(3, 0, 2)), "frame 3 of 0 × 2"],
    ["the shared-memory transport", answer(1, entry(0, 1, 1, { transport: 2 })), "through shared memory"],
    ["bytes after the last frame", new Uint8Array([...new Uint8Array(answer(1, entry(0, 1, 1))), 7]).buffer, "1 bytes after its last frame"],
    ["no binary answer", "frames", "answered without frames"],
  ])("refuses %s", (_, reply, message) => {
    expect(() => parsePreviewFrames(reply, "c")).toThrow(message);
  });
});
