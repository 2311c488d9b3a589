// The editor as an agent reads it without rendering: the preview's pixels by digest, the
// transport, the frame cache, the selection and the error list.
import type { Json } from "../bridge";
import { clipSpan } from "../audio/audio_source";
import type { MethodHost } from "./methods";
import { sha256Hex } from "./pixels";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

// Each attached input with where its clip sits on the timeline (null when none of it shows).
function audioInputs(host: MethodHost): Json[] {
  const duration = host.editor.document.animation?.duration ?? 0;
  return (host.audio.$source.get()?.inputs ?? []).map((input) => ({
    ...(input as unknown as Record<string, Json>),
    timeline: input.kind === "live" ? null : (clipSpan(input.durationSecs ?? duration, input) as unknown as Json),
  }));
}

async function editorState(host: MethodHost): Promise<unknown> {
  const doc = host.editor.document;
  const view = host.view();
  const r = host.rendering();
  const preview = view.preview;
  return {
    project: { path: host.projectPath(), name: view.projectName, animationId: doc.animation?.id ?? null, dirty: host.editor.$dirty.get() },
    // Native presentation never owns this page's preview, so the painted pixels are the preview's.
    preview: {
      pixelIdentityAvailable: preview !== null,
      pixelSha256: preview ? await sha256Hex(preview.pixels) : null,
      width: preview?.width ?? null,
      height: preview?.height ?? null,
      scale: preview?.scale ?? null,
      paintSeq: view.paintSeq,
      nativePresentActive: false,
    },
    rendering: { isRendering: r.isRendering, queuedRenders: r.isRendering ? 1 : 0, renderScale: r.renderScale },
    transport: { previewMode: host.previewMode(), time: view.transportTime, displayTime: host.time(), playing: host.playing() || view.cache.isPlaying, loop: view.loop },
    cache: { ...view.cache },
    selection: { layerIds: [...doc.selectedEffectIds], audioInputId: host.audio.$selectedInputId.get() },
    viewMode: host.viewMode(),
    audioInputs: audioInputs(host),
    errors: [...view.errors],
  };
}

export const STATE_METHODS: Readonly<Record<string, Method>> = {
  get_editor_state: editorState,
};
