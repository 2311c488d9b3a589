// External control in the booted page against the fake backend: a MIDI session started from the
// panel's choices records its connection, enables control after a discard boundary, and a
// learned fader moves its slider; transport mappings drive playback; control goes off when
// the document is replaced, when the session fails, and when the user stops input.
import { beforeEach, describe, expect, it } from "vitest";
import type { EffectItem } from "../src/document/tree";
import { bootWithPicture, freshPage } from "./booted_page";
import { settle } from "./fake_backend";

beforeEach(freshPage);

type Event = { kind: "midi"; channel: number; message: "cc" | "note"; number: number; value: number } | { kind: "osc"; address: string; value: number };

async function session() {
  const { services, actions } = await bootWithPicture();
  const { installFakeBackend } = await import("./fake_backend");
  const backend = installFakeBackend();
  let sequence = 0;
  let queued: { sequence: number; event: Event }[] = [];
  let generation = 0;
  let status = { sessionId: "s1", running: true, midiPortId: "42" as string | null, oscPort: null as number | null, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null as string | null };
  backend.on("list_control_midi_ports", () => [{ id: "42", name: "Desk:out" }]);
  backend.on("get_control_input_status", () => ({ ...status, sessionId: null, running: false }));
  backend.on("start_control_input", (call) => {
    const { config } = call.body as { config: { midiPortId: string | null; oscPort: number | null } };
    return (status = { ...status, ...config });
  });
  backend.on("stop_control_input", () => ({ ...status, running: false }));
  backend.on("discard_control_input_events", () => {
    queued = [];
    return ++generation;
  });
  backend.on("poll_control_input", () => {
    const events = queued;
    queued = [];
    return { sessionId: "s1", generation, status, events };
  });
  const control = await import("../src/control_actions");
  await actions.addEffect("surface.glow");
  await settle();
  const layer = services.editor.document.items[0] as EffectItem;
  const send = async (...events: Event[]) => {
    queued.push(...events.map((event) => ({ sequence: ++sequence, event })));
    await control.controlInput.poll();
    await settle();
  };
  return { services, actions, control, backend, layer, send, fail: (error: string) => (status = { ...status, running: false, error }) };
}

const cc = (value: number): Event => ({ kind: "midi", channel: 1, message: "cc", number: 7, value });
const softness = (services: Awaited<ReturnType<typeof session>>["services"]) => (services.editor.document.items[0] as EffectItem).parameters.softness;

describe("external control", () => {
  it("starts MIDI input, learns a fader and follows it once picked up, as one undo step per gesture", async () => {
    const { services, control, layer, send } = await session();
    await control.refreshMidiPorts();
    await control.startControlInput({ midiPortId: "42" });
    expect(services.editor.document.controlInput).toEqual({ connected: true, enabled: true, midiDevice: { id: "42", name: "Desk:out" } });
    expect(control.$control.get()).toBe("enabled");

    control.learnControl(layer.id, "softness");
    await send(cc(3));
    const binding = services.editor.document.controlBindings!.find((b) => b.midi);
    expect(binding?.midi).toEqual({ channel: 1, message: "cc", number: 7, mode: "absolute" });
    expect(services.editor.$historyState.get().undoLabel).toBe("Assigned MIDI input");
    expect(control.bindingStatuses().get(binding!.id)).toBe("waiting-for-pickup");

    // Softness sits at 0.55: a fader at 0 waits; passing the value picks it up.
    await send(cc(0), cc(10));
    expect(softness(services)).toBe(0.55);
    await send(cc(127));
    expect(softness(services)).toBe(1);
    await send(cc(0));
    expect(softness(services)).toBe(0);
    expect(control.bindingStatuses().get(binding!.id)).toBe("active");
    expect(services.editor.$historyState.get().undoLabel).toBe("Controller adjustment");
    // One gesture: a single undo brings 0.55 back.
    services.editor.undo();
    expect(softness(services)).toBe(0.55);

    // A dialog or a learn pauses control without switching it off; moves meanwhile pass by.
    expect(control.controlPausedText()).toBeNull();
    services.$dialog.set("help");
    expect(control.controlPausedText()).toBe("Control paused temporarily");
    await send(cc(127));
    expect(softness(services)).toBe(0.55);
    services.$dialog.set(null);
    control.learnMidi(binding!.id);
    expect(control.controlPausedText()).toBe("Control paused temporarily");
    control.cancelLearning();
    expect([control.controlPausedText(), control.$control.get()]).toEqual([null, "enabled"]);
  });

  it("refuses to enable control without a healthy session, and switches it off on a reset, a failure and a stop", async () => {
    const { services, control, send, fail } = await session();
    await expect(control.enableControl()).rejects.toThrow("Enable healthy MIDI or OSC input before applying mappings");
    expect(control.controlHint()).toBe("Connect an input to enable control.");

    await control.startControlInput({ midiPortId: "42" });
    expect(control.$control.get()).toBe("enabled");
    control.addTransportMapping("stop");
    control.learnMidi(services.editor.document.controlBindings![0].id);
    services.editor.reset({ ...services.editor.document }, "Opened project", "project_opened");
    expect([control.$control.get(), control.$learning.get()]).toEqual(["off", null]);
    expect(services.editor.document.controlInput?.enabled).toBe(true); // the choice stays

    await control.setControlEnabled(true);
    expect(control.$control.get()).toBe("enabled");
    fail("Selected MIDI input disconnected; refresh and reselect it.");
    await send();
    expect(control.$control.get()).toBe("off");
    expect(control.controlInput.$state.get()).toBe("error");

    await control.startControlInput({ midiPortId: "42" });
    control.stopControlInput();
    expect(services.editor.document.controlInput).toMatchObject({ connected: false, enabled: false });
  });

  it("runs transport mappings from OSC in Video mode and ignores a value short of 1", async () => {
    const { services, control, send } = await session();
    services.playback.setPreviewMode("animation");
    await settle();
    control.addTransportMapping("end");
    control.addTransportMapping("previousFrame");
    expect(services.editor.$historyState.get().undoLabel).toBe("Added control mapping");
    await control.startControlInput({ oscPort: 9000 });
    const project = services.editor.document.animation!;
    await send({ kind: "osc", address: "/quorvane/transport/end", value: 0.999 });
    expect(services.timeline.time).toBe(0);
    await send({ kind: "osc", address: "/quorvane/transport/end", value: 1 }, { kind: "osc", address: "/quorvane/transport/previousFrame", value: 1 });
    const frames = Math.ceil(project.duration * project.frameRate);
    expect(services.timeline.time).toBeCloseTo((frames - 2) / project.frameRate, 6);
  });

  it("learns MIDI from a parameter's menu, with its refusals, keeping the mapping's OSC address", async () => {
    const { services, control, layer, send } = await session();
    const { MENU_LEARN_REFUSALS: refused } = control;
    control.mapToOsc(layer.id, "softness");
    const address = services.editor.document.controlBindings![0].osc!.address;
    await control.startControlInput({ oscPort: 9000 });
    expect(control.learnMidiFromMenu(layer.id, "softness")).toBe(refused.input);
    await control.startControlInput({ midiPortId: "42" });
    expect(control.learnMidiFromMenu(layer.id, "blendMode")).toBe(refused.target);
    services.playback.setPreviewMode("animation");
    expect(control.learnMidiFromMenu(layer.id, "softness")).toBe(refused.mode);
    services.playback.setPreviewMode("still");

    expect(control.parameterMenuEntries(layer.id, "softness").map((e) => e.label)).toEqual(["Learn MIDI input"]);
    control.parameterMenuEntries(layer.id, "softness")[0].run!();
    expect(control.parameterMenuEntries(layer.id, "softness").map((e) => e.label)).toEqual(["Cancel MIDI Learn"]);
    await send({ kind: "osc", address: "/quorvane/controls/other", value: 0.5 }, { kind: "midi", channel: 2, message: "note", number: 5, value: 90 }, { kind: "midi", channel: 2, message: "cc", number: 9, value: 4 });
    const [binding] = services.editor.document.controlBindings!;
    expect([binding.osc?.address, binding.midi]).toEqual([address, { channel: 2, message: "cc", number: 9, mode: "absolute" }]);
    expect(services.editor.$historyState.get().undoLabel).toBe("Assigned MIDI input");
    expect(control.parameterMenuEntries(layer.id, "softness").map((e) => e.label)).toEqual(["Relearn MIDI input"]);

    services.editor.reset({ ...services.editor.document, source: null });
    expect(control.learnMidiFromMenu(layer.id, "softness")).toBe(refused.closed);
  });

  it("learns an input region from the menu in Live mode, whose fader overrides the shown value and leaves the document alone", async () => {
    const { services, control, layer, send } = await session();
    const { $inputOverrides } = await import("../src/control_input/live_overrides");
    const { shownStack } = await import("../src/services");
    services.playback.setPreviewMode("realtime");
    await settle();
    await control.startControlInput({ midiPortId: "42" });
    expect(control.learnMidiFromMenu(layer.id, "softness")).toBeNull();
    await send(cc(70));
    const [region] = services.editor.document.animation!.presetInstances as { presetType: string; midiInput: unknown }[];
    expect(region).toMatchObject({ presetType: "midi-input", midiInput: { source: { channel: 1, message: "cc", number: 7, mode: "absolute" } } });
    expect(services.editor.$historyState.get().undoLabel).toBe("Assigned MIDI input");
    await send(cc(70), cc(127));
    expect($inputOverrides.get()?.get(layer.id)?.get("softness")).toBe(1);
    expect(softness(services)).toBe(0.55);
    expect((shownStack(services.editor.document, services.timeline)[0] as EffectItem).parameters.softness).toBe(1);
    // A new OSC mapping made in Live mode is a region too; the parameter already has one.
    control.mapToOsc(layer.id, "softness");
    expect(services.editor.document.animation!.presetInstances).toHaveLength(1);
    control.mapToOsc(layer.id, "radius");
    expect(services.editor.document.animation!.presetInstances.map((r) => (r as { presetType: string }).presetType)).toEqual(["midi-input", "osc-input"]);
    expect(services.editor.$historyState.get().undoLabel).toBe("Added OSC input region");
    await settle();
    const rows = [...document.querySelectorAll<HTMLElement>("[data-input-region]")];
    expect(rows.map((r) => r.textContent)).toEqual([expect.stringContaining("Softness · MIDI input"), expect.stringContaining("Radius · OSC input")]);
    control.removeInputRegion(rows[1].dataset.inputRegion!);
    expect(services.editor.document.animation!.presetInstances).toHaveLength(1);
    expect(services.editor.$historyState.get().undoLabel).toBe("Deleted preset region");
    services.playback.setPreviewMode("still");
    expect($inputOverrides.get()).toBeNull();
  });

  it("replaces a chosen keyframe with a learned MIDI region or an OSC region, each one undo step, refusing a changed track", async () => {
    const { services, control, backend, layer, send } = await session();
    const { keyframeParameter } = await import("../src/animation_actions");
    const { REGION_TEXTS } = await import("../src/control_input/regions");
    const button = (id: string) => document.querySelector<HTMLButtonElement>(`[data-testid="keyframe-replace-${id}"]`);
    const notices = () => backend.callsOf("log_from_frontend").map((c) => (c.body as { record: { message: string } }).record.message);
    const tracks = () => services.editor.document.animation!.tracks.map((t) => [t.parameterPath, t.keyframes.length]);
    const regions = () => services.editor.document.animation!.presetInstances as { presetType: string; trackId: string }[];
    services.playback.setPreviewMode("realtime");
    await control.startControlInput({ midiPortId: "42" });
    expect(control.replaceKeyframeWithMidi()).toBe(REGION_TEXTS.chooseKeyframe);

    keyframeParameter(layer.id, "softness", 0.3);
    await settle();
    const track = services.editor.document.animation!.tracks[0];
    button("midi")!.click();
    await settle();
    expect([button("midi")!.textContent, button("midi")!.title]).toEqual(["Cancel MIDI Learn", "Move one fader or knob now…"]);
    await send(cc(70));
    expect([tracks(), regions()]).toEqual([[["softness", 0]], [expect.objectContaining({ presetType: "midi-input", trackId: track.id })]]);
    expect(services.editor.$historyState.get().undoLabel).toBe("Replaced keyframe with MIDI input");
    expect(notices()).toContain("MIDI assigned.");
    services.editor.undo();
    expect([tracks(), regions()]).toEqual([[["softness", 1]], []]);
    services.editor.redo();
    expect(regions()).toHaveLength(1);
    // A keyframe on a parameter a region already drives is refused before any learning.
    keyframeParameter(layer.id, "softness", 0.4);
    expect(control.replaceKeyframeWithMidi()).toBe(REGION_TEXTS.overlap);
    expect(control.$learning.get()).toBeNull();
    services.editor.undo();

    // Chosen, then its track deleted and keyframed anew before the controller moves: nothing is replaced.
    keyframeParameter(layer.id, "radius", 12);
    expect(control.replaceKeyframeWithMidi()).toBeNull();
    const { removeSelectedKeyframes } = await import("../src/animation_actions");
    removeSelectedKeyframes();
    keyframeParameter(layer.id, "radius", 14);
    const before = services.editor.document;
    await send(cc(20));
    expect(notices()).toContain(REGION_TEXTS.trackChanged);
    expect(services.editor.document).toBe(before);

    // OSC needs no learning: the new keyframe gives way at once to an address of its own.
    await settle();
    button("osc")!.click();
    expect(regions().map((r) => r.presetType)).toEqual(["midi-input", "osc-input"]);
    expect(tracks()).toEqual([["softness", 0], ["radius", 0]]);
    expect(services.editor.$historyState.get().undoLabel).toBe("Replaced keyframe with OSC input");
    expect(services.editor.document.animation!.presetInstances[1]).toMatchObject({ oscInput: { source: { address: expect.stringMatching(/^\/quorvane\/controls\/control-/) } } });
    await settle();
    expect(button("osc")).toBeNull();

    // Learning from a parameter's menu replaces the selected keyframe only when it is that parameter's.
    keyframeParameter(layer.id, "angle", 30);
    control.learnMidiFromMenu(layer.id, "intensity");
    await send({ kind: "midi", channel: 1, message: "cc", number: 8, value: 5 });
    expect(services.editor.$historyState.get().undoLabel).toBe("Assigned MIDI input");
    services.timeline.seek(0.5, services.editor.document.animation!.duration);
    keyframeParameter(layer.id, "angle", 40);
    control.parameterMenuEntries(layer.id, "angle")[0].run!();
    await send({ kind: "midi", channel: 1, message: "cc", number: 9, value: 5 });
    expect(services.editor.$historyState.get().undoLabel).toBe("Replaced keyframe with MIDI input");
    expect(tracks().find(([path]) => path === "angle")).toEqual(["angle", 1]);
  });

  it("a MIDI button mapped to a layer's visibility toggles it on each press", async () => {
    const { services, control, layer, send } = await session();
    const visibility = { id: "v", enabled: true, target: { kind: "parameter" as const, effectId: layer.id, parameterPath: "enabled" }, range: { min: 0, max: 1, invert: false, discrete: true }, midi: { channel: 1, message: "note" as const, number: 40, mode: "button" as const } };
    expect(control.keepBinding(visibility)).toBe(true);
    expect(control.bindingLabel(visibility)).toBe(`${layer.name} / Visibility`);
    await control.startControlInput({ midiPortId: "42" });
    const note = (value: number): Event => ({ kind: "midi", channel: 1, message: "note", number: 40, value });
    const shown = () => (services.editor.document.items[0] as EffectItem).enabled;
    await send(note(100), note(0));
    expect(shown()).toBe(false);
    await send(note(90));
    expect(shown()).toBe(true);
  });

  it("maps a picker to OSC with its choices, and a colour channel, each move writing the parameter's own form", async () => {
    const { services, actions, control, send } = await session();
    await actions.addEffect("surface.lens_flare");
    await settle();
    const flare = services.editor.document.items.find((i) => i.kind === "effect" && i.parameters.effectType === "lens_flare") as EffectItem;
    control.mapToOsc(flare.id, "sourceMode");
    const [picker] = services.editor.document.controlBindings!;
    expect(picker.target).toMatchObject({ parameterPath: "sourceMode", valueOptions: ["auto", "highlights", "anchor_and_highlights"] });
    const red = { id: "r", enabled: true, target: { kind: "parameter" as const, effectId: flare.id, parameterPath: "tint.$red" }, range: { min: 0, max: 255, invert: false, discrete: true }, osc: { address: "/quorvane/controls/r" } };
    expect(control.keepBinding(red)).toBe(true);
    expect(control.bindingLabel(red)).toBe(`${flare.name} / Tint / Red`);
    await control.startControlInput({ oscPort: 9000 });
    await control.enableControl();
    await send({ kind: "osc", address: picker.osc!.address, value: 1 }, { kind: "osc", address: "/quorvane/controls/r", value: 0 });
    const now = services.editor.document.items.find((i) => i.id === flare.id) as EffectItem;
    expect([now.parameters.sourceMode, now.parameters.tint]).toEqual(["anchor_and_highlights", "#00ffff"]);

    // While input runs the tint maps channel by channel from its panel; a colour without alpha has no alpha to map.
    expect(services.editor.document.selectedEffectId).toBe(flare.id);
    const channelMenu = async () => {
      document.querySelector<HTMLButtonElement>('[data-channel-map="tint"]')!.click();
      await settle();
      return [...document.querySelectorAll<HTMLButtonElement>(".row-menu button")];
    };
    const entries = await channelMenu();
    expect(entries.map((b) => b.textContent)).toEqual(["Map Red to OSC", "Learn Red from a controller", "Map Green to OSC", "Learn Green from a controller", "Map Blue to OSC", "Learn Blue from a controller"]);
    entries[2].click();
    await settle();
    const green = services.editor.document.controlBindings!.find((b) => b.target.kind === "parameter" && b.target.parameterPath === "tint.$green");
    expect(green && control.bindingLabel(green)).toBe(`${flare.name} / Tint / Green`);
    (await channelMenu())[5].click();
    expect(control.$learning.get()?.key).toBe(`${flare.id}::tint.$blue`);
    await settle();
    expect((await channelMenu())[5].textContent).toBe("Cancel MIDI Learn");
  });

  it("edits and removes a mapping, each an undo step", async () => {
    const { services, control } = await session();
    control.addTransportMapping("loop");
    const [b] = services.editor.document.controlBindings!;
    expect(control.bindingLabel(b)).toBe("Playback · Loop");
    expect(control.keepBinding({ ...b, enabled: false })).toBe(true);
    expect(services.editor.$historyState.get().undoLabel).toBe("Updated control mapping");
    expect(control.bindingStatuses().get(b.id)).toBe("disabled");
    control.deleteBinding(b.id);
    expect(services.editor.document.controlBindings).toEqual([]);
    expect(services.editor.$historyState.get().undoLabel).toBe("Removed control mapping");
  });
});
