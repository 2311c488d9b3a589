// The assets panel in the page: built-in entries and the user's library listed together, the
// import going to "My assets", and a library picture added to the open project from its drawer.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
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
});
