// The page's Live client against a fake backend: the order and arguments of the pump commands
// through a run, its refusals, frames it must not trust, a run that ends by itself, and the
// pure parts it decides with (status merge, streamable edits, the fps meter, the viewport).
import { atom } from "nanostores";
import { describe, expect, it, vi } from "vitest";
import type { TrackValues } from "../src/animation/sampling";
import { createProject } from "../src/animation/records";
import { TimelineState } from "../src/animation/timeline_state";
import { ipcEntry, type Json } from "../src/bridge";
import type { Items, StackItem } from "../src/document/tree";
import { fpsLabel, LiveFpsMeter, PresentedFrameRate } from "../src/live/fps_meter";
import { NativeOwnerBinding, nativeViewport, nextHandoffNonce } from "../src/live/native_owner";
import { pageBridge } from "../src/live/page_bridge";
import { liveParameterChanges } from "../src/live/parameter_edits";
import { FRAME_EVENT, mergePumpStatus, OBSERVATION_MISMATCH, startLivePump, STOPPED_EVENT, type LivePumpCallbacks, type PumpStatus } from "../src/live/pump_client";
import { PlaybackController, type PlaybackHost } from "../src/playback/controller";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";


const OWNER = { session: 7, epoch: 2, handoffNonce: 4096 };
const REQUEST = { project: { id: "p" }, effects: [], scale: 1, startTimeSeconds: 0, targetFps: 60, temporalPreroll: true };

function status(runId: number, phase: PumpStatus["phase"], extra: Partial<PumpStatus> = {}): PumpStatus {
  return { runId, presentationContract: "nativeProducerUiObserver", phase, counters: { renderedFrames: 0, presentedFrames: 0 }, ...extra };
}

function notice(runId: number, sequence: number, extra: Record<string, unknown> = {}) {
  return {
    runId,
    sequence,
    cadenceSlot: sequence - 1,
    width: 64,
    height: 48,
    colorSpace: "srgb",
    renderStartedUnixMs: Date.now() - 5,
    renderMs: 2,
    latenessMs: 0.1,
    skippedDeadlines: 0,
    timelineTimeSeconds: sequence / 60,
    authoredTimeSeconds: sequence / 60,
    unwrappedTimelineTimeSeconds: sequence / 60,
    authoredOrdinal: sequence,
    unwrappedAuthoredOrdinal: sequence,
    totalFrameCount: 240,
    timelineDurationSeconds: 4,
    nativePresented: true,
    nativeObserverEmission: { candidate: "ignored" },
    ...extra,
  };
}

// Run ids grow over the whole process, as the backend's do.
let nextRunId = 10;

// A backend whose runs prepare and arm, settle what they are sent, and stop with a stopped event
// carrying the last frame sent.
function pumpBackend(): { backend: FakeBackend; frames: Map<number, number> } {
  const backend = installFakeBackend();
  const frames = new Map<number, number>();
  backend.on("prepare_live_render_pump", () => ({ prepared: true, runId: ++nextRunId, transport: "nativePresent" }));
  backend.on("arm_live_render_pump", () => true);
  backend.on("settle_live_render_pump_presentation", (c) => {
    const b = c.body as { runId: number; sequence: number; disposition: string };
    return { status: status(b.runId, "running"), settledSequence: b.sequence, disposition: b.disposition };
  });
  backend.on("update_live_render_pump_parameters", () => true);
  backend.on("update_live_render_pump_audio_overrides", () => true);
  backend.on("stop_live_render_pump", (c) => {
    const runId = (c.body as { runId: number }).runId;
    const last = frames.get(runId) ?? 0;
    const s = status(runId, "stopped", { stopReason: "requested", counters: { renderedFrames: last, presentedFrames: last } });
    setTimeout(() => ipcEntry.event(STOPPED_EVENT, { runId, status: s, terminalFrame: last ? notice(runId, last) : null }), 0);
    return s;
  });
  backend.on("clear_pending_native_frame", () => ({ cleared: true, epoch: 3 }));
  backend.on("finalize_live_render_pump_presentation", () => true);
  return { backend, frames };
}

function sendFrame(frames: Map<number, number>, runId: number, sequence: number, extra: Record<string, unknown> = {}) {
  frames.set(runId, Math.max(frames.get(runId) ?? 0, sequence));
  ipcEntry.event(FRAME_EVENT, notice(runId, sequence, extra));
}

const pumpCommands = (b: FakeBackend) => b.calls.map((c) => c.command).filter((c) => c.includes("live_render_pump") || c === "clear_pending_native_frame");

describe("a Live run through the pump commands", () => {
  it("prepares under the native identity, settles frames in order, streams edits and control values once a frame and cleans up once", async () => {
    const { backend, frames } = pumpBackend();
    const playheads: number[] = [];
    const failures: string[] = [];
    const started = await startLivePump(REQUEST, () => OWNER, { onPresented: (n) => playheads.push(n.timelineTimeSeconds), onFailure: (_, m) => failures.push(m) }, pageBridge);
    expect(started.started).toBe(true);
    if (!started.started) return;
    const runId = started.session.runId;
    expect(backend.callsOf("prepare_live_render_pump")[0].body).toEqual({
      request: { ...REQUEST, nativePresentSession: 7, nativePresentEpoch: 2, nativePresentHandoffNonce: 4096 },
    });
    expect(backend.callsOf("arm_live_render_pump")[0].body).toEqual({ runId });

    sendFrame(frames, runId, 1, { realtimeOutputCandidate: "live-render-pump:1:1" }); // the pump's own: ignored
    sendFrame(frames, runId, 1); // the same sequence again: no second settlement
    sendFrame(frames, runId + 1, 1); // another run's
    sendFrame(frames, runId, 2);
    await settle();
    expect(backend.callsOf("settle_live_render_pump_presentation").map((c) => c.body)).toEqual([
      { runId, sequence: 1, disposition: "presented" },
      { runId, sequence: 2, disposition: "presented" },
    ]);
    expect(playheads).toEqual([1 / 60, 2 / 60]);

    // Three edits of one slider and one of another inside a frame interval: the first goes at
    // once, the rest wait for the next interval as one batch with the latest values.
    started.session.updateParameters([{ id: "a", parameters: { amount: 1 } }]);
    started.session.updateParameters([{ id: "a", parameters: { amount: 2 } }]);
    started.session.updateParameters([{ id: "b", parameters: { level: 5 } }, { id: "a", parameters: { amount: 3 } }]);
    await new Promise((r) => setTimeout(r, 60));
    expect(backend.callsOf("update_live_render_pump_parameters").map((c) => c.body)).toEqual([
      { runId, revision: 1, changes: [{ id: "a", parameters: { amount: 1 } }] },
      { runId, revision: 2, changes: [{ id: "a", parameters: { amount: 3 } }, { id: "b", parameters: { level: 5 } }] },
    ]);

    // Control values: the newest snapshot once a frame, numbers, picker choices and flags only; none left is an empty one.
    started.session.updateControlValues(new Map([["a", new Map<string, Json>([["amount", 0.25]])]]));
    started.session.updateControlValues(new Map([["a", new Map<string, Json>([["amount", 0.5], ["tint.$red", 200], ["look", "kodakTriX400"], ["on", true], ["empty", ""]])]]));
    await new Promise((r) => setTimeout(r, 40));
    started.session.updateControlValues(null);
    await new Promise((r) => setTimeout(r, 40));
    expect(backend.callsOf("update_live_render_pump_audio_overrides").map((c) => c.body)).toEqual([
      { runId, revision: 1, overrides: [{ targetId: "a", parameterPath: "amount", value: 0.25 }] },
      {
        runId,
        revision: 2,
        overrides: [
          { targetId: "a", parameterPath: "amount", value: 0.5 },
          { targetId: "a", parameterPath: "tint.$red", value: 200 },
          { targetId: "a", parameterPath: "look", value: "kodakTriX400" },
          { targetId: "a", parameterPath: "on", value: true },
        ],
      },
      { runId, revision: 3, overrides: [] },
    ]);

    await Promise.all([started.session.stop(), started.session.stop()]);
    expect(pumpCommands(backend).slice(-3)).toEqual(["stop_live_render_pump", "clear_pending_native_frame", "finalize_live_render_pump_presentation"]);
    expect(backend.callsOf("clear_pending_native_frame")[0].body).toEqual({ expectedSession: 7, expectedEpoch: 2, expectedHandoffNonce: 4096, drainBeforeClear: true });
    expect(backend.callsOf("stop_live_render_pump")).toHaveLength(1);
    expect(failures).toEqual([]);
    sendFrame(frames, runId, 3);
    await settle();
    expect(backend.callsOf("settle_live_render_pump_presentation")).toHaveLength(2);
  });

  it("stops the first of two quick starts before preparing the second, whose run id is larger", async () => {
    const { backend } = pumpBackend();
    const first = await startLivePump(REQUEST, () => OWNER, {}, pageBridge);
    if (!first.started) throw new Error("not started");
    void first.session.stop();
    const second = await startLivePump(REQUEST, () => OWNER, {}, pageBridge);
    if (!second.started) throw new Error("not started");
    expect(second.session.runId).toBeGreaterThan(first.session.runId);
    const order = pumpCommands(backend);
    expect(order.indexOf("finalize_live_render_pump_presentation")).toBeLessThan(order.lastIndexOf("prepare_live_render_pump"));
    await second.session.stop();
  });

  it("sends the live audio program with prepare and its capture's token with arm", async () => {
    const { backend } = pumpBackend();
    const program = { bindings: [{ instanceId: "r-0" }] };
    const started = await startLivePump({ ...REQUEST, temporalPreroll: false, liveAudioProgram: program, captureSessionToken: "tok" }, () => OWNER, {}, pageBridge);
    if (!started.started) throw new Error("not started");
    expect(backend.callsOf("prepare_live_render_pump")[0].body).toEqual({
      request: { ...REQUEST, temporalPreroll: false, liveAudioProgram: program, nativePresentSession: 7, nativePresentEpoch: 2, nativePresentHandoffNonce: 4096 },
    });
    expect(backend.callsOf("arm_live_render_pump")[0].body).toEqual({ runId: started.session.runId, captureSessionToken: "tok" });
    await started.session.stop();
  });

  it("sends the control values held at prepare before arming, so the pre-roll has them, and declines when they are refused", async () => {
    const { backend } = pumpBackend();
    const held = new Map([["lut", new Map<string, Json>([["look", "kodakTriX400"]])]]);
    const started = await startLivePump(REQUEST, () => OWNER, { controlValues: () => held }, pageBridge);
    if (!started.started) throw new Error("not started");
    const runId = started.session.runId;
    expect(pumpCommands(backend).slice(0, 3)).toEqual(["prepare_live_render_pump", "update_live_render_pump_audio_overrides", "arm_live_render_pump"]);
    expect(backend.callsOf("update_live_render_pump_audio_overrides")[0].body).toEqual({ runId, revision: 1, overrides: [{ targetId: "lut", parameterPath: "look", value: "kodakTriX400" }] });
    // Streamed values after it take the next revision.
    started.session.updateControlValues(new Map([["lut", new Map<string, Json>([["look", "ilfordHp5"]])]]));
    await settle();
    expect(backend.callsOf("update_live_render_pump_audio_overrides").map((c) => (c.body as { revision: number }).revision)).toEqual([1, 2]);
    await started.session.stop();

    // None held: nothing goes before arm.
    const { backend: quiet } = pumpBackend();
    const empty = await startLivePump(REQUEST, () => OWNER, { controlValues: () => new Map() }, pageBridge);
    if (!empty.started) throw new Error("not started");
    expect(quiet.callsOf("update_live_render_pump_audio_overrides")).toEqual([]);
    await empty.session.stop();

    const { backend: refusing } = pumpBackend();
    refusing.on("update_live_render_pump_audio_overrides", () => errorAnswer("Live render pump audio override values must be finite"));
    const declined = await startLivePump(REQUEST, () => OWNER, { controlValues: () => held }, pageBridge);
    expect(declined).toEqual({ started: false, stage: "arm", reason: "unavailable", detail: "Could not update Live control values: Live render pump audio override values must be finite" });
    expect(refusing.callsOf("arm_live_render_pump")).toEqual([]);
    expect(refusing.callsOf("finalize_live_render_pump_presentation")).toHaveLength(1);
  });

  it.each([
    ["an ineligible stack", { prepared: false, reason: "ineligible" }, true, "prepare", "ineligible", "ineligible"],
    ["no usable transport", { prepared: false, reason: "transportUnavailable" }, true, "prepare", "unavailable", "transportUnavailable"],
    ["a refused arm", null, false, "arm", "unavailable", "Live render pump could not be armed"],
  ])("declines for %s", async (_, prepareReply, armReply, stage, reason, detail) => {
    const { backend } = pumpBackend();
    if (prepareReply) backend.on("prepare_live_render_pump", () => prepareReply);
    backend.on("arm_live_render_pump", () => armReply);
    const started = await startLivePump(REQUEST, () => OWNER, {}, pageBridge);
    expect(started).toEqual({ started: false, stage, reason, detail });
    // A run that was prepared is stopped and finalized; one that was not leaves nothing to stop.
    const prepared = prepareReply === null;
    expect(backend.callsOf("stop_live_render_pump")).toHaveLength(prepared ? 1 : 0);
    expect(backend.callsOf("finalize_live_render_pump_presentation")).toHaveLength(prepared ? 1 : 0);
  });

  const CAPTURED = { bindings: [{ instanceId: "r-0", targetId: "fx", parameterPath: "amount" }] };
  it.each<[string, Partial<typeof REQUEST> & { liveAudioProgram?: Json; captureSessionToken?: string }, boolean, string | null]>([
    ["a new identity taken while the caller's gate ran", {}, true, "Live render pump ownership changed during its arm gate"],
    ["a program reading a capture that is not armed", { temporalPreroll: false, liveAudioProgram: CAPTURED }, false, "Native live-audio capture is not armed"],
    ["a program reading no capture, with a token", { temporalPreroll: false, liveAudioProgram: { bindings: [] }, captureSessionToken: "tok" }, false, null],
  ])("checks before arming: %s", async (_, extra, newOwnerInGate, detail) => {
    const { backend } = pumpBackend();
    let owner = OWNER;
    const gate = () => {
      if (newOwnerInGate) owner = { ...OWNER, handoffNonce: OWNER.handoffNonce + 1 };
      return true;
    };
    const started = await startLivePump({ ...REQUEST, ...extra }, () => owner, { onBeforeArm: gate }, pageBridge);
    if (detail === null) {
      if (!started.started) throw new Error("not started");
      // The token goes only with a program that reads the capture.
      expect(backend.callsOf("arm_live_render_pump")[0].body).toEqual({ runId: started.session.runId });
      await started.session.stop();
      return;
    }
    expect(started).toEqual({ started: false, stage: "arm", reason: "unavailable", detail });
    expect(backend.callsOf("arm_live_render_pump")).toEqual([]);
    expect(backend.callsOf("finalize_live_render_pump_presentation")).toHaveLength(1);
  });

  it.each<[string, () => unknown]>([
    ["answers what is not a clear", () => ({ cleared: "yes", epoch: 3 })],
    ["never answers", () => new Promise(() => undefined)],
  ])("finishes a stop whose frame-queue clear %s, and says so", async (_, clear) => {
    const { backend } = pumpBackend();
    backend.on("clear_pending_native_frame", clear as never);
    const failures: string[] = [];
    // The clear's 7 s limit passes at once here; the other waits keep their own.
    const bridge = { ...pageBridge, sleep: (ms: number) => pageBridge.sleep(ms === 7000 ? 0 : ms) };
    const started = await startLivePump(REQUEST, () => OWNER, { onFailure: (_, m) => failures.push(m) }, bridge);
    if (!started.started) throw new Error("not started");
    await started.session.stop();
    expect(failures).toEqual(["Could not clear the native Live render pump frame queue"]);
    expect(backend.callsOf("finalize_live_render_pump_presentation")).toHaveLength(1);
  });

  it.each<[string, number, number]>([
    ["is retried until the backend answers, then finalized", 4, 4],
    ["is given up after the backend refuses it twice more", Infinity, 5],
  ])("a stop the backend does not confirm %s, and the user is told once", async (_, answeredAt, stopCalls) => {
    const { backend } = pumpBackend();
    const answer = backend.callsOf.bind(backend);
    const delayed: string[] = [];
    const started = await startLivePump(REQUEST, () => OWNER, { onStopDelayed: (m) => delayed.push(m) }, pageBridge);
    if (!started.started) throw new Error("not started");
    const runId = started.session.runId;
    backend.on("stop_live_render_pump", () =>
      answer("stop_live_render_pump").length >= answeredAt ? status(runId, "stopped", { stopReason: "requested" }) : errorAnswer("pump busy"),
    );
    await started.session.stop();
    await new Promise((r) => setTimeout(r, 300));
    expect(delayed).toEqual([`The resident render pump did not stop on the first attempt; cleanup of run ${runId} is being retried. pump busy`]);
    expect(backend.callsOf("stop_live_render_pump")).toHaveLength(stopCalls);
    // One finalize with the stop, and one more once a late stop is answered.
    expect(backend.callsOf("finalize_live_render_pump_presentation")).toHaveLength(answeredAt === Infinity ? 1 : 2);
  });

  it("refuses bad timing and a page without a native owner before calling the backend", async () => {
    const backend = installFakeBackend();
    expect(await startLivePump({ ...REQUEST, startTimeSeconds: -1 }, () => OWNER, {}, pageBridge)).toMatchObject({ stage: "preflight", reason: "ineligible", detail: "invalid Live render pump timing or scale" });
    expect(await startLivePump(REQUEST, () => null, {}, pageBridge)).toMatchObject({ stage: "preflight", reason: "unavailable", detail: "Live render pump is unavailable on this platform" });
    expect(backend.calls).toEqual([]);
  });

  it.each([
    ["a frame the presenter did not take", { nativePresented: false }, "presentation", "Native presentation did not accept the Live frame"],
    ["an ordinal past the frame count", { authoredOrdinal: 240 }, "backend", "Live render pump emitted an invalid frame"],
    ["a render start in the future", { renderStartedUnixMs: Date.now() + 60_000 }, "backend", "Live render pump emitted an invalid render-start timestamp"],
  ])("stops once on %s, without settling it", async (_, extra, kind, message) => {
    const { backend, frames } = pumpBackend();
    const failures: Array<[string, string]> = [];
    const started = await startLivePump(REQUEST, () => OWNER, { onFailure: (k, m) => failures.push([k, m]) }, pageBridge);
    if (!started.started) throw new Error("not started");
    sendFrame(frames, started.session.runId, 1, extra);
    await new Promise((r) => setTimeout(r, 20));
    expect(failures).toEqual([[kind, message]]);
    expect(backend.callsOf("settle_live_render_pump_presentation")).toEqual([]);
    expect(backend.callsOf("finalize_live_render_pump_presentation")).toHaveLength(1);
  });

  it("fails a run whose presentation gate answers later instead of at once", async () => {
    const { backend, frames } = pumpBackend();
    const failures: Array<[string, string]> = [];
    const gate = (() => Promise.resolve(true)) as unknown as LivePumpCallbacks["shouldPresent"];
    const started = await startLivePump(REQUEST, () => OWNER, { shouldPresent: gate, onFailure: (k, m) => failures.push([k, m]) }, pageBridge);
    if (!started.started) throw new Error("not started");
    sendFrame(frames, started.session.runId, 1);
    await new Promise((r) => setTimeout(r, 20));
    expect(failures).toEqual([["callback", "Live render pump presentation gate must be synchronous"]]);
    expect(backend.callsOf("settle_live_render_pump_presentation")).toEqual([]);
  });

  it("ends a run quietly, keeping no final frame, once a newer run has taken the live canvas", async () => {
    const { backend, frames } = pumpBackend();
    const failures: string[] = [];
    const terminals: unknown[] = [];
    const older = await startLivePump(REQUEST, () => OWNER, { onFailure: (_, m) => failures.push(m), onStopped: (_, t) => terminals.push(t) }, pageBridge);
    const newer = await startLivePump(REQUEST, () => OWNER, {}, pageBridge);
    if (!older.started || !newer.started) throw new Error("not started");
    sendFrame(frames, older.session.runId, 1);
    await new Promise((r) => setTimeout(r, 20));
    expect(failures).toEqual([]);
    expect(terminals).toEqual([null]);
    expect(backend.callsOf("settle_live_render_pump_presentation")).toEqual([]);
    expect(backend.callsOf("stop_live_render_pump").map((c) => c.body)).toEqual([{ runId: older.session.runId }]);
    await newer.session.stop();
  });

  const AUDIO_RUN = { ...REQUEST, temporalPreroll: false, liveAudioProgram: { bindings: [{ instanceId: "r-0", targetId: "fx", parameterPath: "amount" }] }, captureSessionToken: "tok" };
  const reported = (extra: Record<string, unknown> = {}) => ({ instanceId: "r-0", targetId: "fx", parameterPath: "amount", value: 0.5, ...extra });
  it.each<[string, Record<string, unknown>, string | null]>([
    ["its binding's value", { liveAudioValues: [reported()] }, null],
    ["no values", { liveAudioValues: [] }, null],
    ["an instance the program lacks", { liveAudioValues: [reported({ instanceId: "r-9" })] }, OBSERVATION_MISMATCH],
    ["another target", { liveAudioValues: [reported({ targetId: "other" })] }, OBSERVATION_MISMATCH],
    ["another parameter", { liveAudioValues: [reported({ parameterPath: "level" })] }, OBSERVATION_MISMATCH],
    ["one binding twice", { liveAudioValues: [reported(), reported()] }, OBSERVATION_MISMATCH],
    ["a value that is not a number", { liveAudioValues: [reported({ value: null })] }, OBSERVATION_MISMATCH],
  ])("checks a Live audio frame reporting %s against the authored bindings", async (_, extra, message) => {
    const { backend, frames } = pumpBackend();
    const failures: string[] = [];
    const started = await startLivePump(AUDIO_RUN, () => OWNER, { onFailure: (_, m) => failures.push(m) }, pageBridge);
    if (!started.started) throw new Error("not started");
    sendFrame(frames, started.session.runId, 1, extra);
    await new Promise((r) => setTimeout(r, 20));
    expect(failures).toEqual(message ? [message] : []);
    expect(backend.callsOf("settle_live_render_pump_presentation")).toHaveLength(message ? 0 : 1);
    await started.session.stop();
  });

  it("refuses audio values in a run that carries no live-audio program", async () => {
    const { frames } = pumpBackend();
    const failures: string[] = [];
    const started = await startLivePump(REQUEST, () => OWNER, { onFailure: (_, m) => failures.push(m) }, pageBridge);
    if (!started.started) throw new Error("not started");
    sendFrame(frames, started.session.runId, 1, { liveAudioValues: [] });
    await new Promise((r) => setTimeout(r, 20));
    expect(failures).toEqual([OBSERVATION_MISMATCH]);
  });

  it("cleans up a run that ended by itself and reports its failure", async () => {
    const { backend, frames } = pumpBackend();
    const failures: string[] = [];
    let stopped: PumpStatus | null = null;
    const callbacks: LivePumpCallbacks = { onFailure: (_, m) => failures.push(m), onStopped: (s) => (stopped = s) };
    const started = await startLivePump(REQUEST, () => OWNER, callbacks, pageBridge);
    if (!started.started) throw new Error("not started");
    const runId = started.session.runId;
    sendFrame(frames, runId, 1);
    const failed = status(runId, "stopped", { stopReason: "renderFailed", counters: { renderedFrames: 1 } });
    backend.on("stop_live_render_pump", () => failed);
    ipcEntry.event(STOPPED_EVENT, { runId, status: failed, terminalFrame: notice(runId, 1), error: "GPU lost" });
    await new Promise((r) => setTimeout(r, 20));
    expect(failures).toEqual(["GPU lost"]);
    expect(stopped).toMatchObject({ phase: "stopped", stopReason: "renderFailed" });
    expect(backend.callsOf("clear_pending_native_frame")[0].body).toMatchObject({ drainBeforeClear: false });
    expect(backend.callsOf("finalize_live_render_pump_presentation")).toHaveLength(1);
  });
});

describe("live mode in the playback controller", () => {
  // A window that presents natively: the lifecycle, the viewport that admits the page's nonce
  // and the health that names the page as the owner, revealed, its frames counted.
  function nativeWindow(backend: FakeBackend, presents = true) {
    let nonce = 0;
    let presented = 0;
    backend.on("set_native_present_enabled", () => ({ session: presents ? 7 : 0, epoch: 1, initialized: presents }));
    backend.on("set_native_present_viewport", (c) => void (nonce = (c.body as { handoffNonce: number }).handoffNonce));
    backend.on("get_native_present_health", () => ({ session: 7, epoch: 1, initialized: true, healthy: true, revealed: true, layerBusy: false, presentSequence: ++presented, handoffNonce: nonce, admission: { state: "known", owner: { session: 7, epoch: 2, handoffNonce: nonce } } }));
    backend.on("start_live_performance_clock", () => 3);
  }

  function liveController(edits: { items: EditorDocument["items"]; controls?: ReturnType<typeof atom<TrackValues | null>> }) {
    const timeline = new TimelineState();
    timeline.$previewMode.set("realtime");
    let doc: EditorDocument = { ...EMPTY_DOCUMENT, source: { kind: "blank" }, animation: createProject("P", 1, 30) };
    let revealed = 0;
    const host: PlaybackHost = {
      timeline,
      document: () => ({ ...doc, items: edits.items }),
      installProject: (p) => (doc = { ...doc, animation: p }),
      renderFrame: async () => undefined,
      settings: () => ({ canvasFpsCap: 60, realtimePlaybackBehavior: "every_frame" }),
      live: {
        bridge: pageBridge,
        native: new NativeOwnerBinding(pageBridge, () => ({ window: { width: 100, height: 100 }, canvas: null, canvasPixelWidth: 0, devicePixelRatio: 1 })),
        enabled: () => true,
        request: (startTimeSeconds, targetFps) => ({ ...REQUEST, startTimeSeconds, targetFps }),
        items: () => edits.items,
        controlValues: edits.controls,
        reveal: () => {
          revealed++;
          return () => revealed--;
        },
        log: () => undefined,
      },
    };
    return { controller: new PlaybackController(host), timeline, revealed: () => revealed };
  }

  it("runs on the pump under the admitted identity, streams a slider, restarts for a new layer and stops the run", async () => {
    const { backend, frames } = pumpBackend();
    nativeWindow(backend);
    const fx = (id: string, radius: number): StackItem => ({ kind: "effect", id, name: id, enabled: true, order: 0, blendMode: "normal", opacity: 1, type: "blur", parameters: { radius } });
    const edits = { items: [fx("blur", 1)] as Items, controls: atom<TrackValues | null>(new Map([["blur", new Map<string, Json>([["radius", 3]])]])) };
    const { controller, timeline, revealed } = liveController(edits);
    await controller.start();
    expect(backend.callsOf("start_live_performance_clock")).toEqual([]);
    const prepared = backend.callsOf("prepare_live_render_pump")[0].body as { request: Record<string, unknown> };
    const nonce = (backend.callsOf("set_native_present_viewport")[0].body as { handoffNonce: number }).handoffNonce;
    expect(prepared.request).toMatchObject({ targetFps: 30, nativePresentSession: 7, nativePresentEpoch: 2, nativePresentHandoffNonce: nonce });
    expect(revealed()).toBe(0); // the page's canvas stays until the surface shows the run's frames
    await new Promise((r) => setTimeout(r, 80));
    expect(revealed()).toBe(1);
    // Hidden, the page shows its canvas again; visible, it waits for the surface once more.
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    expect(revealed()).toBe(0);
    visibility.mockReturnValue("visible");
    document.dispatchEvent(new Event("visibilitychange"));
    await new Promise((r) => setTimeout(r, 80));
    expect(revealed()).toBe(1);
    visibility.mockRestore();
    const runId = nextRunId;
    sendFrame(frames, runId, 1);
    await settle();
    expect(timeline.$livePlayhead.get()).toBeCloseTo(1 / 60, 9);

    // What an input region holds goes to the run, where the region's track would win otherwise:
    // the value held at the start once, before arm, and each new one after it.
    edits.controls!.set(new Map([["blur", new Map<string, Json>([["radius", 6]])]]));
    await settle();
    expect(backend.callsOf("update_live_render_pump_audio_overrides").map((c) => c.body)).toEqual([
      { runId, revision: 1, overrides: [{ targetId: "blur", parameterPath: "radius", value: 3 }] },
      { runId, revision: 2, overrides: [{ targetId: "blur", parameterPath: "radius", value: 6 }] },
    ]);
    expect(pumpCommands(backend).indexOf("update_live_render_pump_audio_overrides")).toBeLessThan(pumpCommands(backend).indexOf("arm_live_render_pump"));

    edits.items = [fx("blur", 4)];
    expect(controller.liveEdited()).toBe(true);
    await settle();
    expect(backend.callsOf("update_live_render_pump_parameters").map((c) => c.body)).toEqual([{ runId, revision: 1, changes: [{ id: "blur", parameters: { radius: 4 } }] }]);
    edits.items = [fx("blur", 4), fx("grain", 1)];
    expect(controller.liveEdited()).toBe(true);
    await new Promise((r) => setTimeout(r, 30));
    expect(backend.callsOf("prepare_live_render_pump")).toHaveLength(2);
    expect(backend.callsOf("finalize_live_render_pump_presentation").map((c) => c.body)).toEqual([{ runId }]);

    controller.stop();
    await new Promise((r) => setTimeout(r, 30));
    expect(backend.callsOf("finalize_live_render_pump_presentation")).toHaveLength(2);
    expect(revealed()).toBe(0);
    expect(controller.pumpRunning).toBe(false);
  });

  it("starts a new run under a new nonce when the surface stops admitting the run's, asking for the surface again only the first time", async () => {
    const { backend } = pumpBackend();
    // Who the surface admits besides the newest viewport's nonce: no one until it is switched off
    // and on, or a stranger's nonce until a newer viewport comes.
    let lost: "no one" | "stranger" | null = null;
    let nonce = 0;
    backend.on("set_native_present_enabled", (c) => {
      if (!(c.body as { enabled: boolean }).enabled && lost === "no one") lost = null;
      return { session: 7, epoch: 1, initialized: true };
    });
    backend.on("set_native_present_viewport", (c) => {
      nonce = (c.body as { handoffNonce: number }).handoffNonce;
      if (lost === "stranger") lost = null;
    });
    backend.on("get_native_present_health", () => {
      const owner = lost === "no one" ? null : { session: 7, epoch: 1, handoffNonce: lost === "stranger" ? nonce + 1 : nonce };
      return { session: 7, epoch: 1, initialized: true, healthy: true, revealed: true, layerBusy: false, presentSequence: 1, handoffNonce: nonce, admission: { state: "known", owner } };
    });
    const { controller } = liveController({ items: [] });
    await controller.start();
    const prepared = () => backend.callsOf("prepare_live_render_pump").map((c) => (c.body as { request: { nativePresentHandoffNonce: number } }).request.nativePresentHandoffNonce);
    const enables = () => backend.callsOf("set_native_present_enabled").map((c) => (c.body as { enabled: boolean }).enabled);
    const until = async (ok: () => boolean) => {
      for (let i = 0; i < 100 && !ok(); i++) await new Promise((r) => setTimeout(r, 20));
    };
    lost = "no one";
    await until(() => prepared().length === 2);
    expect(enables()).toEqual([true, false, true]); // switched off and on: the surface admitted no one
    expect(prepared()[1]).toBeGreaterThan(prepared()[0]);
    expect(backend.callsOf("stop_live_render_pump")).toHaveLength(1);
    lost = "stranger";
    await until(() => prepared().length === 3);
    expect(enables()).toEqual([true, false, true]); // later losses only start again
    expect(prepared()[2]).toBeGreaterThan(prepared()[1]);
    controller.stop();
    await new Promise((r) => setTimeout(r, 30));
  });

  it("renders on the native clock when the window cannot present natively", async () => {
    const { backend } = pumpBackend();
    nativeWindow(backend, false);
    const { controller } = liveController({ items: [] });
    void controller.start();
    await settle();
    expect(backend.callsOf("prepare_live_render_pump")).toEqual([]);
    expect(backend.callsOf("start_live_performance_clock")).toHaveLength(1);
    controller.stop();
  });
});

describe("what the Live client decides with", () => {
  it("merges two statuses of a run: stopped and superseded win, counters take the larger", () => {
    const a = status(1, "running", { counters: { renderedFrames: 5, presentedFrames: 2 } });
    const b = status(1, "stopped", { stopReason: "renderFailed", counters: { renderedFrames: 3, presentedFrames: 4 } });
    expect(mergePumpStatus(a, b)).toMatchObject({ phase: "stopped", stopReason: "renderFailed", counters: { renderedFrames: 5, presentedFrames: 4 } });
    expect(mergePumpStatus(b, status(1, "stopped", { stopReason: "superseded" })).stopReason).toBe("superseded");
    expect(mergePumpStatus(status(1, "stopped", { stopReason: "requested" }), b).stopReason).toBe("renderFailed");
  });

  const fx = (id: string, type: string, parameters: Record<string, number> = {}): StackItem => ({ kind: "effect", id, name: id, enabled: true, order: 0, blendMode: "normal", opacity: 1, type, parameters });
  const stack: Items = [fx("blur", "blur", { radius: 2 }), fx("echo", "temporal_frame_echo", { delay: 3 })];

  it.each([
    ["a slider of a pixel effect", [fx("blur", "blur", { radius: 5 }), stack[1]], [{ id: "blur", parameters: { radius: 5 } }]],
    ["nothing", stack, []],
    ["a temporal effect's parameter", [stack[0], fx("echo", "temporal_frame_echo", { delay: 4 })], null],
    ["an added layer", [...stack, fx("grain", "noise")], null],
    ["a switched layer", [{ ...stack[0], enabled: false }, stack[1]], null],
    ["a reorder", [stack[1], stack[0]], null],
    ["a crop's size", [fx("blur", "crop", { radius: 2 })], null],
  ])("streams %s or asks for a new run", (_, after, expected) => {
    expect(liveParameterChanges(stack, after as Items)).toEqual(expected);
  });

  it("reads the surface's present counter over about a second, and 0 for a foreign or unhealthy surface", () => {
    const m = new LiveFpsMeter();
    const owner = { session: 7, handoffNonce: 4096 };
    const at = (ms: number, seq: number, extra = {}) => ({ at: ms, session: 7, handoffNonce: 4096, presentSequence: seq, healthy: true, ...extra });
    expect(m.read(at(0, 100), owner)).toBe(0);
    expect(m.read(at(250, 115), owner)).toBe(60);
    expect(m.read(at(500, 130), owner)).toBe(60);
    expect(m.read(at(1500, 190), owner)).toBeCloseTo(60); // the window slides to the last second
    expect(m.read(at(1750, 10), owner)).toBe(0); // the counter went down: a new window
    expect(m.read(at(2000, 25), owner)).toBe(60);
    expect(m.read(at(2250, 40, { handoffNonce: 1 }), owner)).toBe(0);
    expect(m.read(at(2500, 55, { healthy: false }), owner)).toBe(0);
    expect(fpsLabel(58.4, 60, 1)).toEqual({ text: "58fps", slow: false });
    expect(fpsLabel(14, 60, 2)).toEqual({ text: "14fps", slow: true });
    expect(fpsLabel(null, 60, 1)).toEqual({ text: "--fps", slow: false });
  });

  it("without native presentation reads the page's frames of the last second, and 0 once they stop", () => {
    const r = new PresentedFrameRate();
    expect(r.presented(0)).toBe(0); // one frame is no rate
    expect(r.presented(0)).toBe(0); // nor two at one instant
    expect(r.presented(100)).toBe(20); // (3 - 1) frames over 100 ms
    for (let at = 200; at <= 1100; at += 100) r.presented(at);
    expect(r.read(1100)).toBe(10); // frames at 200 ... 1100: the first three fell out of the window
    expect(r.read(1600)).toBe(10);
    expect(r.read(1601)).toBe(0); // the last is older than half a second
    expect(r.presented(1700)).toBeCloseTo(40 / 9, 9); // 800 ... 1100 and 1700: 4 frames over 900 ms
    expect(r.presented(2800)).toBe(0); // alone in its window
    r.reset();
    expect(r.presented(1800)).toBe(0);
  });

  it("places the canvas in device pixels with its backdrop, and takes growing nonces", () => {
    const v = nativeViewport({ window: { width: 1600, height: 1200 }, canvas: { left: 100.5, top: 40.2, width: 320, height: 240 }, canvasPixelWidth: 64, devicePixelRatio: 2 });
    expect(v).toMatchObject({ surfaceWidth: 3200, surfaceHeight: 2400, x: 201, y: 80, width: 640, height: 481, checkerCell: 6.4, gridSpacing: 40, gridLineWidth: 3 });
    expect(nativeViewport({ window: { width: 10, height: 10 }, canvas: null, canvasPixelWidth: 0, devicePixelRatio: Number.NaN })).toMatchObject({ x: 0, width: 0, devicePixelRatio: 1, checkerCell: 16 });
    const a = nextHandoffNonce(Date.now());
    expect(a).toBeGreaterThanOrEqual(Math.floor(Date.now() - 1000) * 1024);
    expect(nextHandoffNonce(1000)).toBe(a + 1); // an earlier clock never gives a smaller nonce
    expect(nextHandoffNonce(Date.now() + 60_000)).toBeGreaterThan(a + 1);
  });

  it("keeps the newest acquire's identity when an older one is answered after it, and takes none when the viewport is refused", async () => {
    const backend = installFakeBackend();
    backend.on("set_native_present_enabled", () => ({ session: 5, epoch: 2, initialized: true }));
    let admitted = 0;
    let refuse = false;
    const held: Array<() => void> = [];
    backend.on("set_native_present_viewport", (c) => {
      if (refuse) throw new Error("native present viewport refused");
      admitted = (c.body as { handoffNonce: number }).handoffNonce;
    });
    // The first health read waits until the second acquire has been answered.
    backend.on("get_native_present_health", () => {
      const owner = { session: 5, epoch: 2, handoffNonce: admitted };
      const reply = { session: 5, epoch: 2, admission: { state: "known", owner } };
      return held.length === 0 ? new Promise((r) => held.push(() => r(reply))) : reply;
    });
    const native = new NativeOwnerBinding(pageBridge, () => ({ window: { width: 100, height: 100 }, canvas: null, canvasPixelWidth: 0, devicePixelRatio: 1 }));
    const older = native.acquire();
    await settle();
    const newer = await native.acquire();
    held[0]();
    expect(await older).toBeNull();
    expect(newer).toMatchObject({ session: 5, handoffNonce: admitted });
    expect(native.owner()).toEqual(newer);
    refuse = true;
    expect(await native.acquire()).toBeNull();
    expect(native.owner()).toBeNull();
  });
});
