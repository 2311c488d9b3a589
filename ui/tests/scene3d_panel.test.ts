// A built-in shape added from the assets panel with its rendered preview, then its material
// preset changed in the 3D scene panel as one undoable step; a failed preview says so; no model
// or SVG file is asked for or imported for a scene that a selected mask keeps out.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Scene3DItem } from "../src/document/tree";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
});

describe("3D scenes in the panels", () => {
  it("adds a built-in shape with its preview and changes its material preset in one step", async () => {
    const asked: string[] = [];
    backend.on("list_user_assets", () => []);
    backend.on("generate_scene3d_library_preview", (call) => {
      const { kind, id } = call.body as { kind: string; id: string };
      asked.push(`${kind}:${id}`);
      if (kind === "environment") return errorAnswer("SCENE3D_HDR_UNAVAILABLE: Scene3D requires an HDR-capable GPU");
      return "iVBORw0KGgo=";
    });
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { AssetsPanel } = await import("../src/editor/assets_panel");
    const { Scene3DPanel } = await import("../src/editor/scene3d_panel");
    services.editor.reset(documentFromImage("/p.png", 40, 20));
    const root = document.getElementById("root")!;
    render(h(AssetsPanel, { store: services.userAssets, close: () => {} }), root);
    await settle();
    document.querySelector<HTMLElement>('[data-asset="builtin:torus"]')!.click();
    await settle();
    expect(root.querySelector<HTMLImageElement>("img.asset-preview")?.src).toBe("data:image/png;base64,iVBORw0KGgo=");
    [...root.querySelectorAll("button")].find((b) => b.textContent === "Add to project")!.click();
    await settle();
    const scene = () => services.editor.document.items.find((i) => i.kind === "scene3d") as Scene3DItem;
    expect(scene().children[3].parameters.primitive).toBe("torus");

    render(null, root);
    const draw = () => render(h(Scene3DPanel, { scene: scene() }), root);
    draw();
    await settle();
    // The shape tile reuses the answer it already has; the lighting tile's render failed.
    expect(asked.filter((k) => k === "shape:torus")).toHaveLength(1);
    expect(root.textContent).toContain("Preview unavailable");
    // A retry asks again (and fails again here).
    [...root.querySelectorAll("button")].find((b) => b.textContent === "Retry preview")!.click();
    await settle();
    expect(asked.filter((k) => k === "environment:product_softbox")).toHaveLength(2);
    const preset = [...root.querySelectorAll<HTMLSelectElement>(".scene3d-node[data-node-type=primitiveMesh] select")].find((s) =>
      [...s.options].some((o) => o.value === "gold"),
    )!;
    preset.value = "gold";
    preset.dispatchEvent(new Event("change"));
    await settle();
    expect(scene().children[3].parameters.materialPreset).toBe("gold");
    expect(services.editor.$historyState.get().undoLabel).toBe("Changed Torus: materialPreset to gold");
    services.editor.undo();
    expect(scene().children[3].parameters.materialPreset).toBe("custom");
  });

  it("asks for and imports no model or SVG file while a mask or its member is selected", async () => {
    backend.on("plugin:dialog|open", () => "/m/duck.glb");
    backend.on("import_model_asset_path", () => ({ assetId: "m-1", filename: "duck.glb", mime: "model/gltf-binary", byteLen: 10 }));
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const actions = await import("../src/document_actions");
    const member = { kind: "effect", id: "brush", name: "brush", type: "brush", enabled: true, order: 1, blendMode: "normal", opacity: 1, parameters: {} };
    const host = { ...member, id: "fx", type: "blur", mask: { id: "m", children: [member], source: "transparent", interpretation: "alpha", output: "alpha", invert: false, disabled: false } };
    const picture = documentFromImage("/p.png", 40, 20);
    for (const selected of ["mask:fx", "brush"]) {
      services.editor.reset({ ...picture, items: [...picture.items, host], selectedEffectIds: [selected], selectedEffectId: selected } as never);
      const before = services.editor.document.items;
      await actions.chooseModelFile();
      await actions.chooseSvgFile();
      await actions.importModelFile("/m/duck.glb");
      expect([services.editor.document.items, backend.callsOf("plugin:dialog|open"), backend.callsOf("import_model_asset_path")]).toEqual([before, [], []]);
    }
    services.editor.reset({ ...picture, items: [...picture.items, host], selectedEffectIds: ["fx"], selectedEffectId: "fx" } as never);
    await actions.chooseModelFile();
    expect(backend.callsOf("import_model_asset_path").map((c) => c.body)).toEqual([{ path: "/m/duck.glb" }]);
    expect(services.editor.document.items.filter((i) => i.kind === "scene3d")).toHaveLength(1);
  });

  it("loads an HDR file as the scene's custom environment in one step; a refused file changes nothing", async () => {
    backend.on("generate_scene3d_library_preview", () => "iVBORw0KGgo=");
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { addScene3DPrimitive } = await import("../src/document/scene3d");
    const { newId } = await import("../src/document/tree");
    const { Scene3DPanel } = await import("../src/editor/scene3d_panel");
    const { $errors } = await import("../src/notices");
    services.editor.reset(documentFromImage("/p.png", 40, 20));
    services.editor.dispatch(addScene3DPrimitive(services.editor.document, "cube", newId));
    const scene = () => services.editor.document.items.find((i) => i.kind === "scene3d") as Scene3DItem;
    const root = document.getElementById("root")!;
    render(h(Scene3DPanel, { scene: scene() }), root);
    await settle();
    const load = () => [...root.querySelectorAll("button")].find((b) => b.textContent === "Load HDR environment…")!.click();

    backend.on("plugin:dialog|open", () => "/work/studio.hdr");
    backend.on("import_environment_asset_path", () => errorAnswer("HDR image dimensions exceed the supported size"));
    load();
    await settle();
    expect(scene().environment.environmentAssetId).toBeUndefined();
    expect($errors.get().map((n) => [n.title, n.detail])).toContainEqual(["Couldn't load the HDR environment", "HDR image dimensions exceed the supported size"]);

    backend.on("import_environment_asset_path", () => ({ assetId: "asset-sha256-e", filename: "studio.hdr", mime: "image/vnd.radiance", width: 64, height: 32 }));
    load();
    await settle();
    expect(scene().environment).toMatchObject({ lightingSource: "environment", environmentPreset: "custom", environmentAssetId: "asset-sha256-e" });
    expect(backend.callsOf("import_environment_asset_path").at(-1)!.body).toEqual({ path: "/work/studio.hdr" });
    expect(backend.callsOf("plugin:dialog|open").at(-1)!.body).toMatchObject({ filters: [{ name: "Radiance HDR", extensions: ["hdr"] }] });
    expect(services.editor.$historyState.get().undoLabel).toBe("Loaded HDR environment studio.hdr");
    services.editor.undo();
    expect(scene().environment.environmentAssetId).toBeUndefined();
  });
});
