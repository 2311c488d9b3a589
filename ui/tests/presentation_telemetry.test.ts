// The output page's telemetry queue: what it sends, when, and what it counts as dropped.
import { afterEach, describe, expect, it, vi } from "vitest";
import { PresentationTelemetry, type TelemetrySample } from "../src/realtime-output/presentation_telemetry";
import { errorAnswer, installFakeBackend, settle } from "./fake_backend";

interface SentBatch {
  session: number;
  appPresented: { sequence: number }[];
  errors: { identity: string }[];
  droppedSamples: number;
}

const presented = (sequence: number): TelemetrySample => ({ kind: "presented", sequence, presentedAtMs: 1000 + sequence, transport: "inline", presenter: "webgl" });

function sentBatches(backend: ReturnType<typeof installFakeBackend>): SentBatch[] {
  return backend.callsOf("report_realtime_output_app_presentations").map((c) => (c.body as { batch: SentBatch }).batch);
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("Canvas Output presentation telemetry", () => {
  it("sends 16 at once, the rest after a quarter second, errors beside the frames", async () => {
    vi.useFakeTimers();
    const backend = installFakeBackend();
    backend.on("report_realtime_output_app_presentations", () => 4);
    const telemetry = new PresentationTelemetry(4);
    for (let s = 1; s <= 19; s++) telemetry.add(presented(s));
    telemetry.add({ kind: "error", identity: "webglPaint" });
    await vi.advanceTimersByTimeAsync(10);
    expect(sentBatches(backend).map((b) => b.appPresented.length)).toEqual([16]);
    await vi.advanceTimersByTimeAsync(300);
    const batches = sentBatches(backend);
    expect(batches.map((b) => [b.session, b.appPresented.length, b.errors.length, b.droppedSamples])).toEqual([
      [4, 16, 0, 0],
      [4, 3, 1, 0],
    ]);
    expect(batches.flatMap((b) => b.appPresented.map((p) => p.sequence))).toEqual(Array.from({ length: 19 }, (_, i) => i + 1));
    expect(batches[1].errors).toEqual([{ identity: "webglPaint" }]);
    telemetry.dispose();
  });

  it("keeps the newest 64 while a report is on its way and reports how many it dropped", async () => {
    const backend = installFakeBackend();
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    backend.on("report_realtime_output_app_presentations", async () => (await held, 2));
    const telemetry = new PresentationTelemetry(2);
    for (let s = 1; s <= 16 + 70; s++) telemetry.add(presented(s));
    await settle();
    release();
    await telemetry.drain();
    const batches = sentBatches(backend);
    expect(batches.every((b) => b.appPresented.length <= 16)).toBe(true);
    expect(batches.map((b) => b.droppedSamples)).toEqual([0, 6, 0, 0, 0]);
    expect(batches[1].appPresented[0].sequence).toBe(16 + 7);
    expect(batches.reduce((n, b) => n + b.appPresented.length, 0)).toBe(16 + 64);
    telemetry.dispose();
  });

  it("ends a drain at a failed send and counts the batch for the next", async () => {
    const backend = installFakeBackend();
    backend.on("report_realtime_output_app_presentations", () => errorAnswer("no"));
    const telemetry = new PresentationTelemetry(1);
    for (let s = 1; s <= 20; s++) telemetry.add(presented(s));
    await telemetry.drain();
    const batches = sentBatches(backend);
    expect(batches.map((b) => [b.appPresented.length, b.droppedSamples])).toEqual([[16, 0], [4, 16]]);
    telemetry.dispose();
  });

  it("reports a lost batch as dropped in the next, and adopts a newer session empty", async () => {
    const backend = installFakeBackend();
    let answers: (number | Response)[] = [errorAnswer("no"), 7];
    backend.on("report_realtime_output_app_presentations", () => answers.shift() ?? 7);
    const telemetry = new PresentationTelemetry(5);
    for (let s = 1; s <= 3; s++) telemetry.add(presented(s));
    await telemetry.drain();
    await telemetry.drain();
    expect(sentBatches(backend).map((b) => [b.session, b.appPresented.length, b.droppedSamples])).toEqual([
      [5, 3, 0],
      [5, 0, 3],
    ]);
    expect(telemetry.session).toBe(7);
    telemetry.add(presented(4));
    telemetry.adopt(6);
    telemetry.adopt(8);
    answers = [8];
    await telemetry.drain();
    expect(sentBatches(backend)).toHaveLength(2);
    // A drain that found nothing to send leaves the queue sending as before.
    telemetry.add(presented(5));
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(sentBatches(backend).map((b) => [b.session, b.appPresented.map((p) => p.sequence)])[2]).toEqual([8, [5]]);
    expect(() => new PresentationTelemetry(0)).toThrow("invalid realtime output presentation session: 0");
    telemetry.dispose();
  });
});
