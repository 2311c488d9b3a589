// The layer rows' context menus in the booted page, against the fake backend: a mask added,
// painted, inverted, copied onto another layer and deleted from the menus, each step undone;
// the menus of effect, base and group rows; and the View items Solo, Up To Selection and Quick
// Mask with their keys, as the render and the backend see them.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EffectItem, GroupItem, StackItem } from "../src/document/tree";
import { installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
});

const fx = (id: string, extra: Partial<EffectItem> = {}): EffectItem => ({
  kind: "effect", id, name: id, type: "invert", enabled: true, order: 0, parameters: {}, blendMode: "normal", opacity: 1, ...extra,
});
const base = fx("base", { name: "Base Image", type: "image", locked: true, parameters: { sourceKind: "image", assetId: "a1" } });

async function boot(items: StackItem[], selected: string[] = []) {
  window.__QV_OS__ = { type: "linux" };
  // The legal terms were accepted before, so the consent gate does not hold the commands.
  const { CONSENT_VERSION } = await import("../src/settings/consent");
  localStorage.setItem("quorvane-settings", JSON.stringify({ legalConsentAcceptedVersion: CONSENT_VERSION }));
  const { boot } = await import("../src/boot");
  await boot(document.getElementById("root")!);
  const { services } = await import("../src/services");
  const { documentFromImage } = await import("../src/stores/document");
  const { renumber } = await import("../src/document/tree");
  services.editor.reset({ ...documentFromImage("/p.png", 64, 48), items: renumber(items), selectedEffectIds: selected, selectedEffectId: selected[0] ?? null });
  await settle();
  return services;
}

const row = (id: string) => document.querySelector<HTMLElement>(`[data-layer-id="${id}"]`)!;
const entryLabel = (button: Element) => button.textContent!.replace(/^✓ /, "").replace(/ ▸$/, "");
const menuLabels = () => [...document.querySelectorAll('[data-testid="row-menu"] button')].map(entryLabel);
async function rightClick(id: string) {
  row(id).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 20, clientY: 20 }));
  await settle();
}
async function choose(...labels: string[]) {
  for (const label of labels) {
    const button = [...document.querySelectorAll('[data-testid="row-menu"] button')].find((b) => entryLabel(b) === label);
    expect(button, `menu entry ${label} among ${menuLabels().join(", ")}`).toBeDefined();
    (button as HTMLElement).click();
    await settle();
  }
}
const lastStack = () => {
  const calls = backend.callsOf("render_effect_stack");
  return (calls[calls.length - 1].body as { items: StackItem[] }).items;
};
const press = async (key: string, extra: KeyboardEventInit = {}) => {
  window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...extra }));
  await settle();
};

describe("the Layer menu", () => {
  it("adds a text layer and a shape layer from its Text and Shape items", async () => {
    const s = await boot([base]);
    await s.commands.run("layer.addText");
    await s.commands.run("layer.addShape");
    await settle();
    expect(s.editor.document.items.map((i) => (i as EffectItem).type).sort()).toEqual(["image", "shape", "text"]);
  });

  it("adds a selected Live Video layer on the default camera, whose capture panel chooses the source", async () => {
    const s = await boot([base]);
    await s.commands.run("layer.addLiveVideo");
    await settle();
    const live = s.editor.document.items.find((i) => i.id === s.editor.document.selectedEffectId) as EffectItem;
    expect(live).toMatchObject({ type: "image", name: "Live Video", parameters: { sourceKind: "live" } });
    expect(document.body.textContent).toContain("Start capture");
    expect(backend.callsOf("create_live_video_session")).toEqual([]); // nothing captures until started
  });
});

describe("portal pairs from the Layer menu", () => {
  it("adds a pair that renders, shows its ends' rows, and deletes both ends from one row's menu", async () => {
    const s = await boot([base, fx("e")], ["e"]);
    await s.commands.run("layer.addPortalPair");
    await settle();
    const [input, output] = s.editor.document.items.slice(2) as StackItem[];
    expect([input.name, output.name, s.editor.document.selectedEffectId]).toEqual(["Portal A Input", "Portal A Output", output.id]);
    expect([...document.querySelectorAll('[data-testid="portal-role"]')].map((el) => el.textContent).sort()).toEqual(["IN", "OUT"]);
    expect(lastStack().map((i) => [i.kind, (i as { role?: string }).role ?? null])).toEqual([["effect", null], ["effect", null], ["portal", "input"], ["portal", "output"]]);
    await rightClick(input.id);
    expect(menuLabels().filter(Boolean)).toEqual(["Cut Portal Pair", "Copy Portal Pair", "Paste", "Disable", "Group This Effect", "Duplicate Portal Pair", "Add Mask", "Delete Portal Pair"]);
    await choose("Delete Portal Pair");
    expect(s.editor.document.items.map((i) => i.id)).toEqual(["base", "e"]);
    s.editor.undo();
    expect(s.editor.document.items).toHaveLength(4);
  });
});

describe("masks from the row menus", () => {
  it("adds, paints, inverts, copies and deletes a mask, and undoes each step", async () => {
    const s = await boot([base, fx("other"), fx("inv", { name: "Invert" })], ["inv"]);
    const layer = (id: string) => s.editor.document.items.find((i) => i.id === id)!;

    await rightClick("inv");
    await choose("Add Mask");
    expect(layer("inv").mask?.children).toEqual([]);
    expect(row("mask:inv").classList.contains("selected")).toBe(true);

    // The Brush goes into the selected mask and paints it; the stroke reaches the backend inside
    // the mask, rendered whole.
    await s.commands.run("layer.addBrush");
    const brush = layer("inv").mask!.children[0] as EffectItem;
    expect(brush.type).toBe("brush");
    // Folding the mask folder hides its members without recording anything.
    const steps = s.editor.history.undoStack.length;
    document.querySelector<HTMLElement>('[data-testid="mask-fold"]')!.click();
    await settle();
    expect(document.querySelector(`[data-layer-id="${brush.id}"]`)).toBeNull();
    document.querySelector<HTMLElement>('[data-testid="mask-fold"]')!.click();
    await settle();
    expect(row(brush.id)).not.toBeNull();
    expect(s.editor.history.undoStack.length).toBe(steps);
    expect(s.editor.document.selectedEffectId).toBe(brush.id);
    const { BrushPainter } = await import("../src/canvas/brush");
    const painter = new BrushPainter(s.editor, { content: () => ({ width: 64, height: 48 }), renderScale: () => 1 });
    expect(painter.begin({ x: 0.2, y: 0.5 }, false)).toBe(true);
    painter.move({ x: 0.8, y: 0.5 }, false);
    expect(painter.end()).toBeGreaterThan(1);
    await settle();
    const sent = lastStack().find((i) => i.id === "inv")!.mask!.children[0] as EffectItem;
    expect((sent.parameters.strokes as unknown[]).length).toBeGreaterThan(1);

    await rightClick("inv");
    await choose("Mask", "Invert");
    expect(layer("inv").mask?.invert).toBe(true);

    await rightClick("inv");
    await choose("Mask", "Copy Mask");
    await rightClick("other");
    await choose("Paste Mask");
    expect(layer("other").mask?.invert).toBe(true);
    expect(layer("other").mask?.children[0].id).not.toBe(brush.id);

    await rightClick("inv");
    await choose("Mask", "Delete mask");
    expect(layer("inv").mask).toBeUndefined();
    expect(row("mask:other")).not.toBeNull();

    const undone: string[] = [];
    const states: unknown[] = [];
    for (let i = 0; i < 6; i++) {
      undone.push(s.editor.history.current!.label);
      s.editor.undo();
      states.push([layer("inv").mask?.children.length ?? null, layer("inv").mask?.invert ?? null, layer("other").mask ? "masked" : null]);
    }
    expect(undone).toEqual(["Removed mask", "Pasted mask", "Inverted mask", "Brush stroke", "Added Brush to mask", "Added mask"]);
    expect(states).toEqual([[1, true, "masked"], [1, true, null], [1, false, null], [1, false, null], [0, false, null], [null, null, null]]);
    expect((layer("inv") as EffectItem).mask).toBeUndefined();
  });
});

describe("row menus", () => {
  const group = (id: string, children: StackItem[]): GroupItem => ({
    kind: "group", id, name: "G", enabled: true, order: 0, blendMode: "normal", opacity: 1, children, collapsed: false, selfContained: false, resolutionSource: "auto",
  });

  it.each<[string, string, string[]]>([
    ["an effect row", "e", ["Disable", "Group This Effect", "Duplicate", "Reset", "Add Mask", "Cut", "Copy", "Paste", "Delete"]],
    ["the base layer", "base", ["Convert to regular layer", "Reset", "Add Mask", "Delete Layer 0…"]],
    ["a group row", "g", ["Disable", "Ungroup", "Duplicate Group", "Reset 1 Effects", "Add Mask", "Self-contained", "Delete Group + 1 Children…"]],
  ])("offers the text's entries on %s", async (_, id, labels) => {
    await boot([base, group("g", [fx("inner")]), fx("e")]);
    await rightClick(id);
    expect(menuLabels().filter(Boolean)).toEqual(labels);
    // The menu closes on Escape (and leaves no listener behind for the next page).
    await press("Escape");
    expect(document.querySelector('[data-testid="row-menu"]')).toBeNull();
  });

  it("shows the Mask submenu with the current values once the layer has a mask", async () => {
    const s = await boot([base, fx("e")]);
    await rightClick("e");
    await choose("Add Mask");
    await rightClick("e");
    await choose("Mask");
    const submenu = [...document.querySelectorAll('[data-testid="row-menu"] .row-menu .row-menu > li > button')].map(entryLabel);
    expect(submenu).toEqual(["Disabled", "Invert", "Interpretation: Luminance", "Source: Transparent", "Copy Mask", "Convert mask to layer", "Delete mask"]);
    await choose("Interpretation: Luminance", "Alpha");
    expect(s.editor.document.items[1].mask?.interpretation).toBe("alpha");
    expect(s.editor.history.current?.label).toBe("Mask interpretation → Alpha");
  });

  it("asks before deleting the base layer and deletes it on Delete", async () => {
    const s = await boot([base, fx("e")]);
    await rightClick("base");
    await choose("Delete Layer 0…");
    const dialog = document.querySelector('[data-testid="delete-base-dialog"]')!;
    expect(dialog.textContent).toContain("Delete base image?");
    expect(dialog.textContent).toContain("Removing Base Image leaves an empty canvas.");
    [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Delete")!.click();
    await settle();
    expect(s.editor.document.items.map((i) => i.id)).toEqual(["e"]);
  });
});

describe("the View modes and their keys", () => {
  const enabledIds = (items: readonly StackItem[]) => items.filter((i) => i.enabled).map((i) => i.id);

  it("are available with a layer selected, and Quick Mask only when the selection has a mask", async () => {
    const s = await boot([base, fx("a"), fx("b")]);
    const available = () => ["view.toggleSolo", "view.toggleUpTo", "mask.quickMaskToggle"].map((id) => s.commands.available(s.commands.get(id)!));
    expect(available()).toEqual([false, false, false]);
    s.editor.select({ ...s.editor.document, selectedEffectIds: ["a"], selectedEffectId: "a" });
    expect(available()).toEqual([true, true, false]);
    await rightClick("a");
    await choose("Add Mask");
    expect(available()).toEqual([true, true, true]);
    // The selected mask folder counts as its host for the row above.
    expect(s.editor.document.selectedEffectId).toBe("mask:a");
    await press("[", { altKey: true, code: "BracketLeft" });
    expect(s.editor.document.selectedEffectId).toBe("b");
  });

  it("I solos the selected layer and \\ shows the stack up to it; again, or Escape, turns the mode off", async () => {
    const s = await boot([base, fx("a"), fx("b")], ["a"]);
    await press("i");
    expect(s.viewMode.$mode.get()).toBe("solo");
    expect(enabledIds(lastStack())).toEqual(["a"]);
    expect(document.querySelector('[data-testid="view-mode-chip"]')?.textContent).toContain("SOLO");
    await press("i");
    expect(enabledIds(lastStack())).toEqual(["base", "a", "b"]);
    await press("\\");
    expect(enabledIds(lastStack())).toEqual(["base", "a"]);
    // A new selection renders again up to it.
    s.editor.select({ ...s.editor.document, selectedEffectIds: ["b"], selectedEffectId: "b" });
    await settle();
    expect(enabledIds(lastStack())).toEqual(["base", "a", "b"]);
    await press("Escape");
    expect(s.viewMode.$mode.get()).toBe("off");
  });

  it("Q shows the quick mask from the backend's mask bytes; Shift+Q does not", async () => {
    const s = await boot([base, fx("a")], ["a"]);
    await rightClick("a");
    await choose("Add Mask");
    backend.on("get_layer_mask_bytes", () => new Response(new Uint8Array([1, 0, 0, 0, 1, 0, 0, 0, 0]), { headers: { "Content-Type": "application/octet-stream" } }));
    await press("Q", { shiftKey: true });
    expect(s.viewMode.$quickMask.get()).toBe(false);
    await press("q");
    expect(s.viewMode.$quickMask.get()).toBe(true);
    await new Promise((done) => setTimeout(done, 60));
    await settle();
    expect(backend.callsOf("get_layer_mask_bytes").map((c) => c.body)).toContainEqual({ layerId: "a" });
    expect(document.querySelector('[data-testid="quick-mask"]')).not.toBeNull();
    await press("q");
    expect(document.querySelector('[data-testid="quick-mask"]')).toBeNull();
  });
});

describe("a video layer's clip visibility", () => {
  it("links anew from the row menu: a region the user moved follows the clip again, in one undoable step", async () => {
    const clip = fx("clip", { name: "Walk", type: "image", parameters: { sourceKind: "video", videoId: "v", mediaFps: 10, frameCount: 20, timelineStartSec: 1, clipVisibilityLinked: true } });
    const s = await boot([base, clip]);
    const { createProject } = await import("../src/animation/records");
    const { syncClipVisibility } = await import("../src/animation/clip_visibility");
    const { regenerateRegion, regionsOf } = await import("../src/animation/preset_regions");
    const linked = syncClipVisibility(createProject("P", 6, 10), "clip", clip.parameters, true);
    const moved = regenerateRegion(linked, regionsOf(linked)[0].id, { startTime: 3, endTime: 5 })!.project;
    s.editor.reset({ ...s.editor.document, animation: moved });
    await settle();
    const span = () => regionsOf(s.editor.document.animation!).map((r) => [r.startTime, r.endTime, r.userModified ?? false]);
    expect(span()).toEqual([[3, 5, true]]);

    await rightClick("clip");
    await choose("Link Visibility to Clip");
    expect(span()).toEqual([[1, 3, false]]);
    s.editor.undo();
    expect(span()).toEqual([[3, 5, true]]);
    // An image layer has no clip to link.
    await rightClick("base");
    expect(menuLabels()).not.toContain("Link Visibility to Clip");
  });
});
