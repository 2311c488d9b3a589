// The page's side of a Live run: the native pump renders and presents on its own thread, and the
// page prepares and arms the run, acknowledges each presented frame in sequence order, streams
// parameter edits at most once a frame, and stops and finalizes the run exactly once. Every
// backend call goes through the injected bridge, so the order of calls is what tests check.
import type { TrackValues } from "../animation/sampling";
import { errorText, type Json } from "../bridge";

export interface NativeOwner {
  session: number;
  epoch: number;
  handoffNonce: number;
}

export interface PumpBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = Json>(event: string, handler: (payload: T) => void): () => void;
  now(): number;
  sleep(ms: number): Promise<void>;
}

export interface LivePumpRequest {
  project: Json;
  effects: Json;
  scale: number;
  startTimeSeconds: number;
  targetFps: number;
  temporalPreroll: boolean;
  liveAudioProgram?: Json;
  captureSessionToken?: string; // the live audio capture the program reads, given to arm
}

export type PumpPhase = "prepared" | "running" | "stopped";
export type StopReason = "requested" | "superseded" | "completed" | "startupFailed" | "renderFailed" | "presentFailed";

export interface PumpStatus {
  runId: number;
  presentationContract?: string;
  phase: PumpPhase;
  stopReason?: StopReason;
  counters: Record<string, number>;
}

export interface LiveFrameNotice {
  runId: number;
  sequence: number;
  cadenceSlot: number;
  width: number;
  height: number;
  colorSpace: "srgb" | "display-p3";
  renderStartedUnixMs: number;
  renderMs: number;
  latenessMs: number;
  skippedDeadlines: number;
  timelineTimeSeconds: number;
  authoredOrdinal: number;
  totalFrameCount: number;
  nativePresented: boolean;
  realtimeOutputCandidate?: string;
  liveAudioValues?: LiveAudioObservation[]; // only in runs that carry a live-audio program
}

export interface LiveAudioObservation {
  instanceId: string;
  targetId: string;
  parameterPath: string;
  value: number;
}

// The run's authored bindings by instance: what the pump may report values for.
export type AuthoredBindings = ReadonlyMap<string, { targetId: string; parameterPath: string }>;

export function authoredBindings(program: Json | undefined): AuthoredBindings | null {
  const bindings = (program as { bindings?: unknown } | undefined)?.bindings;
  if (!Array.isArray(bindings)) return null;
  return new Map(bindings.map((b: { instanceId: string; targetId: string; parameterPath: string }) => [b.instanceId, { targetId: b.targetId, parameterPath: b.parameterPath }]));
}

// Whether a frame's reported values are the program's own: each names a binding of the run with
// its target and path, at most once, with a finite value. A frame without values always is.
export function observationMatches(values: unknown, authored: AuthoredBindings | null): boolean {
  if (values === undefined) return true;
  if (!Array.isArray(values) || !authored) return false;
  const seen = new Set<string>();
  for (const v of values as Partial<LiveAudioObservation>[]) {
    const b = typeof v?.instanceId === "string" ? authored.get(v.instanceId) : undefined;
    if (!b || seen.has(v.instanceId!) || b.targetId !== v.targetId || b.parameterPath !== v.parameterPath || !isFiniteNumber(v.value)) return false;
    seen.add(v.instanceId!);
  }
  return true;
}

export type FailureKind = "backend" | "presentation" | "acknowledgement" | "callback" | "transport";

export interface LivePumpCallbacks {
  // May refuse the run; called once the run is prepared and before it is armed.
  onBeforeArm?(runId: number): boolean;
  // The control values held when the run is prepared: sent before it is armed, so that the
  // frames a temporal pre-roll renders before the first one already take them.
  controlValues?(): TrackValues | null;
  shouldPresent?(notice: LiveFrameNotice): boolean;
  onPresented?(notice: LiveFrameNotice): void;
  onFailure?(kind: FailureKind, message: string): void;
  onStopped?(status: PumpStatus, terminal: LiveFrameNotice | null): void;
  // The backend did not confirm the stop: it is retried until it does (told once).
  onStopDelayed?(message: string): void;
}

export type LivePumpStart =
  | { started: true; session: LivePumpSession }
  | { started: false; stage: "preflight" | "prepare" | "arm"; reason: "ineligible" | "unavailable"; detail: string };

export const FRAME_EVENT = "live-render-pump-frame";
export const STOPPED_EVENT = "live-render-pump-stopped";
const STOP_ATTEMPTS = 3;
const CALL_WAIT_MS = 5000;
const ARM_WAIT_MS = 120_000;
const CLEAR_WAIT_MS = 7000;
const STOP_RETRY_MS = 50;
const STOP_REFUSALS = 2; // a stop the backend refuses outright is given up after this many
const MAX_BATCH = 512;

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// Whether the notice keeps the frame record's rules, for the run `runId`.
export function isValidFrameNotice(n: unknown, runId: number): n is LiveFrameNotice {
  if (typeof n !== "object" || n === null) return false;
  const f = n as Record<string, unknown>;
  return (
    f.runId === runId &&
    isCount(f.sequence) &&
    (f.sequence as number) >= 1 &&
    isCount(f.cadenceSlot) &&
    isCount(f.width) &&
    (f.width as number) > 0 &&
    isCount(f.height) &&
    (f.height as number) > 0 &&
    (f.colorSpace === "srgb" || f.colorSpace === "display-p3") &&
    isFiniteNumber(f.renderStartedUnixMs) &&
    (f.renderStartedUnixMs as number) > 0 &&
    isFiniteNumber(f.renderMs) &&
    isFiniteNumber(f.latenessMs) &&
    isCount(f.skippedDeadlines) &&
    isFiniteNumber(f.timelineTimeSeconds) &&
    isCount(f.totalFrameCount) &&
    (f.totalFrameCount as number) > 0 &&
    isCount(f.authoredOrdinal) &&
    (f.authoredOrdinal as number) < (f.totalFrameCount as number) &&
    typeof f.nativePresented === "boolean"
  );
}

function isStatus(v: unknown, runId: number): v is PumpStatus {
  if (typeof v !== "object" || v === null) return false;
  const s = v as Record<string, unknown>;
  return s.runId === runId && (s.phase === "prepared" || s.phase === "running" || s.phase === "stopped") && typeof s.counters === "object" && s.counters !== null;
}

export const OBSERVATION_MISMATCH = "Native live-audio observation does not match its authored binding";
const FAILURE_REASONS: StopReason[] = ["startupFailed", "renderFailed", "presentFailed"];

// Two statuses of one run, field by field: "stopped" wins, then a "superseded" reason, then a
// failure; each counter takes the larger value.
export function mergePumpStatus(a: PumpStatus, b: PumpStatus): PumpStatus {
  const phase = a.phase === "stopped" || b.phase === "stopped" ? "stopped" : a.phase === "running" || b.phase === "running" ? "running" : "prepared";
  const reasons = [a.stopReason, b.stopReason];
  const stopReason = reasons.includes("superseded") ? "superseded" : reasons.find((r) => r !== undefined && FAILURE_REASONS.includes(r)) ?? a.stopReason ?? b.stopReason;
  const counters: Record<string, number> = { ...a.counters };
  for (const [k, v] of Object.entries(b.counters)) counters[k] = Math.max(counters[k] ?? 0, v);
  return { ...a, phase, counters, ...(stopReason ? { stopReason } : {}) };
}

const FAILURE_TEXTS: Partial<Record<StopReason, string>> = {
  startupFailed: "Live render pump startup failed",
  renderFailed: "Live render pump render failed",
  presentFailed: "Live render pump presentation failed",
};

function within<T>(bridge: PumpBridge, promise: Promise<T>, ms: number, text: string): Promise<T> {
  return Promise.race([
    promise,
    bridge.sleep(ms).then(() => {
      throw new Error(text);
    }),
  ]);
}

// Stops in progress anywhere on the page: a new run waits for them.
let stopsInFlight: Promise<void> = Promise.resolve();
let lastClaimedRun = 0;

export async function startLivePump(
  request: LivePumpRequest,
  owner: () => NativeOwner | null,
  callbacks: LivePumpCallbacks,
  bridge: PumpBridge,
): Promise<LivePumpStart> {
  const refuse = (stage: "preflight" | "prepare" | "arm", reason: "ineligible" | "unavailable", detail: string): LivePumpStart => ({ started: false, stage, reason, detail });
  if (!(Number.isFinite(request.startTimeSeconds) && request.startTimeSeconds >= 0 && request.targetFps > 0 && request.scale > 0))
    return refuse("preflight", "ineligible", "invalid Live render pump timing or scale");
  const identity = owner();
  if (!identity) return refuse("preflight", "unavailable", "Live render pump is unavailable on this platform");
  await stopsInFlight;
  const current = owner();
  if (!current || current.session !== identity.session || current.handoffNonce !== identity.handoffNonce)
    return refuse("preflight", "unavailable", "native producer ownership is unavailable or stale");

  const session = new LivePumpSession(bridge, callbacks, current, request.targetFps, authoredBindings(request.liveAudioProgram));
  const { captureSessionToken, ...prepared } = request;
  let reply: unknown;
  try {
    reply = await bridge.invoke("prepare_live_render_pump", {
      request: { ...prepared, nativePresentSession: current.session, nativePresentEpoch: current.epoch, nativePresentHandoffNonce: current.handoffNonce },
    });
  } catch (error) {
    session.detach();
    return refuse("prepare", "unavailable", String(error instanceof Error ? error.message : error));
  }
  const r = reply as { prepared?: unknown; reason?: unknown; runId?: unknown; transport?: unknown } | null;
  if (!r || r.prepared !== true) {
    session.detach();
    const reason = typeof r?.reason === "string" ? r.reason : "malformed prepare reply";
    return refuse("prepare", reason.startsWith("ineligible") ? "ineligible" : "unavailable", reason);
  }
  if (!isCount(r.runId) || r.runId === 0) {
    session.detach();
    return refuse("prepare", "unavailable", "Live render pump returned an invalid run id");
  }
  session.runId = r.runId;
  const abandon = async (stage: "prepare" | "arm", detail: string) => {
    await session.stop({ parkFinalFrame: false, quiet: true });
    return refuse(stage, "unavailable", detail);
  };
  if (r.transport !== "nativePresent") return abandon("prepare", `Live render pump selected unexpected ${String(r.transport)} transport`);
  const ownerUnchanged = () => {
    const after = owner();
    return !!after && after.session === current.session && after.handoffNonce === current.handoffNonce;
  };
  if (!ownerUnchanged()) return abandon("prepare", "native producer ownership changed during preparation");
  if (r.runId <= lastClaimedRun) return abandon("prepare", "Live canvas ownership was superseded");
  lastClaimedRun = r.runId;
  if (callbacks.onBeforeArm && !callbacks.onBeforeArm(r.runId)) return abandon("arm", "Live render pump caller was superseded");
  // The gate is the caller's code: it may have stopped the run, or a newer run or presenter taken over.
  if (session.phase !== "listening" || lastClaimedRun !== r.runId || !ownerUnchanged())
    return abandon("arm", "Live render pump ownership changed during its arm gate");
  // The backend takes a capture token only for a program that reads the capture.
  const readsCapture = (authoredBindings(request.liveAudioProgram)?.size ?? 0) > 0;
  if (readsCapture && !captureSessionToken) return abandon("arm", "Native live-audio capture is not armed");
  const held = callbacks.controlValues?.() ?? null;
  if (held && held.size > 0) {
    let accepted: unknown;
    try {
      accepted = await session.pushControlValues(held);
    } catch (error) {
      return abandon("arm", `Could not update Live control values: ${errorText(error)}`);
    }
    if (accepted !== true) return abandon("arm", "Could not update Live control values");
    session.armedControlValues = held;
  }

  session.phase = "arming";
  let armed: unknown;
  try {
    armed = await within(bridge, bridge.invoke("arm_live_render_pump", readsCapture ? { runId: r.runId, captureSessionToken } : { runId: r.runId }), ARM_WAIT_MS, "Timed out waiting for the Live render pump to arm");
  } catch (error) {
    return abandon("arm", error instanceof Error ? error.message : String(error));
  }
  if (session.phase !== "arming") return abandon("arm", "Live render pump stopped while its arm request was pending");
  if (armed !== true) return abandon("arm", "Live render pump could not be armed");
  session.phase = "running";
  session.replayEarlyFrames();
  return { started: true, session };
}

type ClientPhase = "listening" | "arming" | "running" | "stopping" | "stopped";

interface Pacing {
  flushing: boolean;
  last: number;
  revision: number;
}

export class LivePumpSession {
  runId = 0;
  phase: ClientPhase = "listening";
  private lastSequence = 0;
  private early: LiveFrameNotice[] = [];
  private settlements: Promise<void> = Promise.resolve();
  private settledSequence = 0;
  private unlisten: Array<() => void> = [];
  private stopped: Promise<void> | null = null;
  private stoppedEvent: { status: PumpStatus; terminal: LiveFrameNotice | null; error?: string } | null = null;
  private stoppedWaiter: (() => void) | null = null;
  private pending = new Map<string, Json>();
  private readonly parameterPacing: Pacing = { flushing: false, last: -Infinity, revision: 0 };
  private controlValues: TrackValues | null = null;
  // The snapshot sent before the run was armed, if any.
  armedControlValues: TrackValues | null = null;
  private readonly controlPacing: Pacing = { flushing: false, last: -Infinity, revision: 0 };
  private streamClosed = false;
  private failed = false;
  readonly targetIntervalMs: number;

  constructor(
    private readonly bridge: PumpBridge,
    private readonly callbacks: LivePumpCallbacks,
    readonly owner: NativeOwner,
    targetFps = 60,
    private readonly authored: AuthoredBindings | null = null,
  ) {
    this.targetIntervalMs = 1000 / targetFps;
    this.unlisten.push(bridge.listen<unknown>(FRAME_EVENT, (n) => this.onNotice(n)));
    this.unlisten.push(bridge.listen<unknown>(STOPPED_EVENT, (e) => this.onStoppedEvent(e)));
  }

  detach(): void {
    for (const off of this.unlisten.splice(0)) off();
  }

  replayEarlyFrames(): void {
    for (const n of this.early.splice(0)) this.onNotice(n);
  }

  private fail(kind: FailureKind, message: string): void {
    if (this.failed) return;
    this.failed = true;
    this.callbacks.onFailure?.(kind, message);
    void this.stop({ parkFinalFrame: true });
  }

  private onNotice(raw: unknown): void {
    if (this.runId === 0 || (raw as { runId?: unknown } | null)?.runId !== this.runId) return;
    if (this.phase === "arming" || this.phase === "listening") {
      this.early.push(raw as LiveFrameNotice);
      return;
    }
    if (this.phase !== "running") return;
    const sequence = (raw as { sequence?: unknown }).sequence;
    if (!isCount(sequence)) return this.fail("backend", "Live render pump emitted an invalid frame");
    if (sequence <= this.lastSequence) return;
    // A candidate on a native notice names the Canvas Output frame the pump resolves itself at
    // publication: the page takes no part in it and ignores the field.
    if (!isValidFrameNotice(raw, this.runId)) return this.fail("backend", "Live render pump emitted an invalid frame");
    if (!observationMatches(raw.liveAudioValues, this.authored)) return this.fail("backend", OBSERVATION_MISMATCH);
    const age = Date.now() - raw.renderStartedUnixMs;
    if (age < 0) return this.fail("backend", "Live render pump emitted an invalid render-start timestamp");
    this.lastSequence = sequence;
    // A newer run took the live canvas: this one ends without keeping a final frame.
    if (lastClaimedRun !== this.runId) return void this.stop({ parkFinalFrame: false });
    let present: unknown = true;
    try {
      present = this.callbacks.shouldPresent?.(raw) ?? true;
    } catch {
      return this.fail("callback", "Live render pump presentation gate failed");
    }
    if (typeof (present as { then?: unknown } | null)?.then === "function")
      return this.fail("callback", "Live render pump presentation gate must be synchronous");
    if (!present) return void this.stop({ parkFinalFrame: false });
    if (!raw.nativePresented) return this.fail("presentation", "Native presentation did not accept the Live frame");
    try {
      this.callbacks.onPresented?.(raw);
    } catch {
      return this.fail("callback", "Live render pump presented callback failed");
    }
    this.settle(raw.sequence);
  }

  // Settlements go one after another in sequence order.
  private settle(sequence: number): void {
    this.settlements = this.settlements.then(async () => {
      if (this.failed) return;
      try {
        const reply = (await this.bridge.invoke("settle_live_render_pump_presentation", { runId: this.runId, sequence, disposition: "presented" })) as {
          status?: unknown;
          settledSequence?: unknown;
          disposition?: unknown;
          nextFrame?: unknown;
        } | null;
        if (!reply || !isStatus(reply.status, this.runId) || reply.settledSequence !== sequence || reply.disposition !== "presented")
          return this.fail("acknowledgement", "Live render pump rejected a presentation settlement");
        this.settledSequence = sequence;
        if (reply.nextFrame) this.onNotice(reply.nextFrame);
      } catch {
        this.fail("acknowledgement", "Could not settle a Live render pump presentation");
      }
    });
  }

  private onStoppedEvent(raw: unknown): void {
    const e = raw as { runId?: unknown; status?: unknown; terminalFrame?: unknown; error?: unknown } | null;
    if (!e || e.runId !== this.runId || this.runId === 0) return;
    if (!isStatus(e.status, this.runId) || e.status.phase !== "stopped") return this.fail("backend", "Live render pump emitted an invalid stopped event");
    const terminal = e.terminalFrame ?? null;
    if (terminal !== null && (!isValidFrameNotice(terminal, this.runId) || !terminal.nativePresented))
      return this.fail("backend", "Live render pump emitted an invalid stopped event");
    this.stoppedEvent = { status: e.status, terminal: terminal as LiveFrameNotice | null, ...(typeof e.error === "string" ? { error: e.error } : {}) };
    this.stoppedWaiter?.();
    // A run that ends by itself (a render failure, the end of the timeline) is cleaned up here.
    if (this.phase === "running") void this.stop({ parkFinalFrame: true });
  }

  // Collects parameter edits by item (the latest wins) and sends them at most once a frame.
  updateParameters(changes: Array<{ id: string; parameters: Json }>): void {
    if (this.streamClosed || this.phase !== "running") return;
    for (const c of changes) this.pending.set(c.id, c.parameters);
    void this.paced(this.parameterPacing, () => this.pending.size > 0, () => this.sendParameters());
  }

  private async sendParameters(): Promise<void> {
    if (this.pending.size > MAX_BATCH) {
      this.streamClosed = true;
      return this.fail("backend", "Continuous parameter batch exceeds 512 effects");
    }
    const changes = [...this.pending].map(([id, parameters]) => ({ id, parameters }));
    this.pending.clear();
    const revision = ++this.parameterPacing.revision;
    let accepted: unknown;
    try {
      accepted = await this.bridge.invoke("update_live_render_pump_parameters", { runId: this.runId, revision, changes });
    } catch {
      return this.fail("backend", "Could not update Live parameters");
    }
    if (accepted !== true) return this.fail("backend", "Could not update Live parameters");
  }

  // The values the page's MIDI and OSC input regions hold (null: none), laid over the run's
  // sampled tracks: the newest snapshot at most once a frame.
  updateControlValues(values: TrackValues | null): void {
    if (this.streamClosed || this.phase !== "running") return;
    this.controlValues = values ?? new Map();
    void this.paced(this.controlPacing, () => this.controlValues !== null, () => this.sendControlValues());
  }

  private async sendControlValues(): Promise<void> {
    const values = this.controlValues ?? new Map();
    this.controlValues = null;
    let accepted: unknown;
    try {
      accepted = await this.pushControlValues(values);
    } catch (error) {
      return this.fail("backend", `Could not update Live control values: ${errorText(error)}`);
    }
    // False: the run is no longer current, and its stop comes with its own event.
    if (accepted !== true && accepted !== false) return this.fail("backend", "Could not update Live control values");
  }

  // Sends one snapshot under the next revision: a picker's choice goes as its text, visibility
  // as a flag, every other value as a number.
  pushControlValues(values: TrackValues): Promise<unknown> {
    const overrides: Array<{ targetId: string; parameterPath: string; value: number | string | boolean }> = [];
    for (const [targetId, paths] of values)
      for (const [parameterPath, value] of paths)
        if ((typeof value === "number" && Number.isFinite(value)) || (typeof value === "string" && value !== "") || typeof value === "boolean")
          overrides.push({ targetId, parameterPath, value });
    const revision = ++this.controlPacing.revision;
    return this.bridge.invoke("update_live_render_pump_audio_overrides", { runId: this.runId, revision, overrides });
  }

  // One call at a time, the next no sooner than a frame after the last, while there is more.
  private async paced(pacing: Pacing, waiting: () => boolean, send: () => Promise<void>): Promise<void> {
    if (pacing.flushing || !waiting()) return;
    pacing.flushing = true;
    try {
      const wait = pacing.last + this.targetIntervalMs - this.bridge.now();
      if (wait > 0) await this.bridge.sleep(wait);
      if (this.streamClosed || this.phase !== "running") return;
      pacing.last = this.bridge.now();
      await send();
    } finally {
      pacing.flushing = false;
    }
    if (waiting()) void this.paced(pacing, waiting, send);
  }

  // At most once per run; later calls share the first.
  stop(options: { parkFinalFrame?: boolean; quiet?: boolean } = {}): Promise<void> {
    if (this.stopped) return this.stopped;
    const previous = this.phase;
    this.phase = "stopping";
    this.streamClosed = true;
    this.stopped = this.runStop(options.parkFinalFrame ?? true, options.quiet ?? false, previous);
    const barrier = this.stopped.catch(() => undefined);
    stopsInFlight = stopsInFlight.then(() => barrier);
    return this.stopped;
  }

  private async runStop(parkFinalFrame: boolean, quiet: boolean, previous: ClientPhase): Promise<void> {
    let status: PumpStatus | null = null;
    let unconfirmed: string | null = null;
    for (let attempt = 0; attempt < STOP_ATTEMPTS && !status; attempt++) {
      try {
        const reply = await within(this.bridge, this.bridge.invoke("stop_live_render_pump", { runId: this.runId }), CALL_WAIT_MS, "stop timed out");
        if (isStatus(reply, this.runId) && reply.phase === "stopped") status = reply;
        else if (!this.stoppedEvent) {
          this.report(quiet, "backend", "Live render pump returned an invalid stop status");
          break;
        }
      } catch (error) {
        unconfirmed = errorText(error);
        if (attempt === STOP_ATTEMPTS - 1) this.report(quiet, "backend", "Timed out waiting for the Live render pump backend to stop");
      }
      if (this.stoppedEvent) status = status ? mergePumpStatus(status, this.stoppedEvent.status) : this.stoppedEvent.status;
    }
    const clean = status !== null && (status.stopReason === "requested" || status.stopReason === "completed") && !this.stoppedEvent?.error;
    if (clean && previous === "running") {
      if (!this.stoppedEvent) await this.waitForStoppedEvent();
      if (!this.stoppedEvent && (status?.counters.renderedFrames ?? 0) > 0)
        this.report(quiet, "backend", `Timed out waiting for terminal Live frame ${status?.counters.renderedFrames}; last queued presentation settlement was ${this.settledSequence}`);
      await within(this.bridge, this.settlements, CALL_WAIT_MS, "settlements").catch(() =>
        this.report(quiet, "acknowledgement", "Timed out waiting for Live render pump presentation settlements"),
      );
    }
    try {
      await this.clearNativeQueue(clean);
    } catch {
      this.report(quiet, "presentation", "Could not clear the native Live render pump frame queue");
    }
    this.detach();
    let finalized = false;
    for (let attempt = 0; attempt < STOP_ATTEMPTS && !finalized; attempt++) {
      try {
        const reply = await within(this.bridge, this.bridge.invoke("finalize_live_render_pump_presentation", { runId: this.runId }), CALL_WAIT_MS, "finalize timed out");
        if (reply !== true) {
          this.report(quiet, "acknowledgement", "Live render pump rejected terminal presentation settlement");
          break;
        }
        finalized = true;
      } catch {
        if (attempt === STOP_ATTEMPTS - 1) this.report(quiet, "transport", "Could not finalize the Live render pump presentation transport");
      }
    }
    this.phase = "stopped";
    if (!status && unconfirmed !== null) void this.retryStop(unconfirmed);
    const final = status ?? this.stoppedEvent?.status ?? null;
    if (final) {
      const failure = this.stoppedEvent?.error ?? (final.stopReason ? FAILURE_TEXTS[final.stopReason] : undefined);
      if (failure) this.report(quiet, "backend", failure);
      this.callbacks.onStopped?.(final, parkFinalFrame && clean ? this.stoppedEvent?.terminal ?? null : null);
    }
  }

  // Bounded, and its reply checked: null when this page no longer owns the presenter, else the
  // epoch the clear began (unused: the run's identity is given up after it).
  private async clearNativeQueue(drainBeforeClear: boolean): Promise<void> {
    const reply = await within(
      this.bridge,
      this.bridge.invoke("clear_pending_native_frame", {
        expectedSession: this.owner.session,
        expectedEpoch: this.owner.epoch,
        expectedHandoffNonce: this.owner.handoffNonce,
        drainBeforeClear,
      }),
      CLEAR_WAIT_MS,
      "Timed out waiting for the native presentation queue to clear",
    );
    if (reply === null) return;
    const r = reply as { cleared?: unknown; epoch?: unknown };
    if (typeof r !== "object" || typeof r.cleared !== "boolean" || !isCount(r.epoch)) throw new Error("Native presentation clear returned an invalid result");
  }

  // A run the backend never confirmed stopping would render on: its stop is sent again until it
  // is answered (a refusal twice over ends the retries), then the run is finalized.
  private async retryStop(firstError: string): Promise<void> {
    this.callbacks.onStopDelayed?.(`The resident render pump did not stop on the first attempt; cleanup of run ${this.runId} is being retried. ${firstError}`);
    let refusals = 0;
    for (;;) {
      await this.bridge.sleep(STOP_RETRY_MS);
      try {
        const reply = await within(this.bridge, this.bridge.invoke("stop_live_render_pump", { runId: this.runId }), CALL_WAIT_MS, "stop timed out");
        if (reply === null || (isStatus(reply, this.runId) && reply.phase === "stopped")) break;
      } catch (error) {
        if (!(error instanceof Error && error.message === "stop timed out") && ++refusals >= STOP_REFUSALS) return;
      }
    }
    await within(this.bridge, this.bridge.invoke("finalize_live_render_pump_presentation", { runId: this.runId }), CALL_WAIT_MS, "finalize timed out").catch(() => undefined);
  }

  private report(quiet: boolean, kind: FailureKind, message: string): void {
    if (quiet || this.failed) return;
    this.failed = true;
    this.callbacks.onFailure?.(kind, message);
  }

  private waitForStoppedEvent(): Promise<void> {
    return within(
      this.bridge,
      new Promise<void>((resolve) => (this.stoppedWaiter = resolve)),
      CALL_WAIT_MS,
      "stopped event",
    ).catch(() => undefined);
  }
}
