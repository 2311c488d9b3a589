// What the user does with external control: start OSC input on a port, map a slider to an OSC
// address or learn its source from the next event, and have the mapped events move the
// parameters while input runs. Mappings are edits of the document (one undo step each);
// controller moves are ordinary parameter edits, one undo step per gesture.
import { createLogger, errorText } from "./bridge";
import { atom } from "nanostores";
import { addBinding, BindingRefusal, defaultOscAddress, updateBinding, type ControlBinding } from "./control_input/bindings";
import { ControlInputClient } from "./control_input/input_client";
import { controllerGestures } from "./control_input/gestures";
import { learnedBinding, learnedLabel, learnedText } from "./control_input/learning";
import { ControlMapper, type ControlEvent, type EditorMode, type TargetState } from "./control_input/mapping";
import { setParameter } from "./document/layer_ops";
import { findItem } from "./document/tree";
import { effectOfLayer, parameterMetadata } from "./effects/catalog";
import { newId } from "./document/tree";
import { raiseNotice } from "./notices";
import { services } from "./services";

const log = createLogger("quorvane::ui::control-input");
export const controlInput = new ControlInputClient(() => services.editor.document.items.length > 0);
const mapper = new ControlMapper();

const bindingsOf = () => services.editor.document.controlBindings ?? [];

function modeNow(): EditorMode {
  const mode = services.timeline.$previewMode.get();
  return mode === "still" ? "still" : mode === "realtime" ? "live" : "video";
}

// What a mapped slider holds and accepts now.
function targetOf(b: ControlBinding): TargetState | null {
  if (b.target.kind !== "parameter") return null;
  const item = findItem(services.editor.document.items, b.target.effectId);
  if (!item || item.kind !== "effect" || item.locked) return null;
  const effect = effectOfLayer(item);
  const meta = effect && parameterMetadata(effect, b.target.parameterPath);
  const value = item.parameters[b.target.parameterPath];
  if (!meta || meta.min === undefined || meta.max === undefined || typeof value !== "number") return null;
  return { min: meta.min, max: meta.max, discrete: meta.discrete === true, value };
}

const gestureKey = controllerGestures();

function applyControllerMoves(updates: readonly { effectId: string; parameterPath: string; value: number | boolean | string }[]): void {
  let doc = services.editor.document;
  for (const u of updates) {
    const edit = setParameter(doc, u.effectId, u.parameterPath, u.value);
    if (!edit) continue;
    const { label: _label, coalesceKey: _key, ...layers } = edit;
    doc = { ...doc, ...layers };
    log.info("controller moved parameter", { layerId: u.effectId, path: u.parameterPath, value: u.value });
  }
  if (doc === services.editor.document) return;
  services.editor.commit(doc, "Controller adjustment", gestureKey(performance.now()));
}

controlInput.subscribeEvents((events) => {
  log.debug("control input events", { count: events.length, bindings: bindingsOf().length });
  if (learning) return learnFrom(events);
  mapper.setBindings(bindingsOf());
  mapper.refresh(modeNow(), services.editor.document.animation !== null, targetOf);
  let mapped;
  try {
    mapped = mapper.map(events);
  } catch (error) {
    log.warn("control input batch refused", { error: errorText(error) });
    return;
  }
  applyControllerMoves(mapped.updates);
});

export async function startOscInput(port: number): Promise<void> {
  try {
    await controlInput.start({ oscPort: port });
    await controlInput.discardPendingEvents();
    controlInput.setMappingActive(true);
    log.info("control input started", { oscPort: port, sessionId: controlInput.sessionId });
  } catch (error) {
    raiseNotice({ severity: "error", title: "Could not start external input", detail: errorText(error), target: "quorvane::ui::control-input" });
  }
}

export function stopControlInput(): void {
  cancelLearning();
  void controlInput.stop();
}

// The slider's mapping, or a new one over the slider's range; null for a control without one.
function bindingFor(layerId: string, key: string): ControlBinding | null {
  const existing = bindingsOf().find((b) => b.target.kind === "parameter" && b.target.effectId === layerId && b.target.parameterPath === key);
  if (existing) return existing;
  const item = findItem(services.editor.document.items, layerId);
  const effect = item?.kind === "effect" ? effectOfLayer(item) : undefined;
  const meta = effect && parameterMetadata(effect, key);
  if (!meta || meta.min === undefined || meta.max === undefined) return null;
  return { id: newId("control"), enabled: true, target: { kind: "parameter", effectId: layerId, parameterPath: key }, range: { min: meta.min, max: meta.max, invert: false, discrete: meta.discrete === true } };
}

// The mapping added, or updated in place when the slider has one; a refusal shows as a notice.
function keepBinding(binding: ControlBinding, label: string | null): boolean {
  const list = bindingsOf();
  try {
    const edit = list.some((b) => b.id === binding.id) ? updateBinding(list, binding.id, binding) : addBinding(list, binding);
    if (edit) services.editor.commit({ ...services.editor.document, controlBindings: edit.bindings }, label ?? edit.label, null);
    return true;
  } catch (error) {
    if (!(error instanceof BindingRefusal)) throw error;
    raiseNotice({ severity: "warning", title: error.message, target: "quorvane::ui::control-input" });
    return false;
  }
}

// A slider mapped to the OSC address named after its mapping.
export function mapToOsc(layerId: string, key: string): void {
  const draft = bindingFor(layerId, key);
  if (!draft) return;
  const binding = { ...draft, osc: { address: defaultOscAddress(draft) } };
  if (keepBinding(binding, null)) log.info("control mapping added", { layerId, path: key, address: binding.osc.address });
}

// The slider whose mapping takes the next suitable event as its source ("layer::key"), if any.
export const $learning = atom<string | null>(null);
let learning: ControlBinding | null = null;

export function learnControl(layerId: string, key: string): void {
  learning = bindingFor(layerId, key);
  $learning.set(learning && `${layerId}::${key}`);
  if (learning) log.info("control learning", { layerId, path: key });
}

export function cancelLearning(): void {
  learning = null;
  $learning.set(null);
}

// While a learn waits, events teach it and move nothing.
function learnFrom(events: readonly ControlEvent[]): void {
  const waiting = learning;
  const at = waiting ? events.findIndex((e) => learnedBinding(waiting, e) !== null) : -1;
  if (!waiting || at < 0) return;
  const event = events[at];
  cancelLearning();
  if (!keepBinding(learnedBinding(waiting, event)!, learnedLabel(event))) return;
  raiseNotice({ severity: "success", title: learnedText(event), target: "quorvane::ui::control-input" });
  log.info("control learned", { path: waiting.target.kind === "parameter" ? waiting.target.parameterPath : waiting.target.action, source: event });
}
