// Saving and opening projects from the page: the rules that need no backend as case tables,
// then the flows through a fake backend as the booted editor runs them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, settle, type Call, type FakeBackend } from "./fake_backend";
import { binaryAnswer, frameBytes, imageBytes } from "./fake_frames";
import type { EffectItem, StackItem } from "../src/document/tree";
import { normaliseItems, projectRecordProblems, recentProjects, RETIRED_REACTION_DIFFUSION_KEYS, saveMode, saveTarget } from "../src/project/rules";
import { restoreAnimation } from "../src/project/animation_restore";
import { OWNERSHIP_DIFFERS, SOURCE_REPLACED, SourceFence, TRANSITION_RUNNING } from "../src/project/source_fence";

describe("project rules", () => {
  it("always saves to a .qorvex file", () => {
    const cases: [string, string][] = [
      ["/work/sea.png", "/work/sea.qorvex"],
      ["/work/Sea.QORVEX", "/work/Sea.QORVEX"],
      ["/work/notes", "/work/notes.qorvex"],
      ["/work/.hidden", "/work/.hidden.qorvex"],
      ["/work.d/plain", "/work.d/plain.qorvex"],
      ["/work/a.b.c", "/work/a.b.qorvex"],
    ];
    for (const [given, saved] of cases) expect(saveTarget(given), given).toBe(saved);
  });

  it("takes the media mode given, else the primary media's, else relative", () => {
    const record = (referenceType: string) => ({ media: { primary: { referenceType } } });
    expect(saveMode(null)).toBe("relative");
    expect(saveMode(record("embedded"))).toBe("embedded");
    expect(saveMode(record("filepath"), "relative")).toBe("relative");
    expect(saveMode(record("other"))).toBe("relative");
  });

  it("names everything an opened record lacks", () => {
    const full = { version: "1.0.0", id: "p", name: "n", media: { primary: {} }, canvas: {}, items: [], animation: {} };
    expect(projectRecordProblems(full)).toEqual([]);
    expect(projectRecordProblems({ ...full, name: "  ", items: {} })).toEqual(["Project name is required", "Effect stack items must be an array"]);
    expect(projectRecordProblems({})).toEqual([
      "Project version is missing",
      "Project ID is missing",
      "Project name is required",
      "Primary media asset is missing",
      "Canvas settings are missing",
      "Effect stack items must be an array",
      "Animation settings are missing",
    ]);
  });

  it("keeps only project entries of the recent list, without their extension, numbered as the backend numbers them", () => {
    const entries = [
      { path: "/a.qorvex", name: "a.QORVEX", thumbnail: "t", last_opened: 5, width: 3, height: 2, kind: "project" },
      { path: "/b.png", name: "b.png", thumbnail: "", last_opened: 4, width: 1, height: 1, kind: "image" },
      { path: "/c.qorvex", name: "c.qorvex", thumbnail: "", last_opened: 3, width: 1, height: 1 },
      { path: "/d.qorvex", name: "d.qorvex", thumbnail: "", last_opened: 2, width: 1, height: 1, kind: "project" },
    ];
    expect(recentProjects(entries)).toEqual([
      { index: 0, path: "/a.qorvex", name: "a", thumbnail: "t", lastOpened: 5, width: 3, height: 2 },
      { index: 1, path: "/d.qorvex", name: "d", thumbnail: "", lastOpened: 2, width: 1, height: 1 },
    ]);
    expect(recentProjects(null)).toEqual([]);
  });
});

const RECORD = {
  version: "1.0.0",
  id: "project-1",
  name: "Sea study",
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
  media: { primary: { type: "image", referenceType: "relative", path: "sea.png", filename: "sea.png", mimeType: "image/png", dimensions: { width: 4, height: 2 } } },
  canvas: {},
  items: [{ kind: "effect", id: "fx-1", name: "Bit plane", type: "bit_plane", enabled: true, order: 0, parameters: { plane: 3 } }],
  animation: { enabled: false },
};

let backend: FakeBackend;

beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => ({ getContextAttributes: () => ({ colorSpace: "display-p3" }), putImageData() {} }) as never,
  );
  backend.on("load_image", () => binaryAnswer(imageBytes(4, 2)));
  backend.on("import_asset_path", () => ({ assetId: "asset-1", filename: "sea.png", mime: "image/png", width: 4, height: 2 }));
  backend.on("render_effect_stack", () => binaryAnswer(frameBytes({ width: 4, height: 2, colorSpace: 1, generation: 1 })));
  backend.on("create_new_project", (call) => ({ ...RECORD, name: (call.body as { name: string }).name, items: [], media: { primary: {} } }));
  backend.on("create_filepath_media_asset", () => RECORD.media.primary);
  backend.on("save_project", (call) => (call.body as { path: string }).path);
  backend.on("get_recent_files", () => []);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const args = (call: Call) => call.body as Record<string, unknown>;
const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`);

async function boot(opened: string[] = []) {
  backend.on("drain_pending_document_opens", () => opened.splice(0));
  window.__QV_OS__ = { type: "linux" };
  // The legal terms were accepted before, so the consent gate does not hold the commands.
  localStorage.setItem("quorvane-settings", JSON.stringify({ legalConsentAcceptedVersion: "2026-10-27" }));
  const { boot } = await import("../src/boot");
  await boot(document.getElementById("root")!);
  await settle();
  const { services } = await import("../src/services");
  const project = await import("../src/project/project_actions");
  return { services, project };
}

describe("saving a project", () => {
  it("asks for a name on the first save, writes a .qorvex file and is clean afterwards", async () => {
    const { services, project } = await boot(["/pictures/sea.png"]);
    backend.on("plugin:dialog|save", () => "/work/Sea study.png");
    services.editor.commit({ ...services.editor.document, name: "changed" }, "Rename");
    expect(services.editor.$dirty.get()).toBe(true);

    const saving = services.commands.run("project.save");
    await settle();
    const name = byTestId("save-project-name") as HTMLInputElement;
    expect(name.value).toBe("sea");
    name.value = "Sea study";
    name.dispatchEvent(new Event("input", { bubbles: true }));
    await settle();
    (byTestId("save-project-submit") as HTMLButtonElement).click();
    await settle();
    await saving;

    expect(backend.callsOf("plugin:dialog|save").map(args)[0]).toMatchObject({ defaultPath: "Sea study.qorvex" });
    const [save] = backend.callsOf("save_project").map(args);
    expect(save.path).toBe("/work/Sea study.qorvex");
    expect(save.project).toMatchObject({ name: "Sea study", media: { primary: RECORD.media.primary }, items: services.editor.document.items });
    expect(backend.callsOf("create_filepath_media_asset").map(args)).toEqual([{ path: "/pictures/sea.png", projectPath: "/work/Sea study.qorvex", useRelative: true }]);
    expect(backend.callsOf("add_recent_project").map(args)).toEqual([{ path: "/work/Sea study.qorvex", thumbnail: null }]);
    expect(services.editor.$dirty.get()).toBe(false);
    expect(project.$project.get().projectPath).toBe("/work/Sea study.qorvex");
    expect(byTestId("save-project-dialog")).toBeNull();

    // A saved project is written again in place, without a dialog.
    services.editor.commit({ ...services.editor.document, name: "again" }, "Rename");
    expect(await services.commands.run("project.save")).toBe(true);
    expect(backend.callsOf("save_project")).toHaveLength(2);
    expect(backend.callsOf("plugin:dialog|save")).toHaveLength(1);
  });

  it("keeps the document and its dirty flag when the save fails, and a cancelled dialog writes nothing", async () => {
    const { services, project } = await boot(["/pictures/sea.png"]);
    services.editor.commit({ ...services.editor.document, name: "changed" }, "Rename");
    backend.on("plugin:dialog|save", () => null);
    expect(await project.saveProjectAs({ name: "x" })).toBe(false);
    backend.on("plugin:dialog|save", () => "/work/x.qorvex");
    backend.on("save_project", () => errorAnswer("Failed to write project file: disk full"));
    expect(await project.saveProjectAs({ name: "x" })).toBe(false);
    expect(services.editor.$dirty.get()).toBe(true);
    expect(project.$project.get()).toMatchObject({ projectPath: null, isLoading: false, error: "Failed to write project file: disk full" });
    await settle();
    expect(byTestId("error-banner")?.textContent).toContain("Project save failed");
  });
});

describe("opening a project", () => {
  it("restores the stack and finds the picture beside the project file", async () => {
    backend.on("load_project", () => RECORD);
    backend.on("resolve_media_path", () => "/work/sea.png");
    const { services, project } = await boot(["/work/Sea study.qorvex"]);
    expect(backend.callsOf("load_project").map(args)).toEqual([{ path: "/work/Sea study.qorvex" }]);
    expect(backend.callsOf("resolve_media_path").map(args)).toEqual([{ media: RECORD.media.primary, projectPath: "/work/Sea study.qorvex" }]);
    expect(backend.callsOf("load_image").map(args)).toEqual([{ path: "/work/sea.png" }]);
    expect(services.editor.document.items).toEqual(RECORD.items);
    expect(services.editor.document.name).toBe("Sea study");
    expect(services.editor.$historyState.get().canUndo).toBe(false);
    expect(project.$project.get()).toMatchObject({ projectPath: "/work/Sea study.qorvex", error: null });
    expect(backend.callsOf("render_effect_stack").at(-1)!.body).toMatchObject({ items: RECORD.items });
    expect(backend.callsOf("add_recent_project").map(args)).toEqual([{ path: "/work/Sea study.qorvex", thumbnail: null }]);
  });

  it("stands a transparent canvas in for a missing picture and refuses incomplete records", async () => {
    backend.on("load_project", () => RECORD);
    backend.on("resolve_media_path", () => "/gone/sea.png");
    backend.on("load_image", () => errorAnswer("Failed to open image: No such file"));
    const { services, project } = await boot(["/work/Sea study.qorvex"]);
    expect(backend.callsOf("create_blank_canvas").map(args)).toEqual([{ width: 4, height: 2 }]);
    expect(services.editor.document.items).toEqual(RECORD.items);
    expect(services.editor.document.source).toEqual({ kind: "blank" });

    backend.on("load_project", () => ({ ...RECORD, id: "", canvas: null }));
    expect(await project.loadProject("/work/broken.qorvex")).toBe(false);
    expect(project.$project.get().error).toBe("Invalid project: Project ID is missing, Canvas settings are missing");
    expect(services.editor.document.items).toEqual([]);
    expect(backend.callsOf("close_current_project")).toHaveLength(1);
    await settle();
    expect(byTestId("error-banner")?.textContent).toContain("Failed to load project");
  });
});

describe("a project from a video", () => {
  const META = { displayWidth: 4, displayHeight: 2, avgFrameRate: 25, nbFrames: 50, durationSecs: 2 };

  it("saves the clip as the primary media in each mode, trims included, and reopens it under the base video", async () => {
    backend.on("import_video_source", () => ({ videoId: "video-7", meta: META }));
    backend.on("decode_video_frame", () => binaryAnswer(imageBytes(4, 2)));
    backend.on("create_media_path_reference", (call) => ({ referenceType: args(call).useRelative ? "relative" : "filepath", path: args(call).useRelative ? "../clips/walk.mov" : "/clips/walk.mov", filename: "walk.mov" }));
    const { services, project } = await boot(["/clips/walk.mov"]);
    const base = services.editor.document.items[0] as EffectItem;
    services.editor.commit({ ...services.editor.document, items: [{ ...base, parameters: { ...base.parameters, trimInFrame: 5, trimOutFrame: 40 } } as StackItem] }, "Trim");
    const clip = { type: "video", filename: "walk.mov", mimeType: "video/quicktime", dimensions: { width: 4, height: 2 }, duration: 2, frameRate: 25, trimIn: 5, trimOut: 40 };
    const modes: [string, object][] = [
      ["relative", { referenceType: "relative", path: "../clips/walk.mov" }],
      ["filepath", { referenceType: "filepath", path: "/clips/walk.mov" }],
      ["embedded", { referenceType: "embedded", path: "/clips/walk.mov" }], // the archive writer stores the file
    ];
    for (const [mode, reference] of modes) {
      expect(await project.saveProject({ path: "/work/walk.qorvex", mediaReferenceType: mode as "relative" })).toBe(true);
      expect(args(backend.callsOf("save_project").at(-1)!).project, mode).toMatchObject({ media: { primary: { ...clip, ...reference } } });
    }
    expect(backend.callsOf("create_media_path_reference").map(args)).toEqual([
      { path: "/clips/walk.mov", projectPath: "/work/walk.qorvex", useRelative: true },
      { path: "/clips/walk.mov", projectPath: "/work/walk.qorvex", useRelative: false },
    ]);
    expect(backend.callsOf("create_filepath_media_asset")).toEqual([]);

    // Reopened: a blank canvas of the saved size under the clip registered again, no picture read.
    const saved = args(backend.callsOf("save_project")[0]).project as typeof RECORD;
    backend.on("load_project", () => ({ ...saved, items: [{ ...base, parameters: { ...base.parameters, videoPath: "/clips/walk.mov" } }] }));
    backend.on("import_video_layer", () => ({ videoId: "video-8", meta: META }));
    backend.calls.length = 0;
    expect(await project.loadProject("/work/walk.qorvex")).toBe(true);
    expect(backend.callsOf("create_blank_canvas").map(args)).toEqual([{ width: 4, height: 2, colorSpace: "display-p3" }]);
    expect(backend.callsOf("load_image")).toEqual([]);
    expect(backend.callsOf("resolve_media_path")).toEqual([]);
    expect(backend.callsOf("import_video_layer").map(args)).toEqual([{ path: "/clips/walk.mov" }]);
    expect(services.editor.document.source).toEqual({ kind: "blank" });
    expect(services.editor.document.items[0]).toMatchObject({ locked: true, parameters: { videoId: "video-8" } });
    await settle();
    expect(byTestId("error-banner")).toBeNull();

    // A video record without a size cannot give the canvas one.
    backend.on("load_project", () => ({ ...saved, media: { primary: { ...clip, referenceType: "filepath", path: "/clips/walk.mov", dimensions: { width: 0, height: 0 } } } }));
    expect(await project.loadProject("/work/walk.qorvex")).toBe(false);
    expect(project.$project.get().error).toContain("Video project missing dimensions");
  });
});

describe("the source transition fence", () => {
  it("runs one transition at a time and makes renders of either side of it stale", () => {
    const fence = new SourceFence();
    const before = fence.current;
    expect(fence.isCurrent(before)).toBe(true);
    const end = fence.begin();
    expect(() => fence.begin()).toThrow(TRANSITION_RUNNING);
    const during = fence.current;
    expect(fence.isCurrent(during)).toBe(false); // nothing renders while the picture is replaced
    expect(() => fence.check(before)).toThrow(SOURCE_REPLACED);
    fence.assertOwner(end);
    end();
    end(); // a second call does nothing
    expect(fence.current).toBe(before + 2);
    expect([before, during].map((g) => fence.isCurrent(g))).toEqual([false, false]);
    expect(() => fence.assertOwner(end)).toThrow(OWNERSHIP_DIFFERS);
    const next = fence.begin();
    expect(() => fence.assertOwner(end)).toThrow(OWNERSHIP_DIFFERS); // an earlier transition's end owns nothing
    end();
    expect(fence.running).toBe(true);
    next();
    expect(fence.running).toBe(false);
  });

  it("waits for the old picture's render, drops its frame and refuses a second open meanwhile", async () => {
    const { services, project } = await boot(["/pictures/sea.png"]);
    let finishStale: () => void = () => {};
    backend.on("render_effect_stack", () => new Promise((resolve) => (finishStale = () => resolve(binaryAnswer(frameBytes({ width: 4, height: 2, colorSpace: 1, generation: 7 }))))));
    services.editor.commit({ ...services.editor.document, name: "edited" }, "Rename");
    services.editor.markClean();
    void services.render.request();
    await settle();
    let answer: (record: unknown) => void = () => {};
    backend.on("load_project", () => new Promise((resolve) => (answer = resolve)));
    backend.on("resolve_media_path", () => "/work/sea.png");
    const opening = project.loadProject("/work/Sea study.qorvex");
    await settle();
    expect(backend.callsOf("load_project")).toHaveLength(0); // the old picture's render still runs
    expect(await project.loadProject("/work/other.qorvex")).toBe(false);
    await settle();
    expect(byTestId("error-banner")?.textContent).toContain(TRANSITION_RUNNING);

    backend.on("render_effect_stack", () => binaryAnswer(frameBytes({ width: 4, height: 2, colorSpace: 1, generation: 1 })));
    const shown: number[] = [];
    services.render.$frame.listen((frame) => frame && shown.push(frame.generation));
    finishStale();
    await settle();
    expect(shown).not.toContain(7);
    expect(backend.callsOf("load_project").map(args)).toEqual([{ path: "/work/Sea study.qorvex" }]);
    answer(RECORD);
    expect(await opening).toBe(true);
    expect(services.render.$frame.get()).toMatchObject({ command: "render_effect_stack", generation: 1 });
    expect(services.sourceFence.running).toBe(false);
  });
});

describe("the animation of a project", () => {
  it("opens with its tracks and preview mode, and a save writes them back", async () => {
    const timeline = {
      id: "project-a", name: "a", duration: 2, frameRate: 30, frameStep: 1, createdAt: "", updatedAt: "", presetInstances: [],
      tracks: [{ id: "t-1", effectId: "fx-1", parameterPath: "plane", keyframes: [{ id: "k-2", timestamp: 1, value: 6, interpolation: "linear" }, { id: "k-1", timestamp: 0, value: 1, interpolation: "linear" }] }],
    };
    backend.on("load_project", () => ({ ...RECORD, animation: { enabled: true, previewMode: "animation", project: timeline } }));
    backend.on("resolve_media_path", () => "/work/sea.png");
    const { services, project } = await boot(["/work/Sea study.qorvex"]);
    expect(services.timeline.$previewMode.get()).toBe("animation");
    expect(services.editor.document.animation!.tracks[0].keyframes.map((k) => k.id)).toEqual(["k-1", "k-2"]);

    expect(await project.saveProject()).toBe(true);
    const [save] = backend.callsOf("save_project").map(args);
    expect((save.project as { animation: unknown }).animation).toEqual({ enabled: true, previewMode: "animation", project: services.editor.document.animation });
  });
});

describe("opening a recent project from the start screen", () => {
  const listed = [
    { path: "/work/old.qorvex", name: "old.qorvex", thumbnail: "", last_opened: 2, width: 4, height: 2, kind: "project" },
    { path: "/work/Sea study.qorvex", name: "Sea study.qorvex", thumbnail: "", last_opened: 1, width: 4, height: 2, kind: "project" },
  ];

  it("has the backend grant the entry it lists, then opens the path the backend answers", async () => {
    backend.on("get_recent_files", () => listed);
    backend.on("grant_recent_project", (call) => (call.body as { path: string }).path);
    backend.on("load_project", () => RECORD);
    backend.on("resolve_media_path", () => "/work/sea.png");
    const { services } = await boot();
    const tracked = vi.spyOn(services.analytics, "track");
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="recent-projects"] .recent-open')];
    expect(buttons.map((b) => b.textContent)).toEqual(["old", "Sea study"]);
    buttons[1].click();
    await settle();
    expect(backend.callsOf("grant_recent_project").map(args)).toEqual([{ index: 1, path: "/work/Sea study.qorvex" }]);
    expect(backend.callsOf("load_project").map(args)).toEqual([{ path: "/work/Sea study.qorvex" }]);
    expect(services.editor.document.items).toEqual(RECORD.items);
    expect(tracked.mock.calls).toEqual([["project_opened", { origin: "project", initiated_by: "user" }]]);
  });

  it("opens nothing when the backend no longer lists the entry, and shows the list again", async () => {
    backend.on("get_recent_files", () => listed);
    backend.on("grant_recent_project", () => errorAnswer("The recent project is no longer listed: /work/old.qorvex"));
    const { project } = await boot();
    backend.on("get_recent_files", () => listed.slice(1));
    expect(await project.openRecentProject(project.$recentProjects.get()[0])).toBe(false);
    await settle();
    expect(backend.callsOf("load_project")).toHaveLength(0);
    expect(byTestId("error-banner")?.textContent).toContain("Failed to load project");
    expect(project.$recentProjects.get().map((e) => e.path)).toEqual(["/work/Sea study.qorvex"]);
  });
});

describe("normalising an opened stack", () => {
  it("fills parameters the record lacks with catalogue defaults, in groups too, keeping stored ones", async () => {
    const older = { kind: "effect", id: "fx-2", name: "Planes", type: "data_corruption", enabled: true, order: 0, parameters: { effectType: "bit_plane", plane: 3 } };
    const group = { kind: "group", id: "g-1", name: "Group", enabled: true, order: 1, children: [older], collapsed: false, selfContained: false, resolutionSource: "auto" };
    backend.on("load_project", () => ({ ...RECORD, items: [RECORD.items[0], group] }));
    backend.on("resolve_media_path", () => "/work/sea.png");
    const { services } = await boot(["/work/Sea study.qorvex"]);
    const items = services.editor.document.items as unknown as { parameters?: object; children?: { parameters: object }[] }[];
    expect(items[0].parameters).toEqual({ plane: 3 }); // no page entry: left as it is
    expect(items[1].children![0].parameters).toEqual({ effectType: "bit_plane", bitPlaneMode: "slice", plane: 3 });
  });

  it("brings older effects to today's form: output kinds, catalogue names, retired keys, split feathers", () => {
    const effect = (type: string, parameters: object, name = "Layer") => ({ kind: "effect", id: `fx-${type}`, name, type, enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters }) as unknown as StackItem;
    const retired = Object.fromEntries(RETIRED_REACTION_DIFFUSION_KEYS.map((key) => [key, 1]));
    const cases: [StackItem, { name?: string; has?: object; lacks?: string[] }][] = [
      [effect("ai_image", { outputKind: "video" }, "AI Generate"), { name: "AI Image", has: { outputKind: "image" } }],
      [effect("ai_video", {}), { name: "Layer", has: { outputKind: "video" } }],
      [effect("reaction_diffusion", { ...retired, feed: 0.05 }), { has: { feed: 0.05 }, lacks: [...RETIRED_REACTION_DIFFUSION_KEYS] }],
      [effect("pixel_stretch", { feather: 5, featherUnit: "px" }), { has: { startFeather: 5, endFeather: 5, startFeatherUnit: "px", endFeatherUnit: "px" } }],
      [effect("pixel_stretch", {}), { has: { startFeather: 0, endFeather: 0, startFeatherUnit: "%", endFeatherUnit: "%" } }],
      [effect("pixel_stretch", { feather: 5, startFeather: 2 }), { has: { startFeather: 2 }, lacks: ["endFeatherUnit"] }],
    ];
    for (const [item, want] of cases) {
      const [out] = normaliseItems([item]) as unknown as { name: string; parameters: { [key: string]: unknown } }[];
      if (want.name) expect(out.name).toBe(want.name);
      expect(out.parameters).toMatchObject(want.has ?? {});
      for (const key of want.lacks ?? []) expect(out.parameters).not.toHaveProperty(key);
    }
    // Inside a layer's mask too.
    const masked = { ...effect("image", {}), mask: { id: "m", children: [effect("pixel_stretch", { feather: 5 })], interpretation: "luminance", invert: false, disabled: false } } as unknown as StackItem;
    const [out] = normaliseItems([masked]);
    expect(out.mask?.children[0]).toMatchObject({ parameters: { startFeather: 5, endFeather: 5 } });
  });
});

describe("restoring an opened animation", () => {
  const layer = (id: string, type: string) => ({ kind: "effect", id, name: id, type, enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: {} });
  const knob = (id: string, targets: object[]) => ({ id, label: id, control: { kind: "float", min: 0, max: 1, step: 0.1 }, value: 1, targets });
  const param = (childEffectId: string, parameterPath: string) => ({ kind: "param", childEffectId, parameterPath, scale: 1, offset: 0 });
  const region = (instanceId: string) => ({ kind: "presetParam", instanceId, paramName: "speed", scale: 1, offset: 0 });
  const macroGroup = {
    kind: "group", id: "g", name: "Macro", enabled: true, order: 0, blendMode: "normal", opacity: 1, collapsed: false, selfContained: false, resolutionSource: "auto",
    children: [layer("rd", "reaction_diffusion"), layer("blur", "gaussian_blur")],
    macro: { isMacro: true, provenance: { presetName: "p" }, surfaced: [knob("k1", [param("rd", "kernelGrowth"), param("rd", "feed"), param("blur", "kernelScale")]), knob("k2", [region("r-gone"), region("r-kept")])] },
  } as unknown as StackItem;
  const key = (id: string, timestamp: number) => ({ id, timestamp, value: 1, interpolation: "linear" });
  const track = (id: string, effectId: string, parameterPath: string, keyframes = [key(`${id}-k`, 0)]) => ({ id, effectId, parameterPath, keyframes });
  const project = {
    id: "project-1", name: "a", duration: 4, frameRate: 30, frameStep: 1, createdAt: "", updatedAt: "",
    tracks: [
      track("t-scale", "rd", "kernelScale"),
      track("t-steps", "rd", "kernelSteps.0"),
      track("t-feed", "rd", "feed", [key("late", 3), key("tie-a", 1), key("early", 0.5), key("tie-b", 1)]),
      track("t-blur", "blur", "kernelScale"),
    ],
    presetInstances: [{ id: "r-gone", trackId: "t-scale" }, { id: "r-kept", trackId: "t-feed" }],
  };

  it("drops the tracks, regions and macro targets of retired parameters and orders keyframes", () => {
    const out = restoreAnimation({ enabled: true, previewMode: "animation", project }, [macroGroup]);
    expect(out.project!.tracks.map((t) => t.id)).toEqual(["t-feed", "t-blur"]); // a blur parameter of the same name stays
    expect(out.project!.tracks[0].keyframes.map((k) => k.id)).toEqual(["early", "tie-a", "tie-b", "late"]);
    expect(out.project!.presetInstances).toEqual([{ id: "r-kept", trackId: "t-feed" }]);
    const surfaced = (out.items[0] as unknown as { macro: { surfaced: { targets: object[] }[] } }).macro.surfaced;
    expect(surfaced.map((k) => k.targets)).toEqual([[param("rd", "feed"), param("blur", "kernelScale")], [region("r-kept")]]);
    expect(out.project).toMatchObject({ duration: 4, frameRate: 30 });
  });

  it("takes the preview mode as stored, else from the animation switch", () => {
    const cases: [unknown, string][] = [
      [{ previewMode: "realtime", enabled: false }, "realtime"],
      [{ previewMode: "other", enabled: true }, "animation"],
      [{ enabled: true }, "animation"],
      [{ enabled: "yes" }, "still"],
      [undefined, "still"],
    ];
    for (const [animation, mode] of cases) expect(restoreAnimation(animation as never, []).previewMode, JSON.stringify(animation)).toBe(mode);
    // Without a timeline the retired parameters still lose their macro targets; region targets stay.
    const bare = restoreAnimation({ enabled: false, project: null }, [macroGroup]);
    expect(bare.project).toBeNull();
    const surfaced = (bare.items[0] as unknown as { macro: { surfaced: { targets: object[] }[] } }).macro.surfaced;
    expect(surfaced.map((k) => k.targets)).toEqual([[param("rd", "feed"), param("blur", "kernelScale")], [region("r-gone"), region("r-kept")]]);
  });
});

describe("opening an example from the start screen", () => {
  const EXAMPLE = {
    ...RECORD,
    id: "example-space",
    name: "Space",
    media: { primary: { type: "image", referenceType: "filepath", filename: "untitled", mimeType: "image/png", dimensions: { width: 8, height: 6 } } },
    canvas: { blankColorSpace: "srgb" },
  };
  const LISTED = [
    { id: "space-example", name: "Space", kind: "animation", description: "Liquid field", tags: ["procedural", "halation"], thumbnail: "data:image/jpeg;base64,AA==" },
    { id: "visualizer", name: "Visualizer", kind: "live", description: "Bars", tags: ["live"], thumbnail: null },
  ];
  const rows = () => [...document.querySelectorAll<HTMLButtonElement>('[data-testid="example-projects"] .example-open')];

  it("lists the examples by kind and says when a kind has none", async () => {
    backend.on("get_example_projects", () => [...LISTED, { id: "", name: "no id", kind: "live" }, { id: "x", name: "odd kind", kind: "3d" }]);
    await boot();
    expect(rows().map((r) => r.dataset.exampleId)).toEqual(["space-example", "visualizer"]);
    expect(rows()[0].textContent).toBe("EXSpaceLiquid fieldproceduralhalation");
    const filter = (label: string) => [...document.querySelectorAll<HTMLButtonElement>(".example-filter button")].find((b) => b.textContent === label)!;
    const cases: [string, string[]][] = [["Live", ["visualizer"]], ["Animation", ["space-example"]], ["Still", []], ["All", ["space-example", "visualizer"]]];
    for (const [label, ids] of cases) {
      filter(label).click();
      await settle();
      expect(rows().map((r) => r.dataset.exampleId), label).toEqual(ids);
      expect(byTestId("example-projects")?.textContent?.includes("No example projects in this category."), label).toBe(ids.length === 0);
    }
  });

  it("hides the section when the backend lists none or fails, and logs the failure", async () => {
    backend.on("get_example_projects", () => errorAnswer("broken"));
    const { services } = await boot();
    expect(byTestId("example-projects")).toBeNull();
    const { $exampleList } = await import("../src/project/examples");
    expect($exampleList.get()).toEqual({ examples: [], isLoading: false, error: "broken" });
    const logged = backend.callsOf("log_from_frontend").map((c) => (c.body as { record: unknown }).record);
    expect(logged).toContainEqual(expect.objectContaining({ level: "error", target: "quorvane::ui::examples", message: "failed to load example projects" }));
    expect(services.editor.document.items).toEqual([]);
  });

  it.each<[string, boolean, "discard" | "cancel" | null, boolean]>([
    ["a clean document opens at once", false, null, true],
    ["unsaved work discarded opens it", true, "discard", true],
    ["unsaved work kept opens nothing", true, "cancel", false],
  ])("opens the example by id as a new document: %s", async (_, dirty, answer, opens) => {
    backend.on("get_example_projects", () => LISTED);
    backend.on("load_example_project", () => EXAMPLE);
    const { services, project } = await boot();
    const tracked = vi.spyOn(services.analytics, "track");
    if (dirty) services.editor.commit({ ...services.editor.document, name: "unsaved" }, "Rename");
    rows()[0].click();
    await settle();
    if (answer) {
      expect(services.guard.$prompt.get()).not.toBeNull();
      services.guard.$prompt.get()!.answer(answer);
      await settle();
    }
    expect(backend.callsOf("load_example_project").map(args)).toEqual(opens ? [{ id: "space-example" }] : []);
    if (!opens) return;
    expect(backend.callsOf("create_blank_canvas").map(args)).toEqual([{ width: 8, height: 6, colorSpace: "srgb" }]);
    expect(services.editor.document.items).toEqual(EXAMPLE.items);
    expect(project.$project.get()).toMatchObject({ projectPath: null, isExample: true, error: null });
    expect(tracked.mock.calls.filter(([event]) => event === "project_opened")).toEqual([["project_opened", { origin: "example", initiated_by: "user" }]]);
    // An example is a safe copy: it joins no recent list and its first save asks for a place.
    expect(backend.callsOf("add_recent_project")).toHaveLength(0);
    backend.on("plugin:dialog|save", () => null);
    expect(await project.saveProject()).toBe(false);
    expect(backend.callsOf("plugin:dialog|save")).toHaveLength(1);
    expect(backend.callsOf("save_project")).toHaveLength(0);
  });

  it("a refused example leaves no document and tells why", async () => {
    backend.on("get_example_projects", () => LISTED);
    backend.on("load_example_project", () => errorAnswer("Unknown example project: space-example"));
    const { services, project } = await boot();
    expect(await project.loadExampleProject("space-example")).toBe("Unknown example project: space-example");
    expect(services.editor.document.items).toEqual([]);
    expect(project.$project.get()).toMatchObject({ currentProject: null, error: "Unknown example project: space-example" });
    await settle();
    expect(byTestId("error-banner")?.textContent).toContain("Failed to load project");
  });
});

describe("the control mappings of a project", () => {
  const binding = { id: "control-1", enabled: true, target: { kind: "parameter", effectId: "fx-1", parameterPath: "plane" }, range: { min: 0, max: 7, invert: false, discrete: true }, osc: { address: "/quorvane/controls/control-1" } };

  it("opens with its mappings and input settings and a save writes them back; what breaks the rules opens as none", async () => {
    backend.on("resolve_media_path", () => "/work/sea.png");
    const settings = { connected: true, enabled: false, midiDevice: { id: "3141", name: "Desk" }, oscPort: 9000 };
    const lists: [unknown, unknown[], unknown, unknown][] = [
      [[binding], [binding], settings, settings],
      [undefined, [], undefined, undefined],
      [[binding, { ...binding, id: "control-2" }], [], { connected: true, enabled: true }, undefined],
      [[binding], [binding], { ...settings, oscPort: 70000 }, undefined],
    ];
    for (const [stored, opened, storedSettings, openedSettings] of lists) {
      backend.on("load_project", () => ({ ...RECORD, ...(stored === undefined ? {} : { controlBindings: stored }), ...(storedSettings === undefined ? {} : { controlInput: storedSettings }) }));
      const { services, project } = await boot(["/work/Sea study.qorvex"]);
      expect(services.editor.document.controlBindings, JSON.stringify(stored)).toEqual(opened);
      expect(services.editor.document.controlInput, JSON.stringify(storedSettings)).toEqual(openedSettings);
      expect(await project.saveProject()).toBe(true);
      const save = backend.callsOf("save_project").map(args).at(-1)!;
      expect((save.project as { controlBindings: unknown }).controlBindings).toEqual(opened);
      expect((save.project as { controlInput?: unknown }).controlInput).toEqual(openedSettings);
      vi.resetModules();
    }
  });
});
