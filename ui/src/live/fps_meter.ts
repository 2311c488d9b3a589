// The Live frame-rate meter: with native presentation, the growth of the surface's present
// counter over about a second of health reads taken every 250 ms. A new surface identity or a
// counter that went down starts the window again; an unhealthy or foreign surface reads 0.
export const FPS_POLL_MS = 250;
const WINDOW_MS = 1000;

export interface HealthSample {
  at: number; // ms
  session: number;
  handoffNonce: number;
  presentSequence: number;
  healthy: boolean;
}

export class LiveFpsMeter {
  private samples: HealthSample[] = [];

  // The rate after this read, in frames a second.
  read(sample: HealthSample, owner: { session: number; handoffNonce: number } | null): number {
    const ours = owner !== null && sample.session === owner.session && sample.handoffNonce === owner.handoffNonce;
    if (!sample.healthy || !ours) {
      this.samples = [];
      return 0;
    }
    const last = this.samples[this.samples.length - 1];
    if (last && (last.session !== sample.session || last.handoffNonce !== sample.handoffNonce || sample.presentSequence < last.presentSequence))
      this.samples = [];
    this.samples.push(sample);
    while (this.samples.length > 2 && sample.at - this.samples[1].at >= WINDOW_MS) this.samples.shift();
    const first = this.samples[0];
    const span = sample.at - first.at;
    return span > 0 ? ((sample.presentSequence - first.presentSequence) * 1000) / span : 0;
  }

  reset(): void {
    this.samples = [];
  }
}

// Without native presentation: the frames the page presented over the last second, (count - 1)
// over their span; 0 with fewer than two, or once the last is older than half a second.
const STALE_MS = 500;

export class PresentedFrameRate {
  private shown: number[] = [];

  // A frame presented at `at` (ms); answers the rate after it.
  presented(at: number): number {
    this.shown.push(at);
    return this.read(at);
  }

  read(now: number): number {
    while (this.shown.length > 0 && this.shown[0] <= now - WINDOW_MS) this.shown.shift();
    const n = this.shown.length;
    if (n < 2 || now - this.shown[n - 1] > STALE_MS) return 0;
    const span = this.shown[n - 1] - this.shown[0];
    return span > 0 ? ((n - 1) * 1000) / span : 0;
  }

  reset(): void {
    this.shown = [];
  }
}

export const SLOW_LIVE_TEXT = "Live preview frame rate is less than 50% of target";

// "58fps", or "--fps" before there is a rate; slow below half of the target over the frame step.
export function fpsLabel(rate: number | null, target: number, frameStep: number): { text: string; slow: boolean } {
  if (rate === null || !Number.isFinite(rate)) return { text: "--fps", slow: false };
  return { text: `${Math.round(rate)}fps`, slow: rate < target / Math.max(1, frameStep) / 2 };
}
