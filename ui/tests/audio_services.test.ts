// The page's audio requests against the fake bridge: analyses shared and kept for the four
// most recent keys, the mix for the newest revision only, waveforms two at a time, and the
// live monitoring session's token, revisions, frame order and failures.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, settle, type Call, type FakeBackend } from "./fake_backend";
import { analysisFailure, AudioAnalyses, MixPreparer, WaveformLoader } from "../src/audio/analysis_service";
import { fileInput, liveInput, withInputs, type AudioSource, type AudioStatus } from "../src/audio/audio_source";
import { LIVE_FRAME_EVENT, LiveMonitor, NO_DEVICE } from "../src/audio/live_monitor";
import { ipcEntry } from "../src/bridge";

let backend: FakeBackend;
const body = (c: Call) => c.body as Record<string, unknown>;

// Answers in the order the test releases them.
function deferredAnswers(backendRef: FakeBackend, command: string) {
  const waiting: ((answer: unknown) => void)[] = [];
  backendRef.on(command, () => new Promise((resolve) => waiting.push(resolve)));
  return waiting;
}

beforeEach(() => {
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe("analyses", () => {
  it("shares one request per path and category and answers later asks from the cache", async () => {
    backend.on("analyze_audio", (c) => ({ durationSecs: 1, path: body(c).path }));
    const analyses = new AudioAnalyses();
    const [a, b] = await Promise.all([analyses.analyze("/mix.wav", "auto"), analyses.analyze("/mix.wav", "auto")]);
    expect(a).toBe(b);
    expect(await analyses.analyze("/mix.wav", "auto")).toBe(a);
    expect(backend.callsOf("analyze_audio").map(body)).toEqual([{ path: "/mix.wav", musicCategory: "auto" }]);
  });

  it("keeps the four most recently used and forgets a path under every category", async () => {
    backend.on("analyze_audio", (c) => ({ path: body(c).path }));
    const analyses = new AudioAnalyses();
    for (const p of ["/1", "/2", "/3", "/4"]) await analyses.analyze(p, "auto");
    await analyses.analyze("/1", "auto"); // now the most recent
    await analyses.analyze("/5", "auto");
    expect(analyses.cachedKeys().map(([p]) => p)).toEqual(["/3", "/4", "/1", "/5"]);
    await analyses.analyze("/1", "rock");
    analyses.forgetPath("/1");
    expect(analyses.cachedKeys().map(([p]) => p)).toEqual(["/4", "/5"]);
    await analyses.analyze("/1", "auto");
    expect(backend.callsOf("analyze_audio").filter((c) => body(c).path === "/1")).toHaveLength(3);
  });

  it("keeps no answer for a key that is no longer current, and cancelling drops what is pending", async () => {
    const answers = deferredAnswers(backend, "analyze_audio");
    const analyses = new AudioAnalyses();
    const old = analyses.analyze("/old", "auto");
    void analyses.analyze("/new", "auto");
    await settle();
    answers[0]({ path: "/old" });
    await old;
    expect(analyses.cached("/old", "auto")).toBeUndefined();
    await analyses.cancel("/new");
    expect(backend.callsOf("cancel_audio_analysis").map(body)).toEqual([{ path: "/new" }]);
    void analyses.analyze("/new", "auto");
    expect(backend.callsOf("analyze_audio")).toHaveLength(3); // asks again, not shared with the cancelled one
  });

  it.each([
    ["audio file not found: /gone.wav", "missing", "Audio file not found"],
    ["ffmpeg failed", "error", "Audio analysis failed"],
  ])("a failure %s sets %s", (text, status, title) => {
    expect(analysisFailure(text)).toMatchObject({ status, notice: { title } });
  });
});

describe("the mix", () => {
  it("mixes the file inputs of the newest revision and drops an older answer", async () => {
    const answers = deferredAnswers(backend, "prepare_audio_mix");
    const mixed: [string, number][] = [];
    const mixes = new MixPreparer((m, r) => mixed.push([m.path, r]), () => {});
    mixes.request([fileInput("/a.wav", "a.wav", 2, "a"), liveInput("Mic", "Mic", "m")]);
    mixes.request([fileInput("/b.wav", "b.wav", 2, "b")]);
    mixes.request([fileInput("/c.wav", "c.wav", 2, "c")]);
    await settle();
    expect(backend.callsOf("prepare_audio_mix")).toHaveLength(1); // one at a time
    expect((body(backend.callsOf("prepare_audio_mix")[0]).inputs as { id: string }[]).map((i) => i.id)).toEqual(["a"]);
    answers[0]({ path: "/mix-a.wav" });
    await settle();
    // Revision 2 was superseded before it started: the worker goes straight to the newest.
    expect((body(backend.callsOf("prepare_audio_mix")[1]).inputs as { id: string }[]).map((i) => i.id)).toEqual(["c"]);
    answers[1]({ path: "/mix-c.wav" });
    await settle();
    expect(mixed).toEqual([["/mix-c.wav", 3]]);
  });

  it("tells a missing file from another failure", async () => {
    const failures: AudioStatus[] = [];
    backend.on("prepare_audio_mix", () => errorAnswer("audio file not found: /a.wav"));
    const mixes = new MixPreparer(() => {}, (f) => failures.push(f.status));
    mixes.request([fileInput("/a.wav", "a.wav", 2)]);
    await settle();
    backend.on("prepare_audio_mix", () => errorAnswer("disk full"));
    mixes.request([fileInput("/a.wav", "a.wav", 2)]);
    await settle();
    expect(failures).toEqual(["missing", "error"]);
  });
});

describe("waveforms", () => {
  it("asks two at a time, abandons paths that left the timeline and tells a failure once", async () => {
    const answers = deferredAnswers(backend, "get_audio_waveform");
    const loaded: string[] = [];
    const notices: string[] = [];
    const waves = new WaveformLoader((p) => loaded.push(p), (n) => notices.push(n.title));
    waves.show(["/1", "/2", "/3", "/4"]);
    await settle();
    expect(backend.callsOf("get_audio_waveform")).toHaveLength(2);
    waves.show(["/2", "/4"]);
    answers[0]({ peaks: [] }); // /1 left the timeline
    await settle();
    expect(backend.callsOf("get_audio_waveform").map((c) => body(c).path)).toEqual(["/1", "/2", "/4"]);
    answers[1]({ peaks: [-1, 1] });
    answers[2](errorAnswer("no audio stream"));
    await settle();
    expect(loaded).toEqual(["/2"]);
    expect(waves.waveform("/2")).toEqual({ peaks: [-1, 1] });
    waves.show(["/2", "/4"]);
    await settle();
    expect(backend.callsOf("get_audio_waveform")).toHaveLength(3);
    expect(notices).toEqual(["Could not load audio waveform"]);
  });
});

describe("live monitoring", () => {
  const mic = liveInput("Desk mic", "Desk mic", "m");
  const source = withInputs(null, [mic, fileInput("/loop.wav", "loop.wav", 4, "f")]) as AudioSource;
  let statuses: AudioStatus[];
  let notices: string[];
  let now: number;
  const made: LiveMonitor[] = [];
  const monitor = () => {
    const live = new LiveMonitor({ setStatus: (s) => statuses.push(s), notify: (n) => notices.push(n.title) }, () => now);
    made.push(live);
    return live;
  };

  afterEach(async () => {
    for (const live of made.splice(0)) await live.disarm(); // frame events reach every listening monitor
  });

  beforeEach(() => {
    statuses = [];
    notices = [];
    now = 0;
    backend.on("prepare_timeline_audio_playback_source", (c) => ({ path: `/prepared${body(c).path}` }));
  });

  const frame = (tMs: number) => ({ frame: { tMs, rms: tMs / 1000, peak: 0, bands: [], detailedBands: [], recentOnsets: [], recentBeats: [], tempo: null, analysisTimeSecs: 0 }, error: null });

  it("needs a device", async () => {
    const files = withInputs(null, [fileInput("/a.wav", "a.wav", 1)]) as AudioSource;
    await expect(monitor().arm(files, { tempoGrid: false })).rejects.toThrow(NO_DEVICE);
  });

  it("starts with a token of its own, prepared files and rising revisions", async () => {
    const live = monitor();
    await live.arm(source, { tempoGrid: true });
    const start = body(backend.callsOf("start_live_audio")[0]);
    expect(start).toMatchObject({
      inputs: [{ id: "m", deviceId: "Desk mic", gain: 1, muted: false }],
      files: [{ id: "f", path: "/prepared/loop.wav", offsetSec: 0 }],
      tempoGridEnabled: true,
      controls: { settings: { tempoMode: "auto", bpm: 120 }, category: "auto" },
    });
    expect(start.sessionToken).toMatch(/^[0-9a-f-]{36}$/);
    expect(live.sessionToken()).toBe(start.sessionToken);
    expect(statuses).toEqual(["monitoring"]);
    await live.setTempoGrid(true); // unchanged: not sent
    await live.setTempoGrid(false);
    const revisions = ["set_live_audio_input_levels", "set_live_audio_file_transport", "set_live_audio_tempo_grid_enabled"].map(
      (c) => body(backend.callsOf(c)[0]).revision,
    );
    expect(revisions).toEqual([1, 2, 3]);
    expect(backend.callsOf("set_live_audio_tempo_grid_enabled")).toHaveLength(1);
  });

  it("publishes the file transport as timeline audio syncs: on start and stop, on a jump, else every 750 ms", async () => {
    const live = monitor();
    await live.arm(source, { tempoGrid: false }); // publishes 0 s, stopped, at 0 ms
    for (const [ms, time, playing] of [
      [100, 0.1, false], // a scrub while stopped within the pace: not sent
      [200, 0.1, true], // playing starts
      [500, 0.4, true], // where the last one said it would be
      [950, 0.85, true], // 750 ms on
      [1000, 3, true], // jumped ahead
      [1050, 3.05, true],
      [1100, 3.1, false], // stopped
    ] as const) {
      now = ms;
      await live.syncTransport(time, playing);
    }
    expect(backend.callsOf("set_live_audio_file_transport").map((c) => [body(c).timeSecs, body(c).playing])).toEqual([[0, false], [0.1, true], [0.85, true], [3, true], [3.1, false]]);
  });

  it.each([
    ["paused at 4 s", false, 4],
    ["playing from 4 s, 500 ms before the arm", true, 4.5],
  ])("starts a new session's files where the timeline's clock is: %s", async (_, playing, expected) => {
    const live = monitor();
    now = 1000;
    await live.syncTransport(4, playing); // not monitoring yet: nothing sent
    expect(backend.callsOf("set_live_audio_file_transport")).toEqual([]);
    now = 1500;
    await live.arm(source, { tempoGrid: false });
    expect(backend.callsOf("set_live_audio_file_transport").map((c) => [body(c).timeSecs, body(c).playing])).toEqual([[expected, playing]]);
  });

  it("stops the session of an arm that a newer one superseded", async () => {
    const answers = deferredAnswers(backend, "start_live_audio");
    const live = monitor();
    const first = live.arm(source, { tempoGrid: false });
    await settle();
    const second = live.arm(source, { tempoGrid: false });
    await settle();
    answers[0](null);
    answers[1](null);
    await Promise.all([first, second]);
    const tokens = backend.callsOf("start_live_audio").map((c) => body(c).sessionToken);
    expect(backend.callsOf("stop_live_audio").map((c) => body(c).sessionToken)).toEqual([tokens[0]]);
    expect(live.sessionToken()).toBe(tokens[1]);
  });

  it("takes frames in capture order only and tells an input error once", async () => {
    const live = monitor();
    await live.arm(source, { tempoGrid: false });
    const seen: number[] = [];
    live.subscribe(() => {
      throw new Error("a broken panel");
    });
    live.subscribe((f) => seen.push(f.tMs));
    for (const t of [100, 90, 100, 120]) ipcEntry.event(LIVE_FRAME_EVENT, frame(t));
    expect(seen).toEqual([100, 120]);
    expect(live.latestFrame()?.tMs).toBe(120);
    ipcEntry.event(LIVE_FRAME_EVENT, { frame: null, error: "audio input stream error: gone" });
    ipcEntry.event(LIVE_FRAME_EVENT, { frame: null, error: "audio input stream error: gone" });
    expect(statuses.at(-1)).toBe("error");
    expect(notices).toEqual(["Audio input error"]);
  });

  it("fetches the newest frame after 1.5 s of silence and tells a stall once", async () => {
    const live = monitor();
    await live.arm(source, { tempoGrid: false });
    backend.on("get_live_audio_frame", () => frame(500));
    now = 1000;
    await live.watchdog();
    expect(backend.callsOf("get_live_audio_frame")).toHaveLength(0);
    now = 1600;
    await live.watchdog(); // the fetch brings a new frame
    expect(notices).toEqual([]);
    now = 3200;
    await live.watchdog(); // the same frame again: stalled
    now = 4800;
    await live.watchdog();
    expect(notices).toEqual(["Audio input stalled"]);
  });

  it("refuses Listen for the computer's own output and when not monitoring", async () => {
    const system = withInputs(null, [liveInput("System audio", "System audio", "s")]) as AudioSource;
    const live = monitor();
    expect(await live.setMonitorPlayback(source, true)).toBe(false);
    await live.arm(system, { tempoGrid: false });
    expect(await live.setMonitorPlayback(system, true)).toBe(false);
    backend.on("set_live_audio_monitor_playback", () => errorAnswer("no audio output device available"));
    expect(await live.setMonitorPlayback(source, true)).toBe(false);
    expect(notices).toEqual(["Could not route live audio"]);
    expect(backend.callsOf("set_live_audio_monitor_playback")).toHaveLength(1);
  });

  it("a failed start sets the error status and disarming stops without a token", async () => {
    backend.on("start_live_audio", () => errorAnswer("Live beat model is missing"));
    const live = monitor();
    await live.arm(source, { tempoGrid: false });
    expect([statuses, notices]).toEqual([["error"], ["Could not start audio input"]]);
    expect(live.isMonitoring()).toBe(false);
    await live.disarm();
    expect(body(backend.callsOf("stop_live_audio")[0])).toEqual({ sessionToken: null });
    expect(statuses.at(-1)).toBe("idle");
  });
});
