// Canvas Output from the page's own renders: candidate ids on the road's renders, their answers
// one at a time with a waiting acceptance kept over a later drop, the frame at the playhead on a
// refresh while nothing plays, and the output-diagnostics clients both windows use.
import { afterEach, describe, expect, it, vi } from "vitest";
import { ipcEntry } from "../src/bridge";
import { pageBridge } from "../src/live/page_bridge";
import { OutputCandidates } from "../src/live/output_candidates";
import { CanvasOutputControl } from "../src/live/outputs";
import { diagnosticsRows, mountDiagnosticsOverlay } from "../src/realtime-output/diagnostics_overlay";
import { DIAGNOSTICS_MODE_EVENT, pollOutputDiagnostics, subscribeOutputDiagnosticsMode, type OutputDiagnostics } from "../src/render/output_diagnostics";
import { RenderService } from "../src/render/render_service";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";
import { errorAnswer, installFakeBackend, settle } from "./fake_backend";
import { binaryAnswer, frameBytes } from "./fake_frames";

const gate = () => {
  let open: () => void = () => {};
  const promise = new Promise<void>((r) => (open = r));
  return { promise, open: () => open() };
};

afterEach(() => vi.useRealTimers());

describe("realtime-output candidates", () => {
  it.each([
    // [answers given while the first is in flight, the answers the backend receives]
    ["a newer answer replaces the waiting one", [["b", true], ["c", true]], [["a", true], ["c", true]]],
    ["a waiting acceptance is kept over a later drop", [["b", true], ["c", false]], [["a", true], ["b", true]]],
    ["a waiting drop gives way to anything newer", [["b", false], ["c", false]], [["a", true], ["c", false]]],
    ["an acceptance after a kept one still replaces it", [["b", true], ["c", false], ["d", true]], [["a", true], ["d", true]]],
  ] as [string, [string, boolean][], [string, boolean][]][])("%s", async (_, later, expected) => {
    const backend = installFakeBackend();
    const first = gate();
    backend.on("resolve_realtime_output_frame", async (c) => {
      if ((c.body as { candidate: string }).candidate === "a") await first.promise;
      return true;
    });
    const candidates = new OutputCandidates(pageBridge);
    candidates.resolve("a", true);
    await settle();
    for (const [id, accepted] of later) candidates.resolve(id, accepted);
    expect(backend.callsOf("resolve_realtime_output_frame")).toHaveLength(1); // one answer in flight
    first.open();
    await candidates.idle();
    expect(backend.callsOf("resolve_realtime_output_frame").map((c) => c.body)).toEqual(expected.map(([candidate, accepted]) => ({ candidate, accepted })));
  });

  it("numbers ids in base 36 after the page's prefix", () => {
    const candidates = new OutputCandidates(pageBridge, "pg");
    const ids = Array.from({ length: 36 }, () => candidates.next());
    expect([ids[0], ids[9], ids[35]]).toEqual(["pg-1", "pg-a", "pg-10"]);
  });

  it("go with the road's renders, accepted when shown and dropped when cancelled", async () => {
    const backend = installFakeBackend();
    let cancel = false;
    backend.on("render_effect_stack", () => (cancel ? errorAnswer("RENDER_CANCELLED: superseded") : binaryAnswer(frameBytes({ width: 2, height: 1, generation: 5 }))));
    const doc: EditorDocument = { ...EMPTY_DOCUMENT, source: { kind: "blank" } };
    const answers: [string, boolean][] = [];
    let publish = true;
    let n = 0;
    const render = new RenderService({
      document: () => doc,
      scale: () => 1,
      realtimeOutput: { candidate: () => (publish ? `c${++n}` : null), resolve: (c, accepted) => answers.push([c, accepted]) },
    });
    await render.request();
    cancel = true;
    await render.request();
    publish = false;
    await render.request();
    const sent = backend.callsOf("render_effect_stack").map((c) => (c.body as { realtimeOutputCandidate?: string }).realtimeOutputCandidate);
    expect(sent).toEqual(["c1", "c2", undefined]);
    expect(answers).toEqual([["c1", true], ["c2", false]]);
  });
});

describe("refreshing the Canvas Output window", () => {
  it.each([
    ["open in Live mode while stopped", { live: true, playing: false, enabled: true }, 1],
    ["while playback runs", { live: true, playing: true, enabled: true }, 0],
    ["outside Live mode", { live: false, playing: false, enabled: true }, 0],
    ["when the output is not enabled", { live: true, playing: false, enabled: false }, 0],
  ])("renders the frame at the playhead %s", async (_, { live, playing, enabled }, renders) => {
    const backend = installFakeBackend();
    backend.on("set_realtime_output_enabled", () => true);
    backend.on("invalidate_realtime_output_frames", () => ({ enabled }));
    const renderAtPlayhead = vi.fn(async () => {});
    const output = new CanvasOutputControl(pageBridge, { live: () => live, playing: () => playing, renderAtPlayhead });
    await output.setEnabled(true);
    expect(renderAtPlayhead).toHaveBeenCalledTimes(renders);
    expect(output.accepting).toBe(live);
    output.$hideEditorCanvas.set(true);
    ipcEntry.event("quorvane:realtime-output-state", false); // closed by hand: the editor canvas shows again
    expect([output.accepting, output.$hideEditorCanvas.get()]).toEqual([false, false]);
    output.dispose();
  });
});

describe("output diagnostics", () => {
  it("lets a mode event that arrives during the first read win over its answer", async () => {
    const backend = installFakeBackend();
    const reading = gate();
    backend.on("get_output_diagnostics_mode", async () => {
      await reading.promise;
      return "off";
    });
    const modes: string[] = [];
    const stop = subscribeOutputDiagnosticsMode((m) => modes.push(m), () => {});
    await settle();
    ipcEntry.event(DIAGNOSTICS_MODE_EVENT, "detailed");
    reading.open();
    await settle();
    expect(modes).toEqual(["detailed"]);
    stop();
    ipcEntry.event(DIAGNOSTICS_MODE_EVENT, "fps");
    expect(modes).toEqual(["detailed"]);
  });

  it("delivers the backend's mode, reports a failed read, and stays silent once stopped", async () => {
    const backend = installFakeBackend();
    backend.on("get_output_diagnostics_mode", () => "fps");
    const modes: string[] = [];
    subscribeOutputDiagnosticsMode((m) => modes.push(m), () => {});
    const early: string[] = [];
    subscribeOutputDiagnosticsMode((m) => early.push(m), () => {})(); // stopped before the read
    await settle();
    expect([modes, early]).toEqual([["fps"], []]);
    backend.on("get_output_diagnostics_mode", () => errorAnswer("Output diagnostics are available only to the editor and output window"));
    const errors: string[] = [];
    subscribeOutputDiagnosticsMode(() => {}, (e) => errors.push(e));
    await settle();
    expect(errors[0]).toContain("only to the editor and output window");
  });

  it("lets a mode event that comes while the first read is on its way win over that read", async () => {
    const backend = installFakeBackend();
    let answer: (mode: string) => void = () => {};
    backend.on("get_output_diagnostics_mode", () => new Promise<string>((resolve) => (answer = resolve)));
    const modes: string[] = [];
    subscribeOutputDiagnosticsMode((m) => modes.push(m), () => {});
    await settle();
    expect(backend.callsOf("get_output_diagnostics_mode")).toHaveLength(1);
    ipcEntry.event(DIAGNOSTICS_MODE_EVENT, "detailed");
    answer("off");
    await settle();
    expect(modes).toEqual(["detailed"]);
  });

  it("polls 500 ms after each answer, never two at once, and delivers null for a failure", async () => {
    vi.useFakeTimers();
    const backend = installFakeBackend();
    let outstanding = 0;
    let most = 0;
    let n = 0;
    backend.on("get_output_diagnostics", async () => {
      most = Math.max(most, ++outstanding);
      await new Promise((r) => setTimeout(r, 700)); // slower than the period
      outstanding--;
      return ++n === 2 ? errorAnswer("no window") : { fps: 30, frameIntervalMs: 33.3, size: [960, 540], skippedFrames: 0, presentationErrors: 0 };
    });
    const values: (OutputDiagnostics | null)[] = [];
    const stop = pollOutputDiagnostics((v) => values.push(v));
    await vi.advanceTimersByTimeAsync(700 + 500 + 700 + 500 + 700);
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(values.map((v) => v?.fps ?? null)).toEqual([30, null, 30]);
    expect(most).toBe(1);
  });

  it("shows the output window's overlay while the mode is on, polling only then", async () => {
    vi.useFakeTimers();
    const backend = installFakeBackend();
    backend.on("get_output_diagnostics_mode", () => "off");
    backend.on("get_output_diagnostics", () => ({ fps: 59.94, frameIntervalMs: 16.7, size: [960, 540], skippedFrames: 1, presentationErrors: 0 }));
    const root = document.createElement("div");
    const unmount = mountDiagnosticsOverlay(root);
    await vi.advanceTimersByTimeAsync(10);
    const aside = root.querySelector<HTMLElement>('[data-testid="output-diagnostics"]')!;
    expect([aside.hidden, backend.callsOf("get_output_diagnostics")]).toEqual([true, []]);
    ipcEntry.event(DIAGNOSTICS_MODE_EVENT, "fps");
    await vi.advanceTimersByTimeAsync(1100);
    expect([aside.hidden, aside.textContent]).toEqual([false, "Output FPS59.9"]);
    ipcEntry.event(DIAGNOSTICS_MODE_EVENT, "off");
    const polls = backend.callsOf("get_output_diagnostics").length;
    await vi.advanceTimersByTimeAsync(3000);
    expect([aside.hidden, backend.callsOf("get_output_diagnostics").length]).toEqual([true, polls]);
    unmount();
  });

  it.each([
    ["fps", { fps: 29.97, frameIntervalMs: 33.4, size: [960, 540], skippedFrames: 2, presentationErrors: 0 }, [["Output FPS", "30.0"]]],
    ["detailed", { fps: 29.97, frameIntervalMs: 33.36, size: [960, 540], skippedFrames: 2, presentationErrors: 0 }, [["Output FPS", "30.0"], ["Frame interval", "33.4 ms"], ["Output size", "960 × 540"], ["Skipped", "2"], ["Present errors", "0"]]],
    ["detailed", null, [["Output FPS", "—"], ["Frame interval", "—"], ["Output size", "—"], ["Skipped", "—"], ["Present errors", "—"]]],
  ] as const)("shows the %s rows", (mode, figures, rows) => {
    expect(diagnosticsRows(mode, figures as OutputDiagnostics | null)).toEqual(rows);
  });
});
