// The text and shape panels in the page: what each control sends to the document, the font list
// as the backend gives it, and the shape list's steps (add, edit, remove, undo).
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EffectItem } from "../src/document/tree";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
});

// A new layer of the type, as "+ Effect" makes it, in the properties panel over a 400 × 200 picture.
async function mount(type: "text" | "shape", parameters: EffectItem["parameters"] = {}) {
  const { h, render } = await import("preact");
  const { services } = await import("../src/services");
  const { documentFromImage } = await import("../src/stores/document");
  const { findEffect } = await import("../src/effects/catalog");
  const { PropertiesPanel } = await import("../src/editor/panels");
  const item: EffectItem = {
    kind: "effect", id: "fx", name: type, type, enabled: true, order: 0, parameters: { ...findEffect(type)!.defaults(), ...parameters }, blendMode: "normal", opacity: 1,
  };
  services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  const draw = () => render(h(PropertiesPanel, { document: services.editor.document }), document.getElementById("root")!);
  services.editor.$document.subscribe(draw);
  await settle();
  const params = () => (services.editor.document.items[0] as EffectItem).parameters;
  return { services, params };
}

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)!;
function type(el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string, event = "input") {
  el.value = value;
  el.dispatchEvent(new Event(event, { bubbles: true }));
}

describe("the text panel", () => {
  it("sends a multi-line text, the size, the alignment, the colour, the line height and the tracking", async () => {
    const { services, params } = await mount("text");
    // A new text layer renders at once: it has a text and a family.
    expect(params()).toMatchObject({ text: "Text", fontFamily: "Arial", fontSizePx: 64, fontSizeUnit: "px", textAlign: "left" });
    type(q<HTMLTextAreaElement>('textarea[data-param="text"]'), "Hello\nworld");
    type(q<HTMLTextAreaElement>('textarea[data-param="text"]'), "Hello\nworld!");
    expect(params().text).toBe("Hello\nworld!");
    // Typing is one step.
    expect(services.editor.history.undoStack).toHaveLength(1);
    type(q<HTMLInputElement>('input[data-param="fontSizePx"]'), "120");
    type(q<HTMLSelectElement>('select[data-param="textAlign"]'), "center", "change");
    type(q<HTMLInputElement>('input[data-param="color"]'), "#ff8800");
    type(q<HTMLInputElement>('input[data-param="lineHeight"]'), "1.5");
    type(q<HTMLInputElement>('input[data-param="tracking"]'), "4");
    type(q<HTMLInputElement>('input[data-param="weight"]'), "700");
    expect(params()).toMatchObject({ fontSizePx: 120, textAlign: "center", color: "#ff8800", lineHeight: 1.5, tracking: 4, weight: 700 });
    // The size in "%" of the shorter side: 120 px of 200 is 60 %.
    type(q<HTMLSelectElement>('select[aria-label="Size unit"]'), "%", "change");
    expect(params()).toMatchObject({ fontSizePx: 60, fontSizeUnit: "%" });
    services.editor.undo();
    expect(params()).toMatchObject({ fontSizePx: 120, fontSizeUnit: "px" });
  });

  it("offers the renderer's font families in its order and keeps a stored family it lacks", async () => {
    backend.on("list_system_fonts", () => ({ families: ["Anton", "Bebas Neue", "DejaVu Sans", "Liberation Sans"] }));
    const { params } = await mount("text");
    const font = q<HTMLSelectElement>('select[data-param="fontFamily"]');
    expect([...font.options].map((o) => o.value)).toEqual(["Arial", "Anton", "Bebas Neue", "DejaVu Sans", "Liberation Sans"]);
    expect(font.value).toBe("Arial");
    type(font, "Bebas Neue", "change");
    expect(params().fontFamily).toBe("Bebas Neue");
    await settle();
    expect([...q<HTMLSelectElement>('select[data-param="fontFamily"]').options].map((o) => o.value)).toEqual(["Anton", "Bebas Neue", "DejaVu Sans", "Liberation Sans"]);
    expect(backend.callsOf("list_system_fonts")).toHaveLength(1);
  });

  it("keeps the stored family when the list fails, and asks again next time", async () => {
    const { systemFontFamilies } = await import("../src/editor/font_family_control");
    backend.on("list_system_fonts", () => errorAnswer("font scan failed", 500));
    await mount("text", { fontFamily: "Righteous" });
    expect([...q<HTMLSelectElement>('select[data-param="fontFamily"]').options].map((o) => o.value)).toEqual(["Righteous"]);
    backend.on("list_system_fonts", () => ({ families: ["Anton"] }));
    expect(await systemFontFamilies()).toEqual(["Anton"]);
    expect(backend.callsOf("list_system_fonts")).toHaveLength(2);
  });
});

describe("the shape panel", () => {
  const shapes = (params: () => EffectItem["parameters"]) => params().shapes as unknown as { id: string; kind: string; [k: string]: unknown }[];

  it("adds a shape of the default kind at the centre, selected and open, as one undoable step", async () => {
    const { services, params } = await mount("shape", { defaultKind: "star", defaultColor: "#00ff00" });
    const { $shapeSelection, pruneShapeSelectionWith } = await import("../src/canvas/shape_selection");
    pruneShapeSelectionWith((cb) => services.editor.$document.subscribe((doc) => cb(doc.items)));
    expect(q('[data-testid="shape-count"]').textContent).toBe('No shapes yet. Click "Add Shape" or drag on the canvas.');
    q('[data-testid="add-shape"]').click();
    await settle();
    const [star] = shapes(params);
    expect(star).toMatchObject({ kind: "star", x: 200, xUnit: "px", y: 100, width: 200, height: 200, color: "#00ff00", starPoints: 5, starInnerRatio: 0.5 });
    expect(services.editor.history.current?.label).toBe("Add shape");
    expect($shapeSelection.get().fx).toEqual([star.id]);
    expect(q('[data-testid="shape-count"]').textContent).toBe("1 shape");
    expect(q(".shape-row-title").textContent).toBe("01 · Star");
    expect(q('[data-shape-field="starPoints"]')).not.toBeNull();
    services.editor.undo();
    await settle();
    expect(shapes(params)).toEqual([]);
    // The undone shape leaves the selection too: nothing on the canvas or in the panel holds it.
    expect($shapeSelection.get().fx).toEqual([]);
  });

  it("edits one shape's fields as one step, converts a unit change and removes the shape", async () => {
    const { services, params } = await mount("shape");
    const { $shapeSelection } = await import("../src/canvas/shape_selection");
    q('[data-testid="add-shape"]').click();
    q('[data-testid="add-shape"]').click();
    await settle();
    const [first, second] = shapes(params);
    const row = (id: string) => `[data-shape-id="${id}"]`;
    const steps = services.editor.history.undoStack.length;
    type(q<HTMLInputElement>(`${row(first.id)} [data-shape-field="width"]`), "80");
    type(q<HTMLInputElement>(`${row(first.id)} [data-shape-field="rotation"]`), "45");
    type(q<HTMLSelectElement>(`${row(first.id)} [data-shape-field="kind"]`), "polygon", "change");
    await settle();
    type(q<HTMLInputElement>(`${row(first.id)} [data-shape-field="polygonSides"]`), "7");
    // A half-typed number changes nothing.
    type(q<HTMLInputElement>(`${row(first.id)} [data-shape-field="opacity"]`), "");
    // 200 px of the 400-pixel-wide picture is 50 %.
    type(q<HTMLSelectElement>(`${row(first.id)} [data-shape-field="xUnit"]`), "%", "change");
    expect(shapes(params)[0]).toMatchObject({ width: 80, rotation: 45, kind: "polygon", polygonSides: 7, opacity: 1, x: 50, xUnit: "%" });
    expect(shapes(params)[1]).toEqual(second);
    expect(services.editor.history.undoStack.length).toBe(steps + 1);
    // Ctrl-click adds a shape to the selection; removing it prunes the selection.
    q(`${row(first.id)} .shape-row-title`).dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }));
    expect($shapeSelection.get().fx).toEqual([second.id, first.id]);
    q<HTMLButtonElement>(`${row(first.id)} [data-testid="remove-shape"]`).click();
    await settle();
    expect(shapes(params).map((s) => s.id)).toEqual([second.id]);
    expect(services.editor.history.current?.label).toBe("Remove shape");
    expect($shapeSelection.get().fx).toEqual([second.id]);
  });

  it("reorders and duplicates from the rows, and clearing ten shapes asks first", async () => {
    const stored = Array.from({ length: 10 }, (_, i) => ({ id: `s${i}`, kind: "rectangle", x: 10, xUnit: "px", y: 10, yUnit: "px", width: 5, widthUnit: "px", height: 5, heightUnit: "px" }));
    const { services, params } = await mount("shape", { shapes: stored as never });
    const ids = () => shapes(params).map((s) => s.id);
    q<HTMLButtonElement>('[data-shape-id="s0"] [data-testid="bring-forward"]').click();
    await settle();
    expect(ids().slice(0, 3)).toEqual(["s1", "s0", "s2"]);
    expect(q<HTMLButtonElement>('[data-shape-id="s1"] [data-testid="send-backward"]').disabled).toBe(true);
    q<HTMLButtonElement>('[data-shape-id="s2"] [data-testid="duplicate-shape"]').click();
    await settle();
    expect(ids()).toHaveLength(11);
    expect(ids()[3]).not.toBe("s3");
    expect(services.editor.history.current?.label).toBe("Duplicate shape");
    q<HTMLButtonElement>('[data-testid="clear-shapes"]').click();
    await settle();
    expect(ids()).toHaveLength(11); // asked, nothing gone yet
    expect(q('[role="alertdialog"] p').textContent).toBe("Discard all 11 shapes on this layer? This can be undone.");
    q<HTMLButtonElement>('[data-testid="clear-shapes-confirm"]').click();
    await settle();
    expect(ids()).toEqual([]);
    expect(q<HTMLButtonElement>('[data-testid="clear-shapes"]').disabled).toBe(true);
    services.editor.undo();
    await settle();
    expect(ids()).toHaveLength(11);
  });

  it("reads a stored list of fractions and stops adding at 256 shapes", async () => {
    const stored = Array.from({ length: 256 }, (_, i) => ({ id: `s${i}`, kind: "ellipse", x: 0.25, y: 0.5, width: 0.1, height: 0.1 }));
    const { params } = await mount("shape", { shapes: stored as never });
    expect(q<HTMLButtonElement>('[data-testid="add-shape"]').disabled).toBe(true);
    expect(q('[data-testid="shape-count"]').textContent).toBe("256 shapes");
    q<HTMLButtonElement>('[data-shape-id="s0"] .shape-row-title').click();
    await settle();
    expect(q<HTMLInputElement>('[data-shape-id="s0"] [data-shape-field="x"]').value).toBe("25");
    expect(shapes(params)).toHaveLength(256);
  });
});

describe("shape handles on the canvas", () => {
  it("move a shape's anchor in its own units as one undoable step, and Alt-click removes it", async () => {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { EffectHandlesOverlay } = await import("../src/editor/effect_handles_overlay");
    const shape = (id: string, x: number, xUnit: string, y: number, yUnit: string) => ({ id, kind: "star", x, xUnit, y, yUnit, width: 40, widthUnit: "px", height: 40, heightUnit: "px" });
    const item: EffectItem = {
      kind: "effect", id: "fx", name: "Shapes", type: "shape", enabled: true, order: 0, blendMode: "normal", opacity: 1,
      parameters: { shapes: [shape("a", 100, "px", 50, "px"), shape("b", 75, "%", 50, "%")] as never },
    };
    services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    render(h(EffectHandlesOverlay, {}), document.getElementById("root")!);
    await settle();
    const listed = () => (services.editor.document.items[0] as EffectItem).parameters.shapes as unknown as { x: number; y: number; xUnit: string }[];
    const pointer = (type: string, x: number, y: number, altKey = false) => new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y, altKey });
    q('[data-handle="list::shapes::0::point"]').dispatchEvent(pointer("pointerdown", 100, 50));
    window.dispatchEvent(pointer("pointermove", 130, 60));
    window.dispatchEvent(pointer("pointermove", 150, 100));
    window.dispatchEvent(pointer("pointerup", 150, 100));
    await settle();
    expect(listed().map((s) => [s.x, s.y, s.xUnit])).toEqual([[150, 100, "px"], [75, 50, "%"]]);
    q('[data-handle="list::shapes::1::point"]').dispatchEvent(pointer("pointerdown", 300, 100));
    window.dispatchEvent(pointer("pointermove", 200, 150));
    window.dispatchEvent(pointer("pointerup", 200, 150));
    await settle();
    expect(listed()[1]).toMatchObject({ x: 50, y: 75, xUnit: "%" });
    services.editor.undo();
    expect(listed().map((s) => [s.x, s.y])).toEqual([[150, 100], [75, 50]]);
    services.editor.undo();
    expect(listed().map((s) => [s.x, s.y])).toEqual([[100, 50], [75, 50]]);
    await settle();
    q('[data-handle="list::shapes::0::point"]').dispatchEvent(pointer("pointerdown", 100, 50, true));
    await settle();
    expect(listed().map((s) => s.x)).toEqual([75]);
  });

  it("give a selected shape no point handle, so its anchor mark moves the anchor and the outline stays", async () => {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { EffectHandlesOverlay } = await import("../src/editor/effect_handles_overlay");
    const { $shapeSelection } = await import("../src/canvas/shape_selection");
    const { shapeOutlinePoints } = await import("../src/canvas/shape_frame");
    const { readStoredShapes } = await import("../src/canvas/shape_layer");
    const star = (id: string, x: number) => ({ id, kind: "star", x, xUnit: "px", y: 100, yUnit: "px", width: 80, widthUnit: "px", height: 80, heightUnit: "px", rotation: 0 });
    const item: EffectItem = {
      kind: "effect", id: "fx", name: "Shapes", type: "shape", enabled: true, order: 0, blendMode: "normal", opacity: 1,
      parameters: { shapes: [star("a", 100), star("b", 300)] as never },
    };
    services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    $shapeSelection.set({ fx: ["b"] });
    render(h(EffectHandlesOverlay, {}), document.getElementById("root")!);
    await settle();
    const stored = () => readStoredShapes((services.editor.document.items[0] as EffectItem).parameters.shapes ?? []);
    const outline = () => shapeOutlinePoints(stored()[1], { width: 400, height: 200 }).map((p) => [p.x.toFixed(6), p.y.toFixed(6)]);
    expect([document.querySelector('[data-handle="list::shapes::0::point"]') !== null, document.querySelector('[data-handle="list::shapes::1::point"]')]).toEqual([true, null]);
    const before = outline();
    const pointer = (type: string, x: number, y: number) => new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y });
    q('[data-handle="shape-frame::anchor"]').dispatchEvent(pointer("pointerdown", 300, 100));
    window.dispatchEvent(pointer("pointermove", 320, 120));
    window.dispatchEvent(pointer("pointerup", 320, 120));
    await settle();
    expect(stored()[1]).toMatchObject({ anchorX: 0.75, anchorY: 0.75, x: 320, y: 120 });
    expect(outline()).toEqual(before);
    expect(services.editor.history.current?.label).toBe("Move shape anchor");
    services.editor.undo();
    expect(stored()[1]).toMatchObject({ anchorX: 0.5, anchorY: 0.5, x: 300, y: 100 });
  });

  it("draw a shape by dragging on the picture, select one by pressing it, and a click adds nothing", async () => {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { EffectHandlesOverlay } = await import("../src/editor/effect_handles_overlay");
    const { $shapeSelection } = await import("../src/canvas/shape_selection");
    const item: EffectItem = {
      kind: "effect", id: "fx", name: "Shapes", type: "shape", enabled: true, order: 0, blendMode: "normal", opacity: 1,
      parameters: { shapes: [], defaultKind: "ellipse" },
    };
    services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    render(h(EffectHandlesOverlay, {}), document.getElementById("root")!);
    await settle();
    const listed = () => (services.editor.document.items[0] as EffectItem).parameters.shapes as unknown as { id: string; kind: string; x: number; y: number; width: number; height: number }[];
    const pointer = (type: string, x: number, y: number, more: PointerEventInit = {}) => new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y, ...more });
    const picture = () => q('[data-testid="list-add-target"]');
    // Alt draws from the press as the centre.
    picture().dispatchEvent(pointer("pointerdown", 100, 50));
    window.dispatchEvent(pointer("pointerup", 160, 90, { altKey: true }));
    await settle();
    expect(listed().map((s) => [s.kind, s.x, s.y, s.width, s.height])).toEqual([["ellipse", 100, 50, 120, 80]]);
    expect(services.editor.history.current?.label).toBe("Draw shape");
    expect($shapeSelection.get().fx).toEqual([listed()[0].id]);
    // A press inside it selects it again after a press elsewhere cleared the selection; a click
    // (press and release in one place) draws nothing.
    picture().dispatchEvent(pointer("pointerdown", 300, 150));
    window.dispatchEvent(pointer("pointerup", 300, 150));
    await settle();
    expect([listed().length, $shapeSelection.get().fx]).toEqual([1, []]);
    picture().dispatchEvent(pointer("pointerdown", 110, 60));
    window.dispatchEvent(pointer("pointerup", 200, 150));
    await settle();
    expect([listed().length, $shapeSelection.get().fx]).toEqual([1, [listed()[0].id]]);
    services.editor.undo();
    expect(listed()).toEqual([]);
  });
});
