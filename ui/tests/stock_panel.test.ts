// The stock media panel in the page: the filters form sends its filters with the search, a card
// dragged onto the canvas is added with its credit, an expired card dropped searches again and
// adds nothing, one dropped on a group row goes inside it, and a double click or the card's menu
// opens the full-size preview.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
let now = 1000;
beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<main data-testid="canvas-area"><div id="canvas"></div></main><div id="root"></div>';
  now = 1000;
});

const photo = (id: number, width = 1920, height = 1080) => ({
  id, kind: "photo", title: `Fox ${id}`, width, height, duration: null, thumbnailUrl: "", previewUrl: "https://cdn.pixabay.com/p.jpg", downloadUrl: `https://cdn.pixabay.com/${id}.jpg`,
  creator: "Ada", creatorUrl: "https://pixabay.com/users/ada", sourceUrl: `https://pixabay.com/photos/${id}`,
});

async function mount() {
  backend.on("search_stock_media", () => ({ items: [photo(1), photo(2, 1000, 1000)], page: 1, hasMore: false, expiresAt: 5000 }));
  const { h, render } = await import("preact");
  const { services } = await import("../src/services");
  const { documentFromImage } = await import("../src/stores/document");
  const { StockMediaStore } = await import("../src/library/stock_media");
  const { StockPanel } = await import("../src/editor/stock_panel");
  services.editor.reset(documentFromImage("/p.png", 40, 20));
  const media = new StockMediaStore(() => now);
  render(h(StockPanel, { media, models: services.stockModels, close: () => {} }), document.getElementById("root")!);
  await settle();
  return { services, media };
}

const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.trim() === text);
const field = <T extends HTMLElement>(label: string) => [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith(label))!.querySelector<T>("select, input")!;
// The page's JSX turns a text field's onChange into its input event.
const change = (el: HTMLInputElement | HTMLSelectElement, value: string) => ((el.value = value), el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true })));

// A press on the card, a move past the threshold and a release over the canvas.
function dragOntoCanvas(card: HTMLElement) {
  document.elementFromPoint = () => document.getElementById("canvas");
  card.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: 5, clientY: 5 }));
  window.dispatchEvent(new MouseEvent("mousemove", { clientX: 40, clientY: 40 }));
  window.dispatchEvent(new MouseEvent("mouseup", { clientX: 40, clientY: 40 }));
}

describe("the stock media panel", () => {
  it("sends the form's filters, filters what is loaded itself, and refuses a maximum below the minimum", async () => {
    await mount();
    button("Filters")!.click();
    await settle();
    change(field<HTMLSelectElement>("Orientation"), "vertical");
    change(field<HTMLSelectElement>("Color"), "red");
    change(field<HTMLInputElement>("Min. source width"), "800");
    change(field<HTMLSelectElement>("Aspect ratio"), "1:1");
    await settle();
    button("Apply filters")!.click();
    await settle();
    expect(backend.callsOf("search_stock_media").at(-1)!.body).toMatchObject({ page: 1, filters: { orientation: "vertical", color: "red", minWidth: 800 } });
    expect(button("Filters (4)")).toBeDefined();
    expect(document.querySelector('[role="status"]')!.textContent).toBe("1 of 2 loaded results match");
    expect([...document.querySelectorAll("[data-stock]")].map((c) => (c as HTMLElement).dataset.stock)).toEqual(["2"]);

    button("Videos")!.click();
    await settle();
    button("Filters (2)")!.click(); // the photo-only filters do not count for videos
    await settle();
    change(field<HTMLInputElement>("Min. length"), "20");
    change(field<HTMLInputElement>("Max. length"), "10");
    await settle();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe("Maximum length must be at least the minimum.");
    expect(button("Apply filters")!.disabled).toBe(true);
    const searches = backend.callsOf("search_stock_media").length;
    button("Reset filters")!.click();
    await settle();
    expect(backend.callsOf("search_stock_media")).toHaveLength(searches + 1);
    expect(backend.callsOf("search_stock_media").at(-1)!.body).toMatchObject({ kind: "video", filters: {} });
  });

  it("adds a card dragged onto the canvas, counted as an import; an expired one searches again and adds nothing", async () => {
    const { services } = await mount();
    const imported = vi.spyOn(services.analytics, "mediaImported");
    backend.on("download_stock_media", () => "/data/stock-media/pixabay-1-x.jpg");
    backend.on("import_asset_path", () => ({ assetId: "asset-sha256-f", filename: "pixabay-1-x.jpg", mime: "image/jpeg", width: 640, height: 360 }));
    dragOntoCanvas(document.querySelector<HTMLElement>('[data-stock="1"]')!);
    await settle();
    expect(backend.callsOf("download_stock_media")[0].body).toEqual({ id: 1, kind: "photo", url: "https://cdn.pixabay.com/1.jpg" });
    expect(services.editor.document.items.at(-1)).toMatchObject({ name: "Fox 1", parameters: { assetId: "asset-sha256-f", sourceCredit: { provider: "pixabay", id: 1 } } });
    expect(imported.mock.calls).toEqual([["image"]]);

    now = 6000; // past the links' expiry
    const searches = backend.callsOf("search_stock_media").length;
    dragOntoCanvas(document.querySelector<HTMLElement>('[data-stock="2"]')!);
    await settle();
    expect(backend.callsOf("download_stock_media")).toHaveLength(1);
    expect(backend.callsOf("search_stock_media")).toHaveLength(searches + 1);
    expect(imported).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.info).mock.calls.flat().map(String).join(" ")).toContain("Refreshing expired stock results. Drag the media again.");
  });

  it.each([
    // Rows 20 px high as the panel lists them.
    ["bottom-to-top", { g: 0, inner: 20, base: 40 }, ["Fox 1", "inner"]],
    ["top-to-bottom", { base: 0, g: 20, inner: 40 }, ["inner", "Fox 1"]],
  ] as const)("lists the stack %s and puts a card dropped on the middle of a group row inside that group", async (order, tops, children) => {
    const { services } = await mount();
    services.settings.set("layerStackOrder", order);
    const { h, render } = await import("preact");
    const { LayersPanel } = await import("../src/editor/panels");
    const layer = (id: string, extra = {}) => ({ kind: "effect", id, name: id, type: "blur", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: {}, ...extra });
    const base = layer("base", { type: "image", locked: true });
    const group = { kind: "group", id: "g", name: "G", enabled: true, order: 1, blendMode: "normal", opacity: 1, collapsed: false, children: [layer("inner")] };
    services.editor.reset({ ...services.editor.document, items: [base, group] as never });
    const host = document.createElement("div");
    document.body.append(host);
    render(h(LayersPanel, { document: services.editor.document }), host);
    await settle();
    expect([...document.querySelectorAll<HTMLElement>("[data-layer-id]")].map((el) => el.dataset.layerId)).toEqual(Object.keys(tops));
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const top = (tops as Record<string, number>)[this.dataset.layerId ?? ""];
      return (top === undefined ? { left: 0, top: 0, right: 300, bottom: 400, width: 300, height: 400 } : { left: 0, top, right: 300, bottom: top + 20, width: 300, height: 20 }) as DOMRect;
    });
    backend.on("download_stock_media", () => "/data/stock-media/pixabay-1-x.jpg");
    backend.on("import_asset_path", () => ({ assetId: "asset-sha256-f", filename: "pixabay-1-x.jpg", mime: "image/jpeg", width: 640, height: 360 }));
    document.elementFromPoint = () => document.querySelector('[data-layer-id="g"]');
    const card = document.querySelector<HTMLElement>('[data-stock="1"]')!;
    card.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: 5, clientY: 5 }));
    window.dispatchEvent(new MouseEvent("mousemove", { clientX: 50, clientY: tops.g + 10 }));
    await settle();
    expect(document.querySelector('[data-layer-id="g"]')!.className).toContain("card-drop-inside");
    window.dispatchEvent(new MouseEvent("mouseup", { clientX: 50, clientY: tops.g + 10 }));
    await settle();
    const g = services.editor.document.items[1] as unknown as { children: { name: string }[] };
    expect(g.children.map((c) => c.name)).toEqual(children); // where the panel shows the group's top
    vi.mocked(HTMLElement.prototype.getBoundingClientRect).mockRestore();
  });

  it("without a canvas opens the download as the unsaved project \"Untitled Project\", its base layer credited", async () => {
    const { services } = await mount();
    const { EMPTY_DOCUMENT } = await import("../src/stores/document");
    const { $project } = await import("../src/project/project_actions");
    const { binaryAnswer, imageBytes } = await import("./fake_frames");
    services.editor.reset(EMPTY_DOCUMENT);
    await settle();
    backend.on("download_stock_media", () => "/data/stock-media/pixabay-1-x.jpg");
    backend.on("load_image", () => binaryAnswer(imageBytes(4, 2)));
    backend.on("import_asset_path", () => ({ assetId: "asset-1", filename: "pixabay-1-x.jpg", mime: "image/jpeg", width: 4, height: 2 }));
    backend.on("create_new_project", (call) => ({ version: "1.0.0", id: "project-1", name: (call.body as { name: string }).name, items: [] }));
    button("Add to project")!.click();
    await settle();
    await vi.waitFor(() => expect($project.get().currentProject).not.toBeNull());
    expect($project.get()).toMatchObject({ currentProject: { name: "Untitled Project" }, projectPath: null, isExample: false });
    const doc = services.editor.document;
    expect(doc.source).toEqual({ kind: "image", path: "/data/stock-media/pixabay-1-x.jpg" });
    expect((doc.items[0] as { parameters: unknown }).parameters).toMatchObject({ assetId: "asset-1", sourceCredit: { provider: "pixabay", id: 1, creator: "Ada" } });
  });

  it("opens the full-size preview on a double click or from the card's menu", async () => {
    await mount();
    document.querySelector<HTMLElement>('[data-stock="1"]')!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await settle();
    const dialog = document.querySelector('[data-testid="stock-full-preview"]')!;
    expect(dialog.querySelector("img")!.getAttribute("src")).toBe("https://cdn.pixabay.com/1.jpg");
    button("Close")!.click();
    await settle();
    expect(document.querySelector('[data-testid="stock-full-preview"]')).toBeNull();
    document.querySelector<HTMLElement>('[data-stock="2"]')!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 9, clientY: 9 }));
    await settle();
    expect([...document.querySelectorAll('[data-testid="row-menu"] button')].map((b) => b.textContent)).toEqual(["Add to project", "Preview", "View source ↗"]);
    button("Preview")!.click();
    await settle();
    expect(document.querySelector('[data-testid="stock-full-preview"] img')!.getAttribute("src")).toBe("https://cdn.pixabay.com/2.jpg");
  });
});
