// User presets' previews from the backend: one request per preset shared by every viewer (a
// failed one is forgotten so it can be tried again), thumbnails one at a time, each waiting
// until playback and live monitoring are idle, and kept for the page's life.
import { invoke } from "../bridge";

export class PresetPreviews {
  private readonly previews = new Map<string, Promise<string>>();
  private readonly thumbnails = new Map<string, Promise<string>>();
  private queue: Promise<unknown> = Promise.resolve();

  // `idle` resolves once nothing plays or listens, so a thumbnail never competes with playback.
  constructor(private readonly idle: () => Promise<void> = async () => {}) {}

  preview(presetId: string): Promise<string> {
    return this.shared(this.previews, presetId, () => invoke<string>("generate_preset_preview", { presetId, force: false }));
  }

  thumbnail(presetId: string): Promise<string> {
    return this.shared(this.thumbnails, presetId, () => {
      const run = this.queue.then(async () => {
        await this.idle();
        return invoke<string>("generate_preset_preview", { presetId, force: false, thumbnail: true });
      });
      this.queue = run.catch(() => undefined);
      return run;
    });
  }

  // A preset saved again or deleted renders anew next time.
  forget(presetId: string): void {
    this.previews.delete(presetId);
    this.thumbnails.delete(presetId);
  }

  private shared(cache: Map<string, Promise<string>>, id: string, start: () => Promise<string>): Promise<string> {
    const held = cache.get(id);
    if (held) return held;
    const request = start().then((url) => {
      if (typeof url !== "string" || !url.startsWith("data:image/")) throw new Error("Preview unavailable");
      return url;
    });
    cache.set(id, request);
    request.catch(() => cache.get(id) === request && cache.delete(id));
    return request;
  }
}

// The frames of a WebP data URL: one per animation frame chunk, else one for a still picture;
// 0 when it is no WebP (or is cut short). The page logs it, so a still standing in for an
// animated preview shows.
export function webpFrameCount(url: string): number {
  const comma = url.indexOf(",");
  if (!url.startsWith("data:image/webp;base64,") || comma < 0) return 0;
  let text: string;
  try {
    text = atob(url.slice(comma + 1));
  } catch {
    return 0;
  }
  const tag = (at: number) => text.slice(at, at + 4);
  if (text.length < 12 || tag(0) !== "RIFF" || tag(8) !== "WEBP") return 0;
  let frames = 0;
  let still = false;
  for (let at = 12; at + 8 <= text.length; ) {
    const size = (text.charCodeAt(at + 4) | (text.charCodeAt(at + 5) << 8) | (text.charCodeAt(at + 6) << 16) | (text.charCodeAt(at + 7) << 24)) >>> 0;
    const kind = tag(at);
    if (kind === "ANMF") frames++;
    else if (kind === "VP8 " || kind === "VP8L") still = true;
    at += 8 + size + (size & 1);
    if (at > text.length) return 0;
  }
  return frames > 0 ? frames : still ? 1 : 0;
}
