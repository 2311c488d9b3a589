// The video-mode frame cache: rendered frames kept for replay, under a byte budget. One image
// stands for every frame it is held for and is counted once; a frame of another render scale is
// never answered, and the first store at a new scale empties the cache. The budget's notices are
// given once each until the cache is emptied. A kept image is a copy (a view would hold the whole
// answer it came in); when the copy cannot be allocated, caching pauses until the cache is emptied.
export interface CachedImage {
  width: number;
  height: number;
}

export interface CacheNotice {
  severity: "warning";
  title: string;
  detail: string;
}

export const DEFAULT_FRAME_CACHE_GB = 8;
// Frame numbers a batch fill asks for at once.
export const FILL_BATCH = 12;
const GIB = 2 ** 30;

// The setting in GiB, rounded and held to 1 … 128.
export function frameCacheBudgetGb(setting: unknown): number {
  const v = typeof setting === "number" && Number.isFinite(setting) ? Math.round(setting) : DEFAULT_FRAME_CACHE_GB;
  return Math.max(1, Math.min(128, v));
}

const gb = (bytes: number) => (bytes / GIB).toFixed(1);

export class FrameCache<T extends CachedImage> {
  private readonly frames = new Map<number, T>();
  private scale: number | null = null;
  private used = 0;
  private warnedAlmostFull = false;
  private warnedFull = false;
  private paused = false;

  constructor(
    private budgetGb = DEFAULT_FRAME_CACHE_GB,
    private readonly copy: (image: T) => T = (image) => image,
  ) {}

  setBudget(setting: unknown): void {
    this.budgetGb = frameCacheBudgetGb(setting);
  }

  get bytes(): number {
    return this.used;
  }

  get size(): number {
    return this.frames.size;
  }

  get(frame: number, scale: number): T | undefined {
    return scale === this.scale ? this.frames.get(frame) : undefined;
  }

  // Whether a store can still keep anything: not over the budget, not paused for memory.
  get accepting(): boolean {
    return !this.warnedFull && !this.paused;
  }

  // The kept frames as runs [first, last], in order: what the timeline marks as cached.
  ranges(): Array<[number, number]> {
    const runs: Array<[number, number]> = [];
    for (const f of [...this.frames.keys()].sort((a, b) => a - b)) {
      const last = runs[runs.length - 1];
      if (last && last[1] + 1 === f) last[1] = f;
      else runs.push([f, f]);
    }
    return runs;
  }

  // Whether frames 0 … count − 1 are all held at this scale.
  covers(count: number, scale: number): boolean {
    if (scale !== this.scale || this.frames.size < count) return false;
    for (let f = 0; f < count; f++) if (!this.frames.has(f)) return false;
    return true;
  }

  // Keeps `image` for frames frame … frame + hold − 1; a notice when the budget says so.
  store(frame: number, hold: number, scale: number, image: T): CacheNotice | null {
    if (scale !== this.scale) {
      this.clear();
      this.scale = scale;
    }
    const budget = this.budgetGb * GIB;
    const cost = image.width * image.height * 4;
    if (this.used + cost > budget) {
      if (this.warnedFull) return null;
      this.warnedFull = true;
      return {
        severity: "warning",
        title: "FRAME CACHE IS FULL",
        detail: `Using ${gb(this.used)} GB of the ${this.budgetGb} GB limit. Playback continues without caching new frames; already-cached frames keep replaying.`,
      };
    }
    if (this.paused) return null;
    let kept: T;
    try {
      kept = this.copy(image);
    } catch {
      this.paused = true;
      return {
        severity: "warning",
        title: "Out of system memory",
        detail: `Frame caching paused — the system ran out of memory before the cache limit (${gb(this.used)} GB cached of the ${this.budgetGb} GB cap). Playback continues without caching new frames. Close other applications, lower the render quality, or reduce the cache limit.`,
      };
    }
    this.used += cost;
    for (let f = frame; f < frame + Math.max(1, hold); f++) {
      this.frames.set(f, kept);
    }
    if (this.warnedAlmostFull || this.used < 0.8 * budget) return null;
    this.warnedAlmostFull = true;
    return {
      severity: "warning",
      title: "FRAME CACHE ALMOST FULL",
      detail: `Using ${gb(this.used)} GB of the ${this.budgetGb} GB limit (${Math.round((this.used / budget) * 100)}%). When full, playback continues without caching new frames.`,
    };
  }

  clear(): void {
    this.frames.clear();
    this.used = 0;
    this.scale = null;
    this.warnedAlmostFull = false;
    this.warnedFull = false;
    this.paused = false;
  }
}

// The frames a fill renders, every step-th one not yet kept, in batches of `size`.
export function fillBatches(frames: number, step: number, kept: (frame: number) => boolean, size = FILL_BATCH): number[][] {
  const batches: number[][] = [];
  for (let f = 0; f < frames; f += Math.max(1, step)) {
    if (kept(f)) continue;
    const last = batches[batches.length - 1];
    if (last && last.length < size) last.push(f);
    else batches.push([f]);
  }
  return batches;
}
