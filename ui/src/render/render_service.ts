// The page's render road: the current document's stack goes to the backend as a whole render or
// as a parameter patch, and the answered frame becomes the shown frame. One render runs at a time;
// requests made meanwhile fold into one re-run with the newest document, so a slider drag never
// queues stale work and frames are shown in order.
import { atom } from "nanostores";
import { createLogger, ErrorCode, errorText, hasErrorCode, invoke } from "../bridge";
import { raiseNotice } from "../notices";
import { $document, stackItems, type EditorDocument, type EffectLayer } from "../stores/document";
import { parseRenderFrame, requirePixels, type ImagePixels, type RenderFrame } from "./frame";
import { planRender, type LastRender, type ParameterChange } from "./plan";

// Previews render at full size until render quality settings exist.
export const RENDER_SCALE = 1;

// The command that rendered it travels along for the page's log.
export type ShownFrame = RenderFrame & { pixels: Uint8ClampedArray<ArrayBuffer>; command: string };

export const $frame = atom<ShownFrame | null>(null);

const log = createLogger("quorvane::ui::render");

let last: LastRender | null = null;
let running: Promise<void> | null = null;
let rerun = false;

async function renderEffectStack(layers: readonly EffectLayer[]): Promise<ShownFrame> {
  const command = "render_effect_stack";
  const reply = await invoke(command, {
    items: stackItems(layers),
    scale: RENDER_SCALE,
    sourceFrame: 0,
    forAnimation: false,
    realtimePlayback: false,
    seedParamMirror: false,
    presentNative: false,
    nativeAckOnly: false,
    nativePresentImmediate: false,
    sharedFrameTransport: false,
    storeTemporalFrame: false,
  });
  return { ...requirePixels(parseRenderFrame(reply, command), command), command };
}

async function updateEffectParams(changes: ParameterChange[], expectedGeneration: number): Promise<ShownFrame> {
  const command = "update_effect_params";
  const reply = await invoke(command, {
    changes,
    expectedGeneration,
    expectedScale: RENDER_SCALE,
    quiet: false,
    realtimePlayback: false,
    sourceFrame: 0,
    sharedFrameTransport: false,
    presentNative: false,
  });
  return { ...requirePixels(parseRenderFrame(reply, command), command), command };
}

function reportFailure(error: unknown, source: string, doc: EditorDocument): void {
  raiseNotice({
    severity: "error",
    title: "Render failed",
    detail: errorText(error),
    cause: error,
    dedupeKey: "render-failed",
    target: "quorvane::ui::render",
    fields: { scale: RENDER_SCALE, source, items_count: doc.layers.length },
  });
}

// A patch that fails for any reason but a crash (a mirror at another generation, a layer it
// does not know) is followed by a whole render.
async function patchedFrame(doc: EditorDocument): Promise<ShownFrame | "failed" | null> {
  const plan = planRender(last, doc.layers, RENDER_SCALE);
  if (plan.kind === "full") return null;
  try {
    return await updateEffectParams(plan.changes, plan.expectedGeneration);
  } catch (error) {
    if (hasErrorCode(error, ErrorCode.RenderCancelled)) return "failed";
    if (hasErrorCode(error, ErrorCode.RendererCrash)) {
      reportFailure(error, "renderingService.updateEffectParams", doc);
      return "failed";
    }
    log.debug("param-only path failed, falling back to full", { error: errorText(error) });
    return null;
  }
}

async function renderOnce(): Promise<void> {
  const doc = $document.get();
  if (doc.source === null) return; // nothing loaded into the backend yet
  let frame = await patchedFrame(doc);
  if (frame === "failed") {
    last = null;
    return;
  }
  if (frame === null) {
    try {
      frame = await renderEffectStack(doc.layers);
    } catch (error) {
      last = null;
      if (!hasErrorCode(error, ErrorCode.RenderCancelled))
        reportFailure(error, "renderingService.renderEffectStack", doc);
      return;
    }
  }
  if ($document.get().source !== doc.source) return; // rendered over a picture that has been replaced
  last = { layers: doc.layers, scale: RENDER_SCALE, generation: frame.generation };
  $frame.set(frame);
}

// Renders the current document; resolves once no render is left to run.
export function requestRender(): Promise<void> {
  if (running) {
    rerun = true;
    return running;
  }
  running = (async () => {
    try {
      do {
        rerun = false;
        await renderOnce();
      } while (rerun);
    } finally {
      running = null;
    }
  })();
  return running;
}

// A new picture: the backend's mirror belongs to the old one. The picture itself is shown until
// its first render arrives, and stays when that render fails.
export function showSourceImage(image: ImagePixels): void {
  last = null;
  $frame.set({ ...image, generation: 0, delivery: 0, command: "load_image" });
}
