// MIDI and OSC mappings: the binding list's checks and edits, and events mapped to values and
// transport actions (pickup, encoders, discrete ranges, buttons and switches, modes).
import { describe, expect, it } from "vitest";
import { addBinding, bindingsProblem, defaultOscAddress, removeBinding, updateBinding, type ControlBinding } from "../src/control_input/bindings";
import { BAD_BATCH, ControlMapper, type ControlEvent, type TargetState } from "../src/control_input/mapping";
import { controllerGestures } from "../src/control_input/gestures";
import { learnedBinding } from "../src/control_input/learning";
import { TransportQueue, type FiredTransport } from "../src/control_input/transport";
import { validInputSettings } from "../src/control_input/settings";
import {
  addInputRegion,
  InputRegionRuntime,
  keyframeChoice,
  REGION_TEXTS,
  replaceKeyframeWithInput,
  updateInputRegion,
  type InputRegionRequest,
  type KeyframeChoice,
} from "../src/control_input/regions";
import { createProject, type AnimationProject } from "../src/animation/records";
import { regenerateRegion, regionsOf } from "../src/animation/preset_regions";
import type { StackItem } from "../src/document/tree";
import { controllerWrite, parameterTarget } from "../src/control_input/targets";

const fader = (changes: Partial<ControlBinding> = {}): ControlBinding => ({
  id: "b1",
  enabled: true,
  target: { kind: "parameter", effectId: "fx", parameterPath: "amount" },
  range: { min: 0, max: 100, invert: false, discrete: false },
  midi: { channel: 1, message: "cc", number: 7, mode: "absolute" },
  ...changes,
});
const transport = (action: "play" | "playPause", changes: Partial<ControlBinding> = {}): ControlBinding => ({
  id: `t-${action}`,
  enabled: true,
  target: { kind: "transport", action },
  midi: { channel: 1, message: "note", number: 36, mode: "button" },
  osc: { address: `/quorvane/transport/${action}` },
  ...changes,
});
const visibility = (mode: "button" | "switch", invert = false): ControlBinding =>
  fader({ id: "v", target: { kind: "parameter", effectId: "fx", parameterPath: "enabled" }, range: { min: 0, max: 1, invert, discrete: true }, midi: { channel: 1, message: "note", number: 40, mode } });

describe("binding lists", () => {
  it.each<[string, unknown, string | null]>([
    ["a sound list", [fader(), transport("play")], null],
    ["a blank-edged id", [fader({ id: " b1" })], "Binding 1: invalid identity or enabled state."],
    ["a prototype path segment", [fader({ target: { kind: "parameter", effectId: "fx", parameterPath: "a.__proto__" } })], "Binding 1: invalid fixed target or parameter path."],
    ["an index as the first segment", [fader({ target: { kind: "parameter", effectId: "fx", parameterPath: "0.a" } })], "Binding 1: invalid fixed target or parameter path."],
    ["repeated picker choices", [fader({ target: { kind: "parameter", effectId: "fx", parameterPath: "mode", valueOptions: ["a", "a"] } })], "Binding 1: invalid keyframeable picker choices."],
    ["an empty range", [fader({ range: { min: 1, max: 1, invert: false, discrete: false } })], "Binding 1: invalid finite range or discrete bounds."],
    ["fractional discrete bounds", [fader({ range: { min: 0, max: 2.5, invert: false, discrete: true } })], "Binding 1: invalid finite range or discrete bounds."],
    ["a range on a transport action", [transport("play", { range: { min: 0, max: 1, invert: false, discrete: true } })], "Binding 1: transport actions do not accept numeric ranges."],
    ["visibility over 0..2", [fader({ target: { kind: "parameter", effectId: "fx", parameterPath: "enabled" }, range: { min: 0, max: 2, invert: false, discrete: true } })], "Binding 1: visibility requires a binary 0–1 range."],
    ["a note on a fader", [fader({ midi: { channel: 1, message: "note", number: 7, mode: "absolute" } })], "Binding 1: invalid MIDI source, mode or sensitivity."],
    ["an encoder without sensitivity", [fader({ midi: { channel: 1, message: "cc", number: 7, mode: "relative" } })], "Binding 1: invalid MIDI source, mode or sensitivity."],
    ["a fader mode on transport", [transport("play", { midi: { channel: 1, message: "cc", number: 1, mode: "absolute" } })], "Binding 1: invalid MIDI source, mode or sensitivity."],
    ["channel 17", [fader({ midi: { channel: 17, message: "cc", number: 7, mode: "absolute" } })], "Binding 1: invalid MIDI source, mode or sensitivity."],
    ["an OSC pattern", [fader({ osc: { address: "/quorvane/*" } })], "Binding 1: OSC requires an exact address without patterns."],
    ["a repeated id", [fader(), fader({ target: { kind: "parameter", effectId: "fx", parameterPath: "other" } })], "Binding 2: duplicate binding ID."],
    ["two bindings on one target", [fader(), fader({ id: "b2" })], "Binding 2: target is already assigned."],
    ["257 bindings", Array.from({ length: 257 }, (_, i) => fader({ id: `b${i}`, target: { kind: "parameter", effectId: "fx", parameterPath: `p${i}` } })), "Expected at most 256 bindings."],
  ])("%s", (_name, list, problem) => {
    expect(bindingsProblem(list)).toBe(problem);
  });

  it("adds, updates and removes with their labels and refusals", () => {
    const added = addBinding([], fader());
    expect(added.label).toBe("Added control mapping");
    expect(() => addBinding(added.bindings, fader({ id: "b2" }))).toThrow("Binding 2: target is already assigned.");
    expect(updateBinding(added.bindings, "b1", fader())).toBeNull();
    expect(updateBinding(added.bindings, "b1", fader({ enabled: false }))?.label).toBe("Updated control mapping");
    expect(() => updateBinding(added.bindings, "zz", fader())).toThrow("Control mapping is unavailable.");
    expect(() => updateBinding(added.bindings, "b1", fader({ id: "b9" }))).toThrow("A control mapping's identity cannot be changed.");
    expect(removeBinding(added.bindings, "b1")).toEqual({ bindings: [], label: "Removed control mapping" });
    expect(defaultOscAddress(fader())).toBe("/quorvane/controls/b1");
    expect(defaultOscAddress(transport("play"))).toBe("/quorvane/transport/play");
  });
});

const cc = (value: number, number = 7): ControlEvent => ({ kind: "midi", channel: 1, message: "cc", number, value });
const note = (value: number, number = 40): ControlEvent => ({ kind: "midi", channel: 1, message: "note", number, value });
const osc = (address: string, value: number): ControlEvent => ({ kind: "osc", address, value });

// A mapper over one parameter whose value the test holds, refreshed before each batch.
function rig(bindings: ControlBinding[], start: number, target: Partial<TargetState> = {}, mode: "still" | "video" | "live" = "still") {
  const m = new ControlMapper();
  m.setBindings(bindings);
  let value = start;
  const send = (...events: ControlEvent[]) => {
    m.refresh(mode, true, () => ({ min: 0, max: 100, discrete: false, value, ...target }));
    const out = m.map(events);
    for (const u of out.updates) value = u.value;
    return out;
  };
  return { m, send, set: (v: number) => (value = v), get: () => value };
}

describe("mapping events", () => {
  it("a fader at 0 on a parameter at 70 % waits until it passes 70 %, then follows", () => {
    const r = rig([fader()], 70);
    expect(r.send(cc(0), cc(40), cc(80)).updates).toEqual([]);
    expect(r.m.status("b1")).toBe("waiting-for-pickup");
    r.send(cc(90));
    expect(r.get()).toBeCloseTo(90 / 1.27, 6);
    expect(r.m.status("b1")).toBe("active");
    r.send(cc(127));
    expect(r.get()).toBe(100);
  });

  it("a value changed from outside starts pickup again", () => {
    const r = rig([fader()], 0);
    r.send(cc(0), cc(64));
    expect(r.get()).toBeCloseTo(64 / 1.27, 6);
    r.set(10);
    expect(r.send(cc(70)).updates).toEqual([]);
    expect(r.m.status("b1")).toBe("waiting-for-pickup");
  });

  it("an encoder step of +1 at sensitivity 0.5 on 0..10 adds 5 and clamps; 64 does nothing", () => {
    const enc = fader({ range: { min: 0, max: 10, invert: false, discrete: false }, midi: { channel: 1, message: "cc", number: 7, mode: "relative", sensitivity: 0.5 } });
    const r = rig([enc], 3, { max: 10 });
    r.send(cc(65));
    expect(r.get()).toBe(8);
    r.send(cc(65));
    expect(r.get()).toBe(10);
    expect(r.send(cc(64)).updates).toEqual([]);
  });

  it("OSC spans the range, inverted too, and a discrete 0..4 receives 2.6 as 3", () => {
    const discrete = fader({ midi: undefined, osc: { address: "/a" }, range: { min: 0, max: 4, invert: false, discrete: true } });
    const r = rig([discrete], 0, { max: 4, discrete: true });
    r.send(osc("/a", 0.65));
    expect(r.get()).toBe(3);
    const inv = rig([fader({ midi: undefined, osc: { address: "/a" }, range: { min: 0, max: 100, invert: true, discrete: false } })], 0);
    inv.send(osc("/a", 1.7));
    expect(inv.get()).toBe(0);
    inv.send(osc("/a", 0.25));
    expect(inv.get()).toBe(75);
  });

  it("fires transport on a MIDI press and on OSC exactly 1; a switch follows the pressed state", () => {
    expect(rig([transport("play")], 0).send(note(100, 36)).transport).toEqual([]); // nothing plays in still mode
    const r = rig([transport("play")], 0, {}, "live");
    expect(r.send(note(100, 36), note(90, 36), note(0, 36), note(1, 36)).transport).toEqual([{ action: "play" }, { action: "play" }]);
    expect(r.send(osc("/quorvane/transport/play", 0.999)).transport).toEqual([]);
    expect(r.send(osc("/quorvane/transport/play", 1)).transport).toEqual([{ action: "play" }]);
    const s = rig([transport("playPause", { midi: { channel: 1, message: "cc", number: 36, mode: "switch" } })], 0, {}, "video");
    expect(s.send(cc(127, 36), cc(100, 36), cc(0, 36)).transport).toEqual([{ action: "playPause", active: true }, { action: "playPause", active: false }]);
  });

  it("a visibility button toggles on each press; a switch follows the key, inverted when asked", () => {
    const b = rig([visibility("button")], 1, { max: 1, discrete: true });
    b.send(note(100), note(0));
    expect(b.get()).toBe(0);
    b.send(note(100));
    expect(b.get()).toBe(1);
    const s = rig([visibility("switch", true)], 1, { max: 1, discrete: true });
    s.send(note(100));
    expect(s.get()).toBe(0);
    s.send(note(0));
    expect(s.get()).toBe(1);
  });

  it("does nothing to parameters in video mode but still runs transport; blocks a range the target cannot hold and a tracked parameter in live mode", () => {
    const video = rig([fader({ midi: undefined, osc: { address: "/a" } }), transport("play")], 0, {}, "video");
    expect(video.send(osc("/a", 0.5), osc("/quorvane/transport/play", 1))).toEqual({ updates: [], transport: [{ action: "play" }] });
    expect(video.m.status("b1")).toBe("blocked");
    const narrow = rig([fader({ midi: undefined, osc: { address: "/a" } })], 0, { max: 50 });
    expect(narrow.send(osc("/a", 0.5)).updates).toEqual([]);
    const tracked = rig([fader({ midi: undefined, osc: { address: "/a" } })], 0, { tracked: true }, "live");
    expect(tracked.send(osc("/a", 0.5)).updates).toEqual([]);
    expect(tracked.m.status("b1")).toBe("blocked");
    expect(rig([fader({ midi: undefined, osc: { address: "/a" } })], 0, { tracked: true }).send(osc("/a", 0.5)).updates).toHaveLength(1); // still mode edits the document
    const off = rig([fader({ enabled: false, midi: undefined, osc: { address: "/a" } })], 0);
    expect(off.send(osc("/a", 0.5)).updates).toEqual([]);
    expect(off.m.status("b1")).toBe("disabled");
  });

  it("refuses a malformed or oversized batch whole", () => {
    const r = rig([fader()], 0);
    expect(() => r.send(cc(0), { kind: "midi", channel: 0, message: "cc", number: 7, value: 1 })).toThrow(BAD_BATCH);
    expect(() => r.send(osc("/a", NaN))).toThrow(BAD_BATCH);
    expect(() => r.send(...Array.from({ length: 2049 }, () => cc(0)))).toThrow(BAD_BATCH);
  });
});

describe("learning a control", () => {
  const cc = (number: number, value = 64): ControlEvent => ({ kind: "midi", channel: 2, message: "cc", number, value });
  const note = (value: number): ControlEvent => ({ kind: "midi", channel: 3, message: "note", number: 48, value });
  const unmapped = (b: ControlBinding): ControlBinding => ({ ...b, midi: undefined, osc: undefined });
  const encoder = fader({ midi: { channel: 1, message: "cc", number: 7, mode: "relative", sensitivity: 0.5 } });
  it.each<[string, ControlBinding, ControlEvent, ControlBinding["midi"] | null]>([
    ["a fader from a cc", unmapped(fader()), cc(10), { channel: 2, message: "cc", number: 10, mode: "absolute" }],
    ["a fader refuses a note", unmapped(fader()), note(100), null],
    ["an encoder keeps its mode and sensitivity", encoder, cc(11), { channel: 2, message: "cc", number: 11, mode: "relative", sensitivity: 0.5 }],
    ["visibility from a note-on, as a switch", unmapped(visibility("switch")), note(100), { channel: 3, message: "note", number: 48, mode: "switch" }],
    ["visibility keeps a button", visibility("button"), cc(12), { channel: 2, message: "cc", number: 12, mode: "button" }],
    ["a note-off counts for nothing", unmapped(visibility("switch")), note(0), null],
    ["play/pause becomes a switch", unmapped(transport("playPause")), note(1), { channel: 3, message: "note", number: 48, mode: "switch" }],
    ["play becomes a button", unmapped(transport("play")), note(1), { channel: 3, message: "note", number: 48, mode: "button" }],
    ["transport keeps its mode", transport("playPause"), cc(13, 127), { channel: 2, message: "cc", number: 13, mode: "button" }],
  ])("%s", (_, binding, event, midi) => {
    const learned = learnedBinding(binding, event);
    if (midi === null) return expect(learned).toBeNull();
    expect(learned).toEqual({ ...binding, midi });
    expect(bindingsProblem([learned])).toBeNull();
  });

  it("takes an OSC address and keeps the MIDI source beside it", () => {
    const learned = learnedBinding(fader(), { kind: "osc", address: "/desk/fader/1", value: 0.2 });
    expect(learned).toEqual({ ...fader(), osc: { address: "/desk/fader/1" } });
    expect(bindingsProblem([learned])).toBeNull();
  });
});

describe("controller gestures", () => {
  it("share one undo step until 300 ms pass without a move", () => {
    const key = controllerGestures();
    expect([0, 100, 399, 700, 1000.5, 1001].map(key)).toEqual(["controller::1", "controller::1", "controller::1", "controller::2", "controller::3", "controller::3"]);
  });
});

describe("transport actions", () => {
  // A timeline of 10 frames at 10 fps; `calls` records what reached the playback entry.
  function deck(playing: boolean, time: number, loop = false) {
    const state = { playing, time, loop, calls: [] as string[] };
    const queue = new TransportQueue(() => ({
      playing: () => state.playing,
      play: () => {
        state.calls.push("play");
        state.playing = true;
      },
      pause: () => {
        state.calls.push("pause");
        state.playing = false;
      },
      time: () => state.time,
      frameRate: () => 10,
      frames: () => 10,
      seek: (t) => {
        state.calls.push(`seek ${t}`);
        state.time = t;
      },
      loop: () => state.loop,
      setLoop: (on) => void (state.loop = on),
    }));
    return { state, push: (...fired: FiredTransport[]) => queue.push(fired) };
  }

  it.each<[string, FiredTransport[], boolean, number, string[], boolean]>([
    ["playPause toggles", [{ action: "playPause" }], false, 0.3, ["play"], true],
    ["a playPause switch follows its key", [{ action: "playPause", active: true }], true, 0.3, [], true],
    ["play while playing does nothing", [{ action: "play" }], true, 0.3, [], true],
    ["stop rewinds", [{ action: "stop" }], true, 0.3, ["pause", "seek 0"], false],
    ["end keeps playing from the last frame", [{ action: "end" }], true, 0.3, ["pause", "seek 0.9", "play"], true],
    ["start keeps a stopped deck stopped", [{ action: "start" }], false, 0.3, ["seek 0"], false],
    ["next frame stops and steps from the rounded frame", [{ action: "nextFrame" }], true, 0.34, ["pause", "seek 0.4"], false],
    ["next frame stays on the last", [{ action: "nextFrame" }], false, 0.9, ["seek 0.9"], false],
    ["previous frame stays on the first", [{ action: "previousFrame" }], false, 0.04, ["seek 0"], false],
    ["a pause cancels a play still waiting", [{ action: "play" }, { action: "pause" }], false, 0, [], false],
  ])("%s", (_name, fired, playing, time, calls, after) => {
    const d = deck(playing, time);
    d.push(...fired);
    expect(d.state.calls).toEqual(calls);
    expect(d.state.playing).toBe(after);
  });

  it("loop toggles, or follows a switch", () => {
    const d = deck(false, 0, true);
    d.push({ action: "loop" });
    expect(d.state.loop).toBe(false);
    d.push({ action: "loop", active: false }, { action: "loop", active: true });
    expect(d.state.loop).toBe(true);
  });
});

describe("input settings", () => {
  it.each<[unknown, boolean]>([
    [{ connected: true, enabled: true, oscPort: 9000 }, true],
    [{ connected: true, enabled: false, midiDevice: { id: "17", name: "Desk" } }, true],
    [{ connected: false, enabled: false }, true],
    [{ connected: true, enabled: true }, false], // connected to nothing
    [{ connected: true, enabled: true, oscPort: 0 }, false],
    [{ connected: true, enabled: true, midiDevice: { id: "" } }, false],
    [{ connected: true, enabled: true, midiDevice: { id: "1", name: "a\nb" } }, false],
    [{ connected: "yes", enabled: true, oscPort: 9000 }, false],
  ])("%j is %s", (settings, valid) => {
    expect(validInputSettings(settings)).toBe(valid);
  });
});

describe("input regions", () => {
  const glow = { id: "g", kind: "effect", type: "surface", name: "Glow", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: { effectType: "glow", softness: 0.5, radius: 10 } } as unknown as StackItem;
  const items = [glow];
  const project = createProject("A", 2, 10);
  let n = 0;
  const uuid = () => `u${++n}`;
  const midi = (changes: Partial<InputRegionRequest> = {}): InputRegionRequest => ({ kind: "midi", effectId: "g", parameterPath: "softness", input: { source: { channel: 1, message: "cc", number: 7, mode: "absolute" } }, ...changes });
  const osc = (address: string, inputRange?: { min: number; max: number }): InputRegionRequest => ({ kind: "osc", effectId: "g", parameterPath: "softness", input: { source: { address, ...(inputRange ? { inputRange } : {}) } } });

  it.each<[string, "live" | "still", AnimationProject | null, InputRegionRequest, string]>([
    ["outside Live mode", "still", project, midi(), REGION_TEXTS.liveOnly],
    ["without a timeline", "live", null, midi(), REGION_TEXTS.duration],
    ["a missing parameter", "live", project, midi({ parameterPath: "nothing" }), REGION_TEXTS.target],
    ["a range past the parameter's", "live", project, midi({ input: { source: { channel: 1, message: "cc", number: 7, mode: "absolute" }, range: { min: 0, max: 2, invert: false, discrete: false } } }), REGION_TEXTS.midiRange],
    ["a discrete range on a continuous parameter", "live", project, { ...osc("/quorvane/controls/a"), input: { source: { address: "/quorvane/controls/a" }, range: { min: 0, max: 1, invert: false, discrete: true } } }, REGION_TEXTS.oscRange],
    ["a note on a fader", "live", project, midi({ input: { source: { channel: 1, message: "note", number: 7, mode: "absolute" } } }), "Invalid MIDI source, mode or sensitivity."],
    ["an address outside the controls", "live", project, osc("/1/fader1"), REGION_TEXTS.oscAddress],
    ["bounds that do not increase", "live", project, osc("/quorvane/controls/a", { min: 1, max: 1 }), REGION_TEXTS.oscBounds],
  ])("refuses %s", (_name, mode, p, req, text) => {
    expect(() => addInputRegion(p, items, mode, req, uuid)).toThrow(text);
  });

  it("spans the timeline on a track of its own, refuses a second input on the parameter, and never moves", () => {
    const added = addInputRegion(project, items, "live", midi(), uuid);
    const [region] = regionsOf(added.project);
    expect(added.label).toBe("Added MIDI input region");
    expect(region).toMatchObject({ id: added.regionId, presetType: "midi-input", startTime: 0, endTime: 2, baselineValue: 0.5, parameterRange: { min: 0, max: 1 } });
    expect([region.id, region.trackId]).toEqual([expect.stringMatching(/^preset-input-u\d+$/), expect.stringMatching(/^track-input-u\d+$/)]);
    expect(() => addInputRegion(added.project, items, "live", osc("/quorvane/controls/a"), uuid)).toThrow(REGION_TEXTS.overlap);
    expect(() => regenerateRegion(added.project, region.id, { startTime: 0.5 })).toThrow(REGION_TEXTS.fixed);
    const updated = updateInputRegion(added.project, items, region.id, { source: { channel: 2, message: "cc", number: 9, mode: "relative", sensitivity: 0.5 } });
    expect([updated.label, regionsOf(updated.project)[0].midiInput]).toEqual(["Updated MIDI input region", { source: { channel: 2, message: "cc", number: 9, mode: "relative", sensitivity: 0.5 }, range: { min: 0, max: 1, invert: false, discrete: false } }]);
    expect(() => updateInputRegion(added.project, items, "nope", { source: { address: "/quorvane/controls/a" } })).toThrow(REGION_TEXTS.unknown);
  });

  it("overrides the shown value once the controller takes over; OSC arrives in the region's bounds", () => {
    const withMidi = addInputRegion(project, items, "live", midi(), uuid).project;
    const both = addInputRegion(withMidi, items, "live", { ...osc("/quorvane/controls/r", { min: 0, max: 200 }), parameterPath: "radius", input: { source: { address: "/quorvane/controls/r", inputRange: { min: 0, max: 200 } }, range: { min: 0, max: 40, invert: false, discrete: false } } }, uuid).project;
    const runtime = new InputRegionRuntime();
    runtime.setProject(both);
    const cc = (value: number): ControlEvent => ({ kind: "midi", channel: 1, message: "cc", number: 7, value });
    // The fader at 0 waits below the shown 0.5; crossing it picks it up.
    expect(runtime.map([cc(0)], items)).toBe(false);
    expect(runtime.overrides().size).toBe(0);
    runtime.map([cc(127), { kind: "osc", address: "/quorvane/controls/r", value: 100 }], items);
    expect(runtime.overrides()).toEqual(new Map([["g", new Map<string, unknown>([["softness", 1], ["radius", 20]])]]));
    runtime.clear();
    expect(runtime.overrides().size).toBe(0);
    runtime.setProject(null);
    expect(runtime.hasDrivers).toBe(false);
  });

  it("drives visibility with a flag, as the layer's switch takes it", () => {
    const note = (value: number): ControlEvent => ({ kind: "midi", channel: 1, message: "note", number: 40, value });
    const region = addInputRegion(project, items, "live", midi({ parameterPath: "enabled", input: { source: { channel: 1, message: "note", number: 40, mode: "switch" } } }), uuid).project;
    const runtime = new InputRegionRuntime();
    runtime.setProject(region);
    // Held down on a shown layer changes nothing; released, it hides the layer, pressed again shows it.
    runtime.map([note(100), note(0)], items);
    expect(runtime.overrides()).toEqual(new Map([["g", new Map([["enabled", false]])]]));
    runtime.map([note(100)], items);
    expect(runtime.overrides()).toEqual(new Map([["g", new Map([["enabled", true]])]]));
  });
});

describe("picker and colour-channel targets", () => {
  const flare = (changes: Record<string, unknown> = {}) =>
    ({ id: "f", kind: "effect", type: "surface", name: "Flare", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: { effectType: "lens_flare", sourceMode: "highlights", tint: "#336699", intensity: 0.5, ...changes } }) as unknown as StackItem;
  const SOURCES = ["auto", "highlights", "anchor_and_highlights"];

  it.each<[string, Record<string, unknown>, string, Partial<ReturnType<typeof parameterTarget>> | null]>([
    ["a picker: its choices' positions", {}, "sourceMode", { kind: "option", min: 0, max: 2, discrete: true, value: 1, options: SOURCES }],
    ["a picker holding no choice of its own", { sourceMode: "gone" }, "sourceMode", null],
    ["the sub-effect switch", {}, "effectType", null],
    ["a colour's red in bytes", {}, "tint.$red", { kind: "number", min: 0, max: 255, discrete: true, value: 0x33 }],
    ["alpha of a colour with alpha", { tint: [10, 20, 30, 51] }, "tint.$alpha", { min: 0, max: 1, discrete: false, value: 0.2 }],
    ["alpha of a colour without", {}, "tint.$alpha", null],
    ["a channel of no colour", { tint: 3 }, "tint.$green", null],
  ])("describes %s", (_name, changes, path, want) => {
    const t = parameterTarget([flare(changes)], "f", path);
    if (want === null) expect(t).toBeNull();
    else expect(t).toMatchObject(want);
  });

  it("revises the descriptor when the label, bounds or choices change", () => {
    const a = parameterTarget([flare()], "f", "sourceMode")!.revision;
    expect(parameterTarget([flare({ sourceMode: "auto" })], "f", "sourceMode")!.revision).toBe(a); // only the value moved
    expect(parameterTarget([flare()], "f", "tint.$red")!.revision).not.toBe(parameterTarget([flare()], "f", "tint.$green")!.revision);
    expect(parameterTarget([flare()], "f", "intensity")!.revision).not.toBe(a);
  });

  it.each<[string, string, number, unknown[] | undefined, { path: string; value: unknown } | null]>([
    ["a picker's choice at the rounded position", "sourceMode", 1.6, undefined, { path: "sourceMode", value: "anchor_and_highlights" }],
    ["the mapping's own choices first", "sourceMode", 0, ["highlights", "auto", "anchor_and_highlights"], { path: "sourceMode", value: "highlights" }],
    ["a position past the picker", "sourceMode", 3, undefined, null],
    ["a channel into its colour, in the colour's form", "tint.$green", 255, undefined, { path: "tint", value: "#33ff99" }],
    ["a number as it is", "intensity", 0.25, undefined, { path: "intensity", value: 0.25 }],
  ])("writes %s", (_name, path, value, own, want) => {
    const item = flare() as Extract<StackItem, { kind: "effect" }>;
    const t = parameterTarget([item], "f", path)!;
    expect(controllerWrite(item.parameters, path, t, value, own as never)).toEqual(want);
  });

  it("maps a fader over a picker's positions, and a mapping with other choices than the picker's is blocked", () => {
    const picker = fader({ target: { kind: "parameter", effectId: "f", parameterPath: "sourceMode", valueOptions: SOURCES }, range: { min: 0, max: 2, invert: false, discrete: true }, midi: undefined, osc: { address: "/quorvane/controls/s" } });
    const mapper = new ControlMapper();
    mapper.setBindings([picker]);
    mapper.refresh("still", true, () => parameterTarget([flare()], "f", "sourceMode"));
    expect(mapper.map([{ kind: "osc", address: "/quorvane/controls/s", value: 1 }]).updates.map((u) => u.value)).toEqual([2]);
    mapper.setBindings([{ ...picker, target: { ...picker.target, valueOptions: ["auto", "highlights"] } as never }]);
    mapper.refresh("still", true, () => parameterTarget([flare()], "f", "sourceMode"));
    expect(mapper.status("b1")).toBe("blocked");
  });

  it("an input region on a picker keeps its choices and overrides with the chosen one", () => {
    const project = createProject("A", 2, 10);
    const items = [flare()];
    const req: InputRegionRequest = { kind: "osc", effectId: "f", parameterPath: "sourceMode", input: { source: { address: "/quorvane/controls/p" } } };
    expect(() => addInputRegion(project, items, "live", { ...req, options: ["auto", "highlights"] })).toThrow(REGION_TEXTS.target);
    const added = addInputRegion(project, items, "live", { ...req, options: SOURCES });
    expect(regionsOf(added.project)[0]).toMatchObject({ controlValueOptions: SOURCES, parameterRange: { min: 0, max: 2 }, baselineValue: 1 });
    const runtime = new InputRegionRuntime();
    runtime.setProject(added.project);
    runtime.map([{ kind: "osc", address: "/quorvane/controls/p", value: 0 }], items);
    expect(runtime.overrides()).toEqual(new Map([["f", new Map([["sourceMode", "auto"]])]]));
  });
});

describe("replacing a keyframe with an input region", () => {
  const glow = { id: "g", kind: "effect", type: "surface", name: "Glow", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: { effectType: "glow", softness: 0.5, radius: 10 } } as unknown as StackItem;
  const items = [glow];
  const key = (id: string, timestamp: number, value: number, presetInstanceId?: string) => ({ id, timestamp, value, interpolation: "linear" as const, ...(presetInstanceId ? { presetInstanceId } : {}) });
  // Softness keyframed by hand at 0.5 s and 1.5 s; radius has one keyframe a preset region owns.
  const project: AnimationProject = {
    ...createProject("A", 2, 10),
    tracks: [
      { id: "soft", effectId: "g", parameterPath: "softness", keyframes: [key("k1", 0.5, 0.2), key("k2", 1.5, 0.8)] },
      { id: "rad", effectId: "g", parameterPath: "radius", keyframes: [key("kp", 1, 20, "preset-1")] },
    ],
  };
  const choice: KeyframeChoice = { trackId: "soft", keyframeId: "k1", effectId: "g", parameterPath: "softness" };
  const midi = { kind: "midi" as const, input: { source: { channel: 1, message: "cc" as const, number: 7, mode: "absolute" as const } } };
  const osc = { kind: "osc" as const, input: { source: { address: "/quorvane/controls/k" } } };
  const retracked = (changes: object) => ({ ...project, tracks: project.tracks.map((t) => (t.id === "soft" ? { ...t, ...changes } : t)) });

  it.each<[string, readonly { trackId: string; keyframeId: string }[]]>([
    ["nothing selected", []],
    ["two keyframes", [{ trackId: "soft", keyframeId: "k1" }, { trackId: "soft", keyframeId: "k2" }]],
    ["a keyframe a preset region owns", [{ trackId: "rad", keyframeId: "kp" }]],
    ["a keyframe that is gone", [{ trackId: "soft", keyframeId: "k9" }]],
  ])("asks for a manual keyframe with %s", (_name, selection) => {
    expect(() => keyframeChoice(project, selection)).toThrow(REGION_TEXTS.chooseKeyframe);
  });

  it("removes just that keyframe and puts the region on its track, as one edit", () => {
    expect(keyframeChoice(project, [{ trackId: "soft", keyframeId: "k1" }])).toEqual(choice);
    const edit = replaceKeyframeWithInput(project, items, "live", choice, midi, () => "u1");
    expect(edit.label).toBe("Replaced keyframe with MIDI input");
    expect(edit.project.tracks.map((t) => [t.id, t.keyframes.map((k) => k.id)])).toEqual([["soft", ["k2"]], ["rad", ["kp"]]]);
    expect(regionsOf(edit.project)).toEqual([expect.objectContaining({ id: edit.regionId, trackId: "soft", presetType: "midi-input", startTime: 0, endTime: 2 })]);
    // The track's only keyframe replaced: the track stays for the region.
    const alone = retracked({ keyframes: [key("k1", 0.5, 0.2)] });
    const osced = replaceKeyframeWithInput(alone, items, "live", choice, osc, () => "u2");
    expect([osced.label, osced.project.tracks[0]]).toEqual(["Replaced keyframe with OSC input", expect.objectContaining({ id: "soft", keyframes: [] })]);
    expect(regionsOf(osced.project)[0]).toMatchObject({ trackId: "soft", oscInput: { source: { address: "/quorvane/controls/k" } } });
  });

  it.each<[string, AnimationProject | null, "live" | "still", string]>([
    ["the track removed", { ...project, tracks: project.tracks.filter((t) => t.id !== "soft") }, "live", REGION_TEXTS.trackChanged],
    ["the track now driving another parameter", retracked({ parameterPath: "radius" }), "live", REGION_TEXTS.trackChanged],
    ["the keyframe deleted meanwhile", retracked({ keyframes: [key("k2", 1.5, 0.8)] }), "live", REGION_TEXTS.chooseKeyframe],
    ["the keyframe taken over by a preset region", retracked({ keyframes: [key("k1", 0.5, 0.2, "preset-2")] }), "live", REGION_TEXTS.chooseKeyframe],
    ["the timeline gone", null, "live", REGION_TEXTS.chooseKeyframe],
    ["Live mode left", project, "still", REGION_TEXTS.liveOnly],
  ])("refuses to confirm with %s, changing nothing", (_name, p, mode, text) => {
    expect(() => replaceKeyframeWithInput(p, items, mode, choice, midi)).toThrow(text);
  });

  it("refuses a second input on the parameter", () => {
    const held = addInputRegion(project, items, "live", { ...osc, effectId: "g", parameterPath: "softness" }, () => "u3").project;
    expect(() => replaceKeyframeWithInput(held, items, "live", choice, midi)).toThrow(REGION_TEXTS.overlap);
  });
});
