// The page's side of automation: requests admitted one at a time and answered once, jobs,
// stopping a client, the parameter checks, the methods editing through the editor's history, and
// the control switch's order of steps.
import { AudioTrack } from "../src/audio/audio_track";
import { LiveMonitor } from "../src/audio/live_monitor";
import { TakeRecorder } from "../src/audio/take_recorder";
import { PresetStore } from "../src/presets/preset_store";
import { StockMediaStore } from "../src/library/stock_media";
import { StockModelStore } from "../src/library/stock_models";
import { UserPalettes } from "../src/settings/user_palettes";
import { ProductAnalytics } from "../src/settings/analytics";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { atom } from "nanostores";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AutomationControl } from "../src/automation/control";
import { validateCreativeDocument, type CreativeDocument } from "../src/automation/creative_document";
import type { LogRecord } from "../src/bridge";
import { runAutomationMethod, type MethodHost } from "../src/automation/methods";
import { fillColorOf } from "../src/automation/project_methods";
import { buildParameterSchema, validateParameterPatch } from "../src/automation/parameters";
import { AutomationRequests, BACKGROUND_METHODS, JOB_LIMIT, type AutomationHost, type AutomationRequest, type Params } from "../src/automation/requests";
import { AutomationRevision, watched } from "../src/automation/revision";
import { PAGE_TOOL_METHODS } from "../src/automation/tool_methods";
import { DocumentEditor } from "../src/document/editor";
import type { StackItem } from "../src/document/tree";
import { findEffect, parameterMetadata } from "../src/effects/catalog";
import { documentFromImage } from "../src/stores/document";
import { FakePageWindow } from "./fake_page_window";
import { desktopCaptures, signedInAi } from "./page_method_host";

const quietLog = { trace() {}, debug() {}, info() {}, warn() {}, error() {} };
const NOW = 1_700_000_000_000;

interface RequestsFixture {
  requests: AutomationRequests;
  commands: { command: string; args: Record<string, unknown> }[];
  ran: string[];
  revision: { value: number };
  refuse: Set<string>;
  // Resolves a running method that waits (the export's stand-in).
  finishWaiting: () => void;
}

function requestsFixture(run?: AutomationHost["run"]): RequestsFixture {
  const commands: RequestsFixture["commands"] = [];
  const ran: string[] = [];
  const revision = { value: 0 };
  const refuse = new Set<string>();
  let finishWaiting = () => {};
  let jobCount = 0;
  const host: AutomationHost = {
    invoke: async (command, args = {}) => {
      commands.push({ command, args });
      if (refuse.has(command)) throw "CONTROL_STOPPED: Request is no longer pending";
      return null;
    },
    run:
      run ??
      (async (method) => {
        ran.push(method);
        if (method === "export_animation_file") await new Promise<void>((done) => (finishWaiting = done));
        if (method === "count") return 7;
        if (method === "fail") throw "EXPORT_FAILED: no encoder";
        if (method === "throw") throw new Error("page fault");
        return { method };
      }),
    revision: () => revision.value,
    now: () => NOW,
    uuid: () => `job-${++jobCount}`,
  };
  const fixture: RequestsFixture = { requests: new AutomationRequests(host), commands, ran, revision, refuse, finishWaiting: () => finishWaiting() };
  return fixture;
}

const request = (method: string, params: unknown = {}, extra: Partial<AutomationRequest> = {}): AutomationRequest => ({
  requestId: `r-${method}`,
  clientId: "c1",
  method,
  params,
  expiresAtUnixMs: NOW + 30_000,
  ...extra,
});

const flush = () => new Promise((done) => setTimeout(done, 0));

describe("automation requests", () => {
  it("starts nothing for a request past its deadline", async () => {
    const f = requestsFixture();
    for (const expiresAtUnixMs of [NOW, NOW - 1, Number.NaN, 1.5e20]) {
      const reply = await f.requests.handle(request("add_effect", {}, { expiresAtUnixMs }));
      expect(reply).toEqual({ requestId: "r-add_effect", result: null, error: "REQUEST_EXPIRED: No action was started" });
    }
    expect(f.ran).toEqual([]);
    expect(f.commands).toEqual([]);
  });

  it("guards an edit by the revision it expects", async () => {
    const f = requestsFixture();
    f.revision.value = 3;
    expect((await f.requests.handle(request("add_effect", { expectedRevision: 3 }))).error).toBeNull();
    f.revision.value = 4;
    expect((await f.requests.handle(request("add_effect", { expectedRevision: 3 }))).error).toBe(
      "REVISION_CONFLICT: Expected 3, current 4; read the project again",
    );
    expect(f.ran).toEqual(["add_effect"]);
  });

  it("answers objects with the revision added and other values wrapped", async () => {
    const f = requestsFixture();
    f.revision.value = 2;
    expect((await f.requests.handle(request("status"))).result).toEqual({ method: "status", revision: 2 });
    expect((await f.requests.handle(request("count"))).result).toEqual({ value: 7, revision: 2 });
    expect(await f.requests.handle(request("throw"))).toEqual({ requestId: "r-throw", result: null, error: "page fault" });
  });

  it("fails the request when the server no longer holds it", async () => {
    const f = requestsFixture();
    f.refuse.add("begin_automation_request");
    expect((await f.requests.handle(request("add_effect"))).error).toBe("CONTROL_STOPPED: Request is no longer pending");
    expect(f.ran).toEqual([]);
  });

  it("runs requests one after another in arrival order", async () => {
    const order: string[] = [];
    let release = () => {};
    const f = requestsFixture(async (method) => {
      order.push(`start ${method}`);
      if (method === "slow") await new Promise<void>((done) => (release = done));
      order.push(`end ${method}`);
      return null;
    });
    const first = f.requests.handle(request("slow"));
    const second = f.requests.handle(request("quick"));
    await flush();
    expect(order).toEqual(["start slow"]);
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(["start slow", "end slow", "start quick", "end quick"]);
  });

  it("keeps the last calls as the activity record, newest first", async () => {
    const f = requestsFixture();
    await f.requests.handle(request("status"));
    await f.requests.handle(request("throw"));
    const { active, recent } = f.requests.$activity.get();
    expect(active).toBeNull();
    expect(recent.map((r) => [r.method, r.ok])).toEqual([
      ["throw", false],
      ["status", true],
    ]);
  });

  it("names a method no part of the page handles, apart from one it has not got yet", async () => {
    const host = {} as MethodHost;
    // Every page tool has a handler now; a listed tool without one stands for the next to come.
    const known = new Set([...PAGE_TOOL_METHODS, "planned_tool"]);
    const context = { requestId: "r", clientId: "c", expiresAtUnixMs: NOW };
    await expect(runAutomationMethod(host, known, "fly", {}, context)).rejects.toBe('Unknown quorvane automation method "fly"');
    await expect(runAutomationMethod(host, known, "planned_tool", {}, context)).rejects.toMatch(/^UNAVAILABLE: "planned_tool"/);
  });
});

describe("automation jobs", () => {
  it("answers a background call with a running job that edits wait for, reads do not", async () => {
    const f = requestsFixture();
    const started = await f.requests.handle(request("export_animation_file"));
    expect(started.result).toEqual({ id: "job-1", clientId: "c1", method: "export_animation_file", state: "running", startedAt: NOW, progress: 0, revision: 0 });
    expect(f.commands.find((c) => c.command === "retain_mcp_job")?.args).toEqual({ requestId: "r-export_animation_file", jobId: "job-1" });
    await flush();
    f.requests.progress(40);
    expect((await f.requests.handle(request("add_effect"))).error).toBe("BUSY: Wait for or cancel the current MCP export job before editing");
    expect((await f.requests.handle(request("status"))).error).toBeNull();
    expect(((await f.requests.handle(request("get_job", { jobId: "job-1" }))).result as Params).progress).toBe(0.4);
    f.finishWaiting();
    await flush();
    const done = (await f.requests.handle(request("get_job", { jobId: "job-1" }))).result as Params;
    expect([done.state, done.progress, done.result]).toEqual(["completed", 1, { method: "export_animation_file" }]);
    expect(f.commands.filter((c) => c.command === "finish_mcp_job").map((c) => c.args.jobId)).toEqual(["job-1"]);
  });

  it("cancels a running export for its own client only, and waits for it to end", async () => {
    const f = requestsFixture();
    await f.requests.handle(request("export_animation_file"));
    await flush();
    expect((await f.requests.handle(request("get_job", { jobId: "job-1" }, { clientId: "c2" }))).error).toBe("JOB_NOT_FOUND");
    expect((await f.requests.handle(request("cancel_job", { jobId: "job-1" }, { clientId: "c2" }))).error).toBe("JOB_NOT_FOUND");
    const cancelling = f.requests.handle(request("cancel_job", { jobId: "job-1" }));
    await flush();
    expect(f.commands.some((c) => c.command === "cancel_animation_export")).toBe(true);
    f.finishWaiting(); // the export ends once it has been told to
    const cancelled = (await cancelling).result as Params;
    expect([cancelled.state, cancelled.error]).toEqual(["cancelled", "Control stopped"]);
    expect((await f.requests.handle(request("add_effect"))).error).toBeNull();
  });

  it("records a failure as a command's text, or a page error with its kind", async () => {
    const f = requestsFixture(async (_m, params) => {
      throw params.page ? new Error("no frames") : "EXPORT_FAILED: no encoder";
    });
    await f.requests.handle(request("export_animation_file"));
    await flush();
    await f.requests.handle(request("run_smart_mask", { page: true }));
    await flush();
    expect(f.requests.jobs.map((j) => [j.state, j.error])).toEqual([
      ["failed", "EXPORT_FAILED: no encoder"],
      ["failed", "Error: no frames"],
    ]);
  });

  it("evicts the oldest finished job when the table is full", async () => {
    const f = requestsFixture(async () => ({}));
    for (let i = 0; i < JOB_LIMIT + 1; i++) {
      await f.requests.handle(request("run_smart_mask"));
      await flush();
    }
    expect(f.requests.jobs).toHaveLength(JOB_LIMIT);
    expect((await f.requests.handle(request("get_job", { jobId: "job-1" }))).error).toBe("JOB_NOT_FOUND");
    expect((await f.requests.handle(request("get_job", { jobId: "job-2" }))).error).toBeNull();
  });

  it("marks exactly the manifest's five tools as background", () => {
    const manifest = readFileSync(join(process.cwd(), "../src/mcp/tool_manifest_text.cpp"), "utf8");
    const tools = JSON.parse(manifest.slice(manifest.indexOf('R"manifest(') + 11, manifest.indexOf(')manifest"'))) as { method: string; background?: boolean }[];
    const server = new Set(["connection_status", "list_artifacts", "read_artifact"]);
    expect(PAGE_TOOL_METHODS).toEqual(tools.map((t) => t.method).filter((m) => !server.has(m)));
    expect([...BACKGROUND_METHODS].sort()).toEqual(tools.filter((t) => t.background).map((t) => t.method).sort());
  });
});

describe("automation keep-alive", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("tells the server every second and stops the client when it refuses", async () => {
    let release = () => {};
    const f = requestsFixture(() => new Promise((done) => (release = () => done({}))));
    const pending = f.requests.handle(request("add_effect"));
    await vi.advanceTimersByTimeAsync(2500);
    const begins = () => f.commands.filter((c) => c.command === "begin_automation_request").length;
    expect(begins()).toBe(3); // admission and two keep-alives
    f.refuse.add("begin_automation_request");
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.commands.some((c) => c.command === "cancel_render")).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(begins()).toBe(4);
    release();
    await pending;
  });
});

describe("parameter patches", () => {
  const sort = findEffect("pixel_sort")!;
  const defaults = sort.defaults();
  const widest = parameterMetadata(sort, "pathWidth")!.max!;
  it.each([
    [{ nope: 1 }, "Unknown parameter nope; read effect details first"],
    [{ __proto__: 1 }, null],
    [JSON.parse('{"__proto__": 1}'), "Unknown parameter __proto__; read effect details first"],
    [{ pathWidthUnit: "em" }, "Unknown unit for pathWidthUnit"],
    [{ stops: new Array(2049).fill(defaults.stops && (defaults.stops as unknown[])[0]) }, "Too many values for stops"],
    [{ pathWidth: null }, "pathWidth cannot be null"],
    [{ pathWidth: "24" }, "Invalid type for pathWidth"],
    [{ pathWidth: widest + 1 }, "Value outside the supported range for pathWidth"],
    [{ pathWidth: Number.POSITIVE_INFINITY }, "Value outside the supported range for pathWidth"],
    [{ sortBy: "sweetness" }, "Unknown option for sortBy"],
    [{ pathWidth: widest, pathWidthUnit: "%", sortBy: defaults.sortBy }, null],
  ])("%j", (patch, fault) => {
    const check = () => validateParameterPatch(sort, defaults, patch as never);
    if (fault === null) expect(check).not.toThrow();
    else expect(check).toThrow(fault);
  });

  it("checks a sub-effect against the type's own sub-effects", () => {
    const vignette = findEffect("surface.vignette")!;
    expect(() => validateParameterPatch(vignette, vignette.defaults(), { effectType: "teapot" })).toThrow("Unknown option for effectType");
    expect(() => validateParameterPatch(vignette, vignette.defaults(), { effectType: "vignette" })).not.toThrow();
  });

  it("describes the parameters as a closed schema with their ranges and options", () => {
    const schema = buildParameterSchema(sort) as { additionalProperties: boolean; properties: Record<string, Params> };
    expect(schema.additionalProperties).toBe(false);
    expect(schema.properties.pathWidth).toMatchObject({ type: "number", default: defaults.pathWidth, maximum: widest });
    expect(schema.properties.pathWidthUnit.enum).toEqual(["%", "px"]);
    expect(schema.properties.sortBy.enum).toContain(defaults.sortBy);
    expect(schema.properties.stops).toMatchObject({ type: "array", maxItems: 2048 });
  });
});

describe("automation methods", () => {
  const labels = (editor: DocumentEditor) => [...editor.history.undoStack, editor.history.current].map((e) => e?.label);
  function methodsFixture() {
    const $doc = atom(documentFromImage("/p.png", 64, 48));
    const editor = new DocumentEditor($doc, {}, quietLog);
    editor.reset($doc.get());
    const begun: string[] = [];
    let ids = 0;
    let refuse = false;
    let keepWork = false;
    const loaded: string[] = [];
    const rendered: number[] = [];
    const renderedAt: number[] = [];
    const commands: { command: string; args: Record<string, unknown> }[] = [];
    const records: LogRecord[] = [{ ts: 1, level: "warn", target: "quorvane::error", message: "Earlier", fields: {} }];
    let revision = 0;
    let raceOnBegin = false;
    let previewMode = "still";
    let viewMode = "off";
    let playing = false;
    let time = 0;
    const transport: string[] = [];
    const projects: unknown[] = [];
    let shown = true;
    const exports: unknown[] = [];
    let referenceType: string | null = null;
    const audio = new AudioTrack();
    const liveAudio = new LiveMonitor({ setStatus() {}, notify() {} });
    const host: MethodHost = {
      editor,
      presets: new PresetStore(editor),
      stockMedia: new StockMediaStore(),
      stockModels: new StockModelStore(),
      palettes: new UserPalettes(null),
      analytics: new ProductAnalytics(async () => null as never),
      audio,
      liveAudio,
      liveDriverValues: () => [],
      takes: new TakeRecorder(liveAudio, audio, { project: () => null, commit() {}, stopPlayback() {}, stopMonitoring: () => liveAudio.disarm(), notify() {} }),
      ai: signedInAi(async () => null),
      videoCaptures: desktopCaptures(async () => null),
      revision: () => revision,
      begin: async (context) => {
        if (refuse) throw "CONTROL_STOPPED: Request is no longer pending";
        begun.push(context.requestId);
        if (raceOnBegin) revision += 1; // a user's edit lands while the server checks
      },
      ensureCanvas: async () => {},
      mint: (prefix) => `${prefix}-${++ids}`,
      maskAtStart: () => false,
      projectPath: () => null,
      previewMode: () => previewMode,
      playing: () => playing,
      time: () => time,
      rendering: () => ({ isRendering: false, renderScale: 1, lastRenderTimeMs: null }),
      confirmDiscard: async () => keepWork === false,
      loadProject: async (path) => {
        loaded.push(path);
        records.push({ ts: 2, level: "warn", target: "quorvane::error", message: "Missing media", fields: { detail: "clip.mp4" } });
        records.push({ ts: 2, level: "warn", target: "quorvane::ui::project", message: "other" });
      },
      logRecords: () => records,
      renderStill: async (scale) => {
        rendered.push(scale);
        return { width: 4, height: 2, colorSpace: "srgb", generation: 9, pixels: new Uint8ClampedArray(32).fill(7), renderTimeMs: 5 };
      },
      renderAt: async (t, scale) => {
        rendered.push(scale);
        renderedAt.push(t);
        return { width: 4, height: 2, colorSpace: "srgb", generation: 9, pixels: new Uint8ClampedArray(32).fill(7), renderTimeMs: 5 };
      },
      forgetRender: () => {},
      setPreviewMode: (mode) => (previewMode = mode),
      viewMode: () => viewMode,
      setViewMode: (mode) => (viewMode = mode),
      setPreviewCache: (on) => void transport.push(`cache ${on}`),
      exportAnimation: async (config) => void exports.push(config),
      view: () => ({
        preview: shown ? { pixels: new Uint8ClampedArray(8).fill(7), width: 2, height: 1, scale: 0.5 } : null,
        paintSeq: 4,
        projectName: "Poster",
        transportTime: 1.25,
        loop: true,
        cache: { enabled: false, isCaching: false, cachedFrames: 0, isPlaying: false },
        frameCacheMaxGb: 8,
        errors: [{ title: "Render failed", detail: "x", severity: "error" }],
      }),
      projects: {
        installBlank: async (p) => void projects.push(p),
        mediaReferenceType: () => referenceType,
        save: async (path, mode) => (projects.push({ saved: path, mode }), path),
        openImage: async (path) => {
          if (path.endsWith(".bad")) throw "not an image";
          projects.push({ image: path });
        },
        openExample: async (id) => void projects.push({ example: id }),
        relink: async (sourceId, path, again) => {
          await again();
          if (sourceId === "gone") throw "Media relink failed; refresh the missing-source inventory and try again";
          projects.push({ relinked: sourceId, path });
        },
      },
      transport: {
        seek: (t) => (transport.push(`seek ${t}`), (time = t)),
        setPlaying: (on) => (transport.push(on ? "play" : "pause"), (playing = on)),
        setLoop: (on) => void transport.push(`loop ${on}`),
        pressSpace: () => void transport.push("space"),
      },
      page: new FakePageWindow(),
      settings: () => ({ nativePresent: true, canvasFpsCap: 60, realtimePlaybackBehavior: "every_frame" }),
      setSetting: () => {},
      setRenderQuality: () => {},
      nativePresentActive: () => false,
      playbackSessionId: () => null,
      measuredFps: () => null,
      mediaDevices: async () => [],
      exportFrame: async () => ({ width: 4, height: 2, colorSpace: "srgb", generation: 0, pixels: new Uint8ClampedArray(32).fill(7), renderTimeMs: 5 }),
      invoke: async (command, args) => {
        commands.push({ command, args });
        return command === "resolve_automation_export_path" ? `/artifacts/${String(args.basename)}.${String(args.extension)}` : null;
      },
    };
    const call = (method: string, params: Params = {}) => runAutomationMethod(host, new Set(PAGE_TOOL_METHODS), method, params, { requestId: `r-${method}`, clientId: "c", expiresAtUnixMs: NOW });
    return { editor, begun, call, loaded, rendered, renderedAt, commands, exports, hidePreview: () => (shown = false), transport, projects, referenceType: (t: string) => (referenceType = t), $doc, previewMode: () => previewMode, refuse: () => (refuse = true), keepWork: () => (keepWork = true), race: () => (raceOnBegin = true) };
  }

  it("adds an endpoint's effect as one undo step, after beginning the action", async () => {
    const f = methodsFixture();
    const widest = parameterMetadata(findEffect("pixel_sort")!, "pathWidth")!.max!;
    const added = (await f.call("add_effect", { endpointId: "pixel_sort", parameters: { pathWidth: widest } })) as { selectedEffectIds: string[]; added: Params[] };
    expect(added.selectedEffectIds).toEqual(["pixel_sort-1"]);
    expect((added.added[0].parameters as Params).pathWidth).toBe(widest);
    expect(f.begun).toEqual(["r-add_effect"]);
    expect(f.editor.$historyState.get().undoLabel).toMatch(/^Added /);
    f.editor.undo();
    expect(f.editor.document.items).toEqual([]);
  });

  it.each([
    [{ endpointId: "no.such" }, 'Unknown effect endpoint "no.such"'],
    [{ type: "teapot" }, "add_effect requires endpointId or a valid EffectType"],
    [{}, "add_effect requires endpointId or a valid EffectType"],
    [{ endpointId: "pixel_sort", parameters: { sortBy: "sweetness" } }, "Unknown option for sortBy"],
    [{ endpointId: "pixel_sort", parameters: [] }, "parameters must be an object"],
  ])("refuses add_effect %j before changing anything", async (params, fault) => {
    const f = methodsFixture();
    await expect(f.call("add_effect", params)).rejects.toBe(fault);
    expect([f.begun, f.editor.document.items]).toEqual([[], []]);
  });

  it("changes nothing when the server has given up on the call", async () => {
    const f = methodsFixture();
    f.refuse();
    await expect(f.call("add_effect", { endpointId: "pixel_sort" })).rejects.toMatch(/^CONTROL_STOPPED/);
    expect(f.editor.document.items).toEqual([]);
  });

  it("merges a parameter patch as a step of its own label, never merged with the last", async () => {
    const f = methodsFixture();
    await f.call("add_effect", { endpointId: "pixel_sort" });
    await f.call("update_effect_params", { id: "pixel_sort-1", parameters: { pathWidth: 30 } });
    await f.call("update_effect_params", { id: "pixel_sort-1", parameters: { pathWidth: 31 }, label: "Wider" });
    const steps = labels(f.editor);
    expect(steps.slice(-2)).toEqual(["AI updated effect parameters", "Wider"]);
    f.editor.undo();
    expect(((f.editor.document.items[0] as { parameters: Params }).parameters).pathWidth).toBe(30);
    await expect(f.call("update_effect_params", { id: "gone", parameters: {} })).rejects.toBe('Effect "gone" was not found');
  });

  it("looks layers up at any depth and names a missing one", async () => {
    const f = methodsFixture();
    await f.call("add_effect", { endpointId: "pixel_sort" });
    await f.call("group_layers", { ids: ["pixel_sort-1"] });
    await f.call("update_layer_composite", { id: "pixel_sort-1", opacity: 1.7, blendMode: "screen" });
    expect(labels(f.editor).at(-1)).toBe("AI updated layer compositing");
    const inner = (f.editor.document.items[0] as { children: readonly StackItem[] }).children[0];
    expect([inner.opacity, inner.blendMode]).toEqual([1, "screen"]);
    await expect(f.call("remove_layers", { ids: ["pixel_sort-1", "ghost"] })).rejects.toBe("LAYER_NOT_FOUND: ghost");
    await expect(f.call("update_layer_composite", { id: "pixel_sort-1" })).rejects.toBe("update_layer_composite needs opacity or blendMode");
    await expect(f.call("ungroup_layers", { id: "pixel_sort-1" })).rejects.toBe("Layer is not a group");
  });

  it("opens a project after asking about unsaved work, with the warnings of the open", async () => {
    const f = methodsFixture();
    const opened = (await f.call("load_project", { path: "/w/p.qorvex" })) as { warnings: unknown[] };
    expect(f.loaded).toEqual(["/w/p.qorvex"]);
    expect(f.begun).toEqual(["r-load_project"]);
    expect(opened.warnings).toEqual([{ title: "Missing media", detail: "clip.mp4" }]);
    f.keepWork();
    await expect(f.call("load_project", { path: "/w/q.qorvex" })).rejects.toBe("Project load cancelled to protect unsaved changes");
    await expect(f.call("load_project", {})).rejects.toBe("path must be a non-empty string");
    expect(f.loaded).toEqual(["/w/p.qorvex"]);
  });

  it("captures the preview where the server says, at an allowed scale only", async () => {
    const f = methodsFixture();
    const shot = await f.call("capture_preview_image", { scale: 0.3 });
    expect(f.rendered).toEqual([1]);
    expect(f.commands.map((c) => c.command)).toEqual(["resolve_automation_export_path", "export_image"]);
    expect(f.commands[0].args).toEqual({ requestId: "r-capture_preview_image", path: null, basename: "preview", extension: "png" });
    expect(f.commands[1].args).toMatchObject({ width: 4, height: 2, format: "png", quality: null, path: "/artifacts/preview.png" });
    expect(shot).toEqual({ path: "/artifacts/preview.png", format: "png", width: 4, height: 2, scale: 1, renderTimeMs: 5, generation: 9 });
    await f.call("render_preview", { scale: 0.25 });
    expect(f.rendered).toEqual([1, 0.25]);
  });

  it.each([
    [{ format: "bogus" }, "png", "png", null],
    [{ format: "jpeg", quality: 150, basename: "look" }, "jpeg", "jpg", 100],
    [{ format: "jpeg", quality: 0.2 }, "jpeg", "jpg", 1],
  ])("exports a still at full size for %j", async (params, format, extension, quality) => {
    const f = methodsFixture();
    const still = (await f.call("export_still_image", params)) as Params;
    expect(f.rendered).toEqual([1]);
    expect(f.commands[0].args.extension).toBe(extension);
    expect(f.commands[1].args).toMatchObject({ format, quality });
    // SHA-256 of the 32 bytes of 7 the render answered.
    expect(still.pixelSha256).toBe("4bb06f8e4e3a7715d201d573d0aa423762e55dabd61a2c02278fa56cc6d294e0");
    expect(still).toMatchObject({ format, scale: 1, width: 4, height: 2 });
  });

  it("refuses a capture without a canvas", async () => {
    const f = methodsFixture();
    f.$doc.set({ ...f.$doc.get(), source: null });
    await expect(f.call("capture_preview_image")).rejects.toBe("capture_preview_image needs an active canvas");
    await expect(f.call("export_still_image")).rejects.toBe("export_still_image needs an active canvas");
    await expect(f.call("render_preview")).rejects.toBe("No image is loaded; render_preview needs an active canvas");
    expect(f.commands).toEqual([]);
  });

  it("replaces the whole document as one step, after both checks, unless it changed meanwhile", async () => {
    const f = methodsFixture();
    await f.call("add_effect", { endpointId: "pixel_sort" });
    const items = [{ ...f.editor.document.items[0], name: "Sorted" }];
    const updated = (await f.call("update_creative_document", { updates: { items, name: "Agent comp" } })) as { name: string };
    expect(updated.name).toBe("Agent comp");
    expect(f.commands.map((c) => c.command)).toEqual(["validate_mcp_creative_document"]);
    expect(labels(f.editor).at(-1)).toBe("AI edited composition document");
    expect(f.editor.document.selectedEffectIds).toEqual(["pixel_sort-1"]);
    f.editor.undo();
    expect([f.editor.document.name, f.editor.document.items[0].name]).toEqual(["p.png", findEffect("pixel_sort")!.label]);

    const steps = f.editor.history.undoStack.length;
    await expect(f.call("update_creative_document", { updates: { name: "" } })).rejects.toBe("Choose a composition name (1–256 characters)");
    f.race();
    await expect(f.call("update_creative_document", { updates: { items: [] } })).rejects.toBe("REVISION_CONFLICT: The composition changed during validation");
    expect([f.editor.history.undoStack.length, f.editor.document.items.length]).toEqual([steps, 1]);
  });

  it("writes the mappings an update gives, after the mapping list's checks", async () => {
    const f = methodsFixture();
    await f.call("add_effect", { endpointId: "pixel_sort" });
    const stop = { id: "m1", enabled: true, target: { kind: "transport", action: "stop" }, osc: { address: "/quorvane/transport/stop" } };
    const updated = (await f.call("update_creative_document", { updates: { controlBindings: [stop] } })) as { controlBindings: unknown[] };
    expect([updated.controlBindings, f.editor.document.controlBindings]).toEqual([[stop], [stop]]);
    await expect(f.call("update_creative_document", { updates: { controlBindings: [stop, { ...stop, id: "m2" }] } })).rejects.toBe("Binding 2: target is already assigned.");
    expect(f.editor.document.controlBindings).toEqual([stop]);
  });

  it("changes the canvas's size and background as one step, the background alone without resizing", async () => {
    const f = methodsFixture();
    expect(await f.call("set_canvas", { background: null })).toEqual({ dimensions: { width: 64, height: 48 } });
    expect(f.commands.map((c) => c.command)).toEqual(["set_canvas_background"]);
    expect(await f.call("set_canvas", { width: 80, height: 40, background: "#ff0000" })).toEqual({ dimensions: { width: 80, height: 40 } });
    expect(f.commands[1].args).toEqual({ width: 80, height: 40, anchor: "cc", fillMode: "transparent", fillColor: null });
    // The backend reads the colour as RGBA bytes, not as the text.
    expect(f.commands[2].args).toEqual({ color: [255, 0, 0, 255] });
    expect([f.editor.document.canvasBackground, labels(f.editor).at(-1)]).toEqual(["#ff0000", "AI changed canvas"]);
    await f.call("set_canvas", { background: "#00FF0080" });
    expect(f.commands[3].args).toEqual({ color: [0, 255, 0, 128] });
    await expect(f.call("set_canvas", { width: 80 })).rejects.toBe("height must be a number");
    for (const background of [3, "red", "#ff00", "#ff000"]) await expect(f.call("set_canvas", { background })).rejects.toBe("background must be a colour text or null");
    expect(f.commands).toHaveLength(4);
  });

  it("switches the preview and view modes, a view mode only on a selected layer", async () => {
    const f = methodsFixture();
    expect(await f.call("set_preview_mode", { mode: "animation" })).toEqual({ previewMode: "animation" });
    await expect(f.call("set_preview_mode", { mode: "video" })).rejects.toBe("Unknown preview mode");
    await expect(f.call("set_view_mode", { mode: "solo" })).rejects.toBe("Select a layer before enabling a view mode");
    await expect(f.call("set_view_mode", { mode: "alone" })).rejects.toBe("Unknown view mode");
    await f.call("add_effect", { endpointId: "pixel_sort" });
    f.editor.select({ items: f.editor.document.items, selectedEffectId: null, selectedEffectIds: [] });
    await expect(f.call("set_view_mode", { mode: "upTo", anchorId: "ghost" })).rejects.toBe("LAYER_NOT_FOUND: ghost");
    expect(await f.call("set_view_mode", { mode: "upTo", anchorId: "pixel_sort-1" })).toEqual({ viewMode: "upTo" });
    expect(f.editor.document.selectedEffectId).toBe("pixel_sort-1");
    expect(await f.call("set_view_mode", { mode: "off" })).toEqual({ viewMode: "off" });
    expect(await f.call("set_preview_cache", { enabled: true })).toEqual({ enabled: true });
    await expect(f.call("set_preview_cache", { enabled: "yes" })).rejects.toBe("Expected cache enabled boolean");
    expect(f.transport).toEqual(["cache true"]);
  });

  it("makes a timeline in one step, switching the preview to Video, and keeps time through the transport", async () => {
    const f = methodsFixture();
    await expect(f.call("set_playback", { playing: true })).rejects.toBe("No active timeline");
    await expect(f.call("toggle_playback")).rejects.toBe("toggle_playback needs an active Video or Live project");
    const made = (await f.call("set_timeline", { frameRate: 30, frameStep: 2, loop: false })) as { animation: Params };
    expect(made.animation).toMatchObject({ name: "Animation", duration: 5, frameRate: 30, frameStep: 2 });
    expect([labels(f.editor).at(-1), f.previewMode(), f.transport]).toEqual(["AI changed timeline", "animation", ["loop false"]]);
    await f.call("set_timeline", { duration: 2, dropLastFrame: true, frameRate: -4 });
    expect(f.editor.document.animation).toMatchObject({ duration: 2, frameRate: 30, dropLastFrame: true });
    expect(await f.call("set_playback", { time: 9, playing: true })).toEqual({ playing: true, time: 2 });
    expect(await f.call("toggle_playback")).toEqual({ ok: true, previewMode: "animation", requestedAction: "toggle" });
    expect(f.transport.slice(1)).toEqual(["seek 2", "play", "space"]);
    f.editor.undo();
    f.editor.undo();
    expect(f.editor.document.animation).toBeNull();
  });

  it("sets, moves and removes a scalar keyframe, each one step", async () => {
    const f = methodsFixture();
    await f.call("add_effect", { endpointId: "pixel_sort" });
    await f.call("set_timeline", { duration: 2 });
    const set = (await f.call("set_keyframe", { effectId: "pixel_sort-1", parameterPath: "parameters.pathWidth", time: 0.5, value: 12, interpolation: "custom", bezier: [0.1, 0, 0.9, 1], name: " In " })) as {
      trackId: string;
      keyframe: Params;
    };
    expect(set.keyframe).toMatchObject({ timestamp: 0.5, value: 12, interpolation: "custom", bezier: [0.1, 0, 0.9, 1], name: "In" });
    expect(labels(f.editor).at(-1)).toBe("AI set keyframe");
    const track = f.editor.document.animation!.tracks[0];
    expect([track.id, track.effectId, track.parameterPath]).toEqual([set.trackId, "pixel_sort-1", "pathWidth"]);
    const moved = await f.call("set_keyframe", { effectId: "pixel_sort-1", parameterPath: "parameters.pathWidth", time: 1.5, value: 20, keyframeId: set.keyframe.id });
    expect(moved).toEqual({ trackId: set.trackId, keyframe: null });
    expect(f.editor.document.animation!.tracks[0].keyframes).toMatchObject([{ timestamp: 1.5, value: 20, interpolation: "linear" }]);
    await f.call("set_keyframe", { effectId: "pixel_sort-1", parameterPath: "opacity", time: 0, value: 0.5 });
    expect(f.editor.document.animation!.tracks.map((t) => t.parameterPath)).toEqual(["pathWidth", "opacity"]);
    await expect(f.call("remove_keyframe", { trackId: set.trackId, keyframeId: "nope" })).rejects.toBe("Unknown keyframe");
    expect(await f.call("remove_keyframe", { trackId: set.trackId, keyframeId: set.keyframe.id as string })).toEqual({ removed: true });
    expect(f.editor.document.animation!.tracks.map((t) => t.parameterPath)).toEqual(["opacity"]);
    // Only a parameter that moves in whole steps keeps a step on its track.
    await f.call("add_effect", { type: "filter", subEffectKey: "blur" });
    const blur = f.editor.document.items.find((i) => i.kind === "effect" && i.type === "filter")!.id;
    await f.call("set_keyframe", { effectId: blur, parameterPath: "parameters.radius", time: 0, value: 3 });
    expect(f.editor.document.animation!.tracks.map((t) => t.step)).toEqual([undefined, 1]);
  });

  it.each([
    [{ parameterPath: "parameters.blendMode", value: "screen" }, "Blend modes cannot be animated."],
    [{ parameterPath: "blendMode", value: "screen" }, "Blend modes cannot be animated."],
    [{ value: "1" }, "Keyframe value must match a scalar parameter"],
    [{ value: Number.NaN }, "Keyframe value must match a scalar parameter"],
    [{ parameterPath: "parameters.noSuchThing" }, "Keyframe value must match a scalar parameter"],
    [{ time: 2.5 }, "Keyframe time exceeds timeline duration"],
    [{ interpolation: "custom" }, "Custom easing requires four Bezier coordinates with X in [0,1]"],
    [{ interpolation: "custom", bezier: [1.2, 0, 0.5, 1] }, "Custom easing requires four Bezier coordinates with X in [0,1]"],
    [{ keyframeId: "nope" }, "Unknown keyframe"],
    [{ effectId: "ghost" }, "LAYER_NOT_FOUND: ghost"],
  ])("refuses set_keyframe %j before changing anything", async (change, fault) => {
    const f = methodsFixture();
    await f.call("add_effect", { endpointId: "pixel_sort" });
    await f.call("set_timeline", { duration: 2 });
    const before = f.editor.document;
    await expect(f.call("set_keyframe", { effectId: "pixel_sort-1", parameterPath: "parameters.pathWidth", time: 1, value: 12, ...change })).rejects.toBe(fault);
    expect(f.editor.document).toBe(before);
  });

  it.each([
    [50, 20],
    [2.7, 2],
    [undefined, 3],
  ])("runs a perf probe of %s iterations as %i renders", async (iterations, renders) => {
    const f = methodsFixture();
    const probe = (await f.call("run_perf_probe", iterations === undefined ? {} : { iterations, scale: 0.5 })) as Params;
    expect(f.rendered).toHaveLength(renders);
    expect(probe).toMatchObject({ iterations: renders, meanMs: 5, minMs: 5, maxMs: 5 });
    expect((probe.timingsMs as number[]).length).toBe(renders);
  });

  it("makes a new project after asking about unsaved work, and saves where the server resolves", async () => {
    const f = methodsFixture();
    f.keepWork();
    await expect(f.call("new_project", { width: 64, height: 48 })).rejects.toBe("CANCELLED: Unsaved work was kept");
    expect([f.begun, f.commands, f.projects]).toEqual([[], [], []]);
    const g = methodsFixture();
    expect(await g.call("new_project", { width: 64, height: 48, background: "#10203040", name: "Poster" })).toEqual({ created: true });
    expect(g.commands).toEqual([{ command: "create_blank_project", args: { width: 64, height: 48, colorSpace: "srgb", fillColor: [16, 32, 48, 64] } }]);
    expect([g.begun, g.projects]).toEqual([["r-new_project", "r-new_project"], [{ width: 64, height: 48, background: "#10203040", name: "Poster" }]]);

    await expect(g.call("save_project", { path: "/w/a.qorvex", mediaReferenceType: "zip" })).rejects.toBe("Unknown project media storage mode");
    expect(await g.call("save_project", { path: "a.qorvex" })).toEqual({ path: "/artifacts/project.qorvex" });
    g.referenceType("relative");
    await g.call("save_project", { path: "b.qorvex" });
    expect(g.commands.slice(1).map((c) => c.args)).toEqual([
      { requestId: "r-save_project", path: "a.qorvex", basename: "project", extension: "qorvex" },
      { requestId: "r-save_project", path: "b.qorvex", basename: "project", extension: "qorvex" },
    ]);
    expect(g.projects.slice(1)).toEqual([
      { saved: "/artifacts/project.qorvex", mode: "embedded" },
      { saved: "/artifacts/project.qorvex", mode: "relative" },
    ]);
  });

  it("opens an image or an example after asking about unsaved work, and relinks a named source", async () => {
    const f = methodsFixture();
    f.keepWork();
    await expect(f.call("load_image", { path: "/a.png" })).rejects.toBe("Image load cancelled to protect unsaved changes");
    await expect(f.call("load_example_project", { id: "neon" })).rejects.toBe("Example load cancelled to protect unsaved changes");
    expect([f.begun, f.projects]).toEqual([[], []]);
    const g = methodsFixture();
    expect(await g.call("load_image", { path: "/a.png" })).toMatchObject({ revision: 0, items: [] });
    await expect(g.call("load_image", { path: "/a.bad" })).rejects.toBe("not an image");
    await g.call("load_example_project", { id: "neon" });
    await expect(g.call("relink_media", { sourceId: "  ", path: "/b.png" })).rejects.toBe("sourceId must name a missing media source");
    await expect(g.call("relink_media", { sourceId: "s1", path: 7 })).rejects.toBe("path must name the approved replacement file");
    expect(await g.call("relink_media", { sourceId: " s1 ", path: "/b.png" })).toEqual({ relinked: true, sourceId: "s1", path: "/b.png" });
    await expect(g.call("relink_media", { sourceId: "gone", path: "/b.png" })).rejects.toBe("Media relink failed; refresh the missing-source inventory and try again");
    expect(g.projects).toEqual([{ image: "/a.png" }, { example: "neon" }, { relinked: "s1", path: "/b.png" }]);
    expect(g.begun.filter((id) => id === "r-relink_media")).toHaveLength(4);
  });

  it.each([
    ["#112233", [17, 34, 51, 255]],
    ["11223344", [17, 34, 51, 68]],
    ["red", [0, 0, 0, 255]],
    ["#12345", [0, 0, 0, 255]],
    [null, null],
  ])("reads the background %j as the fill %j", (background, fill) => {
    expect(fillColorOf(background)).toEqual(fill);
  });

  it.each([
    [{ frameNumber: 45 }, 1.5, 45, ["seek 1.5"]],
    [{ frameNumber: 7.9, updatePreview: false }, 7 / 30, 7, []],
    [{ timeSeconds: 99 }, 2, 60, ["seek 2"]],
    [{ timeSeconds: -3 }, 0, 0, ["seek 0"]],
  ])("captures the animation frame for %j at %ss (frame %i)", async (params, time, frameNumber, seeks) => {
    const f = methodsFixture();
    await expect(f.call("capture_animation_frame", params)).rejects.toBe("capture_animation_frame needs an active animation project");
    await f.call("set_timeline", { duration: 2, frameRate: 30 });
    const shot = (await f.call("capture_animation_frame", { ...params, basename: "beat" })) as Params;
    expect(f.renderedAt).toEqual([time]);
    expect(shot).toMatchObject({ path: "/artifacts/beat.png", format: "png", timeSeconds: time, frameNumber, width: 4, height: 2 });
    expect(shot.pixelSha256).toMatch(/^[0-9a-f]{64}$/);
    expect(f.transport.filter((t) => t.startsWith("seek"))).toEqual(seeks);
  });

  it("tells the timeline's timing and the frame cache in the session status", async () => {
    const f = methodsFixture();
    expect(await f.call("status")).toMatchObject({ projectFrameRate: null, projectFrameStep: null, projectDropLastFrame: false, timelineLoop: true });
    await f.call("set_timeline", { duration: 2, frameRate: 24, frameStep: 2, dropLastFrame: true });
    expect(await f.call("status")).toMatchObject({
      projectFrameRate: 24,
      projectFrameStep: 2,
      projectDropLastFrame: true,
      canonicalTimelineTime: 1.25,
      liveDisplayTime: 0,
      isPlaybackActive: false,
      previewFrameCacheEnabled: false,
      frameCacheMaxGb: 8,
    });
  });

  it("reads the editor's state without rendering, the preview by its pixels' digest", async () => {
    const f = methodsFixture();
    const state = (await f.call("get_editor_state")) as Params;
    const digest = [...new Uint8Array(await crypto.subtle.digest("SHA-256", new Uint8ClampedArray(8).fill(7)))].map((b) => b.toString(16).padStart(2, "0")).join("");
    expect(state).toMatchObject({
      project: { path: null, name: "Poster", animationId: null, dirty: false },
      preview: { pixelIdentityAvailable: true, pixelSha256: digest, width: 2, height: 1, scale: 0.5, paintSeq: 4, nativePresentActive: false },
      transport: { previewMode: "still", time: 1.25, displayTime: 0, playing: false, loop: true },
      selection: { layerIds: [], audioInputId: null },
      viewMode: "off",
      errors: [{ title: "Render failed", detail: "x", severity: "error" }],
    });
    expect(f.rendered).toEqual([]);
    f.hidePreview();
    expect(((await f.call("get_editor_state")) as { preview: Params }).preview).toMatchObject({ pixelIdentityAvailable: false, pixelSha256: null, width: null });
  });

  it.each([
    [{}, { format: "mp4", codec: "h264", quality: 85, resolution: [4, 2], frameRate: 30 }],
    [{ format: "webm", codec: "h264", quality: 101, resolutionScale: 50, frameRate: 24 }, { format: "webm", codec: "vp9", quality: 100, resolution: [2, 1], frameRate: 24 }],
    [{ format: "mov", codec: "prores", audioChoice: "none" }, { format: "mov", codec: "prores" }],
  ])("exports the animation for %j as %j", async (params, expected) => {
    const f = methodsFixture();
    await f.call("set_timeline", { duration: 2, frameRate: 30 });
    const done = (await f.call("export_animation_file", { ...params, basename: "clip" })) as Params;
    expect(done).toMatchObject({ ...expected, durationSeconds: 2 });
    expect(done.path).toBe(`/artifacts/clip.${String(done.format)}`);
    expect(f.exports).toEqual([expect.objectContaining({ ...expected, outputPath: done.path, keepFrames: false })]);
  });

  it.each([
    [{ frameRate: 0 }, "frameRate must be a positive number"],
    [{ audioChoice: "video" }, "Requested export audio is unavailable"],
  ])("refuses export_animation_file %j before it starts", async (params, fault) => {
    const f = methodsFixture();
    await expect(f.call("export_animation_file", {})).rejects.toBe("export_animation_file needs an active animation project");
    await f.call("set_timeline", { duration: 2 });
    await expect(f.call("export_animation_file", params)).rejects.toBe(fault);
    expect(f.exports).toEqual([]);
  });

  it("undoes an agent's edit through the same history", async () => {
    const f = methodsFixture();
    await f.call("add_effect", { endpointId: "pixel_sort" });
    const snapshot = (await f.call("undo")) as { items: unknown[]; stackItemCount: number };
    expect([snapshot.items, snapshot.stackItemCount]).toEqual([[], 0]);
    expect(((await f.call("redo")) as { stackItemCount: number }).stackItemCount).toBe(1);
  });
});

describe("automation revision", () => {
  it("counts replacements of the watched parts from installation on", () => {
    const $doc = atom({ items: [1], name: "a" });
    const revision = new AutomationRevision();
    $doc.set({ items: [2], name: "a" });
    revision.install([watched($doc, (d) => d.items)]);
    revision.install([watched($doc, (d) => d.items)]); // once only
    $doc.set({ ...$doc.get(), name: "b" });
    expect(revision.value).toBe(0);
    $doc.set({ ...$doc.get(), items: [3] });
    expect(revision.value).toBe(1);
  });
});

describe("AI control", () => {
  function controlFixture() {
    const steps: string[] = [];
    const handlers = new Map<string, (payload: unknown) => void>();
    const f = requestsFixture();
    const control = new AutomationControl({
      invoke: async (command, args = {}) => {
        steps.push(`${command} ${JSON.stringify(args)}`);
        if (command === "automation_control_reply") throw "CONTROL_STOPPED: Request is no longer pending";
        return null;
      },
      listen: (event, handler) => {
        steps.push(`listen ${event}`);
        handlers.set(event, handler as (payload: unknown) => void);
        return () => {
          steps.push(`unlisten ${event}`);
          handlers.delete(event);
        };
      },
      requests: f.requests,
      log: quietLog,
      warn: (text) => steps.push(`warn ${text}`),
    });
    return { steps, handlers, control };
  }

  it("listens before it tells the server, and stops listening before it tells it off", async () => {
    const c = controlFixture();
    await c.control.set(true);
    expect(c.steps).toEqual([
      "listen quorvane:automation-request",
      "listen quorvane:mcp-stop",
      "listen animation:progress",
      'set_automation_control_enabled {"enabled":true}',
    ]);
    c.steps.length = 0;
    await c.control.set(false);
    expect(c.steps).toEqual([
      "unlisten quorvane:automation-request",
      "unlisten quorvane:mcp-stop",
      "unlisten animation:progress",
      'set_automation_control_enabled {"enabled":false}',
    ]);
  });

  it("answers each forwarded request and goes on when the answer is no longer wanted", async () => {
    const c = controlFixture();
    await c.control.set(true);
    c.handlers.get("quorvane:automation-request")!(request("status"));
    c.handlers.get("quorvane:automation-request")!(request("count"));
    await flush();
    await flush();
    const replies = c.steps.filter((s) => s.startsWith("automation_control_reply"));
    expect(replies).toEqual([
      'automation_control_reply {"requestId":"r-status","result":{"method":"status","revision":0},"error":null}',
      'automation_control_reply {"requestId":"r-count","result":{"value":7,"revision":0},"error":null}',
    ]);
  });
});

describe("creative documents", () => {
  const effect = (id: string, extra: Record<string, unknown> = {}) => ({ id, kind: "effect", type: "filter", parameters: {}, ...extra });
  const animation = (extra: Record<string, unknown> = {}) => ({
    duration: 10,
    frameRate: 30,
    tracks: [{ id: "t1", effectId: "a", parameterPath: "parameters.amount", keyframes: [{ id: "k1", timestamp: 0 }, { id: "k2", timestamp: 2, presetInstanceId: "r1" }] }],
    presetInstances: [{ id: "r1", type: "wave", trackId: "t1", startTime: 0, endTime: 5 }],
    ...extra,
  });
  const doc = (over: Partial<CreativeDocument> = {}): CreativeDocument => ({ name: "Comp", items: [effect("a")], animation: animation() as never, controlBindings: [], ...over });
  const manyNodes = Array.from({ length: 4097 }, (_, i) => effect(`n${i}`));
  const track = (extra: Record<string, unknown>) => ({ id: "t1", effectId: "a", parameterPath: "amount", keyframes: [], ...extra });

  it.each([
    ["a valid document", doc(), null],
    ["no timeline", doc({ animation: null }), null],
    ["a blank name", doc({ name: "  " }), "Choose a composition name (1–256 characters)"],
    ["a name of 257 characters", doc({ name: "n".repeat(257) }), "Choose a composition name (1–256 characters)"],
    ["a repeated id inside a mask", doc({ items: [effect("a", { mask: { id: "m", children: [effect("a")] } })] }), "Duplicate or empty creative node id: a"],
    ["an empty id in a group", doc({ items: [effect("a"), { id: "g", kind: "group", children: [effect("")] }] }), "Duplicate or empty creative node id: "],
    ["4097 nodes", doc({ items: manyNodes, animation: null }), "Composition exceeds 4096 nodes"],
    ["a mapping to a missing node", doc({ controlBindings: [{ id: "b", target: { kind: "parameter", effectId: "zz" } }] }), "Control mapping target is unavailable"],
    ["a frame rate of 241", doc({ animation: animation({ frameRate: 241 }) as never }), "Invalid animation timing"],
    ["a frame step of 1.5", doc({ animation: animation({ frameStep: 1.5 }) as never }), "Invalid animation timing"],
    ["a keyframe id reused by a region", doc({ animation: animation({ presetInstances: [{ id: "k1", type: "wave", trackId: "t1", startTime: 0, endTime: 1 }] }) as never }), "Duplicate or empty animation id: k1"],
    ["a track on a missing node", doc({ animation: animation({ tracks: [track({ effectId: "zz" })], presetInstances: [] }) as never }), "Animation target is unavailable: zz"],
    ["a __proto__ segment", doc({ animation: animation({ tracks: [track({ parameterPath: "parameters.__proto__.x" })], presetInstances: [] }) as never }), "Invalid animation parameter path"],
    ["two tracks on one target", doc({ animation: animation({ tracks: [track({}), track({ id: "t2" })], presetInstances: [] }) as never }), "Duplicate animation track target"],
    ["keyframes out of order", doc({ animation: animation({ tracks: [track({ keyframes: [{ id: "k1", timestamp: 3 }, { id: "k2", timestamp: 1 }] })], presetInstances: [] }) as never }), "Keyframe times must be bounded and ordered"],
    ["a region on a missing track", doc({ animation: animation({ presetInstances: [{ id: "r1", type: "wave", trackId: "tx", startTime: 0, endTime: 1 }] }) as never }), "Animation region track is unavailable"],
    ["a region that ends before it starts", doc({ animation: animation({ presetInstances: [{ id: "r1", type: "wave", trackId: "t1", startTime: 2, endTime: 2 }] }) as never }), "Invalid animation region"],
    ["a range with min above max", doc({ animation: animation({ presetInstances: [{ id: "r1", type: "wave", trackId: "t1", startTime: 0, endTime: 1, parameterRange: { min: 2, max: 1 } }] }) as never }), "Invalid animation parameter range"],
    ["a keyframe owned by a region of no track of its", doc({ animation: animation({ presetInstances: [] }) as never }), "Keyframe region owner is unavailable or belongs to a different track"],
  ])("%s", (_what, candidate, fault) => {
    if (fault === null) expect(() => validateCreativeDocument(candidate)).not.toThrow();
    else expect(() => validateCreativeDocument(candidate)).toThrow(fault);
  });

  it("counts external input regions against their limit", () => {
    const regions = Array.from({ length: 257 }, (_, i) => ({ id: `r${i}`, type: i % 2 ? "midi-input" : "osc-input", trackId: "t1", startTime: 0, endTime: 1 }));
    const candidate = doc({ animation: animation({ tracks: [track({})], presetInstances: regions }) as never });
    expect(() => validateCreativeDocument(candidate)).toThrow("A project supports at most 256 external input regions.");
  });
});
