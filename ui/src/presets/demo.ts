// "Open demo": a built-in preset over its demo photograph, opened as a new project named after
// the preset, with the preset applied and the history starting there.
import { errorText, invoke } from "../bridge";
import { openImageDocument } from "../document_actions";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { appliedPreset } from "./apply";
import { hasAnimationTracks } from "./records";

export async function openPresetDemo(presetId: string): Promise<boolean> {
  const preset = services.presets.presets.find((p) => p.id === presetId);
  try {
    if (!preset) throw `Preset ${presetId} not found.`;
    const path = await invoke<unknown>("get_preset_demo_path", { presetId });
    if (typeof path !== "string" || path === "") throw "the backend answered no demo picture";
    await openImageDocument(path);
    const doc = services.editor.document;
    if (doc.source?.kind !== "image" || doc.source.path !== path) throw "the demo picture did not open";
    const applied = appliedPreset({ ...doc, name: preset.name, animation: null }, preset, 0);
    if (hasAnimationTracks(preset)) services.playback.setPreviewMode("animation");
    services.editor.reset(applied.document, `Opened demo ${preset.name}`, "project_opened");
    await services.render.request();
    return true;
  } catch (error) {
    raiseNotice({ severity: "error", title: `Could not open demo: ${errorText(error)}`, target: "quorvane::ui::presets" });
    return false;
  }
}
