// The automation methods of drivers: preset regions placed on a numeric parameter's track, with
// the timeline's own region edits. Every argument is checked before the action begins, and each
// call is one undo step.
import type { Json } from "../bridge";
import { ANIMATION_PRESETS, type AnimationPresetDefinition } from "../animation/preset_generators";
import { applyAnimationPreset, regionsOf, removePresetInstances, renamePresetInstance, setPresetInstancesDisabled, type PresetInstance } from "../animation/preset_regions";
import type { AnimationProject } from "../animation/records";
import { catalogueDiscreteStep } from "../animation/sampling";
import { bakingFrom, drivenStep, editDriverRegion, placeAudioDriver } from "../audio/driver_regions";
import { AUDIO_DRIVER_TYPES, type AudioDriverType } from "../audio/drivers";
import { linkedPresetRefusal } from "../audio/linked_program";
import { findItem } from "../document/tree";
import { effectOfLayer, parameterMetadata } from "../effects/catalog";
import { isObject, optionalNumber, requiredNumber, requiredText } from "./arguments";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";
import { currentValue, NO_TIMELINE } from "./timeline_methods";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;
type Value = number | boolean | string;

// One parameter of a preset or an audio driver, as the checks and the catalogue read it.
interface DriverParameter {
  name: string;
  label: string;
  type: string;
  default: Value;
  min?: number;
  max?: number;
  inputMin?: number;
  inputMax?: number;
  step?: number;
  options?: readonly string[];
}

interface Driver {
  id: string;
  label: string;
  category: string;
  parameters: DriverParameter[];
  audio: boolean;
}

const fromPreset = (p: AnimationPresetDefinition): Driver => ({
  id: p.id,
  label: p.label,
  category: p.category,
  parameters: [...p.params],
  audio: false,
});

const fromAudio = (type: AudioDriverType): Driver => ({
  id: type,
  label: AUDIO_DRIVER_TYPES[type].label,
  category: "audio",
  audio: true,
  parameters: AUDIO_DRIVER_TYPES[type].params.map((s) => ({
    name: s.key,
    label: s.label,
    type: s.kind,
    default: s.default,
    ...(s.min !== undefined ? { min: s.min } : {}),
    ...(s.max !== undefined ? { max: s.max } : {}),
    ...(s.entryMin !== undefined ? { inputMin: s.entryMin } : {}),
    ...(s.entryMax !== undefined ? { inputMax: s.entryMax } : {}),
    ...(s.options ? { options: s.options.map((o) => o.value) } : {}),
  })),
});

const DRIVERS: readonly Driver[] = [...ANIMATION_PRESETS.map(fromPreset), ...(Object.keys(AUDIO_DRIVER_TYPES) as AudioDriverType[]).map(fromAudio)];

function driverOf(type: string): Driver | undefined {
  return DRIVERS.find((d) => d.id === type);
}

// The driver's defaults under the given values, each of a declared name, of the default's type,
// among the options and, for numbers, finite and inside the typed-entry range.
export function checkedParameters(driver: Driver, given: Record<string, unknown>, base: Record<string, unknown> = {}): Record<string, Value> {
  const out: Record<string, Value> = Object.fromEntries(driver.parameters.map((p) => [p.name, p.default]));
  for (const [key, value] of Object.entries({ ...base, ...given })) {
    const p = driver.parameters.find((q) => q.name === key);
    const bad = `Invalid preset parameter ${key}`;
    if (!p || typeof value !== typeof p.default) throw bad;
    if (p.options && !p.options.includes(value as string)) throw bad;
    if (typeof value === "number") {
      const lo = p.inputMin ?? p.min ?? -Infinity;
      const hi = p.inputMax ?? p.max ?? Infinity;
      if (!Number.isFinite(value) || value < lo || value > hi) throw bad;
    }
    out[key] = value as Value;
  }
  return out;
}

const CONTROL_KEYS = [
  "linkedPresetTimeWarpAmount",
  "linkedPresetDuration",
  "audioDriverMode",
  "motionBaseRate",
  "motionAudioRate",
  "motionHitDelta",
  "motionHitResponse",
  "motionHitAccelSec",
  "motionHitDecelSec",
  "motionDirection",
  "motionShape",
] as const;

interface Controls {
  name?: string;
  range?: { min: number; max: number };
  overflow?: "clamp" | "wrap" | "mirror";
  disabled?: boolean;
  extra: Record<string, unknown>;
}

// The instance controls given, checked; the linked and audio fields are carried on the region.
function checkedControls(args: Params): Controls {
  const controls: Controls = { extra: {} };
  if (typeof args.name === "string") controls.name = args.name;
  if (args.parameterRange !== undefined) {
    const r = isObject(args.parameterRange) ? args.parameterRange : {};
    if (typeof r.min !== "number" || typeof r.max !== "number" || !Number.isFinite(r.min) || !Number.isFinite(r.max) || !(r.min < r.max)) throw "Parameter range must have min < max";
    controls.range = { min: r.min, max: r.max };
  }
  if (args.overflow === "clamp" || args.overflow === "wrap" || args.overflow === "mirror") controls.overflow = args.overflow;
  if (typeof args.disabled === "boolean") controls.disabled = args.disabled;
  if (args.linkedPresetType !== undefined) {
    const linked = typeof args.linkedPresetType === "string" ? driverOf(args.linkedPresetType) : undefined;
    if (!linked || linked.audio) throw "Linked motion requires a non-audio animation preset";
    const refusal = linkedPresetRefusal(linked.id);
    if (refusal) throw refusal;
    controls.extra.linkedPresetType = linked.id;
    controls.extra.linkedPresetParameters = checkedParameters(linked, isObject(args.linkedPresetParameters) ? args.linkedPresetParameters : {});
  }
  for (const key of CONTROL_KEYS) if (args[key] !== undefined) controls.extra[key] = args[key];
  return controls;
}

function project(host: MethodHost): AnimationProject {
  const p = host.editor.document.animation;
  if (!p) throw NO_TIMELINE;
  return p;
}

function checkSpan(p: AnimationProject, start: number, end: number): void {
  if (!(start >= 0 && start < end && end <= p.duration)) throw "Invalid driver region";
}

function region(p: AnimationProject, id: string): PresetInstance {
  const found = regionsOf(p).find((r) => r.id === id);
  if (!found) throw "Unknown driver";
  return found;
}

// The checked values of the keys given: an audio region takes its type's defaults for new
// regions itself (a new Audio Band uses its custom range).
const givenOnly = (checked: Record<string, Value>, given: unknown) => Object.fromEntries(Object.entries(checked).filter(([k]) => isObject(given) && k in given));

function commit(host: MethodHost, next: AnimationProject, label: string): void {
  host.editor.commit({ ...host.editor.document, animation: next }, label, null);
}

async function applyDriver(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const effectId = requiredText(params, "effectId");
  const path = requiredText(params, "parameterPath");
  const driver = driverOf(requiredText(params, "presetType"));
  if (!driver) throw "Unknown animation preset";
  const item = findItem(host.editor.document.items, effectId);
  if (!item) throw `LAYER_NOT_FOUND: ${effectId}`;
  const { trackPath, value } = currentValue(item, path);
  if (typeof value !== "number" || !Number.isFinite(value)) throw "Drivers require a numeric parameter";
  // The parameter's own range scales the preset's percentages.
  const effect = item.kind === "effect" ? effectOfLayer(item) : undefined;
  const meta = effect ? parameterMetadata(effect, trackPath) : undefined;
  const p = project(host);
  const start = requiredNumber(params, "startTime");
  const end = requiredNumber(params, "endTime");
  checkSpan(p, start, end);
  if (driver.audio && host.audio.$source.get() === null) throw "Attach an audio source first";
  const parameters = checkedParameters(driver, isObject(params.parameters) ? params.parameters : {});
  const controls = checkedControls(params);
  await host.begin(context);
  const mint = (prefix: string) => host.mint(prefix);
  const range = meta ? { min: meta.min, max: meta.max } : undefined;
  const baseline = optionalNumber(params, "baselineValue") ?? value;
  const baking = driver.audio ? bakingFrom(host.audio) : null;
  const placed = baking
    ? placeAudioDriver(
        p,
        { itemId: effectId, path: trackPath, type: driver.id as AudioDriverType, baseline, start, end, step: drivenStep(catalogueDiscreteStep(item, trackPath), meta?.step), range: { ...(range ?? {}), ...(controls.range ?? {}) }, parameters: givenOnly(parameters, params.parameters), overflow: controls.overflow, name: controls.name, extra: controls.extra },
        baking.analysis,
        baking.timing,
        undefined,
        mint,
      )
    : applyAnimationPreset(
    p,
    {
      itemId: effectId,
      path: trackPath,
      presetType: driver.id,
      parameters,
      baseline,
      start,
      end,
      range,
      regionRange: controls.range,
      overflow: controls.overflow,
      loop: typeof params.loop === "boolean" ? params.loop : undefined,
      name: controls.name,
      extra: controls.extra,
    },
    undefined,
    mint,
  );
  if (!placed) throw "Unable to create driver";
  const next = controls.disabled ? (setPresetInstancesDisabled(placed.project, [placed.regionId], true)?.project ?? placed.project) : placed.project;
  commit(host, next, placed.label);
  return { instance: region(next, placed.regionId) as unknown as Json };
}

async function updateDriver(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  const p = project(host);
  const old = region(p, id);
  const updates = isObject(params.updates) ? params.updates : {};
  const controls = checkedControls(updates);
  const type = typeof updates.presetType === "string" ? updates.presetType : old.presetType;
  const driver = driverOf(type);
  if (!driver) throw "Unknown animation preset";
  if (driver.audio && host.audio.$source.get() === null) throw "Attach an audio source first";
  const base = type === old.presetType ? (old.parameters as Record<string, unknown>) : {};
  const parameters = checkedParameters(driver, isObject(updates.parameters) ? updates.parameters : {}, base);
  const start = typeof updates.startTime === "number" ? updates.startTime : old.startTime;
  const end = typeof updates.endTime === "number" ? updates.endTime : old.endTime;
  checkSpan(p, start, end);
  await host.begin(context);
  const mint = (prefix: string) => host.mint(prefix);
  let next = p;
  if (controls.disabled !== undefined) next = setPresetInstancesDisabled(next, [id], controls.disabled)?.project ?? next;
  if (controls.name !== undefined) next = renamePresetInstance(next, id, controls.name)?.project ?? next;
  const changes: Partial<PresetInstance> & { presetType: string } = {
    ...controls.extra,
    presetType: driver.id,
    startTime: start,
    endTime: end,
    // Audio drivers never loop.
    ...(typeof updates.loop === "boolean" && !driver.audio ? { loop: updates.loop } : {}),
    ...(typeof updates.baselineValue === "number" ? { baselineValue: updates.baselineValue } : {}),
    ...(controls.range ? { parameterRange: controls.range } : {}),
    ...(controls.overflow ? { overflow: controls.overflow } : {}),
  };
  next = editDriverRegion(next, id, { ...changes, parameters }, driver.audio ? bakingFrom(host.audio) : { analysis: null, timing: null }, mint)?.project ?? next;
  commit(host, next, "AI edited animation driver");
  return { instance: region(next, id) as unknown as Json };
}

async function removeDriver(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  const p = project(host);
  region(p, id);
  await host.begin(context);
  const edit = removePresetInstances(p, [id]);
  if (edit) commit(host, edit.project, edit.label);
  return { removed: true };
}

export const DRIVER_METHODS: Readonly<Record<string, Method>> = {
  get_driver_catalog: async () => ({
    drivers: DRIVERS.map((d) => ({ id: d.id, label: d.label, category: d.category, description: null, parameters: d.parameters as unknown as Json })),
  }),
  apply_driver: applyDriver,
  update_driver: updateDriver,
  remove_driver: removeDriver,
};
