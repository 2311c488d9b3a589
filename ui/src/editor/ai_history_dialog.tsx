// "Generation history" of an AI layer: earlier results, newest first, each made the layer's
// current result by a click (or Enter or space) or removed from the list.
import { useEffect, useState } from "preact/hooks";
import { invoke, type Json } from "../bridge";
import type { EffectItem } from "../document/tree";
import { edit } from "../document_actions";
import { updateEffect } from "../document/layer_ops";
import { readHistory, withoutHistoryEntry, type HistoryEntry } from "../settings/ai_image";

type Thumb = string | "loading" | "gone";

// An outpaint entry brings back its geometry and prompt with its picture.
function outpaintFields(e: HistoryEntry): { [key: string]: Json } {
  const o = e as unknown as { [key: string]: Json };
  const out: { [key: string]: Json } = { prompt: e.prompt };
  for (const key of ["outpaintSourceWidth", "outpaintSourceHeight", "outpaintOffsetX", "outpaintOffsetY", "outpaintCanvasOffsetX", "outpaintCanvasOffsetY"]) if (typeof o[key] === "number") out[key] = o[key];
  return out;
}

function useThumbnails(entries: HistoryEntry[]): Record<string, Thumb> {
  const [thumbs, setThumbs] = useState<Record<string, Thumb>>({});
  const ids = entries.map((e) => e.assetId).join();
  useEffect(() => {
    let open = true;
    for (const e of entries) {
      if (thumbs[e.assetId]) continue;
      setThumbs((t) => ({ ...t, [e.assetId]: "loading" }));
      invoke<unknown>("get_asset_thumbnail", { assetId: e.assetId, maxDim: 512 }).then(
        (png) => open && setThumbs((t) => ({ ...t, [e.assetId]: typeof png === "string" && png !== "" ? png : "gone" })),
        () => open && setThumbs((t) => ({ ...t, [e.assetId]: "gone" })),
      );
    }
    return () => void (open = false);
  }, [ids]);
  return thumbs;
}

export function AiHistoryDialog({ layer, close }: { layer: EffectItem; close: () => void }) {
  const entries = readHistory(layer.parameters.generationHistory);
  const thumbs = useThumbnails(entries);
  const choose = (e: HistoryEntry) => {
    const { assetId, assetWidth, assetHeight, assetFilename, assetMime, seed } = e;
    // An entry made without a crop places its picture by its own offsets, not the current one's.
    const { outpaintCanvasOffsetX: _x, outpaintCanvasOffsetY: _y, ...kept } = layer.parameters;
    const base = layer.type === "ai_outpaint" ? kept : layer.parameters;
    edit((d) => {
      const change = updateEffect(d, layer.id, { parameters: { ...base, assetId, assetWidth, assetHeight, assetFilename, assetMime, ...(seed === null ? {} : { seed }), ...(layer.type === "ai_outpaint" ? outpaintFields(e) : {}) } });
      return change && { ...change, label: "Chose an earlier AI image" };
    });
    close();
  };
  const remove = (e: HistoryEntry) =>
    edit((d) => {
      const change = updateEffect(d, layer.id, { parameters: withoutHistoryEntry(layer.parameters, e.assetId) });
      return change && { ...change, label: "Removed from history" };
    });
  return (
    <div class="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label="Generation history" data-testid="ai-history" style={{ width: "640px" }} onKeyDown={(e) => e.key === "Escape" && close()}>
        <h2>Generation history</h2>
        {entries.length === 0 ? (
          <p>No previous generations yet — click Generate to start.</p>
        ) : (
          <div class="ai-history-grid">
            {entries.map((e) => {
              const thumb = thumbs[e.assetId];
              const size = `${e.assetWidth}×${e.assetHeight}`;
              return (
                <div key={e.assetId} class="ai-history-entry" data-testid="ai-history-entry" role="button" tabIndex={0} title={`Seed: ${e.seed ?? "—"}\n${e.prompt}\n${size}`}
                  onClick={() => choose(e)} onKeyDown={(k) => (k.key === "Enter" || k.key === " ") && (k.preventDefault(), choose(e))}>
                  {thumb && thumb !== "loading" && thumb !== "gone" ? <img alt="" src={`data:image/png;base64,${thumb}`} /> : <span>{thumb === "gone" ? "(gone)" : "…"}</span>}
                  <p>{`${e.model.slice(e.model.indexOf(":") + 1)} · seed ${e.seed ?? "—"} · ${size}`}</p>
                  <p>{e.prompt || "(no prompt)"}</p>
                  <button type="button" onClick={(k) => (k.stopPropagation(), remove(e))}>
                    Remove from history
                  </button>
                </div>
              );
            })}
          </div>
        )}
        <div class="dialog-actions">
          <button type="button" onClick={close}>Close</button>
        </div>
      </div>
    </div>
  );
}
