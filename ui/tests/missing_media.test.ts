// Missing media on the page: a project whose files moved opens with them listed, and locating
// one checks it, points every user (and every history snapshot) at it and looks for the others
// in the same folder.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, settle, type Call, type FakeBackend } from "./fake_backend";
import { binaryAnswer, frameBytes, imageBytes } from "./fake_frames";
import { collectSources, compareSaved } from "../src/project/missing_media";
import { createProject } from "../src/animation/records";

const LUT = { kind: "effect", id: "fx-lut", name: "Film look", type: "lut", enabled: true, order: 1, parameters: { preset: "custom", customPath: "/gone/look.cube" } };
const RECORD = {
  version: "1.0.0",
  id: "project-1",
  name: "Sea study",
  media: { primary: { type: "image", referenceType: "filepath", path: "/gone/sea.png", filename: "sea.png", checksum: "0123456789abcdef0123456789abcdef", dimensions: { width: 4, height: 2 } } },
  canvas: {},
  items: [{ kind: "effect", id: "fx-1", name: "Bit plane", type: "bit_plane", enabled: true, order: 0, parameters: { plane: 3 } }, LUT],
  animation: { enabled: false },
};

let backend: FakeBackend;
const args = (call: Call) => call.body as Record<string, unknown>;
const exists = new Set<string>();

beforeEach(() => {
  vi.resetModules();
  exists.clear();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => ({ getContextAttributes: () => ({ colorSpace: "display-p3" }), putImageData() {} }) as never,
  );
  backend.on("load_project", () => RECORD);
  backend.on("load_image", () => errorAnswer("Failed to open image: No such file"));
  backend.on("render_effect_stack", () => binaryAnswer(frameBytes({ width: 4, height: 2, colorSpace: 1, generation: 1 })));
  backend.on("get_recent_files", () => []);
  backend.on("inspect_project_media_paths", (call) =>
    (args(call).paths as string[]).map((path) => (exists.has(path) ? { path, available: true } : { path, available: false, error: "Cannot access media file: No such file or directory" })),
  );
  backend.on("validate_project_relink", (call) => ({ path: args(call).path, filename: "x", ...(args(call).kind === "image" ? { width: 4, height: 2 } : {}) }));
  backend.on("probe_cube_file", () => ({ size: 2 }));
  backend.on("commit_project_relink_image", () => binaryAnswer(imageBytes(4, 2)));
});

afterEach(async () => {
  await settle(); // renders and logs a relink started end before the console is restored
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function openMovedProject() {
  backend.on("drain_pending_document_opens", () => ["/work/Sea study.qorvex"].splice(0));
  window.__QV_OS__ = { type: "linux" };
  localStorage.setItem("quorvane-settings", JSON.stringify({ legalConsentAcceptedVersion: "2026-10-27" }));
  const { boot } = await import("../src/boot");
  await boot(document.getElementById("root")!);
  await settle();
  const { services } = await import("../src/services");
  const media = await import("../src/project/missing_media");
  return { services, media };
}

describe("missing media rules", () => {
  it("compares saved numbers within a ten-thousandth or 0.001", () => {
    const cases: [number, number, string | null][] = [
      [25, 25.002, null],
      [30000, 30002, null],
      [25, 25.01, "The selected file has a different frame rate (25.01; expected 25). Choose the original source to preserve the composition."],
      [0, 12, null], // nothing was saved
      [25, 0, "The frame rate is invalid; the saved source cannot be verified."],
      [NaN, 25, "The frame rate is invalid; the saved source cannot be verified."],
    ];
    for (const [expected, actual, text] of cases) expect(compareSaved("frame rate", expected, actual), `${expected} ${actual}`).toBe(text);
  });

  it("gathers one source per path with all its users", () => {
    const second = { ...LUT, id: "fx-lut2", name: "" };
    const items = [LUT, { kind: "group", id: "g", name: "Group", enabled: true, order: 1, children: [second] }] as never;
    expect(collectSources(items, "/gone/sea.png")).toEqual([
      { id: "/gone/sea.png", path: "/gone/sea.png", filename: "sea.png", kind: "image", owners: ["Primary source"], lutIds: [], videoIds: [], primary: true },
      { id: "/gone/look.cube", path: "/gone/look.cube", filename: "look.cube", kind: "lut", owners: ["Film look", "LUT layer"], lutIds: ["fx-lut", "fx-lut2"], videoIds: [], primary: false },
    ]);
  });
});

describe("relinking", () => {
  it("opens with the missing list, relinks the picture and finds the LUT beside it", async () => {
    const { services, media } = await openMovedProject();
    const state = media.$missingMedia.get();
    expect(state.open).toBe(true);
    expect(state.sources.map((s) => [s.filename, s.error])).toEqual([
      ["sea.png", "Cannot access media file: No such file or directory"],
      ["look.cube", "Cannot access media file: No such file or directory"],
    ]);
    expect(document.querySelector('[data-testid="missing-media-dialog"]')?.textContent).toContain("Primary source");
    services.editor.commit({ ...services.editor.document, name: "renamed" }, "Rename");

    exists.add("/new/sea.png").add("/new/look.cube");
    expect(await media.relinkSource("/gone/sea.png", "/new/sea.png")).toBe(true);
    expect(backend.callsOf("validate_project_relink").map(args).slice(-2)).toEqual([
      { path: "/new/sea.png", kind: "image", checksum: RECORD.media.primary.checksum },
      { path: "/new/look.cube", kind: "lut", checksum: null },
    ]);
    expect(backend.callsOf("commit_project_relink_image").map(args)).toEqual([{ path: "/new/sea.png", projectId: "project-1" }]);
    expect(backend.callsOf("probe_cube_file").map(args)).toEqual([{ path: "/new/look.cube" }]);
    expect(media.$missingMedia.get()).toMatchObject({ sources: [], isRelinking: false, error: null });
    const doc = services.editor.document;
    expect(doc.source).toEqual({ kind: "image", path: "/new/sea.png" });
    expect(doc.items[1]).toMatchObject({ parameters: { customPath: "/new/look.cube", customInfo: "look.cube" } });
    expect(services.editor.$dirty.get()).toBe(true);
    // Undoing past the relink keeps the new paths.
    expect(services.editor.undo()).toBe(true);
    expect(services.editor.document.name).not.toBe("renamed");
    expect(services.editor.document.source).toEqual({ kind: "image", path: "/new/sea.png" });
    expect(services.editor.document.items[1]).toMatchObject({ parameters: { customPath: "/new/look.cube" } });
  });

  it("refuses a file of another size and changes nothing", async () => {
    const { services, media } = await openMovedProject();
    backend.on("validate_project_relink", () => ({ filename: "sea.png", width: 5, height: 2 }));
    const before = services.editor.document;
    expect(await media.relinkSource("/gone/sea.png", "/other/sea.png")).toBe(false);
    expect(media.$missingMedia.get().error).toBe("The selected file has a different width (5; expected 4). Choose the original source to preserve the composition.");
    expect(media.$missingMedia.get().sources).toHaveLength(2);
    expect(services.editor.document).toBe(before);
    expect(backend.callsOf("commit_project_relink_image")).toHaveLength(0);
  });

  it("locates a picture through the dialog, which offers compressed drawings as well as SVGs", async () => {
    const { services, media } = await openMovedProject();
    backend.on("plugin:dialog|open", () => "/new/sea.svgz");
    expect(await media.relinkSource("/gone/sea.png")).toBe(true);
    const [dialog] = backend.callsOf("plugin:dialog|open").map(args);
    expect(dialog).toMatchObject({ title: "Locate sea.png", defaultPath: "/gone/sea.png" });
    expect((dialog.filters as { extensions: string[] }[])[0].extensions).toEqual(expect.arrayContaining(["svg", "svgz"]));
    expect(backend.callsOf("commit_project_relink_image").map(args)).toEqual([{ path: "/new/sea.svgz", projectId: "project-1" }]);
    expect(services.editor.document.source).toEqual({ kind: "image", path: "/new/sea.svgz" });
  });

  it("lists a picture restored in place until it is located", async () => {
    exists.add("/gone/sea.png");
    const { media } = await openMovedProject();
    expect(media.$missingMedia.get().sources.map((s) => [s.filename, s.error])).toEqual([
      ["sea.png", "The source file is available. Locate it to reload."],
      ["look.cube", "Cannot access media file: No such file or directory"],
    ]);
  });

  describe("a clip of video layers", () => {
    const clip = { sourceKind: "video", videoId: "video-old", videoPath: "/gone/walk.mp4", videoFilename: "walk.mp4", mediaFps: 25, frameCount: 50, assetWidth: 64, assetHeight: 36 };
    const layer = (id: string, name: string, extra: Record<string, unknown> = {}) => ({ kind: "effect", id, name, type: "image", enabled: true, order: 2, parameters: { ...clip, ...extra } });
    const facts = { displayWidth: 64, displayHeight: 36, avgFrameRate: 25, nbFrames: 50, nbFramesDerived: false, durationSecs: 2, hasAudio: true, videoCodec: "h264" };
    beforeEach(() => {
      exists.add("/gone/sea.png").add("/gone/look.cube").add("/new/walk.mp4");
      backend.on("load_project", () => ({ ...RECORD, items: [...RECORD.items, layer("walk-a", "Walk"), layer("walk-b", "", { trimInFrame: 10, trimOutFrame: 20 })] }));
      backend.on("validate_project_relink", (call) => ({ path: args(call).path, filename: "x", ...(args(call).kind === "video" ? { video: facts } : { width: 4, height: 2 }) }));
      backend.on("import_video_layer", (call) => (exists.has(args(call).path as string) ? { videoId: "video-9", meta: facts } : errorAnswer("Cannot read media file: No such file or directory")));
    });

    it("is one source for both layers; locating it registers the clip, decodes each trim's ends and repoints both", async () => {
      const { services, media } = await openMovedProject();
      expect(media.$missingMedia.get().sources.map((s) => [s.kind, s.owners, s.videoIds])).toEqual([
        ["image", ["Primary source"], []], // its load failed at open
        ["video", ["Walk", "Video layer"], ["walk-a", "walk-b"]],
      ]);
      services.editor.commit({ ...services.editor.document, name: "renamed" }, "Rename");
      expect(await media.relinkSource("/gone/walk.mp4", "/new/walk.mp4")).toBe(true);
      expect(backend.callsOf("validate_project_relink").map(args).at(-1)).toEqual({ path: "/new/walk.mp4", kind: "video", checksum: null });
      expect(backend.callsOf("validate_project_relink_video_frames").map(args)).toEqual([{ videoId: "video-9", frames: [0, 10, 19, 49] }]);
      const patched = { videoPath: "/new/walk.mp4", videoFilename: "walk.mp4", videoId: "video-9", mediaFps: 25, frameCount: 50, videoHasAudio: true, videoMetadata: facts };
      expect(services.editor.undo()).toBe(true); // undoing past the relink keeps the new clip
      const layers = services.editor.document.items.filter((i) => i.kind === "effect" && i.parameters.sourceKind === "video");
      expect(layers.map((l) => (l as { parameters: unknown }).parameters)).toEqual([expect.objectContaining(patched), expect.objectContaining({ ...patched, trimInFrame: 10 })]);
      expect(media.$missingMedia.get().sources.map((s) => s.kind)).toEqual(["image"]);
    });

    it("registers a present clip again on opening: its layers take this session's id in the opened state", async () => {
      exists.add("/gone/walk.mp4");
      const { services, media } = await openMovedProject();
      expect(backend.callsOf("import_video_layer").map(args)).toEqual([{ path: "/gone/walk.mp4" }]); // once for both layers
      const videoIds = () => services.editor.document.items.flatMap((i) => (i.kind === "effect" && i.parameters.sourceKind === "video" ? [i.parameters.videoId] : []));
      expect(videoIds()).toEqual(["video-9", "video-9"]);
      expect(services.editor.undo()).toBe(false); // no step holds the saved id
      expect(videoIds()).toEqual(["video-9", "video-9"]);
      expect(media.$missingMedia.get().sources.map((s) => s.kind)).toEqual(["image"]);
    });

    it("fails an embedded project whose clip cannot be opened", async () => {
      const embedded = { ...RECORD.media.primary, referenceType: "embedded" };
      backend.on("load_project", () => ({ ...RECORD, media: { primary: embedded }, items: [layer("walk-a", "Walk")] }));
      backend.on("extract_embedded_media", () => "/tmp/archive/sea.png");
      backend.on("load_image", () => binaryAnswer(imageBytes(4, 2)));
      const { services } = await openMovedProject();
      const { $project } = await import("../src/project/project_actions");
      expect($project.get().error).toBe("Embedded project video is corrupt or unavailable: Cannot read media file: No such file or directory");
      expect(services.editor.document.items).toEqual([]);
    });

    it.each([
      ["another frame rate", { avgFrameRate: 30 }, "The selected file has a different frame rate (30; expected 25). Choose the original source to preserve the composition."],
      ["no video stream", { nbFrames: 0 }, "The selected file has no usable video stream."],
      ["too short for a trim", { nbFrames: 15, nbFramesDerived: true }, "The selected video cannot cover a saved layer trim range."],
    ])("refuses a file with %s and changes nothing", async (_, change, text) => {
      const { services, media } = await openMovedProject();
      backend.on("validate_project_relink", () => ({ filename: "walk.mp4", video: { ...facts, ...change } }));
      const before = services.editor.document;
      expect(await media.relinkSource("/gone/walk.mp4", "/other/walk.mp4")).toBe(false);
      expect(media.$missingMedia.get().error).toBe(text);
      expect(services.editor.document).toBe(before);
      expect(backend.callsOf("import_video_layer").map(args)).toEqual([{ path: "/gone/walk.mp4" }]); // only the one at open
    });

    describe("the base video", () => {
      const base = { ...layer("base", "Base Video", { trimInFrame: 5, trimOutFrame: 40 }), order: 0, locked: true };
      const trimTrack = (value: unknown) => ({ id: "t-trim", effectId: "walk-b", parameterPath: "trimInFrame", keyframes: [{ id: "k1", timestamp: 0, value, interpolation: "linear" }, { id: "k2", timestamp: 1, value: 12, interpolation: "linear" }] });
      const openWithBase = (trimValue: unknown = 3) => {
        const project = { ...createProject("P", 4, 25), tracks: [trimTrack(trimValue)] };
        backend.on("load_project", () => ({ ...RECORD, items: [base, layer("walk-b", "", { trimInFrame: 10, trimOutFrame: 20 })], animation: { enabled: false, previewMode: "still", project } }));
        backend.on("decode_video_frame", () => binaryAnswer(imageBytes(64, 36)));
        return openMovedProject();
      };
      const layerOf = (services: { editor: { document: { items: readonly unknown[] } } }, id: string) =>
        (services.editor.document.items as { id: string; parameters: Record<string, unknown> }[]).find((i) => i.id === id)!;

      it("is the primary's clip: located, its frame at the trim-in is shown and every trim end, and an animated trim's whole clip, decodes", async () => {
        const { services, media } = await openWithBase();
        const source = media.$missingMedia.get().sources.find((s) => s.kind === "video");
        expect(source).toMatchObject({ owners: ["Primary source", "Video layer"], videoIds: ["base", "walk-b"], primaryOwnerId: "base" });
        expect(await media.relinkSource("/gone/walk.mp4", "/new/walk.mp4")).toBe(true);
        expect(backend.callsOf("decode_video_frame").map(args)).toEqual([{ videoId: "video-9", frame: 5 }]);
        expect(backend.callsOf("validate_project_relink_video_frames").map(args)).toEqual([{ videoId: "video-9", frames: [0, 5, 10, 19, 39, 49] }]);
        expect(layerOf(services, "base").parameters).toMatchObject({ videoPath: "/new/walk.mp4", videoId: "video-9", trimInFrame: 5 });
        expect(backend.callsOf("commit_project_relink_image")).toHaveLength(0);
      });

      type Services = Awaited<ReturnType<typeof openMovedProject>>["services"];
      const setTrim = (services: Services, id: string, trimOutFrame: number) =>
        services.editor.commit({ ...services.editor.document, items: services.editor.document.items.map((i) => (i.id === id && i.kind === "effect" ? { ...i, parameters: { ...i.parameters, trimOutFrame } } : i)) }, "Trim");
      const swapBase = (s: Services) =>
        s.editor.commit({ ...s.editor.document, items: s.editor.document.items.map((i) => (i.id === "base" && i.kind === "effect" ? { ...i, parameters: { ...i.parameters, videoId: "video-other" } } : i)) }, "Swap");
      it.each<[string, unknown, (s: Services) => void, string]>([
        ["a file too short for the primary's trim", 3, () => backend.on("validate_project_relink", () => ({ filename: "walk.mp4", video: { ...facts, nbFrames: 30, nbFramesDerived: true } })), "The selected video is shorter than the saved primary trim range."],
        ["an animated trim that is not a frame number", "soon", () => {}, "An animated video trim has an invalid frame value."],
        ["a trim edited while its frames decode", 3, (s) => backend.on("validate_project_relink_video_frames", () => setTrim(s, "walk-b", 30)), "A video range changed while locating media. Try locating the source again."],
        ["another clip becoming the base video while it registers", 3, (s) => backend.on("import_video_layer", () => {
          swapBase(s);
          return { videoId: "video-9", meta: facts };
        }), "The primary layer changed while locating media. Refresh the source list and try again."],
      ])("refuses %s and repoints nothing", async (_, trimValue, during, text) => {
        const { services, media } = await openWithBase(trimValue);
        during(services);
        expect(await media.relinkSource("/gone/walk.mp4", "/new/walk.mp4")).toBe(false);
        expect(media.$missingMedia.get().error).toBe(text);
        expect(layerOf(services, "base").parameters.videoPath).toBe("/gone/walk.mp4");
        expect(media.$missingMedia.get().sources.some((s) => s.kind === "video")).toBe(true);
      });

      it("runs an agent's hook once every check passed and checks the clip again after it", async () => {
        const { media } = await openWithBase();
        const order: string[] = [];
        backend.on("validate_project_relink_video_frames", () => void order.push("frames"));
        expect(await media.relinkSource("/gone/walk.mp4", "/new/walk.mp4", async () => void order.push("hook"))).toBe(true);
        expect(order).toEqual(["frames", "hook", "frames"]);
      });

      it.each<[string, (s: Services) => Promise<void>, string]>([
        ["swaps the base video", async (s) => swapBase(s), "The primary layer changed while locating media. Refresh the source list and try again."],
        ["fails", () => Promise.reject("Request cancelled"), "Request cancelled"],
      ])("refuses a relink whose hook %s and repoints nothing", async (_, hook, text) => {
        const { services, media } = await openWithBase();
        expect(await media.relinkSource("/gone/walk.mp4", "/new/walk.mp4", () => hook(services))).toBe(false);
        expect(media.$missingMedia.get().error).toBe(text);
        expect(layerOf(services, "walk-b").parameters.videoPath).toBe("/gone/walk.mp4");
      });
    });
  });
});

describe("relinking a model", () => {
  const GONE = { assetId: "asset-gone", filename: "robot.glb", mime: "model/gltf-binary", byteLen: 40, relatedAssetIds: ["asset-gone-skin"], modelMaterials: [], modelAnimations: [{ index: 0, name: "Walk", duration: 2 }] };
  const FOUND = { assetId: "asset-sha256-found", filename: "robot.glb", mime: "model/gltf-binary", byteLen: 44, relatedAssetIds: [], modelMaterials: [{ index: 0, name: "Steel" }], modelAnimations: [] };

  async function openWithMissingModel() {
    const { newImportedScene } = await import("../src/document/scene3d");
    let n = 0;
    const scene = newImportedScene(GONE, (prefix) => `${prefix}-${++n}`);
    backend.on("load_project", () => ({ ...RECORD, items: [RECORD.items[0], scene] }));
    exists.add("/gone/sea.png");
    const present = new Set(["asset-sha256-found"]);
    backend.on("get_asset_meta", (call) => (present.has(args(call).assetId as string) ? FOUND : null));
    backend.on("import_model_asset_path", (call) => (args(call).path === "/found/robot.glb" ? FOUND : errorAnswer("unsupported model format")));
    const opened = await openMovedProject();
    const nodeOf = () => (opened.services.editor.document.items[1] as typeof scene).children.find((c) => c.nodeType === "importedMesh")!;
    return { ...opened, nodeOf };
  }

  it("lists a model whose asset did not come back and imports a located file in its place", async () => {
    const { services, media, nodeOf } = await openWithMissingModel();
    const model = media.$missingMedia.get().sources.find((s) => s.kind === "model");
    expect(model).toMatchObject({ id: "model:asset-gone", filename: "robot.glb", error: "The 3D model's file is missing from the project." });
    expect(document.querySelector('[data-testid="missing-media-dialog"]')?.textContent).toContain("3D model");

    // A file that does not import changes nothing and says why.
    const before = services.editor.document;
    expect(await media.relinkSource("model:asset-gone", "/found/notes.txt")).toBe(false);
    expect(media.$missingMedia.get().error).toBe("unsupported model format");
    expect(services.editor.document).toBe(before);

    const renders = backend.callsOf("render_effect_stack").length;
    expect(await media.relinkSource("model:asset-gone", "/found/robot.glb")).toBe(true);
    expect(backend.callsOf("import_model_asset_path").map(args).at(-1)).toEqual({ path: "/found/robot.glb" });
    expect(backend.callsOf("validate_project_relink").map(args)).not.toContainEqual(expect.objectContaining({ path: "/found/robot.glb" }));
    expect(nodeOf().parameters).toMatchObject({ assetId: "asset-sha256-found", assetByteLen: 44, relatedAssetIds: [], modelMaterials: [{ index: 0, name: "Steel" }], modelAnimations: [], animationClip: 0 });
    expect(media.$missingMedia.get().sources.some((s) => s.kind === "model")).toBe(false);
    expect(backend.callsOf("render_effect_stack").length).toBeGreaterThan(renders);
    // Undo never brings the missing asset back.
    services.editor.undo();
    expect(nodeOf().parameters.assetId).toBe("asset-sha256-found");
    await media.refreshMissingMedia();
    expect(media.$missingMedia.get().sources.some((s) => s.kind === "model")).toBe(false);
  });
});
