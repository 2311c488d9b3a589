// The automation methods of the document's MIDI/OSC mappings: added, replaced and removed with the
// checks and undo steps of the mappings the user edits in External Inputs.
import type { Json } from "../bridge";
import { addBinding, BindingRefusal, removeBinding, updateBinding, type BindingEdit, type ControlBinding } from "../control_input/bindings";
import { addInputRegion, updateInputRegion, type InputKind, type RegionInput } from "../control_input/regions";
import { parameterTarget, type ChoiceValue } from "../control_input/targets";
import type { Items } from "../document/tree";
import { regionsOf } from "../animation/preset_regions";
import { AnimationRefusal } from "../animation/track_ops";
import { isObject, optionalText } from "./arguments";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

// A refusal of the list's rules answers its own text.
function edited(run: () => BindingEdit | null): BindingEdit | null {
  try {
    return run();
  } catch (error) {
    if (error instanceof BindingRefusal) throw error.message;
    throw error;
  }
}

const sameChoices = (a: unknown, b: readonly unknown[] | undefined) => Array.isArray(a) && !!b && a.length === b.length && a.every((v, i) => v === b[i]);

// The item and path name a target a controller moves, and choices given are that picker's own.
function mappable(items: Items, t: { effectId?: unknown; parameterPath?: unknown; valueOptions?: unknown }): boolean {
  if (typeof t.effectId !== "string" || typeof t.parameterPath !== "string") return false;
  const target = parameterTarget(items, t.effectId, t.parameterPath);
  return !!target && (t.valueOptions === undefined || sameChoices(t.valueOptions, target.options));
}

// The edit the call asks of a mapping list; its refusals are the call's answer.
function mappingEdit(host: MethodHost, params: Params): BindingEdit | null {
  const doc = host.editor.document;
  const list = doc.controlBindings ?? [];
  const id = optionalText(params, "id");
  if (params.action === "remove") {
    if (id === undefined || !list.some((b) => b.id === id)) throw "Control mapping is unavailable.";
    return removeBinding(list, id);
  }
  if (params.action !== "add" && params.action !== "update") throw "Unknown control mapping action";
  if (!isObject(params.binding)) throw "binding must be an object";
  const binding = params.binding as unknown as ControlBinding;
  const t = isObject(binding.target) ? binding.target : null;
  if (t?.kind === "parameter" && !mappable(doc.items, t)) throw "Control mapping parameter is unavailable";
  const action = params.action;
  return edited(() => (action === "add" ? addBinding(list, binding) : updateBinding(list, id ?? binding.id, binding)));
}

async function editControlMapping(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  mappingEdit(host, params);
  await host.begin(context);
  // Again over the list as it stands once the action has begun.
  const edit = mappingEdit(host, params);
  if (edit) host.editor.commit({ ...host.editor.document, controlBindings: edit.bindings }, edit.label, null);
  return { bindings: (host.editor.document.controlBindings ?? []) as unknown as Json };
}

// The region's input as the call gives it: `parameterRange` supplies the range when the input
// has none.
function regionInput(params: Params, discrete: boolean): RegionInput {
  if (!isObject(params.input)) throw "input must be an object";
  const input = params.input as unknown as RegionInput;
  const range = params.parameterRange;
  if (input.range !== undefined || !isObject(range)) return input;
  return { ...input, range: { min: range.min as number, max: range.max as number, invert: false, discrete } };
}

function refused<T>(run: () => T): T {
  try {
    return run();
  } catch (error) {
    if (error instanceof AnimationRefusal) throw error.message;
    throw error;
  }
}

async function editInputRegion(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  if (params.kind !== "midi" && params.kind !== "osc") throw 'kind must be "midi" or "osc"';
  const kind: InputKind = params.kind;
  const id = optionalText(params, "id");
  const edit = () => {
    const doc = host.editor.document;
    if (id !== undefined) {
      if (!doc.animation) throw "External input region is unavailable.";
      const region = regionsOf(doc.animation).find((r) => r.id === id);
      if (!region || region.presetType !== `${kind}-input`) throw "External input region is unavailable.";
      const track = doc.animation.tracks.find((t) => t.id === region.trackId);
      const target = track && parameterTarget(doc.items, track.effectId, track.parameterPath);
      return { ...refused(() => updateInputRegion(doc.animation!, doc.items, id, regionInput(params, target?.discrete ?? false))), regionId: id };
    }
    const effectId = optionalText(params, "effectId");
    const path = optionalText(params, "parameterPath")?.replace(/^parameters\./, "");
    if (effectId === undefined || path === undefined) throw "effectId and parameterPath are required to create an input region";
    const options = params.parameterOptions;
    if (options !== undefined && (!Array.isArray(options) || !options.every((o) => typeof o === "number" || typeof o === "string")))
      throw "parameterOptions must be a list of numbers and texts";
    const target = parameterTarget(doc.items, effectId, path);
    // The region starts from the parameter's own value, whatever `value` the caller read.
    const mode = host.previewMode() === "realtime" ? "live" : host.previewMode() === "still" ? "still" : "video";
    const request = { kind, effectId, parameterPath: path, input: regionInput(params, target?.discrete ?? false), ...(options !== undefined ? { options: options as ChoiceValue[] } : {}) };
    return refused(() => addInputRegion(doc.animation, doc.items, mode, request));
  };
  edit();
  await host.begin(context);
  const done = edit();
  host.editor.commit({ ...host.editor.document, animation: done.project }, done.label, null);
  const instance = regionsOf(done.project).find((r) => r.id === done.regionId) ?? null;
  return { instance: instance as unknown as Json };
}

export const CONTROL_METHODS: Readonly<Record<string, Method>> = {
  edit_control_mapping: editControlMapping,
  edit_input_region: editInputRegion,
};
