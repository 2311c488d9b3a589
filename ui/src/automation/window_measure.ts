// The page's window as the measurement methods read it: its geometry and surfaces, whether it is
// active, the cadence of its frames and timers over a few seconds, and a window-mode change
// through the shell. One UI probe or mode change runs at a time.
import type { Json } from "../bridge";
import { optionalNumber } from "./arguments";
import type { RequestContext } from "./requests";

type Obj = { [key: string]: Json };

export type PageEventKind = "windowBlur" | "windowFocus" | "visibilityChange" | "pageHide";

// The browser's side of the page, so the probes run against a fake clock in tests.
export interface PageWindow {
  nowUnixMs(): number;
  // A monotonic clock in milliseconds (performance.now()).
  now(): number;
  frame(callback: (timestamp: number) => void): () => void;
  timer(callback: () => void, delayMs: number): () => void;
  listen(listener: (kind: PageEventKind) => void): () => void;
  // Reports each long task's duration; null where the webview has no long-task observer.
  longTasks(listener: (durationMs: number) => void): (() => void) | null;
  documentFocused(): boolean;
  visibilityState(): string;
  dom(): { innerSizeLogical: Obj; outerSizeLogical: Obj; devicePixelRatio: number };
  surfaces(): Obj;
}

export interface WindowHost {
  page: PageWindow;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export interface Summary {
  count: number;
  mean: number;
  p50: number;
  p95: number;
  max: number;
}

export function summarize(samples: readonly number[]): Summary {
  const finite = samples.filter(Number.isFinite).sort((a, b) => a - b);
  const count = finite.length;
  if (count === 0) return { count: 0, mean: 0, p50: 0, p95: 0, max: 0 };
  const at = (p: number) => finite[Math.max(0, Math.ceil(count * p) - 1)];
  return { count, mean: finite.reduce((a, b) => a + b, 0) / count, p50: at(0.5), p95: at(0.95), max: finite[count - 1] };
}

interface NativeFocus {
  nativeFocused: boolean;
  shellFocused: boolean;
}

async function nativeFocus(host: WindowHost): Promise<NativeFocus> {
  const state = (await host.invoke("get_automation_main_window_focus_state", {})) as Partial<NativeFocus> | null;
  return { nativeFocused: state?.nativeFocused === true, shellFocused: state?.shellFocused === true };
}

// The window probe; the shell's geometry comes from a native snapshot when one was taken.
function windowProbe(host: WindowHost, focus: NativeFocus, native: Obj | null): Obj {
  const shell: Obj = { label: "main", isFocused: focus.shellFocused };
  let mode: Json = null;
  if (native) {
    for (const key of ["isFullscreen", "isMaximized", "scaleFactor", "innerSizePhysical", "outerSizePhysical", "outerPositionPhysical"]) shell[key] = native[key] ?? null;
    mode = native.mode ?? null;
  }
  const dom = host.page.dom();
  return {
    mode,
    shell,
    dom: { ...dom, visibilityState: host.page.visibilityState(), focused: host.page.documentFocused() },
    monitor: null,
    surfaces: host.page.surfaces(),
  };
}

// The window probe as the session status tells it, with the native focus flags.
export async function statusWindow(host: WindowHost): Promise<Obj> {
  try {
    const focus = await nativeFocus(host);
    return { ...windowProbe(host, focus, null), nativeFocus: { ...focus } };
  } catch (error) {
    // The status still answers when the shell cannot read its window.
    const focus = { nativeFocused: false, shellFocused: false };
    return { ...windowProbe(host, focus, null), nativeFocus: { ...focus, error: String(error) } };
  }
}

function active(host: WindowHost, focus: NativeFocus): boolean {
  return focus.shellFocused && host.page.visibilityState() === "visible" && host.page.documentFocused();
}

let running: "a UI performance probe" | "a window mode change" | null = null;

async function exclusive<T>(what: "a UI performance probe" | "a window mode change", body: () => Promise<T>): Promise<T> {
  if (running === what && what === "a UI performance probe") throw "A UI performance probe is already running";
  if (running !== null) throw `Cannot start ${what} while ${running} is running`;
  running = what;
  try {
    return await body();
  } finally {
    running = null;
  }
}

// Native presentation diagnostics, or why they could not be read.
async function nativePresentDiagnostics(host: WindowHost): Promise<Json> {
  try {
    return (await host.invoke("get_native_present_diagnostics", {})) as Json;
  } catch (error) {
    return { available: false, error: String(error) };
  }
}

const TIMER_INTERVAL_MS = 50;

// Frames and a 50 ms timer sampled for the duration, ending early when the page is hidden,
// blurred or left.
function sample(page: PageWindow, durationMs: number): Promise<Obj> {
  return new Promise((finish) => {
    const started = page.now();
    const startedVisible = page.visibilityState() === "visible";
    const startedFocused = page.documentFocused();
    const frames: number[] = [];
    const lateness: number[] = [];
    let skipped = 0;
    let deadline = 1;
    let longTaskCount = 0;
    let longTaskTotal = 0;
    let longTaskMax = 0;
    let invalidation: string | null = null;
    let done = false;
    let cancelFrame = () => {};
    let cancelTimer = () => {};
    const stopLongTasks = page.longTasks((ms) => {
      longTaskCount++;
      longTaskTotal += ms;
      longTaskMax = Math.max(longTaskMax, ms);
    });
    const end = () => {
      if (done) return;
      done = true;
      cancelFrame();
      cancelTimer();
      stopEvents();
      stopLongTasks?.();
      const ended = page.now();
      const actual = Math.max(0, ended - started);
      const gaps = frames.slice(1).map((t, i) => t - frames[i]);
      const boundary = { start: frames.length > 0 ? frames[0] - started : actual, end: frames.length > 0 ? ended - frames[frames.length - 1] : actual };
      const allGaps = [boundary.start, ...gaps, boundary.end];
      const over = (limit: number, list: number[]) => list.filter((g) => g > limit).length;
      finish({
        valid: invalidation === null,
        invalidationReason: invalidation,
        requestedDurationMs: durationMs,
        actualDurationMs: actual,
        startedVisible,
        endedVisible: page.visibilityState() === "visible",
        startedFocused,
        endedFocused: page.documentFocused(),
        animationFrame: {
          callbacks: frames.length,
          effectiveHz: actual > 0 ? (frames.length * 1000) / actual : 0,
          intervalsMs: { ...summarize(gaps) },
          boundaryGapsMs: boundary,
          worstGapMs: Math.max(...allGaps),
          over20Ms: over(20, allGaps),
          over33Ms: over(33.333, allGaps),
          over50Ms: over(50, allGaps),
        },
        timer: {
          intervalMs: TIMER_INTERVAL_MS,
          callbacks: lateness.length,
          skippedDeadlines: skipped,
          latenessMs: { ...summarize(lateness) },
          over5Ms: lateness.filter((l) => l > 5).length,
          over10Ms: lateness.filter((l) => l > 10).length,
          over20Ms: lateness.filter((l) => l > 20).length,
        },
        longTasks: { supported: stopLongTasks !== null, count: longTaskCount, totalDurationMs: longTaskTotal, maxDurationMs: longTaskMax },
      });
    };
    const stopEvents = page.listen((kind) => {
      const reason = kind === "visibilityChange" ? (page.visibilityState() === "visible" ? null : "window-hidden") : kind === "windowBlur" ? "window-blurred" : kind === "pageHide" ? "page-hidden" : null;
      if (reason === null || invalidation !== null) return;
      invalidation = reason;
      end();
    });
    const onFrame = (timestamp: number) => {
      if (done) return;
      frames.push(timestamp);
      cancelFrame = page.frame(onFrame);
    };
    cancelFrame = page.frame(onFrame);
    const onTimer = () => {
      if (done) return;
      const now = page.now();
      if (now - started >= durationMs) return end();
      const due = started + deadline * TIMER_INTERVAL_MS;
      lateness.push(Math.max(0, now - due));
      // Deadlines already passed are skipped, so one long stall counts once as lateness.
      const next = Math.max(deadline + 1, Math.floor((now - started) / TIMER_INTERVAL_MS) + 1);
      skipped += next - deadline - 1;
      deadline = next;
      const wait = Math.min(started + deadline * TIMER_INTERVAL_MS, started + durationMs) - now;
      cancelTimer = page.timer(onTimer, Math.max(0, wait));
    };
    cancelTimer = page.timer(onTimer, TIMER_INTERVAL_MS);
  });
}

export async function runUiPerfProbe(host: WindowHost, params: Record<string, unknown>): Promise<Obj> {
  const asked = params.durationMs === undefined || params.durationMs === null ? 5000 : optionalNumber(params, "durationMs");
  if (asked === undefined || asked < 1000 || asked > 15000) throw "durationMs must be between 1000 and 15000";
  return exclusive("a UI performance probe", async () => {
    const focus = await nativeFocus(host);
    const before = windowProbe(host, focus, null);
    if (!active(host, focus))
      return { ok: false, needsUserActivation: true, reason: "window-not-active", windowBefore: before, windowAfter: before, nativePresentBefore: null, nativePresentAfter: null, probe: null };
    const nativePresentBefore = await nativePresentDiagnostics(host);
    const probe = await sample(host.page, asked);
    const after = await nativeFocus(host);
    const stillActive = active(host, after);
    return {
      ok: probe.valid === true && stillActive,
      needsUserActivation: !stillActive,
      reason: (probe.invalidationReason as Json) ?? (stillActive ? null : "window-not-active"),
      windowBefore: before,
      windowAfter: windowProbe(host, after, null),
      nativePresentBefore,
      nativePresentAfter: await nativePresentDiagnostics(host),
      probe,
    };
  });
}

const WINDOW_MODES = ["windowed", "maximized", "fullscreen"] as const;

export async function setWindowProbeMode(host: WindowHost, params: Record<string, unknown>, context: RequestContext): Promise<Obj> {
  const expires = context.expiresAtUnixMs;
  if (!Number.isFinite(expires) || expires <= host.page.nowUnixMs()) throw "set_window_probe_mode requires an unexpired automation request deadline";
  const mode = WINDOW_MODES.find((m) => m === params.mode);
  if (!mode) throw 'mode must be "windowed", "maximized" or "fullscreen"';
  return exclusive("a window mode change", async () => {
    const focus = await nativeFocus(host);
    const previous = windowProbe(host, focus, null);
    const base = { requestedMode: mode, restoredPreviousMode: false, restorationMode: null, error: null, previous, previousNative: null };
    if (!active(host, focus))
      return { ok: false, ...base, modeSettled: false, needsUserActivation: true, transitionAttempted: false, current: previous, currentNative: null };
    if (expires <= host.page.nowUnixMs()) throw "Window probe request expired before frontend handling";
    const native = (await host.invoke("set_dev_window_probe_mode", { mode, expiresAtUnixMs: expires })) as Obj;
    const previousNative = (native.previousNative as Obj | null) ?? null;
    const currentNative = (native.currentNative as Obj | null) ?? null;
    const after = await nativeFocus(host);
    const needsUserActivation = native.needsUserActivation === true;
    const settled = native.modeSettled === true;
    const error = typeof native.error === "string" ? native.error : null;
    return {
      ok: settled && !needsUserActivation && error === null,
      requestedMode: mode,
      modeSettled: settled,
      needsUserActivation,
      transitionAttempted: native.transitionAttempted === true,
      restoredPreviousMode: native.restoredPreviousMode === true,
      restorationMode: native.restorationMode ?? null,
      error,
      previous: windowProbe(host, focus, previousNative),
      current: windowProbe(host, after, currentNative),
      previousNative,
      currentNative,
    };
  });
}
