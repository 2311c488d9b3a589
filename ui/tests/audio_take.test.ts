// A live take's analysis from the frames the page drew: the capture ends on a jump back, the
// rate follows the drawing, curves are resampled, onsets and beats placed once each; and a take
// recorded from the page against the fake bridge, baked into the drivers.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createProject } from "../src/animation/records";
import { AudioTrack } from "../src/audio/audio_track";
import { placeAudioDriver } from "../src/audio/driver_regions";
import type { LiveFrame } from "../src/audio/drivers";
import { LIVE_FRAME_EVENT, LiveMonitor } from "../src/audio/live_monitor";
import { NOT_MONITORING, TAKE_LABEL, TakeRecorder } from "../src/audio/take_recorder";
import { ipcEntry } from "../src/bridge";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";
import { TAKE_TOO_SHORT, TakeCapture, takeAnalysis, type TakeSample } from "../src/audio/live_take";

function liveFrame(rms: number, changes: Partial<LiveFrame> = {}): LiveFrame {
  return { tMs: 0, rms, peak: rms * 2, bands: new Array(8).fill(rms), detailedBands: new Array(32).fill(0), recentOnsets: [], recentBeats: [], tempo: null, analysisTimeSecs: 0, ...changes };
}

const onset = (index: number, ageSecs: number, strength: number) => ({ index, ageSecs, strength, kickStrength: strength, snareStrength: 0, hihatStrength: 0 });

describe("live takes", () => {
  it("ends the capture when the playhead goes back", () => {
    const take = new TakeCapture();
    expect([take.add(0, liveFrame(0)), take.add(0.1, liveFrame(0)), take.add(0.05, liveFrame(0)), take.add(0.2, liveFrame(0))]).toEqual([true, true, false, false]);
    expect(take.samples).toHaveLength(2);
  });

  it("refuses a take of fewer than two usable samples", () => {
    expect(() => takeAnalysis([{ time: -1, frame: liveFrame(0) }, { time: 0.5, frame: liveFrame(0) }, { time: 0.5, frame: liveFrame(1) }])).toThrow(TAKE_TOO_SHORT);
  });

  it("resamples the curves at the drawing's rate and places each onset and beat once", () => {
    // Drawn at 10 frames a second for a second, the level rising 0 → 1; one onset seen in
    // three frames, a second one 0.02 s after it (closer than a frame: the stronger stays),
    // beats half a second apart.
    const samples: TakeSample[] = Array.from({ length: 11 }, (_, i) => {
      const t = i / 10;
      const onsets = t >= 0.3 && t <= 0.5 ? [onset(1, t - 0.3, 0.4), onset(2, t - 0.32, 0.9)] : [];
      const beats = [
        ...(t >= 0.2 ? [{ index: 5, ageSecs: t - 0.2, strength: 1 }] : []),
        ...(t >= 0.7 ? [{ index: 6, ageSecs: t - 0.7, strength: 0.5 }] : []),
      ];
      return { time: t, frame: liveFrame(t, { recentOnsets: onsets, recentBeats: beats }) };
    });
    const a = takeAnalysis(samples);
    expect(a.rateHz).toBeCloseTo(10, 6);
    expect(a.frameCount).toBe(11);
    expect(a.rms[4]).toBeCloseTo(0.4, 6);
    expect(a.peaks?.[4]).toBeCloseTo(0.8, 6);
    expect(a.bands).toHaveLength(8);
    expect(a.detailedBands).toHaveLength(32);
    expect(a.detailedBandEdgesHz[32]).toBeCloseTo(22050, 6);
    expect(a.onsets).toEqual([{ time: expect.closeTo(0.32, 6), strength: 0.9 }]);
    expect(a.drumHits.kick).toEqual([{ time: expect.closeTo(0.32, 6), strength: 0.9 }]);
    expect(a.beats.map((b) => b.time)).toEqual([expect.closeTo(0.2, 6), expect.closeTo(0.7, 6)]);
    expect(a.tempo).toEqual({ bpm: expect.closeTo(120, 6), confidence: 0.75, intervalSecs: expect.closeTo(0.5, 6), phaseSecs: expect.closeTo(0.2, 6) });
  });
});

describe("recording a take from the page", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  });

  // A live source monitored, and a project of 3 s at 10 fps whose Audio Level region (direct,
  // 0..1 from 0) spans 1 s to 2 s.
  async function monitored() {
    const track = new AudioTrack();
    track.addLiveInput("Desk mic", "Desk mic", "m");
    const monitor = new LiveMonitor({ setStatus: (s) => track.setStatus(s), notify: () => {} });
    const placed = placeAudioDriver(createProject("Take", 3, 10), { itemId: "fx", path: "softness", type: "audio-rms", baseline: 0, start: 1, end: 2, range: { min: 0, max: 1 }, mode: "direct" }, null, null)!;
    let project = placed.project;
    const labels: string[] = [];
    const notices: string[] = [];
    const recorder = new TakeRecorder(monitor, track, {
      project: () => project,
      commit: (edit) => {
        project = edit.project;
        labels.push(edit.label);
      },
      stopPlayback() {},
      stopMonitoring: () => monitor.disarm(),
      notify: (_severity, title) => notices.push(title),
    });
    expect(recorder.arm()).toBe(false);
    expect(notices.splice(0)).toEqual([NOT_MONITORING]);
    await monitor.arm(track.$source.get()!, { tempoGrid: false });
    expect(recorder.arm()).toBe(true);
    // Frames of a level rising over the take, each drawn at its timeline time.
    const draw = (time: number, rms: number) => {
      ipcEntry.event(LIVE_FRAME_EVENT, { frame: liveFrame(rms, { tMs: time * 1000 }), error: null });
      recorder.sample(time);
    };
    const baked = () => project.tracks[0].keyframes.filter((k) => k.presetInstanceId === placed.regionId).map((k) => k.value as number);
    return { track, monitor, recorder, labels, notices, draw, baked };
  }

  it.each([
    ["recorded", { path: "/takes/take.wav", filename: "", durationSecs: 1, sampleRate: 44100, startTimelineSec: 1 }],
    ["whose finish failed", errorAnswer("could not write live take WAV")],
  ])("bakes the drivers from a take %s, as one undo step", async (name, finished) => {
    const { track, monitor, recorder, labels, notices, draw, baked } = await monitored();
    backend.on("finish_live_audio_take_recording", () => finished);
    await recorder.begin(1);
    expect(recorder.$state.get()).toBe("capturing");
    expect(backend.callsOf("start_live_audio_take_recording").map((c) => c.body)).toEqual([{ startTimelineSec: 1 }]);
    for (let i = 0; i <= 10; i++) draw(1 + i / 10, i / 10);
    await recorder.finish();
    expect(labels).toEqual([TAKE_LABEL]);
    const values = baked();
    expect(values).toHaveLength(11);
    expect(values[10]).toBeGreaterThan(values[0]);
    expect(values[10]).toBeLessThanOrEqual(0.5);
    expect(monitor.isMonitoring()).toBe(false);
    expect(recorder.$state.get()).toBe("disarmed");
    if (name === "recorded") {
      expect(notices).toEqual(["Take baked to 1 driver region"]);
      const source = track.$source.get()!;
      expect(source.kind).toBe("file");
      expect(source.inputs).toEqual([expect.objectContaining({ path: "/takes/take.wav", filename: "Recorded take.wav", offsetSec: -1, clipStartSec: 1, clipEndSec: 2 })]);
    } else {
      expect(notices).toEqual(["Could not record take", "Take baked to 1 driver region"]);
      expect(track.$source.get()!.kind).toBe("live");
    }
  });

  it("drops the take when the input fails while it records", async () => {
    const { recorder, labels } = await monitored();
    await recorder.begin(0);
    ipcEntry.event(LIVE_FRAME_EVENT, { frame: null, error: "audio input stream error: gone" });
    await settle();
    expect(recorder.$state.get()).toBe("disarmed");
    expect(backend.callsOf("cancel_live_audio_take_recording")).toHaveLength(1);
    await recorder.finish();
    expect(labels).toEqual([]);
  });

  it("ends a take when the playhead goes back, and drops one too short to bake", async () => {
    const { recorder, labels, notices, draw } = await monitored();
    await recorder.begin(1);
    draw(1, 0.5);
    draw(0.5, 0.5); // looped back: the take ends with one sample
    await settle();
    expect(backend.callsOf("cancel_live_audio_take_recording")).toHaveLength(1);
    expect(backend.callsOf("finish_live_audio_take_recording")).toHaveLength(0);
    expect([labels, notices]).toEqual([[], ["Take not recorded"]]);
  });
});
