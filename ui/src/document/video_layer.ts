// Video layers from a clip the backend imported: an image layer whose source is the clip.
import type { Json } from "../bridge";
import type { EffectItem, StackItem } from "./tree";

// What a video layer needs of `import_video_layer`'s answer: the id and the display size, rate
// and frame count of its metadata.
export function videoLayerOf(value: unknown): { videoId: string; width: number; height: number; fps: number; frames: number } | null {
  if (typeof value !== "object" || value === null) return null;
  const { videoId, meta } = value as Record<string, unknown>;
  if (typeof videoId !== "string" || typeof meta !== "object" || meta === null) return null;
  const { displayWidth, displayHeight, avgFrameRate, nbFrames } = meta as Record<string, unknown>;
  const positive = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n) && n > 0;
  if (!positive(displayWidth) || !positive(displayHeight)) return null;
  return {
    videoId,
    width: displayWidth,
    height: displayHeight,
    fps: positive(avgFrameRate) ? avgFrameRate : 30,
    frames: positive(nbFrames) ? Math.floor(nbFrames) : 1,
  };
}

export type VideoLayerSource = NonNullable<ReturnType<typeof videoLayerOf>>;

// An image layer playing the clip from its start.
export function videoLayerItem(video: VideoLayerSource, path: string, name: string) {
  const dot = name.lastIndexOf(".");
  const parameters: Record<string, Json> = {
    sourceKind: "video",
    videoId: video.videoId,
    assetId: "",
    assetFilename: name,
    assetWidth: video.width,
    assetHeight: video.height,
    assetMime: `video/${dot > 0 ? name.slice(dot + 1).toLowerCase() : "mp4"}`,
    videoPath: path,
    videoFilename: name,
    mediaFps: video.fps,
    frameCount: video.frames,
  };
  return { kind: "effect" as const, type: "image", enabled: true, order: 0, blendMode: "normal" as const, opacity: 1, parameters };
}

// The base video: the locked image layer first at the root whose source is a clip.
export function baseVideoLayer(items: readonly StackItem[]): EffectItem | null {
  const first = items[0];
  return first?.kind === "effect" && first.locked === true && first.type === "image" && first.parameters.sourceKind === "video" ? first : null;
}
