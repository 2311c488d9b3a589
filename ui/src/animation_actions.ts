// What the user does to the timeline: keyframe a parameter at the playhead, edit a keyframed
// parameter (its keyframe at the playhead takes the value), move, delete, copy, cut, paste,
// duplicate and re-time selected keyframes, change the project's timing. Every edit goes through the document editor, so it
// is one undo step and renders again.
import { createLogger, type Json } from "./bridge";
import { withEffectiveDuration } from "./animation/records";
import { catalogueDiscreteStep } from "./animation/sampling";
import * as clipboard from "./animation/keyframe_clipboard";
import * as ops from "./animation/track_ops";
import { releaseClipVisibility, syncClipVisibility } from "./animation/clip_visibility";
import type { Interpolation } from "./animation/records";
import { changeParameterUnit, updateEffect } from "./document/layer_ops";
import { findItem } from "./document/tree";
import { changeParameter } from "./document_actions";
import type { LengthUnit, UnitBasis } from "./effects/parameters";
import { raiseNotice } from "./notices";
import { services } from "./services";
import type { EditorDocument } from "./stores/document";

const log = createLogger("quorvane::ui::timeline");

export function editAnimation(change: (project: NonNullable<EditorDocument["animation"]>, doc: EditorDocument) => ops.AnimationEdit | null, coalesceKey?: string): boolean {
  const doc = services.editor.document;
  if (doc.animation === null) return false;
  let edit: ops.AnimationEdit | null;
  try {
    edit = change(doc.animation, doc);
  } catch (error) {
    if (!(error instanceof ops.AnimationRefusal)) throw error;
    refused(error.message);
    return false;
  }
  if (edit === null) return false;
  services.editor.commit({ ...services.editor.document, animation: edit.project }, edit.label, coalesceKey ?? edit.coalesceKey);
  return true;
}

function refused(message: string): void {
  if (message.startsWith("refusing")) log.warn(message);
  else raiseNotice({ severity: "warning", title: message, target: "quorvane::ui::timeline" });
}

const animating = () => services.timeline.$previewMode.get() !== "still" && services.editor.document.animation !== null;

// The keyframe button beside a control: a keyframe at the playhead with the value shown.
export function keyframeParameter(layerId: string, key: string, value: Json): void {
  if (!animating()) return;
  const time = services.timeline.time;
  let ref: ops.KeyframeRef | undefined;
  const done = editAnimation((project, doc) => {
    const item = findItem(doc.items, layerId);
    if (!item) return null;
    const edit = ops.keyframeFromControl(project, layerId, key, time, value, catalogueDiscreteStep(item, key));
    ref = edit?.ref;
    return edit;
  });
  if (done && ref) {
    services.timeline.select([ref]);
    log.info("keyframe added", { layerId, path: key, time, value });
  }
}

// A control's change: on a keyframed parameter in a video mode it sets the keyframe at the
// playhead (one step per drag), else the parameter itself.
export function setParameterValue(layerId: string, key: string, value: Json): void {
  const project = services.editor.document.animation;
  if (animating() && project && ops.findTrack(project, layerId, key)) {
    const time = services.timeline.time;
    editAnimation((p, doc) => {
      const item = findItem(doc.items, layerId);
      return item ? ops.keyframeFromControl(p, layerId, key, time, value, catalogueDiscreteStep(item, key)) : null;
    }, `param::${layerId}::${key}`);
    return;
  }
  changeParameter(layerId, key, value);
}

// A length's unit change converts its value and its keyframes in one step.
export function changeUnit(layerId: string, key: string, unit: LengthUnit, basis: UnitBasis, defaultUnit: LengthUnit, unitKey = `${key}Unit`): void {
  const doc = services.editor.document;
  const canvas = doc.source ? doc.canvas : null;
  const edit = changeParameterUnit(doc, layerId, key, unit, basis, defaultUnit, canvas, unitKey);
  if (!edit) return;
  const item = findItem(doc.items, layerId);
  const from = ((item?.kind === "effect" ? item.parameters[unitKey] : undefined) as LengthUnit | undefined) ?? defaultUnit;
  const animation = doc.animation && canvas ? ops.convertTrackValues(doc.animation, layerId, key, from, unit, basis, canvas) : doc.animation;
  const { label, coalesceKey, ...layers } = edit;
  services.editor.commit({ ...doc, ...layers, animation }, label, coalesceKey);
}

export function removeSelectedKeyframes(): void {
  const refs = services.timeline.$selection.get();
  if (refs.length === 0) return;
  if (editAnimation((p, doc) => ops.removeKeyframes(p, refs, doc.items))) services.timeline.select([]);
}

export function copySelectedKeyframes(): void {
  const project = services.editor.document.animation;
  const copies = project ? clipboard.copyKeyframes(project, services.timeline.$selection.get()) : [];
  if (copies.length === 0) return;
  services.timeline.$keyframeClipboard.set(copies);
  services.layerClipboard.set(null);
  log.info("keyframes copied", { count: copies.length });
}

export function cutSelectedKeyframes(): void {
  const refs = services.timeline.$selection.get();
  let copied: clipboard.CopiedKeyframe[] = [];
  const done = editAnimation((p, doc) => {
    const cut = clipboard.cutKeyframes(p, refs, doc.items);
    copied = cut?.copied ?? [];
    return cut?.edit ?? null;
  });
  if (!done) return;
  services.timeline.$keyframeClipboard.set(copied);
  services.layerClipboard.set(null);
  services.timeline.select([]);
}

// Onto the track of the first selected keyframe, else back onto the first copy's own track; a
// copy from a timeline of another length asks how to time it first.
export function pasteKeyframes(): void {
  const project = services.editor.document.animation;
  const copies = services.timeline.$keyframeClipboard.get();
  if (!project || copies.length === 0) return;
  const trackId = services.timeline.$selection.get()[0]?.trackId ?? copies[0].trackId;
  const paste = (timing: clipboard.PasteTiming) => editAnimation((p, doc) => clipboard.pasteKeyframesToTrack(p, trackId, copies, doc.items, timing));
  const source = clipboard.pasteNeedsTiming(project, copies);
  if (source === null) {
    paste("keep");
    return;
  }
  if (services.timeline.$pasteTiming.get()) return;
  services.timeline.$pasteTiming.set({
    title: "Paste keyframes",
    text: clipboard.timingQuestion(source, project.duration, false),
    explanations: clipboard.timingExplanations(source, project.duration),
    canResize: true,
    answer: (timing) => {
      services.timeline.$pasteTiming.set(null);
      if (timing) paste(timing);
    },
  });
}

export function duplicateSelectedKeyframe(): void {
  const ref = services.timeline.$selection.get()[0];
  if (!ref) return;
  let copy: ops.KeyframeRef | undefined;
  const time = services.timeline.time;
  if (editAnimation((p) => {
    const edit = clipboard.duplicateKeyframe(p, ref, time);
    copy = edit?.ref;
    return edit;
  }) && copy)
    services.timeline.select([copy]);
}

export function setSelectedInterpolation(interpolation: Interpolation): void {
  const refs = services.timeline.$selection.get();
  if (refs.length > 0) editAnimation((p) => ops.setInterpolation(p, refs, interpolation));
}

export function moveKeyframes(refs: readonly ops.KeyframeRef[], delta: number): void {
  if (editAnimation((p) => ops.moveKeyframes(p, refs, delta))) log.info("keyframes moved", { count: refs.length, delta });
}

export function setDuration(seconds: number): void {
  if (editAnimation((p) => ops.setProjectDuration(p, seconds))) {
    const project = services.editor.document.animation!;
    services.timeline.setTime(services.timeline.$transport.get().currentTime, project.duration);
    services.timeline.setViewport(services.timeline.$viewport.get(), project.duration);
  }
}

// The project as renders and exports receive it.
export function renderProject() {
  const project = services.editor.document.animation;
  return project && withEffectiveDuration(project);
}

// "Link anew": the layer's visibility follows its clip again, its "Clip" region replaced whatever
// the user did to it. One step; false for a layer without a clip or a document without a timeline.
export function linkClipVisibilityAnew(layerId: string): boolean {
  const doc = services.editor.document;
  const item = findItem(doc.items, layerId);
  if (doc.animation === null || item?.kind !== "effect" || item.parameters.sourceKind !== "video") return false;
  return editClipLayer(layerId, { ...item.parameters, clipVisibilityLinked: true }, `Linked ${item.name} to its clip`, "link");
}

// A video layer's new parameters and its "Clip" region, as one step: "follow" moves an untouched
// region with the clip's timing, "link" replaces it whatever was done to it, "release" leaves it
// to the user (the layer no longer shows a clip). Without a timeline there is no region to keep.
export function editClipLayer(layerId: string, parameters: { [key: string]: Json }, label: string, region: "follow" | "link" | "release", coalesceKey: string | null = null): boolean {
  const doc = services.editor.document;
  if (findItem(doc.items, layerId)?.kind !== "effect") return false;
  // Linking anew may change only the region: the parameters can already say "linked".
  const edit = updateEffect(doc, layerId, { parameters });
  const a = doc.animation;
  const animation = a && (region === "release" ? releaseClipVisibility(a, layerId) : syncClipVisibility(a, layerId, parameters, region === "link"));
  if (edit === null && animation === a) return false;
  const layers = edit ? { items: edit.items, selectedEffectId: edit.selectedEffectId, selectedEffectIds: edit.selectedEffectIds } : {};
  services.editor.commit({ ...doc, ...layers, animation }, label, coalesceKey);
  return true;
}
