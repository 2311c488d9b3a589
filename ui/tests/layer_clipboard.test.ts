// Copy, cut and paste of layers: what a copy takes, where a paste goes, fresh ids every time, the
// 10-pixel nudge beside a still-present original, and the copied animation.
import { describe, expect, it } from "vitest";
import { atom } from "nanostores";
import { createProject, type AnimationTrack } from "../src/animation/records";
import { clipboardCommands } from "../src/commands/clipboard_commands";
import { CommandRegistry } from "../src/commands/registry";
import { dispatchClipboardEvent } from "../src/commands/shortcuts";
import { DocumentEditor } from "../src/document/editor";
import { copyLayers, cutLayers, layerPasteNeedsTiming, pasteLayers, type LayerClip } from "../src/document/layer_clipboard";
import type { CopiedKeyframe, PasteTiming } from "../src/animation/keyframe_clipboard";
import { TimelineState } from "../src/animation/timeline_state";
import type { EffectItem, GroupItem, StackItem } from "../src/document/tree";
import { documentFromImage, type EditorDocument } from "../src/stores/document";
import type { Services } from "../src/services";

const fx = (id: string, type = "data_corruption", parameters: EffectItem["parameters"] = {}): EffectItem => ({
  kind: "effect", id, name: id, type, enabled: true, order: 0, parameters, blendMode: "normal", opacity: 1,
});
const group = (id: string, children: StackItem[]): GroupItem => ({
  kind: "group", id, name: id, enabled: true, order: 0, blendMode: "normal", opacity: 1, children, collapsed: false, selfContained: false, resolutionSource: "auto",
});
const CANVAS = { width: 200, height: 100 };
function doc(items: StackItem[], selected: string[], tracks: AnimationTrack[] = []): EditorDocument {
  const base = documentFromImage("/p.png", CANVAS.width, CANVAS.height);
  const animation = tracks.length > 0 ? { ...createProject(), tracks } : null;
  return { ...base, items, animation, selectedEffectIds: selected, selectedEffectId: selected[0] ?? null };
}
let n = 0;
const mint = (prefix: string) => `${prefix}-new${++n}`;
const ids = (items: readonly StackItem[]): string[] => items.flatMap((i) => (i.kind === "group" ? [i.id, ...ids(i.children)] : [i.id]));

describe("copy", () => {
  it.each<[string, StackItem[], string[], string[]]>([
    ["nothing selected copies nothing", [fx("a")], [], []],
    ["items come in tree order", [fx("a"), fx("b"), fx("c")], ["c", "a"], ["a", "c"]],
    ["a child of a selected group comes with the group once", [group("g", [fx("a")]), fx("b")], ["a", "g"], ["g", "a"]],
  ])("%s", (_, items, selected, copied) => {
    const clip = copyLayers(doc(items, selected));
    expect(clip ? ids(clip.items) : []).toEqual(copied);
  });

  it("takes the tracks of the copied items and everything inside them", () => {
    const track = (id: string, effectId: string): AnimationTrack => ({ id, effectId, parameterPath: "plane", keyframes: [] });
    const clip = copyLayers(doc([group("g", [fx("a")]), fx("b")], ["g"], [track("t1", "a"), track("t2", "b")]))!;
    expect(clip.tracks.map((t) => t.id)).toEqual(["t1"]);
    expect(clip.sourceDuration).toBe(3);
  });
});

describe("paste", () => {
  const picture = (id: string) => fx(id, "image", { assetWidth: 100, assetHeight: 100, transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } } });

  it("goes after the anchor with fresh ids, selected; pasting again makes new ids again", () => {
    const d = doc([fx("a"), fx("b"), fx("c")], ["a"]);
    const clip = copyLayers(d)!;
    const once = pasteLayers(d, clip, "b", mint)!;
    expect(once.label).toBe("Pasted effect");
    const order = once.doc.items.map((i) => i.id);
    expect(order[0]).toBe("a");
    expect(order[1]).toBe("b");
    expect(order[2]).toMatch(/-new/);
    expect(once.doc.selectedEffectIds).toEqual([order[2]]);
    expect(once.doc.items.map((i) => i.order)).toEqual([0, 1, 2, 3]);
    const twice = pasteLayers(once.doc, clip, null, mint)!;
    expect(new Set(twice.doc.items.map((i) => i.id)).size).toBe(5);
    expect(twice.doc.items[4].id).not.toBe(order[2]);
  });

  it("nudges a placed copy 10 pixels beside its original, not after a cut", () => {
    const d = doc([picture("p"), fx("e")], ["p", "e"]);
    const beside = pasteLayers(d, copyLayers(d)!, "e", mint)!;
    expect(beside.label).toBe("Pasted 2 effects");
    const t = (beside.doc.items[2] as EffectItem).parameters.transform as { translate: { x: number; y: number } };
    expect(t.translate).toEqual({ x: 0.55, y: 0.6 });
    const cut = cutLayers(d)!;
    const afterCut = { ...d, ...cut.edit! };
    const moved = pasteLayers(afterCut, cut.clip, null, mint)!;
    const back = (moved.doc.items.find((i) => i.kind === "effect" && i.type === "image") as EffectItem).parameters.transform as { translate: { x: number } };
    expect(back.translate.x).toBe(0.5);
  });

  it("brings the copied tracks along for the copies, with paste ids", () => {
    const tracks: AnimationTrack[] = [{ id: "t1", effectId: "a", parameterPath: "plane", keyframes: [{ id: "k1", timestamp: 1, value: 3, interpolation: "linear", presetInstanceId: "r1" }] }];
    const d = doc([fx("a")], ["a"], tracks);
    const pasted = pasteLayers(d, copyLayers(d)!, "a", mint, () => 0)!;
    const copy = pasted.doc.items[1].id;
    const track = pasted.doc.animation!.tracks[1];
    expect(track).toMatchObject({ id: "track-paste-0-0000000", effectId: copy, parameterPath: "plane" });
    expect(track.keyframes[0]).toEqual({ id: "keyframe-paste-0-0000000", timestamp: 1, value: 3, interpolation: "linear" });
  });
});

describe("paste from a timeline of another length", () => {
  const tracks: AnimationTrack[] = [{ id: "t1", effectId: "a", parameterPath: "plane", keyframes: [{ id: "k1", timestamp: 1.5, value: 3, interpolation: "linear" }] }];
  // Copied from a 3 s project, pasted into a 6 s one.
  const clip = copyLayers(doc([fx("a")], ["a"], tracks))!;
  const target = (() => {
    const d = doc([fx("a")], ["a"], tracks);
    return { ...d, animation: { ...d.animation!, duration: 6 } };
  })();

  it.each<[PasteTiming, number, number]>([
    ["resize", 3, 1.5],
    ["fit", 6, 3],
    ["keep", 6, 1.5],
  ])("%s gives a %ss project with the keyframe at %ss, as one entry", (timing, duration, time) => {
    expect(layerPasteNeedsTiming(target, clip)).toBe(3);
    const pasted = pasteLayers(target, clip, "a", mint, () => 0, timing)!;
    expect(pasted.label).toBe("Pasted animation");
    expect(pasted.doc.animation!.duration).toBe(duration);
    expect(pasted.doc.animation!.tracks[1].keyframes[0].timestamp).toBe(time);
  });

  it("asks nothing for the same length, for no tracks or without animation", () => {
    expect(layerPasteNeedsTiming(doc([fx("a")], ["a"], tracks), clip)).toBeNull();
    expect(layerPasteNeedsTiming(target, { ...clip, tracks: [] })).toBeNull();
    expect(layerPasteNeedsTiming(doc([fx("a")], ["a"]), clip)).toBeNull();
  });
});

describe("commands", () => {
  const quiet = { trace() {}, debug() {}, info() {}, warn() {}, error() {} };
  function setup(items = [fx("a"), fx("b")], selected = ["b"]) {
    const $doc = atom(doc(items, selected));
    const editor = new DocumentEditor($doc, {}, quiet);
    editor.reset($doc.get());
    const timeline = new TimelineState();
    const layerClipboard = atom<LayerClip | null>(null);
    const calls: string[] = [];
    const keyframes = { copy: () => calls.push("copy"), cut: () => calls.push("cut"), paste: () => calls.push("paste") };
    const registry = new CommandRegistry(quiet);
    registry.registerAll(clipboardCommands({ editor, timeline, layerClipboard } as unknown as Services, keyframes));
    return { editor, timeline, layerClipboard, calls, registry };
  }

  it("copies, pastes as one undo step, and cuts what is selected", async () => {
    const { editor, registry } = setup();
    expect(registry.test(registry.get("edit.paste")!, "enabled")).toBe(false);
    await registry.run("edit.copy");
    await registry.run("edit.paste");
    expect(editor.document.items.length).toBe(3);
    expect(editor.history.current?.label).toBe("Pasted effect");
    editor.undo();
    expect(editor.document.items.map((i) => i.id)).toEqual(["a", "b"]);
    await registry.run("edit.cut");
    expect(editor.document.items.map((i) => i.id)).toEqual(["a"]);
    await registry.run("edit.paste");
    expect(editor.document.items.map((i) => i.name)).toEqual(["a", "b"]);
  });

  // The Edit menu's items arrive as the web view's clipboard events, each after its "before" event.
  it("takes the Edit menu's copy, cut and paste events for the layers, and leaves them to a focused field", async () => {
    const { editor, registry } = setup();
    const send = (type: string) => {
      const before = new Event(`before${type}`, { cancelable: true });
      const event = new Event(type, { cancelable: true });
      const taken = [dispatchClipboardEvent(registry, before), dispatchClipboardEvent(registry, event)];
      expect([before.defaultPrevented, event.defaultPrevented]).toEqual(taken);
      return taken.every(Boolean);
    };
    document.body.innerHTML = '<input id="name" value="layer name"><button id="b">b</button>';
    // Nothing on the clipboard yet: Paste is the web view's own.
    expect(send("paste")).toBe(false);
    expect(send("copy")).toBe(true);
    await Promise.resolve();
    expect(send("paste")).toBe(true);
    await Promise.resolve();
    expect(editor.document.items.length).toBe(3);
    expect(editor.history.current?.label).toBe("Pasted effect");
    (document.getElementById("b") as HTMLElement).focus();
    expect(send("cut")).toBe(true);
    await Promise.resolve();
    expect(editor.document.items.length).toBe(2);
    // Typing in a field, the field's text is cut, copied and pasted, not the layers.
    (document.getElementById("name") as HTMLElement).focus();
    expect(["copy", "cut", "paste"].map(send)).toEqual([false, false, false]);
    await Promise.resolve();
    expect(editor.document.items.length).toBe(2);
    document.body.innerHTML = "";
  });

  it("gives the timeline's keyframes precedence, and copying layers empties the keyframe clipboard", async () => {
    const { editor, timeline, layerClipboard, calls, registry } = setup();
    editor.amend({ ...editor.document, animation: createProject() });
    timeline.$keyframeClipboard.set([{ trackId: "t" }] as unknown as CopiedKeyframe[]);
    // Still mode has no timeline: the layers are copied, and the keyframe clipboard empties.
    await registry.run("edit.copy");
    expect(layerClipboard.get()?.items.map((i) => i.id)).toEqual(["b"]);
    expect(timeline.$keyframeClipboard.get()).toEqual([]);
    expect(calls).toEqual([]);
    // In a video mode a keyframe selection is copied and cut instead of the selected layers.
    timeline.$previewMode.set("animation");
    timeline.select([{ trackId: "t", keyframeId: "k" }]);
    await registry.run("edit.copy");
    await registry.run("edit.cut");
    expect(calls).toEqual(["copy", "cut"]);
    expect(editor.document.items.map((i) => i.id)).toEqual(["a", "b"]);
    // Paste takes the keyframes while there are any, else the layers.
    await registry.run("edit.paste");
    expect(calls).toEqual(["copy", "cut"]);
    expect(editor.document.items.length).toBe(3);
    timeline.$keyframeClipboard.set([{ trackId: "t" }] as unknown as CopiedKeyframe[]);
    await registry.run("edit.paste");
    expect(calls).toEqual(["copy", "cut", "paste"]);
  });

  it("asks how to time copied animation from another timeline length; cancelling or a change meanwhile pastes nothing", async () => {
    const tracks: AnimationTrack[] = [{ id: "t1", effectId: "b", parameterPath: "plane", keyframes: [{ id: "k1", timestamp: 1, value: 3, interpolation: "linear" }] }];
    const { editor, timeline, registry } = setup();
    editor.amend({ ...editor.document, animation: { ...createProject(), duration: 3, tracks } });
    await registry.run("edit.copy");
    editor.amend({ ...editor.document, animation: { ...editor.document.animation!, duration: 6 } });
    const ask = async () => {
      await registry.run("edit.paste");
      return timeline.$pasteTiming.get()!;
    };
    let prompt = await ask();
    expect(prompt.title).toBe("Paste animation");
    expect(prompt.text).toBe("The copied animation comes from a 3s timeline. This project is 6s.");
    expect(prompt.explanations[1]).toBe("Fit to Timeline scales the copied timing to 6s.");
    prompt.answer(null);
    expect(editor.document.items.length).toBe(2);
    prompt = await ask();
    editor.amend({ ...editor.document, animation: { ...editor.document.animation!, duration: 5 } });
    prompt.answer("fit");
    expect(editor.document.items.length).toBe(2);
    editor.amend({ ...editor.document, animation: { ...editor.document.animation!, duration: 6 } });
    (await ask()).answer("fit");
    expect(timeline.$pasteTiming.get()).toBeNull();
    expect(editor.document.items.length).toBe(3);
    expect(editor.history.current?.label).toBe("Pasted animation");
    expect(editor.document.animation!.tracks[1].keyframes[0].timestamp).toBe(2);
  });
});
