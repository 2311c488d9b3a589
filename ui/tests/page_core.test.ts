// The page's declarations and pure helpers: parameter completion, units and metadata, the
// catalogue and its Effects menu, shortcut matching, the commands registry, colour conversion for
// sRGB canvases and the canvas view's fit and zoom.
import { describe, expect, it, vi } from "vitest";
import { ViewStore } from "../src/canvas/view_store";
import { devicePixelPlacement, displayRenderScale, shownPart, fitTransform, zoomAbout, zoomStep, MAX_ZOOM, MIN_ZOOM } from "../src/canvas/view";
import { effectsMenuTree } from "../src/commands/native_menu";
import { focusTakesTransportKeys } from "../src/commands/playback_commands";
import { CommandRegistry } from "../src/commands/registry";
import { isEditableTarget, matchesShortcut, parseAccelerator, type KeyPress } from "../src/commands/shortcuts";
import * as ops from "../src/document/layer_ops";
import type { EffectItem } from "../src/document/tree";
import { canAddEffect, completeLayerParameters, EFFECTS, effectOfLayer, findEffect, OFFERED_EFFECTS, parameterMetadata } from "../src/effects/catalog";
import { convertUnitValue, parameterMetadataFor } from "../src/effects/parameters";
import { allEndpoints, CATALOGUE, endpointFromId } from "../src/effects/taxonomy";
import { displayP3ToSrgb } from "../src/render/color";

const quiet = { trace() {}, debug() {}, info() {}, warn() {}, error() {} };

describe("parameters", () => {
  it("completes a loaded layer from its entry's defaults, stored values winning", () => {
    const layer = { type: "data_corruption", parameters: { effectType: "channel_swap", intensity: 0.9 } };
    expect(completeLayerParameters(layer)).toEqual({ ...EFFECTS.find((e) => e.id === "data_corruption.channel_swap")!.defaults(), intensity: 0.9 });
    expect(completeLayerParameters({ type: "unknown_type", parameters: { a: 1 } })).toEqual({ a: 1 });
  });

  it.each([
    [12, "%", "px", "min", 129.6],
    [129.6, "px", "%", "min", 12],
    [10, "%", "px", "width", 192],
    [10, "%", "px", "height", 108],
    [10, "%", "px", "diagonal", Math.sqrt(1920 ** 2 + 1080 ** 2) / 10],
    [5, "px", "px", "min", 5],
  ] as const)("converts %d %s to %s of the %s side", (value, from, to, basis, expected) => {
    expect(convertUnitValue(value, from, to, basis, { width: 1920, height: 1080 })).toBeCloseTo(expected, 9);
  });

  it("switches a length's unit and back in one step each, converting on a known canvas only", () => {
    const layer: EffectItem = { kind: "effect", id: "l", name: "L", type: "t", enabled: true, order: 0, parameters: { size: 12, sizeUnit: "%" }, blendMode: "normal", opacity: 1 };
    const state = { items: [layer], selectedEffectId: null, selectedEffectIds: [] };
    const px = ops.changeParameterUnit(state, "l", "size", "px", "min", "%", { width: 1920, height: 1080 })!;
    expect((px.items[0] as EffectItem).parameters).toEqual({ size: 129.6, sizeUnit: "px" });
    expect(px).toMatchObject({ label: "Changed size unit to px", coalesceKey: "spatial-unit::size::l" });
    const back = ops.changeParameterUnit(px, "l", "size", "%", "min", "%", { width: 1920, height: 1080 })!;
    expect((back.items[0] as EffectItem).parameters.size).toBeCloseTo(12, 9);
    const noCanvas = ops.changeParameterUnit(state, "l", "size", "px", "min", "%", null)!;
    expect((noCanvas.items[0] as EffectItem).parameters).toEqual({ size: 12, sizeUnit: "px" });
  });

  const metadata = {
    amount: { min: 0, max: 1 },
    transform: { "translate.x": { min: -1, max: 1 }, rotate: { min: -180, max: 180, keyframeAllowsOverflow: true } },
    anchors: { radius: { min: 0, max: 50 } },
  };
  it.each([
    ["amount", { min: 0, max: 1 }],
    ["transform.translate.x", { min: -1, max: 1 }],
    ["transform.rotate", { min: -180, max: 180, keyframeAllowsOverflow: true }],
    ["anchors.3.radius", { min: 0, max: 50 }],
    ["transform.scale.x", undefined],
    ["missing", undefined],
  ])("finds the metadata of %s", (path, expected) => {
    expect(parameterMetadataFor(metadata, path)).toEqual(expected);
  });

  it("takes a slider's range when the entry declares no metadata", () => {
    const bitPlane = EFFECTS.find((e) => e.id === "data_corruption.bit_plane")!;
    expect(parameterMetadata(bitPlane, "plane")).toEqual({ min: 0, max: 7, step: 1 });
  });
});

describe("catalogue", () => {
  it("holds 200 effect endpoints and 4 command endpoints in 13 categories, ids unique", () => {
    const endpoints = allEndpoints();
    expect(CATALOGUE).toHaveLength(13);
    expect(endpoints.filter((e) => e.kind === "effect")).toHaveLength(200);
    expect(endpoints.filter((e) => e.kind === "command").map((e) => e.id)).toEqual(["3d-text", "3d-model", "3d-svg", "3d-canvas"]);
  });

  it.each([
    ["media.live", { type: "image", subEffectKey: "live", parameterPatch: {} }],
    ["free_transform", { type: "translate", parameterPatch: {} }],
    ["temporal.rgb_delay", { type: "temporal_rgb_delay", parameterPatch: {} }],
    ["texture.dither.ordered", { type: "texture", subEffectKey: "dither", parameterPatch: { method: "ordered" } }],
    ["data_corruption.noise.speckle", { type: "data_corruption", subEffectKey: "noise", parameterPatch: { noiseType: "speckle" } }],
    ["generative.procedural.moire", { type: "generative", subEffectKey: "procedural", parameterPatch: { mode: "procedural", preset: "moire" } }],
    ["data_corruption.bit_plane", { type: "data_corruption", subEffectKey: "bit_plane", parameterPatch: {} }],
  ])("resolves the endpoint %s", (id, expected) => {
    expect(endpointFromId(id, "x")).toMatchObject(expected);
  });

  it("serves every page entry from a catalogue endpoint", () => {
    const ids = new Set(allEndpoints().map((e) => e.id));
    // A base entry serves its variants ("texture.dither" the endpoints "texture.dither.<method>").
    for (const effect of OFFERED_EFFECTS)
      expect(ids.has(effect.id) || [...ids].some((id) => id.startsWith(`${effect.id}.`)), effect.id).toBe(true);
    const ordered = findEffect("texture.dither.ordered");
    expect(ordered?.defaults().method).toBe("ordered");
    expect(findEffect("data_corruption.noise.gaussian")?.defaults().noiseType).toBe("gaussian");
    expect(findEffect("texture.nothing.here")).toBeUndefined();
  });

  // The canvas-edited warps and reaction diffusion, offered with their panels: a layer completes
  // with every default.
  it.each([
    ["reaction_diffusion", { type: "reaction_diffusion", parameters: { iterations: 40 } }, { model: "gray_scott", outputMap: "composite_v" }],
    ["distortion.liquify", { type: "distortion", parameters: { effectType: "liquify", anchors: [{ x: 0.2 }] } }, { radiusUnit: "%" }],
    ["distortion.puppet_warp", { type: "distortion", parameters: { effectType: "puppet_warp", meshMode: "rigid" } }, { meshDensity: "normal", showMesh: true }],
  ])("offers %s", (id, layer, filled) => {
    expect(effectOfLayer(layer)?.id).toBe(id);
    expect(completeLayerParameters(layer)).toMatchObject({ ...filled, ...layer.parameters });
    expect(canAddEffect(id)).toBe(true);
    expect(OFFERED_EFFECTS.some((e) => e.id === id)).toBe(true);
  });

  it.each([
    ["distortion.bloom_mosh", true],
    ["texture.dither.ordered", true],
    ["morphogenesis", true],
    ["surface.frosted_glass", true],
    ["surface.no_such_look", false], // no page entry
    ["distortion.puppet_warp", true],
  ])("lets the menu add %s: %s", (id, addable) => {
    expect(canAddEffect(id)).toBe(addable);
  });

  it("finds the range of a list element's field from its shared entry", () => {
    const liquify = findEffect("distortion.liquify")!;
    expect(parameterMetadata(liquify, "anchors.31.radius")).toMatchObject({ min: 0, max: 100 });
    expect(parameterMetadata(findEffect("distortion.puppet_warp")!, "pins.0.rotationDeg")).toMatchObject({ keyframeAllowsOverflow: true });
    expect(parameterMetadata(liquify, "anchors.2.colour")).toBeUndefined();
  });

  // Older FORM displacement modes: no endpoint and no list offers them, yet their layers find the
  // FORM controls and complete with their own defaults.
  it.each([
    ["liquid_flow", { formType: "curl", strength: 4.5, procScale: 96, displaceMode: "curl", glassLightAngle: 135 }],
    ["viscous_ribbons", { formType: "ribbons", strength: 6.5, procScale: 160, displaceMode: "curl", glassLightAngle: 120 }],
    ["caustic_ripples", { formType: "soap", strength: 7, procScale: 56, displaceMode: "gradient", glassLightAngle: 150 }],
  ])("keeps the unoffered mode %s editable", (mode, own) => {
    const form = findEffect("distortion.texture_displacement")!;
    const layer = { type: "distortion", parameters: { effectType: mode, procSeed: 12 } };
    expect(effectOfLayer(layer)?.controls).toBe(form.controls);
    expect(completeLayerParameters(layer)).toEqual({ ...form.defaults(), ...own, effectType: mode, procSeed: 12 });
    expect(allEndpoints().some((e) => e.id === `distortion.${mode}`)).toBe(false);
    expect(OFFERED_EFFECTS.some((e) => e.id === `distortion.${mode}`)).toBe(false);
  });

  it("builds the Effects menu: folders by category and group, leaves by endpoint, hidden and animation-only left out", () => {
    const { tree, leaves } = effectsMenuTree(CATALOGUE, false);
    expect(tree.map((n) => n.id)).not.toContain("fx.taxonomy.temporal");
    expect(tree).toHaveLength(12);
    const glitch = tree.find((n) => n.id === "fx.taxonomy.glitch")!;
    const damage = glitch.children!.find((n) => n.label === "Byte & Color Damage")!;
    expect(damage.children!.map((n) => n.id)).toContain("fx.taxonomy.glitch.byte_color_damage.data_corruption.bit_plane");
    expect(damage.children!.map((n) => n.id)).not.toContain("fx.taxonomy.glitch.byte_color_damage.data_corruption.block_sort");
    expect(leaves.find((l) => l.endpointId === "data_corruption.bit_plane")!.menuPath).toEqual(["Effects", "Glitch", "Byte & Color Damage", "Bit-Plane Slicer"]);
    // A title equal to the one before it is dropped; a command endpoint keeps its command's id.
    expect(leaves.find((l) => l.endpointId === "image_correction")!.menuPath).toEqual(["Effects", "Image Adjustments"]);
    expect(leaves.find((l) => l.endpointId === "3d-text")!.id).toBe("layer.add3dText");
    expect(effectsMenuTree(CATALOGUE, true).tree).toHaveLength(13);
  });
});

describe("shortcuts", () => {
  const key = (k: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key: k, code: "", metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...mods });
  it.each<[string, KeyPress, boolean]>([
    ["CmdOrCtrl+Z", key("z", { ctrlKey: true }), true],
    ["CmdOrCtrl+Z", key("z", { metaKey: true }), true],
    ["CmdOrCtrl+Z", key("z", { ctrlKey: true, shiftKey: true }), false],
    ["CmdOrCtrl+Shift+Z", key("Z", { ctrlKey: true, shiftKey: true }), true],
    ["CmdOrCtrl+0", key("0", { ctrlKey: true }), true],
    ["CmdOrCtrl+=", key("=", { ctrlKey: true }), true],
    ["CmdOrCtrl+=", key("+", { ctrlKey: true, shiftKey: true }), true],
    ["CmdOrCtrl+-", key("-", { ctrlKey: true }), true],
    ["Delete", key("Delete"), true],
    ["Delete", key("Backspace"), true],
    ["Delete", key("Delete", { ctrlKey: true }), false],
    ["Q", key("q"), true],
    ["Q", key("Q", { shiftKey: true }), false],
    ["Shift+?", key("?", { shiftKey: true }), true],
    ["Shift+?", key("?"), false],
    ["Alt+[", key("“", { altKey: true, code: "BracketLeft" }), true],
    ["CmdOrCtrl+Alt+1", key("¡", { ctrlKey: true, altKey: true, code: "Digit1" }), true],
  ])("%s against %o", (text, press, expected) => {
    expect(matchesShortcut(parseAccelerator(text)!, press)).toBe(expected);
  });

  it("leaves keys typed into fields to the fields", () => {
    const make = (html: string) => {
      document.body.innerHTML = html;
      return document.body.firstElementChild;
    };
    expect(isEditableTarget(make("<input>"))).toBe(true);
    expect(isEditableTarget(make('<input type="range">'))).toBe(false);
    expect(isEditableTarget(make("<input readonly>"))).toBe(false);
    expect(isEditableTarget(make("<textarea></textarea>"))).toBe(true);
    expect(isEditableTarget(make('<div contenteditable="true"></div>'))).toBe(true);
    expect(isEditableTarget(make("<button></button>"))).toBe(false);
  });

  it.each<[string, boolean]>([
    ['<input type="checkbox">', false],
    ["<button></button>", false],
    ["<input>", true],
    ['<input type="number">', true],
    ['<input type="range">', true],
    ['<input type="radio">', true],
    ["<select><option>a</option></select>", true],
    ["<textarea></textarea>", true],
  ])("the transport keys with %s focused go to it: %s", (html, taken) => {
    document.body.innerHTML = html;
    (document.body.firstElementChild as HTMLElement).focus();
    expect(focusTakesTransportKeys(document.activeElement)).toBe(taken);
  });

  it("runs the first matching command; a disabled first match leaves the key alone", async () => {
    const registry = new CommandRegistry(quiet);
    const ran: string[] = [];
    registry.register({ id: "a", label: "A", shortcut: "CmdOrCtrl+D", enabled: () => false, handler: () => ran.push("a") });
    registry.register({ id: "b", label: "B", shortcut: "CmdOrCtrl+D", menuPath: ["Edit", "B"], handler: () => ran.push("b") });
    const { dispatchShortcut } = await import("../src/commands/shortcuts");
    const event = new KeyboardEvent("keydown", { key: "d", ctrlKey: true, cancelable: true });
    expect(dispatchShortcut(registry, event)).toBe(false);
    expect(event.defaultPrevented).toBe(false);
    expect(ran).toEqual([]);
    registry.register({ id: "a", label: "A", shortcut: "CmdOrCtrl+D", handler: () => ran.push("a2") });
    const again = new KeyboardEvent("keydown", { key: "d", ctrlKey: true, cancelable: true });
    expect(dispatchShortcut(registry, again)).toBe(true);
    expect(again.defaultPrevented).toBe(true);
    await Promise.resolve();
    expect(ran).toEqual(["a2"]);
  });

  it("answers false for unknown, disabled and failing commands", async () => {
    const registry = new CommandRegistry(quiet);
    registry.register({ id: "off", label: "Off", enabled: () => false, handler: vi.fn() });
    registry.register({ id: "bad", label: "Bad", handler: () => Promise.reject(new Error("no")) });
    registry.register({ id: "ok", label: "Ok", handler: () => undefined });
    expect(await registry.run("nope")).toBe(false);
    expect(await registry.run("off")).toBe(false);
    expect(await registry.run("bad")).toBe(false);
    expect(await registry.run("ok")).toBe(true);
    expect(registry.list().map((c) => c.id)).toEqual(["off", "bad", "ok"]);
  });
});

describe("colour for sRGB canvases", () => {
  // sRGB to Display P3 the other way (linear sRGB → linear P3), rounded to bytes as a frame holds them.
  const SRGB_TO_P3 = [
    [0.8224621, 0.177538, 0.0],
    [0.0331941, 0.9668058, 0.0],
    [0.0170827, 0.0723974, 0.9105199],
  ];
  const dec = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const enc = (l: number) => (l <= 0.0031308 ? l * 12.92 : 1.055 * l ** (1 / 2.4) - 0.055);
  const asP3 = (rgb: number[]) => {
    const lin = rgb.map((c) => dec(c / 255));
    return SRGB_TO_P3.map((row) => Math.round(enc(row[0] * lin[0] + row[1] * lin[1] + row[2] * lin[2]) * 255));
  };

  // The same conversion in double precision, per pixel, as the reference.
  const P3_TO_SRGB = [
    [1.2249401762805598, -0.22494017628055996, 0.0],
    [-0.042056954709688163, 1.0420569547096881, 0.0],
    [-0.019637554590334432, -0.07863604555063188, 1.0982736001409663],
  ];
  const reference = (p3: number[]) => {
    const lin = p3.map((c) => dec(c / 255));
    return P3_TO_SRGB.map((row) => Math.round(enc(Math.min(1, Math.max(0, row[0] * lin[0] + row[1] * lin[1] + row[2] * lin[2]))) * 255));
  };

  it("matches the exact conversion on every byte value of each channel", () => {
    const pixels: number[] = [];
    for (let v = 0; v < 256; v++) pixels.push(v, 255 - v, (v * 7) % 256, 255, v, v, v, 255, 0, v, 0, 255);
    const out = displayP3ToSrgb(new Uint8ClampedArray(pixels));
    for (let i = 0; i < pixels.length; i += 4) {
      const want = reference(pixels.slice(i, i + 3));
      for (let c = 0; c < 3; c++) expect(Math.abs(out[i + c] - want[c]), `pixel ${pixels.slice(i, i + 3)}`).toBeLessThanOrEqual(1);
    }
  });

  it.each([
    ["red", [255, 0, 0]],
    ["white", [255, 255, 255]],
    ["black", [0, 0, 0]],
    ["a grey", [128, 128, 128]],
    ["an orange", [240, 128, 32]],
  ])("gives back sRGB %s from its Display P3 bytes", (_, srgb) => {
    const p3 = asP3(srgb);
    if (srgb.join() === "255,0,0") expect(p3).toEqual([234, 51, 35]); // the colour the screen showed
    const out = displayP3ToSrgb(new Uint8ClampedArray([...p3, 77]));
    srgb.forEach((v, i) => expect(Math.abs(out[i] - v), `channel ${i}: ${out[i]}`).toBeLessThanOrEqual(1));
    expect(out[3]).toBe(77);
  });

  it("clips P3 red, outside sRGB, to full red", () => {
    expect([...displayP3ToSrgb(new Uint8ClampedArray([255, 0, 0, 255]))]).toEqual([255, 0, 0, 255]);
  });
});

describe("canvas view", () => {
  const view = { width: 1000, height: 500 };
  it("fits inside, fills on a second fit and fits inside again on a third", () => {
    const content = { width: 400, height: 400 };
    const fit = fitTransform(view, content)!;
    expect(fit).toEqual({ scale: 1.25, x: 250, y: 0 });
    const fill = fitTransform(view, content, fit, true)!;
    expect(fill.scale).toBe(2.5);
    expect(fitTransform(view, content, fill, true)).toEqual(fit);
    expect(fitTransform(view, { width: 0, height: 10 })).toBeNull();
  });

  // A picture opened before the view measured it renders at the fit it will get, not at 100 %.
  it.each([
    ["the picture the view shows", { width: 400, height: 400 }, { width: 1000, height: 500 }, 1.25],
    ["a new picture, fitted into the measured view", { width: 4000, height: 1000 }, { width: 1000, height: 500 }, 0.25],
    ["a new picture before the view has a size: fitted into the window", { width: 4000, height: 1000 }, { width: 0, height: 0 }, 0.5],
  ])("%s", (_, content, measured, scale) => {
    const store = new ViewStore();
    store.measure(measured, { width: 400, height: 400 });
    expect(store.scaleFor(content, { width: 2000, height: 1000 })).toBe(scale);
  });

  it("zooms about a point that stays put, within 0.05 to 64", () => {
    const t = zoomAbout({ scale: 1, x: 0, y: 0 }, 2, 100, 50);
    expect(t).toEqual({ scale: 2, x: -100, y: -50 });
    expect(zoomAbout(t, 1e6, 0, 0).scale).toBe(MAX_ZOOM);
    expect(zoomAbout(t, 1e-6, 0, 0).scale).toBe(MIN_ZOOM);
    expect(zoomStep({ scale: 1, x: 0, y: 0 }, view, 1).scale).toBeCloseTo(Math.exp(0.2), 12);
  });

  it.each([
    // transform, content, dpr, view origin → placement
    [{ scale: 0.29, x: 10.4, y: 3.6 }, { width: 1920, height: 1080 }, 1, { x: 0, y: 0 }, { x: 10, y: 4, width: 557, height: 313 }],
    [{ scale: 1, x: 0.3, y: 0.3 }, { width: 10, height: 10 }, 2, { x: 0, y: 0 }, { x: 0.5, y: 0.5, width: 10, height: 10 }],
    [{ scale: 0.5, x: 2, y: 2 }, { width: 101, height: 3 }, 1, { x: 0.4, y: 250.7 }, { x: 1.6, y: 2.3, width: 51, height: 2 }],
    [{ scale: 0.05, x: 0, y: 0 }, { width: 4, height: 4 }, 1, { x: 0, y: 0 }, { x: 0, y: 0, width: 1, height: 1 }],
    [{ scale: 1, x: 5.5, y: 0 }, { width: 7, height: 7 }, Number.NaN, { x: 0, y: 0 }, { x: 6, y: 0, width: 7, height: 7 }],
  ])("places %o of %o at dpr %d from %o on device pixels", (t, content, dpr, origin, expected) => {
    const p = devicePixelPlacement(t, content, dpr, origin);
    for (const key of ["x", "y", "width", "height"] as const) expect(p[key]).toBeCloseTo(expected[key], 9);
    // The window edges land on whole device pixels, whatever the origin.
    const d = Number.isFinite(dpr) ? dpr : 1;
    for (const edge of [(origin.x + p.x) * d, (origin.y + p.y) * d, p.width * d, p.height * d]) expect(edge).toBeCloseTo(Math.round(edge), 9);
  });

  it("keeps the picture's size while panning by fractions", () => {
    const sizes = [0, 0.25, 0.5, 0.75].map((dx) => devicePixelPlacement({ scale: 0.333, x: 7 + dx, y: 0 }, { width: 1001, height: 77 }, 1.5).width);
    expect(new Set(sizes).size).toBe(1);
  });

  it.each([
    // placement, view, dpr → the picture in device pixels and its part in the view
    ["inside the view: all of it", { x: 10, y: 4, width: 557, height: 313 }, { width: 600, height: 400 }, 1, [557, 313, 0, 0, 557, 313]],
    ["before the view has a size: all of it", { x: -50, y: 0, width: 80, height: 20 }, { width: 0, height: 0 }, 1, [80, 20, 0, 0, 80, 20]],
    ["zoomed in past every edge", { x: -100, y: -30, width: 1000, height: 500 }, { width: 300, height: 200 }, 1, [1000, 500, 100, 30, 300, 200]],
    ["half out on the right and bottom", { x: 250, y: 150, width: 100, height: 100 }, { width: 300, height: 200 }, 1, [100, 100, 0, 0, 50, 50]],
    ["panned out of the view", { x: 400, y: 0, width: 100, height: 100 }, { width: 300, height: 200 }, 1, [100, 100, 0, 0, 0, 100]],
    // A fractional view edge is taken outwards: the part reaches it on screen.
    ["at dpr 1.5 from a fractional origin", { x: -10.4, y: 2, width: 100, height: 10 }, { width: 50.5, height: 80 }, 1.5, [150, 15, 15, 0, 77, 15]],
  ])("shows %s", (_, placement, view, dpr, [width, height, x, y, partWidth, partHeight]) => {
    expect(shownPart(placement, view, dpr)).toEqual({ width, height, x, y, partWidth, partHeight });
  });

  it.each([
    [0.29, 1, 0.5],
    [0.05, 1, 0.1],
    [0.25, 1, 0.25],
    [0.6, 0.5, 0.5],
    [1, 1, 1],
    [3, 1, 1],
    [3, 0.75, 0.75],
  ])("renders a view at %d with quality %d at scale %d", (zoom, quality, expected) => {
    expect(displayRenderScale(zoom, quality)).toBe(expected);
  });
});

describe("discarding unsaved work", () => {
  it.each([
    ["a clean document passes without asking", false, null, true, 0],
    ["Don't Save passes", true, "discard", true, 0],
    ["Cancel refuses", true, "cancel", false, 0],
    ["Save passes when the save succeeded", true, "save", true, 1],
  ] as const)("%s", async (_, dirty, answer, passes, saves) => {
    const { DiscardGuard, promptText } = await import("../src/document/discard_guard");
    let saved = 0;
    const guard = new DiscardGuard({ isDirty: () => dirty, name: () => "card.png", save: async () => (saved++, true) });
    const decided = guard.confirm("closing");
    if (answer) {
      const prompt = guard.$prompt.get()!;
      expect(promptText(prompt)).toBe('You have unsaved changes in "card.png". Save them before closing?');
      expect(guard.ask("switching")).toBe(guard.ask("closing")); // one prompt at a time: later requests share it
      prompt.answer(answer);
    }
    expect(await decided).toBe(passes);
    expect(saved).toBe(saves);
    expect(guard.$prompt.get()).toBeNull();
  });

  it("refuses when saving fails, as it does while saving is not built", async () => {
    const { DiscardGuard } = await import("../src/document/discard_guard");
    const guard = new DiscardGuard({ isDirty: () => true, name: () => null, save: async () => false });
    const decided = guard.confirm();
    guard.$prompt.get()!.answer("save");
    expect(await decided).toBe(false);
  });
});
