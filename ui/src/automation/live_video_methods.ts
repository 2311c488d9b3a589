// Live Video layers an agent starts and stops. The client that starts a layer's capture owns it:
// when that client stops, its captures end with it.
import type { Json } from "../bridge";
import { findItem } from "../document/tree";
import { captureSettings, type VideoCaptures } from "../live/video_capture";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

// Layer id to owning client, per set of captures.
const owners = new WeakMap<VideoCaptures, Map<string, string>>();

function ownersOf(captures: VideoCaptures): Map<string, string> {
  let map = owners.get(captures);
  if (!map) owners.set(captures, (map = new Map()));
  return map;
}

async function setLiveVideo(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = typeof params.id === "string" ? params.id : "";
  const item = findItem(host.editor.document.items, id);
  if (item?.kind !== "effect" || item.type !== "image" || item.parameters.sourceKind !== "live") throw "Choose a Live Video layer";
  if (typeof params.enabled !== "boolean") throw "enabled must be a boolean";
  const captures = host.videoCaptures;
  await host.begin(context);
  if (!params.enabled) {
    ownersOf(captures).delete(id);
    captures.stopCapture(id);
    return { session: null };
  }
  ownersOf(captures).set(id, context.clientId);
  await captures.startCapture(id, captureSettings(item.parameters));
  const session = captures.$sessions.get()[id] ?? null;
  // A capture that could not start is the call's failure, not a session.
  if (session?.phase === "error") {
    ownersOf(captures).delete(id);
    captures.stopCapture(id);
    throw session.error;
  }
  return { session: session as unknown as Json };
}

// Stops the captures the client (or every client, for null) started.
export function releaseLiveVideo(captures: VideoCaptures, clientId: string | null): void {
  const map = ownersOf(captures);
  for (const [layerId, owner] of [...map]) {
    if (clientId !== null && owner !== clientId) continue;
    map.delete(layerId);
    captures.stopCapture(layerId);
  }
}

export const LIVE_VIDEO_METHODS: Readonly<Record<string, Method>> = {
  set_live_video: setLiveVideo,
};
