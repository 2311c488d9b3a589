// The document's pure edits and the choice between a whole render and a parameter patch.
import { describe, expect, it } from "vitest";
import { findEffect } from "../src/effects/catalog";
import { planRender, type LastRender } from "../src/render/plan";
import {
  addEffectLayer,
  documentFromImage,
  setLayerParameter,
  stackItems,
  withBaseImageLayer,
  type EditorDocument,
} from "../src/stores/document";

const bitPlane = findEffect("data_corruption.bit_plane")!;

function withLayers(count: number): EditorDocument {
  let doc = documentFromImage("/p/a.png", 8, 8);
  for (let i = 0; i < count; i++) doc = addEffectLayer(doc, bitPlane, `l${i}`);
  return doc;
}

describe("document edits", () => {
  it("replace the document and leave the old one as it was", () => {
    const before = withLayers(2);
    const frozen = JSON.stringify(before);
    const after = setLayerParameter(before, "l1", "plane", 3);
    expect(JSON.stringify(before)).toBe(frozen);
    expect(after.layers[0]).toBe(before.layers[0]); // untouched layers are shared
    expect(after.layers[1].parameters).toEqual({ effectType: "bit_plane", bitPlaneMode: "slice", plane: 3 });
    expect(after.selectedId).toBe("l1");
  });

  it("give the same document for an unknown layer or an unchanged value", () => {
    const doc = withLayers(1);
    expect(setLayerParameter(doc, "nope", "plane", 3)).toBe(doc);
    expect(setLayerParameter(doc, "l0", "plane", 7)).toBe(doc);
  });

  it("put the opened picture at the bottom as a locked image layer", () => {
    const asset = { assetId: "asset-sha256-00", filename: "a.png", mime: "image/png", width: 8, height: 8 };
    const doc = addEffectLayer(withBaseImageLayer(withLayers(1), asset, "base"), bitPlane, "top");
    expect(doc.layers.map((l) => [l.id, l.type, l.locked])).toEqual([
      ["base", "image", true],
      ["l0", "data_corruption", false],
      ["top", "data_corruption", false],
    ]);
    expect(stackItems(doc.layers)[0]).toMatchObject({
      order: 0,
      locked: true,
      parameters: { sourceKind: "image", assetId: "asset-sha256-00", assetWidth: 8, assetHeight: 8 },
    });
  });

  it("give each new layer fresh defaults", () => {
    const doc = withLayers(2);
    expect(doc.layers[0].parameters).not.toBe(doc.layers[1].parameters);
  });
});

describe("planRender", () => {
  const base = withLayers(5);
  const last: LastRender = { layers: base.layers, scale: 1, generation: 7 };
  const edit = (count: number) => {
    let doc = base;
    for (let i = 0; i < count; i++) doc = setLayerParameter(doc, `l${i}`, "plane", i);
    return doc.layers;
  };

  it.each([
    ["nothing rendered yet", null, edit(1), 1, "no-previous"],
    ["a frame without a mirror generation", { ...last, generation: 0 }, edit(1), 1, "no-previous"],
    ["another scale", last, edit(1), 0.5, "scale-changed"],
    ["an added layer", last, addEffectLayer(base, bitPlane, "l5").layers, 1, "shape-changed"],
    ["a switched-off layer", last, base.layers.map((l, i) => (i === 2 ? { ...l, enabled: false } : l)), 1, "shape-changed"],
    ["a new opacity", last, base.layers.map((l, i) => (i === 0 ? { ...l, opacity: 0.5 } : l)), 1, "shape-changed"],
    ["equal parameters in new objects", last, base.layers.map((l) => ({ ...l, parameters: { ...l.parameters } })), 1, "no-change"],
    ["five changed layers", last, edit(5), 1, "multi-effect"],
  ] as const)("renders the whole stack for %s", (_, previous, layers, scale, reason) => {
    expect(planRender(previous, layers, scale)).toEqual({ kind: "full", reason });
  });

  it("patches up to four changed layers against the last generation", () => {
    const plan = planRender(last, edit(4), 1);
    expect(plan.kind).toBe("patch");
    if (plan.kind !== "patch") return;
    expect(plan.expectedGeneration).toBe(7);
    expect(plan.changes.map((c) => [c.layerId, (c.params as { plane: number }).plane])).toEqual([
      ["l0", 0],
      ["l1", 1],
      ["l2", 2],
      ["l3", 3],
    ]);
  });
});
