// The video-mode frame cache: rendered frames kept for replay, under a byte budget. One image
// stands for every frame it is held for and is counted once; a frame of another render scale is
// never answered, and the first store at a new scale empties the cache. The budget's notices are
// given once each until the cache is emptied.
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

  constructor(private budgetGb = DEFAULT_FRAME_CACHE_GB) {}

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
    this.used += cost;
    for (let f = frame; f < frame + Math.max(1, hold); f++) {
      this.frames.set(f, image);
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
  }
}
