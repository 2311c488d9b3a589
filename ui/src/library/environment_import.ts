// A Radiance HDR picture as a 3D scene's lighting: imported by the backend (which checks its
// size before reading it), then named by the scene's environment as its custom map, one step.
import { invoke } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { updateScene3DSettings } from "../document/scene3d";
import { findItem } from "../document/tree";
import { AssetRefusal } from "./add_asset";

export const HDR_FILTER = { name: "Radiance HDR", extensions: ["hdr"] };

export async function loadHdrEnvironment(editor: DocumentEditor, sceneId: string, path: string): Promise<string> {
  const before = editor.document;
  const meta = (await invoke("import_environment_asset_path", { path })) as { assetId?: unknown } | null;
  if (typeof meta?.assetId !== "string" || meta.assetId === "") throw new AssetRefusal("Missing environment data.");
  if (editor.document.source !== before.source) throw new AssetRefusal("The project changed. Load the environment again.");
  const name = path.slice(path.lastIndexOf("/") + 1) || path;
  const change = updateScene3DSettings(editor.document, sceneId, "environment", { lightingSource: "environment", environmentPreset: "custom", environmentAssetId: meta.assetId });
  if (change === null) {
    const scene = findItem(editor.document.items, sceneId);
    if (scene?.kind === "scene3d" && scene.environment.environmentAssetId === meta.assetId) return meta.assetId; // loaded already
    throw new AssetRefusal("The 3D layer is gone or locked.");
  }
  editor.dispatch({ ...change, label: `Loaded HDR environment ${name}`, coalesceKey: null });
  return meta.assetId;
}
