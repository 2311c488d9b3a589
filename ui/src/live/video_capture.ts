// Live video capture layers: an image layer whose source kind is "live" shows a screen or a
// window that the backend captures, or a camera whose frames the page pushes. One session per
// layer; the render engine reads the session's latest frame at every render.
import { atom } from "nanostores";
import { createLogger, errorText } from "../bridge";
import { walkAll, type Items, type StackItem } from "../document/tree";

const log = createLogger("quorvane::ui::live-video");

export type CaptureKind = "camera" | "screen" | "window";
export interface CaptureSettings {
  kind: CaptureKind;
  deviceId: string;
  width: number;
  height: number;
  fps: 15 | 30 | 60;
}

const RESOLUTIONS: Record<string, [number, number]> = { "640x480": [640, 480], "1280x720": [1280, 720], "1920x1080": [1920, 1080] };

// The layer's capture settings, each unknown value read as its default.
export function captureSettings(p: Readonly<Record<string, unknown>>): CaptureSettings {
  const kind = p.captureKind === "screen" || p.captureKind === "window" ? p.captureKind : "camera";
  const [width, height] = RESOLUTIONS[String(p.captureResolution)] ?? [1280, 720];
  const fps = p.captureFps === 15 || p.captureFps === 60 ? p.captureFps : 30;
  return { kind, deviceId: typeof p.captureDeviceId === "string" ? p.captureDeviceId : "", width, height, fps };
}

const sameSettings = (a: CaptureSettings, b: CaptureSettings) =>
  a.kind === b.kind && a.deviceId === b.deviceId && a.width === b.width && a.height === b.height && a.fps === b.fps;

export type CapturePhase =
  | { phase: "starting" }
  | { phase: "live"; sessionId: string; width: number; height: number }
  | { phase: "error"; error: string };

// A camera frame fitted inside the capture size, never enlarged.
export function fitCameraFrame(width: number, height: number, maxWidth: number, maxHeight: number): [number, number] {
  const factor = Math.min(maxWidth / width, maxHeight / height, 1);
  return [Math.max(1, Math.floor(width * factor)), Math.max(1, Math.floor(height * factor))];
}

// The camera pump's pacing gate: at most one pass per interval, keeping its phase.
export class PacingGate {
  private next = -Infinity;
  constructor(private readonly intervalMs: number) {}
  pass(now: number): boolean {
    if (now < this.next) return false;
    const elapsed = this.next === -Infinity ? 0 : now - this.next;
    this.next = now - (elapsed % this.intervalMs) + this.intervalMs;
    return true;
  }
}

export interface CameraFrame {
  width: number;
  height: number;
  // The frame drawn at this size and read back as sRGB RGBA.
  read(width: number, height: number): Uint8Array;
}
export interface CameraStream {
  onFrame(handler: (frame: CameraFrame) => void): void;
  onEnded(handler: () => void): void;
  stop(): void;
}
export interface CaptureHost {
  invoke(command: string, args?: Record<string, unknown>, body?: Uint8Array, headers?: Record<string, string>): Promise<unknown>;
  // A channel the backend sends frame notices on: its argument value and a way to close it.
  openChannel(onMessage: (message: unknown) => void): { value: unknown; close(): void };
  // Null when the webview cannot capture cameras.
  openCamera: ((settings: CaptureSettings) => Promise<CameraStream>) | null;
  now(): number;
  // Runs `tick` every `ms` until the returned function is called.
  every(ms: number, tick: () => void): () => void;
}

// The capture settings of every live layer of a stack, by layer id.
export function liveLayerSettings(items: Items): Map<string, CaptureSettings> {
  const out = new Map<string, CaptureSettings>();
  walkAll(items, (item) => {
    if (item.kind === "effect" && item.type === "image" && item.parameters.sourceKind === "live")
      out.set(item.id, captureSettings(item.parameters));
  });
  return out;
}

// The stack as renders read it: each live layer names its session while one delivers frames.
export function withCaptureIds(items: Items, sessions: Readonly<Record<string, CapturePhase>>): Items {
  let changed = false;
  const out = items.map((item): StackItem => {
    let next = item;
    if (item.kind === "group") {
      const children = withCaptureIds(item.children, sessions);
      if (children !== item.children) next = { ...item, children };
    } else if (item.kind === "effect" && item.type === "image" && item.parameters.sourceKind === "live") {
      const session = sessions[item.id];
      const { captureId: _old, ...rest } = item.parameters;
      next = { ...item, parameters: session?.phase === "live" ? { ...rest, captureId: session.sessionId } : rest };
    }
    if (next.mask) {
      const children = withCaptureIds(next.mask.children, sessions);
      if (children !== next.mask.children) next = { ...next, mask: { ...next.mask, children } };
    }
    if (next !== item) changed = true;
    return next;
  });
  return changed ? out : items;
}

export const WATCHDOG_MS = 10_000;
const STALLED = "The selected source stopped delivering video. Check the device and start capture again.";

interface Running {
  token: number;
  settings: CaptureSettings;
  sessionId: string | null;
  lastFrameAt: number;
  stop: () => void;
}

export class VideoCaptures {
  readonly $sessions = atom<Readonly<Record<string, CapturePhase>>>({});
  readonly $revision = atom(0);
  readonly $frames = atom(0);
  private readonly running = new Map<string, Running>();
  private nextToken = 1;
  private stopWatchdog: (() => void) | null = null;

  constructor(private readonly host: CaptureHost) {}

  isLiveCaptureActive(): boolean {
    return Object.values(this.$sessions.get()).some((s) => s.phase === "live");
  }

  private set(layerId: string, phase: CapturePhase | null): void {
    const next = { ...this.$sessions.get() };
    if (phase) next[layerId] = phase;
    else delete next[layerId];
    this.$sessions.set(next);
    this.$revision.set(this.$revision.get() + 1);
  }

  private current(layerId: string, token: number): Running | null {
    const r = this.running.get(layerId);
    return r && r.token === token ? r : null;
  }

  private frame(layerId: string, token: number, sessionId: string, width: number, height: number): void {
    const r = this.current(layerId, token);
    if (!r) return;
    r.lastFrameAt = this.host.now();
    const s = this.$sessions.get()[layerId];
    if (!(s?.phase === "live" && s.width === width && s.height === height)) {
      log.info("capture live", { layerId, sessionId, width, height });
      this.set(layerId, { phase: "live", sessionId, width, height });
    }
    this.$frames.set(this.$frames.get() + 1);
  }

  private fail(layerId: string, token: number, error: string): void {
    const r = this.current(layerId, token);
    if (!r) return;
    log.warn("capture failed", { layerId, error });
    this.teardown(layerId, r);
    this.set(layerId, { phase: "error", error });
  }

  private teardown(layerId: string, r: Running): void {
    this.running.delete(layerId);
    if (this.running.size === 0) {
      this.stopWatchdog?.();
      this.stopWatchdog = null;
    }
    r.stop();
    if (r.sessionId)
      this.host.invoke("stop_live_video", { sessionId: r.sessionId }).catch((e) => log.warn("stop_live_video failed", { error: errorText(e) }));
  }

  async startCapture(layerId: string, settings: CaptureSettings): Promise<void> {
    this.stopCapture(layerId);
    const token = this.nextToken++;
    const r: Running = { token, settings, sessionId: null, lastFrameAt: this.host.now(), stop: () => {} };
    this.running.set(layerId, r);
    this.stopWatchdog ??= this.host.every(1000, () => this.watchdog());
    this.set(layerId, { phase: "starting" });
    try {
      if (settings.kind === "camera") await this.startCamera(layerId, r);
      else await this.startDesktop(layerId, r);
    } catch (error) {
      this.fail(layerId, token, errorText(error));
    }
  }

  private async startDesktop(layerId: string, r: Running): Promise<void> {
    const { settings, token } = r;
    const sourceId = Number(settings.deviceId);
    if (settings.deviceId === "" || !Number.isInteger(sourceId)) throw "Choose a screen or window first.";
    let last = 0;
    const early: unknown[] = [];
    const handle = (m: unknown) => {
      const n = (m ?? {}) as Record<string, unknown>;
      if (r.sessionId === null) return void early.push(m);
      if (typeof n.error === "string") return this.fail(layerId, token, n.error);
      if (typeof n.sequence === "number" && n.sequence > last) {
        last = n.sequence;
        this.frame(layerId, token, r.sessionId, Number(n.width), Number(n.height));
      }
    };
    const channel = this.host.openChannel(handle);
    r.stop = () => channel.close();
    const sessionId = await this.host.invoke("start_desktop_video", {
      kind: settings.kind,
      sourceId,
      width: settings.width,
      height: settings.height,
      fps: settings.fps,
      onFrame: channel.value,
    });
    if (typeof sessionId !== "string") throw `start_desktop_video answered no session: ${JSON.stringify(sessionId)}`;
    if (!this.current(layerId, token)) {
      channel.close();
      await this.host.invoke("stop_live_video", { sessionId }).catch(() => undefined);
      return;
    }
    r.sessionId = sessionId;
    for (const m of early.splice(0)) handle(m);
  }

  private async startCamera(layerId: string, r: Running): Promise<void> {
    const { settings, token } = r;
    if (!this.host.openCamera) throw "Camera capture is unavailable in this webview.";
    const stream = await this.host.openCamera(settings);
    if (!this.current(layerId, token)) return stream.stop();
    r.stop = () => stream.stop();
    const sessionId = await this.host.invoke("create_live_video_session");
    if (typeof sessionId !== "string") throw `create_live_video_session answered no session: ${JSON.stringify(sessionId)}`;
    if (!this.current(layerId, token)) {
      stream.stop();
      await this.host.invoke("stop_live_video", { sessionId }).catch(() => undefined);
      return;
    }
    r.sessionId = sessionId;
    stream.onEnded(() => this.fail(layerId, token, "The camera disconnected or capture permission ended."));
    const gate = new PacingGate(1000 / settings.fps);
    let inFlight = false;
    stream.onFrame((frame) => {
      if (inFlight || !this.current(layerId, token) || !gate.pass(this.host.now())) return;
      inFlight = true;
      const [w, h] = fitCameraFrame(frame.width, frame.height, settings.width, settings.height);
      const body = new Uint8Array(8 + w * h * 4);
      const view = new DataView(body.buffer);
      view.setUint32(0, w, true);
      view.setUint32(4, h, true);
      body.set(frame.read(w, h), 8);
      this.host
        .invoke("push_live_video_frame", undefined, body, { "x-capture-session": sessionId })
        .then(() => this.frame(layerId, token, sessionId, w, h))
        .catch((e) => this.fail(layerId, token, errorText(e)))
        .finally(() => (inFlight = false));
    });
  }

  stopCapture(layerId: string): void {
    const r = this.running.get(layerId);
    if (r) this.teardown(layerId, r);
    if (layerId in this.$sessions.get()) this.set(layerId, null);
  }

  // Stops the sessions of layers that are gone or whose settings changed.
  reconcileCaptures(layers: ReadonlyMap<string, CaptureSettings>): void {
    for (const [layerId, r] of [...this.running]) {
      const wanted = layers.get(layerId);
      if (!wanted || !sameSettings(wanted, r.settings)) this.stopCapture(layerId);
    }
  }

  stopAllCaptures(): void {
    for (const layerId of [...this.running.keys()]) this.stopCapture(layerId);
  }

  // Run every second: a session with no frame for 10 s ends.
  watchdog(): void {
    const now = this.host.now();
    for (const [layerId, r] of [...this.running])
      if (r.sessionId && now - r.lastFrameAt >= WATCHDOG_MS) this.fail(layerId, r.token, STALLED);
  }
}
