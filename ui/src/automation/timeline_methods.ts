// The automation methods of the timeline: its timing, the transport and scalar keyframes. Each
// finishes its checks before it begins the action, and an edit is one undo step of its own label.
import type { Json } from "../bridge";
import { createProject, INTERPOLATIONS, type AnimationProject, type Bezier, type Interpolation } from "../animation/records";
import { catalogueDiscreteStep, isBlendPath } from "../animation/sampling";
import * as track from "../animation/track_ops";
import { findItem, type StackItem } from "../document/tree";
import { bakingFrom, drivenStep, setFrameRateRebaking } from "../audio/driver_regions";
import { completeLayerParameters, effectOfLayer, parameterMetadata } from "../effects/catalog";
import type { MethodHost } from "./methods";
import { optionalNumber, optionalText, requiredNumber, requiredText } from "./arguments";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

export const NO_TIMELINE = "No active timeline";

function project(host: MethodHost): AnimationProject {
  const p = host.editor.document.animation;
  if (!p) throw NO_TIMELINE;
  return p;
}

function optionalBoolean(params: Params, name: string): boolean | undefined {
  return typeof params[name] === "boolean" ? (params[name] as boolean) : undefined;
}

// The timing fields given, applied in turn; a value the timeline cannot take is left as it was.
async function setTimeline(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const duration = optionalNumber(params, "duration");
  const frameRate = optionalNumber(params, "frameRate");
  const frameStep = optionalNumber(params, "frameStep");
  const dropLastFrame = optionalBoolean(params, "dropLastFrame");
  const loop = optionalBoolean(params, "loop");
  await host.begin(context);
  const doc = host.editor.document;
  let p = doc.animation ?? createProject("Animation", duration ?? 5, frameRate ?? 60);
  const apply = (edit: track.AnimationEdit | null) => (p = edit?.project ?? p);
  if (duration !== undefined) apply(track.setProjectDuration(p, duration));
  if (frameRate !== undefined) apply(setFrameRateRebaking(p, frameRate, bakingFrom(host.audio)));
  if (frameStep !== undefined) apply(track.setProjectFrameStep(p, frameStep));
  if (dropLastFrame !== undefined) apply(track.setProjectDropLastFrame(p, dropLastFrame));
  host.editor.commit({ ...doc, animation: p }, "AI changed timeline", null);
  if (host.previewMode() === "still") host.setPreviewMode("animation");
  if (loop !== undefined) host.transport.setLoop(loop);
  return { animation: host.editor.document.animation as unknown as Json };
}

async function setPlayback(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const p = project(host);
  const time = optionalNumber(params, "time");
  const playing = optionalBoolean(params, "playing");
  await host.begin(context);
  if (time !== undefined) host.transport.seek(Math.max(0, Math.min(p.duration, time)));
  if (playing !== undefined && playing !== host.playing()) host.transport.setPlaying(playing);
  return { playing: host.playing(), time: host.time() };
}

// The editor's own shortcut does the toggling, so playback starts exactly as the user's would.
async function togglePlayback(host: MethodHost, _params: Params, context: RequestContext): Promise<unknown> {
  if (!host.editor.document.animation || host.previewMode() === "still") throw "toggle_playback needs an active Video or Live project";
  await host.begin(context);
  host.transport.pressSpace();
  return { ok: true, previewMode: host.previewMode(), requestedAction: "toggle" };
}

// An item path ("parameters.amount", "opacity") as the track path the timeline keeps, with the
// value the item has there now.
export function currentValue(item: StackItem, path: string): { trackPath: string; value: unknown } {
  if (path.startsWith("parameters.")) {
    const trackPath = path.slice("parameters.".length);
    let value: unknown = item.kind === "effect" ? completeLayerParameters(item) : undefined;
    for (const key of trackPath.split(".")) value = typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
    return { trackPath, value };
  }
  return { trackPath: path, value: (item as unknown as Record<string, unknown>)[path] };
}

function bezierArgument(params: Params, interpolation: Interpolation | undefined): Bezier | undefined {
  const raw = params.bezier;
  const valid = Array.isArray(raw) && raw.length === 4 && raw.every((v) => typeof v === "number" && Number.isFinite(v)) && [raw[0], raw[2]].every((x) => (x as number) >= 0 && (x as number) <= 1);
  if (interpolation === "custom" && !valid) throw "Custom easing requires four Bezier coordinates with X in [0,1]";
  return valid ? (raw as unknown as Bezier) : undefined;
}

async function setKeyframe(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const effectId = requiredText(params, "effectId");
  const path = requiredText(params, "parameterPath");
  const time = requiredNumber(params, "time");
  const value = params.value;
  const interpolation = INTERPOLATIONS.find((i) => i === params.interpolation);
  const bezier = bezierArgument(params, interpolation);
  const p = project(host);
  const item = findItem(host.editor.document.items, effectId);
  if (!item) throw `LAYER_NOT_FOUND: ${effectId}`;
  const { trackPath, value: current } = currentValue(item, path);
  if (isBlendPath(trackPath)) throw track.BLEND_REFUSAL;
  const scalar = (v: unknown) => typeof v === "number" || typeof v === "boolean" || typeof v === "string";
  if (!scalar(current) || typeof value !== typeof current || (typeof value === "number" && !Number.isFinite(value))) throw "Keyframe value must match a scalar parameter";
  if (time > p.duration) throw "Keyframe time exceeds timeline duration";
  const keyframeId = optionalText(params, "keyframeId");
  const held = track.findTrack(p, effectId, trackPath);
  if (keyframeId !== undefined && !held?.keyframes.some((k) => k.id === keyframeId)) throw "Unknown keyframe";
  await host.begin(context);
  // A parameter that moves in steps keeps its step on the track, where the backend puts the
  // values between keyframes (a whole-number parameter refuses a fraction).
  const effect = item.kind === "effect" ? effectOfLayer(item) : undefined;
  const step = drivenStep(catalogueDiscreteStep(item, trackPath), effect ? parameterMetadata(effect, trackPath)?.step : undefined);
  const made = track.addTrack(p, effectId, trackPath, step, (prefix) => host.mint(prefix));
  let next = made.project;
  let target = keyframeId;
  if (keyframeId !== undefined) {
    next = track.updateKeyframe(next, made.track.id, keyframeId, { timestamp: time, value: value as Json, interpolation: interpolation ?? "linear" })?.project ?? next;
  } else {
    const added = track.addKeyframe(next, made.track.id, time, value as Json, interpolation ?? "linear", undefined, undefined, (prefix) => host.mint(prefix))!;
    next = added.project;
    target = added.keyframeId;
  }
  const extra: track.KeyframeChanges = {
    ...(bezier ? { bezier } : {}),
    ...(typeof params.disabled === "boolean" ? { disabled: params.disabled } : {}),
    ...(typeof params.name === "string" ? { name: params.name } : {}),
  };
  next = track.updateKeyframe(next, made.track.id, target!, extra)?.project ?? next;
  host.editor.commit({ ...host.editor.document, animation: next }, "AI set keyframe", null);
  const kept = track.findTrack(next, effectId, trackPath)!;
  return { trackId: kept.id, keyframe: keyframeId === undefined ? ((kept.keyframes.find((k) => k.id === target) ?? null) as unknown as Json) : null };
}

async function removeKeyframe(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const trackId = requiredText(params, "trackId");
  const keyframeId = requiredText(params, "keyframeId");
  const p = project(host);
  if (!p.tracks.find((t) => t.id === trackId)?.keyframes.some((k) => k.id === keyframeId)) throw "Unknown keyframe";
  await host.begin(context);
  const edit = track.removeKeyframes(p, [{ trackId, keyframeId }], host.editor.document.items);
  if (edit) host.editor.commit({ ...host.editor.document, animation: edit.project }, edit.label, null);
  return { removed: true };
}

export const TIMELINE_METHODS: Readonly<Record<string, Method>> = {
  set_timeline: setTimeline,
  set_playback: setPlayback,
  toggle_playback: togglePlayback,
  set_keyframe: setKeyframe,
  remove_keyframe: removeKeyframe,
};
