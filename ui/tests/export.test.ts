// Export choices, estimates, the animation dialog's model and the export flow against the
// export commands (a fake backend answering them and sending progress events).
import { describe, expect, it } from "vitest";
import { createProject } from "../src/animation/records";
import { ipcEntry } from "../src/bridge";
import { animationDialogModel, type AnimationChoices } from "../src/export/dialog_model";
import { bitsPerPixel, constantQualityOf, estimateRate, explainEncoder, exportResolution, formatEta, resolutionWarning } from "../src/export/estimates";
import { ExportFlow, exportConfig, IDLE, progressText, readExportError, reduce, type ExportProgress, type FlowState } from "../src/export/flow";
import { probeCodecs, probeFfmpeg, probeFormats } from "../src/export/probes";
import { cleanFileName, defaultFileName, normalisePreferences, pickAnimationFormat, pickCodec, withExtension } from "../src/export/options";
import { errorAnswer, installFakeBackend, settle } from "./fake_backend";

describe("export choices", () => {
  it.each([
    [undefined, { stillFormat: "png", stillQuality: 95, animationFormat: "mp4", animationQuality: 85, lastDirectory: null }],
    [
      { stillFormat: "exr", stillQuality: 120.4, animationFormat: "mkv", animationQuality: 0.2, lastDirectory: "/home/u/out//" },
      { stillFormat: "exr", stillQuality: 100, animationFormat: "mp4", animationQuality: 1, lastDirectory: "/home/u/out" },
    ],
    [{ stillFormat: "heic", lastDirectory: "relative/dir" }, { stillFormat: "png", lastDirectory: null }],
    [{ lastDirectory: "/a\u0000b" }, { lastDirectory: null }],
    [{ lastDirectory: "C:\\Users\\x\\" }, { lastDirectory: "C:\\Users\\x" }],
    [{ lastDirectory: "/" }, { lastDirectory: "/" }],
  ])("preferences %j read as %j", (stored, expected) => {
    expect(normalisePreferences(stored)).toMatchObject(expected);
  });

  it("falls back to an offered format and codec", () => {
    expect(pickAnimationFormat("mov", ["mp4", "gif"])).toBe("mp4");
    expect(pickAnimationFormat("webm", ["gif", "webm"])).toBe("webm");
    expect(pickAnimationFormat("mp4", [])).toBe("gif");
    expect(pickCodec("prores", ["h264", "h265"])).toBe("h264");
    expect(pickCodec("h265", ["h264", "h265"])).toBe("h265");
    expect(pickCodec("h264", [])).toBeNull();
  });

  it.each([
    ["still", { sourcePath: "/pics/My photo.final.JPG", projectName: "Proj" }, "png", null, "My photo.final.png"],
    ["still", { sourcePath: null, projectName: "Proj" }, "tiff", "/out", "/out/Proj.tiff"],
    ["still", {}, "bmp", null, "untitled.bmp"],
    ["animation", { sourcePath: "/v/clip.mp4", projectName: "Loop" }, "webm", "/o/", "/o/Loop.webm"],
    ["animation", { sourcePath: "/v/clip.mov", projectName: "" }, "mp4", null, "clip.mp4"],
    ["animation", {}, "gif", null, "animation.gif"],
    ["animation", { projectName: 'a<b>:"c|d?*. ' }, "mp4", null, "abcd.mp4"],
    ["animation", { projectName: "con" }, "mp4", null, "_con.mp4"],
    ["animation", { projectName: "LPT1.txt" }, "mp4", null, "_LPT1.txt.mp4"],
  ] as const)("%s from %j as .%s in %s is %s", (kind, sources, ext, dir, expected) => {
    expect(defaultFileName(kind, sources, ext, dir)).toBe(expected);
  });

  it("cleans names and swaps extensions", () => {
    expect(cleanFileName("a\u0007b\u007f")).toBe("ab");
    expect(withExtension("/o/clip.mp4", "webm")).toBe("/o/clip.webm");
    expect(withExtension("/o.d/clip", "gif")).toBe("/o.d/clip.gif");
  });
});

describe("estimates", () => {
  it.each([
    [1279, 721, [1280, 722]],
    [1920.4, 1080.6, [1920, 1082]],
  ])("%f × %f exports as %j", (w, h, expected) => expect(exportResolution(w, h)).toEqual(expected));

  it.each([
    [7000, 4000, "large", 90],
    [8000, 4000, "very-large", 85],
    [40000, 40000, "very-large", 10],
  ])("%i × %i warns %s and suggests %i percent", (w, h, level, percent) => {
    expect(resolutionWarning(w, h)).toMatchObject({ level, suggestedPercent: percent, text: expect.stringContaining(`Current output is ${w} × ${h}.`) });
  });

  it("does not warn below 24 million pixels", () => expect(resolutionWarning(4000, 5999)).toBeNull());

  it("h264 at 85 on 1920 × 1080, 30 fps, 10 s", () => {
    expect(bitsPerPixel("mp4", "h264", 85)).toBe(1.5);
    expect(estimateRate("mp4", "h264", 85, 1920, 1080, 30, 10)).toMatchObject({ rateText: "~93 Mbps est.", sizeText: "~117 MB est." });
    // The export that came out at 69 MB and 184 Mbit/s: 3 s of 1080p60.
    expect(estimateRate("mp4", "h264", 85, 1920, 1080, 60, 3)).toMatchObject({ rateText: "~187 Mbps est.", sizeText: "~70 MB est." });
  });

  it.each([
    [1, 51],
    [50, 26],
    [85, 9],
    [100, 1],
  ])("quality %i runs H.264 at constant quality %i", (q, crf) => expect(constantQualityOf(q)).toBe(crf));

  it.each([
    ["gif", null, 50, "Palette GIF", "50% scale"],
    ["gif", null, 80, "Palette GIF", "full scale"],
    ["mov", "prores", 80, "ProRes profile", "ProRes 422 HQ"],
    ["mov", "prores", 60, "ProRes profile", "ProRes 422"],
    ["mov", "prores", 59, "ProRes profile", "ProRes 422 LT"],
    ["webm", "vp9", 85, "VP9 constant quality", "CRF 25"],
    ["mp4", "h264", 70, "Encoder quality", "70%"],
  ] as const)("%s %s at %i: %s, %s", (format, codec, q, mode, setting) => {
    expect(explainEncoder(format, codec, q)).toMatchObject({ mode, setting });
  });

  it.each([
    ["gif", null, 50, 100, 100, 10, 1, "<1 MB est."],
    ["mov", "prores", 90, 3840, 2160, 60, 60, "~24 GB est."],
    ["mov", "prores", 90, 3840, 2160, 60, 3, "~1.2 GB est."],
    ["mp4", "h265", 50, 1280, 720, 30, 20, "~8.2 MB est."],
    ["mp4", "h265", 100, 1920, 1080, 30, 1, "~29 MB est."],
    ["mp4", "h264", 100, 3840, 2160, 60, 30, "~8.5 GB est."],
    ["mp4", "h264", 100, 0, 0, 60, 30, "Variable"],
  ] as const)("size of %s %s q%i %i×%i %i fps %i s", (format, codec, q, w, h, fps, s, text) => {
    expect(estimateRate(format, codec, q, w, h, fps, s).sizeText).toBe(text);
  });

  it.each([
    [null, "—"],
    [0.4, "<1s"],
    [4.2, "5s"],
    [58.5, "59s"],
    [125, "2m 5s"],
  ])("ETA %j reads %s", (s, text) => expect(formatEta(s)).toBe(text));
});

describe("the animation dialog", () => {
  const base: AnimationChoices = {
    ffmpeg: "7.1",
    supportedFormats: ["mp4", "mov", "webm", "gif"],
    rememberedFormat: "mov",
    format: null,
    offeredCodecs: ["h264", "h265", "prores"],
    codec: "h264",
    quality: 85,
    canvas: { width: 1279, height: 721 },
    project: { ...createProject("P", 3, 30), dropLastFrame: true },
  };
  it.each([
    [{}, { format: "mov", codec: "h264", canExport: true, blocker: null, resolution: [1280, 722], totalFrames: 89, offersKeepFrames: true }],
    [{ supportedFormats: ["mp4", "gif"] }, { format: "mp4" }],
    [{ format: "gif" }, { format: "gif", codec: null, canExport: true, offersKeepFrames: false }],
    [{ ffmpeg: "missing" }, { canExport: false, blocker: { title: "FFmpeg not found" } }],
    [{ ffmpeg: "checking" }, { canExport: false, blocker: null }],
    [{ offeredCodecs: null }, { canExport: false, blocker: null }],
    [{ format: "webm", offeredCodecs: [] }, { canExport: false, blocker: { title: "No encoder available", text: "WEBM needs a video encoder that this FFmpeg build does not advertise." } }],
    [{ codec: "vp9", format: "webm", offeredCodecs: ["vp9"] }, { codec: "vp9", encoder: { setting: "CRF 25" } }],
  ] as const)("with %j shows %j", (change, expected) => {
    expect(animationDialogModel({ ...base, ...change } as AnimationChoices)).toMatchObject(expected);
  });

  it("sends GIF as h264 without audio or kept frames", () => {
    const audio = { sourcePath: "/a.wav", trimInSecs: 0, trimOutSecs: 1, outputDurationSecs: 1, enabled: true as const };
    const common = { outputPath: "/o/a", quality: 80, resolution: [2, 2] as [number, number], frameRate: 30, keepFrames: true, audio };
    expect(exportConfig({ ...common, format: "gif", codec: null })).toEqual({ outputPath: "/o/a", quality: 80, resolution: [2, 2], frameRate: 30, format: "gif", codec: "h264", keepFrames: false });
    expect(exportConfig({ ...common, format: "mp4", codec: "h265" })).toMatchObject({ codec: "h265", keepFrames: true, audio });
  });
});

describe("the export flow", () => {
  const progress = (status: string, currentFrame = 1, extra: Partial<ExportProgress> = {}): ExportProgress => ({ status, currentFrame, totalFrames: 60, percentage: (currentFrame / 60) * 100, estimatedTimeRemaining: 3.2, message: null, ...extra });
  const running: FlowState = { phase: "rendering", progress: null, error: null };

  it.each([
    [running, { type: "progress", progress: progress("temporal-preroll") }, "temporal"],
    [running, { type: "progress", progress: progress("encoding") }, "encoding"],
    [running, { type: "progress", progress: progress("completed") }, "rendering"],
    [IDLE, { type: "progress", progress: progress("rendering") }, "configure"],
    [{ ...running, phase: "cancelling" }, { type: "progress", progress: progress("encoding") }, "cancelling"],
    [running, { type: "cancel" }, "cancelling"],
    [IDLE, { type: "cancel" }, "configure"],
    [running, { type: "failed", error: { kind: "cancelled", message: "Export cancelled" } }, "configure"],
    [running, { type: "failed", error: { kind: "encode", message: "x" } }, "error"],
    [running, { type: "crashed" }, "error"],
    [IDLE, { type: "crashed" }, "configure"],
  ] as const)("%j on %j goes to %s", (state, event, phase) => {
    expect(reduce(state as FlowState, event as never).phase).toBe(phase);
  });

  it.each([
    [{ phase: "rendering", progress: null }, "Starting…"],
    [{ phase: "rendering", progress: progress("rendering", 0, { message: "Preparing…" }) }, "Preparing…"],
    [{ phase: "temporal", progress: progress("temporal-preroll", 3) }, "Step 3 / 60"],
    [{ phase: "encoding", progress: progress("encoding", 30) }, "Frame 30 / 60"],
    [{ phase: "cancelling", progress: progress("encoding", 30) }, "Stopping…"],
  ] as const)("progress of %j reads %s", (state, detail) => {
    expect(progressText({ error: null, ...state } as FlowState).detail).toBe(detail);
  });

  it("reads the error record from its JSON text, else the text as an io error", () => {
    const record = { kind: "encode", message: "ffmpeg exited with 1", exit_code: 1, frames_dir: "/tmp/f", command: "ffmpeg …", last_stderr_lines: ["bad"], full_stderr: "bad" };
    expect(readExportError(JSON.stringify(record))).toEqual(record);
    expect(readExportError(record)).toBe(record);
    expect(readExportError("{not json")).toEqual({ kind: "io", message: "{not json" });
    expect(readExportError("export_animation is not available in this build yet")).toMatchObject({ kind: "io" });
  });

  it("follows progress to the end, one export at a time", async () => {
    const backend = installFakeBackend();
    let finish!: () => void;
    backend.on("export_animation", () => new Promise((resolve) => (finish = () => resolve(null))));
    const flow = new ExportFlow();
    const config = exportConfig({ outputPath: "/o/a.mp4", format: "mp4", codec: "h264", quality: 85, resolution: [64, 64], frameRate: 30, keepFrames: false });
    const done = flow.export({ id: "p" }, [], config);
    await settle();
    expect(flow.busy).toBe(true);
    expect(await flow.export({ id: "p" }, [], config)).toMatchObject({ ok: false, error: { message: "busy" } });
    const seen: number[] = [];
    for (const [status, frame] of [["rendering", 10], ["rendering", 60], ["encoding", 30]] as const) {
      ipcEntry.event("animation:progress", progress(status, frame));
      seen.push(progressText(flow.$state.get()).percent);
    }
    expect(flow.$state.get().phase).toBe("encoding");
    expect(seen).toEqual([17, 100, 50]);
    finish();
    expect(await done).toEqual({ ok: true });
    expect(flow.$state.get()).toBe(IDLE);
    expect(backend.callsOf("export_animation")[0].body).toEqual({ project: { id: "p" }, items: [], config });
    ipcEntry.event("animation:progress", progress("rendering", 5)); // no longer listened to
    expect(flow.$state.get()).toBe(IDLE);
  });

  it("cancels: the dialog shows cancelling, then ends without an error state", async () => {
    const backend = installFakeBackend();
    let answer!: (r: Response) => void;
    backend.on("retry_encode_animation", () => new Promise<Response>((resolve) => (answer = resolve)));
    const flow = new ExportFlow();
    const retried = flow.retry(exportConfig({ outputPath: "/o/b.mov", format: "mov", codec: "prores", quality: 85, resolution: [0, 0], frameRate: 30, keepFrames: true }));
    await settle();
    expect(flow.$state.get().phase).toBe("encoding");
    await flow.cancel();
    expect(flow.$state.get().phase).toBe("cancelling");
    expect(backend.callsOf("cancel_animation_export")).toHaveLength(1);
    answer(errorAnswer(JSON.stringify({ kind: "cancelled", message: "Export cancelled", exit_code: null, frames_dir: "/tmp/f", command: null, last_stderr_lines: [], full_stderr: "" })));
    expect(await retried).toEqual({ ok: false, cancelled: true });
    expect(flow.$state.get()).toBe(IDLE);
  });

  it("enters the error state on a failure and on a renderer crash, which also cancels", async () => {
    const backend = installFakeBackend();
    backend.on("export_animation", () => errorAnswer(JSON.stringify({ kind: "encode", message: "FFmpeg exited with status 1", exit_code: 1, frames_dir: "/tmp/q", command: "ffmpeg -y", last_stderr_lines: ["a", "b"], full_stderr: "a\nb" })));
    const flow = new ExportFlow();
    const config = exportConfig({ outputPath: "/o/a.mp4", format: "mp4", codec: "h264", quality: 85, resolution: [0, 0], frameRate: 30, keepFrames: true });
    expect(await flow.export({}, [], config)).toMatchObject({ ok: false, error: { kind: "encode", exit_code: 1, frames_dir: "/tmp/q" } });
    expect(flow.$state.get()).toMatchObject({ phase: "error", error: { kind: "encode" } });
    flow.reset();
    let answer!: (r: Response) => void;
    backend.on("export_animation", () => new Promise<Response>((resolve) => (answer = resolve)));
    const crashed = flow.export({}, [], config);
    await settle();
    ipcEntry.event("quorvane:renderer-crashed", { error: "GPU device lost" });
    expect(flow.$state.get()).toMatchObject({ phase: "error", error: { kind: "render", message: "GPU device lost" } });
    await settle();
    expect(backend.callsOf("cancel_animation_export")).toHaveLength(1);
    answer(errorAnswer(JSON.stringify({ kind: "cancelled", message: "Export cancelled" })));
    expect(await crashed).toMatchObject({ ok: false, error: { kind: "render" } });
    expect(flow.$state.get().phase).toBe("error");
  });
});

describe("encoder probes", () => {
  it("offer only what the backend reports and the page knows; a failed probe offers nothing", async () => {
    const backend = installFakeBackend();
    backend.on("verify_ffmpeg_available", () => "5.1.6");
    backend.on("get_supported_export_formats", () => ["webm", "avi", "gif", "webm", 3]);
    backend.on("get_supported_codecs", (call) => ((call.body as { format: string }).format === "mov" ? ["prores", "dnxhd"] : errorAnswer("probe failed", 500)));
    expect(await probeFfmpeg()).toBe("5.1.6");
    expect(await probeFormats()).toEqual(["webm", "gif"]);
    expect(await probeCodecs("mov")).toEqual(["prores"]);
    expect(await probeCodecs("mp4")).toEqual([]);
    expect(await probeCodecs("gif")).toEqual([]);
    expect(backend.callsOf("get_supported_codecs").map((c) => c.body)).toEqual([{ format: "mov" }, { format: "mp4" }]);

    backend.on("verify_ffmpeg_available", () => errorAnswer("FFmpeg not found on PATH"));
    backend.on("get_supported_export_formats", () => ({ formats: ["mp4"] }));
    expect(await probeFfmpeg()).toBe("missing");
    expect(await probeFormats()).toEqual([]);
  });

  it("drive the dialog: the remembered container falls back to a probed one, and no codec blocks export", async () => {
    const backend = installFakeBackend();
    backend.on("get_supported_export_formats", () => ["webm", "gif"]);
    backend.on("get_supported_codecs", () => []);
    const choices = {
      ffmpeg: "5.1.6",
      supportedFormats: await probeFormats(),
      rememberedFormat: "mp4",
      format: null,
      offeredCodecs: await probeCodecs("webm"),
      codec: "h264",
      quality: 80,
      canvas: { width: 64, height: 36 },
      project: createProject("P", 1, 30),
    } satisfies AnimationChoices;
    const model = animationDialogModel(choices);
    expect(model.format).toBe("webm");
    expect(model.blocker?.title).toBe("No encoder available");
    expect(model.canExport).toBe(false);
  });
});
