// The render road through the page: opening an image, adding an effect through the layers
// panel, a parameter drag through patches, and every failure the backend can answer with.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, settle, type Call, type FakeBackend } from "./fake_backend";
import { binaryAnswer, frameBytes, imageBytes } from "./fake_frames";

interface FakeContext {
  colorSpace: string;
  mainMemory: boolean; // the canvas's first context asked for a backing store in main memory
  drawn: { width: number; height: number; first: number }[];
}

const ASSET_ID = "asset-sha256-" + "ab".repeat(32);

let backend: FakeBackend;
let contexts: FakeContext[];
let engineHasP3: boolean;
let generation: number;

beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
  contexts = [];
  engineHasP3 = true;
  generation = 10;
  const made = new WeakMap<HTMLCanvasElement, FakeContext & { getContextAttributes(): unknown; putImageData(i: ImageData): void }>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (
    this: HTMLCanvasElement,
    _type: string,
    attributes?: { colorSpace?: string; willReadFrequently?: boolean },
  ) {
    let context = made.get(this);
    if (!context) {
      const colorSpace = engineHasP3 ? (attributes?.colorSpace ?? "srgb") : "srgb";
      context = {
        colorSpace,
        mainMemory: attributes?.willReadFrequently === true,
        drawn: [],
        getContextAttributes: () => ({ colorSpace }),
        putImageData(image: ImageData) {
          this.drawn.push({ width: image.width, height: image.height, first: image.data[0] });
        },
      };
      made.set(this, context);
      contexts.push(context);
    }
    return context as never;
  } as never);
  backend.on("load_image", () => binaryAnswer(imageBytes(4, 2)));
  backend.on("import_asset_path", (call) => ({
    assetId: ASSET_ID,
    filename: String((call.body as { path: string }).path).split("/").pop(),
    mime: "image/png",
    width: 4,
    height: 2,
    byteLen: 100,
  }));
  backend.on("render_effect_stack", () => binaryAnswer(frameBytes({ width: 4, height: 2, colorSpace: 1, generation: ++generation })));
  backend.on("update_effect_params", () => binaryAnswer(frameBytes({ width: 4, height: 2, colorSpace: 1, generation: ++generation, fill: 9 })));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`);
const records = () =>
  backend.callsOf("log_from_frontend").map((c) => (c.body as { record: { message: string; fields: Record<string, unknown> } }).record);
const args = (call: Call) => call.body as Record<string, unknown>;
// The canvases that were drawn on (the engine probe for P3 canvases never is).
const drawnOn = () => contexts.filter((c) => c.drawn.length > 0);
const bannerText = () => byTestId("error-banner")?.textContent ?? "";

async function boot(opened: string[] = []): Promise<void> {
  backend.on("drain_pending_document_opens", () => opened.splice(0));
  window.__QV_OS__ = { type: "linux" };
  // The legal terms were accepted before, so the consent gate holds nothing.
  localStorage.setItem("quorvane-settings", JSON.stringify({ legalConsentAcceptedVersion: "2026-10-27" }));
  const { boot } = await import("../src/boot");
  await boot(document.getElementById("root")!);
  await settle();
}

async function addBitPlane(): Promise<void> {
  (byTestId("add-effect") as HTMLButtonElement).click();
  await settle();
  const item = document.querySelector('[data-effect="data_corruption.bit_plane"]') as HTMLButtonElement;
  expect(document.activeElement).toBe(document.querySelector('input[aria-label="Search effects"]')); // typing searches, Enter picks
  item.click();
  await settle();
  expect(document.activeElement).toBe(byTestId("add-effect")); // back on the button
}

async function dragPlane(value: number): Promise<void> {
  const slider = document.querySelector('input[type="range"]') as HTMLInputElement;
  slider.value = String(value);
  slider.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("opening an image", () => {
  it("loads a handed-over document, renders its stack and draws the frame", async () => {
    await boot(["/pictures/sea.png"]);
    expect(backend.callsOf("load_image").map(args)).toEqual([{ path: "/pictures/sea.png" }]);
    expect(backend.callsOf("import_asset_path").map(args)).toEqual([{ path: "/pictures/sea.png" }]);
    // The picture is the stack's locked base layer.
    const [render] = backend.callsOf("render_effect_stack").map(args);
    expect(render).toMatchObject({ scale: 1, sourceFrame: 0, forAnimation: false, presentNative: false });
    expect(render.items).toEqual([
      {
        kind: "effect",
        id: expect.any(String),
        name: "Base Image",
        type: "image",
        enabled: true,
        locked: true,
        parameters: { sourceKind: "image", assetId: ASSET_ID, assetFilename: "sea.png", assetWidth: 4, assetHeight: 2, assetMime: "image/png" },
        order: 0,
        blendMode: "normal",
        opacity: 1,
      },
    ]);
    expect(drawnOn()).toHaveLength(1);
    expect(drawnOn()[0].colorSpace).toBe("display-p3");
    expect(drawnOn()[0].mainMemory).toBe(true);
    expect(drawnOn()[0].drawn.at(-1)).toEqual({ width: 4, height: 2, first: 0x80 });
    expect(records()).toContainEqual(
      expect.objectContaining({
        message: "frame drawn",
        fields: expect.objectContaining({ width: 4, height: 2, generation: 11, colorSpace: "display-p3", command: "render_effect_stack", visible: true }),
      }),
    );
    expect(byTestId("layers-panel")!.textContent).toContain("Base Image");
    expect(byTestId("title-bar")!.textContent).toContain("sea.png");
    expect(byTestId("properties-panel")!.textContent).toContain("4 × 2 px");
  });

  it("logs whether a drawn frame has any visible pixel", async () => {
    backend.on("render_effect_stack", () => binaryAnswer(frameBytes({ width: 4, height: 2, generation: 3, fill: 0 })));
    await boot(["/pictures/sea.png"]);
    const drawn = records().filter((r) => r.message === "frame drawn");
    expect(drawn.at(-1)!.fields).toMatchObject({ command: "render_effect_stack", visible: false });
  });

  it("opens the picture without its base layer when the import fails", async () => {
    backend.on("import_asset_path", () => errorAnswer("Unsupported image format: OpenExr"));
    await boot(["/pictures/sea.exr"]);
    expect(bannerText()).toContain("Could not import the image as a layer.");
    expect(bannerText()).toContain("Unsupported image format: OpenExr");
    expect(backend.callsOf("render_effect_stack").map((c) => args(c).items)).toEqual([[]]);
    expect(byTestId("title-bar")!.textContent).toContain("sea.exr");
  });

  it("shows the picture itself until its first render arrives", async () => {
    let release!: () => void;
    backend.on("render_effect_stack", () =>
      new Promise((resolve) => (release = () => resolve(binaryAnswer(frameBytes({ width: 4, height: 2, generation: 3 }))))),
    );
    await boot(["/pictures/sea.png"]);
    expect(drawnOn().flatMap((c) => c.drawn)).toEqual([{ width: 4, height: 2, first: 0 }]);
    release();
    await settle();
    expect(drawnOn().flatMap((c) => c.drawn).at(-1)).toEqual({ width: 4, height: 2, first: 0x80 });
    expect(records().filter((r) => r.message === "frame drawn").map((r) => r.fields.command)).toEqual([
      "load_image",
      "render_effect_stack",
    ]);
  });

  it("opens the file the user picks, and nothing when the dialog is dismissed", async () => {
    const picks: unknown[] = [null, "/pictures/chosen.png"];
    backend.on("plugin:dialog|open", () => picks.shift());
    await boot();
    for (let i = 0; i < 2; i++) {
      (byTestId("open-image") as HTMLButtonElement).click();
      await settle();
    }
    expect(backend.callsOf("plugin:dialog|open")).toHaveLength(2);
    expect(backend.callsOf("load_image").map(args)).toEqual([{ path: "/pictures/chosen.png" }]);
    expect(drawnOn().flatMap((c) => c.drawn).at(-1)).toMatchObject({ first: 0x80 });
  });

  // A frame is drawn in the task that shows it, not after the view's next render, at the picture's
  // size on screen (the document's 4 × 2 here, whatever the frame's), and the view's render after
  // a new frame size neither draws it again nor clears it by rewriting the canvas's size.
  it("draws each frame as soon as it is shown, once, on the same canvas", async () => {
    await boot(["/pictures/sea.png"]);
    const { services } = await import("../src/services");
    const canvas = byTestId("editor-canvas") as HTMLCanvasElement;
    const drawn = () => drawnOn().flatMap((c) => c.drawn);
    const before = drawn().length;
    const show = (width: number, height: number, fill: number) =>
      services.render.$frame.set({
        width,
        height,
        colorSpace: "display-p3",
        pixels: new Uint8ClampedArray(width * height * 4).fill(fill),
        generation: 50 + fill,
        delivery: 0,
        command: "update_effect_params",
        scale: 1,
      });
    show(4, 2, 7);
    expect(drawn().slice(before)).toEqual([{ width: 4, height: 2, first: 7 }]);
    show(8, 4, 8);
    expect(drawn().slice(before)).toEqual([{ width: 4, height: 2, first: 7 }, { width: 4, height: 2, first: 8 }]);
    await settle();
    expect(byTestId("editor-canvas")).toBe(canvas);
    expect([canvas.width, canvas.height]).toEqual([4, 2]);
    expect(drawn().length - before).toBe(2);
  });

  // Zooming draws the frame shown again, only the part in the view and one canvas pixel to a
  // device pixel, without logging a new frame.
  it("draws the part of the picture in the view again when the view zooms", async () => {
    await boot(["/pictures/sea.png"]);
    const { services } = await import("../src/services");
    const canvas = byTestId("editor-canvas") as HTMLCanvasElement;
    const frames = () => records().filter((r) => r.message === "frame drawn").length;
    const drawn = () => drawnOn().flatMap((c) => c.drawn);
    const logged = frames();
    const before = drawn().length;
    services.view.measure({ width: 4, height: 2 }, { width: 4, height: 2 });
    await settle();
    expect(drawn()).toHaveLength(before); // the fit shows the same part
    services.view.zoomAt(2, 0, 0);
    await settle();
    expect(drawn().slice(before)).toEqual([{ width: 4, height: 2, first: 0x80 }]);
    expect([canvas.width, canvas.height]).toEqual([4, 2]);
    expect([canvas.style.width, canvas.style.height, canvas.style.left]).toEqual(["4px", "2px", "0px"]);
    expect((canvas.parentElement as HTMLElement).style.width).toBe("8px");
    services.view.pan(-2, 0);
    await settle();
    expect([canvas.width, canvas.style.left]).toEqual([4, "2px"]);
    expect(drawn()).toHaveLength(before + 2);
    expect(frames()).toBe(logged);
  });

  it("draws a Display P3 frame on an sRGB canvas where the engine has no P3 canvas", async () => {
    engineHasP3 = false;
    await boot(["/pictures/sea.png"]);
    expect(drawnOn().at(-1)).toMatchObject({ colorSpace: "srgb", drawn: [{ width: 4, height: 2 }] });
  });

  // The backend converts the frames of the screen; an export's frame stays in the canvas's space.
  it.each([
    [true, "display-p3"],
    [false, "srgb"],
  ])("asks for the frames of the screen in the canvas's space (engine with P3: %s)", async (p3, space) => {
    engineHasP3 = p3;
    await boot(["/pictures/sea.png"]);
    await addBitPlane();
    expect(backend.callsOf("render_effect_stack").map(args).map((a) => a.displayColorSpace)).toEqual([space, space]);
    const { services } = await import("../src/services");
    await services.render.renderEffectStack([], 1);
    expect(args(backend.callsOf("render_effect_stack").at(-1)!)).not.toHaveProperty("displayColorSpace");
  });

  it("shows an image that cannot be loaded in the error banner and keeps the document", async () => {
    backend.on("load_image", () => errorAnswer("FILE_ACCESS_DENIED: the image path must be absolute"));
    await boot(["pictures/sea.png"]);
    expect(bannerText()).toContain("Could not open “sea.png”.");
    expect(bannerText()).toContain("FILE_ACCESS_DENIED: the image path must be absolute");
    expect(backend.callsOf("render_effect_stack")).toHaveLength(0);
    expect(byTestId("title-bar")!.textContent).toContain("Untitled");
  });
});

describe("effects and parameters", () => {
  it("adds a bit-plane layer with its defaults through the layers panel and renders the stack", async () => {
    await boot(["/pictures/sea.png"]);
    await addBitPlane();
    const renders = backend.callsOf("render_effect_stack").map(args);
    expect(renders).toHaveLength(2);
    const items = renders[1].items as Record<string, unknown>[];
    expect(items).toEqual([
      expect.objectContaining({ type: "image", locked: true, order: 0 }),
      {
        kind: "effect",
        id: expect.stringMatching(/^data_corruption-\d+-[0-9a-z]{9}$/),
        name: "Bit-Plane Slicer",
        type: "data_corruption",
        enabled: true,
        parameters: { effectType: "bit_plane", bitPlaneMode: "slice", plane: 7 },
        order: 1,
        blendMode: "normal",
        opacity: 1,
      },
    ]);
    expect(byTestId("layers-panel")!.textContent).toContain("Bit-Plane Slicer");
    expect(byTestId("layer-parameters")!.textContent).toContain("Plane");
  });

  it("gives an effect added before any image a blank canvas of the document's size", async () => {
    await boot();
    await addBitPlane();
    expect(backend.callsOf("create_blank_canvas").map(args)).toEqual([{ width: 1920, height: 1080 }]);
    expect(backend.callsOf("render_effect_stack")).toHaveLength(1);
  });

  it("sends a parameter change as a patch against the last frame's generation", async () => {
    await boot(["/pictures/sea.png"]);
    await addBitPlane(); // generation 12
    const layerId = (backend.callsOf("render_effect_stack")[1].body as { items: { id: string }[] }).items[1].id;
    await dragPlane(3);
    await settle();
    await dragPlane(2);
    await settle();
    const patches = backend.callsOf("update_effect_params").map(args);
    expect(patches).toEqual([
      expect.objectContaining({ changes: [{ layerId, params: { effectType: "bit_plane", bitPlaneMode: "slice", plane: 3 } }], expectedGeneration: 12, expectedScale: 1 }),
      expect.objectContaining({ changes: [{ layerId, params: { effectType: "bit_plane", bitPlaneMode: "slice", plane: 2 } }], expectedGeneration: 13 }),
    ]);
    expect(backend.callsOf("render_effect_stack")).toHaveLength(2); // no whole render for a drag
    expect(drawnOn().at(-1)!.drawn.at(-1)).toMatchObject({ first: 9 });
  });

  it("shows the busy sign only for a render that runs longer than its threshold", async () => {
    await boot(["/pictures/sea.png"]);
    await addBitPlane();
    let release!: () => void;
    backend.on("update_effect_params", () =>
      new Promise((resolve) => {
        release = () => resolve(binaryAnswer(frameBytes({ width: 4, height: 2, generation: ++generation })));
      }),
    );
    await dragPlane(6);
    await settle();
    expect(byTestId("render-busy")).toBeNull();
    await new Promise((resolve) => setTimeout(resolve, 200)); // past the 150 ms threshold
    await settle();
    expect(byTestId("render-busy")?.textContent).toContain("Rendering");
    release();
    await settle();
    expect(byTestId("render-busy")).toBeNull();
  });

  it("says the GPU is being prepared, with its progress, while a render waits for pipelines", async () => {
    await boot(["/pictures/sea.png"]);
    await addBitPlane();
    let release!: () => void;
    backend.on("update_effect_params", () =>
      new Promise((resolve) => {
        release = () => resolve(binaryAnswer(frameBytes({ width: 4, height: 2, generation: ++generation })));
      }),
    );
    await dragPlane(6);
    await settle();
    const { ipcEntry } = await import("../src/bridge");
    const { GPU_PREPARING_EVENT } = await import("../src/render/render_service");
    // At once, without the busy threshold: the wait may be long.
    ipcEntry.event(GPU_PREPARING_EVENT, { waiting: true, building: true, rowsBuilt: 12, rows: 87 });
    await settle();
    expect(byTestId("render-busy")?.textContent).toContain("Preparing the GPU… 12/87");
    ipcEntry.event(GPU_PREPARING_EVENT, { waiting: true, building: true, rowsBuilt: 13, rows: 87 });
    await settle();
    expect(byTestId("render-busy")?.textContent).toContain("Preparing the GPU… 13/87");
    ipcEntry.event(GPU_PREPARING_EVENT, { waiting: false, building: true, rowsBuilt: 13, rows: 87 });
    await new Promise((resolve) => setTimeout(resolve, 200));
    await settle();
    expect(byTestId("render-busy")?.textContent).toBe("Rendering…"); // still running, no longer waiting
    release();
    await settle();
    expect(byTestId("render-busy")).toBeNull();
  });

  it("folds a drag made while a render runs into one re-run with the newest value", async () => {
    await boot(["/pictures/sea.png"]);
    await addBitPlane();
    let release!: () => void;
    backend.on("update_effect_params", () =>
      new Promise((resolve) => {
        release = () => resolve(binaryAnswer(frameBytes({ width: 4, height: 2, generation: ++generation })));
      }),
    );
    for (const plane of [6, 5, 4, 3]) {
      await dragPlane(plane);
      await settle();
    }
    release();
    await settle();
    release();
    await settle();
    const planes = backend.callsOf("update_effect_params").map((c) => (args(c).changes as { params: { plane: number } }[])[0].params.plane);
    expect(planes).toEqual([6, 3]);
  });

  it("falls back to a whole render when the backend's mirror is at another generation", async () => {
    await boot(["/pictures/sea.png"]);
    await addBitPlane();
    backend.on("update_effect_params", () =>
      errorAnswer("generation mismatch (expected 12, mirror at 14); the stack mirror was rewritten since the caller's last render"),
    );
    await dragPlane(1);
    await settle();
    const renders = backend.callsOf("render_effect_stack").map(args);
    expect(renders).toHaveLength(3);
    expect((renders[2].items as { parameters: { plane: number } }[])[1].parameters.plane).toBe(1);
    expect(byTestId("error-banner")).toBeNull();
    expect(records()).toContainEqual(expect.objectContaining({ message: "param-only path failed, falling back to full" }));
  });
});

describe("render failures", () => {
  it.each([
    ["a backend error", () => errorAnswer("Unknown data_corruption sub-mode: bit_plan"), "Unknown data_corruption sub-mode: bit_plan"],
    ["a malformed frame", () => binaryAnswer(frameBytes({ width: 4, height: 2, pixelBytes: 3 })), "render_effect_stack frame of 4 × 2 needs 32 pixel bytes, got 3"],
    ["a frame without pixels", () => binaryAnswer(frameBytes({ width: 4, height: 2, delivery: 3 })), "render_effect_stack returned a shared-frame ack without inline pixels"],
    ["a renderer crash", () => errorAnswer("RENDERER_CRASH: index out of bounds"), "RENDERER_CRASH: index out of bounds"],
  ])("shows %s in the error banner", async (_, answer, detail) => {
    backend.on("render_effect_stack", answer);
    await boot(["/pictures/sea.png"]);
    expect(bannerText()).toContain("Render failed");
    expect(bannerText()).toContain(detail);
    expect(drawnOn().flatMap((c) => c.drawn)).toEqual([{ width: 4, height: 2, first: 0 }]); // the picture stays
    expect(records()).toContainEqual(
      expect.objectContaining({
        message: detail,
        fields: expect.objectContaining({ source: "renderingService.renderEffectStack", scale: 1, items_count: 1 }),
      }),
    );
  });

  it("drops a cancelled render silently", async () => {
    backend.on("render_effect_stack", () => errorAnswer("RENDER_CANCELLED: superseded by a newer render"));
    await boot(["/pictures/sea.png"]);
    expect(byTestId("error-banner")).toBeNull();
  });

  // A frame asked for by a tool or an export is superseded by the canvas's renders: it asks
  // again, and gives up on anything else or once the tries run out.
  it.each([
    [["RENDER_CANCELLED: superseded", "RENDER_CANCELLED: superseded"], 3, null],
    [["RENDERER_CRASH: bit plane kernel"], 1, "RENDERER_CRASH: bit plane kernel"],
    [Array(8).fill("RENDER_CANCELLED: superseded"), 8, "RENDER_CANCELLED: superseded"],
  ])("a requested frame after %j takes %i calls", async (answers: string[], calls: number, failure: string | null) => {
    await boot(["/pictures/sea.png"]);
    const { services } = await import("../src/services");
    const before = backend.callsOf("render_effect_stack").length;
    let n = 0;
    backend.on("render_effect_stack", () =>
      n < answers.length ? errorAnswer(answers[n++]) : binaryAnswer(frameBytes({ width: 4, height: 2, generation: ++generation })),
    );
    const asked = services.render.renderFrameFor([], 1);
    if (failure === null) expect((await asked).width).toBe(4);
    else await expect(asked).rejects.toSatisfy((e: unknown) => String((e as { message?: string })?.message ?? e).includes(failure));
    expect(backend.callsOf("render_effect_stack").length - before).toBe(calls);
  });

  it("reports a crash during a patch instead of rendering again", async () => {
    await boot(["/pictures/sea.png"]);
    await addBitPlane();
    backend.on("update_effect_params", () => errorAnswer("RENDERER_CRASH: bit plane kernel"));
    await dragPlane(4);
    await settle();
    expect(bannerText()).toContain("RENDERER_CRASH: bit plane kernel");
    expect(backend.callsOf("render_effect_stack")).toHaveLength(2);
  });
});

// The LUT panel's "Load .cube…": the chosen file becomes the layer's look and reaches the render;
// a dismissed dialog or a file the backend cannot read leaves the layer as it was.
describe("a LUT layer's own .cube file", () => {
  // The LUT layer's parameters in the newest render request, a whole render or a patch.
  const renderedLut = (): unknown => {
    const last = backend.calls.filter((c) => c.command === "render_effect_stack" || c.command === "update_effect_params").at(-1)!;
    if (last.command === "update_effect_params")
      return (args(last).changes as { params: unknown }[]).at(-1)!.params;
    return (args(last).items as { type: string; parameters: unknown }[]).find((i) => i.type === "lut")!.parameters;
  };
  const renders = () => backend.calls.filter((c) => c.command === "render_effect_stack" || c.command === "update_effect_params").length;
  async function lutLayer(): Promise<unknown> {
    await boot(["/pictures/sea.png"]);
    const { addEffect } = await import("../src/document_actions");
    await addEffect("lut");
    await settle();
    expect(byTestId("lut-file-name")!.textContent).toBe("None");
    return renderedLut();
  }
  const load = async () => {
    (byTestId("load-lut-file") as HTMLButtonElement).click();
    await settle();
  };

  it("loads the chosen file into the layer and renders with it", async () => {
    backend.on("plugin:dialog|open", () => "/grades/teal orange.cube");
    backend.on("probe_cube_file", (call) => ({ path: (call.body as { path: string }).path, title: "Teal", size: 17, kind: "3D" }));
    await lutLayer();
    await load();
    expect(backend.callsOf("plugin:dialog|open").map(args)).toEqual([
      expect.objectContaining({ multiple: false, filters: [{ name: "LUT", extensions: ["cube"] }] }),
    ]);
    expect(backend.callsOf("probe_cube_file").map(args)).toEqual([{ path: "/grades/teal orange.cube" }]);
    expect(renderedLut()).toEqual(
      expect.objectContaining({
        preset: "custom",
        customPath: "/grades/teal orange.cube",
        customInfo: { title: "Teal", size: 17, kind: "3D" },
        strength: 1,
      }),
    );
    expect(byTestId("lut-file-name")!.textContent).toBe("teal orange.cube");
    expect((document.querySelector('[data-param="preset"]') as HTMLSelectElement).value).toBe("custom");
    // One step: undo brings back the built-in look.
    const { services } = await import("../src/services");
    services.editor.undo();
    await settle();
    expect(renderedLut()).toEqual(expect.objectContaining({ preset: "kodakPortra400" }));
  });

  it.each<[string, () => void, boolean]>([
    ["a dismissed dialog", () => backend.on("plugin:dialog|open", () => null), false],
    [
      "a file the backend cannot read",
      () => {
        backend.on("plugin:dialog|open", () => "/grades/broken.cube");
        backend.on("probe_cube_file", () => errorAnswer("LUT_SIZE_MISSING: /grades/broken.cube has no LUT_3D_SIZE"));
      },
      true,
    ],
  ])("keeps the layer as it was after %s", async (_, answer, reported) => {
    answer();
    const before = await lutLayer();
    const count = renders();
    await load();
    expect(renders()).toBe(count);
    expect(renderedLut()).toEqual(before);
    expect(byTestId("lut-file-name")!.textContent).toBe("None");
    expect(bannerText().includes("LUT_SIZE_MISSING")).toBe(reported);
  });
});

describe("a video dropped on an open document", () => {
  const videoLayer = () =>
    backend.callsOf("render_effect_stack").map((c) => (args(c).items as { type: string; name?: string; parameters: Record<string, unknown> }[]).find((i) => i.parameters.sourceKind === "video")).at(-1);

  it("becomes an image layer that plays the clip", async () => {
    backend.on("import_video_layer", () => ({
      videoId: "video-1",
      meta: { displayWidth: 640, displayHeight: 360, avgFrameRate: 29.97, nbFrames: 90, durationSecs: 3 },
    }));
    await boot(["/pictures/sea.png"]);
    const { dropHost } = await import("../src/document_actions");
    await dropHost.importVideo("/clips/Beach Walk.MOV");
    await settle();
    expect(backend.callsOf("import_video_layer").map(args)).toEqual([{ path: "/clips/Beach Walk.MOV" }]);
    expect(videoLayer()?.type).toBe("image");
    expect(videoLayer()?.parameters).toMatchObject({
      sourceKind: "video",
      videoId: "video-1",
      assetId: "",
      assetFilename: "Beach Walk.MOV",
      assetWidth: 640,
      assetHeight: 360,
      assetMime: "video/mov",
      videoPath: "/clips/Beach Walk.MOV",
      mediaFps: 29.97,
      frameCount: 90,
    });
  });

  it("on a timeline, shows only over its clip's span, added and undone in one step", async () => {
    backend.on("import_video_layer", () => ({ videoId: "video-1", meta: { displayWidth: 64, displayHeight: 36, avgFrameRate: 30, nbFrames: 45 } }));
    await boot(["/pictures/sea.png"]);
    const { services } = await import("../src/services");
    const { createProject } = await import("../src/animation/records");
    services.editor.amend({ ...services.editor.document, animation: createProject("P", 4, 30) });
    const { dropHost } = await import("../src/document_actions");
    await dropHost.importVideo("/clips/a.mp4");
    await settle();
    const doc = services.editor.document;
    const id = doc.selectedEffectId;
    const track = doc.animation!.tracks.find((t) => t.effectId === id && t.parameterPath === "enabled");
    expect(track?.keyframes.map((k) => [k.timestamp, k.value])).toEqual([[0, true], [1.5, false]]);
    expect(doc.animation!.presetInstances).toEqual([expect.objectContaining({ source: "clip-visibility", startTime: 0, endTime: 1.5 })]);
    // Moving the clip on the timeline moves its visibility with it, in the same step.
    const { changeParameter } = await import("../src/document_actions");
    const visibility = () => services.editor.document.animation!.tracks.find((t) => t.parameterPath === "enabled")?.keyframes.map((k) => [k.timestamp, k.value]);
    changeParameter(id!, "timelineStartSec", 1);
    expect(visibility()).toEqual([[0, false], [1, true], [2.5, false]]);
    services.editor.undo();
    expect(visibility()).toEqual([[0, true], [1.5, false]]);
    services.editor.undo();
    expect(services.editor.document.items.find((i) => i.id === id)).toBeUndefined();
    expect(services.editor.document.animation!.tracks).toEqual([]);
  });

  it.each<[string, unknown]>([
    ["no metadata", { videoId: "video-1" }],
    ["no size", { videoId: "video-1", meta: { displayWidth: 0, displayHeight: 360 } }],
  ])("refuses an answer with %s and adds nothing", async (_, answer) => {
    backend.on("import_video_layer", () => answer);
    await boot(["/pictures/sea.png"]);
    const { dropHost } = await import("../src/document_actions");
    await expect(dropHost.importVideo("/clips/a.mp4")).rejects.toContain("import_video_layer answered no video description");
    await settle();
    expect(videoLayer()).toBeUndefined();
  });
});

describe("opening a video", () => {
  it("starts a document on a timeline as long as the clip, with the clip as its locked base layer", async () => {
    backend.on("import_video_source", () => ({
      videoId: "video-7",
      meta: { displayWidth: 4, displayHeight: 2, avgFrameRate: 25, nbFrames: 50, durationSecs: 2 },
    }));
    backend.on("decode_video_frame", () => binaryAnswer(imageBytes(4, 2)));
    await boot(["/clips/walk.webm"]);
    expect(backend.callsOf("import_video_source").map(args)).toEqual([{ path: "/clips/walk.webm" }]);
    expect(backend.callsOf("decode_video_frame").map(args)).toEqual([{ videoId: "video-7", frame: 0 }]);
    expect(backend.callsOf("load_image")).toEqual([]);
    const { services } = await import("../src/services");
    const doc = services.editor.document;
    expect(doc.name).toBe("walk.webm");
    expect(doc.canvas).toEqual({ width: 4, height: 2 });
    expect(doc.animation).toMatchObject({ name: "walk.webm", duration: 2, frameRate: 25 });
    expect(services.timeline.$previewMode.get()).toBe("animation");
    expect(doc.items).toEqual([
      expect.objectContaining({
        name: "Base Video",
        type: "image",
        locked: true,
        parameters: expect.objectContaining({ sourceKind: "video", videoId: "video-7", assetId: "", assetMime: "video/webm", frameCount: 50 }),
      }),
    ]);
    expect(byTestId("title-bar")!.textContent).toContain("walk.webm");
    // Each render names the playhead's time, at which the clip's frame is taken.
    expect(args(backend.callsOf("render_effect_stack").at(-1)!)).toMatchObject({ timelineTime: 0 });
    services.playback.seek(1.2);
    await settle();
    const last = backend.calls.filter((c) => c.command === "render_effect_stack" || c.command === "update_effect_params").at(-1)!;
    expect(args(last)).toMatchObject({ timelineTime: 1.2 });
  });

  it("says why when the file is no video it can read", async () => {
    backend.on("import_video_source", () => errorAnswer("Cannot read media file: /clips/broken.mp4"));
    await boot(["/clips/broken.mp4"]);
    expect(bannerText()).toContain("Failed to load video");
    expect(bannerText()).toContain("Cannot read media file");
    expect(backend.callsOf("decode_video_frame")).toEqual([]);
  });
});

describe("a live video layer's capture panel", () => {
  it("lists the screens, starts the capture of the one chosen and ends it with the layer", async () => {
    backend.on("list_desktop_video_sources", () => [{ id: 31, label: "Screen 1" }]);
    backend.on("start_desktop_video", () => "capture-1");
    await boot(["/pictures/sea.png"]);
    const { services } = await import("../src/services");
    const ops = await import("../src/document/layer_ops");
    services.editor.dispatch(ops.addEffect(services.editor.document, { type: "image", label: "Live Video", parameters: { sourceKind: "live" } }, "live-1"));
    await settle();
    const section = () => byTestId("live-capture-section")!;
    const select = (n: number) => section().querySelectorAll("select")[n] as HTMLSelectElement;
    expect(byTestId("live-capture-status")!.textContent).toBe("Stopped");
    select(0).value = "screen";
    select(0).dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect(backend.callsOf("list_desktop_video_sources").map(args)).toContainEqual({ kind: "screen" });
    expect((byTestId("live-capture-toggle") as HTMLButtonElement).disabled).toBe(true);
    select(1).value = "31";
    select(1).dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    (byTestId("live-capture-toggle") as HTMLButtonElement).click();
    await settle();
    const [start] = backend.callsOf("start_desktop_video").map(args);
    expect(start).toMatchObject({ kind: "screen", sourceId: 31, width: 1280, height: 720, fps: 30 });
    expect(byTestId("live-capture-status")!.textContent).toBe("Starting…");
    expect(byTestId("live-capture-toggle")!.textContent).toBe("Stop capture");
    // Removing the layer ends its session.
    services.editor.dispatch(ops.removeEffects(services.editor.document, ["live-1"])!);
    await settle();
    expect(backend.callsOf("stop_live_video").map(args)).toEqual([{ sessionId: "capture-1" }]);
  });
});
