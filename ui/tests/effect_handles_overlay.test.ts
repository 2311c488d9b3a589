// The handle overlay in the page: list entries are drawn with their numbers and rings, a click on
// the empty picture adds one, Alt-click removes one, and Delete removes the selected puppet pin; a
// drag ends on release, where the release's own place counts, or as soon as its layer stops
// showing handles.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EffectItem } from "../src/document/tree";
import { installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
});

const layer = (parameters: EffectItem["parameters"], type = "distortion"): EffectItem => ({
  kind: "effect", id: "fx", name: "Warp", type, enabled: true, order: 0, parameters, blendMode: "normal", opacity: 1,
});

// The overlay over a 400 × 200 picture shown at scale 1 from the overlay's corner.
async function mount(item: EffectItem) {
  const { h, render } = await import("preact");
  const { services } = await import("../src/services");
  const { documentFromImage } = await import("../src/stores/document");
  const { EffectHandlesOverlay } = await import("../src/editor/effect_handles_overlay");
  services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  render(h(EffectHandlesOverlay, {}), document.getElementById("root")!);
  await settle();
  const params = () => (services.editor.document.items[0] as EffectItem).parameters;
  return { services, params };
}
const q = (selector: string) => document.querySelector(selector);
const pointer = (type: string, x: number, y: number, altKey = false) => new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y, altKey });

describe("the handle overlay", () => {
  it("draws liquify's anchors with numbers, rings and arrow tips, adds one on a click (one for a double click) and removes one on Alt-click", async () => {
    const { services, params } = await mount(layer({ effectType: "liquify", anchors: [{ kind: "forward_warp", x: 0.25, y: 0.5, dx: 0.2, dy: 0, radius: 10, strength: 1 }] }));
    expect(q('[data-handle="list::anchors::0::point"] text')?.textContent).toBe("1");
    // 10 % of the 200-pixel shorter side.
    expect(q('[data-handle="radius::anchors::0::radius"] .ring-line')?.getAttribute("r")).toBe("20");
    expect(q('[data-handle="list-arrow::anchors::0"]')).not.toBeNull();
    const click = (detail: number) => new MouseEvent("click", { bubbles: true, button: 0, clientX: 300, clientY: 50, detail });
    q('[data-testid="list-add-target"]')!.dispatchEvent(click(1));
    q('[data-testid="list-add-target"]')!.dispatchEvent(click(2));
    await settle();
    expect((params().anchors as { x: number; y: number }[]).map((a) => [a.x, a.y])).toEqual([[0.25, 0.5], [0.75, 0.25]]);
    expect(services.editor.history.current?.label).toBe("Added anchor");
    q('[data-handle="list::anchors::0::point"]')!.dispatchEvent(pointer("pointerdown", 100, 100, true));
    await settle();
    expect((params().anchors as { x: number }[]).map((a) => a.x)).toEqual([0.75]);
  });

  it("drags a pin, shows its rotation handle and removes it with Delete; the mesh is asked for the layer", async () => {
    const { params } = await mount(layer({ effectType: "puppet_warp", pins: [{ id: "pin-1", x: 0.5, y: 0.5 }] }));
    await settle();
    expect(backend.callsOf("get_puppet_warp_mesh")[0]?.body).toMatchObject({ width: 400, height: 200, params: { effectType: "puppet_warp" } });
    q('[data-handle="list::pins::0::point"]')!.dispatchEvent(pointer("pointerdown", 200, 100));
    window.dispatchEvent(pointer("pointermove", 220, 120));
    window.dispatchEvent(pointer("pointerup", 220, 120));
    await settle();
    expect(params().pins).toEqual([{ id: "pin-1", x: 0.55, y: 0.6, fixed: false }]);
    expect(q('[data-handle="puppet-rotate::0"]')?.getAttribute("aria-label")).toBe("Rotate pin 1");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
    await settle();
    expect(params().pins).toEqual([]);
  });

  it("forgets the picked pin when its layer stops showing handles, so a later Delete keeps it", async () => {
    const { services, params } = await mount(layer({ effectType: "puppet_warp", pins: [{ id: "pin-1", x: 0.5, y: 0.5 }] }));
    q('[data-handle="list::pins::0::point"]')!.dispatchEvent(pointer("pointerdown", 200, 100));
    window.dispatchEvent(pointer("pointerup", 200, 100));
    await settle();
    expect(services.effectHandles.selectedPin()).toBe(0);
    const items = services.editor.document.items;
    services.editor.select({ items, selectedEffectIds: [], selectedEffectId: null });
    await settle();
    services.editor.select({ items, selectedEffectIds: ["fx"], selectedEffectId: "fx" });
    await settle();
    expect(q('[data-handle="puppet-rotate::0"]')).toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
    await settle();
    expect(params().pins).toEqual([{ id: "pin-1", x: 0.5, y: 0.5 }]);
  });

  it("applies the release's place as the drag's last write, all one step", async () => {
    const { services, params } = await mount(layer({ effectType: "ripple", centerX: 0.5, centerY: 0.5 }));
    q('[data-handle="point::centerX:centerY"]')!.dispatchEvent(pointer("pointerdown", 204, 100));
    window.dispatchEvent(pointer("pointermove", 224, 110));
    window.dispatchEvent(pointer("pointerup", 304, 150));
    await settle();
    expect([params().centerX, params().centerY]).toEqual([0.75, 0.75]);
    expect(services.editor.history.undoStack.length).toBe(1);
    expect(services.effectHandles.active).toBe(false);
  });

  it.each<[string, (s: Awaited<ReturnType<typeof mount>>["services"]) => void]>([
    ["the selection moves away", (s) => s.editor.select({ items: s.editor.document.items, selectedEffectIds: [], selectedEffectId: null })],
    ["the handles are turned off", (s) => s.transforms.$enabled.set(false)],
  ])("ends a drag at once when %s, so undo works again and later moves write nothing", async (_, change) => {
    const { services, params } = await mount(layer({ effectType: "ripple", centerX: 0.5, centerY: 0.5 }));
    q('[data-handle="point::centerX:centerY"]')!.dispatchEvent(pointer("pointerdown", 200, 100));
    window.dispatchEvent(pointer("pointermove", 240, 100));
    expect(services.editor.history.activeModalEditLabel).toBe("Canvas handle drag");
    change(services);
    await settle();
    expect(services.effectHandles.active).toBe(false);
    expect(services.editor.history.activeModalEditLabel).toBeNull();
    window.dispatchEvent(pointer("pointermove", 300, 150));
    window.dispatchEvent(pointer("pointerup", 300, 150));
    await settle();
    expect(params().centerX).toBe(0.6);
    expect(services.editor.undo()).toBe(true);
    expect(params().centerX).toBe(0.5);
  });
});
