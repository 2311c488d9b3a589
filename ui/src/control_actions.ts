// What the user does with external control: start MIDI or OSC input, map a slider to an OSC
// address or learn its source from the next event, edit and remove mappings, and have mapped
// events move the parameters and the transport while control is enabled. Mappings are edits of
// the document (one undo step each); controller moves are ordinary parameter edits, one undo
// step per gesture.
import { createLogger, errorText } from "./bridge";
import { atom } from "nanostores";
import { removePresetInstances } from "./animation/preset_regions";
import { frameCount } from "./animation/records";
import { AnimationRefusal } from "./animation/track_ops";
import { addBinding, BindingRefusal, defaultOscAddress, removeBinding, TRANSPORT_ACTIONS, updateBinding, type ControlBinding, type TransportAction } from "./control_input/bindings";
import { ControlInputClient, ControlInputRefusal, type InputConfig } from "./control_input/input_client";
import { controllerGestures } from "./control_input/gestures";
import { learnedBinding, learnedLabel, learnedText } from "./control_input/learning";
import { ControlMapper, type BindingStatus, type ControlEvent, type EditorMode, type ParameterUpdate, type TargetState } from "./control_input/mapping";
import { validInputSettings, type InputSettings } from "./control_input/settings";
import { $inputOverrides } from "./control_input/live_overrides";
import { addInputRegion, InputRegionRuntime, keyframeChoice, REGION_TEXTS, replaceKeyframeWithInput, type KeyframeChoice } from "./control_input/regions";
import { controllerWrite, parameterLabel, parameterTarget } from "./control_input/targets";
import { TransportQueue, type TransportHost } from "./control_input/transport";
import { setEffectsEnabled, setParameter } from "./document/layer_ops";
import { findItem } from "./document/tree";
import { effectOfLayer } from "./effects/catalog";
import { newId } from "./document/tree";
import type { MenuEntry } from "./editor/row_menu";
import { raiseNotice } from "./notices";
import { services, shownStack } from "./services";

const log = createLogger("quorvane::ui::control-input");
export const controlInput = new ControlInputClient(() => services.editor.document.items.length > 0);
const mapper = new ControlMapper();

const bindingsOf = () => services.editor.document.controlBindings ?? [];
const notice = (severity: "error" | "warning" | "success", title: string, detail?: string) => raiseNotice({ severity, title, detail, target: "quorvane::ui::control-input" });

function modeNow(): EditorMode {
  const mode = services.timeline.$previewMode.get();
  return mode === "still" ? "still" : mode === "realtime" ? "live" : "video";
}

// What a mapped slider holds and accepts now.
const targetOf = (b: ControlBinding): TargetState | null => (b.target.kind === "parameter" ? parameterTarget(services.editor.document.items, b.target.effectId, b.target.parameterPath, services.editor.document.animation) : null);

// "<layer name> / <parameter label>", or "Playback · <label>" for transport.
export function bindingLabel(b: ControlBinding): string {
  if (b.target.kind === "transport") {
    const action = b.target.action;
    return `Playback · ${TRANSPORT_ACTIONS.find((a) => a.value === action)?.label ?? action}`;
  }
  const { effectId, parameterPath } = b.target;
  const item = findItem(services.editor.document.items, effectId);
  const effect = item?.kind === "effect" ? effectOfLayer(item) : undefined;
  return `${item?.name || effect?.label || effectId} / ${parameterLabel(effect, parameterPath)}`;
}

// ---------------------------------------------------------------------------------------------
// Control: off → arming (a discard boundary) → enabled; suspended while the editor is busy.

export type ControlState = "off" | "arming" | "enabled";
export const $control = atom<ControlState>("off");
let controlToken = 0;

function editorAvailable(): boolean {
  return services.editor.document.source !== null && services.$dialog.get() === null && !services.exporter.busy;
}

// While enabled, control waits out a busy editor or a learn in progress and resumes by itself.
export function controlPausedText(): string | null {
  return $control.get() === "enabled" && (learning !== null || !editorAvailable()) ? "Control paused temporarily" : null;
}

export const STATUS_TEXTS: Record<BindingStatus, string> = {
  disabled: "Control is off",
  blocked: "Blocked by the current layer or animation state",
  "waiting-for-pickup": "Waiting for pickup · move to the current value",
  active: "Active",
};

function refreshMapper(): void {
  mapper.setBindings(bindingsOf());
  mapper.refresh(modeNow(), services.editor.document.animation !== null, targetOf);
}

// Each mapping's status as the mapper sees it now.
export function bindingStatuses(): ReadonlyMap<string, BindingStatus> {
  refreshMapper();
  return new Map(bindingsOf().map((b) => [b.id, mapper.status(b.id)]));
}

// Why control cannot be enabled now, or null when it can.
export function controlHint(): string | null {
  if (!controlInput.healthy) return "Connect an input to enable control.";
  const snapshot = controlInput.$snapshot.get();
  const live = bindingsOf().filter((b) => b.enabled);
  if (live.length === 0) return bindingsOf().length ? "Enable a mapping in Options first." : "Learn MIDI or connect OSC to enable control.";
  const reachable = live.some((b) => (b.midi && snapshot?.midiPortId) || (b.osc && snapshot?.oscPort));
  return reachable ? null : "Learn MIDI or connect OSC to enable control.";
}

function setSettings(change: Partial<InputSettings>): void {
  const doc = services.editor.document;
  const next = { ...(doc.controlInput ?? { connected: false, enabled: true }), ...change };
  if (!validInputSettings(next)) return;
  // Settings travel with the document but are no edit of it: no undo step.
  services.editor.$document.set({ ...doc, controlInput: next });
}

// Nothing queued before enabling applies; bindings that change meanwhile need another boundary.
export async function enableControl(): Promise<void> {
  if (!controlInput.healthy) throw new ControlInputRefusal("Enable healthy MIDI or OSC input before applying mappings");
  if (!editorAvailable()) throw new ControlInputRefusal("The editor is busy or unavailable for controller mappings");
  const token = ++controlToken;
  $control.set("arming");
  try {
    for (;;) {
      const before = services.editor.document.controlBindings;
      await controlInput.discardPendingEvents();
      if (token !== controlToken) return;
      if (services.editor.document.controlBindings === before) break;
    }
  } catch (error) {
    if (token === controlToken) $control.set("off");
    throw error;
  }
  $control.set("enabled");
  controlInput.setMappingActive(true);
  log.info("control enabled", { bindings: bindingsOf().length });
}

export function disableControl(reason: string): void {
  ++controlToken;
  if ($control.get() === "off") return;
  $control.set("off");
  controlInput.setMappingActive(learning !== null);
  log.info("control off", { reason });
}

// The user's own choice, remembered in the input settings.
export async function chooseControl(on: boolean): Promise<void> {
  setSettings({ enabled: on });
  if (on) await enableControl();
  else disableControl("user");
}

export async function setControlEnabled(on: boolean): Promise<void> {
  try {
    await chooseControl(on);
  } catch (error) {
    notice("warning", errorText(error));
  }
}

// Input regions drive their parameters in Live mode only, while control is enabled; a change of
// session, mode, project or stack drops what they hold.
const regions = new InputRegionRuntime();

function dropRegionValues(): void {
  regions.clear();
  if ($inputOverrides.get() === null) return;
  $inputOverrides.set(null);
  void services.render.request();
}

function driveRegions(events: readonly ControlEvent[]): void {
  const doc = services.editor.document;
  regions.setProject(doc.animation);
  if (modeNow() !== "live" || !regions.hasDrivers) return;
  if (!regions.map(events, shownStack(doc, services.timeline))) return;
  $inputOverrides.set(regions.overrides());
  log.info("input regions moved", { regions: [...regions.overrides().values()].reduce((n, m) => n + m.size, 0) });
  void services.render.request();
}

let shownItems = services.editor.document.items;
services.editor.$document.listen((doc) => {
  if (doc.items === shownItems) return;
  shownItems = doc.items;
  dropRegionValues();
});
services.timeline.$previewMode.listen(dropRegionValues);
$control.listen((state) => state === "off" && dropRegionValues());

controlInput.$state.listen((state) => {
  if (state === "error") log.warn("control input failed", { error: controlInput.$error.get() });
  if (state !== "running") disableControl(state === "error" ? "input failed" : "input stopped");
});
// A learn waiting for the old document's parameter would map a layer the new one lacks.
services.editor.$resets.listen(() => {
  if (learning) cancelLearning();
  disableControl("document replaced");
});

// ---------------------------------------------------------------------------------------------
// Events: learning takes them first; otherwise they move parameters and the transport.

const gestureKey = controllerGestures();

const UNSUPPORTED_MOVE = "A controller target changed or received an unsupported value";

// A mapped value as its parameter takes it (a picker's choice, a colour with the channel set),
// checked against the target as it stands now.
function parameterMove(doc: typeof services.editor.document, u: ParameterUpdate) {
  const item = findItem(doc.items, u.effectId);
  const target = parameterTarget(doc.items, u.effectId, u.parameterPath);
  const binding = bindingsOf().find((b) => b.id === u.bindingId);
  const own = binding?.target.kind === "parameter" ? binding.target.valueOptions : undefined;
  const write = item?.kind === "effect" && target ? controllerWrite(item.parameters, u.parameterPath, target, u.value, own) : null;
  if (!write) {
    log.warn(UNSUPPORTED_MOVE, { layerId: u.effectId, path: u.parameterPath, value: u.value });
    return null;
  }
  return setParameter(doc, u.effectId, write.path, write.value);
}

function applyControllerMoves(updates: readonly ParameterUpdate[]): void {
  let doc = services.editor.document;
  for (const u of updates) {
    const edit = u.parameterPath === "enabled" ? setEffectsEnabled(doc, [u.effectId], u.value >= 0.5) : parameterMove(doc, u);
    if (!edit) continue;
    const { label: _label, coalesceKey: _key, ...layers } = edit;
    doc = { ...doc, ...layers };
    log.info("controller moved parameter", { layerId: u.effectId, path: u.parameterPath, value: u.value });
  }
  if (doc === services.editor.document) return;
  services.editor.commit(doc, "Controller adjustment", gestureKey(performance.now()));
}

function transportHost(): TransportHost | null {
  const project = services.editor.document.animation;
  if (!project) return null;
  const { playback, timeline } = services;
  return {
    playing: () => playback.playing,
    play: () => void playback.start(),
    pause: () => playback.stop({ parkLivePlayhead: true }),
    time: () => timeline.time,
    frameRate: () => project.frameRate,
    frames: () => frameCount(project),
    seek: (t) => playback.seek(t),
    loop: () => timeline.$transport.get().loop,
    setLoop: (loop) => timeline.patchTransport({ loop }),
  };
}
const transport = new TransportQueue(transportHost);

controlInput.subscribeEvents((events) => {
  log.debug("control input events", { count: events.length, bindings: bindingsOf().length });
  if (learning) return learnFrom(events);
  // Off, arming or suspended while the editor is busy: events pass by.
  if ($control.get() !== "enabled" || !editorAvailable()) return;
  refreshMapper();
  let mapped;
  try {
    mapped = mapper.map(events);
  } catch (error) {
    disableControl("batch refused");
    notice("error", errorText(error));
    return;
  }
  applyControllerMoves(mapped.updates);
  driveRegions(events);
  for (const t of mapped.transport) log.info("controller transport", { ...t });
  transport.push(mapped.transport);
});

// ---------------------------------------------------------------------------------------------
// The session

export async function startControlInput(config: InputConfig): Promise<void> {
  try {
    await connectControlInput(config);
  } catch (error) {
    notice("error", "Could not start external input", errorText(error));
  }
}

// The session started and recorded in the input settings; control follows the remembered choice.
// Throws what refused it.
export async function connectControlInput(config: InputConfig): Promise<void> {
  await controlInput.start(config);
  if (!controlInput.healthy) throw new ControlInputRefusal(controlInput.$error.get() ?? "Control input did not start");
  const port = config.midiPortId ? controlInput.$ports.get().find((p) => p.id === config.midiPortId) : undefined;
  setSettings({
    connected: true,
    midiDevice: config.midiPortId ? { id: config.midiPortId, ...(port?.name ? { name: port.name } : {}) } : undefined,
    oscPort: config.oscPort,
  });
  log.info("control input started", { midiPortId: config.midiPortId ?? null, oscPort: config.oscPort ?? null, sessionId: controlInput.sessionId });
  if (services.editor.document.controlInput?.enabled !== false) await enableControl();
}

export async function refreshMidiPorts(): Promise<void> {
  try {
    const ports = await controlInput.refreshPorts();
    log.info("midi ports", { ports: ports.map((p) => p.name) });
  } catch (error) {
    notice("error", "Could not list MIDI inputs", errorText(error));
  }
}

export function stopControlInput(): void {
  cancelLearning();
  disableControl("user");
  setSettings({ connected: false, enabled: false });
  void controlInput.stop();
}

// ---------------------------------------------------------------------------------------------
// Mappings

// The slider's mapping, or a new one over the slider's range; null for a control without one.
function bindingFor(layerId: string, key: string): ControlBinding | null {
  const existing = bindingsOf().find((b) => b.target.kind === "parameter" && b.target.effectId === layerId && b.target.parameterPath === key);
  if (existing) return existing;
  const t = parameterTarget(services.editor.document.items, layerId, key);
  if (!t) return null;
  // A picker's mapping keeps the picker's choices: its positions are theirs.
  const target = { kind: "parameter" as const, effectId: layerId, parameterPath: key, ...(t.options ? { valueOptions: [...t.options] } : {}) };
  return { id: newId("control"), enabled: true, target, range: { min: t.min, max: t.max, invert: false, discrete: t.discrete } };
}

// The mapping added, or updated in place when it exists; a refusal shows as a notice.
export function keepBinding(binding: ControlBinding, label: string | null = null): boolean {
  const list = bindingsOf();
  try {
    const edit = list.some((b) => b.id === binding.id) ? updateBinding(list, binding.id, binding) : addBinding(list, binding);
    if (edit) services.editor.commit({ ...services.editor.document, controlBindings: edit.bindings }, label ?? edit.label, null);
    return true;
  } catch (error) {
    if (!(error instanceof BindingRefusal)) throw error;
    notice("warning", error.message);
    return false;
  }
}

export function deleteBinding(id: string): void {
  const edit = removeBinding(bindingsOf(), id);
  if (!edit) return;
  services.editor.commit({ ...services.editor.document, controlBindings: edit.bindings }, edit.label, null);
  log.info("control mapping removed", { id });
}

// A slider mapped to the OSC address named after its mapping.
export function mapToOsc(layerId: string, key: string): void {
  const draft = bindingFor(layerId, key);
  if (!draft) return;
  // In Live mode a new mapping is an input region on the parameter's timeline.
  if (modeNow() === "live" && !bindingsOf().some((b) => b.id === draft.id)) return addOscRegion(layerId, key, defaultOscAddress(draft));
  const binding = { ...draft, osc: { address: defaultOscAddress(draft) } };
  if (keepBinding(binding)) log.info("control mapping added", { layerId, path: key, address: binding.osc.address });
}

export function removeInputRegion(id: string): void {
  const doc = services.editor.document;
  const edit = doc.animation && removePresetInstances(doc.animation, [id]);
  if (!edit) return;
  services.editor.commit({ ...doc, animation: edit.project }, edit.label, null);
  log.info("input region removed", { regionId: id });
}

function addOscRegion(effectId: string, parameterPath: string, address: string): void {
  const doc = services.editor.document;
  try {
    const edit = addInputRegion(doc.animation, doc.items, modeNow(), { kind: "osc", effectId, parameterPath, input: { source: { address } } });
    services.editor.commit({ ...doc, animation: edit.project }, edit.label, null);
    log.info("input region added", { regionId: edit.regionId, path: parameterPath, address });
  } catch (error) {
    notice("warning", errorText(error));
  }
}

// A transport action mapped to its own OSC address; MIDI comes by learning.
export function addTransportMapping(action: TransportAction): void {
  const draft: ControlBinding = { id: newId("control"), enabled: true, target: { kind: "transport", action } };
  if (keepBinding({ ...draft, osc: { address: defaultOscAddress(draft) } })) log.info("control mapping added", { action });
}

// ---------------------------------------------------------------------------------------------
// Learning

export type LearnKind = "midi" | "any";
// The mapping whose source the next suitable event becomes ("layer::key" for sliders, the
// binding id in the panel), and the kind of event it waits for.
// `replacing`: the keyframe the learned region takes the place of.
export const $learning = atom<{ key: string; kind: LearnKind; replacing?: KeyframeChoice } | null>(null);
let learning: ControlBinding | null = null;
// A learn from a parameter's menu in Live mode makes an input region rather than a mapping.
let learningRegion = false;

function beginLearn(binding: ControlBinding | null, key: string, kind: LearnKind, region = false, replacing?: KeyframeChoice): void {
  learning = binding;
  learningRegion = region && binding !== null;
  $learning.set(binding && { key, kind, ...(replacing ? { replacing } : {}) });
  if (binding) controlInput.setMappingActive(true);
}

export function learnControl(layerId: string, key: string): void {
  beginLearn(bindingFor(layerId, key), `${layerId}::${key}`, "any");
  if (learning) log.info("control learning", { layerId, path: key });
}

// "Learn MIDI" in the panel: only a MIDI event of the session teaches the mapping.
export function learnMidi(id: string): void {
  beginLearn(bindingsOf().find((b) => b.id === id) ?? null, id, "midi");
  if (learning) log.info("control learning", { id, kind: "midi" });
}

export const MENU_LEARN_REFUSALS = {
  closed: "Open the editor before learning MIDI.",
  mode: "MIDI/OSC animation inputs are available in Live mode only.",
  input: "Connect a healthy MIDI input in External Inputs before learning a control.",
  target: "This parameter is unavailable for MIDI input.",
} as const;

// Why a learn from the menu cannot wait now, or null: a keyframe's replacement needs Live mode and
// its keyframe, where a parameter may learn in Still mode too.
function menuLearnRefusal(at: { effectId: string; parameterPath: string } | null, replacing: boolean): string | null {
  if (services.editor.document.source === null || !editorAvailable()) return MENU_LEARN_REFUSALS.closed;
  if (replacing ? modeNow() !== "live" : modeNow() === "video") return MENU_LEARN_REFUSALS.mode;
  if (!controlInput.healthy || !controlInput.$snapshot.get()?.midiPortId) return MENU_LEARN_REFUSALS.input;
  if (!at) return REGION_TEXTS.chooseKeyframe;
  if (!parameterTarget(services.editor.document.items, at.effectId, at.parameterPath)) return MENU_LEARN_REFUSALS.target;
  return null;
}

// "Learn MIDI input" from a parameter's menu: the next MIDI event assigns the parameter's mapping
// (created, or updated keeping its OSC address); in Live mode it makes an input region, which
// takes the place of the selected keyframe when that is a manual keyframe of this parameter.
// The refusal's text, or null once it waits.
export function learnMidiFromMenu(layerId: string, key: string): string | null {
  const refusal = menuLearnRefusal({ effectId: layerId, parameterPath: key }, false);
  if (refusal) {
    notice("warning", refusal);
    return refusal;
  }
  const live = modeNow() === "live";
  const chosen = live ? chosenKeyframe() : null;
  const replacing = chosen?.effectId === layerId && chosen.parameterPath === key ? chosen : undefined;
  beginLearn(bindingFor(layerId, key), `${layerId}::${key}`, "midi", live, replacing);
  log.info("control learning", { layerId, path: key, kind: "midi", region: learningRegion });
  return null;
}

// "Replace with MIDI input" on the selected keyframe in Live mode: the next MIDI event becomes the
// source of an input region on the keyframe's track, which takes the keyframe's place. The
// refusal's text, or null once it waits.
export function replaceKeyframeWithMidi(): string | null {
  const choice = chosenKeyframe();
  const refusal = menuLearnRefusal(choice, true) ?? (choice && regionRefusal(choice));
  if (refusal || choice === null) {
    notice("warning", refusal ?? REGION_TEXTS.chooseKeyframe);
    return refusal ?? REGION_TEXTS.chooseKeyframe;
  }
  const { effectId, parameterPath } = choice;
  beginLearn(bindingFor(effectId, parameterPath), `${effectId}::${parameterPath}`, "midi", true, choice);
  log.info("control learning", { layerId: effectId, path: parameterPath, kind: "midi", replacing: choice.keyframeId });
  return null;
}

// "Replace with OSC input": at once, an OSC region of an address of its own takes the keyframe's place.
export function replaceKeyframeWithOsc(): string | null {
  const doc = services.editor.document;
  try {
    const choice = keyframeChoice(doc.animation, services.timeline.$selection.get());
    const address = `/quorvane/controls/${newId("control")}`;
    const edit = replaceKeyframeWithInput(doc.animation, doc.items, modeNow(), choice, { kind: "osc", input: { source: { address } } });
    services.editor.commit({ ...doc, animation: edit.project }, edit.label, null);
    services.timeline.select([]);
    log.info("keyframe replaced with input region", { regionId: edit.regionId, keyframeId: choice.keyframeId, address });
    return null;
  } catch (error) {
    notice("warning", errorText(error));
    return errorText(error);
  }
}

// What the region would refuse now (a second input on the parameter, a missing timeline), so the
// user is not asked to move a control for nothing. Any source serves: the controller's comes later.
function regionRefusal(choice: KeyframeChoice): string | null {
  const doc = services.editor.document;
  try {
    replaceKeyframeWithInput(doc.animation, doc.items, modeNow(), choice, { kind: "osc", input: { source: { address: "/quorvane/controls/check" } } });
    return null;
  } catch (error) {
    if (error instanceof AnimationRefusal) return error.message;
    throw error;
  }
}

function chosenKeyframe(): KeyframeChoice | null {
  try {
    return keyframeChoice(services.editor.document.animation, services.timeline.$selection.get());
  } catch (error) {
    if (error instanceof AnimationRefusal) return null;
    throw error;
  }
}

// The parameter menu's learning entries.
export function parameterMenuEntries(layerId: string, key: string): MenuEntry[] {
  if ($learning.get()?.key === `${layerId}::${key}`) return [{ label: "Cancel MIDI Learn", run: cancelLearning }];
  const mapped = bindingsOf().some((b) => b.midi && b.target.kind === "parameter" && b.target.effectId === layerId && b.target.parameterPath === key);
  return [{ label: mapped ? "Relearn MIDI input" : "Learn MIDI input", run: () => learnMidiFromMenu(layerId, key) }];
}

export function cancelLearning(): void {
  learning = null;
  learningRegion = false;
  $learning.set(null);
  controlInput.setMappingActive($control.get() !== "off");
}

// While a learn waits, events teach it and move nothing.
function learnFrom(events: readonly ControlEvent[]): void {
  const waiting = learning;
  const kind = $learning.get()?.kind;
  const suits = (e: ControlEvent) => (kind !== "midi" || e.kind === "midi") && waiting !== null && learnedBinding(waiting, e) !== null;
  const event = events.find(suits);
  if (!waiting || !event) return;
  const region = learningRegion;
  const replacing = $learning.get()?.replacing;
  cancelLearning();
  const learned = learnedBinding(waiting, event)!;
  if (region ? !learnRegion(learned, event, replacing) : !keepBinding(learned, learnedLabel(event))) return;
  notice("success", learnedText(event));
  log.info("control learned", { path: waiting.target.kind === "parameter" ? waiting.target.parameterPath : waiting.target.action, source: event });
}

// The learned source as an input region over the parameter's whole timeline; a global mapping of
// the parameter gives up its source of the same kind, in the same undo step.
// With a keyframe being replaced, the keyframe goes in that step too.
function learnRegion(learned: ControlBinding, event: ControlEvent, replacing?: KeyframeChoice): boolean {
  if (learned.target.kind !== "parameter" || !learned.midi) return false;
  const doc = services.editor.document;
  const { effectId, parameterPath } = learned.target;
  try {
    const input = { source: learned.midi };
    const edit = replacing
      ? replaceKeyframeWithInput(doc.animation, doc.items, modeNow(), replacing, { kind: "midi", input })
      : addInputRegion(doc.animation, doc.items, modeNow(), { kind: "midi", effectId, parameterPath, input });
    const bindings = (doc.controlBindings ?? []).map((b) => (b.id === learned.id ? (({ midi: _gone, ...rest }) => rest)(b) : b));
    services.editor.commit({ ...doc, animation: edit.project, controlBindings: bindings }, replacing ? edit.label : learnedLabel(event), null);
    if (replacing) services.timeline.select([]);
    log.info("input region learned", { regionId: edit.regionId, path: parameterPath, ...(replacing ? { replaced: replacing.keyframeId } : {}) });
    return true;
  } catch (error) {
    notice("warning", errorText(error));
    return false;
  }
}
