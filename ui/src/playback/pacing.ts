// The arithmetic of playback: which frame comes next, how long a frame is held, when the next
// tick is due and which frames are dropped to keep pace, the live playhead against the wall
// clock, and the mode cycle. The controller supplies the clock; everything here is pure.
export type PreviewMode = "still" | "animation" | "realtime";
export type PlaybackBehavior = "every_frame" | "drop_frames";

export const PREVIEW_MODE_LABELS: Record<PreviewMode, string> = { still: "Still", animation: "Video", realtime: "Live" };

export function nextPreviewMode(mode: PreviewMode): PreviewMode {
  return mode === "still" ? "animation" : mode === "animation" ? "realtime" : "still";
}

// The frame playback starts from: the time's frame rounded down to the step, never past the last
// frame a step can reach.
export function startFrame(t: number, frameRate: number, step: number, frames: number): number {
  const at = Math.floor(Math.round(t * frameRate) / step) * step;
  const last = Math.floor((frames - 1) / step) * step;
  return Math.max(0, Math.min(at, last));
}

// One rendered image stands for frames f … f + hold − 1.
export function holdOf(frame: number, step: number, frames: number): number {
  return Math.max(1, Math.min(step, frames - frame));
}

export function nextFrame(frame: number, step: number, frames: number): { frame: number; wrapped: boolean } {
  const next = frame + step;
  return next >= frames || frames <= 0 ? { frame: 0, wrapped: true } : { frame: next, wrapped: false };
}

export interface PaceInput {
  frame: number; // the frame just shown
  deadline: number; // when it was due (ms)
  now: number;
  frameRate: number;
  step: number;
  frames: number;
  mayDrop: boolean; // "drop_frames" and the cache is not being filled by this playback
  cacheComplete?: boolean;
}

export interface PaceResult {
  frame: number;
  deadline: number;
  wrapped: boolean;
  skipped: number;
}

// After a frame is shown: the next frame and its deadline. Under "drop_frames" frames whose whole
// display window has passed are skipped and the frame whose window is on keeps its own deadline,
// so playback keeps time with the wall clock however long a frame takes to render (only a stall
// past the skips' bound starts the schedule again from now). Under "every_frame" a deadline
// still in the past moves to now + its hold, so playback slows down instead of bursting to catch
// up.
export function pace(input: PaceInput): PaceResult {
  const { step, frames, now } = input;
  const interval = 1000 / input.frameRate;
  let deadline = input.deadline + holdOf(input.frame, step, frames) * interval;
  let { frame, wrapped } = nextFrame(input.frame, step, frames);
  if (input.cacheComplete && deadline < now) deadline = now + holdOf(frame, step, frames) * interval;
  let skipped = 0;
  if (input.mayDrop) {
    while (deadline < now && skipped < frames + 2) {
      const window = holdOf(frame, step, frames) * interval;
      if (now < deadline + window) break;
      deadline += window;
      const n = nextFrame(frame, step, frames);
      frame = n.frame;
      wrapped ||= n.wrapped;
      skipped++;
    }
  }
  const window = holdOf(frame, step, frames) * interval;
  const behind = input.mayDrop ? deadline + window <= now : deadline < now;
  if (behind) deadline = now + window;
  return { frame, deadline, wrapped, skipped };
}

// The page's frame meter: frames shown in the last second and frames skipped since playback
// started.
export interface FrameMeter {
  fps: number;
  skipped: number;
}

export class FrameMeterClock {
  private shown: number[] = [];
  private skippedFrames = 0;

  reset(): void {
    this.shown = [];
    this.skippedFrames = 0;
  }

  // A frame shown at `now` (ms), after `skipped` frames that were not rendered.
  frameShown(now: number, skipped: number): FrameMeter {
    this.skippedFrames += skipped;
    this.shown.push(now);
    while (this.shown.length > 0 && this.shown[0] <= now - 1000) this.shown.shift();
    return { fps: this.shown.length, skipped: this.skippedFrames };
  }
}

// The step of a run: every frame with temporal effects, live capture or in live mode.
export function playbackStep(frameStep: number, temporal: boolean, liveCapture: boolean, mode: PreviewMode): number {
  return temporal || liveCapture || mode === "realtime" ? 1 : Math.max(1, Math.floor(frameStep));
}

export function playbackBehavior(setting: PlaybackBehavior, temporal: boolean, liveCapture: boolean): PlaybackBehavior {
  if (liveCapture) return "drop_frames";
  if (temporal) return "every_frame";
  return setting;
}

// Live mode: the playhead is the phase plus the wall-clock time since the anchor, wrapped.
export function livePlayhead(phase: number, elapsedSec: number, duration: number): number {
  if (!(duration > 0)) return 0;
  const t = (phase + elapsedSec) % duration;
  return t < 0 ? t + duration : t;
}

export function liveRenderTime(t: number, frameRate: number, frames: number): { time: number; frame: number } {
  const time = Math.floor(t * frameRate + 1e-9) / frameRate;
  return { time, frame: Math.min(frames - 1, Math.floor(time * frameRate + 1e-9)) };
}

export function liveTargetRate(canvasFpsCap: number, frameRate: number): number {
  return Math.min(Math.max(1, canvasFpsCap), Math.max(1, frameRate));
}
