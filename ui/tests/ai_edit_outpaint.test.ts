// The AI Edit and AI Outpaint layers' pure logic: the outpaint paddings each size mode asks of a
// source, the output geometry, and the generation keys that show a stored result is stale.
import { describe, expect, it } from "vitest";
import type { Items } from "../src/document/tree";
import { upstreamHash } from "../src/render/upstream_hash";
import { editKey, isStale } from "../src/settings/ai_edit";
import { outpaintGeometry, outpaintKey, outpaintPaddings } from "../src/settings/ai_outpaint";

describe("outpaint paddings and geometry", () => {
  const cases: { name: string; p: Record<string, string | number>; w: number; h: number; pad: [number, number, number, number]; out: [number, number, number, number] }[] = [
    { name: "stored fractions in padding mode", p: { paddingLeft: 0.25, paddingTop: 0.5 }, w: 400, h: 200, pad: [0.5, 0, 0, 0.25], out: [500, 300, 100, 100] },
    { name: "a resolution target anchored left grows right only", p: { sizeMode: "resolution", targetWidth: 1500, targetHeight: 500, targetAnchor: "cl" }, w: 1000, h: 500, pad: [0, 0.5, 0, 0], out: [1500, 500, 0, 0] },
    { name: "a smaller target adds nothing on that axis", p: { sizeMode: "resolution", targetWidth: 800, targetHeight: 700, targetAnchor: "bc" }, w: 1000, h: 500, pad: [0.4, 0, 0, 0], out: [1000, 700, 0, 200] },
    { name: "16:9 landscape on a square, centred", p: { sizeMode: "aspect", targetAspectPreset: "16:9", targetAspectOrientation: "landscape" }, w: 1000, h: 1000, pad: [0, 0.389, 0, 0.389], out: [1778, 1000, 389, 0] },
    { name: "portrait inverts the ratio, anchored at the top", p: { sizeMode: "aspect", targetAspectPreset: "16:9", targetAspectOrientation: "portrait", targetAnchor: "tc" }, w: 900, h: 900, pad: [0, 0, 0.778, 0], out: [900, 1600, 0, 0] },
    { name: "freeform and original add nothing", p: { sizeMode: "aspect", targetAspectPreset: "freeform" }, w: 300, h: 200, pad: [0, 0, 0, 0], out: [300, 200, 0, 0] },
    { name: "an empty source adds nothing", p: { sizeMode: "resolution", targetWidth: 50, targetHeight: 50 }, w: 0, h: 0, pad: [0, 0, 0, 0], out: [0, 0, 0, 0] },
  ];
  it.each(cases)("$name", ({ p, w, h, pad, out }) => {
    const d = outpaintPaddings(p, w, h);
    [d.top, d.right, d.bottom, d.left].forEach((v, i) => expect(v).toBeCloseTo(pad[i], 3));
    const g = outpaintGeometry(w, h, d);
    expect([g.width, g.height, g.offsetX, g.offsetY]).toEqual(out);
  });
});

describe("generation keys", () => {
  const below = (amount: number): Items => [
    { kind: "effect", id: "blur", type: "blur", enabled: true, parameters: { amount } },
    { kind: "effect", id: "edit", type: "ai_edit", enabled: true, parameters: {} },
  ] as unknown as Items;
  const hash = (items: Items) => upstreamHash(items, "edit", "/p/photo.png")!;

  it("an edit below the layer makes its result stale, and undoing it clears that", () => {
    const p = { model: "edit:one", prompt: " sky ", seed: 7 };
    const stored = { ...p, lastCacheKey: editKey(p, hash(below(2))) };
    expect(isStale(stored, editKey(stored, hash(below(2))))).toBe(false);
    expect(isStale(stored, editKey(stored, hash(below(3))))).toBe(true);
    expect(isStale({ ...p }, editKey(p, hash(below(3))))).toBe(false); // no result yet
  });

  it("names every input: trimmed prompts, a blank negative prompt as none, absent numbers as null", () => {
    expect(JSON.parse(editKey({ prompt: " a ", negativePrompt: "  ", upscaleScale: "2" }, "h"))).toEqual({ upstreamHash: "h", upscaleScale: "2", model: null, prompt: "a", negativePrompt: null, seed: null, numInferenceSteps: null, guidanceScale: null, safetyTolerance: null });
    expect(editKey({ prompt: "a " }, "h")).toBe(editKey({ prompt: " a" }, "h"));
    const o = { model: "out:one", prompt: "meadow", paddingLeft: 0.5 };
    expect(JSON.parse(outpaintKey(o, "h"))).toMatchObject({ sizeMode: "padding", paddingLeft: 0.5, paddingTop: null, targetAnchor: null });
    expect(outpaintKey(o, "h")).not.toBe(outpaintKey({ ...o, paddingLeft: 0.6 }, "h"));
    expect(outpaintKey(o, "h")).not.toBe(outpaintKey(o, "g"));
  });
});
