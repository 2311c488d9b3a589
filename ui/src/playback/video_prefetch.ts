// Video frames decoded ahead of playback: the source frames each video layer will show over the
// loop, and the backend's prefetch streams that decode them (one per video and layer). Starts and
// stops are chained one after another, so a stop never overtakes the start it follows.
import { createLogger, errorText, invoke, type Json } from "../bridge";
import { animatedStackAt } from "../animation/sampling";
import type { AnimationProject } from "../animation/records";
import type { Items, Parameters } from "../document/tree";

const VIDEO_LAYER_TYPES = new Set(["image", "ai_image", "ai_video"]);

const finiteOr0 = (v: Json | undefined) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
const count = (v: Json | undefined) => Math.floor(finiteOr0(v));

// The source frame a video layer shows at timeline time t (the backend reads a layer's time the
// same way); null before the layer starts.
export function videoSourceFrame(p: Parameters, t: number): number | null {
  const start = typeof p.timelineStartSec === "number" && Number.isFinite(p.timelineStartSec) ? p.timelineStartSec : 0;
  if (t - start < 0) return null;
  const trimIn = count(p.trimInFrame);
  const fps = finiteOr0(p.mediaFps);
  if (fps === 0) return trimIn;
  const frames = count(p.frameCount);
  const out = p.trimOutFrame === undefined || p.trimOutFrame === null ? frames : Math.min(count(p.trimOutFrame), frames);
  const span = Math.max(out - trimIn, 1);
  const position = p.videoTimeMode === "position" ? p.videoPositionSec : t - start;
  const u = Math.round(fps * finiteOr0(position as Json));
  return trimIn + (p.videoLoop === true ? u % span : Math.min(u, span - 1));
}

export interface PrefetchEntry {
  videoId: string;
  consumerId: string; // the layer
  sourceFrames: number[];
}

// The enabled video layers of a stack, groups included.
function videoLayers(items: Items, visit: (id: string, p: Parameters) => void): void {
  for (const item of items) {
    if (!item.enabled) continue;
    if (item.kind === "group") videoLayers(item.children, visit);
    else if (item.kind === "effect" && VIDEO_LAYER_TYPES.has(item.type) && item.parameters.sourceKind === "video") {
      const id = item.parameters.videoId;
      if (typeof id === "string" && id !== "") visit(item.id, item.parameters);
    }
  }
}

// The loop's frames from the first (every step-th), then, when it wraps, those before it.
export function loopFrames(first: number, step: number, frames: number, wraps: boolean): number[] {
  const out: number[] = [];
  for (let f = first; f < frames; f += step) out.push(f);
  if (wraps) for (let f = 0; f < first; f += step) out.push(f);
  return out;
}

// One entry per (video, layer): the source frames it shows over the loop, in playing order.
export function videoPrefetchPlan(project: AnimationProject, items: Items, timelineFrames: number[]): PrefetchEntry[] {
  const entries = new Map<string, PrefetchEntry>();
  const animated = project.tracks.length > 0;
  for (const frame of timelineFrames) {
    const t = frame / project.frameRate;
    videoLayers(animated ? animatedStackAt(t, project, items) : items, (layer, p) => {
      const source = videoSourceFrame(p, t);
      if (source === null) return;
      const videoId = p.videoId as string;
      const key = `${videoId}\u0000${layer}`;
      let entry = entries.get(key);
      if (!entry) entries.set(key, (entry = { videoId, consumerId: layer, sourceFrames: [] }));
      entry.sourceFrames.push(source);
    });
  }
  return [...entries.values()];
}

interface Running extends PrefetchEntry {
  loop: boolean;
  scale: number;
}

const keyOf = (e: PrefetchEntry) => `${e.videoId}\u0000${e.consumerId}`;
const sameRun = (a: Running, b: Running) =>
  a.loop === b.loop && a.scale === b.scale && a.sourceFrames.length === b.sourceFrames.length && a.sourceFrames.every((f, i) => f === b.sourceFrames[i]);

// The prefetch streams of the playing run, keyed by video and layer.
export class VideoPrefetcher {
  private running = new Map<string, Running>();
  private chain: Promise<unknown> = Promise.resolve();
  private readonly log = createLogger("quorvane::ui::video");

  private queue<T>(step: () => Promise<T>): Promise<T> {
    const next = this.chain.then(step, step);
    this.chain = next.catch(() => undefined);
    return next;
  }

  get active(): number {
    return this.running.size;
  }

  // Starts the new entries of a plan (all at once) and stops those no longer planned; entries
  // equal to running ones keep running. A failed start stops the ones this call started and
  // rejects with the text playback shows.
  // A plan whose run was superseded while it waited its turn starts nothing.
  apply(plan: PrefetchEntry[], loop: boolean, scale: number, current: () => boolean = () => true): Promise<void> {
    return this.queue(async () => {
      if (!current()) return;
      const wanted = new Map(plan.map((e) => [keyOf(e), { ...e, loop, scale }]));
      const fresh = [...wanted].filter(([key, e]) => {
        const old = this.running.get(key);
        return !old || !sameRun(old, e);
      });
      const outcomes = await Promise.allSettled(
        fresh.map(([, e]) =>
          invoke("start_video_prefetch", { videoId: e.videoId, consumerId: e.consumerId, sourceFrames: e.sourceFrames, loopPlayback: loop, adaptive: true, scale }),
        ),
      );
      const failed = outcomes.find((o): o is PromiseRejectedResult => o.status === "rejected");
      if (failed) {
        const started = fresh.filter((_, i) => outcomes[i].status === "fulfilled");
        await Promise.all(started.map(([key, e]) => this.stopOne(key, e)));
        throw new Error(`Video playback couldn't prepare its frames: ${errorText(failed.reason)}`);
      }
      const gone = [...this.running].filter(([key]) => !wanted.has(key));
      await Promise.all(gone.map(([key, e]) => this.stopOne(key, e)));
      for (const [key, e] of fresh) this.running.set(key, e);
      if (fresh.length > 0 || gone.length > 0)
        this.log.info("video prefetch started", { started: fresh.length, stopped: gone.length, running: this.running.size, frames: fresh.map(([, e]) => e.sourceFrames.length) });
    });
  }

  stopAll(): Promise<void> {
    return this.queue(async () => {
      const all = [...this.running];
      if (all.length === 0) return;
      await Promise.all(all.map(([key, e]) => this.stopOne(key, e)));
      this.log.info("video prefetch stopped", { stopped: all.length });
    });
  }

  private async stopOne(key: string, e: PrefetchEntry): Promise<void> {
    this.running.delete(key);
    try {
      await invoke("stop_video_prefetch", { videoId: e.videoId, consumerId: e.consumerId });
    } catch (error) {
      this.log.warn("video prefetch did not stop", { videoId: e.videoId, consumerId: e.consumerId, error: errorText(error) });
    }
  }
}
