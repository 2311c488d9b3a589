// Input regions: a MIDI control or an OSC address driving one parameter over the whole timeline in
// Live mode, without changing the document. A region is a preset region on the parameter's track;
// its engine (the mapping rules of global mappings, with the region's range) holds the latest
// value once the controller has taken over, and that value overrides the parameter's sample.
import { isAudioDriverType } from "../audio/driver_regions";
import type { Json } from "../bridge";
import { INPUT_REGION_FIXED, regionsOf, type PresetInstance } from "../animation/preset_regions";
import type { AnimationProject } from "../animation/records";
import type { TrackValues } from "../animation/sampling";
import { addTrack, AnimationRefusal, type AnimationEdit, type KeyframeRef } from "../animation/track_ops";
import type { Items } from "../document/tree";
import { bindingsProblem, type BindingRange, type ControlBinding, type MidiSource } from "./bindings";
import { ControlMapper, type ControlEvent, type EditorMode } from "./mapping";
import { parameterTarget, type ChoiceValue } from "./targets";

export type InputKind = "midi" | "osc";
export interface OscInput {
  address: string;
  inputRange?: { min: number; max: number };
}
export type RegionInput = { source: MidiSource; range?: BindingRange } | { source: OscInput; range?: BindingRange };

export const REGION_TEXTS = {
  liveOnly: "MIDI/OSC animation inputs are available in Live mode only.",
  duration: "External inputs need a positive project duration.",
  target: "This parameter is unavailable for external input.",
  midiRange: "MIDI range must fit the parameter's supported range and precision.",
  oscRange: "OSC range must fit the parameter's supported range and precision.",
  oscBounds: "OSC input bounds must be finite and increasing.",
  oscAddress: "Use /quorvane/controls/ followed by 1–128 letters, numbers, underscores or hyphens for an OSC input address.",
  overlap: "Continuous external inputs cannot overlap another external or audio input on this parameter.",
  fixed: INPUT_REGION_FIXED,
  unknown: "External input region is unavailable.",
  chooseKeyframe: "Choose a manual keyframe to replace with an external input.",
  trackChanged: "The selected keyframe track changed.",
} as const;

const INPUT_TYPES = { midi: "midi-input", osc: "osc-input" } as const;
const OSC_INPUT_ADDRESS = /^\/quorvane\/controls\/[A-Za-z0-9_-]{1,128}$/;

export const isInputRegion = (r: PresetInstance) => r.presetType === "midi-input" || r.presetType === "osc-input";
const inputOf = (r: PresetInstance) => (r.presetType === "midi-input" ? r.midiInput : r.oscInput) as RegionInput | undefined;

// The path and one of its parents or children drive the same value.
const related = (a: string, b: string) => a === b || a.startsWith(`${b}.`) || b.startsWith(`${a}.`);

interface Place {
  effectId: string;
  parameterPath: string;
}

// The region's input checked against the parameter: the range (the parameter's own bounds when
// none is given) and the source under the rules of mappings. Throws the refusal's text.
function checkedInput(kind: InputKind, items: Items, at: Place, input: RegionInput): { source: MidiSource | OscInput; range: BindingRange } {
  const t = parameterTarget(items, at.effectId, at.parameterPath);
  if (!t) throw new AnimationRefusal(REGION_TEXTS.target);
  const range = input.range ?? { min: t.min, max: t.max, invert: false, discrete: t.discrete };
  const binding: ControlBinding = { id: "region", enabled: true, target: { kind: "parameter", effectId: at.effectId, parameterPath: at.parameterPath }, range };
  const fits = bindingsProblem([binding]) === null && t.discrete === range.discrete && t.min <= range.min && t.max >= range.max;
  if (!fits) throw new AnimationRefusal(kind === "midi" ? REGION_TEXTS.midiRange : REGION_TEXTS.oscRange);
  if (kind === "midi") {
    const problem = bindingsProblem([{ ...binding, midi: input.source as MidiSource }]);
    if (problem) throw new AnimationRefusal(problem.replace(/^Binding 1: i/, "I"));
    return { source: input.source, range };
  }
  const osc = input.source as OscInput;
  if (typeof osc?.address !== "string" || !OSC_INPUT_ADDRESS.test(osc.address)) throw new AnimationRefusal(REGION_TEXTS.oscAddress);
  const bounds = osc.inputRange ?? { min: 0, max: 1 };
  if (!Number.isFinite(bounds.min) || !Number.isFinite(bounds.max) || !(bounds.min < bounds.max)) throw new AnimationRefusal(REGION_TEXTS.oscBounds);
  return { source: { address: osc.address, inputRange: { min: bounds.min, max: bounds.max } }, range };
}

function placeOf(p: AnimationProject, r: PresetInstance): Place | null {
  const track = p.tracks.find((t) => t.id === r.trackId);
  return track ? { effectId: track.effectId, parameterPath: track.parameterPath } : null;
}

export interface InputRegionRequest extends Place {
  kind: InputKind;
  input: RegionInput;
  options?: readonly ChoiceValue[]; // a picker's choices as the caller read them: they must be the picker's
}

const sameChoices = (a: readonly ChoiceValue[], b: readonly ChoiceValue[] | undefined) => !!b && a.length === b.length && a.every((v, i) => v === b[i]);

// A new region over the whole timeline, on the parameter's track (made when missing).
export function addInputRegion(p: AnimationProject | null, items: Items, mode: EditorMode, req: InputRegionRequest, uuid: () => string = () => crypto.randomUUID()): AnimationEdit & { regionId: string } {
  if (mode !== "live") throw new AnimationRefusal(REGION_TEXTS.liveOnly);
  if (!p || !(p.duration > 0)) throw new AnimationRefusal(REGION_TEXTS.duration);
  const input = checkedInput(req.kind, items, req, req.input);
  const target = parameterTarget(items, req.effectId, req.parameterPath)!;
  if (req.options !== undefined && !sameChoices(req.options, target.options)) throw new AnimationRefusal(REGION_TEXTS.target);
  const clash = regionsOf(p).some((r) => {
    const at = placeOf(p, r);
    return !r.disabled && (isInputRegion(r) || isAudioDriverType(r.presetType)) && at?.effectId === req.effectId && related(at.parameterPath, req.parameterPath);
  });
  if (clash) throw new AnimationRefusal(REGION_TEXTS.overlap);
  const { project, track } = addTrack(p, req.effectId, req.parameterPath, undefined, () => `track-input-${uuid()}`);
  const baseline = target.value;
  const region: PresetInstance = {
    id: `preset-input-${uuid()}`,
    trackId: track.id,
    presetType: INPUT_TYPES[req.kind],
    parameters: {},
    startTime: 0,
    endTime: p.duration,
    baselineValue: baseline,
    parameterRange: { min: input.range.min, max: input.range.max },
    loop: false,
    [req.kind === "midi" ? "midiInput" : "oscInput"]: input,
    ...(target.options ? { controlValueOptions: [...target.options] } : {}),
  };
  return {
    project: { ...project, presetInstances: [...project.presetInstances, region as unknown as Json] },
    label: req.kind === "midi" ? "Added MIDI input region" : "Added OSC input region",
    coalesceKey: null,
    regionId: region.id,
  };
}

// A manual keyframe chosen to give way to an input region, with the parameter its track drove
// when it was chosen: the region comes later (a learn waits for the controller), and by then the
// track may have gone or moved to another parameter.
export interface KeyframeChoice extends KeyframeRef, Place {}

const manualKeyframe = (p: AnimationProject, ref: KeyframeRef) => {
  const k = p.tracks.find((t) => t.id === ref.trackId)?.keyframes.find((f) => f.id === ref.keyframeId);
  return k && !k.presetInstanceId ? k : undefined;
};

// The selection as a choice: exactly one keyframe, placed by hand (not owned by a preset region).
export function keyframeChoice(p: AnimationProject | null, selection: readonly KeyframeRef[]): KeyframeChoice {
  const [ref] = selection;
  const track = p && ref && selection.length === 1 && manualKeyframe(p, ref) ? p.tracks.find((t) => t.id === ref.trackId) : undefined;
  if (!track) throw new AnimationRefusal(REGION_TEXTS.chooseKeyframe);
  return { trackId: ref.trackId, keyframeId: ref.keyframeId, effectId: track.effectId, parameterPath: track.parameterPath };
}

// The chosen keyframe removed and an input region added on its track, as one edit.
export function replaceKeyframeWithInput(
  p: AnimationProject | null,
  items: Items,
  mode: EditorMode,
  choice: KeyframeChoice,
  req: Pick<InputRegionRequest, "kind" | "input">,
  uuid?: () => string,
): AnimationEdit & { regionId: string } {
  const track = p?.tracks.find((t) => t.id === choice.trackId);
  if (p && (!track || track.effectId !== choice.effectId || track.parameterPath !== choice.parameterPath)) throw new AnimationRefusal(REGION_TEXTS.trackChanged);
  if (!p || !track || !manualKeyframe(p, choice)) throw new AnimationRefusal(REGION_TEXTS.chooseKeyframe);
  // The track stays, emptied or not, so the region lands on it.
  const without = { ...p, tracks: p.tracks.map((t) => (t === track ? { ...t, keyframes: t.keyframes.filter((k) => k.id !== choice.keyframeId) } : t)) };
  const edit = addInputRegion(without, items, mode, { ...req, effectId: choice.effectId, parameterPath: choice.parameterPath }, uuid);
  return { ...edit, label: req.kind === "midi" ? "Replaced keyframe with MIDI input" : "Replaced keyframe with OSC input" };
}

// A region's source and range replaced, under the same checks.
export function updateInputRegion(p: AnimationProject, items: Items, id: string, input: RegionInput): AnimationEdit {
  const region = regionsOf(p).find((r) => r.id === id && isInputRegion(r));
  const at = region && placeOf(p, region);
  if (!region || !at) throw new AnimationRefusal(REGION_TEXTS.unknown);
  const kind: InputKind = region.presetType === "midi-input" ? "midi" : "osc";
  const checked = checkedInput(kind, items, at, input);
  const next = { ...region, parameterRange: { min: checked.range.min, max: checked.range.max }, [kind === "midi" ? "midiInput" : "oscInput"]: checked };
  return {
    project: { ...p, presetInstances: p.presetInstances.map((r) => ((r as { id?: unknown }).id === id ? (next as unknown as Json) : r)) },
    label: kind === "midi" ? "Updated MIDI input region" : "Updated OSC input region",
    coalesceKey: null,
  };
}

// The engines of a project's input regions and the values they hold.
export class InputRegionRuntime {
  private readonly engines = new Map<string, { mapper: ControlMapper; at: Place; osc?: { min: number; max: number }; options?: readonly ChoiceValue[]; value?: number }>();
  // Visibility is the one switch a region drives: its track and the renderers take a flag.
  private static readonly FLAG_PATH = "enabled";
  private signature = "";

  // Engines follow the regions; a change of any region drops every acquired value.
  setProject(p: AnimationProject | null): void {
    const regions = p ? regionsOf(p).filter((r) => isInputRegion(r) && !r.disabled) : [];
    const signature = JSON.stringify(regions.map((r) => [r.id, r.trackId, inputOf(r)]));
    if (signature === this.signature) return;
    this.signature = signature;
    this.engines.clear();
    for (const r of regions) {
      const at = p && placeOf(p, r);
      const input = inputOf(r);
      if (!at || !input?.range) continue;
      const binding: ControlBinding = { id: r.id, enabled: true, target: { kind: "parameter", effectId: at.effectId, parameterPath: at.parameterPath }, range: input.range };
      const mapper = new ControlMapper();
      const osc = r.presetType === "osc-input" ? (input.source as OscInput) : null;
      mapper.setBindings([osc ? { ...binding, osc: { address: osc.address } } : { ...binding, midi: input.source as MidiSource }]);
      const options = Array.isArray(r.controlValueOptions) ? (r.controlValueOptions as ChoiceValue[]) : undefined;
      this.engines.set(r.id, { mapper, at, ...(osc ? { osc: osc.inputRange ?? { min: 0, max: 1 } } : {}), ...(options ? { options } : {}) });
    }
  }

  // `items`: the stack as shown at the playhead, where each engine starts from.
  map(events: readonly ControlEvent[], items: Items): boolean {
    let moved = false;
    for (const engine of this.engines.values()) {
      const { mapper, at, osc } = engine;
      const current = parameterTarget(items, at.effectId, at.parameterPath);
      mapper.refresh("live", true, () => (current ? { ...current, value: engine.value ?? current.value } : null));
      // OSC values arrive in the region's own bounds.
      const mine = osc ? events.map((e) => (e.kind === "osc" ? { ...e, value: (e.value - osc.min) / (osc.max - osc.min) } : e)) : events;
      const update = mapper.map(mine).updates.at(-1);
      if (update === undefined || typeof update.value !== "number") continue;
      engine.value = update.value;
      moved = true;
    }
    return moved;
  }

  get hasDrivers(): boolean {
    return this.engines.size > 0;
  }

  clear(): void {
    for (const engine of this.engines.values()) engine.value = undefined;
  }

  overrides(): TrackValues {
    const out: TrackValues = new Map();
    for (const { at, value, options } of this.engines.values()) {
      if (value === undefined) continue;
      // A picker takes the choice at the position, visibility on from 0.5; a colour channel merges into the sampled colour.
      const shown = options ? options[Math.round(value)] : at.parameterPath === InputRegionRuntime.FLAG_PATH ? value >= 0.5 : value;
      if (shown === undefined) continue;
      let mine = out.get(at.effectId);
      if (!mine) out.set(at.effectId, (mine = new Map()));
      mine.set(at.parameterPath, shown);
    }
    return out;
  }
}
