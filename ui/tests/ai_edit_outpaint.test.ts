// The AI Edit and AI Outpaint layers' pure logic: the outpaint paddings each size mode asks of a
// source, the output geometry, and the generation keys that show a stored result is stale.
import { describe, expect, it } from "vitest";
import type { Items } from "../src/document/tree";
import { contentBox } from "../src/canvas/transform_geometry";
import { groupInputStack, upstreamHash } from "../src/render/upstream_hash";
import { editKey, isStale, withEditResult } from "../src/settings/ai_edit";
import { alphaBounds, cropPixels, outpaintGeometry, outpaintKey, outpaintPaddings } from "../src/settings/ai_outpaint";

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

describe("an outpaint inside a self-contained group", () => {
  const fx = (id: string) => ({ kind: "effect", id, type: "blur", enabled: true, parameters: {} });
  const group = (id: string, selfContained: boolean, children: unknown[]) => ({ kind: "group", id, enabled: false, order: 3, opacity: 0.5, mask: { id: "m", children: [] }, selfContained, children });
  const items = [fx("below"), group("outer", true, [fx("a"), group("inner", false, [fx("b"), fx("out"), fx("after")])]), fx("above")] as unknown as Items;

  it("renders the innermost self-contained group alone over a transparent canvas, cut at the layer", () => {
    type Node = { id: string; enabled: boolean; order: number; opacity: number; mask?: unknown; resolutionSource?: string; renderLocalOutput?: boolean; children: Node[] };
    const [base] = groupInputStack(items, "out") as unknown as [Node];
    const g = base.children[0];
    expect([base.resolutionSource, base.renderLocalOutput, g.id, g.enabled, g.order, g.opacity, g.mask]).toEqual(["canvas", true, "outer", true, 0, 1, undefined]);
    expect(g.children[1].children.map((c) => [c.id, c.enabled])).toEqual([["b", true], ["out", false], ["after", false]]);
    expect(groupInputStack(items, "below")).toBeNull();
    expect(groupInputStack([fx("x"), group("pass", false, [fx("out")])] as unknown as Items, "out")).toBeNull();
  });

  it("crops to the pixels whose alpha is above 0", () => {
    // 4×3, visible pixels at (1,1) and (2,2).
    const px = new Uint8ClampedArray(4 * 3 * 4);
    px[(1 * 4 + 1) * 4 + 3] = 1;
    px[(2 * 4 + 2) * 4] = 9;
    px[(2 * 4 + 2) * 4 + 3] = 255;
    const box = alphaBounds(px, 4, 3)!;
    expect(box).toEqual({ x: 1, y: 1, width: 2, height: 2 });
    expect([...cropPixels(px, 4, box)].filter((_, i) => i % 4 === 3)).toEqual([1, 0, 0, 255]);
    expect(alphaBounds(new Uint8ClampedArray(16), 2, 2)).toBeNull();
  });
});

describe("the frame of an \"Image\" outpaint", () => {
  const canvas = { width: 1000, height: 500 };
  const layer = (p: Record<string, unknown>) => ({ kind: "effect", id: "o", type: "ai_outpaint", enabled: true, parameters: { outputMode: "image", assetId: "a", assetWidth: 1500, assetHeight: 500, outpaintSourceWidth: 1000, outpaintSourceHeight: 500, outpaintOffsetX: 250, outpaintOffsetY: 0, ...p } }) as never;
  it.each([
    { name: "the source region over the canvas", p: {}, box: { x: -250, y: 0, w: 1500, h: 500 } },
    { name: "a crop's canvas offset", p: { outpaintCanvasOffsetX: 100, outpaintCanvasOffsetY: 40, outpaintSourceWidth: 400, outpaintSourceHeight: 200, assetWidth: 900, assetHeight: 200, outpaintOffsetX: 250 }, box: { x: -150, y: 40, w: 900, h: 200 } },
    { name: "no frame on the canvas output", p: { outputMode: "canvas" }, box: null },
    { name: "no frame without a result", p: { assetId: undefined }, box: null },
  ])("$name", ({ p, box }) => expect(contentBox(layer(p), canvas)).toEqual(box));
});

describe("an edit's result in the layer", () => {
  const result = { kind: "image", assetId: "a", filename: "f.png", width: 8, height: 4, mime: "image/png", seed: 1, costEstimate: 0, creditsCharged: 3 } as const;
  it.each([
    { name: "the trimmed negative prompt the model took", stored: "  no cars ", started: "no cars", negative: "no cars" },
    { name: "none when the model took a blank one", stored: "   ", started: "", negative: undefined },
    { name: "the stored text when the model takes none", stored: " keep ", started: null, negative: " keep " },
  ])("$name", ({ stored, started, negative }) => {
    const p = withEditResult({ prompt: "sky", negativePrompt: stored }, result, "edit:one", "sky", started, "k", 1, 1);
    expect([p.negativePrompt, p.assetId, p.lastCacheKey]).toEqual([negative, "a", "k"]);
  });
});
