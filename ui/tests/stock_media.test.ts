// The stock media search on the page against the fake backend: the filters sent, pages appended
// without repeats, the last page with more, superseded answers, and the page's own filters.
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBackend, type FakeBackend } from "./fake_backend";
import { DEFAULT_LOADED_FILTERS, DEFAULT_STOCK_FILTERS, loadedFiltersError, passesLoadedFilters, sentFilters, StockMediaStore, type StockItem } from "../src/library/stock_media";

const item = (id: number, width = 1920, height = 1080, extra: Partial<StockItem> = {}): StockItem => ({
  id, kind: "photo", title: `#${id}`, width, height, duration: null, thumbnailUrl: "", previewUrl: "", downloadUrl: "", creator: "", creatorUrl: "", sourceUrl: "", ...extra,
});

let backend: FakeBackend;
let store: StockMediaStore;
beforeEach(() => {
  backend = installFakeBackend();
  store = new StockMediaStore(() => 1000);
});

describe("the stock search", () => {
  it("sends only the filters that differ from their defaults, for the kind", () => {
    expect(sentFilters(DEFAULT_STOCK_FILTERS, "photo")).toEqual({});
    const all = { order: "latest", editorsChoice: true, minWidth: 640, minHeight: 0, orientation: "vertical", color: "red", videoType: "film" } as const;
    expect(sentFilters(all, "photo")).toEqual({ order: "latest", editorsChoice: true, minWidth: 640, orientation: "vertical", color: "red" });
    expect(sentFilters(all, "video")).toEqual({ order: "latest", editorsChoice: true, minWidth: 640, videoType: "film" });
  });

  it("appends later pages without repeats and stops offering more after page 21", async () => {
    const pages: Record<number, unknown> = {
      1: { items: [item(1), item(2)], page: 1, hasMore: true, expiresAt: 9000 },
      2: { items: [item(2), item(3)], page: 2, hasMore: true, expiresAt: 5000 },
      21: { items: [item(4)], page: 21, hasMore: true, expiresAt: 7000 },
    };
    backend.on("search_stock_media", (call) => pages[(call.body as { page: number }).page]);
    await store.search(`  ${"x".repeat(120)}  `);
    expect(backend.callsOf("search_stock_media")[0].body).toEqual({ query: "x".repeat(100), kind: "photo", category: null, page: 1, filters: {} });
    expect(store.state.selectedId).toBe(1);
    await store.loadMore();
    expect(store.state.items.map((i) => i.id)).toEqual([1, 2, 3]);
    expect(store.state.expiresAt).toBe(5000); // the earlier of the two expiries
    await store.search(store.state.query, 21);
    expect(store.state.hasMore).toBe(false);
  });

  it("drops an answer for a search that a newer one replaced", async () => {
    const answers: ((v: unknown) => void)[] = [];
    backend.on("search_stock_media", () => new Promise((resolve) => answers.push(resolve)));
    const first = store.search("cats");
    const second = store.search("dogs");
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    answers[1]({ items: [item(7)], page: 1, hasMore: false, expiresAt: 1 });
    await second;
    answers[0]({ items: [item(8)], page: 1, hasMore: true, expiresAt: 1 });
    await first;
    expect(store.state.items.map((i) => i.id)).toEqual([7]);
    expect(store.state.query).toBe("dogs");
  });

  it("searches again only when what is sent changes", async () => {
    backend.on("search_stock_media", () => ({ items: [item(1, 1000, 1000), item(2)], page: 1, hasMore: false, expiresAt: 0 }));
    await store.search("sea");
    await store.applyFilters(DEFAULT_STOCK_FILTERS, { ...DEFAULT_LOADED_FILTERS, aspectRatio: "16:9" });
    expect(backend.callsOf("search_stock_media")).toHaveLength(1);
    expect(store.shown().map((i) => i.id)).toEqual([2]);
    expect(store.state.selectedId).toBe(2); // the selection moves to the first match
    await store.applyFilters({ ...DEFAULT_STOCK_FILTERS, order: "latest" }, DEFAULT_LOADED_FILTERS);
    expect(backend.callsOf("search_stock_media")).toHaveLength(2);
  });
});

describe("the page's own filters", () => {
  it.each<[string, StockItem, Partial<typeof DEFAULT_LOADED_FILTERS>, boolean]>([
    ["16:9 within 1 %", item(1, 1920, 1088), { aspectRatio: "16:9" }, true],
    ["16:10 is not 16:9", item(1, 1920, 1200), { aspectRatio: "16:9" }, false],
    ["no size", item(1, 0, 0), { aspectRatio: "horizontal" }, false],
    ["portrait", item(1, 1080, 1920), { aspectRatio: "vertical" }, true],
    ["square is not landscape", item(1, 500, 500), { aspectRatio: "horizontal" }, false],
    ["a video long enough", item(1, 1, 1, { kind: "video", duration: 12 }), { minDuration: 10, maxDuration: 20 }, true],
    ["a video too long", item(1, 1, 1, { kind: "video", duration: 25 }), { maxDuration: 20 }, false],
    ["a video of no known length", item(1, 1, 1, { kind: "video", duration: null }), { minDuration: 0 }, false],
    ["a photo ignores lengths", item(1), { minDuration: 10 }, true],
  ])("%s", (_, it_, f, passes) => {
    expect(passesLoadedFilters(it_, { ...DEFAULT_LOADED_FILTERS, ...f })).toBe(passes);
  });

  it("refuses a maximum below the minimum", () => {
    expect(loadedFiltersError({ aspectRatio: "all", minDuration: 10, maxDuration: 5 })).toBe("Maximum length must be at least the minimum.");
    expect(loadedFiltersError({ aspectRatio: "all", minDuration: 5, maxDuration: 5 })).toBeNull();
  });
});

describe("adding a stock photo to the project", () => {
  it("downloads, imports and places a photo or a video with its credit", async () => {
    const { atom } = await import("nanostores");
    const { DocumentEditor } = await import("../src/document/editor");
    const { documentFromImage } = await import("../src/stores/document");
    const { addStockMediaToProject } = await import("../src/library/add_asset");
    const editor = new DocumentEditor(atom(documentFromImage("/p.png", 40, 20)));
    editor.reset(documentFromImage("/p.png", 40, 20));
    const photo = item(7, 640, 480, { title: "Fox", downloadUrl: "https://cdn.pixabay.com/photo/f.jpg", creator: "Ada", creatorUrl: "https://pixabay.com/users/ada", sourceUrl: "https://pixabay.com/photos/fox-7" });
    backend.on("download_stock_media", () => "/data/stock-media/pixabay-7-x.jpg");
    backend.on("import_asset_path", () => ({ assetId: "asset-sha256-cc", filename: "pixabay-7-x.jpg", mime: "image/jpeg", width: 640, height: 480 }));
    const layer = await addStockMediaToProject(editor, photo);
    expect(backend.callsOf("download_stock_media")[0].body).toEqual({ id: 7, kind: "photo", url: "https://cdn.pixabay.com/photo/f.jpg" });
    expect(backend.callsOf("import_asset_path")[0].body).toEqual({ path: "/data/stock-media/pixabay-7-x.jpg" });
    expect(editor.document.items.at(-1)).toEqual(layer);
    expect(layer.parameters).toMatchObject({ assetId: "asset-sha256-cc", sourceCredit: { provider: "pixabay", id: 7, creator: "Ada", sourceUrl: "https://pixabay.com/photos/fox-7" } });
    expect(editor.$historyState.get().undoLabel).toBe("Added Fox");

    backend.on("download_stock_media", () => "/data/stock-media/pixabay-8-y.mp4");
    backend.on("import_video_layer", () => ({ videoId: "video-8", meta: { displayWidth: 1280, displayHeight: 720, avgFrameRate: 30, nbFrames: 60 } }));
    const video = await addStockMediaToProject(editor, { ...photo, id: 8, kind: "video", title: "" });
    expect(backend.callsOf("download_stock_media")[1].body).toMatchObject({ id: 8, kind: "video" });
    expect(backend.callsOf("import_video_layer")[0].body).toEqual({ path: "/data/stock-media/pixabay-8-y.mp4" });
    expect(backend.callsOf("import_asset_path")).toHaveLength(1);
    expect(video.name).toBe("stock-8");
    expect(video.parameters).toMatchObject({ sourceKind: "video", videoId: "video-8", assetFilename: "pixabay-8-y.mp4", sourceCredit: { provider: "pixabay", id: 8 } });
    expect(editor.document.items.map((i) => i.id)).toEqual([layer.id, video.id]);
  });
});

describe("adding stock media without a canvas", () => {
  it("opens the download as a project whose base layer takes the credit; another result is closed", async () => {
    const { atom } = await import("nanostores");
    const { DocumentEditor } = await import("../src/document/editor");
    const { documentFromImage, EMPTY_DOCUMENT } = await import("../src/stores/document");
    const { addStockMediaToProject } = await import("../src/library/add_asset");
    const editor = new DocumentEditor(atom(EMPTY_DOCUMENT));
    editor.reset(EMPTY_DOCUMENT);
    backend.on("download_stock_media", () => "/data/stock-media/pixabay-7-x.jpg");
    const base = { kind: "effect", id: "base", name: "Base Image", type: "image", enabled: true, order: 0, blendMode: "normal", opacity: 1, locked: true, parameters: { assetId: "a" } } as never;
    const opened: string[] = [];
    const records: string[] = [];
    let closed = 0;
    const opener = (items: never[], record = async (name: string) => void records.push(name)) => ({
      open: async (path: string) => void (opened.push(path), editor.reset({ ...documentFromImage(path, 4, 4), items }, "Loaded image", "image_loaded")),
      record,
      close: async () => void (closed++, editor.reset(EMPTY_DOCUMENT)),
    });
    const layer = await addStockMediaToProject(editor, item(7, 4, 4), { openAsProject: opener([base]) });
    expect(opened).toEqual(["/data/stock-media/pixabay-7-x.jpg"]);
    expect(records).toEqual(["Untitled Project"]);
    expect(editor.document.items).toEqual([layer]);
    expect(layer.parameters).toMatchObject({ assetId: "a", sourceCredit: { provider: "pixabay", id: 7 } });
    expect(editor.$historyState.get().undoLabel).toBeNull(); // the project starts with the credit

    // A file that did not open as a picture, or a record that could not be made, closes it again.
    editor.reset(EMPTY_DOCUMENT);
    await expect(addStockMediaToProject(editor, item(7), { openAsProject: opener([]) })).rejects.toThrow("Could not open the stock media source.");
    expect([closed, editor.document.source, records.length]).toEqual([1, null, 1]);
    const refused = opener([base], async () => Promise.reject("no record"));
    await expect(addStockMediaToProject(editor, item(7), { openAsProject: refused })).rejects.toBe("no record");
    expect([closed, editor.document.source]).toEqual([2, null]);
  });
});

describe("adding a stock model to the project", () => {
  it("places the downloaded model as a 3D scene; a cancel places nothing", async () => {
    const { atom } = await import("nanostores");
    const { DocumentEditor } = await import("../src/document/editor");
    const { documentFromImage, EMPTY_DOCUMENT } = await import("../src/stores/document");
    const { addStockModelToProject } = await import("../src/library/add_asset");
    const editor = new DocumentEditor(atom(EMPTY_DOCUMENT));
    editor.reset(EMPTY_DOCUMENT);
    const chair = { id: "chair", title: "Chair", creator: "Ada" };
    let downloads = 0;
    const download = (meta: Record<string, unknown> | null) => async () => (downloads++, meta);
    await expect(addStockModelToProject(editor, chair, download({}))).rejects.toThrow("Open a project to add an asset.");
    expect(downloads).toBe(0);

    editor.reset(documentFromImage("/p.png", 40, 20));
    expect(await addStockModelToProject(editor, chair, download(null))).toBeNull();
    expect(editor.document.items).toEqual([]);
    const scene = await addStockModelToProject(editor, chair, download({ assetId: "asset-sha256-c", filename: "chair_1k.gltf", mime: "model/gltf+json", byteLen: 4 }));
    expect(scene?.kind).toBe("scene3d");
    expect(editor.document.items.at(-1)).toEqual(scene);
    expect(JSON.stringify(scene)).toContain('"asset-sha256-c"');
    // Named after the model, not its file, and its mesh carries the credit.
    expect(scene?.name).toBe("Chair");
    const mesh = (scene as unknown as { children: { nodeType: string; parameters: Record<string, unknown> }[] }).children.find((n) => n.nodeType === "importedMesh");
    expect(mesh?.parameters.sourceCredit).toEqual({ provider: "polyhaven", id: "chair", creator: "Ada", sourceUrl: "https://polyhaven.com/a/chair", license: "CC0" });
    await expect(addStockModelToProject(editor, chair, download({ filename: "x" }))).rejects.toThrow("Missing model data.");
    const swap = async () => (editor.reset(documentFromImage("/q.png", 4, 4)), { assetId: "asset-sha256-d" });
    await expect(addStockModelToProject(editor, chair, swap)).rejects.toThrow("The project changed. Add the asset again.");
    expect(editor.document.items).toEqual([]);
  });
});

describe("the filters form's logic", () => {
  it("counts the sent and the page's own filters in use, for the kind", async () => {
    const { activeFilterCount, wholeField } = await import("../src/library/stock_media");
    const loaded = { aspectRatio: "16:9", minDuration: 5, maxDuration: null } as const;
    const f = { ...DEFAULT_STOCK_FILTERS, order: "latest", color: "red", videoType: "film" } as const;
    expect(activeFilterCount(DEFAULT_STOCK_FILTERS, DEFAULT_LOADED_FILTERS, "photo")).toBe(0);
    expect(activeFilterCount(f, loaded, "photo")).toBe(3); // order, colour, ratio: lengths are for videos
    expect(activeFilterCount(f, loaded, "video")).toBe(4); // order, video type, ratio, minimum length
    expect([wholeField("", 20000), wholeField(" 640.6 ", 20000), wholeField("-3", 20000), wholeField("99999", 20000), wholeField("abc", 86400)]).toEqual([null, 641, 0, 20000, null]);
  });

  it.each<[string, Partial<StockItem>[], number, Partial<Parameters<typeof import("../src/library/stock_media").resultsLine>[0]>, { count: string | null; empty: string | null }]>([
    ["searching", [], 0, { loading: true }, { count: null, empty: "Searching Pixabay…" }],
    ["nothing found", [], 0, {}, { count: null, empty: "No results. Try another search." }],
    ["all hidden, more to load", [{}, {}], 0, { hasMore: true, loadedFilters: { aspectRatio: "1:1", minDuration: null, maxDuration: null } }, { count: null, empty: "No loaded matches. Load more or adjust filters." }],
    ["all hidden, nothing more", [{}], 0, { loadedFilters: { aspectRatio: "1:1", minDuration: null, maxDuration: null } }, { count: null, empty: "No loaded matches. Adjust filters or try another search." }],
    ["some hidden", [{}, {}, {}], 2, { loadedFilters: { aspectRatio: "1:1", minDuration: null, maxDuration: null } }, { count: "2 of 3 loaded results match", empty: null }],
    ["no page filters: no count", [{}, {}], 2, {}, { count: null, empty: null }],
  ])("results line: %s", async (_, items, shown, extra, expected) => {
    const { resultsLine } = await import("../src/library/stock_media");
    const state = { items: items.map((x, i) => item(i, 1, 1, x)), loading: false, initialized: true, hasMore: false, loadedFilters: DEFAULT_LOADED_FILTERS, kind: "photo" as const, ...extra };
    expect(resultsLine(state, shown)).toEqual(expected);
  });
});

describe("stock imports", () => {
  it("runs one at a time and places a drop where it landed", async () => {
    const { atom } = await import("nanostores");
    const { DocumentEditor } = await import("../src/document/editor");
    const { documentFromImage } = await import("../src/stores/document");
    const { addStockMediaToProject } = await import("../src/library/add_asset");
    const doc = documentFromImage("/p.png", 40, 20);
    const group = { kind: "group", id: "g", name: "G", enabled: true, order: 0, blendMode: "normal", opacity: 1, children: [], collapsed: false } as never;
    const editor = new DocumentEditor(atom(doc));
    editor.reset({ ...doc, items: [group] });
    let release = () => {};
    backend.on("download_stock_media", () => new Promise((r) => (release = () => r("/data/stock-media/pixabay-7-x.jpg"))));
    backend.on("import_asset_path", () => ({ assetId: "asset-sha256-cc", filename: "x.jpg", mime: "image/jpeg", width: 4, height: 4 }));
    const first = store.importOne(() => addStockMediaToProject(editor, item(7, 4, 4, { title: "Fox" }), { at: { container: "g", index: 0 } }));
    expect(store.state.importing).toBe(true);
    await expect(store.importOne(async () => 0)).rejects.toThrow("A stock import is already running.");
    await new Promise((r) => setTimeout(r, 0));
    release();
    const layer = await first;
    expect(store.state.importing).toBe(false);
    const g = editor.document.items[0] as unknown as { children: { id: string }[] };
    expect(g.children.map((c) => c.id)).toEqual([layer.id]);
    // A drop place that vanished meanwhile is refused, not put elsewhere.
    backend.on("download_stock_media", () => "/data/stock-media/pixabay-7-x.jpg");
    await expect(addStockMediaToProject(editor, item(7), { at: { container: "gone", index: 0 } })).rejects.toThrow("The drop place is no longer in the stack.");
  });
});
