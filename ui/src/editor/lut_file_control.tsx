// The LUT layer's own .cube file: "Load .cube…" asks for the file with the file dialog (which
// lets the backend read it), has the backend read it, and makes it the layer's look in one step.
// A file the backend cannot read leaves the layer as it was and says why.
import { createLogger, errorText, invoke, type Json } from "../bridge";
import { edit } from "../document_actions";
import * as ops from "../document/layer_ops";
import { findItem, type EffectItem } from "../document/tree";
import { raiseNotice } from "../notices";

const log = createLogger("quorvane::ui::panel");

export const CUBE_FILTER = { name: "LUT", extensions: ["cube"] };

interface CubeInfo {
  title: string | null;
  size: number;
  kind: string;
}

export async function loadLutFile(layerId: string): Promise<boolean> {
  const chosen = await invoke<unknown>("plugin:dialog|open", { title: "Load LUT", multiple: false, filters: [CUBE_FILTER] });
  if (typeof chosen !== "string") return false;
  let info: CubeInfo;
  try {
    info = await invoke<CubeInfo>("probe_cube_file", { path: chosen });
  } catch (error) {
    raiseNotice({ severity: "error", title: "Couldn't load the LUT file", detail: errorText(error), target: "quorvane::ui::panel" });
    return false;
  }
  const loaded = edit((doc) => {
    const item = findItem(doc.items, layerId);
    if (!item || item.kind !== "effect") return null;
    const customInfo: Json = { title: info.title ?? null, size: info.size, kind: info.kind };
    return ops.updateEffect(doc, layerId, { parameters: { ...item.parameters, preset: "custom", customPath: chosen, customInfo } });
  });
  if (loaded) log.info("LUT file loaded", { layerId, path: chosen, size: info.size, kind: info.kind });
  return loaded;
}

function fileNameOf(path: string): string {
  return path.split("/").pop() ?? path;
}

export function LutFileControl({ id, layer }: { id: string; layer: EffectItem }) {
  const path = layer.parameters.preset === "custom" ? layer.parameters.customPath : null;
  return (
    <>
      <label for={id}>File</label>
      <span class="lut-file">
        <span data-testid="lut-file-name">{typeof path === "string" && path !== "" ? fileNameOf(path) : "None"}</span>
        <button id={id} type="button" data-param="customPath" data-testid="load-lut-file" onClick={() => void loadLutFile(layer.id)}>
          Load .cube…
        </button>
      </span>
    </>
  );
}
