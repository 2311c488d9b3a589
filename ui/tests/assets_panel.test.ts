// The assets panel in the page: built-in entries and the user's library listed together, the
// import going to "My assets", a library picture added to the open project from its drawer, and
// a mesh's model replaced from it; each add from the library counted once for analytics.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<main data-testid="canvas-area"><div id="canvas"></div></main><div id="root"></div>';
});

const asset = (id: string, createdAt: number) => ({ id, title: id, filename: `${id}.png`, kind: "image", createdAt });

describe("the assets panel", () => {
  it("imports into My assets and adds a library picture to the project", async () => {
    backend.on("list_user_assets", () => [asset("older", 1)]);
    backend.on("plugin:dialog|open", () => ["/home/u/new.png"]);
    backend.on("add_user_asset", () => asset("new", 9));
    backend.on("prepare_user_asset", () => ({ kind: "image", meta: { assetId: "asset-sha256-cc", filename: "new.png", mime: "image/png", width: 4, height: 2 } }));
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { AssetsPanel } = await import("../src/editor/assets_panel");
    services.editor.reset(documentFromImage("/p.png", 40, 20));
    const draw = () => render(h(AssetsPanel, { store: services.userAssets, close: () => {} }), document.getElementById("root")!);
    draw();
    services.userAssets.$state.listen(draw);
    await settle();
    const cards = () => [...document.querySelectorAll<HTMLElement>(".asset-card")].map((c) => c.dataset.asset);
    expect(cards()).toHaveLength(45); // the user's asset first (newest), then the 44 built-in entries
    expect(cards()[0]).toBe("user:older");

    [...document.querySelectorAll("button")].find((b) => b.textContent === "Import assets…")!.click();
    await settle();
    expect(cards()).toEqual(["user:new", "user:older"]);
    expect(document.querySelector("footer")!.textContent).toBe("2 assets");

    document.querySelector<HTMLElement>('[data-asset="user:new"]')!.click();
    await settle();
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Add to project")!.click();
    await settle();
    expect(services.editor.document.items.map((i) => (i as { parameters: { assetId?: string } }).parameters.assetId)).toEqual(["asset-sha256-cc"]);
  });

  it("opened from a mesh's Replace model, turns that mesh into the chosen 3D asset and forgets the request", async () => {
    backend.on("list_user_assets", () => [asset("pic", 1)]);
    backend.on("import_svg_asset_bytes", () => ({ assetId: "asset-sha256-qv", filename: "qv.svg", mime: "image/svg+xml", width: 1024, height: 1024 }));
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { AssetsPanel } = await import("../src/editor/assets_panel");
    const { Scene3DPanel } = await import("../src/editor/scene3d_panel");
    const { $replaceTarget } = await import("../src/library/add_builtin");
    const { addScene3DPrimitive } = await import("../src/document/scene3d");
    services.editor.reset(documentFromImage("/p.png", 40, 20));
    services.editor.dispatch(addScene3DPrimitive(services.editor.document, "cube", (p) => `${p}-1`));
    const scene = () => services.editor.document.items[0] as import("../src/document/tree").Scene3DItem;
    render(h(Scene3DPanel, { scene: scene() }), document.getElementById("root")!);
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Replace model…")!.click();
    expect([$replaceTarget.get(), services.$sidePanel.get()]).toEqual([{ sceneId: scene().id, nodeId: "scene3d-primitive-1" }, "assets"]);

    const draw = () => render(h(AssetsPanel, { store: services.userAssets, close: () => {} }), document.getElementById("root")!);
    draw();
    services.userAssets.$state.listen(draw);
    $replaceTarget.listen(draw);
    await settle();
    const choose = async (key: string) => (document.querySelector<HTMLElement>(`[data-asset="${key}"]`)!.click(), await settle());
    const button = () => [...document.querySelectorAll<HTMLButtonElement>(".asset-drawer button")].find((b) => b.textContent === "Replace model" || b.textContent === "Add to project")!;
    await choose("user:pic");
    expect([button().textContent, button().disabled]).toEqual(["Replace model", true]);
    await choose("builtin:qv-svg");
    expect(button().disabled).toBe(true);
    await choose("builtin:qv-svg3d");
    button().click();
    await settle();
    const mesh = scene().children.find((n) => n.id === "scene3d-primitive-1")!;
    expect([mesh.nodeType, mesh.parameters.assetId, services.editor.$historyState.get().undoLabel, $replaceTarget.get()]).toEqual(["svgMesh", "asset-sha256-qv", "Changed model to qv · 3D", null]);
    expect(button().textContent).toBe("Add to project");
  });

  // "Add to project" in the drawer and a card dropped on the canvas are one path: each add counts
  // once, a picture or clip as its kind, a model as no media, a failure as "decode".
  const video = { videoId: "v-1", meta: { displayWidth: 64, displayHeight: 48, avgFrameRate: 25, nbFrames: 50 } };
  it.each<[string, "drawer" | "drop", unknown, unknown[][], unknown[][]]>([
    ["a picture from the drawer", "drawer", { kind: "image", meta: { assetId: "a", filename: "a.png", mime: "image/png", width: 4, height: 2 } }, [["image"]], []],
    ["a clip dropped on the canvas", "drop", { kind: "video", meta: null, path: "/lib/c.mp4" }, [["video"]], []],
    ["a model from the drawer", "drawer", { kind: "model", meta: { assetId: "m", filename: "m.glb" } }, [], []],
    ["a picture without its data, dropped", "drop", { kind: "image", meta: null }, [], [["media_import", "decode"]]],
  ])("counts the import of %s", async (_, how, prepared, imported, failed) => {
    backend.on("list_user_assets", () => [asset("mine", 1)]);
    backend.on("prepare_user_asset", () => prepared);
    backend.on("import_video_layer", () => video);
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { AssetsPanel } = await import("../src/editor/assets_panel");
    services.editor.reset(documentFromImage("/p.png", 40, 20));
    render(h(AssetsPanel, { store: services.userAssets, close: () => {} }), document.getElementById("root")!);
    await settle();
    const counted = vi.spyOn(services.analytics, "mediaImported");
    const failures = vi.spyOn(services.analytics, "operationFailed");
    const card = document.querySelector<HTMLElement>('[data-asset="user:mine"]')!;
    if (how === "drop") {
      document.elementFromPoint = () => document.getElementById("canvas");
      card.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: 5, clientY: 5 }));
      window.dispatchEvent(new MouseEvent("mousemove", { clientX: 40, clientY: 40 }));
      window.dispatchEvent(new MouseEvent("mouseup", { clientX: 40, clientY: 40 }));
    } else {
      card.click();
      await settle();
      [...document.querySelectorAll("button")].find((b) => b.textContent === "Add to project")!.click();
    }
    await settle();
    expect([counted.mock.calls, failures.mock.calls]).toEqual([imported, failed]);
    expect(services.editor.document.items).toHaveLength(failed.length === 0 ? 1 : 0);
  });
});
