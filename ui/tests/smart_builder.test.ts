// The smart preset builder: the parameters offered as knobs, the knobs a form makes with each of
// its faults, and the dialog saving the selection as one macro group.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { buildKnobs, freeParameter, offeredParameters, type KnobDraft } from "../src/presets/smart_builder";
import type { AnimationProject } from "../src/animation/records";
import type { StackItem } from "../src/document/tree";
import { installFakeBackend, settle, type FakeBackend } from "./fake_backend";

const layer = (id: string, type: string, parameters: Record<string, number | string>): StackItem =>
  ({ kind: "effect", id, name: id.toUpperCase(), type, enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters }) as StackItem;

describe("the smart preset builder's knobs", () => {
  const blur = layer("a", "filter", { effectType: "blur", radius: 4 });
  const box = layer("b", "filter", { effectType: "box_blur", radius: 0 });
  const offered = offeredParameters([blur, box], null);

  it("offers the sliders at their saved values, less animated and already surfaced ones", () => {
    expect(offered.map((p) => [p.layerId, p.path, p.value, p.min, p.max])).toEqual([
      ["a", "radius", 4, 1, 100],
      ["b", "radius", 0, 1, 100],
    ]);
    const animation = { tracks: [{ id: "t", effectId: "a", parameterPath: "radius", keyframes: [{ timestamp: 0, value: 1 }] }] } as unknown as AnimationProject;
    expect(offeredParameters([blur, box], animation).map((p) => p.layerId)).toEqual(["b"]);
    const macro = { ...layer("g", "group", {}), kind: "group", children: [blur], macro: { isMacro: true, provenance: { presetName: "x" }, surfaced: [{ id: "k", label: "R", control: { kind: "float" }, value: 4, targets: [{ kind: "param", childEffectId: "a", parameterPath: "radius", scale: 1, offset: 0 }] }] } } as unknown as StackItem;
    expect(offeredParameters([macro], null)).toEqual([]);
    expect(freeParameter(offered, [{ name: "R", mode: "direct", targets: [{ layerId: "a", path: "radius" }] }])?.layerId).toBe("b");
    expect(freeParameter(offered, [], true)?.layerId).toBe("a");
  });

  it("makes direct and multiplier knobs, and names the first fault of a form", () => {
    const direct: KnobDraft = { name: " Size ", mode: "direct", targets: [{ layerId: "a", path: "radius" }] };
    const knobs = buildKnobs([direct], offered, [blur, box]);
    expect(knobs).toMatchObject([{ label: "Size", control: { kind: "float", min: 1, max: 100, step: 1 }, value: 4, targets: [{ kind: "param", childEffectId: "a", parameterPath: "radius", scale: 1, offset: 0 }] }]);
    const multi = buildKnobs([{ name: "Amount", mode: "multiplier", targets: [{ layerId: "a", path: "radius" }, { layerId: "b", path: "radius" }] }], offered, [blur, box]);
    expect(multi).toMatchObject([{ control: { min: 0, max: 3, step: 0.05 }, value: 1, targets: [{ scale: 4 }, { scale: 0 }] }]);
    const cases: [KnobDraft[], StackItem[], string][] = [
      [[{ ...direct, name: "  " }], [blur, box], "Give every knob a name."],
      [[{ ...direct, targets: [{ layerId: "a", path: "" }] }], [blur, box], "Choose a parameter for every knob."],
      [[{ ...direct, targets: [direct.targets[0], { layerId: "b", path: "radius" }] }], [blur, box], "Direct knobs can control only one parameter."],
      [[{ name: "Z", mode: "multiplier", targets: [{ layerId: "b", path: "radius" }] }], [blur, box], "Multiplier knobs need a non-zero source value."],
      [[{ name: "M", mode: "multiplier", targets: [direct.targets[0]], multiplierMax: 0.5 }], [blur, box], "The multiplier maximum must be at least 1."],
      [[{ ...direct, targets: [{ layerId: "a", path: "gone" }] }], [blur, box], "A selected parameter is no longer available."],
      [[direct, { ...direct, name: "Again" }], [blur, box], "Each parameter can be assigned to only one knob."],
      [[direct], [box], "A selected layer is no longer available. Close this dialog and select the layers again."],
    ];
    for (const [drafts, items, text] of cases) expect(buildKnobs(drafts, offered, items)).toBe(text);
  });
});

describe("the smart preset builder dialog", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    vi.resetModules();
    backend = installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
  });

  it("saves the selected layer as a macro group with the knob added", async () => {
    backend.on("get_presets", () => []);
    backend.on("save_preset", (call) => ({ ...(call.body as { preset: object }).preset, id: "user-9", createdAt: 1 }));
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { PresetsPanel } = await import("../src/editor/presets_panel");
    services.editor.reset({ ...documentFromImage("/p.png", 40, 20), items: [layer("fx", "filter", { effectType: "blur", radius: 6 }) as never], selectedEffectIds: ["fx"] });
    const draw = () => render(h(PresetsPanel, { store: services.presets, close: () => {} }), document.getElementById("root")!);
    draw();
    services.presets.$state.listen(draw);
    await settle();
    const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text)!;
    button("Save selection as a smart preset…").click();
    await settle();
    const dialog = () => document.querySelector('[data-testid="smart-preset-builder"]')!;
    expect((dialog().querySelector('input[placeholder="Preset name"]') as HTMLInputElement).value).toBe("FX");
    expect(dialog().textContent).toContain("Add knobs to control parameters from the saved group.");
    button("Add knob").click();
    await settle();
    expect((dialog().querySelector('input[placeholder="Knob name"]') as HTMLInputElement).value).toBe("Radius (px)");
    expect(dialog().textContent).toContain("No additional static parameters are available to add as knobs.");
    button("Save").click();
    await settle();
    const preset = (backend.callsOf("save_preset")[0].body as { preset: { items: { kind: string; macro: { surfaced: { label: string; value: number }[] } }[] } }).preset;
    expect(preset.items).toHaveLength(1);
    expect(preset.items[0].kind).toBe("group");
    expect(preset.items[0].macro.surfaced).toMatchObject([{ label: "Radius (px)", value: 6 }]);
    expect(document.querySelector('[data-testid="smart-preset-builder"]')).toBeNull();
  });
});
