// The gradient palette control: its choices and edits as a table, then the pixel sort panel
// choosing a saved palette, editing and reversing the stops and saving them as a palette.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EffectItem } from "../src/document/tree";
import { choosePalette, editedStops, invertedGradient, ownStops, paletteChoices } from "../src/effects/gradient_palette";
import type { UserPalette } from "../src/settings/user_palettes";
import { installFakeBackend, settle } from "./fake_backend";

const builtIns = [{ value: "quorvane", label: "Quorvane" }, { value: "gameboy", label: "Gameboy (palette)" }, { value: "custom", label: "Custom" }];
const red = { position: 0, color: "#ff0000" };
const blue = { position: 1, color: "#0000ff" };
const warm: UserPalette = { id: "pal_1_a", name: "Warm", stops: [red, blue], extracted: false, createdAt: 1 };
const found: UserPalette = { ...warm, id: "pal_2_b", name: "Extracted", extracted: true };

describe("gradient palette choices", () => {
  it("lists built-ins, then saved palettes by id, then custom once", () => {
    expect(paletteChoices(builtIns, [warm, found]).map((c) => [c.group, c.value, c.label])).toEqual([
      ["Built-in", "quorvane", "Quorvane"],
      ["Built-in", "gameboy", "Gameboy (palette)"],
      ["Saved", "user:pal_1_a", "Warm"],
      ["Saved", "user:pal_2_b", "Extracted (extracted)"],
      ["Custom", "custom", "Custom"],
    ]);
  });

  it("records each choice with its label; a saved palette copies its stops, custom keeps the layer's", () => {
    const own = [{ position: 0.5, color: "#00ff00" }, red];
    const cases: [string, unknown, Record<string, unknown>, string][] = [
      ["gameboy", own, { palette: "gameboy" }, "Picked gradient palette: Gameboy (palette)"],
      ["user:pal_1_a", own, { palette: "user:pal_1_a", stops: [red, blue] }, "Applied saved palette"],
      ["custom", own, { palette: "custom", stops: [red, { position: 0.5, color: "#00ff00" }] }, "Forked gradient palette to custom"],
      ["custom", [], { palette: "custom", stops: [{ position: 0, color: "#000000", alpha: 1 }, { position: 1, color: "#ffffff", alpha: 1 }] }, "Forked gradient palette to custom"],
    ];
    for (const [value, stops, parameters, label] of cases) expect(choosePalette(value, builtIns, [warm], stops as never), value).toEqual({ parameters, label });
    expect(() => choosePalette("user:gone", builtIns, [warm], [])).toThrow("This saved palette no longer exists.");
    expect(() => choosePalette("plaid", builtIns, [warm], [])).toThrow("Unknown gradient palette: plaid");
  });

  it("reverses the stops, edits a colour, adds in the widest gap up to 8 and keeps at least 2", () => {
    const three = [red, { position: 0.25, color: "#00ff00" }, blue];
    expect(invertedGradient(three)).toEqual({ parameters: { palette: "custom", stops: [{ position: 0, color: "#0000ff" }, { position: 0.75, color: "#00ff00" }, { position: 1, color: "#ff0000" }] }, label: "Inverted gradient" });
    expect(editedStops(three, { kind: "color", index: 2, color: "#FFFF00" })?.parameters.stops).toEqual([red, three[1], { position: 1, color: "#ffff00" }]);
    expect(editedStops(three, { kind: "color", index: 0, color: "#ff0000" })).toBeNull();
    const added = editedStops(three, { kind: "add" })!.parameters.stops as { position: number }[];
    expect(added.map((s) => s.position)).toEqual([0, 0.25, 0.625, 1]);
    const eight = Array.from({ length: 8 }, (_, i) => ({ position: i / 7, color: "#000000" }));
    expect(editedStops(eight, { kind: "add" })).toBeNull();
    expect(editedStops([red, blue], { kind: "remove", index: 0 })).toBeNull();
    expect(editedStops(three, { kind: "remove", index: 1 })?.parameters.stops).toEqual([red, blue]);
    expect(ownStops([{ position: 2, color: "#000000" }, red]).length).toBe(2); // unreadable: black to white
  });
});

describe("the gradient palette control in the pixel sort panel", () => {
  beforeEach(() => {
    vi.resetModules();
    installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
    localStorage.clear();
  });

  it("applies a saved palette, edits and reverses its stops, and saves them as a new palette", async () => {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { findEffect } = await import("../src/effects/catalog");
    const { PropertiesPanel } = await import("../src/editor/panels");
    const { PALETTES_KEY } = await import("../src/settings/user_palettes");
    const saved = services.palettes.save("Warm", [red, blue]);
    const item: EffectItem = {
      kind: "effect", id: "fx", name: "Sort", type: "pixel_sort", enabled: true, order: 0, parameters: { ...findEffect("pixel_sort")!.defaults(), gradient: true }, blendMode: "normal", opacity: 1,
    };
    services.editor.reset({ ...documentFromImage("/p.png", 40, 20), items: [item], selectedEffectIds: ["fx"], selectedEffectId: "fx" });
    services.editor.$document.subscribe(() => render(h(PropertiesPanel, { document: services.editor.document }), document.getElementById("root")!));
    await settle();
    const params = () => (services.editor.document.items[0] as EffectItem).parameters;
    const select = document.querySelector<HTMLSelectElement>('select[data-param="palette"]')!;
    expect([...select.querySelectorAll("optgroup")].map((g) => g.label)).toEqual(["Built-in", "Saved", "Custom"]);
    expect(document.querySelector('[aria-label="Stop 1 colour"]')).toBeNull(); // a built-in shows no stops of its own

    select.value = `user:${saved.id}`;
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect([params().palette, params().stops, services.editor.$historyState.get().undoLabel]).toEqual([`user:${saved.id}`, [red, blue], "Applied saved palette"]);

    const second = document.querySelector<HTMLInputElement>('[aria-label="Stop 2 colour"]')!;
    second.value = "#00ff00";
    second.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Reverse")!.click();
    await settle();
    expect([params().palette, params().stops]).toEqual(["custom", [{ position: 0, color: "#00ff00" }, { position: 1, color: "#ff0000" }]]);
    expect(services.editor.$historyState.get().undoLabel).toBe("Inverted gradient");

    [...document.querySelectorAll("button")].find((b) => b.textContent === "Save current stops as a palette")!.click();
    await settle();
    const stored = JSON.parse(localStorage.getItem(PALETTES_KEY)!) as UserPalette[];
    expect(stored.map((p) => p.name)).toEqual(["Warm", "Palette"]);
    expect(params().palette).toBe(`user:${stored[1].id}`);
    expect([...select.querySelectorAll("optgroup")[1].querySelectorAll("option")].map((o) => o.textContent)).toEqual(["Warm", "Palette"]);
    services.editor.undo();
    expect(params().palette).toBe("custom"); // each edit is its own step
  });
});
