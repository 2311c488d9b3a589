// The render and live-audio benchmark methods. Each measurement is owned by one lifecycle at a
// time: an owner takes the phase from "idle" and may only give it back while the generation is
// still its own, so a method that lost its lifecycle mid-way cannot disturb the next owner's.
import type { Json } from "../bridge";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";
import { sha256Hex } from "./pixels";

type Obj = { [key: string]: Json };
type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

type RenderPhase = "idle" | "configuring" | "transitioning" | "preparing" | "prepared" | "starting" | "active" | "finishing";
type AudioPhase = "idle" | "configuring" | "starting" | "active" | "finishing";

interface Measured {
  playbackSessionId: number;
  outputSessionId: Json;
  liveRenderPumpRunId: Json;
}

class Lifecycle<P extends string> {
  phase: P | "idle" = "idle";
  generation = 0;
  carried: Measured | { previousPlaybackSessionId: Json; outputSessionId: Json } | null = null;

  take(phase: P): number {
    this.phase = phase;
    this.carried = null;
    return ++this.generation;
  }

  move(generation: number, from: P, to: P): void {
    if (this.generation !== generation || this.phase !== from) throw "render benchmark lifecycle ownership was lost";
    this.phase = to;
  }

  release(generation: number): void {
    if (this.generation === generation) {
      this.phase = "idle";
      this.carried = null;
    }
  }
}

export class BenchmarkState {
  render = new Lifecycle<RenderPhase>();
  audio = new Lifecycle<AudioPhase>();
  // The playback performance collector's override and the native-presentation override.
  playbackPerf: boolean | null = null;
  nativePresentOverride: boolean | null = null;
}

// One state for each page host (the page has one; each test fixture has its own).
const states = new WeakMap<object, BenchmarkState>();

export function benchmarkState(host: MethodHost): BenchmarkState {
  let state = states.get(host);
  if (!state) states.set(host, (state = new BenchmarkState()));
  return state;
}

function requireIdle(state: BenchmarkState, renderMethod: boolean): void {
  if (state.render.phase !== "idle") throw `a render benchmark measurement is already ${state.render.phase}`;
  if (renderMethod && state.audio.phase !== "idle") throw `a live audio benchmark measurement is already ${state.audio.phase}`;
}

async function owning<T>(state: BenchmarkState, phase: "configuring" | "transitioning", body: () => Promise<T>): Promise<T> {
  requireIdle(state, true);
  const generation = state.render.take(phase);
  try {
    return await body();
  } finally {
    state.render.release(generation);
  }
}

function triState(value: unknown, what: string): boolean | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "boolean") throw `${what} must be true, false, or null`;
  return value;
}

function sleep(host: MethodHost, ms: number): Promise<void> {
  return new Promise((done) => host.page.timer(done, ms));
}

// Polls until the check holds; false once the time is up.
async function pollUntil(host: MethodHost, timeoutMs: number, everyMs: number, check: () => boolean | Promise<boolean>): Promise<boolean> {
  const until = host.page.now() + timeoutMs;
  for (;;) {
    if (await check()) return true;
    if (host.page.now() >= until) return false;
    await sleep(host, everyMs);
  }
}

async function waitRenderIdle(host: MethodHost): Promise<void> {
  if (!(await pollUntil(host, 30_000, 10, () => !host.rendering().isRendering))) throw "render benchmark idle wait timed out";
}

function requestedNativePresent(host: MethodHost, state: BenchmarkState): boolean {
  return state.nativePresentOverride ?? host.settings().nativePresent;
}

async function waitNativePresent(host: MethodHost, state: BenchmarkState): Promise<void> {
  const wanted = requestedNativePresent(host, state);
  if (!(await pollUntil(host, 5000, 10, () => host.nativePresentActive() === wanted)))
    throw `render benchmark native presenter did not become ${wanted ? "active" : "inactive"}`;
}

async function setPlaybackPerfEnabled(host: MethodHost, state: BenchmarkState, params: Params): Promise<unknown> {
  const enabled = triState(params.enabled, "enabled");
  return owning(state, "transitioning", async () => {
    state.playbackPerf = enabled;
    const on = enabled ?? false;
    const diagnostics = (await host.invoke("configure_native_present_diagnostics", { enabled: on, reset: false })) as Json;
    return { enabled: on, override: enabled, nativePresentDiagnostics: diagnostics ?? null };
  });
}

async function setNativePresentOverride(host: MethodHost, state: BenchmarkState, params: Params, status: () => Promise<Obj>): Promise<unknown> {
  const enabled = triState(params.enabled, "enabled");
  return owning(state, "transitioning", async () => {
    state.nativePresentOverride = enabled;
    await waitNativePresent(host, state);
    return status();
  });
}

// Brings the main window to the front until it is natively focused, the document has focus and
// the page is visible.
async function regainFocus(host: MethodHost): Promise<void> {
  const started = host.page.now();
  let attempts = 0;
  let lastAsk = -Infinity;
  let lastError: string | null = null;
  let last = { nativeFocused: false, shellFocused: false };
  const ask = async () => {
    attempts++;
    lastAsk = host.page.now();
    try {
      await host.invoke("focus_automation_main_window", {});
    } catch (error) {
      lastError = String(error);
    }
  };
  await ask();
  for (;;) {
    try {
      last = (await host.invoke("get_automation_main_window_focus_state", {})) as typeof last;
    } catch (error) {
      lastError = String(error);
    }
    if (last?.nativeFocused && host.page.documentFocused() && host.page.visibilityState() === "visible") return;
    const elapsed = host.page.now() - started;
    if (elapsed >= 5000) break;
    if (host.page.now() - lastAsk >= 250 && elapsed < 3000) await ask();
    await sleep(host, 50);
  }
  throw `render benchmark main window did not regain focus (attempts=${attempts}, native=${last?.nativeFocused === true}, shell=${last?.shellFocused === true}, document=${host.page.documentFocused()}, visibility=${host.page.visibilityState()}, lastError=${lastError ?? "none"})`;
}

async function setCanvasOutput(host: MethodHost, enabled: boolean): Promise<void> {
  await host.invoke("set_realtime_output_enabled", { enabled });
  if (!enabled) return;
  const opened = await pollUntil(host, 5000, 50, async () => (await host.invoke("get_realtime_output_enabled", {})) === true);
  if (!opened) throw "Canvas Output did not open";
}

async function configureRenderBenchmark(host: MethodHost, state: BenchmarkState, params: Params, status: () => Promise<Obj>): Promise<unknown> {
  if (typeof params.outputEnabled !== "boolean") throw "outputEnabled must be a boolean";
  const outputEnabled = params.outputEnabled;
  const resetTimeline = params.resetTimeline === true;
  const nativePresent = "nativePresent" in params ? triState(params.nativePresent, "nativePresent") : undefined;
  const doc = host.editor.document;
  const animation = doc.animation;
  if (!animation) throw "render benchmark needs an animation project";
  if (doc.source === null) throw "render benchmark needs a loaded 3840x2160 canvas; got no canvas";
  if (doc.canvas.width !== 3840 || doc.canvas.height !== 2160) throw `render benchmark needs a loaded 3840x2160 canvas; got ${doc.canvas.width}x${doc.canvas.height}`;
  if (animation.frameRate !== 60 || animation.frameStep !== 1 || animation.dropLastFrame !== true) throw "render benchmark needs 60 fps, frameStep 1, and dropLastFrame enabled";
  return owning(state, "configuring", async () => {
    await host.invoke("wait_for_automation_gpu_precompile", {});
    host.setPreviewMode("realtime");
    host.transport.setLoop(true);
    if (resetTimeline && !host.playing()) host.transport.seek(0);
    host.setRenderQuality(1);
    host.setSetting("canvasFpsCap", 60);
    host.setSetting("realtimePlaybackBehavior", "every_frame");
    host.setPreviewCache(false);
    state.playbackPerf = true;
    if (nativePresent !== undefined) state.nativePresentOverride = nativePresent;
    await setCanvasOutput(host, outputEnabled);
    await waitRenderIdle(host);
    await regainFocus(host);
    await waitNativePresent(host, state);
    return { ...(await status()), benchmark: { outputEnabled, resetTimeline } };
  });
}

async function setRenderBenchmarkPlayback(host: MethodHost, state: BenchmarkState, params: Params, status: () => Promise<Obj>): Promise<unknown> {
  if (typeof params.playing !== "boolean") throw "playing must be a boolean";
  const playing = params.playing;
  if (!host.editor.document.animation || host.previewMode() !== "realtime") throw "render benchmark playback needs a Live project";
  return owning(state, "transitioning", async () => {
    if (!playing && !host.playing()) {
      await host.invoke("stop_live_render_pump", {}).catch(() => null);
      return status();
    }
    if (host.playing() !== playing) host.transport.pressSpace();
    if (!(await pollUntil(host, 30_000, 10, () => host.playing() === playing))) {
      if (playing) {
        await host.invoke("stop_live_render_pump", {}).catch(() => null);
        host.transport.setPlaying(false);
      }
      throw `render benchmark playback failed to become ${playing ? "playing" : "paused"} (previewMode=${host.previewMode()}, active=${host.playing()})`;
    }
    return status();
  });
}

// Flushes, reads the output metrics with a reset and flushes again: the second flush must have
// drained the very session the reset announced.
async function outputSession(host: MethodHost): Promise<Json> {
  await host.invoke("flush_realtime_output_presentation_metrics", {});
  const reset = (await host.invoke("get_realtime_output_presentation_metrics", { reset: true })) as Obj | null;
  const flushed = (await host.invoke("flush_realtime_output_presentation_metrics", {})) as Obj | null;
  const next = reset?.nextSession ?? null;
  if (flushed?.drained !== true || next === null || flushed.session !== next) throw "Canvas Output did not synchronize the measurement session";
  return next;
}

async function prepareRenderBenchmark(host: MethodHost, state: BenchmarkState): Promise<unknown> {
  requireIdle(state, true);
  if (host.previewMode() !== "realtime" || !host.playing()) throw "prepare_render_benchmark requires active Live playback";
  const generation = state.render.take("preparing");
  try {
    state.playbackPerf = true;
    const previous = host.playbackSessionId();
    host.transport.setPlaying(false);
    await waitRenderIdle(host);
    const session = await outputSession(host);
    state.render.move(generation, "preparing", "prepared");
    state.render.carried = { previousPlaybackSessionId: previous, outputSessionId: session };
    return { outputSessionId: session, preparedAtUnixMs: host.page.nowUnixMs() };
  } catch (error) {
    state.render.release(generation);
    throw error;
  }
}

async function beginRenderBenchmark(host: MethodHost, state: BenchmarkState): Promise<unknown> {
  if (state.render.phase !== "prepared") throw "begin_render_benchmark requires prepare_render_benchmark first";
  const generation = state.render.generation;
  const prepared = state.render.carried as { previousPlaybackSessionId: Json; outputSessionId: Json };
  state.render.move(generation, "prepared", "starting");
  try {
    if (!host.page.documentFocused() || host.page.visibilityState() !== "visible") throw "render benchmark focus epoch was invalid at start";
    host.transport.setPlaying(true);
    const started = await pollUntil(host, 5000, 10, () => host.playing() && host.playbackSessionId() !== null && host.playbackSessionId() !== prepared.previousPlaybackSessionId);
    // The native pump arms after playback starts: its run is read once it runs, within the same bound.
    let pump = null as Obj | null;
    const running =
      started &&
      (await pollUntil(host, 5000, 10, async () => {
        pump = (await host.invoke("get_live_render_pump_status", {})) as Obj | null;
        return pump?.phase === "running";
      }));
    if (!running || !pump) {
      host.transport.setPlaying(false);
      throw "Live playback benchmark epoch did not start";
    }
    state.render.move(generation, "starting", "active");
    const measured: Measured = { playbackSessionId: host.playbackSessionId()!, outputSessionId: prepared.outputSessionId, liveRenderPumpRunId: pump.runId ?? null };
    state.render.carried = measured;
    return { ...measured, nativePresentMeasurementKey: null, startedAtUnixMs: host.page.nowUnixMs() };
  } catch (error) {
    state.render.release(generation);
    throw error;
  }
}

async function finishRenderBenchmark(host: MethodHost, state: BenchmarkState, params: Params): Promise<unknown> {
  const measured = state.render.phase === "active" ? (state.render.carried as Measured) : null;
  if (!measured || params.playbackSessionId !== measured.playbackSessionId) throw "finish_render_benchmark does not match the active session";
  const generation = state.render.generation;
  state.render.move(generation, "active", "finishing");
  try {
    host.transport.setPlaying(false);
    await waitRenderIdle(host);
    // The pump's run ends after the pause, on its own thread: its stop is read once it is stopped.
    let pump = null as Obj | null;
    await pollUntil(host, 5000, 10, async () => {
      pump = (await host.invoke("get_live_render_pump_status", {})) as Obj | null;
      return pump?.phase === "stopped";
    });
    if (!pump || pump.runId !== measured.liveRenderPumpRunId || pump.phase !== "stopped" || pump.stopReason !== "requested")
      throw "render benchmark Live render pump status is not the exact measured run's requested stop";
    await host.invoke("flush_realtime_output_presentation_metrics", {});
    const realtimeOutput = (await host.invoke("get_realtime_output_presentation_metrics", { reset: true })) as Obj | null;
    const nativePresentDiagnostics = (await host.invoke("get_native_present_diagnostics", {}).catch((error) => ({ available: false, error: String(error) }))) as Json;
    return {
      playback: { playbackSessionId: measured.playbackSessionId },
      liveRenderPump: pump,
      nativePresentMeasurementKey: null,
      nativePresentDiagnostics,
      realtimeOutput,
      expectedOutputSessionId: measured.outputSessionId,
      outputSessionMatched: (realtimeOutput?.session ?? null) === measured.outputSessionId,
      focusVisibility: { documentFocused: host.page.documentFocused(), visibilityState: host.page.visibilityState() },
      finishedAtUnixMs: host.page.nowUnixMs(),
    };
  } finally {
    state.render.release(generation);
  }
}

// ---------------------------------------------------------------------------------------------
// Live audio: the page attaches no live audio source yet, so every epoch stops at its checks.

async function liveAudioBenchmark(host: MethodHost, state: BenchmarkState, params: Params, method: string): Promise<unknown> {
  requireIdle(state, false);
  if (state.audio.phase !== "idle") throw `a live audio benchmark measurement is already ${state.audio.phase}`;
  if (method === "begin_live_audio_benchmark_epoch" && !["A0", "B0", "B1"].includes(params.condition as string)) throw "condition must be A0, B0, or B1";
  if (method === "set_live_audio_benchmark_capture" && typeof params.armed !== "boolean") throw "armed must be a boolean";
  if (host.previewMode() !== "realtime") throw "live audio benchmark requires an already-running Live render pump";
  const pump = (await host.invoke("get_live_render_pump_status", {})) as Obj | null;
  if (pump?.phase !== "running") throw "live audio benchmark requires an already-running Live render pump";
  throw "live audio benchmark requires an attached live source";
}

// ---------------------------------------------------------------------------------------------
// Correctness: the Live path and the export path render one frame; the bytes must agree.

const MARKER = { kind: "binary-luma-v1", bits: 16, low: 16, high: 235, bitOrder: "lsb-first" } as const;

interface Marker {
  x: number;
  y: number;
  cellWidth: number;
  cellHeight: number;
}

function readMarker(value: unknown, width: number, height: number): Marker | null {
  if (value === undefined || value === null) return null;
  const m = value as Record<string, unknown>;
  if (typeof m !== "object" || Object.entries(MARKER).some(([key, want]) => m[key] !== want)) throw "Unsupported benchmark source marker contract";
  const whole = (v: unknown, least: number) => typeof v === "number" && Number.isInteger(v) && v >= least;
  if (!whole(m.x, 0) || !whole(m.y, 0) || !whole(m.cellWidth, 1) || !whole(m.cellHeight, 1)) throw "Unsupported benchmark source marker contract";
  const marker = { x: m.x as number, y: m.y as number, cellWidth: m.cellWidth as number, cellHeight: m.cellHeight as number };
  if (marker.x + 16 * marker.cellWidth > width || marker.y + marker.cellHeight > height) throw "Benchmark source marker is outside the canvas";
  return marker;
}

export function decodeMarker(pixels: Uint8ClampedArray, width: number, marker: Marker): number {
  let value = 0;
  for (let bit = 0; bit < 16; bit++) {
    const x = marker.x + bit * marker.cellWidth + Math.floor(marker.cellWidth / 2);
    const y = marker.y + Math.floor(marker.cellHeight / 2);
    const at = (y * width + x) * 4;
    const [r, g, b, a] = [pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]];
    const luma = (r + g + b) / 3;
    if (a !== 255 || (luma >= 96 && luma <= 160)) throw `Ambiguous benchmark source marker bit ${bit} at (${x}, ${y}): rgba(${r}, ${g}, ${b}, ${a})`;
    if (luma > 128) value |= 1 << bit;
  }
  return value;
}

let probeCounter = 0;

async function probeCorrectness(host: MethodHost, params: Params): Promise<unknown> {
  const doc = host.editor.document;
  const animation = doc.animation;
  if (!animation) throw "render correctness probe requires an animation project";
  if (host.playing()) throw "render correctness probe requires paused playback";
  if ((await host.invoke("get_realtime_output_enabled", {}).catch(() => false)) === true) throw "render correctness probe requires Canvas Output closed";
  const frameNumber = params.frameNumber;
  const last = Math.max(0, Math.ceil(animation.duration * animation.frameRate) - 1);
  if (typeof frameNumber !== "number" || !Number.isInteger(frameNumber) || frameNumber < 0 || frameNumber > 4294967295) throw "frameNumber must be an integer from 0 to 4294967295";
  if (frameNumber > last) throw `frameNumber must be <= ${last}`;
  if (params.scale !== 1) throw "render correctness probe requires scale 1";
  if (doc.source === null) throw "render correctness probe requires a canvas";
  const marker = readMarker(params.marker, doc.canvas.width, doc.canvas.height);
  await host.invoke("clear_effect_cache", {});
  const probeId = `render-correctness-${host.page.nowUnixMs()}-${++probeCounter}`;
  const live = await host.renderAt(frameNumber / animation.frameRate, 1);
  if (!live.pixels) throw "render correctness probe Live render returned no pixels";
  const renderPath = (await host.invoke("take_render_path_diagnostics", { probeId }).catch(() => null)) as Json;
  const exported = await host.exportFrame(frameNumber);
  const a = live.pixels;
  const b = exported.pixels;
  let firstMismatch: number | null = null;
  let mismatches = Math.abs(a.length - b.length);
  for (let i = 0, n = Math.min(a.length, b.length); i < n; i++)
    if (a[i] !== b[i]) {
      firstMismatch ??= i;
      mismatches++;
    }
  if (firstMismatch === null && a.length !== b.length) firstMismatch = Math.min(a.length, b.length);
  const sameSize = live.width === exported.width && live.height === exported.height;
  return {
    frameNumber,
    probeId,
    exactMatch: sameSize && mismatches === 0,
    firstMismatchByte: firstMismatch,
    mismatchBytes: mismatches,
    liveSize: { width: live.width, height: live.height },
    exportSize: { width: exported.width, height: exported.height },
    liveSha256: await sha256Hex(a),
    exportSha256: await sha256Hex(b),
    renderPath,
    marker: marker ? { liveFrameNumber: decodeMarker(a, live.width, marker), exportFrameNumber: decodeMarker(b, exported.width, marker) } : null,
  };
}

export function benchmarkMethods(status: (host: MethodHost) => Promise<Obj>): Record<string, Method> {
  const of = benchmarkState;
  return {
    set_playback_perf_enabled: (host, params) => setPlaybackPerfEnabled(host, of(host), params),
    set_native_present_override: (host, params) => setNativePresentOverride(host, of(host), params, () => status(host)),
    configure_render_benchmark: (host, params) => configureRenderBenchmark(host, of(host), params, () => status(host)),
    set_render_benchmark_playback: (host, params) => setRenderBenchmarkPlayback(host, of(host), params, () => status(host)),
    prepare_render_benchmark: (host) => prepareRenderBenchmark(host, of(host)),
    begin_render_benchmark: (host) => beginRenderBenchmark(host, of(host)),
    finish_render_benchmark: (host, params) => finishRenderBenchmark(host, of(host), params),
    probe_render_benchmark_correctness: (host, params) => probeCorrectness(host, params),
    set_live_audio_benchmark_capture: (host, params) => liveAudioBenchmark(host, of(host), params, "set_live_audio_benchmark_capture"),
    begin_live_audio_benchmark_epoch: (host, params) => liveAudioBenchmark(host, of(host), params, "begin_live_audio_benchmark_epoch"),
    finish_live_audio_benchmark_epoch: (host, params) => liveAudioBenchmark(host, of(host), params, "finish_live_audio_benchmark_epoch"),
  };
}
