// The presets panel in the page: it loads the list once, filters it by tab, opens a card's
// drawer and applies the preset to the stack, and saves the current stack or edits a user
// preset through the form.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";
import { binaryAnswer, frameBytes, imageBytes } from "./fake_frames";

let backend: FakeBackend;
beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
});

const blur = (id: string) => ({ kind: "effect", id, name: id, type: "gaussian_blur", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: { radius: 2 } });

async function mount() {
  backend.on("get_presets", () => [
    { id: "glow", name: "Glow", category: "Light", tags: [], items: [blur("g1")], demoImage: "koi", builtin: true, createdAt: 0 },
    { id: "mine", name: "Mine", tags: [], items: [blur("m1"), blur("m2")], builtin: false, createdAt: 1 },
  ]);
  const { h, render } = await import("preact");
  const { services } = await import("../src/services");
  const { documentFromImage } = await import("../src/stores/document");
  const { PresetsPanel } = await import("../src/editor/presets_panel");
  services.editor.reset({ ...documentFromImage("/p.png", 40, 20), items: [blur("fx") as never] });
  const draw = () => render(h(PresetsPanel, { store: services.presets, close: () => {} }), document.getElementById("root")!);
  draw();
  services.presets.$state.listen(draw);
  services.editor.$document.listen(draw);
  await settle();
  return services;
}

afterEach(() => vi.unstubAllGlobals());

const cards = () => [...document.querySelectorAll<HTMLElement>(".preset-card")].map((c) => c.dataset.presetId);
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text)!;

describe("the presets panel", () => {
  it("lists the library, filters by tab and applies a card from its drawer", async () => {
    backend.on("generate_preset_preview", (call) => `data:image/webp;base64,${(call.body as { thumbnail?: boolean }).thumbnail ? "thumb" : "full"}`);
    vi.stubGlobal("IntersectionObserver", undefined); // every card counts as near the view
    const services = await mount();
    expect(backend.callsOf("get_presets")).toHaveLength(1);
    expect(cards()).toEqual(["glow"]); // opens on the library
    // A built-in card's thumbnail is rendered by the backend too (the page bundles none).
    expect(document.querySelector<HTMLImageElement>('[data-preset-id="glow"] img.preset-thumb')!.src).toBe("data:image/webp;base64,thumb");
    expect(backend.callsOf("generate_preset_preview").map((c) => c.body)).toContainEqual({ presetId: "glow", force: false, thumbnail: true });
    button("All").click();
    await settle();
    expect(cards()).toEqual(["glow", "mine"]);
    expect(document.querySelector("footer")!.textContent).toBe("2 presets · quorvane collection / 02");
    document.querySelector<HTMLElement>('[data-preset-id="mine"]')!.click();
    await settle();
    expect(document.querySelector('[data-testid="preset-drawer"]')!.textContent).toContain("2 layers");
    // The drawer shows the full preview the backend rendered (a card only its thumbnail).
    const preview = document.querySelector<HTMLImageElement>('[data-testid="preset-preview"]')!;
    expect(preview.src).toBe("data:image/webp;base64,full");
    expect(backend.callsOf("generate_preset_preview").map((c) => c.body)).toContainEqual({ presetId: "mine", force: false });
    button("Apply").click();
    await settle();
    expect(services.editor.document.items.map((i) => i.kind)).toEqual(["effect", "group"]);
    expect(services.editor.$historyState.get().undoLabel).toBe('Applied preset "Mine" (2 layers)');
  });

  it("shows a built-in preset's demo photograph and its credit; a user preset has neither", async () => {
    await mount();
    backend.on("get_preset_demo_path", () => "/cache/preset-demos/koi.jpg");
    document.querySelector<HTMLElement>('[data-preset-id="glow"]')!.click();
    await settle();
    expect(document.querySelector(".preset-credit")!.textContent).toBe("Photo: quorvane (generated)");
    button("Show original").click();
    await settle();
    expect(backend.callsOf("get_preset_demo_path")[0].body).toEqual({ presetId: "glow" });
    expect(document.querySelector('[data-testid="preset-original"]')!.getAttribute("src")).toBe("asset://localhost/%2Fcache%2Fpreset-demos%2Fkoi.jpg");
    button("Show result").click();
    await settle();
    expect(document.querySelector('[data-testid="preset-original"]')).toBeNull();
    button("All").click();
    await settle();
    document.querySelector<HTMLElement>('[data-preset-id="mine"]')!.click();
    await settle();
    expect(button("Show original")).toBeUndefined();
  });

  it("saves the current stack under the name typed", async () => {
    await mount();
    backend.on("save_preset", (call) => ({ ...(call.body as { preset: object }).preset, id: "user-1", createdAt: 5 }));
    button("Save current stack as a preset").click();
    await settle();
    const name = document.querySelector<HTMLInputElement>('input[placeholder="Preset name"]')!;
    expect(button("Save").disabled).toBe(true);
    name.value = "Soft";
    name.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    button("Save").click();
    await settle();
    expect((backend.callsOf("save_preset")[0].body as { preset: { name: string; items: { id: string }[] } }).preset).toMatchObject({ name: "Soft", items: [{ id: "fx" }] });
    expect(cards()).toEqual(["mine", "user-1"]); // the Mine tab after a save, the new preset last
  });

  it("edits a user preset's name and notes in the same form, and offers no Edit for the library", async () => {
    await mount();
    backend.on("update_preset", (call) => {
      const b = call.body as { name: string; description: string };
      return { id: "mine", name: b.name, description: b.description, tags: [], items: [blur("m1"), blur("m2")], builtin: false, createdAt: 1 };
    });
    document.querySelector<HTMLElement>('[data-preset-id="glow"]')!.click();
    await settle();
    expect(button("Edit")).toBeUndefined();
    button("All").click();
    await settle();
    document.querySelector<HTMLElement>('[data-preset-id="mine"]')!.click();
    await settle();
    button("Edit").click();
    await settle();
    expect(document.querySelector('[data-testid="preset-save-form"] h3')!.textContent).toBe("Edit Preset");
    const name = document.querySelector<HTMLInputElement>('input[placeholder="Preset name"]')!;
    expect(name.value).toBe("Mine");
    name.value = "  Twin blur ";
    name.dispatchEvent(new Event("input", { bubbles: true }));
    const notes = document.querySelector<HTMLInputElement>('input[placeholder="optional"]')!;
    notes.value = "two passes";
    notes.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    button("Update").click();
    await settle();
    expect(backend.callsOf("update_preset")[0].body).toMatchObject({ id: "mine", name: "Twin blur", description: "two passes" });
    expect(document.querySelector('[data-testid="preset-save-form"]')).toBeNull();
    expect(document.querySelector('[data-testid="preset-drawer"] h3')!.textContent).toBe("Twin blur");
  });

  it("renders the preset onto the canvas as a still of copies, leaving the document alone", async () => {
    const services = await mount();
    backend.on("render_animation_preview_frame", () => binaryAnswer(imageBytes(4, 2, 0)));
    const before = services.editor.document;
    document.querySelector<HTMLElement>('[data-preset-id="glow"]')!.click();
    await settle();
    button("On canvas").click();
    await settle();
    const [call] = backend.callsOf("render_animation_preview_frame");
    const body = call.body as { items: { id: string; kind: string; children?: { id: string }[] }[]; project: { name: string; tracks: unknown[] }; previewScale: number };
    expect(body.items.map((i) => i.id)[0]).toBe("fx");
    expect(body.items[1].children!.every((c) => c.id.startsWith("preview-"))).toBe(true);
    expect(body.project).toMatchObject({ name: "Library preview", tracks: [] });
    expect(body.previewScale).toBe(1);
    expect(document.querySelector('[data-testid="preset-canvas-preview"] canvas')!.hasAttribute("hidden")).toBe(false);
    expect(services.editor.document).toBe(before);

    backend.on("render_animation_preview_frame", () => errorAnswer("the renderer failed"));
    button("Preview").click();
    await settle();
    button("On canvas").click();
    await settle();
    expect(document.querySelector('[data-testid="preset-canvas-preview"]')!.textContent).toContain("the renderer failed");
    expect(button("Retry preview")).toBeDefined();
  });

  it("exports the user's presets to the chosen file and imports into Mine", async () => {
    await mount();
    backend.on("plugin:dialog|save", () => "/home/u/mine.qorpres");
    backend.on("export_presets_to_file", () => 1);
    button("Export all user presets…").click();
    await settle();
    expect(backend.callsOf("export_presets_to_file")[0].body).toEqual({ path: "/home/u/mine.qorpres", ids: ["mine"] });
    backend.on("plugin:dialog|open", () => "/home/u/in.qorpres");
    backend.on("import_presets_from_file", () => [{ id: "in-1", name: "In", tags: [], items: [blur("i")], builtin: false, createdAt: 2 }]);
    button("Import preset…").click();
    await settle();
    expect(cards()).toEqual(["mine", "in-1"]);
  });

  it("shows a macro group's knobs and applies a slider when it is let go", async () => {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { MacroKnobs } = await import("../src/editor/macro_knobs");
    const knob = { id: "size", label: "Size", control: { kind: "float", min: 0, max: 3, step: 0.05 }, value: 1, targets: [{ kind: "param", childEffectId: "b", parameterPath: "radius", scale: 2, offset: 0 }] };
    const group = { kind: "group", id: "g", name: "G", enabled: true, order: 0, blendMode: "normal", opacity: 1, collapsed: true, selfContained: false, resolutionSource: "auto", children: [blur("b")], macro: { isMacro: true, provenance: { presetName: "G" }, surfaced: [knob] } };
    services.editor.reset({ ...documentFromImage("/p.png", 40, 20), items: [group as never] });
    render(h(MacroKnobs, { group: services.editor.document.items[0] as never }), document.getElementById("root")!);
    const slider = document.querySelector<HTMLInputElement>('input[data-knob="size"]')!;
    expect([slider.min, slider.max, slider.step]).toEqual(["0", "3", "0.05"]);
    expect(document.body.textContent).not.toContain("Fit to timeline"); // no knob drives a region
    slider.value = "1.5";
    slider.dispatchEvent(new Event("change", { bubbles: true }));
    const child = (services.editor.document.items[0] as unknown as { children: { parameters: { radius: number } }[] }).children[0];
    expect(child.parameters.radius).toBe(3);
    expect(services.editor.$historyState.get().undoLabel).toBe("Adjusted Size");
  });

  it("opens a built-in preset's demo as a new project with the preset applied", async () => {
    const services = await mount();
    backend.on("get_preset_demo_path", () => "/cache/preset-demos/glow.jpg");
    backend.on("load_image", () => binaryAnswer(imageBytes(4, 2)));
    backend.on("import_asset_path", () => ({ assetId: "asset-sha256-dd", filename: "glow.jpg", mime: "image/jpeg", width: 4, height: 2 }));
    backend.on("render_effect_stack", () => binaryAnswer(frameBytes({ width: 4, height: 2, colorSpace: 1, generation: 1 })));
    const { openPresetDemo } = await import("../src/presets/demo");
    expect(await openPresetDemo("glow")).toBe(true);
    const doc = services.editor.document;
    expect(doc.name).toBe("Glow");
    expect(doc.items.map((i) => i.kind)).toEqual(["effect", "group"]); // the photograph, then the preset
    expect(services.editor.$historyState.get()).toMatchObject({ canUndo: false, undoLabel: null });
    expect(services.editor.$dirty.get()).toBe(false);

    backend.on("get_preset_demo_path", () => errorAnswer("Demo photograph not found"));
    expect(await openPresetDemo("glow")).toBe(false);
    expect(services.editor.document).toBe(doc);
  });
});
