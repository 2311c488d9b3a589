// The measurement methods over a simulated page clock: the UI probe's cadence figures, window
// mode changes through the shell, the render benchmark's checks and lifecycle, the correctness
// probe's comparison and marker, and the live-audio refusals.
import { describe, expect, it } from "vitest";
import { decodeMarker } from "../src/automation/benchmark_methods";
import type { Params } from "../src/automation/requests";
import { summarize } from "../src/automation/window_measure";
import { pageMethodHost as measureFixture, still } from "./page_method_host";

describe("session status", () => {
  it("tells the Live output rate, the window, native presentation and Canvas Output", async () => {
    const f = measureFixture();
    f.state.fps = 29.96;
    f.answers.get_native_present_diagnostics = new Error("native presenter diagnostics main-thread task timed out after 1 second");
    f.answers.get_realtime_output_enabled = true;
    const status = (await f.call("status")) as Params;
    expect(status).toMatchObject({
      canvasFpsCap: 30,
      realtimePlaybackBehavior: "drop_frames",
      liveOutputTargetFps: 30,
      measuredCanvasFps: 30,
      audioSource: null,
      liveAudio: null,
      videoSource: null,
      nativePresent: { preferenceEnabled: true, overrideEnabled: null, requestedEnabled: true, active: false, healthEvents: [] },
      realtimeOutput: { status: "open", active: true },
      nativePresentDiagnostics: { available: false, error: "native presenter diagnostics main-thread task timed out after 1 second" },
    });
    expect((status.window as Params).nativeFocus).toEqual({ nativeFocused: true, shellFocused: true });
    expect(((status.window as Params).dom as Params).visibilityState).toBe("visible");
    f.answers.get_automation_main_window_focus_state = new Error("main window is unavailable");
    expect(((await f.call("status")) as { window: Params }).window.nativeFocus).toEqual({ nativeFocused: false, shellFocused: false, error: "main window is unavailable" });
  });
});

describe("UI performance probe", () => {
  it.each([
    [[], { count: 0, mean: 0, p50: 0, p95: 0, max: 0 }],
    [[3, 1, Number.NaN, 2], { count: 3, mean: 2, p50: 2, p95: 3, max: 3 }],
    [Array.from({ length: 20 }, (_, i) => i + 1), { count: 20, mean: 10.5, p50: 10, p95: 19, max: 20 }],
  ])("summarises %j over the finite samples", (samples, summary) => {
    expect(summarize(samples)).toEqual(summary);
  });

  it.each([500, 20000, "5000"])("refuses a duration of %j", async (durationMs) => {
    const f = measureFixture();
    await expect(f.call("run_ui_perf_probe", { durationMs })).rejects.toBe("durationMs must be between 1000 and 15000");
  });

  it("asks for activation and samples nothing while the window is inactive", async () => {
    const f = measureFixture();
    f.page.focused = false;
    const reply = (await f.call("run_ui_perf_probe", {})) as Params;
    expect(reply).toMatchObject({ ok: false, needsUserActivation: true, reason: "window-not-active", probe: null });
    expect(f.page.clock).toBe(0);
  });

  it("counts frame gaps and timer lateness over the duration, a stall included", async () => {
    const f = measureFixture();
    f.page.stalls.set(496, 60); // one frame lands 60 ms late
    const reply = (await f.call("run_ui_perf_probe", { durationMs: 1000 })) as { ok: boolean; probe: Params };
    expect(reply.ok).toBe(true);
    const probe = reply.probe as { valid: boolean; actualDurationMs: number; animationFrame: Params; timer: Params; longTasks: Params };
    expect([probe.valid, probe.actualDurationMs]).toEqual([true, 1000]);
    expect(probe.animationFrame).toMatchObject({ over50Ms: 1, over33Ms: 1, worstGapMs: 76 });
    expect(probe.animationFrame.callbacks).toBeGreaterThan(55);
    expect(probe.timer).toMatchObject({ intervalMs: 50, skippedDeadlines: 0, over5Ms: 0 });
    expect((probe.timer.latenessMs as Params).count).toBe(19);
    expect(probe.longTasks).toEqual({ supported: true, count: 0, totalDurationMs: 0, maxDurationMs: 0 });
  });

  it("ends early and invalid when the window loses focus, and runs one probe at a time", async () => {
    const f = measureFixture();
    f.page.at(300, () => f.page.fire("windowBlur"));
    const running = f.call("run_ui_perf_probe", { durationMs: 2000 });
    await expect(f.call("run_ui_perf_probe", {})).rejects.toBe("A UI performance probe is already running");
    await expect(f.call("set_window_probe_mode", { mode: "maximized" })).rejects.toBe("Cannot start a window mode change while a UI performance probe is running");
    const reply = (await running) as { ok: boolean; reason: string; probe: Params };
    expect([reply.ok, reply.reason, reply.probe.valid, reply.probe.actualDurationMs]).toEqual([false, "window-blurred", false, 300]);
  });
});

describe("window mode changes", () => {
  it("refuses a request without a deadline left, or an unknown mode, before asking the shell", async () => {
    const f = measureFixture();
    await expect(f.call("set_window_probe_mode", { mode: "fullscreen" }, f.page.nowUnixMs())).rejects.toBe("set_window_probe_mode requires an unexpired automation request deadline");
    await expect(f.call("set_window_probe_mode", { mode: "Fullscreen" })).rejects.toMatch(/^mode must be/);
    expect(f.called("set_dev_window_probe_mode")).toEqual([]);
  });

  it("changes nothing while the window is inactive", async () => {
    const f = measureFixture();
    f.answers.get_automation_main_window_focus_state = { nativeFocused: false, shellFocused: false };
    expect(await f.call("set_window_probe_mode", { mode: "maximized" })).toMatchObject({ ok: false, needsUserActivation: true, transitionAttempted: false });
    expect(f.called("set_dev_window_probe_mode")).toEqual([]);
  });

  it("asks the shell with the request's deadline and reports both native states", async () => {
    const f = measureFixture();
    const native = (mode: string, isMaximized: boolean) => ({ mode, isFullscreen: false, isMaximized, scaleFactor: 1, innerSizePhysical: { width: 800, height: 600 }, outerSizePhysical: { width: 800, height: 640 }, outerPositionPhysical: { x: 0, y: 0 } });
    f.answers.set_dev_window_probe_mode = { ok: true, requestedMode: "maximized", modeSettled: true, needsUserActivation: false, transitionAttempted: true, restoredPreviousMode: false, previousNative: native("windowed", false), currentNative: native("maximized", true), error: null };
    const expires = f.page.nowUnixMs() + 9000;
    const reply = (await f.call("set_window_probe_mode", { mode: "maximized" }, expires)) as Params;
    expect(f.called("set_dev_window_probe_mode")[0].args).toEqual({ mode: "maximized", expiresAtUnixMs: expires });
    expect(reply).toMatchObject({ ok: true, modeSettled: true, transitionAttempted: true, requestedMode: "maximized" });
    expect([(reply.previous as Params).mode, (reply.current as Params).mode, ((reply.current as Params).shell as Params).isMaximized]).toEqual(["windowed", "maximized", true]);
  });
});

describe("render benchmark", () => {
  it.each([
    [{ width: 1920, height: 1080 }, "render benchmark needs a loaded 3840x2160 canvas; got 1920x1080"],
    [{ animated: false }, "render benchmark needs an animation project"],
    [{ frameRate: 30 }, "render benchmark needs 60 fps, frameStep 1, and dropLastFrame enabled"],
    [{ dropLastFrame: false }, "render benchmark needs 60 fps, frameStep 1, and dropLastFrame enabled"],
  ])("refuses to configure %j before changing anything", async (options, text) => {
    const f = measureFixture(options);
    await expect(f.call("configure_render_benchmark", { outputEnabled: false })).rejects.toBe(text);
    expect([f.steps, f.commands]).toEqual([[], []]);
  });

  it("sets the Live path up for measuring and answers the status with the benchmark", async () => {
    const f = measureFixture();
    const reply = (await f.call("configure_render_benchmark", { outputEnabled: false, resetTimeline: true, nativePresent: false })) as Params;
    expect(f.steps).toEqual(["preview realtime", "loop true", "seek 0", "quality 1", "canvasFpsCap 60", "realtimePlaybackBehavior every_frame", "cache false"]);
    expect(f.commands.map((c) => c.command).slice(0, 3)).toEqual(["wait_for_automation_gpu_precompile", "set_realtime_output_enabled", "focus_automation_main_window"]);
    expect(reply.benchmark).toEqual({ outputEnabled: false, resetTimeline: true });
    expect(reply.nativePresent).toMatchObject({ preferenceEnabled: true, overrideEnabled: false, requestedEnabled: false, active: false });
    expect(reply.playbackPerf).toMatchObject({ enabled: true });
  });

  it("fails when native presentation does not follow the request, and frees the lifecycle", async () => {
    const f = measureFixture();
    await expect(f.call("configure_render_benchmark", { outputEnabled: false })).rejects.toBe("render benchmark native presenter did not become active");
    expect(f.page.clock).toBeGreaterThanOrEqual(5000);
    await expect(f.call("set_playback_perf_enabled", { enabled: "yes" })).rejects.toBe("enabled must be true, false, or null");
    expect(await f.call("set_playback_perf_enabled", { enabled: true })).toMatchObject({ enabled: true });
  });

  it("refuses a second measurement while one owns the lifecycle", async () => {
    const f = measureFixture();
    let answer = () => {};
    f.answers.set_realtime_output_enabled = () => new Promise<void>((done) => (answer = done)); // the output window answers late
    const configuring = f.call("configure_render_benchmark", { outputEnabled: true, nativePresent: false });
    await new Promise((done) => setTimeout(done, 0));
    await expect(f.call("set_native_present_override", { enabled: null })).rejects.toBe("a render benchmark measurement is already configuring");
    await expect(f.call("begin_live_audio_benchmark_epoch", { condition: "A0" })).rejects.toBe("a render benchmark measurement is already configuring");
    answer();
    await expect(configuring).rejects.toBe("Canvas Output did not open");
    expect(await f.call("set_playback_perf_enabled", { enabled: null })).toMatchObject({ enabled: false });
  });

  it("runs prepare, begin and finish in order over the measured session", async () => {
    const f = measureFixture();
    f.state.previewMode = "realtime";
    await expect(f.call("prepare_render_benchmark")).rejects.toBe("prepare_render_benchmark requires active Live playback");
    await expect(f.call("begin_render_benchmark")).rejects.toBe("begin_render_benchmark requires prepare_render_benchmark first");
    f.state.playing = true;
    f.answers.flush_realtime_output_presentation_metrics = { session: 4, drained: true };
    f.answers.get_realtime_output_presentation_metrics = { session: 4, nextSession: 4 };
    f.answers.get_live_render_pump_status = { runId: 11, phase: "running" };
    expect(await f.call("prepare_render_benchmark")).toMatchObject({ outputSessionId: 4 });
    const begun = (await f.call("begin_render_benchmark")) as Params;
    expect(begun).toMatchObject({ playbackSessionId: 1, outputSessionId: 4, liveRenderPumpRunId: 11 });
    await expect(f.call("finish_render_benchmark", { playbackSessionId: 0 })).rejects.toBe("finish_render_benchmark does not match the active session");
    f.answers.get_live_render_pump_status = { runId: 11, phase: "stopped", stopReason: "requested" };
    const finished = (await f.call("finish_render_benchmark", { playbackSessionId: 1 })) as Params;
    expect([finished.outputSessionMatched, f.state.playing]).toEqual([true, false]);
    await expect(f.call("begin_render_benchmark")).rejects.toBe("begin_render_benchmark requires prepare_render_benchmark first");
  });

  it("begins once the native pump, still arming when playback starts, runs, and finishes once it stopped", async () => {
    const f = measureFixture();
    Object.assign(f.state, { previewMode: "realtime", playing: true });
    f.answers.flush_realtime_output_presentation_metrics = { session: 4, drained: true };
    f.answers.get_realtime_output_presentation_metrics = { session: 4, nextSession: 4 };
    await f.call("prepare_render_benchmark");
    let reads = 0;
    f.answers.get_live_render_pump_status = () => ({ runId: 12, phase: ++reads < 3 ? "arming" : "running" });
    expect(await f.call("begin_render_benchmark")).toMatchObject({ liveRenderPumpRunId: 12 });
    expect(f.state.playing).toBe(true);
    // Its run stops a moment after the pause.
    reads = 0;
    f.answers.get_live_render_pump_status = () =>
      ++reads < 3 ? { runId: 12, phase: "stopping" } : { runId: 12, phase: "stopped", stopReason: "requested" };
    expect(await f.call("finish_render_benchmark", { playbackSessionId: 1 })).toMatchObject({ outputSessionMatched: true });
  });

  it("refuses a prepared session whose output metrics did not drain into the announced one", async () => {
    const f = measureFixture();
    Object.assign(f.state, { previewMode: "realtime", playing: true });
    f.answers.flush_realtime_output_presentation_metrics = { session: 4, drained: true };
    f.answers.get_realtime_output_presentation_metrics = { session: 4, nextSession: 5 };
    await expect(f.call("prepare_render_benchmark")).rejects.toBe("Canvas Output did not synchronize the measurement session");
    await expect(f.call("begin_render_benchmark")).rejects.toBe("begin_render_benchmark requires prepare_render_benchmark first");
  });
});

describe("render correctness probe", () => {
  const marker = { kind: "binary-luma-v1", bits: 16, low: 16, high: 235, bitOrder: "lsb-first", x: 0, y: 0, cellWidth: 2, cellHeight: 2 };

  it.each([
    [{ frameNumber: 120, scale: 1 }, "frameNumber must be <= 119"],
    [{ frameNumber: 1.5, scale: 1 }, "frameNumber must be an integer from 0 to 4294967295"],
    [{ frameNumber: 0, scale: 0.5 }, "render correctness probe requires scale 1"],
    [{ frameNumber: 0, scale: 1, marker: { ...marker, bits: 8 } }, "Unsupported benchmark source marker contract"],
    [{ frameNumber: 0, scale: 1, marker: { ...marker, x: 3820 } }, "Benchmark source marker is outside the canvas"],
  ])("refuses %j", async (params, text) => {
    const f = measureFixture();
    await expect(f.call("probe_render_benchmark_correctness", params)).rejects.toBe(text);
    expect(f.called("clear_effect_cache")).toEqual([]);
  });

  it("compares the two renders byte by byte", async () => {
    const f = measureFixture();
    const same = (await f.call("probe_render_benchmark_correctness", { frameNumber: 3, scale: 1 })) as Params;
    expect([same.exactMatch, same.firstMismatchByte, same.mismatchBytes, same.liveSha256 === same.exportSha256]).toEqual([true, null, 0, true]);
    f.state.exported = still(4, 2, 7);
    f.state.exported.pixels[5] = 0;
    f.state.exported.pixels[9] = 0;
    const differing = (await f.call("probe_render_benchmark_correctness", { frameNumber: 3, scale: 1 })) as Params;
    expect([differing.exactMatch, differing.firstMismatchByte, differing.mismatchBytes]).toEqual([false, 5, 2]);
    f.state.playing = true;
    await expect(f.call("probe_render_benchmark_correctness", { frameNumber: 3, scale: 1 })).rejects.toBe("render correctness probe requires paused playback");
  });

  it("decodes the frame marker and refuses an ambiguous bit", () => {
    const cells = { x: 0, y: 0, cellWidth: 1, cellHeight: 1 };
    const row = (lumas: number[]) => new Uint8ClampedArray(lumas.flatMap((l) => [l, l, l, 255]));
    expect(decodeMarker(row(Array(16).fill(235)), 16, cells)).toBe(65535);
    expect(decodeMarker(row([235, 16, 235, ...Array(13).fill(16)]), 16, cells)).toBe(5);
    expect(() => decodeMarker(row([235, 128, ...Array(14).fill(16)]), 16, cells)).toThrow(/^Ambiguous benchmark source marker bit 1 at \(1, 0\)/);
  });
});

describe("live audio benchmark", () => {
  it.each([
    [{ condition: "C9" }, "realtime", null, "condition must be A0, B0, or B1"],
    [{ condition: "A0" }, "still", null, "live audio benchmark requires an already-running Live render pump"],
    [{ condition: "B1" }, "realtime", { phase: "stopped" }, "live audio benchmark requires an already-running Live render pump"],
    [{ condition: "B0" }, "realtime", { phase: "running", runId: 2 }, "live audio benchmark requires an attached live source"],
  ])("refuses an epoch of %j in %s with pump %j", async (params, mode, pump, text) => {
    const f = measureFixture();
    f.state.previewMode = mode;
    f.answers.get_live_render_pump_status = pump;
    await expect(f.call("begin_live_audio_benchmark_epoch", params)).rejects.toBe(text);
  });
});
