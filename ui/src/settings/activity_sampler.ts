// Workflow activity for analytics: samples every few seconds fold into periods of one mode and
// kind, each reported once it ends or reaches 30 s. Pure, so a test drives its clock.
export type ActivityMode = "still" | "video" | "live";
export type ActivityKind = "editing" | "playback";

export interface ActivitySample {
  now: number;
  visible: boolean;
  hasCanvas: boolean;
  mode: ActivityMode;
  playing: boolean;
  canvasOutputActive: boolean;
  lastEditAt: number;
  automatic: boolean;
}

export interface WorkflowActivity {
  mode: ActivityMode;
  activity_kind: ActivityKind;
  duration_bucket: "1_15s" | "16_30s" | "31_60s";
}

export const SAMPLE_EVERY_MS = 5000;
const EDIT_RECENT_MS = 30_000;
const LONGEST_GAP_MS = 15_000;
const PERIOD_MS = 30_000;
const SHORTEST_MS = 1000;

export function activityKind(s: ActivitySample): ActivityKind | null {
  if (!s.visible || !s.hasCanvas || s.automatic) return null;
  // Live playback into an open Canvas Output is a performance, not editor use.
  if (s.playing) return s.mode === "live" && s.canvasOutputActive ? null : "playback";
  return s.now - s.lastEditAt <= EDIT_RECENT_MS ? "editing" : null;
}

const bucket = (ms: number): WorkflowActivity["duration_bucket"] => (ms <= 15_000 ? "1_15s" : ms <= 30_000 ? "16_30s" : "31_60s");

export class ActivitySampler {
  private lastAt: number | null = null;
  private period: { mode: ActivityMode; kind: ActivityKind; ms: number } | null = null;

  reset(): void {
    this.lastAt = null;
    this.period = null;
  }

  // The events this sample completes. The time since the previous sample belongs to the
  // running period (what the previous sample saw).
  sample(s: ActivitySample): WorkflowActivity[] {
    const out: WorkflowActivity[] = [];
    const gap = this.lastAt === null ? 0 : s.now - this.lastAt;
    this.lastAt = s.now;
    if (gap <= 0 || gap > LONGEST_GAP_MS) this.period = null;
    else if (this.period) {
      this.period.ms += gap;
      if (this.period.ms >= PERIOD_MS) this.flush(out);
    }
    const kind = activityKind(s);
    if (this.period && (kind === null || this.period.mode !== s.mode || this.period.kind !== kind)) {
      this.flush(out);
      this.period = null;
    }
    if (kind !== null && this.period === null) this.period = { mode: s.mode, kind, ms: 0 };
    return out;
  }

  private flush(out: WorkflowActivity[]): void {
    const p = this.period!;
    if (p.ms >= SHORTEST_MS) out.push({ mode: p.mode, activity_kind: p.kind, duration_bucket: bucket(p.ms) });
    p.ms = 0;
  }
}
