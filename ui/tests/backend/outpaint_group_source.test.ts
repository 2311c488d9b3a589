// An outpaint inside a self-contained group grows what that group alone draws: the page's own
// request for the group's source, rendered by the real backend (qv-invoke) over a red canvas,
// then cut by the page to the pixels the group drew. Neither the canvas below nor the group's own
// blend, opacity and mask may reach the source.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, it } from "vitest";
import { drawnShape, SHAPE_LAYER_DEFAULTS } from "../../src/canvas/shape_layer";
import type { Items } from "../../src/document/tree";
import { findEffect } from "../../src/effects/catalog";
import { groupInputStack } from "../../src/render/upstream_hash";
import { alphaBounds, cropPixels } from "../../src/settings/ai_outpaint";
import { stackItems } from "../../src/stores/document";

// The calls through the real dispatcher; the raw answers' bytes, in answer order.
function invoke(calls: object[]): { lines: Record<string, unknown>[]; bytes: (n: number) => Buffer } {
  const tool = process.env.QV_INVOKE_TOOL;
  if (!tool) throw new Error("QV_INVOKE_TOOL names no program: run this check through ctest");
  const dir = mkdtempSync(join(tmpdir(), "qv-outpaint-"));
  try {
    const out = execFileSync(tool, ["--bytes-dir", dir], { input: calls.map((c) => JSON.stringify(c)).join("\n") + "\n", encoding: "utf8", timeout: 120_000 });
    const lines = out.trim().split("\n").map((l) => JSON.parse(l) as Record<string, unknown>);
    const kept = lines.map((l, n) => (l.bytes !== undefined ? readFileSync(join(dir, `${n}.bin`)) : Buffer.alloc(0)));
    return { lines, bytes: (n) => kept[n] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

it("renders the group's children over transparent, cut to where they drew", () => {
  const source = { width: 200, height: 100 };
  const shape = { ...SHAPE_LAYER_DEFAULTS, antiAlias: false, defaultColor: "#0000ff" };
  const box = drawnShape(shape, source, { x: 20, y: 10 }, { x: 120, y: 60 }, { shift: false, alt: false }, "s1")!;
  const layer = (id: string, order: number, type: string, parameters: object) => ({ kind: "effect", id, name: id, type, enabled: true, order, blendMode: "normal", opacity: 1, parameters });
  const items = [
    {
      kind: "group", id: "g", name: "G", enabled: true, order: 0, blendMode: "multiply", opacity: 0.5, collapsed: false, selfContained: true, resolutionSource: "auto",
      mask: { id: "m", children: [], source: "transparent", interpretation: "alpha", output: "alpha", invert: false, disabled: false },
      children: [layer("blue", 0, "shape", { ...shape, shapes: [box] }), layer("out", 1, "ai_outpaint", findEffect("ai_outpaint")!.defaults())],
    },
  ] as unknown as Items;
  const group = groupInputStack(items, "out")!;
  const { lines, bytes } = invoke([
    { command: "create_blank_project", args: { ...source, colorSpace: "srgb", fillColor: [255, 0, 0, 255] } },
    // As the page asks for a frame of its own (renderFrameFor).
    { command: "render_effect_stack", args: { items: stackItems(group), scale: 1, sourceFrame: 0, forAnimation: false, realtimePlayback: false, seedParamMirror: false, presentNative: false, nativeAckOnly: false, nativePresentImmediate: false, storeTemporalFrame: false } },
  ]);
  expect(lines[0].error).toBeUndefined();
  expect(lines[1].error).toBeUndefined();
  const frame = bytes(1);
  expect([frame.readUInt32LE(0), frame.readUInt32LE(4)]).toEqual([200, 100]);
  const pixels = new Uint8ClampedArray(frame.subarray(18));
  const bounds = alphaBounds(pixels, 200, 100);
  expect(bounds).toEqual({ x: 20, y: 10, width: 100, height: 50 });
  // Every pixel of the cut is the shape's, at full strength; the rest of the frame is empty.
  const cut = cropPixels(pixels, 200, bounds!);
  expect(new Set(Array.from({ length: cut.length / 4 }, (_, i) => cut.slice(i * 4, i * 4 + 4).join()))).toEqual(new Set(["0,0,255,255"]));
  const opaque = Array.from({ length: pixels.length / 4 }, (_, i) => pixels[i * 4 + 3]).filter((a) => a > 0).length;
  expect(opaque).toBe(100 * 50);
}, 120_000);
