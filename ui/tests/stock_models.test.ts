// The stock model browser's category tree, its filtered cards and lines, the package chosen, and
// its store against the fake backend, and the drawer adding a model to the project.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { categoryTree, chosenVariant, downloadProgress, modelCountLine, shownModels, StockModelStore, variantLabel, type StockModel } from "../src/library/stock_models";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";

const model = (id: string, category: string): StockModel => ({ id, title: id, description: "", category, creator: "c", thumbnailUrl: "" });

describe("the stock model browser", () => {
  const catalog = [model("chair", "furniture/seating"), model("sofa", "furniture/seating/sofas"), model("lamp", "furniture/lighting"), model("rock", "nature")];

  it("builds the tree from every path prefix, counting the current results", () => {
    const results = catalog.filter((m) => m.id !== "rock");
    expect(categoryTree(catalog, results).map((n) => [n.path, n.label, n.disabled])).toEqual([
      ["", "All categories (3)", false],
      ["furniture", "furniture (3)", false],
      ["furniture/lighting", "lighting (1)", false],
      ["furniture/seating", "seating (2)", false],
      ["furniture/seating/sofas", "sofas (1)", false],
      ["nature", "nature (0)", true],
    ]);
  });

  it("shows a category's models by path prefix, up to the limit", () => {
    const lookalike = model("stool", "furniture/seatingx");
    expect(shownModels([...catalog, lookalike], "furniture/seating", 48).map((m) => m.id)).toEqual(["chair", "sofa"]);
    expect(shownModels(catalog, "", 2).map((m) => m.id)).toEqual(["chair", "sofa"]);
    expect(modelCountLine(2, 4, " chair ")).toBe("2 of 4 models · “chair”");
    expect(modelCountLine(4, 4, "")).toBe("4 of 4 models");
  });

  it("takes the chosen package, else 2k, else the first", () => {
    const variants = [{ resolution: "1k", bytes: 1048576 * 3.25 }, { resolution: "2k", bytes: 1048576 * 10 }] as const;
    expect(chosenVariant(variants, "1k").resolution).toBe("1k");
    expect(chosenVariant(variants, "8k").resolution).toBe("2k");
    expect(chosenVariant([variants[0]]).resolution).toBe("1k");
    expect(() => chosenVariant([])).toThrow("No supported model package is available.");
    expect(variantLabel(variants[0])).toBe("1K · 3.3 MB");
    expect(downloadProgress(1048576 * 1.5, 1048576 * 4)).toBe("1.5 / 4.0 MB");
    expect(downloadProgress(10, 0)).toBe("Preparing download…");
  });
});

describe("the stock model store", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = installFakeBackend();
  });
  const summary = (id: string, category: unknown) => ({ id, title: null, description: null, category, creator: "A, B", polycount: null, tags: null, thumbnailUrl: `https://t/${id}.png` });

  it("reads the library's summaries, keeps the catalogue for the tree and drops a superseded search", async () => {
    backend.on("list_stock_models", () => [summary("chair", ["furniture", "seating"]), summary("rock", "nature"), { id: 5 }]);
    const store = new StockModelStore();
    await store.load();
    expect(store.state.catalog.map((m) => [m.id, m.title, m.category, m.polycount])).toEqual([
      ["chair", "chair", "furniture/seating", undefined],
      ["rock", "rock", "nature", undefined],
    ]);
    let answer: (v: unknown) => void = () => {};
    backend.on("search_stock_models", (call) => ((call.body as { query: string }).query === "slow" ? new Promise((r) => (answer = r)) : [summary("rock", "nature")]));
    const slow = store.search("slow");
    await settle();
    await store.search("  rock ");
    answer([summary("chair", "x")]);
    await slow;
    expect(store.state.results.map((m) => m.id)).toEqual(["rock"]);
    expect(store.state.catalog).toHaveLength(2);
    expect(backend.callsOf("search_stock_models").map((c) => c.body)).toEqual([{ query: "slow" }, { query: "rock" }]);
  });

  it("reports download progress from its channel and adds nothing after a cancel", async () => {
    const store = new StockModelStore();
    let finish: (v: unknown) => void = () => {};
    backend.on("import_stock_model", (call) => {
      const channel = (call.body as { progress: { __qvChannel: number } }).progress.__qvChannel;
      window.__QV_IPC__!.channel(channel, { downloaded: 5, total: 10 });
      return new Promise((r) => (finish = r));
    });
    const running = store.download("chair", "2k", "req-1");
    await settle();
    expect(store.$download.get()).toMatchObject({ id: "chair", downloaded: 5, total: 10, error: null });
    await expect(store.download("rock", "1k")).rejects.toThrow("A model download is already running.");
    store.cancel();
    expect(backend.callsOf("cancel_stock_model")[0].body).toEqual({ requestId: "req-1" });
    finish(errorAnswer("Download cancelled."));
    expect(await running).toBeNull();
    expect(store.$download.get()).toBeNull();
  });
});

describe("the stock model drawer", () => {
  it("downloads the chosen package and adds the model to the project as a 3D scene", async () => {
    vi.resetModules();
    const backend = installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
    backend.on("list_stock_models", () => [{ id: "chair", title: "Chair", description: null, category: "furniture", creator: "Ada", polycount: null, tags: null, thumbnailUrl: null }]);
    backend.on("stock_model_variants", () => [{ resolution: "1k", bytes: 10 }, { resolution: "2k", bytes: 20 }]);
    backend.on("import_stock_model", () => ({ assetId: "asset-sha256-ch", filename: "chair_1k.gltf", mime: "model/gltf+json", byteLen: 9 }));
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { StockPanel } = await import("../src/editor/stock_panel");
    services.editor.reset(documentFromImage("/p.png", 40, 20));
    render(h(StockPanel, { media: services.stockMedia, models: services.stockModels, close: () => {} }), document.getElementById("root")!);
    const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text);
    button("3D models")!.click();
    await settle();
    document.querySelector<HTMLElement>('[data-model="chair"]')!.click();
    await settle();
    button("Add to project")!.click();
    await settle();
    expect(backend.callsOf("import_stock_model").map((c) => (c.body as { id: string; resolution: string }).resolution)).toEqual(["2k"]); // the default package
    const items = services.editor.document.items;
    expect(items.map((i) => i.kind)).toEqual(["scene3d"]);
    expect(JSON.stringify(items[0])).toContain('"asset-sha256-ch"');
    expect(services.editor.$historyState.get().undoLabel).toBe("Added Chair");
  });
});
