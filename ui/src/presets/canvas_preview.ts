// The presets drawer's on-canvas preview: the open project with the preset applied, on copies
// with ids of their own, rendered as one still at the current time. Nothing reaches the document.
import { createProject, withEffectiveDuration } from "../animation/records";
import { animatedStackAt } from "../animation/sampling";
import { invoke, type Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { parsePreviewImage } from "../playback/preview_frames";
import type { ImagePixels } from "../render/frame";
import { stackItems } from "../stores/document";
import { appliedPreset, PresetRefusal } from "./apply";
import type { EffectPreset } from "./records";

const LONGEST_PREVIEW_SIDE = 768;

export async function renderPresetOnCanvas(editor: DocumentEditor, preset: EffectPreset, time: number): Promise<ImagePixels> {
  const doc = editor.document;
  if (doc.source === null || !(doc.canvas.width > 0 && doc.canvas.height > 0)) throw new PresetRefusal("Open a project to preview on canvas.");
  const base = doc.animation ? doc : { ...doc, animation: createProject("Library preview") };
  const applied = appliedPreset(base, preset, time, (prefix) => `preview-${prefix}-${crypto.randomUUID()}`);
  const project = withEffectiveDuration(applied.document.animation!);
  // The tracks are sampled here, so the backend gets the stack as it stands at this frame.
  const items = animatedStackAt(time, project, applied.document.items);
  const reply = await invoke("render_animation_preview_frame", {
    project: { ...project, tracks: [], presetInstances: [] } as unknown as Json,
    frameNumber: Math.floor(time * project.frameRate),
    items: stackItems(items),
    previewScale: Math.min(1, LONGEST_PREVIEW_SIDE / Math.max(doc.canvas.width, doc.canvas.height)),
  });
  if (editor.document.source !== doc.source || editor.document.canvas !== doc.canvas) throw new PresetRefusal("The project changed. Refresh the preview.");
  return parsePreviewImage(reply, "render_animation_preview_frame");
}
