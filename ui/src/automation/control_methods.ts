// The automation methods of the document's MIDI/OSC mappings: added, replaced and removed with the
// checks and undo steps of the mappings the user edits in External Inputs.
import type { Json } from "../bridge";
import { addBinding, BindingRefusal, removeBinding, updateBinding, type BindingEdit, type ControlBinding } from "../control_input/bindings";
import { parameterTarget } from "../control_input/targets";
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
  if (t?.kind === "parameter" && (typeof t.effectId !== "string" || typeof t.parameterPath !== "string" || t.valueOptions !== undefined || !parameterTarget(doc.items, t.effectId, t.parameterPath)))
    throw "Control mapping parameter is unavailable";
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

export const CONTROL_METHODS: Readonly<Record<string, Method>> = {
  edit_control_mapping: editControlMapping,
};
