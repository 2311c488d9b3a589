// The binary frame answers: well-formed frames of every delivery, and each malformed shape.
import { describe, expect, it } from "vitest";
import { parseImagePixels, parseRenderFrame, requirePixels } from "../src/render/frame";
import { framePart } from "../src/render/draw";
import { frameBytes, imageBytes } from "./fake_frames";

const C = "render_effect_stack";

describe("parseRenderFrame", () => {
  it("reads the header and gives the pixels as a view after it", () => {
    const buffer = frameBytes({ width: 3, height: 2, colorSpace: 1, generation: 0x1_0000_0002n, delivery: 0, fill: 7 });
    const frame = parseRenderFrame(buffer, C);
    expect(frame).toMatchObject({ width: 3, height: 2, colorSpace: "display-p3", generation: 0x1_0000_0002, delivery: 0 });
    expect(frame.pixels!.length).toBe(24);
    expect(frame.pixels!.buffer).toBe(buffer);
    expect(frame.pixels!.byteOffset).toBe(18);
    expect(frame.pixels![0]).toBe(7);
  });

  it.each([
    // delivery, colour byte, total bytes (undefined: the natural length), colour space, has pixels
    [0, 0, undefined, "srgb", true],
    [1, 1, undefined, "display-p3", true],
    [2, 1, 19, "display-p3", false],
    [3, 0, 18, "srgb", false],
  ] as const)("delivery %i", (delivery, colorByte, total, space, hasPixels) => {
    const pixelBytes = total === undefined ? undefined : total - 18;
    const frame = parseRenderFrame(frameBytes({ width: 2, height: 2, colorSpace: colorByte, delivery, pixelBytes }), C);
    expect(frame.colorSpace).toBe(space);
    expect(frame.pixels !== null).toBe(hasPixels);
  });

  it.each([
    ["a header cut short", new ArrayBuffer(17), "render_effect_stack frame is 17 bytes, shorter than its 18-byte header"],
    ["no bytes at all", new ArrayBuffer(0), "render_effect_stack frame is 0 bytes, shorter than its 18-byte header"],
    ["pixels cut short", frameBytes({ width: 4, height: 4, pixelBytes: 63 }), "render_effect_stack frame of 4 × 4 needs 64 pixel bytes, got 63"],
    ["surplus pixels", frameBytes({ width: 1, height: 1, pixelBytes: 5 }), "render_effect_stack frame of 1 × 1 needs 4 pixel bytes, got 5"],
    ["a huge size claimed by a small answer", frameBytes({ width: 0xffffffff, height: 0xffffffff, pixelBytes: 4 }), "needs 73786976260478468100 pixel bytes, got 4"],
    ["an empty frame", frameBytes({ width: 0, height: 5 }), "render_effect_stack answered an empty frame (0 × 5)"],
    ["a native ack with pixels", frameBytes({ width: 1, height: 1, delivery: 3, pixelBytes: 4 }), "native render ack length 22 != 18"],
    ["a shared ack without its slot", frameBytes({ width: 1, height: 1, delivery: 2, pixelBytes: 0 }), "shared render ack length 18 != 19"],
    ["an unknown delivery", frameBytes({ width: 1, height: 1, delivery: 4 }), "unknown render transport flag: 4"],
    ["a generation past 2^53", frameBytes({ width: 1, height: 1, generation: 1n << 60n }), "render_effect_stack frame generation 1152921504606846976 is out of range"],
    ["a JSON answer", { width: 1 }, "render_effect_stack answered without a frame"],
  ])("refuses %s", (_, reply, text) => {
    expect(() => parseRenderFrame(reply, C)).toThrow(text);
  });

  it("asks for pixels where the page has to draw them", () => {
    const ack = parseRenderFrame(frameBytes({ width: 1, height: 1, delivery: 3 }), C);
    expect(() => requirePixels(ack, C)).toThrow("render_effect_stack returned a shared-frame ack without inline pixels");
    const frame = parseRenderFrame(frameBytes({ width: 1, height: 1 }), C);
    expect(requirePixels(frame, C)).toBe(frame);
  });
});

describe("parseImagePixels", () => {
  it("reads the nine-byte image header", () => {
    expect(parseImagePixels(imageBytes(5, 3, 0), "load_image")).toMatchObject({ width: 5, height: 3, colorSpace: "srgb" });
    expect(parseImagePixels(imageBytes(5, 3, 1), "load_image").pixels.length).toBe(60);
  });

  it.each([
    [new ArrayBuffer(8), "load_image image is 8 bytes, shorter than its 9-byte header"],
    [imageBytes(5, 3, 1, 59), "load_image frame of 5 × 3 needs 60 pixel bytes, got 59"],
  ])("refuses a malformed image %#", (reply, text) => {
    expect(() => parseImagePixels(reply, "load_image")).toThrow(text);
  });
});

describe("framePart", () => {
  // Each texel holds its own column (in two bytes) and row, so the output names the texels it took.
  const grid = (width: number, height: number) => ({
    width,
    height,
    colorSpace: "srgb" as const,
    pixels: new Uint8ClampedArray(Array.from({ length: width * height }, (_, i) => [i % width & 255, (i % width) >> 8, Math.floor(i / width), 255]).flat()),
  });
  const shown = (texels: [number, number], part: [number, number, number, number, number, number]) => {
    const [width, height, x, y, partWidth, partHeight] = part;
    const out = framePart(grid(...texels), { width, height, x, y, partWidth, partHeight });
    expect(out).toHaveLength(partWidth * partHeight * 4);
    expect(out.every((v, i) => i % 4 !== 3 || v === 255)).toBe(true); // whole pixels
    return {
      columns: Array.from({ length: partWidth }, (_, i) => out[i * 4] + out[i * 4 + 1] * 256),
      rows: Array.from({ length: partHeight }, (_, j) => out[j * partWidth * 4 + 2]),
      // every row is a copy of the first's columns
      rowsAlike: Array.from({ length: partHeight }, (_, j) => out.subarray(j * partWidth * 4, (j + 1) * partWidth * 4)).every(
        (row) => row.every((v, i) => i % 4 === 2 || v === out[i]),
      ),
    };
  };

  it.each([
    // texels, picture on screen and its part → the texel under each device pixel's centre; a
    // centre on a texel edge takes the texel right of or below it
    ["shrinks", [5, 3], [3, 2, 0, 0, 3, 2], [0, 2, 4], [0, 2]],
    ["enlarges, rows repeated", [2, 2], [5, 5, 0, 0, 5, 5], [0, 0, 1, 1, 1], [0, 0, 1, 1, 1]],
    ["a part of an enlarged picture", [4, 4], [8, 8, 3, 5, 3, 2], [1, 2, 2], [2, 3]],
    ["a part at the texels' own width", [6, 3], [6, 6, 2, 1, 3, 4], [2, 3, 4], [0, 1, 1, 2]],
  ] as const)("%s", (_, texels, part, columns, rows) => {
    const got = shown([...texels], [...part]);
    expect(got.columns).toEqual(columns);
    expect(got.rows).toEqual(rows);
    expect(got.rowsAlike).toBe(true);
  });

  it("takes 960 texels to 630 pixels by exact edges, from the first texel to the last", () => {
    const { columns } = shown([960, 1], [630, 1, 0, 0, 630, 1]);
    // 21 pixels show 32 texels: pixel 10's centre is exactly on texel 16's left edge
    expect([columns[0], columns[10], columns[20], columns[21], columns[629]]).toEqual([0, 16, 31, 32, 959]);
    expect(columns.slice(1).every((c, i) => c - columns[i] === 1 || c - columns[i] === 2)).toBe(true);
  });

  it("gives the frame's own pixels when it is shown whole, texel for texel", () => {
    const frame = grid(3, 2);
    expect(framePart(frame, { width: 3, height: 2, x: 0, y: 0, partWidth: 3, partHeight: 2 })).toBe(frame.pixels);
  });
});
