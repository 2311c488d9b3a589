// The assets panel's logic: the built-in library and its word-start search, the user library's
// store against the fake backend (adds one by one, retry of only what failed), and the listing.
import { beforeEach, describe, expect, it } from "vitest";
import { errorAnswer, installFakeBackend, type FakeBackend } from "./fake_backend";
import { backendLogoId, BUILTIN_ASSETS, LOGOS, matchesBuiltin } from "../src/library/builtin_assets";
import { DEFAULT_ASSET_FILTER, filtersLabel, listAssets, type AssetFilter } from "../src/library/asset_panel";
import { UserAssetStore, type UserAsset } from "../src/library/user_assets";
import { addUserAssetToProject } from "../src/library/add_asset";
import { addBuiltinAssetToProject } from "../src/library/add_builtin";
import { atom } from "nanostores";
import { DocumentEditor } from "../src/document/editor";
import { documentFromImage, EMPTY_DOCUMENT } from "../src/stores/document";

const user = (id: string, extra: Partial<UserAsset> = {}): UserAsset => ({ id, title: id, filename: `${id}.png`, kind: "image", createdAt: 0, ...extra });

describe("the built-in library", () => {
  it("lists the shapes in order, then each logo flat and extruded", () => {
    expect(BUILTIN_ASSETS).toHaveLength(44);
    expect(BUILTIN_ASSETS.slice(0, 3).map((a) => a.id)).toEqual(["cube", "sphere", "cylinder"]);
    expect(BUILTIN_ASSETS.slice(38).map((a) => [a.id, a.format, a.title])).toEqual([
      ["knot_ring", "shape", "Knot Ring"],
      ["helix", "shape", "Helix"],
      ["quorvane-svg", "svg", "quorvane · SVG"],
      ["quorvane-svg3d", "svg3d", "quorvane · 3D"],
      ["qv-svg", "svg", "qv · SVG"],
      ["qv-svg3d", "svg3d", "qv · 3D"],
    ]);
    expect(BUILTIN_ASSETS[43]).toMatchObject({ category: "Brand", tags: "logo wordmark brand vector extruded model 3d", description: "The qv artwork with editable 3D depth and materials." });
  });

  it("asks the backend's 3D library for the mark by its own name", () => {
    expect(LOGOS.map((l) => backendLogoId(l.id))).toEqual(["quorvane", "zq"]);
  });

  it("matches terms at the start of words only", () => {
    const found = (query: string, category: string | null = null) => BUILTIN_ASSETS.filter((a) => matchesBuiltin(a, query, category)).map((a) => a.id);
    expect(found("gea")).toEqual(["gear_8", "gear_12"]);
    expect(found("ear")).toEqual([]);
    expect(found("  COG  12 ")).toEqual(["gear_12"]); // "12" begins a word of the id
    expect(found("ring", "Essentials")).toEqual(["torus", "tube"]);
    expect(found("ring", "Sculpted")).toEqual(["knot_ring"]);
  });
});

describe("the assets listing", () => {
  const mine = [user("u-old", { title: "Beach", createdAt: 1 }), user("u-new", { title: "apple", filename: "apple.svg", createdAt: 5 }), user("u-vid", { title: "Clip", kind: "video", filename: "c.mp4", createdAt: 3 }), user("u-gz", { title: "Mark", filename: "mark.SVGZ", createdAt: 2 })];
  const ids = (f: Partial<AssetFilter>) => listAssets(BUILTIN_ASSETS, mine, { ...DEFAULT_ASSET_FILTER, ...f }).map((l) => l.asset.id);

  it("filters by source, category, search and type, newest first or by name", () => {
    expect(ids({ source: "mine" })).toEqual(["u-new", "u-vid", "u-gz", "u-old"]);
    expect(ids({ source: "mine", sort: "name" })).toEqual(["u-new", "u-old", "u-vid", "u-gz"]);
    expect(ids({ source: "all", type: "svg" })).toEqual(["u-new", "u-gz", "quorvane-svg", "qv-svg"]);
    expect(ids({ source: "all", type: "video" })).toEqual(["u-vid"]);
    expect(ids({ category: "Brand", type: "model" })).toEqual(["quorvane-svg3d", "qv-svg3d"]); // a category hides user assets
    expect(ids({ search: "mp4" })).toEqual(["u-vid"]);
    expect(ids({ source: "builtin", search: "clip" })).toEqual([]);
    expect(filtersLabel({ ...DEFAULT_ASSET_FILTER, type: "svg", sort: "name" })).toBe("Filters (2)");
    expect(filtersLabel(DEFAULT_ASSET_FILTER)).toBe("Filters");
  });
});

describe("the user asset store", () => {
  let backend: FakeBackend;
  let store: UserAssetStore;
  beforeEach(() => {
    backend = installFakeBackend();
    store = new UserAssetStore();
  });

  it("lists once at a time and keeps only well-formed entries, an SVG as an image", async () => {
    const svg = { ...user("s", { filename: "mark.svg" }), kind: "svg" };
    backend.on("list_user_assets", () => [user("a", { thumbnailUrl: "data:image/png;base64,AA" }), { id: "b", kind: "sound" }, user("c", { thumbnailUrl: "https://x/y.png" }), svg]);
    await Promise.all([store.load(), store.load()]);
    expect(backend.callsOf("list_user_assets")).toHaveLength(1);
    expect(store.assets.map((a) => [a.id, a.kind, a.thumbnailUrl ?? null])).toEqual([["a", "image", "data:image/png;base64,AA"], ["c", "image", null], ["s", "image", null]]);
    expect(listAssets([], store.assets, { ...DEFAULT_ASSET_FILTER, type: "svg" }).map((l) => l.asset.id)).toEqual(["s"]);
  });

  it("adds files one by one, newest first, and retries only the one that failed", async () => {
    backend.on("list_user_assets", () => [user("old")]);
    await store.load();
    let broken = true;
    backend.on("add_user_asset", (call) => {
      const path = (call.body as { path: string }).path;
      if (path.endsWith("bad.png") && broken) return errorAnswer("Unsupported image format: ico");
      return user(path.slice(path.lastIndexOf("/") + 1));
    });
    await store.add(["/h/one.png", "/h/bad.png", "/h/two.png"]);
    expect(store.assets.map((a) => a.id)).toEqual(["two.png", "one.png", "old"]);
    expect(store.$state.get()).toMatchObject({ busy: false, error: "bad.png: Unsupported image format: ico", failedOperation: { kind: "add", paths: ["/h/bad.png"] } });

    broken = false;
    await store.retry();
    expect(backend.callsOf("add_user_asset").map((c) => (c.body as { path: string }).path)).toEqual(["/h/one.png", "/h/bad.png", "/h/two.png", "/h/bad.png"]);
    expect(store.assets.map((a) => a.id)).toEqual(["bad.png", "two.png", "one.png", "old"]);
    expect(store.$state.get()).toMatchObject({ error: null, failedOperation: null });
  });

  it("removes through the backend and keeps the asset when that fails", async () => {
    backend.on("list_user_assets", () => [user("a"), user("b")]);
    await store.load();
    backend.on("remove_user_asset", () => errorAnswer("User asset not found"));
    expect(await store.remove("a")).toBe(false);
    expect(store.$state.get()).toMatchObject({ error: "User asset not found", failedOperation: { kind: "remove", id: "a" } });
    backend.on("remove_user_asset", () => null);
    await store.retry();
    expect(store.assets.map((a) => a.id)).toEqual(["b"]);
  });
});

describe("adding a library asset to the project", () => {
  it("puts a prepared picture on top of the stack as one step, and refuses what it cannot place", async () => {
    const backend = installFakeBackend();
    const editor = new DocumentEditor(atom(EMPTY_DOCUMENT));
    editor.reset(EMPTY_DOCUMENT);
    const asset = user("lib-1", { title: "Sunset" });
    await expect(addUserAssetToProject(editor, asset)).rejects.toThrow("Open a project to add an asset.");
    expect(backend.callsOf("prepare_user_asset")).toHaveLength(0);

    editor.reset(documentFromImage("/p.png", 40, 20));
    backend.on("prepare_user_asset", () => ({ kind: "image", meta: { assetId: "asset-sha256-aa", filename: "sunset.png", mime: "image/png", width: 64, height: 48 }, path: null }));
    const layer = await addUserAssetToProject(editor, asset);
    expect(editor.document.items.at(-1)).toEqual(layer);
    expect(layer.kind === "effect" && layer.parameters).toEqual({ sourceKind: "image", assetId: "asset-sha256-aa", assetFilename: "sunset.png", assetWidth: 64, assetHeight: 48, assetMime: "image/png" });
    expect(editor.$historyState.get().undoLabel).toBe("Added Sunset");

    // The project was replaced while the backend prepared the asset.
    backend.on("prepare_user_asset", () => {
      editor.reset(documentFromImage("/other.png", 8, 8));
      return { kind: "image", meta: { assetId: "asset-sha256-bb" } };
    });
    await expect(addUserAssetToProject(editor, asset)).rejects.toThrow("The project changed. Add the asset again.");
    expect(editor.document.items).toEqual([]);
    backend.on("prepare_user_asset", () => ({ kind: "image", meta: null }));
    await expect(addUserAssetToProject(editor, asset)).rejects.toThrow("Missing image data.");
  });

  it("places a prepared model as a 3D scene and a video as a video layer, each on top", async () => {
    const backend = installFakeBackend();
    const editor = new DocumentEditor(atom(EMPTY_DOCUMENT));
    editor.reset(documentFromImage("/p.png", 40, 20));
    const modelMeta = { assetId: "asset-sha256-m1", filename: "Chair.glb", mime: "model/gltf-binary", byteLen: 9, relatedAssetIds: ["asset-sha256-t1"], modelAnimations: [] };
    backend.on("prepare_user_asset", () => ({ kind: "model", meta: modelMeta, path: null }));
    const scene = await addUserAssetToProject(editor, user("m", { title: "Chair", kind: "model", filename: "Chair.glb" }));
    expect(editor.document.items.at(-1)).toEqual(scene);
    expect(scene.kind).toBe("scene3d");
    expect(JSON.stringify(scene)).toContain('"asset-sha256-m1"');
    expect(editor.$historyState.get().undoLabel).toBe("Added Chair");

    backend.on("prepare_user_asset", () => ({ kind: "video", meta: null, path: "/cache/user-asset-imports/v/clip.webm" }));
    backend.on("import_video_layer", () => ({ videoId: "video-7", meta: { displayWidth: 320, displayHeight: 180, avgFrameRate: 25, nbFrames: 50 } }));
    const clip = await addUserAssetToProject(editor, user("v", { title: "clip", kind: "video", filename: "clip.webm" }));
    expect(backend.callsOf("import_video_layer").map((c) => c.body)).toEqual([{ path: "/cache/user-asset-imports/v/clip.webm" }]);
    expect(editor.document.items.map((i) => i.id)).toEqual([scene.id, clip.id]);
    expect(clip.kind === "effect" && clip.parameters).toMatchObject({ sourceKind: "video", videoId: "video-7", assetWidth: 320, videoPath: "/cache/user-asset-imports/v/clip.webm", assetMime: "video/webm", frameCount: 50 });

    // What cannot be placed leaves the stack as it was.
    const cases: [Record<string, unknown>, unknown, string][] = [
      [{ kind: "model", meta: null, path: null }, null, "Missing model data."],
      [{ kind: "video", meta: null, path: null }, null, "Missing video data."],
      [{ kind: "video", meta: null, path: "/c/a.mp4" }, { videoId: "v", meta: { displayWidth: 0, displayHeight: 0 } }, "Missing video data."],
    ];
    for (const [prepared, layer, text] of cases) {
      backend.on("prepare_user_asset", () => prepared);
      backend.on("import_video_layer", () => layer);
      await expect(addUserAssetToProject(editor, user("x"))).rejects.toThrow(text);
    }
    backend.on("prepare_user_asset", () => ({ kind: "video", meta: null, path: "/c/a.mp4" }));
    backend.on("import_video_layer", () => {
      editor.reset(documentFromImage("/other.png", 8, 8));
      return { videoId: "v", meta: { displayWidth: 8, displayHeight: 8 } };
    });
    await expect(addUserAssetToProject(editor, user("x"))).rejects.toThrow("The project changed. Add the asset again.");
    expect(editor.document.items).toEqual([]);
  });
});

describe("adding a built-in item to the project", () => {
  it("extrudes a logo into an SVG scene above the selection, and leaves a project that changed alone", async () => {
    const backend = installFakeBackend();
    const editor = new DocumentEditor(atom(EMPTY_DOCUMENT));
    editor.reset(EMPTY_DOCUMENT);
    await expect(addBuiltinAssetToProject(editor, "qv-svg3d")).rejects.toThrow("Open a project to add an asset.");
    editor.reset(documentFromImage("/p.png", 40, 20));
    backend.on("import_svg_asset_bytes", () => ({ assetId: "asset-sha256-qv", filename: "qv.svg", mime: "image/svg+xml", width: 1024, height: 1024 }));
    const [id] = await addBuiltinAssetToProject(editor, "qv-svg3d");
    const scene = editor.document.items.find((i) => i.id === id);
    const mesh = scene?.kind === "scene3d" ? scene.children.find((n) => n.kind === "object") : undefined;
    expect([scene?.name, mesh?.nodeType, mesh?.parameters.assetId, mesh?.parameters.depth]).toEqual(["qv", "svgMesh", "asset-sha256-qv", 0.18]);
    expect(backend.callsOf("import_svg_asset_bytes").map((c) => (c.body as { filename: string }).filename)).toEqual(["qv.svg"]);
    expect(editor.$historyState.get().undoLabel).toBe("Added 3D SVG");

    backend.on("import_asset_bytes", () => {
      editor.reset(documentFromImage("/other.png", 8, 8));
      return { assetId: "asset-sha256-flat" };
    });
    await expect(addBuiltinAssetToProject(editor, "qv-svg")).rejects.toThrow("The project changed. Add the asset again.");
    expect(editor.document.items).toEqual([]);
  });
});
