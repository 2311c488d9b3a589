// The export dialogs' calls in their order: the remembered preferences, the save panel, the still
// rendered fresh at full size and written by `export_image`, and the animation handed to the
// export flow with the project at its effective duration. Outcomes become notices.
import { createLogger, ErrorCode, errorText, hasErrorCode, invoke, type Json } from "./bridge";
import { renderProject } from "./animation_actions";
import { exportConfig, type AnimationExportConfig, type Outcome } from "./export/flow";
import { defaultFileName, directoryOf, normalisePreferences, stillFormat, withExtension, type ExportPreferences, type StillFormat } from "./export/options";
import { raiseNotice } from "./notices";
import type { FailureCode } from "./settings/analytics";
import { services, shownStack } from "./services";
import { stackItems } from "./stores/document";

const log = createLogger("quorvane::ui::export");
export function loadPreferences(): ExportPreferences {
  return normalisePreferences(services.settings.stored("export"));
}

// Each successful export remembers its format, quality and folder.
function remember(change: Partial<ExportPreferences>, path: string): void {
  const prefs = loadPreferences();
  services.settings.store("export", { ...prefs, ...change, lastDirectory: directoryOf(path) ?? prefs.lastDirectory });
}

// The save panel; null when it was closed.
async function choosePath(title: string, defaultPath: string, label: string, extension: string): Promise<string | null> {
  const path = await invoke<unknown>("plugin:dialog|save", { title, defaultPath, filters: [{ name: label, extensions: [extension] }] });
  return typeof path === "string" && path !== "" ? path : null;
}

function nameSources() {
  const doc = services.editor.document;
  return { sourcePath: doc.source?.kind === "image" ? doc.source.path : null, projectName: doc.animation?.name ?? (doc.source ? doc.name : null) };
}

export type StillStage = "choose" | "render" | "write";

const REMEDY: Record<StillStage, string> = {
  choose: "Try Export again and choose a destination.",
  render: "Retry Export. If rendering fails again, adjust the effects and retry.",
  write: "Check free space and write permission, then retry Export or choose another destination.",
};

// "Export Image": the frame at the playhead (or the still stack) at full size, fresh.
export async function exportStill(format: StillFormat, quality: number, onStage: (stage: StillStage | null) => void = () => undefined): Promise<boolean> {
  const flow = services.exporter;
  if (flow.busy) return false;
  const doc = services.editor.document;
  const entry = stillFormat(format)!;
  if (doc.source === null) {
    raiseNotice({ severity: "error", title: "Image export failed", detail: "No image to export", target: "quorvane::ui::export" });
    return false;
  }
  flow.$stillBusy.set(true);
  let stage: StillStage = "choose";
  let startedAt = 0;
  try {
    const path = await choosePath("Export Image", defaultFileName("still", nameSources(), entry.extension, loadPreferences().lastDirectory), entry.label, entry.extension);
    if (path === null) return false;
    stage = "render";
    onStage(stage);
    startedAt = performance.now();
    const items = shownStack(doc, services.timeline);
    const frame = await services.render.renderFrameFor(items, 1);
    if (services.editor.document !== doc) {
      log.info("still export abandoned: the document changed while it rendered");
      return false;
    }
    stage = "write";
    onStage(stage);
    await invoke("export_image", {
      imageData: Array.from(frame.pixels),
      width: frame.width,
      height: frame.height,
      colorSpace: frame.colorSpace,
      format,
      quality: entry.quality ? quality : null,
      path,
    });
    remember({ stillFormat: format, stillQuality: quality }, path);
    raiseNotice({ severity: "success", title: `Image exported successfully as ${entry.label}`, detail: path, target: "quorvane::ui::export" });
    log.info("image exported", { format, path, width: frame.width, height: frame.height });
    services.analytics.exportCompleted("image", format, (performance.now() - startedAt) / 1000);
    return true;
  } catch (error) {
    if (hasErrorCode(error, ErrorCode.RenderCancelled)) return false;
    if (stage !== "choose") services.analytics.operationFailed("still_export", stage === "render" ? "render" : "io");
    if (!hasErrorCode(error, ErrorCode.RendererCrash))
      raiseNotice({ severity: "error", title: "Image export failed", detail: errorText(error), remediation: REMEDY[stage], cause: error, target: "quorvane::ui::export", fields: { stage } });
    return false;
  } finally {
    flow.$stillBusy.set(false);
    onStage(null);
  }
}

export interface AnimationRequest extends Omit<AnimationExportConfig, "outputPath" | "codec" | "resolution" | "frameRate"> {
  codec: AnimationExportConfig["codec"] | null;
  resolution: [number, number];
}

export interface Finished {
  outcome: Outcome;
  config: AnimationExportConfig;
}

// "Export Animation": the save panel, then the export; null when the panel was closed.
export async function exportAnimation(request: AnimationRequest): Promise<Finished | null> {
  const project = renderProject();
  if (!project) return null;
  let path: string | null;
  try {
    path = await choosePath("Export Animation", defaultFileName("animation", nameSources(), request.format, loadPreferences().lastDirectory), request.format.toUpperCase(), request.format);
  } catch (error) {
    failedBeforeStart("Animation export failed", "Check the output path is writable and the codec is installed. A partial file may remain on disk — delete it before retrying.", error);
    return null;
  }
  if (path === null) return null;
  const config = exportConfig({ ...request, outputPath: path, frameRate: project.frameRate });
  const startedAt = performance.now();
  const outcome = await services.exporter.export(project as unknown as Json, stackItems(services.editor.document.items), config);
  finished(outcome, config, startedAt);
  return { outcome, config };
}

// A retry encodes the kept frames again, into a file chosen next to the previous one.
export async function retryAnimation(previous: AnimationExportConfig, change: Pick<AnimationExportConfig, "format" | "quality"> & { codec: AnimationExportConfig["codec"] | null }): Promise<Finished | null> {
  let path: string | null;
  try {
    path = await choosePath("Retry encode", withExtension(previous.outputPath, change.format), change.format.toUpperCase(), change.format);
  } catch (error) {
    failedBeforeStart("Animation retry failed", "The rendered frames are still cached; you can try a different output path or codec without re-rendering.", error);
    return null;
  }
  if (path === null) return null;
  const config = exportConfig({ ...previous, ...change, outputPath: path });
  const startedAt = performance.now();
  const outcome = await services.exporter.retry(config);
  finished(outcome, config, startedAt);
  return { outcome, config };
}

function failedBeforeStart(title: string, remediation: string, error: unknown): void {
  raiseNotice({ severity: "error", title, detail: errorText(error), remediation, cause: error, target: "quorvane::ui::animation-export" });
}

// The stages an export error can name; anything else counts as unknown.
const FAILURE_CODES: readonly string[] = ["decode", "io", "render", "encode"];

function finished(outcome: Outcome, config: AnimationExportConfig, startedAt: number): void {
  if (outcome.ok) services.analytics.exportCompleted("video", config.format, (performance.now() - startedAt) / 1000);
  else if (!outcome.cancelled) services.analytics.operationFailed("video_export", (FAILURE_CODES.includes(outcome.error?.kind ?? "") ? outcome.error!.kind : "unknown") as FailureCode);
  if (outcome.ok) {
    remember({ animationFormat: config.format, animationQuality: config.quality }, config.outputPath);
    raiseNotice({ severity: "success", title: "Export complete", detail: config.outputPath, target: "quorvane::ui::animation-export" });
  } else if (outcome.cancelled) {
    raiseNotice({ severity: "info", title: "Export cancelled", target: "quorvane::ui::animation-export" });
  }
}
