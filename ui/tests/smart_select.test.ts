// Smart Select on the page: the upstream hash and the effect's input stack, the keys that mark a
// matte stale, the button, pins under the pointer, the page's record of prepared embeddings, and
// the request flow against a scripted backend (prepare once, predict per pin set, prepare again
// when the backend dropped its embedding, cancellations silent, one undo step per update), and a
// pin's drag kept on release or put back.
import { atom } from "nanostores";
import { describe, expect, it } from "vitest";
import type { Json } from "../src/bridge";
import { DocumentEditor } from "../src/document/editor";
import { findItem, type EffectItem, type GroupItem, type StackItem } from "../src/document/tree";
import type { CanvasDrag } from "../src/canvas/selection_tools";
import * as sm from "../src/canvas/smart_select";
import { canonicalJson, effectInputStack, fnv1aHex, upstreamHash } from "../src/render/upstream_hash";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";

const smFx = (id: string, extra: Partial<EffectItem> = {}): EffectItem => ({
  kind: "effect", id, name: id, type: "invert", enabled: true, order: 0, parameters: {}, blendMode: "normal", opacity: 1, ...extra,
});
const smGroup = (id: string, children: StackItem[], extra: Partial<GroupItem> = {}): GroupItem => ({
  kind: "group", id, name: id, enabled: true, order: 0, blendMode: "normal", opacity: 1, children, collapsed: false, selfContained: false, resolutionSource: "auto", ...extra,
});

describe("upstream hash", () => {
  it.each([
    ["", "811c9dc5"],
    ["a", "2b24d044"],
    ["é€", "3a92d640"], // code units above 0xff hash their high byte too
  ])("FNV-1a of %j over UTF-16 units is %s", (text, hex) => expect(fnv1aHex(text)).toBe(hex));

  it("sorts keys at every level", () => {
    expect(canonicalJson({ b: [{ z: 1, a: null }], a: "x" })).toBe('{"a":"x","b":[{"a":null,"z":1}]}');
  });

  it("depends on what comes before the effect only, and on the picture", () => {
    const stack = (tint: number, after: number) => [smFx("base", { type: "image" }), smFx("tint", { parameters: { amount: tint } }), smFx("sm", { type: "smart_mask" }), smFx("after", { parameters: { v: after } })];
    const h = upstreamHash(stack(1, 1), "sm", "/p.png");
    expect(upstreamHash(stack(1, 9), "sm", "/p.png")).toBe(h);
    expect(upstreamHash(stack(2, 1), "sm", "/p.png")).not.toBe(h);
    expect(upstreamHash(stack(1, 1), "sm", "/q.png")).not.toBe(h);
    // Nothing before the effect: the hash of {"sourceImageId":null,"upstream":[]}.
    expect(upstreamHash([smFx("sm")], "sm", null)).toBe("ffc72f5c");
    expect(upstreamHash([smFx("sm")], "missing", null)).toBeNull();
  });

  it("starts again inside a self-contained group, and counts a group before the effect whole", () => {
    const inside = (outer: number, selfContained: boolean) => [smFx("o", { parameters: { v: outer } }), smGroup("g", [smFx("in"), smFx("sm")], { selfContained })];
    expect(upstreamHash(inside(1, true), "sm", null)).toBe(upstreamHash(inside(2, true), "sm", null));
    expect(upstreamHash(inside(1, false), "sm", null)).not.toBe(upstreamHash(inside(2, false), "sm", null));
    const before = (v: number) => [smGroup("g", [smFx("deep", { parameters: { v } })]), smFx("sm")];
    expect(upstreamHash(before(1), "sm", null)).not.toBe(upstreamHash(before(2), "sm", null));
  });

  it("gives the input stack with the effect and what follows it on its path off, its groups on", () => {
    const items = [smFx("a"), smGroup("g", [smFx("b"), smFx("sm"), smFx("c")], { enabled: false }), smFx("d")];
    const input = effectInputStack(items, "sm");
    const on = (id: string) => findItem(input, id)?.enabled;
    expect(["a", "g", "b", "sm", "c", "d"].map(on)).toEqual([true, true, true, false, false, false]);
    expect(input[0]).toBe(items[0]);
  });
});

describe("Smart Select keys, button and pins", () => {
  const pins = (...xy: [number, number][]) => xy.map(([x, y], i) => ({ id: `p${i}`, op: "add", x, y }));
  const pinLayer = (extra: { [key: string]: Json } = {}) => ({ ...sm.SMART_SELECT_DEFAULTS, regionMode: "sam", ...extra });

  it("normalises prompts: clamped, default middle, ids for missing ones, at most 32", () => {
    expect(sm.normalisePrompts([{ x: 2, y: -1 }, { id: "k", x: "no" }, 5])).toEqual([
      { id: "sam-prompt-0", op: "add", x: 1, y: 0 },
      { id: "k", op: "add", x: 0.5, y: 0.5 },
      { id: "sam-prompt-2", op: "add", x: 0.5, y: 0.5 },
    ]);
    expect(sm.normalisePrompts(pins(...Array.from({ length: 40 }, (): [number, number] => [0.1, 0.1])))).toHaveLength(32);
    expect(sm.normalisePrompts(null)).toEqual([]);
  });

  it("keys the result by model, mode and pins rounded to 6 decimals, and marks a changed one stale", () => {
    const p = pinLayer({ samPrompts: pins([0.25, 0.5]) });
    const key = sm.resultKey("h1", p);
    expect(JSON.parse(key)).toEqual({ upstreamHash: "h1", modelId: "efficientsam-ti-v1", selectionMode: "sam", prompts: [{ op: "add", x: 0.25, y: 0.5 }] });
    expect(sm.preparedKey("h1", "efficientsam-ti-v1")).toBe('{"upstreamHash":"h1","modelId":"efficientsam-ti-v1"}');
    const stored = { ...p, assetId: "a1", lastCacheKey: key };
    expect(sm.isStale(stored, "h1")).toBe(false);
    expect(sm.isStale({ ...stored, samPrompts: pins([0.2500000001, 0.5]) }, "h1")).toBe(false);
    expect(sm.isStale({ ...stored, samPrompts: pins([0.3, 0.5]) }, "h1")).toBe(true);
    expect(sm.isStale(stored, "h2")).toBe(true);
    expect(sm.isStale({ ...p, lastCacheKey: key }, "h2")).toBe(false); // no asset: nothing to be stale
    expect(JSON.parse(sm.resultKey("h1", sm.SMART_SELECT_DEFAULTS))).toEqual({ upstreamHash: "h1", modelId: "birefnet-lite-v1" });
  });

  const ready: sm.ModelStatus = { available: true, modelInstalled: true, modelId: "m", providers: ["cpu"], message: "" };
  const missing = sm.statusOf(null, "model folder not found", "m");
  it.each([
    ["auto, no asset", sm.SMART_SELECT_DEFAULTS, true, false, ready, { label: "Generate", disabled: false, tooltip: null }],
    ["auto with an asset", { ...sm.SMART_SELECT_DEFAULTS, assetId: "a" }, true, false, ready, { label: "Regenerate", disabled: false, tooltip: null }],
    ["pin mode, no pins", pinLayer(), true, false, ready, { label: "Prepare", disabled: false, tooltip: null }],
    ["pin mode with pins", pinLayer({ samPrompts: pins([0.5, 0.5]) }), true, false, ready, { label: "Regenerate", disabled: false, tooltip: null }],
    ["no picture", sm.SMART_SELECT_DEFAULTS, false, false, ready, { label: "Generate", disabled: true, tooltip: "Load an image first." }],
    ["failed status", sm.SMART_SELECT_DEFAULTS, true, false, missing, { label: "Generate", disabled: true, tooltip: "model folder not found" }],
    ["running", sm.SMART_SELECT_DEFAULTS, true, true, ready, { label: "Cancel", disabled: false, tooltip: null }],
  ])("button: %s", (_name, p, source, running, model, want) => expect(sm.generateButton(p, source, running, model)).toEqual(want));

  it("says the fallback when an unusable model gives no message", () => {
    expect(sm.unusableMessage({ ...ready, modelInstalled: false })).toBe("Smart Select model is unavailable.");
    expect(sm.usable(missing)).toBe(false);
  });

  it("finds the nearest pin within 18 screen pixels", () => {
    const toScreen = (p: { x: number; y: number }) => ({ x: p.x * 100, y: p.y * 100 });
    const at = sm.normalisePrompts(pins([0.1, 0.1], [0.3, 0.1]));
    expect(sm.pinAt(at, { x: 27, y: 10 }, toScreen)).toBe(1);
    expect(sm.pinAt(at, { x: 10, y: 27 }, toScreen)).toBe(0);
    expect(sm.pinAt(at, { x: 10, y: 29 }, toScreen)).toBeNull();
  });

  it("starts the selection over when switching between Auto and Pin, and clears the matte when pins change", () => {
    const layer = smFx("sm", { type: "smart_mask", parameters: pinLayer({ samPrompts: pins([0.5, 0.5]), assetId: "a", assetWidth: 64, lastCacheKey: "k", samPreparedCacheKey: "p", lastUpstreamHash: "h", threshold: 0.7 }) });
    const state = { items: [layer], selectedEffectIds: ["sm"], selectedEffectId: "sm" };
    const auto = sm.smartSelectEdit(state, "sm", sm.selectionModePatch("all"), "Smart Select selection → Auto")!;
    expect((auto.items[0] as EffectItem).parameters).toEqual({ ...sm.SMART_SELECT_DEFAULTS, threshold: 0.7 });
    const cleared = sm.smartSelectEdit(state, "sm", sm.pinsPatch([]), "Cleared Smart Select pins")!;
    expect((cleared.items[0] as EffectItem).parameters).toMatchObject({ samPrompts: [], samPreparedCacheKey: "p" });
    expect((cleared.items[0] as EffectItem).parameters.assetId).toBeUndefined();
    expect(sm.smartSelectEdit(state, "sm", { threshold: 0.7 }, "same")).toBeNull();
  });

  it("keeps cancellations silent and words every other failure", () => {
    expect(sm.failureMessage("SMART_MASK_CANCELLED:request 3")).toBeNull();
    expect(sm.failureMessage("SMART_MASK_MODEL_MISSING:x")).toBe("Smart Select failed: SMART_MASK_MODEL_MISSING:x");
  });
});

describe("prepared embeddings on the page", () => {
  it("prepares a key once, lets a second asker wait for it, and forgets a failure", async () => {
    const keys = new sm.PreparedKeys();
    let calls = 0;
    let finish!: () => void;
    const slow = () => {
      calls++;
      return new Promise<void>((resolve) => (finish = resolve));
    };
    const first = keys.ensure("k", undefined, slow);
    const second = keys.ensure("k", undefined, slow);
    finish();
    await Promise.all([first, second]);
    await keys.ensure("k", undefined, slow);
    expect(calls).toBe(1);
    await expect(keys.ensure("bad", undefined, () => Promise.reject("boom"))).rejects.toBe("boom");
    expect(keys.has("bad")).toBe(false);
    await keys.ensure("stored", "stored", slow); // the layer's own prepared key counts as done
    expect(calls).toBe(1);
  });

  it("drops the least recently used of more than 24 keys", async () => {
    const keys = new sm.PreparedKeys();
    for (let i = 0; i < 25; i++) await keys.ensure(`k${i}`, undefined, async () => {});
    expect(keys.has("k0")).toBe(false);
    await keys.ensure("k1", undefined, async () => {}); // used again: now the newest
    await keys.ensure("k25", undefined, async () => {});
    expect([keys.has("k1"), keys.has("k2")]).toEqual([true, false]);
  });
});

describe("the Smart Select flow", () => {
  type Call = { command: string; request: { [key: string]: Json } };
  // A document with a picture and a pin-mode Smart Select layer, and a backend that answers
  // from a script of failures.
  function setup(failures: { [command: string]: string[] } = {}, held: string | null = null) {
    const layer = smFx("sm", { type: "smart_mask", parameters: { ...sm.SMART_SELECT_DEFAULTS, regionMode: "sam" } });
    const doc: EditorDocument = { ...EMPTY_DOCUMENT, source: { kind: "image", path: "/pic.png" }, items: [smFx("base", { type: "image" }), layer] };
    const editor = new DocumentEditor(atom(doc));
    editor.reset(doc);
    const calls: Call[] = [];
    const shown: string[] = [];
    const staleDuring: boolean[] = [];
    let asset = 0;
    const releases: (() => void)[] = [];
    const host: sm.SmartSelectHost = {
      layer: (id) => findItem(editor.document.items, id) as EffectItem | undefined,
      upstreamHash: (id) => upstreamHash(editor.document.items, id, "/pic.png")!,
      inputPng: async () => "iVBOR",
      invoke: async (command, args) => {
        const request = (args.request ?? args) as { [key: string]: Json };
        calls.push({ command, request });
        if (command === "smart_mask_sam_predict") staleDuring.push(findItem(editor.document.items, "sm")!.kind === "effect" && (findItem(editor.document.items, "sm") as EffectItem).parameters.assetId === undefined);
        if (command === held) await new Promise<void>((resolve) => releases.push(resolve));
        const failure = failures[command]?.shift();
        if (failure) throw failure;
        if (command === "smart_mask_sam_prepare") return { ok: true };
        if (command === "cancel_smart_mask_request") return null;
        return { assetId: `asset-${++asset}`, assetMeta: { width: 64, height: 48, filename: "m.png", mime: "image/png" }, cacheKey: request.assetCacheKey ?? request.cacheKey };
      },
      write: (id, patch, step) => sm.writeParameters(editor, id, patch, step),
      failed: (message) => shown.push(message),
    };
    const flow = new sm.SmartSelectFlow(host, new sm.PreparedKeys());
    const params = () => (findItem(editor.document.items, "sm") as EffectItem).parameters;
    return { editor, flow, calls, shown, staleDuring, params, releases, commands: () => calls.map((c) => c.command) };
  }
  const pin = (x: number, y: number, id = `p${x}`) => ({ id, op: "add" as const, x, y });

  it("prepares once, predicts for each pin set, writes the matte and records one step per update", async () => {
    const t = setup();
    await t.flow.updatePins("sm", [pin(0.25, 0.5)], "Added Smart Select pin");
    await t.flow.updatePins("sm", [pin(0.25, 0.5), pin(0.75, 0.5)], "Added Smart Select pin");
    expect(t.commands()).toEqual(["smart_mask_sam_prepare", "smart_mask_sam_predict", "smart_mask_sam_predict"]);
    const [prepare, , predict] = t.calls;
    const hash = upstreamHash(t.editor.document.items, "sm", "/pic.png")!;
    const prepared = sm.preparedKey(hash, "efficientsam-ti-v1");
    expect(prepare.request).toMatchObject({ modelId: "efficientsam-ti-v1", imageB64: "iVBOR", cacheKey: prepared });
    expect(predict.request).toMatchObject({ modelId: "efficientsam-ti-v1", cacheKey: prepared, prompts: [pin(0.25, 0.5), pin(0.75, 0.5)] });
    expect(predict.request.requestId).toBeGreaterThan(t.calls[1].request.requestId as number);
    expect(t.params()).toMatchObject({ assetId: "asset-2", assetWidth: 64, assetHeight: 48, lastCacheKey: predict.request.assetCacheKey, samPreparedCacheKey: prepared, lastUpstreamHash: hash });
    expect(sm.isStale(t.params(), hash)).toBe(false);
    expect(t.staleDuring).toEqual([true, true]);
    expect(t.editor.history.undoStack.map((e) => e.label)).toEqual(["Initial state", "Added Smart Select pin"]);
    t.editor.undo();
    expect(t.params()).toMatchObject({ assetId: "asset-1", samPrompts: [pin(0.25, 0.5)] });
  });

  it("prepares again and predicts once more when the backend dropped the embedding", async () => {
    const t = setup({ smart_mask_sam_predict: ["", "SMART_MASK_SAM_CACHE:no embedding for that key"] });
    await t.flow.updatePins("sm", [pin(0.5, 0.5)], "Added Smart Select pin");
    await t.flow.updatePins("sm", [pin(0.6, 0.5)], "Moved Smart Select pin");
    expect(t.commands()).toEqual(["smart_mask_sam_prepare", "smart_mask_sam_predict", "smart_mask_sam_predict", "smart_mask_sam_prepare", "smart_mask_sam_predict"]);
    expect(t.shown).toEqual([]);
    expect(t.params().assetId).toBe("asset-2");
  });

  it.each([
    ["a cancellation is silent", "SMART_MASK_CANCELLED:request cancelled", []],
    ["another failure is shown", "SMART_MASK_SAM_ONNX:decoder inference failed: x", ["Smart Select failed: SMART_MASK_SAM_ONNX:decoder inference failed: x"]],
  ])("a failed prediction: %s, the pins stay written and their step is recorded", async (_name, failure, shown) => {
    const t = setup({ smart_mask_sam_predict: [failure] });
    await t.flow.updatePins("sm", [pin(0.5, 0.5)], "Added Smart Select pin");
    expect(t.shown).toEqual(shown);
    expect(t.params()).toMatchObject({ samPrompts: [pin(0.5, 0.5)] });
    expect(t.params().assetId).toBeUndefined();
    expect(t.editor.history.current?.label).toBe("Added Smart Select pin");
    expect(t.flow.busy).toBe(false);
  });

  it("generates automatically with the result key, and cancels the running request by its id", async () => {
    const t = setup({}, "smart_mask_generate");
    sm.writeParameters(t.editor, "sm", { regionMode: "all" }, null);
    const running = t.flow.generate("sm");
    expect(t.flow.busy).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const id = t.calls[0].request.requestId;
    expect(t.flow.runningRequest).toBe(id);
    await t.flow.cancel();
    t.releases[0]();
    await running;
    expect(t.calls[0]).toMatchObject({ command: "smart_mask_generate", request: { modelId: "birefnet-lite-v1", imageB64: "iVBOR" } });
    expect(t.calls[1]).toEqual({ command: "cancel_smart_mask_request", request: { requestId: id } });
    expect(t.params()).toMatchObject({ assetId: "asset-1", lastCacheKey: t.calls[0].request.cacheKey });
    expect(t.editor.history.current?.label).toBe("Generated smart selection");
  });

  describe("dragging a pin", () => {
    // Two pins placed by an update, then the second one pressed.
    async function pressed() {
      const t = setup();
      await t.flow.updatePins("sm", [pin(0.25, 0.5), pin(0.75, 0.5)], "Added Smart Select pin");
      const before = t.editor.document;
      const updates: sm.Prompt[][] = [];
      const drag = sm.beginPinDrag(t.editor, "sm", sm.normalisePrompts(t.params().samPrompts), 1, (moved) => updates.push(moved));
      return { ...t, before, updates, drag, steps: () => t.editor.history.undoStack.length };
    }

    it("writes the pin live with no step and hands the moved pins, clamped, to one update on release", async () => {
      const t = await pressed();
      const steps = t.steps();
      t.drag.move({ x: 1.4, y: 0.2 });
      expect(t.params().samPrompts).toEqual([pin(0.25, 0.5), { ...pin(0.75, 0.5), x: 1, y: 0.2 }]);
      expect(t.steps()).toBe(steps);
      t.drag.release();
      expect(t.updates).toEqual([[pin(0.25, 0.5), { ...pin(0.75, 0.5), x: 1, y: 0.2 }]]);
      await t.flow.updatePins("sm", t.updates[0], "Moved Smart Select pin");
      expect(t.editor.history.current?.label).toBe("Moved Smart Select pin");
    });

    it.each([
      ["Escape or lost focus after moving", (d: CanvasDrag) => (d.move({ x: 0.9, y: 0.9 }), d.abandon())],
      ["a release back where it started", (d: CanvasDrag) => (d.move({ x: 0.9, y: 0.9 }), d.move({ x: 0.75, y: 0.5 }), d.release())],
      ["a late release after Escape", (d: CanvasDrag) => (d.move({ x: 0.9, y: 0.9 }), d.abandon(), d.release())],
    ])("%s puts the pin back, keeps the matte and records no step", async (_name, gesture) => {
      const t = await pressed();
      const steps = t.steps();
      gesture(t.drag);
      expect(t.editor.document).toBe(t.before);
      expect(t.params()).toMatchObject({ assetId: "asset-1", samPrompts: [pin(0.25, 0.5), pin(0.75, 0.5)] });
      expect([t.steps(), t.updates]).toEqual([steps, []]);
    });
  });

  it("ignores a second request while one runs", async () => {
    const t = setup();
    const first = t.flow.updatePins("sm", [pin(0.5, 0.5)], "Added Smart Select pin");
    await t.flow.updatePins("sm", [pin(0.1, 0.1)], "Added Smart Select pin");
    await first;
    expect(t.params().samPrompts).toEqual([pin(0.5, 0.5)]);
  });
});
