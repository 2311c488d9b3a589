// The page state of time that is not part of the document's history: the preview mode, the
// transport (current time, loop, whether the controller plays), the seek revision, the live
// playhead, the lanes' viewport, the keyframe selection and the keyframe clipboard.
import { atom } from "nanostores";
import type { PreviewMode } from "../playback/pacing";
import type { CopiedKeyframe, PasteTiming } from "./keyframe_clipboard";
import type { KeyframeRef } from "./track_ops";
import { clampViewport, DEFAULT_VIEWPORT, type Viewport } from "./viewport";

export interface Transport {
  readonly currentTime: number;
  readonly loop: boolean;
  readonly isCachedPlaybackActive: boolean;
}

// A paste from a timeline of another length waits for the user's choice of timing.
export interface PasteTimingPrompt {
  readonly title: "Paste keyframes" | "Paste animation";
  readonly text: string;
  readonly explanations: readonly string[];
  readonly canResize: boolean;
  readonly answer: (timing: PasteTiming | null) => void;
}

export class TimelineState {
  readonly $previewMode = atom<PreviewMode>("still");
  readonly $transport = atom<Transport>({ currentTime: 0, loop: true, isCachedPlaybackActive: false });
  readonly $seekRevision = atom(0);
  readonly $livePlayhead = atom<number | null>(null);
  readonly $viewport = atom<Viewport>(DEFAULT_VIEWPORT);
  readonly $selection = atom<readonly KeyframeRef[]>([]);
  readonly $keyframeClipboard = atom<readonly CopiedKeyframe[]>([]);
  readonly $pasteTiming = atom<PasteTimingPrompt | null>(null);

  get time(): number {
    return this.$livePlayhead.get() ?? this.$transport.get().currentTime;
  }

  // An explicit seek: clamped to the timeline, and the seek revision rises.
  seek(t: number, duration: number): void {
    this.setTime(t, duration);
    this.$seekRevision.set(this.$seekRevision.get() + 1);
  }

  // Playback moving the clock (no seek).
  setTime(t: number, duration: number): void {
    const currentTime = Math.max(0, Math.min(duration, Number.isFinite(t) ? t : 0));
    const now = this.$transport.get();
    if (now.currentTime !== currentTime) this.$transport.set({ ...now, currentTime });
  }

  patchTransport(change: Partial<Transport>): void {
    this.$transport.set({ ...this.$transport.get(), ...change });
  }

  setViewport(v: Viewport, duration: number): void {
    this.$viewport.set(clampViewport(v, duration));
  }

  // A click replaces the selection, a modifier click toggles one entry; duplicates go.
  select(refs: readonly KeyframeRef[], mode: "replace" | "toggle" | "add" = "replace"): void {
    const key = (r: KeyframeRef) => `${r.trackId}\n${r.keyframeId}`;
    const held = this.$selection.get();
    let next: KeyframeRef[];
    if (mode === "replace") next = [...refs];
    else if (mode === "add") next = [...held, ...refs];
    else {
      const toggled = new Set(refs.map(key));
      next = [...held.filter((r) => !toggled.has(key(r))), ...refs.filter((r) => !held.some((h) => key(h) === key(r)))];
    }
    const seen = new Set<string>();
    this.$selection.set(next.filter((r) => !seen.has(key(r)) && (seen.add(key(r)), true)));
  }

  // A new project: playhead, viewport and selection start again.
  resetForProject(): void {
    this.patchTransport({ currentTime: 0 });
    this.$viewport.set(DEFAULT_VIEWPORT);
    this.$selection.set([]);
    this.$livePlayhead.set(null);
  }
}
