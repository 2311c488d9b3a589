// The preset store against the fake backend (what each action sends, how the list follows, what
// it refuses before calling), applying a preset to the stack, and the panel's filtering.
import { atom } from "nanostores";
import { beforeEach, describe, expect, it } from "vitest";
import { errorAnswer, installFakeBackend, type FakeBackend } from "./fake_backend";
import { DocumentEditor } from "../src/document/editor";
import { walk, type EffectItem, type GroupItem, type Knob, type StackItem } from "../src/document/tree";
import { applyAnimationPreset } from "../src/animation/preset_regions";
import { createProject } from "../src/animation/records";
import { adjustKnob, fitKnobRegions } from "../src/presets/knobs";
import { PresetStore } from "../src/presets/preset_store";
import { breaksMediaRule, MEDIA_RULE_MESSAGE, type EffectPreset } from "../src/presets/records";
import { newPrimitiveScene } from "../src/document/scene3d";
import { categoryTabs, emptyStateText, filterPresets, footerText, presetDetails } from "../src/presets/panel_state";
import { documentFromImage, EMPTY_DOCUMENT, withBaseImageLayer, type EditorDocument } from "../src/stores/document";

const layer = (id: string, type = "gaussian_blur", parameters: Record<string, unknown> = { radius: 4 }): EffectItem =>
  ({ kind: "effect", id, name: id, type, enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters }) as EffectItem;
const group = (id: string, children: StackItem[], extra: Partial<GroupItem> = {}): GroupItem => ({
  kind: "group", id, name: id, enabled: true, order: 0, blendMode: "normal", opacity: 1, children, collapsed: false, selfContained: false, resolutionSource: "auto", ...extra,
});
const preset = (id: string, extra: Partial<EffectPreset> = {}): EffectPreset => ({ id, name: `Preset ${id}`, tags: [], items: [layer(`${id}-a`)], builtin: false, createdAt: 1700000000000, ...extra });
const ASSET = { assetId: "asset-sha256-00", filename: "a.png", mime: "image/png", width: 8, height: 8 };

function docWith(items: StackItem[]): EditorDocument {
  const base = withBaseImageLayer(documentFromImage("/p/a.png", 64, 48), ASSET, "base");
  return { ...base, items: [...base.items, ...items].map((item, order) => ({ ...item, order })) };
}

let backend: FakeBackend;
let editor: DocumentEditor;
let store: PresetStore;
const listed = () => store.presets.map((p) => p.id);
const saved = () => backend.callsOf("save_preset").map((c) => (c.body as { preset: Record<string, unknown> }).preset);

beforeEach(() => {
  backend = installFakeBackend();
  editor = new DocumentEditor(atom(docWith([])));
  editor.reset(docWith([]));
  store = new PresetStore(editor);
  let n = 0;
  backend.on("save_preset", (call) => ({ ...(call.body as { preset: object }).preset, id: `user-${++n}`, createdAt: 1700000000000 + n }));
});

async function loaded(presets: EffectPreset[]): Promise<void> {
  backend.on("get_presets", () => presets);
  await store.loadPresets();
}

describe("loading presets", () => {
  it("reads the list once, dropping records without an id or a name", async () => {
    backend.on("get_presets", () => [preset("b1", { builtin: true }), { name: "no id", items: [] }, { id: "x", items: [] }, preset("u1")]);
    await Promise.all([store.loadPresets(), store.loadPresets()]);
    expect(backend.callsOf("get_presets")).toHaveLength(1);
    expect(listed()).toEqual(["b1", "u1"]);
    expect(store.$state.get()).toMatchObject({ loading: false, initialized: true, error: null });
  });

  it("keeps the list and shows the error when the command fails", async () => {
    backend.on("get_presets", () => errorAnswer("Failed to get store: disk"));
    await store.loadPresets();
    expect(store.$state.get()).toMatchObject({ presets: [], loading: false, initialized: true, error: "Failed to get store: disk" });
    expect(emptyStateText(store.$state.get(), 0)).toEqual({ text: "Could not load presets.", retry: true });
  });
});

describe("saving presets", () => {
  it("refuses before calling the backend", async () => {
    const cases: [string, () => Promise<unknown>, string][] = [
      ["only the locked base", () => store.saveCurrentStack({ name: "A" }), "No effects to save."],
      ["blank name", () => (editor.$document.set(docWith([layer("a")])), store.saveCurrentStack({ name: "  " })), "Enter a preset name."],
      ["media", () => (editor.$document.set(docWith([layer("img", "image", { assetId: "asset-1" })])), store.saveCurrentStack({ name: "A" })), MEDIA_RULE_MESSAGE],
      ["unknown id", () => store.saveItem(["a", "gone"], { name: "A" }), "No matching items found for one or more selected layers."],
      ["no ids", () => store.saveItem([], { name: "A" }), "No matching items found in the current stack."],
    ];
    for (const [what, run, error] of cases) {
      expect(await run(), what).toBeNull();
      expect(store.$state.get().error, what).toBe(error);
    }
    expect(saved()).toEqual([]);
  });

  it("sends a new record without the base layer and appends the answer", async () => {
    editor.$document.set(docWith([layer("a"), layer("b")]));
    const answer = await store.saveCurrentStack({ name: "  Soft  ", category: "Blur" });
    expect(saved()[0]).toMatchObject({ id: "", name: "Soft", category: "Blur", tags: [], createdAt: 0 });
    expect((saved()[0].items as StackItem[]).map((i) => i.id)).toEqual(["a", "b"]);
    expect(answer?.id).toBe("user-1");
    expect(listed()).toEqual(["user-1"]);
  });

  it("takes selected items at any depth, and strips region targets from macro groups", async () => {
    const knobs: Knob[] = [
      { id: "k1", label: "Amount", control: { kind: "float", min: 0, max: 3, step: 0.05 }, value: 1, targets: [{ kind: "param", childEffectId: "inner", parameterPath: "radius", scale: 4, offset: 0 }, { kind: "presetParam", instanceId: "r", paramName: "amplitude", scale: 1, offset: 0 }] },
      { id: "k2", label: "Wobble", control: { kind: "float" }, value: 1, targets: [{ kind: "presetParam", instanceId: "r", paramName: "frequency", scale: 1, offset: 0 }] },
    ];
    const macro = group("g", [layer("inner")], { macro: { isMacro: true, provenance: { presetName: "m" }, surfaced: knobs } });
    editor.$document.set(docWith([group("outer", [macro, layer("c")])]));
    await store.saveItem(["g", "inner", "c"], { name: "Pair" });
    const items = saved()[0].items as StackItem[];
    expect(items.map((i) => i.id)).toEqual(["g", "c"]); // "inner" is inside a found item
    const surfaced = (items[0] as GroupItem).macro!.surfaced;
    expect(surfaced.map((k) => [k.id, k.targets.map((t) => t.kind)])).toEqual([["k1", ["param"]]]);
  });

  it("wraps a smart preset's items in a macro group with its knobs and their animation", async () => {
    const track = (id: string, effectId: string) => ({ id, effectId, parameterPath: "radius", keyframes: [] });
    const animation = { id: "p", name: "p", duration: 4, frameRate: 30, frameStep: 1, tracks: [track("t1", "a"), track("t2", "z")], presetInstances: [{ id: "r1", trackId: "t1" }, { id: "r2", trackId: "t2" }], createdAt: "", updatedAt: "" };
    editor.$document.set({ ...docWith([layer("a"), layer("z")]), animation });
    const knob: Knob = { id: "knob-1-abcdef", label: "Radius", control: { kind: "float", min: 0, max: 10, step: 1 }, value: 4, targets: [{ kind: "param", childEffectId: "a", parameterPath: "radius", scale: 1, offset: 0 }] };
    await store.saveSmartPreset(["a"], { name: "Smart" }, [knob]);
    const [g] = saved()[0].items as GroupItem[];
    expect(g.id).toMatch(/^macro-\d+-[0-9a-z]{7}$/);
    expect(g).toMatchObject({ kind: "group", name: "Smart", enabled: true, collapsed: false, macro: { isMacro: true, provenance: { presetName: "Smart" }, surfaced: [knob] } });
    expect(g.children.map((c) => c.id)).toEqual(["a"]);
    expect(saved()[0].animation).toMatchObject({ duration: 4, tracks: [{ id: "t1" }], presetInstances: [{ id: "r1" }] });
  });
});

describe("changing user presets", () => {
  beforeEach(() => loaded([preset("b1", { builtin: true, demoImage: "photo-3" }), preset("u1", { description: "kept", tags: ["warm"] })]));

  it("refuses to edit or delete a built-in preset", async () => {
    expect(await store.updatePreset("b1", { name: "New" })).toBeNull();
    expect(store.$state.get().error).toBe("Built-in presets cannot be edited. Duplicate the preset first.");
    expect(await store.deletePreset("b1")).toBe(false);
    expect(await store.updatePreset("u1", { name: " " })).toBeNull();
    expect(store.$state.get().error).toBe("Enter a preset name.");
    expect(backend.callsOf("update_preset").length + backend.callsOf("delete_preset").length).toBe(0);
    expect(listed()).toEqual(["b1", "u1"]);
  });

  it("updates, deletes and duplicates through the backend", async () => {
    backend.on("update_preset", (call) => ({ ...preset("u1"), name: (call.body as { name: string }).name }));
    await store.updatePreset("u1", { name: " Warm " });
    expect(backend.callsOf("update_preset")[0].body).toEqual({ id: "u1", name: "Warm", description: null, category: null, tags: null });
    expect(store.presets[1].name).toBe("Warm");

    await store.duplicatePreset("b1");
    expect(saved()[0]).toMatchObject({ id: "", name: "Preset b1 (Copy)", demoImage: "photo-3", createdAt: 0 });
    expect(await store.duplicatePreset("nope")).toBeNull();
    expect(store.$state.get().error).toBe("Preset nope not found.");

    expect(await store.deletePreset("u1")).toBe(true);
    expect(backend.callsOf("delete_preset")[0].body).toEqual({ id: "u1" });
    expect(listed()).toEqual(["b1", "user-1"]);
  });

  it("imports and exports through files, answering nothing on failure", async () => {
    backend.on("import_presets_from_file", () => [preset("i1"), preset("i2")]);
    expect((await store.importFromFile("/home/u/a.qorpres")).map((p) => p.id)).toEqual(["i1", "i2"]);
    expect(listed()).toEqual(["b1", "u1", "i1", "i2"]);
    backend.on("export_presets_to_file", () => 2);
    expect(await store.exportToFile("/home/u/out.qorpres", ["u1", "i1"])).toBe(2);
    expect(backend.callsOf("export_presets_to_file")[0].body).toEqual({ path: "/home/u/out.qorpres", ids: ["u1", "i1"] });

    backend.on("import_presets_from_file", () => errorAnswer("Invalid preset file"));
    backend.on("export_presets_to_file", () => errorAnswer("Access denied"));
    expect(await store.importFromFile("/x.qorpres")).toEqual([]);
    expect(await store.exportToFile("/x.qorpres", ["u1"])).toBe(0);
    expect(store.$state.get().error).toBe("Access denied");
    expect(listed()).toEqual(["b1", "u1", "i1", "i2"]);
  });
});

describe("applying a preset", () => {
  const ids = (items: readonly StackItem[]) => {
    const out: string[] = [];
    walk(items, (i) => out.push(i.id));
    return out;
  };

  it("appends one collapsed group with fresh ids, as one step, each time", async () => {
    await loaded([preset("three", { name: "Trio", items: [layer("x"), layer("y"), group("gz", [layer("z")])] })]);
    expect(store.applyPreset("three")).toBe(true);
    expect(store.applyPreset("three")).toBe(true);
    const items = editor.document.items;
    expect(items.map((i) => i.kind)).toEqual(["effect", "group", "group"]);
    const g = items[1] as GroupItem;
    expect(g).toMatchObject({ name: "Trio", collapsed: true, order: 1, macro: { isMacro: true, provenance: { presetName: "Trio", presetId: "three", builtin: false }, surfaced: [] } });
    expect(g.id).toMatch(/^preset-\d+-[0-9a-z]{7}$/);
    const all = ids(items);
    expect(new Set(all).size).toBe(all.length);
    expect(all).not.toContain("x");
    expect(editor.$historyState.get().undoLabel).toBe('Applied preset "Trio" (3 layers)');
  });

  it("keeps a smart preset's knobs on the new ids", async () => {
    const knob: Knob = { id: "k", label: "Size", control: { kind: "float" }, value: 1, targets: [{ kind: "param", childEffectId: "b", parameterPath: "radius", scale: 4, offset: 0 }] };
    const macro = group("m", [layer("b")], { macro: { isMacro: true, provenance: { presetName: "old" }, surfaced: [knob] } });
    await loaded([preset("s", { name: "Knobbed", builtin: true, items: [macro] })]);
    store.applyPreset("s");
    const g = editor.document.items[1] as GroupItem;
    expect(g.name).toBe("Knobbed");
    expect(g.macro?.provenance).toEqual({ presetName: "Knobbed", presetId: "s", builtin: true });
    expect(g.macro?.surfaced[0].targets[0]).toMatchObject({ kind: "param", childEffectId: g.children[0].id });
    expect(g.children[0].id).not.toBe("b");
    expect(editor.$historyState.get().undoLabel).toBe('Inserted smart preset "Knobbed"');
  });

  it("places a smart preset's animation at the playhead on the new ids, with region knobs first", async () => {
    store = new PresetStore(editor, () => 1);
    const kf = (id: string, timestamp: number, presetInstanceId?: string) => ({ id, timestamp, value: 1, interpolation: "linear", ...(presetInstanceId ? { presetInstanceId } : {}) });
    const animation = {
      duration: 2,
      tracks: [{ id: "t", effectId: "b", parameterPath: "radius", keyframes: [kf("k0", 0, "r"), kf("k1", 2, "r")] }, { id: "lost", effectId: "zz", parameterPath: "radius", keyframes: [kf("k2", 0)] }],
      presetInstances: [{ id: "r", trackId: "t", presetType: "pulse", parameters: { amplitude: 40 }, startTime: 0, endTime: 2, baselineValue: 1, loop: true }],
    };
    const macro = group("m", [layer("b")], { macro: { isMacro: true, provenance: { presetName: "m" }, surfaced: [] } });
    await loaded([preset("anim", { name: "Moving", items: [macro], animation })]);
    expect(store.applyPreset("anim")).toBe(true);
    const doc = editor.document;
    const g = doc.items[1] as GroupItem;
    const p = doc.animation!;
    expect(p.duration).toBe(3);
    expect(p.tracks).toHaveLength(1); // the track of a layer the preset does not hold is dropped
    const [track] = p.tracks;
    expect(track.id).toMatch(/^track-sp-\d+-[0-9a-z]{7}$/);
    expect(track.effectId).toBe(g.children[0].id);
    const [region] = p.presetInstances as { id: string; trackId: string; startTime: number; endTime: number }[];
    expect(region).toMatchObject({ trackId: track.id, startTime: 1, endTime: 3 });
    expect(region.id).toMatch(/^preset-sp-/);
    expect(track.keyframes.map((k) => [k.timestamp, k.presetInstanceId])).toEqual([[1, region.id], [3, region.id]]);
    expect(g.macro!.surfaced.map((k) => [k.id, k.targets])).toEqual([["strength", [{ kind: "presetParam", instanceId: region.id, paramName: "amplitude", scale: 40, offset: 0 }]]]);
    editor.undo();
    expect(editor.document.animation).toBeNull();
  });

  it("refuses what cannot be applied and leaves the stack alone", async () => {
    await loaded([preset("empty", { items: [] }), preset("media", { items: [layer("v", "video_layer", { videoPath: "/v.mp4" })] }), preset("ok")]);
    const cases: [string, string][] = [
      ["nope", "Preset nope not found."],
      ["empty", "This preset has no layers to apply."],
      ["media", MEDIA_RULE_MESSAGE],
    ];
    for (const [id, error] of cases) {
      expect(store.applyPreset(id)).toBe(false);
      expect(store.$state.get().error).toBe(error);
    }
    editor.$document.set(EMPTY_DOCUMENT);
    expect(store.applyPreset("ok")).toBe(false);
    expect(store.$state.get().error).toBe("Open or create a project before applying presets.");
    expect(editor.document.items).toEqual([]);
  });
});

describe("the media rule", () => {
  const sceneIds = () => {
    let n = 0;
    return (prefix: string) => `${prefix}-${++n}`;
  };
  it.each<[string, StackItem[], boolean]>([
    ["plain effects", [layer("a"), group("g", [layer("b")])], false],
    ["an empty asset id", [layer("a", "image", { assetId: "" })], false],
    ["an image with an asset", [group("g", [layer("a", "image", { assetId: "asset-1" })])], true],
    ["a generation entry", [layer("a", "ai_edit", { generationHistory: [{ assetId: "asset-2" }] })], true],
    ["a height field from an asset", [layer("a", "relief", { heightField: { source: { kind: "asset", assetId: "asset-3" } } })], true],
    ["a custom LUT", [layer("a", "lut", { preset: "custom", customPath: "/l.cube" })], true],
    ["a live picture", [layer("a", "image", { sourceKind: "live" })], true],
    ["a scene's environment", [layer("a", "scene3d", { scene: { environment: { environmentAssetId: "asset-4" } } })], true],
    ["a node's map", [layer("a", "scene3d", { scene: { nodes: [{ material: { normalMapAssetId: "asset-5" } }] } })], true],
    ["related assets", [layer("a", "scene3d", { scene: { nodes: [{ relatedAssetIds: ["asset-6"] }] } })], true],
    ["a built-in 3D shape", [newPrimitiveScene("cube", sceneIds())], false],
    ["a 3D layer's environment", [{ ...newPrimitiveScene("cube", sceneIds()), environment: { environmentAssetId: "asset-8" } } as StackItem], true],
    ["inside a mask", [{ ...layer("a"), mask: { id: "m", children: [layer("i", "image", { assetId: "asset-7" })], interpretation: "luminance", output: { semantic: "opacity" }, invert: false, disabled: false } }], true],
  ])("%s", (_, items, broken) => {
    expect(breaksMediaRule(items)).toBe(broken);
  });
});

describe("the presets panel", () => {
  const list = [
    preset("b1", { builtin: true, name: "Glow", category: "Light", tags: ["neon"] }),
    preset("b2", { builtin: true, name: "Grain", category: "Film" }),
    preset("u1", { name: "My glow", category: "Light", description: "Warm NEON edges" }),
    preset("u2", { name: "Plain" }),
  ];

  it("filters by source, category and search", () => {
    const cases: [Parameters<typeof filterPresets>[1], string[]][] = [
      [{ source: "all", category: "all", search: "" }, ["b1", "b2", "u1", "u2"]],
      [{ source: "builtin", category: "all", search: "" }, ["b1", "b2"]],
      [{ source: "mine", category: "Light", search: "" }, ["u1"]],
      [{ source: "all", category: "all", search: " neon " }, ["b1", "u1"]],
      [{ source: "all", category: "Film", search: "glow" }, []],
    ];
    for (const [filter, want] of cases) expect(filterPresets(list, filter).map((p) => p.id), JSON.stringify(filter)).toEqual(want);
    expect(categoryTabs(list, "all")).toEqual([["all", "All looks"], ["Light", "Light"], ["Film", "Film"]]);
    expect(categoryTabs(list, "mine")).toEqual([["all", "All looks"], ["Light", "Light"]]);
  });

  it("says what is shown and what each preset is", () => {
    expect(footerText(1, "mine")).toEqual({ count: "1 preset", collection: "Your collection" });
    expect(footerText(4, "all")).toEqual({ count: "4 presets", collection: "quorvane collection / 02" });
    const state = { presets: list, loading: false, error: null, initialized: true };
    expect(emptyStateText({ ...state, presets: [], initialized: false }, 0)?.text).toBe("Loading presets…");
    expect(emptyStateText({ ...state, presets: [] }, 0)?.text).toMatch(/^No presets yet\./);
    expect(emptyStateText(state, 0)?.text).toBe("No presets match the current filter.");
    expect(emptyStateText(state, 2)).toBeNull();

    const animated = preset("a", { items: [group("g", [layer("p"), layer("q")])], animation: { duration: 2, tracks: [{ id: "t" }], presetInstances: [] } });
    expect(presetDetails(animated)).toEqual({ chips: ["Yours", "Smart", "Animated"], category: "Uncategorized", layers: "2 layers", loop: "2s loop", created: "2023-11-14" });
    expect(presetDetails(list[0])).toMatchObject({ chips: [], category: "Light", created: null, loop: null });
  });
});

describe("macro knobs", () => {
  it("drive layer parameters and regions as one merged step per knob", () => {
    const placed = applyAnimationPreset(createProject("a", 4, 30), { itemId: "wave", path: "speed", presetType: "pulse", baseline: 1, start: 0, end: 2, parameters: { amplitude: 50 } })!;
    const knobs: Knob[] = [
      { id: "size", label: "Size", control: { kind: "float", min: 0, max: 3, step: 0.05 }, value: 1, targets: [
        { kind: "param", childEffectId: "blur", parameterPath: "radius", scale: 4, offset: 0 },
        { kind: "param", childEffectId: "wave", parameterPath: "center.1", scale: 1, offset: 0.5 },
        { kind: "param", childEffectId: "gone", parameterPath: "radius", scale: 1, offset: 0 },
      ] },
      { id: "strength", label: "Strength", control: { kind: "float", min: -3, max: 3, step: 0.05 }, value: 1, targets: [{ kind: "presetParam", instanceId: placed.regionId, paramName: "amplitude", scale: 50, offset: 0 }] },
    ];
    const g = group("g", [layer("blur"), layer("wave", "wave", { center: [0, 0] })], { macro: { isMacro: true, provenance: { presetName: "p" }, surfaced: knobs } });
    editor.reset({ ...docWith([g]), animation: placed.project });
    expect(adjustKnob(editor, "g", "size", 2)).toBe(true);
    expect(adjustKnob(editor, "g", "size", 0.5)).toBe(true);
    const items = editor.document.items[1] as GroupItem;
    expect((items.children[0] as EffectItem).parameters.radius).toBe(2);
    expect((items.children[1] as EffectItem).parameters.center).toEqual([0, 1]);
    expect(items.macro!.surfaced[0].value).toBe(0.5);
    expect(editor.$historyState.get().undoLabel).toBe("Adjusted Size");
    editor.undo();
    expect((editor.document.items[1] as GroupItem).macro!.surfaced[0].value).toBe(1); // the two adjustments were one step

    expect(adjustKnob(editor, "g", "strength", 2)).toBe(true); // amplitude 100 % of |1|: the pulse peaks at 2
    expect(editor.document.animation!.tracks[0].keyframes.map((k) => k.value)).toEqual([1, 2, 1]);
    expect(adjustKnob(editor, "g", "nope", 1)).toBe(false);

    expect(fitKnobRegions(editor, "g")).toBe(true);
    expect(editor.document.animation!.presetInstances[0]).toMatchObject({ startTime: 0, endTime: 4 });
    expect(editor.document.animation!.tracks[0].keyframes.map((k) => [k.timestamp, k.value])).toEqual([[0, 1], [2, 2], [4, 1]]);
    expect(editor.$historyState.get().undoLabel).toBe("Fit smart preset to timeline");
  });
});
