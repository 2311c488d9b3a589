// The binary frame answers: well-formed frames of every delivery, and each malformed shape.
import { describe, expect, it } from "vitest";
import { parseImagePixels, parseRenderFrame, requirePixels } from "../src/render/frame";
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
