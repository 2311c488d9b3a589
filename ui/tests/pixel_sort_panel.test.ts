// The pixel sort panel: each path control shows for exactly the modes that read it.
import { describe, expect, it } from "vitest";
import { controlVisible, findEffect, type ParameterControl } from "../src/effects/catalog";

describe("pixel sort panel", () => {
  const effect = findEffect("pixel_sort")!;
  const shown = (parameters: { [key: string]: unknown }) =>
    effect.controls.filter((c) => controlVisible({ ...effect.defaults(), ...parameters } as never, c)).map((c) => c.key);

  it("offers every path mode and shows each mode's own controls", () => {
    const modes = effect.controls.find((c) => c.key === "pathMode");
    expect(modes?.control === "select" && modes.options.map((o) => o.value)).toContain("flow_obstacle");
    expect(shown({ pathMode: "linear" })).toContain("angle");
    expect(shown({ pathMode: "linear" })).not.toContain("wavelength");
    expect(shown({ pathMode: "rain" })).toEqual(expect.arrayContaining(["rainAngle", "rainNoiseScale", "rainSeed"]));
    expect(shown({ pathMode: "rain" })).not.toContain("angle");
    expect(shown({ pathMode: "karman" })).toEqual(expect.arrayContaining(["angle", "wavelength", "karmanRadius", "continuousStreamlines"]));
    expect(shown({ pathMode: "karman" })).not.toContain("streamlineStyle");
    expect(shown({ pathMode: "spiral" })).toEqual(expect.arrayContaining(["xOrigin", "fieldTightness", "curveSmoothness"]));
    expect(shown({ pathMode: "path" })).toEqual(expect.arrayContaining(["pathWidth", "pathShear", "pathEndFeather"]));
    expect(shown({ pathMode: "linear" })).not.toContain("pathWidth");
    expect(shown({ gradient: false })).not.toContain("colorSpace");
    expect(shown({ gradient: true })).toContain("colorSpace");
  });

  it("offers the sort keys of the panel's list in its order, alpha not among them", () => {
    const options = (key: string) => {
      const c = effect.controls.find((control) => control.key === key);
      return c?.control === "select" ? c.options.map((o) => o.value) : [];
    };
    const keys = ["brightness", "saturation", "hue", "intensity", "minimum", "red", "green", "blue", "random"];
    expect(options("sortBy")).toEqual(keys);
    expect(options("trigger")).toEqual(["matchSort", ...keys]);
  });

  it("shows the threshold range, the interval lengths and the finishing knees only where they apply", () => {
    expect(shown({})).toEqual(expect.arrayContaining(["trigger", "thresholdLower", "thresholdUpper", "maxLength", "minLength", "intervalSeed"]));
    expect(shown({ target: "all" })).not.toContain("trigger");
    expect(shown({ target: "all" })).not.toContain("thresholdUpper");
    const random = shown({ intervalMode: "random" });
    expect(random).toEqual(expect.arrayContaining(["intervalLength", "intervalLengthVariance", "intervalSeed"]));
    expect(random).not.toContain("maxLength");
    expect(shown({ intervalMode: "all" })).not.toContain("intervalLength");
    expect(shown({})).not.toContain("palette");
    expect(shown({})).not.toContain("mirrorKnee");
    expect(shown({})).not.toContain("featherOpacity");
    expect(shown({ gradient: true, mirror: true, feather: true })).toEqual(
      expect.arrayContaining(["palette", "colorSpace", "mirrorKnee", "featherKnee", "featherOpacity", "smoothing", "intervalBlur"]),
    );
    const palette = effect.controls.find((c) => c.key === "palette");
    const names = palette?.control === "gradientPalette" ? palette.options.map((o) => o.value) : [];
    expect(names[0]).toBe(effect.defaults().palette);
    expect(names).toEqual(expect.arrayContaining(["viridis", "gameboy", "custom"]));
    expect(new Set(names).size).toBe(names.length);
    expect(new Set(effect.controls.map((c) => c.key)).size).toBe(effect.controls.length);
  });

  it("reads a listed condition as one of its values and a plain one as equality", () => {
    const control: ParameterControl = { key: "k", label: "K", control: "switch", visibleWhen: { mode: ["a", "b"], on: true } };
    expect(controlVisible({ mode: "b", on: true }, control)).toBe(true);
    expect(controlVisible({ mode: "c", on: true }, control)).toBe(false);
    expect(controlVisible({ mode: "a", on: false }, control)).toBe(false);
  });
});
