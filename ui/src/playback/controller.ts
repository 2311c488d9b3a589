// The playback controller: plays the timeline by moving the clock one frame at a time and having
// the render road draw the stack sampled at that time. Video mode paces frames against its own
// deadlines (holding, dropping, looping or stopping at the end); live mode follows the wall clock
// and waits for the native clock's pulses. A run counter guards every asynchronous step, so a
// stopped or restarted run never moves the clock again. With the frame cache on, video mode keeps
// what it shows, renders the next frame ahead while the current one is on screen, and can fill
// the whole loop in batches before playing.
import { atom } from "nanostores";
import { createLogger, errorText, invoke, listen } from "../bridge";
import { createProject, frameCount, effectiveDuration, type AnimationProject } from "../animation/records";
import type { TimelineState } from "../animation/timeline_state";
import { raiseNotice } from "../notices";
import { LiveRun, type LiveRunHost } from "../live/live_run";
import { FPS_POLL_MS, PresentedFrameRate } from "../live/fps_meter";
import { FrameCache, fillBatches, type CachedImage } from "./frame_cache";
import { loopFrames, videoPrefetchPlan, VideoPrefetcher } from "./video_prefetch";
import type { EditorDocument } from "../stores/document";
import {
  FrameMeterClock,
  holdOf,
  liveRenderTime,
  nextFrame,
  livePlayhead,
  liveTargetRate,
  pace,
  playbackBehavior,
  playbackStep,
  startFrame,
  type FrameMeter,
  type PlaybackBehavior,
  type PreviewMode,
} from "./pacing";

export interface PlaybackSettings {
  canvasFpsCap: number;
  realtimePlaybackBehavior: PlaybackBehavior;
  previewFrameCacheEnabled?: boolean;
  frameCacheMaxGb?: number;
}

export interface PlaybackHost {
  timeline: TimelineState;
  document(): EditorDocument;
  // Puts a project into the document without a history step of its own.
  installProject(project: AnimationProject): void;
  // Draws the stack at the timeline's time; resolves once it is shown (or failed). A playback
  // frame continues the temporal history of the one before.
  renderFrame(options?: { playbackFrame?: boolean }): Promise<void>;
  // Whether the stack holds effects that read earlier frames: they play every frame.
  temporalStack?(): boolean;
  settings(): PlaybackSettings;
  // The frame cache's side: the frame on screen with its render scale, showing a kept one, and
  // the scale a render would use now. Without them nothing is cached.
  shownFrame?(): CachedFrame | null;
  showFrame?(frame: CachedFrame): void;
  renderScale?(): number;
  // Renders frames of the current document at a scale without showing them: the cache's
  // ahead-render and batch fill.
  renderFrames?(frames: number[], scale: number): Promise<Array<{ frame: number; image: CachedFrame }>>;
  // Opens the settings dialog, where the cache's switch and limit are: offered by the cache's notices.
  openSettings?(): void;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  // The native Live pump, where the window presents natively; without it (or when the pump
  // declines) live mode renders its frames itself on the native clock.
  live?: Omit<LiveRunHost, "playhead" | "meter" | "failed" | "superseded" | "cleanupDelayed">;
}

export type CachedFrame = CachedImage & { scale: number; pixels?: Uint8ClampedArray<ArrayBuffer> };

// A frame rendered ahead, for the tick that shows it: valid for the same cache generation, scale
// and document only.
interface Ahead {
  frame: number;
  generation: number;
  scale: number;
  document: EditorDocument;
  image: Promise<CachedFrame | null>;
}

export interface CachingProgress {
  done: number;
  total: number;
}

const CACHE_TARGET = "quorvane::ui::animation-cache";
const copyPixels = (f: CachedFrame): CachedFrame => (f.pixels ? { ...f, pixels: f.pixels.slice() } : f);

export const PULSE_EVENT = "quorvane:live-performance-clock-pulse";

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, Math.max(0, ms)));

export class PlaybackController {
  private run = 0;
  private liveGeneration: number | null = null;
  private pump: LiveRun | null = null;
  private askedSurfaceAgain = false; // once per page: the first lost surface is asked for again
  private pulseWaiter: (() => void) | null = null;
  private pulsePending = false;
  private stopPulses: (() => void) | null = null;
  private readonly cache = new FrameCache<CachedFrame>(undefined, copyPixels);
  private readonly videos = new VideoPrefetcher();
  private cacheGeneration = 0;
  private fillRun: number | null = null;
  // The kept frames as runs [first, last], for the ruler.
  readonly $cachedRanges = atom<Array<[number, number]>>([]);
  // Set while a batch fill runs.
  readonly $caching = atom<CachingProgress | null>(null);
  // Frames shown a second and frames skipped, while playback runs.
  readonly $meter = atom<FrameMeter | null>(null);
  private readonly meter = new FrameMeterClock();
  private readonly liveRate = new PresentedFrameRate();
  private readonly log = createLogger("quorvane::ui::animation-cache");
  private readonly now: () => number;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(private readonly host: PlaybackHost) {
    this.now = host.now ?? (() => performance.now());
    this.sleep = host.sleep ?? defaultSleep;
    // Loop switched while Video mode plays: the streams wrap (or stop wrapping) from here on.
    let loop = host.timeline.$transport.get().loop;
    host.timeline.$transport.listen((t) => {
      if (t.loop === loop) return;
      loop = t.loop;
      if (this.playing && host.timeline.$previewMode.get() === "animation") void this.replanVideos();
    });
  }

  get playing(): boolean {
    return this.host.timeline.$transport.get().isCachedPlaybackActive;
  }

  private temporal(): boolean {
    return this.host.temporalStack?.() ?? false;
  }

  private project(): AnimationProject | null {
    return this.host.document().animation;
  }

  setPreviewMode(mode: PreviewMode): void {
    const timeline = this.host.timeline;
    const before = timeline.$previewMode.get();
    if (before === mode) return;
    if (mode === "still" || before === "realtime" || mode === "realtime") this.stop({ parkLivePlayhead: before === "realtime" });
    timeline.$previewMode.set(mode);
    if (mode === "still" || mode === "realtime") this.clearCache();
    if (mode !== "still" && this.project() === null) {
      this.host.installProject(createProject());
      timeline.resetForProject();
    }
    this.log.info("preview mode", { from: before, to: mode });
    void this.host.renderFrame();
  }

  // Another document is open: playback stops and a video mode gets a fresh timeline.
  documentReplaced(): void {
    this.stop({ parkLivePlayhead: false });
    this.host.timeline.resetForProject();
    if (this.host.timeline.$previewMode.get() !== "still" && this.project() === null) this.host.installProject(createProject());
  }

  get caching(): boolean {
    return this.fillRun !== null;
  }

  toggle(): void {
    if (this.caching) this.cancelCaching();
    else if (this.playing) this.stop({ parkLivePlayhead: true });
    else void this.start();
  }

  async start(): Promise<void> {
    const project = this.project();
    const mode = this.host.timeline.$previewMode.get();
    if (project === null || this.host.document().source === null || mode === "still") return;
    this.stop({ keepPlaybackGateActive: true });
    const run = ++this.run;
    const frames = frameCount(project);
    const step = playbackStep(project.frameStep, this.temporal(), false, mode);
    const first = startFrame(this.host.timeline.time, project.frameRate, step, frames);
    this.host.timeline.patchTransport({ isCachedPlaybackActive: true });
    this.meter.reset();
    this.log.info("playback started", { mode, frame: first, frames, step, frameRate: project.frameRate });
    if (!(await this.prepareVideos(run, project, first, step, frames, mode === "realtime"))) return;
    if (mode === "realtime") await this.liveLoop(run);
    else await this.videoLoop(run, first, step);
  }

  stop(options: { parkLivePlayhead?: boolean; keepPlaybackGateActive?: boolean } = {}): void {
    const wasPlaying = this.playing;
    this.run++;
    if (this.caching) this.endFill();
    // A restart keeps the streams its plan still wants.
    if (!options.keepPlaybackGateActive) void this.videos.stopAll();
    this.releasePulse();
    if (this.liveGeneration !== null) void this.stopLiveClock(this.liveGeneration);
    this.liveGeneration = null;
    if (this.pump) void this.pump.stop().then(() => this.host.renderFrame());
    this.pump = null;
    const timeline = this.host.timeline;
    const live = timeline.$livePlayhead.get();
    if (live !== null) {
      timeline.$livePlayhead.set(null);
      if (options.parkLivePlayhead !== false) timeline.setTime(live, this.project()?.duration ?? live);
    }
    if (wasPlaying) {
      timeline.patchTransport({ isCachedPlaybackActive: false });
      const meter = this.$meter.get();
      if (!options.keepPlaybackGateActive) this.log.info("playback stopped", { time: timeline.time, skipped: meter?.skipped ?? 0 });
    }
    this.$meter.set(null);
  }

  // Every timing, keyframe or stack edit: kept frames are stale, and running playback starts again
  // from where it is.
  clearCache(): void {
    this.cacheGeneration++;
    this.emptyCache();
    if (!this.playing) return;
    if (this.host.timeline.$previewMode.get() === "animation") void this.start();
    else void this.replanVideos();
  }

  // The prefetch streams follow a change while playing, without a restart: an edit in Live, the
  // loop switched in Video mode. They plan from the frame on screen.
  private async replanVideos(): Promise<void> {
    const run = this.run;
    const project = this.project();
    if (!project) return;
    const timeline = this.host.timeline;
    const live = timeline.$previewMode.get() === "realtime";
    const frames = frameCount(project);
    const step = playbackStep(project.frameStep, this.temporal(), false, live ? "realtime" : "animation");
    const first = startFrame((live ? timeline.$livePlayhead.get() : null) ?? timeline.time, project.frameRate, step, frames);
    const wraps = live || timeline.$transport.get().loop;
    const plan = videoPrefetchPlan(project, this.host.document().items, loopFrames(first, step, frames, wraps));
    try {
      await this.videos.apply(plan, wraps, this.host.renderScale?.() ?? 1, () => run === this.run);
    } catch (error) {
      if (run !== this.run) return;
      this.stop({ parkLivePlayhead: true });
      raiseNotice({ severity: "error", title: "VIDEO PREPARATION FAILED", detail: errorText(error), target: CACHE_TARGET });
    }
  }

  get cachedFrames(): number {
    return this.cache.size;
  }

  getCacheStatus(): { isCaching: boolean; cachedFrames: number; isPlaying: boolean } {
    return { isCaching: this.caching, cachedFrames: this.cache.size, isPlaying: this.playing };
  }

  cancelCaching(): void {
    if (!this.caching) return;
    this.run++;
    this.endFill();
    this.log.info("frame caching cancelled", { cachedFrames: this.cache.size });
  }

  private endFill(): void {
    this.fillRun = null;
    this.$caching.set(null);
  }

  private emptyCache(): void {
    this.cache.clear();
    if (this.$cachedRanges.get().length > 0) this.$cachedRanges.set([]);
  }

  // Renders every step-th frame of the loop that is not kept yet, in batches, and keeps them. Ends
  // at the budget, on cancellation, or when the project, mode, picture or render scale changes.
  async fillCache(): Promise<void> {
    const mode = this.host.timeline.$previewMode.get();
    if (mode === "realtime") {
      raiseNotice({ severity: "info", title: "Live preview active — batched caching disabled", target: CACHE_TARGET });
      return;
    }
    const project = this.project();
    const source = this.host.document().source;
    const renderFrames = this.host.renderFrames;
    if (project === null || source === null || mode !== "animation" || !renderFrames || !this.cacheInUse()) return;
    this.stop();
    const run = ++this.run;
    const generation = this.cacheGeneration;
    const scale = this.host.renderScale!();
    const frames = frameCount(project);
    const step = playbackStep(project.frameStep, false, false, mode);
    const batches = fillBatches(frames, step, (f) => this.cache.get(f, scale) !== undefined);
    const total = batches.reduce((n, b) => n + b.length, 0);
    const current = () =>
      run === this.run &&
      generation === this.cacheGeneration &&
      this.project() === project &&
      this.host.document().source === source &&
      this.host.timeline.$previewMode.get() === mode &&
      this.host.renderScale!() === scale;
    this.fillRun = run;
    this.$caching.set({ done: 0, total });
    this.log.info("frame caching started", { frames: total, batches: batches.length, scale });
    let done = 0;
    try {
      for (const batch of batches) {
        const rendered = await renderFrames(batch, scale);
        if (!current()) return;
        for (const { frame, image } of rendered) if (!this.keep(frame, holdOf(frame, step, frames), image)) return;
        done += batch.length;
        this.$caching.set({ done, total });
      }
      this.log.info("frame caching finished", { cachedFrames: this.cache.size });
    } catch (error) {
      if (!current()) return;
      this.emptyCache();
      raiseNotice({ severity: "error", title: "Animation cache failed — playback will re-render each frame", detail: errorText(error), target: CACHE_TARGET });
    } finally {
      if (this.fillRun === run) this.endFill();
    }
  }

  // Video mode of a stack without temporal effects, with the setting on and a host that can show
  // kept frames.
  private cacheInUse(): boolean {
    const h = this.host;
    if (!h.settings().previewFrameCacheEnabled || !h.shownFrame || !h.showFrame || !h.renderScale) {
      if (this.cache.size > 0) this.emptyCache();
      return false;
    }
    return h.timeline.$previewMode.get() === "animation" && !this.temporal();
  }

  // Stop: no final frame kept, the clock back at 0.
  stopAndRewind(): void {
    this.stop({ parkLivePlayhead: false });
    this.seek(0);
  }

  seek(t: number): void {
    const project = this.project();
    if (!project) return;
    this.host.timeline.seek(t, project.duration); // the seek draws its frame (services)
    // Playing on from the new time, with the videos decoded ahead from there.
    if (this.playing && this.host.timeline.$previewMode.get() === "animation") void this.start();
  }

  // Starts the prefetch streams of the loop from the first frame; false when playback must not go
  // on (it failed, or another run took over meanwhile).
  private async prepareVideos(run: number, project: AnimationProject, first: number, step: number, frames: number, live: boolean): Promise<boolean> {
    const wraps = live || this.host.timeline.$transport.get().loop;
    const plan = videoPrefetchPlan(project, this.host.document().items, loopFrames(first, step, frames, wraps));
    try {
      await this.videos.apply(plan, wraps, this.host.renderScale?.() ?? 1, () => run === this.run);
    } catch (error) {
      if (run !== this.run) return false;
      this.stop();
      raiseNotice({ severity: "error", title: "Playback couldn't start", detail: errorText(error), target: CACHE_TARGET });
      return false;
    }
    return run === this.run;
  }

  // One frame earlier or later; live playback stops first.
  stepFrame(direction: 1 | -1): void {
    const project = this.project();
    if (!project || this.caching) return;
    if (this.host.timeline.$previewMode.get() === "realtime") this.stop();
    this.seek(this.host.timeline.time + direction / project.frameRate);
  }

  goToEdge(end: boolean): void {
    const project = this.project();
    if (!project || this.host.timeline.$previewMode.get() !== "animation") return;
    this.stop();
    this.seek(end ? (frameCount(project) - 1) / project.frameRate : 0);
  }

  // One frame on screen, `skipped` frames after the one before: the frame log and the meter.
  // `at` is the page's clock (ms), which the log's own times, taken as lines arrive, only follow.
  // Live mode's own frames read their rate from `rate` instead of the count of the last second.
  private frameShown(fields: Record<string, number | boolean>, skipped: number, rate?: PresentedFrameRate): void {
    const at = this.now();
    const counted = this.meter.frameShown(at, skipped);
    const meter = rate ? { ...counted, fps: Math.round(rate.presented(at)) } : counted;
    this.$meter.set(meter);
    this.log.debug("playback frame", { ...fields, skipped, fps: meter.fps, at: Math.round(at) });
  }

  private async videoLoop(run: number, first: number, step: number): Promise<void> {
    let frame = first;
    let deadline = this.now();
    let ahead: Ahead | null = null;
    let skipped = 0;
    while (run === this.run) {
      const wait = deadline - this.now();
      if (wait > 0) await this.sleep(wait);
      if (run !== this.run) return;
      const project = this.project();
      if (!project) return this.stop();
      const frames = frameCount(project);
      if (frame >= frames) frame = 0;
      this.host.timeline.setTime(frame / project.frameRate, project.duration);
      const cached = this.cacheInUse();
      const scale = cached ? this.host.renderScale!() : 0;
      const generation = this.cacheGeneration;
      const kept = cached ? this.cache.get(frame, scale) : undefined;
      let early: CachedFrame | null = null;
      if (kept) {
        this.host.showFrame!(kept);
      } else {
        const usable = cached && ahead?.frame === frame && ahead.generation === generation && ahead.scale === scale && ahead.document === this.host.document();
        early = usable ? await ahead!.image : null;
        if (run !== this.run) return;
        if (early) {
          this.host.showFrame!(early);
          this.keep(frame, holdOf(frame, step, frames), early);
        } else {
          await this.host.renderFrame({ playbackFrame: true });
          if (run !== this.run) return;
          const shown = cached && generation === this.cacheGeneration ? this.host.shownFrame!() : null;
          if (shown && shown.scale === scale) this.keep(frame, holdOf(frame, step, frames), shown);
        }
      }
      ahead = cached ? this.renderAhead(frame, step, frames, scale, generation) : null;
      this.frameShown({ frame, time: frame / project.frameRate, cached: kept !== undefined, ahead: early !== null }, skipped);
      const complete = cached && this.cache.covers(frames, scale);
      const behavior = playbackBehavior(this.host.settings().realtimePlaybackBehavior, this.temporal(), false);
      const mayDrop = behavior === "drop_frames" && (!cached || complete);
      const next = pace({ frame, deadline, now: this.now(), frameRate: project.frameRate, step, frames, mayDrop, cacheComplete: complete });
      if (next.wrapped && !this.host.timeline.$transport.get().loop) {
        this.log.info("playback reached the end", { frame });
        return this.stop();
      }
      frame = next.frame;
      deadline = next.deadline;
      skipped = next.skipped;
    }
  }

  // The next frame, rendered while this one is on screen, when it is another frame and not kept.
  private renderAhead(frame: number, step: number, frames: number, scale: number, generation: number): Ahead | null {
    const next = nextFrame(frame, step, frames);
    if (!this.host.renderFrames || next.frame === frame || this.cache.get(next.frame, scale)) return null;
    if (next.wrapped && !this.host.timeline.$transport.get().loop) return null;
    const image = this.host.renderFrames([next.frame], scale).then(
      (frames) => frames.find((f) => f.frame === next.frame)?.image ?? null,
      (error) => {
        this.log.debug("ahead-render failed", { frame: next.frame, error: errorText(error) });
        return null;
      },
    );
    return { frame: next.frame, generation, scale, document: this.host.document(), image };
  }

  // Whether the cache still takes frames after this one.
  private keep(frame: number, hold: number, image: CachedFrame): boolean {
    this.cache.setBudget(this.host.settings().frameCacheMaxGb);
    const notice = this.cache.store(frame, hold, image.scale, image);
    if (notice) {
      const open = this.host.openSettings?.bind(this.host);
      raiseNotice({ ...notice, target: CACHE_TARGET, dedupeKey: notice.title, actions: open ? [{ label: "Open Settings", run: open }] : undefined });
    }
    this.$cachedRanges.set(this.cache.ranges());
    return this.cache.accepting;
  }

  // Whether a running Live pump took the stack's edit; false when nothing runs on the pump or
  // the edit needs a new run (which then starts).
  liveEdited(): boolean {
    if (!this.pump) return false;
    if (this.pump.edit(this.host.document().items)) {
      void this.replanVideos();
      return true;
    }
    void this.start();
    return true;
  }

  get pumpRunning(): boolean {
    return this.pump !== null;
  }

  // The native pump renders and presents the run; answers false when live mode must render
  // its frames itself.
  private async startPump(run: number, target: number): Promise<boolean> {
    const live = this.host.live;
    if (!live) return false;
    const started = await LiveRun.start(
      {
        ...live,
        playhead: (t) => run === this.run && this.host.timeline.$livePlayhead.set(t),
        meter: (fps, skipped) => run === this.run && this.$meter.set({ fps, skipped }),
        failed: (detail) => {
          if (run !== this.run) return;
          this.stop({ parkLivePlayhead: true });
          raiseNotice({ severity: "error", title: "LIVE STOPPED", detail, target: CACHE_TARGET });
        },
        cleanupDelayed: (detail) => raiseNotice({ severity: "warning", title: "LIVE CLEANUP DELAYED", detail, target: CACHE_TARGET }),
        // The first loss asks for the surface again; later ones only start a new run under a new nonce.
        superseded: (ownerSlotEmpty) => {
          if (run !== this.run) return;
          const asking = this.askedSurfaceAgain ? Promise.resolve() : live.native.askAgain(ownerSlotEmpty);
          this.askedSurfaceAgain = true;
          this.log.info("live run lost the native surface; starting again", { ownerSlotEmpty });
          void asking.then(() => (run === this.run ? this.start() : undefined));
        },
      },
      this.host.timeline.$transport.get().currentTime,
      target,
      () => run === this.run,
    );
    if (started.kind === "running") {
      if (run !== this.run) {
        void started.run.stop();
        return true;
      }
      this.pump = started.run;
      return true;
    }
    if (run !== this.run) return true;
    if (started.kind === "fallback") return false;
    this.stop();
    raiseNotice({ severity: "error", title: "LIVE COULDN'T START", detail: started.detail, target: CACHE_TARGET });
    return true;
  }

  private async liveLoop(run: number): Promise<void> {
    const project = this.project()!;
    const target = liveTargetRate(this.host.settings().canvasFpsCap, project.frameRate);
    if (await this.startPump(run, target)) return;
    if (run !== this.run) return;
    try {
      this.stopPulses ??= listen<{ generation?: number; targetFps?: number }>(PULSE_EVENT, (pulse) => {
        if (pulse?.generation !== this.liveGeneration || pulse?.targetFps !== target) return;
        if (this.pulseWaiter) this.releasePulse();
        else this.pulsePending = true;
      });
      const generation = await invoke<number>("start_live_performance_clock", { targetFps: target });
      if (run !== this.run) return void this.stopLiveClock(generation);
      this.liveGeneration = generation;
    } catch (error) {
      if (run !== this.run) return;
      this.stop();
      raiseNotice({ severity: "error", title: "LIVE COULDN'T START", detail: `The native playback clock could not be armed. ${errorText(error)}`, target: CACHE_TARGET });
      return;
    }
    const phase = this.host.timeline.$transport.get().currentTime;
    const anchor = this.now();
    this.liveRate.reset();
    // Read between frames too, so a stalled render shows 0 rather than its last rate.
    const poll = setInterval(() => {
      const meter = this.$meter.get();
      if (run === this.run && meter) this.$meter.set({ ...meter, fps: Math.round(this.liveRate.read(this.now())) });
    }, FPS_POLL_MS);
    try {
      await this.liveFrames(run, phase, anchor);
    } finally {
      clearInterval(poll);
    }
  }

  private async liveFrames(run: number, phase: number, anchor: number): Promise<void> {
    let last: number | null = null;
    while (run === this.run) {
      const current = this.project();
      if (!current) return this.stop();
      const duration = effectiveDuration(current);
      const frames = frameCount(current);
      const t = livePlayhead(phase, (this.now() - anchor) / 1000, duration);
      const { time, frame } = liveRenderTime(t, current.frameRate, frames);
      this.host.timeline.$livePlayhead.set(time);
      await this.host.renderFrame();
      if (run !== this.run) return;
      // The wall clock picks the frame: those it passed over while the one before rendered are skipped.
      const skipped = last === null || frame === last ? 0 : (frame - last - 1 + frames) % frames;
      last = frame;
      this.frameShown({ frame, time }, skipped, this.liveRate);
      await this.nextPulse();
    }
  }

  private nextPulse(): Promise<void> {
    if (this.pulsePending) {
      this.pulsePending = false;
      return Promise.resolve();
    }
    return new Promise((resolve) => (this.pulseWaiter = resolve));
  }

  private releasePulse(): void {
    const waiter = this.pulseWaiter;
    this.pulseWaiter = null;
    this.pulsePending = false;
    waiter?.();
  }

  private async stopLiveClock(generation: number): Promise<void> {
    let told = false;
    for (;;) {
      try {
        await invoke("stop_live_performance_clock", { generation });
        return;
      } catch (error) {
        if (!told)
          raiseNotice({ severity: "warning", title: "LIVE CLOCK CLEANUP DELAYED", detail: `The native clock did not stop on the first attempt; cleanup is being retried. ${errorText(error)}`, target: CACHE_TARGET });
        told = true;
        await this.sleep(250);
      }
    }
  }
}
