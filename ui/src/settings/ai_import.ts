// "Import result" of a finished AI job in the activity list: its first asset brought into the
// open project as a new layer on top, one step. A project that changed meanwhile is left alone.
import { errorText, invoke } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { edit } from "../document/layer_ops";
import { insertItem, newId, type EffectItem } from "../document/tree";
import { aiFailureMessage, type Job } from "./ai_credits";
import { readImportedImage, readImportedVideo } from "./ai_generation";

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

// The layer's parameters for an imported image or an embedded generated video.
async function importedParameters(job: Job, accountId: string, call: Invoke): Promise<EffectItem["parameters"]> {
  const asset = job.assets[0];
  const args = { assetId: asset.assetId, expectedAccountId: accountId };
  if (asset.mimeType.startsWith("video/")) {
    const v = readImportedVideo(await call("ai_credit_import_video", args));
    const meta = v.metadata as { width?: unknown; height?: unknown };
    const side = (n: unknown) => (typeof n === "number" ? n : 0);
    return { sourceKind: "video", videoId: v.videoId, videoPath: v.videoPath, videoFilename: v.filename, videoMetadata: v.metadata as never, assetWidth: side(meta.width), assetHeight: side(meta.height), assetFilename: v.filename, assetMime: v.mime, generatedVideoEmbedded: true };
  }
  const m = readImportedImage(await call("ai_credit_import_asset", args));
  return { sourceKind: "image", assetId: m.assetId, assetFilename: m.filename, assetWidth: m.width, assetHeight: m.height, assetMime: m.mime };
}

// The words to show: success, or why nothing was imported.
export async function importJobResult(editor: DocumentEditor, job: Job, accountId: string | null, call: Invoke = invoke, mint: (prefix: string) => string = newId): Promise<string> {
  const before = editor.document;
  if (before.source === null) return "Open a project to import this result.";
  if (!accountId) return aiFailureMessage("AI_CREDITS_AUTH_REQUIRED");
  if (job.status !== "succeeded" || job.assets.length === 0) return aiFailureMessage("AI_CREDITS_INVALID_RESULT");
  let parameters: EffectItem["parameters"];
  try {
    parameters = await importedParameters(job, accountId, call);
  } catch (e) {
    return aiFailureMessage(errorText(e));
  }
  const doc = editor.document;
  if (doc.source !== before.source) return "The project changed. Import this result again.";
  const video = parameters.sourceKind === "video";
  const layer: EffectItem = { kind: "effect", id: mint("image"), name: video ? "AI Video" : "AI Image", type: "image", enabled: true, order: doc.items.length, blendMode: "normal", opacity: 1, parameters };
  editor.dispatch(edit(doc, insertItem(doc.items, layer, null, doc.items.length), "Imported AI result", null, [layer.id]));
  return "AI result imported.";
}
