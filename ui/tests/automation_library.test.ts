// The library, device, output, driver and audio methods over the backend's commands: presets
// applied and saved through the page's store with their refusals, the library family's routes,
// the camera's start chain, driver regions on the timeline and the audio track's inputs.
import { describe, expect, it, vi } from "vitest";
import { AutomationRequests } from "../src/automation/requests";
import { releaseLiveVideo } from "../src/automation/live_video_methods";
import { runAutomationMethod } from "../src/automation/methods";
import type { Params } from "../src/automation/requests";
import type { Json } from "../src/bridge";
import { findItem, type StackItem } from "../src/document/tree";
import { createProject } from "../src/animation/records";
import { pageMethodHost } from "./page_method_host";

const blur = (id: string, parameters: Params = { radius: 4 }): StackItem => ({ id, kind: "effect", type: "blur", name: "Blur", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: parameters as never });

function presetHost(presets: Params[]) {
  const f = pageMethodHost({ width: 64, height: 48, animated: false });
  const saved: Params[] = [];
  f.answers.get_presets = () => presets;
  f.answers.save_preset = ({ preset }: { preset: Params }) => (saved.push(preset), { ...preset, id: "p-new" });
  return { ...f, saved };
}

const preset = (id: string, items: StackItem[], extra: Params = {}) => ({ id, name: id.toUpperCase(), description: null, builtin: false, category: null, tags: [], items, createdAt: 1, ...extra });

describe("preset methods", () => {
  it("appends a preset as one collapsed group of fresh ids, one undo step named after it", async () => {
    const f = presetHost([preset("duo", [blur("a"), blur("b")])]);
    const snapshot = (await f.call("apply_preset", { id: "duo" })) as { items: StackItem[] };
    const group = snapshot.items[0] as Extract<StackItem, { kind: "group" }>;
    const ids = group.children.map((c) => c.id);
    expect([group.kind, group.collapsed, group.name, ids.length, new Set(ids).size]).toEqual(["group", true, "DUO", 2, 2]);
    expect(ids).not.toContain("a");
    expect(f.editor.$historyState.get().undoLabel).toBe('Applied preset "DUO" (2 layers)');
    f.editor.undo();
    expect(f.editor.document.items).toEqual([]);
  });

  it.each([
    ["gone", [], "Preset gone not found."],
    ["empty", [preset("empty", [])], "This preset has no layers to apply."],
    ["clip", [preset("clip", [blur("a", { videoId: "v1" })])], "Presets cannot include media or external resources. Save this composition as a project, or select effects without media."],
    ["look", [preset("look", [blur("a", { nodes: [{ parameters: { normalMapAssetId: "n" } }] })])], "Presets cannot include media or external resources. Save this composition as a project, or select effects without media."],
    ["moving", [preset("moving", [blur("a", { videoId: "v1" })], { animation: { duration: 1, tracks: [], presetInstances: [] } })], "Presets cannot include media or external resources. Save this composition as a project, or select effects without media."],
  ])("refuses to apply %s and changes nothing", async (id, presets, text) => {
    const f = presetHost(presets as Params[]);
    await expect(f.call("apply_preset", { id })).rejects.toBe(text);
    expect(f.editor.document.items).toEqual([]);
  });

  it("applies a smart preset with its animation and saves one with the layers' animation", async () => {
    const track = { id: "t1", effectId: "a", parameterPath: "radius", keyframes: [{ id: "k1", timestamp: 0.5, value: 8, interpolation: "linear" }] };
    const smart = preset("moving", [blur("a")], { animation: { duration: 1, tracks: [track], presetInstances: [] } });
    const f = presetHost([smart]);
    f.editor.commit({ ...f.editor.document, animation: { ...createProject("A", 2, 30) } }, "timeline", null);
    const snapshot = (await f.call("apply_preset", { id: "moving" })) as { items: StackItem[]; animation: { tracks: { effectId: string; keyframes: { value: number }[] }[] } };
    const layer = (snapshot.items[0] as Extract<StackItem, { kind: "group" }>).children[0];
    expect(snapshot.animation.tracks.map((t) => [t.effectId, t.keyframes[0].value])).toEqual([[layer.id, 8]]);
    expect(f.editor.$historyState.get().undoLabel).toBe('Inserted smart preset "MOVING"');
    f.editor.commit({ ...f.editor.document, selectedEffectIds: [layer.id], selectedEffectId: layer.id }, "select", null);
    await f.call("create_preset", { name: "Again", includeAnimation: true });
    const saved = f.saved[0] as { animation: { tracks: { effectId: string }[] }; items: StackItem[] };
    expect([saved.animation.tracks.map((t) => t.effectId), saved.items.length]).toEqual([[layer.id], 1]);
  });

  it("saves the selection or the stack as a preset with the AI defaults", async () => {
    const f = presetHost([]);
    await expect(f.call("create_preset", { name: "Mine", source: "selection" })).rejects.toBe("create_preset needs selected layers or a non-empty stack");
    await expect(f.call("create_preset", { name: "Mine", source: "canvas" })).rejects.toBe('Unknown preset source "canvas"');
    f.editor.commit({ ...f.editor.document, items: [blur("a"), blur("b")], selectedEffectIds: ["b"], selectedEffectId: "b" }, "setup", null);
    f.state.refuse = true; // a refusal met before beginning answers as itself
    await expect(f.call("create_preset", { name: "  " })).rejects.toBe("Enter a preset name.");
    f.state.refuse = false;
    expect(await f.call("create_preset", { name: " Mine " })).toEqual({ preset: expect.objectContaining({ id: "p-new" }) });
    expect(f.saved[0]).toMatchObject({ id: "", name: "Mine", category: "AI", tags: ["ai"], createdAt: 0 });
    // The presets panel lists the agent's preset at once.
    expect(f.host.presets.presets.map((p) => p.id)).toEqual(["p-new"]);
    expect((f.saved[0].items as StackItem[]).map((i) => i.id)).toEqual(["b"]);
    await f.call("create_preset", { name: "All", source: "stack", tags: ["warm"] });
    expect([(f.saved[1].items as StackItem[]).length, f.saved[1].tags]).toEqual([2, ["warm"]]);
    f.editor.commit({ ...f.editor.document, items: [blur("v", { videoId: "clip" })], selectedEffectIds: [] }, "video", null);
    await expect(f.call("create_preset", { name: "Clip" })).rejects.toBe("Presets cannot include media or external resources. Save this composition as a project, or select effects without media.");
    expect(f.saved).toHaveLength(2);
  });

  it("edits, duplicates and removes user presets and keeps built-ins", async () => {
    const f = presetHost([preset("mine", [blur("a")]), preset("stock", [blur("a")], { builtin: true })]);
    f.answers.update_preset = ({ id, name }: Params) => preset(String(id), [blur("a")], { name });
    await f.call("edit_creative_library", { source: "presets", action: "update", id: "mine", updates: { name: " New ", tags: ["x"] } });
    expect(f.called("update_preset")[0].args).toEqual({ id: "mine", name: "New", description: null, category: null, tags: ["x"] });
    await expect(f.call("edit_creative_library", { source: "presets", action: "remove", id: "stock" })).rejects.toBe("Built-in presets cannot be edited. Duplicate the preset first.");
    expect(await f.call("edit_creative_library", { source: "presets", action: "duplicate", id: "stock" })).toEqual({ preset: expect.objectContaining({ name: "STOCK (Copy)", builtin: false }) });
    await expect(f.call("edit_creative_library", { source: "presets", action: "add", id: "mine" })).rejects.toBe("Use create_preset to save a new effect preset");
    await expect(f.call("edit_creative_library", { source: "personal", action: "rename", id: "x" })).rejects.toBe("Personal assets support add and remove");
    expect(f.called("delete_preset")).toEqual([]);
  });

  it("exports presets only to the path the server resolves for the request", async () => {
    const f = presetHost([]);
    f.answers.resolve_automation_export_path = ({ path }: Params) => `/granted/${String(path).split("/").pop()}`;
    f.answers.export_presets_to_file = 2;
    expect(await f.call("export_presets", { path: "/artifacts/set.qorpres", ids: ["a", "b"] })).toEqual({ count: 2 });
    expect(f.called("resolve_automation_export_path")[0].args).toMatchObject({ requestId: "r-export_presets", extension: "qorpres" });
    expect(f.called("export_presets_to_file")[0].args).toEqual({ path: "/granted/set.qorpres", ids: ["a", "b"] });
  });
});

describe("calls the server has given up on", () => {
  it.each([
    ["create_preset", { name: "Mine", source: "stack" }, "save_preset"],
    ["edit_creative_library", { source: "personal", action: "add", path: "/a.png" }, "add_user_asset"],
    ["edit_creative_library", { source: "presets", action: "remove", id: "mine" }, "delete_preset"],
    ["import_presets", { path: "/p.qorpres" }, "import_presets_from_file"],
    ["export_presets", { path: "/p.qorpres" }, "export_presets_to_file"],
    ["set_canvas_output", { enabled: true }, "set_realtime_output_enabled"],
    ["set_camera_output", { enabled: true }, "set_virtual_camera_enabled"],
    ["configure_control_input", { connected: true, oscPort: 9000 }, "start_control_input"],
  ])("%s changes nothing", async (method, params, command) => {
    const f = presetHost([preset("mine", [blur("a")])]);
    f.editor.commit({ ...f.editor.document, items: [blur("a")] }, "setup", null);
    f.state.refuse = true;
    await expect(f.call(method, params)).rejects.toBe("CONTROL_STOPPED: Request is no longer pending");
    expect(f.called(command)).toEqual([]);
  });
});

describe("library routes", () => {
  it.each([
    [{ kind: "image", path: "/a.png" }, "import_asset_path"],
    [{ kind: "svg", path: "/a.svg" }, "import_svg_asset_path"],
    [{ kind: "model", path: "/a.glb" }, "import_model_asset_path"],
    [{ kind: "environment", path: "/a.hdr" }, "import_environment_asset_path"],
    [{ kind: "lut", path: "/a.cube" }, "probe_cube_file"],
  ])("imports %j through %s without touching the document", async (params, command) => {
    const f = pageMethodHost({ width: 64, height: 48 });
    f.answers[command] = { id: "asset-1" };
    const before = f.editor.document;
    expect(await f.call("import_creative_asset", params)).toEqual({ asset: { id: "asset-1" } });
    expect(f.called(command)[0].args).toEqual({ path: params.path });
    expect(f.editor.document).toBe(before);
  });

  it("lists the bundled shapes by query and adds a personal picture on top of the stack", async () => {
    const f = pageMethodHost({ width: 64, height: 48 });
    const { items } = (await f.call("browse_creative_library", { source: "bundled", query: "don" })) as { items: { id: string }[] };
    expect(items.map((i) => i.id)).toEqual(["torus"]);
    f.answers.list_user_assets = [{ id: "u1", kind: "image", title: "Dot", filename: "dot.png" }];
    f.answers.prepare_user_asset = { kind: "image", meta: { assetId: "sha-9", filename: "dot.png", mime: "image/png", width: 2, height: 2 } };
    const { selectedIds } = (await f.call("apply_creative_asset", { source: "personal", id: "u1" })) as { selectedIds: string[] };
    expect([f.editor.document.items.map((i) => i.id), f.editor.$historyState.get().undoLabel]).toEqual([selectedIds, "Added Dot"]);
    await expect(f.call("apply_creative_asset", { source: "personal", id: "u2" })).rejects.toBe("Personal asset is unavailable");
  });

  it("passes the preview catalogue on, refuses an unknown asset kind and passes a command's failure on unchanged", async () => {
    const f = pageMethodHost();
    f.answers.get_preview_catalog = { effects: [], presets: [{ id: "p" }] };
    expect(await f.call("get_preview_catalog")).toEqual({ effects: [], presets: [{ id: "p" }] });
    await expect(f.call("import_creative_asset", { kind: "font", path: "/a.ttf" })).rejects.toBe("Unknown creative asset kind");
    f.answers.search_stock_models = new Error("stock models are not available in this build");
    await expect(f.call("browse_creative_library", { source: "models" })).rejects.toBe("stock models are not available in this build");
  });
});

describe("palette methods", () => {
  const stops = [{ position: 0, color: "#112233" }, { position: 1, color: "#ffeedd" }];

  it("adds, updates, lists and removes saved palettes", async () => {
    const f = pageMethodHost({ width: 8, height: 8, animated: false });
    const { id } = (await f.call("edit_creative_library", { source: "palettes", action: "add", name: "Dusk", stops })) as { id: string };
    expect(id).toMatch(/^pal_[0-9a-z]+_[0-9a-z]{6}$/);
    f.host.palettes.save("Extracted", stops, true);
    const { palettes } = (await f.call("edit_creative_library", { source: "palettes", action: "update", id, updates: { name: "Night" } })) as { palettes: { name: string }[] };
    expect(palettes.map((p) => p.name)).toEqual(["Night", "Extracted"]);
    const browsed = (await f.call("browse_creative_library", { source: "palettes" })) as { items: { id: string }[]; extracted: { name: string }[] };
    expect([browsed.items.map((p) => p.id), browsed.extracted.map((p) => p.name)]).toEqual([[id], ["Extracted"]]);
    expect(await f.call("edit_creative_library", { source: "palettes", action: "remove", id })).toEqual({ palettes: [expect.objectContaining({ name: "Extracted" })] });
  });

  it.each<[string, Params, string]>([
    ["an unknown action", { action: "duplicate", id: "p" }, "Unknown palette action"],
    ["a missing palette", { action: "remove", id: "pal_x" }, "Palette pal_x not found."],
    ["too few stops", { action: "add", name: "One", stops: stops.slice(0, 1) }, "A palette needs at least 2 stops"],
  ])("refuses %s", async (_, params, text) => {
    const f = pageMethodHost({ width: 8, height: 8, animated: false });
    await expect(f.call("edit_creative_library", { source: "palettes", ...params })).rejects.toBe(text);
    expect(f.host.palettes.palettes).toEqual([]);
  });
});

describe("stock assets", () => {
  const photo = (id: number, extra: Params = {}) => ({
    id, kind: "photo", title: `Fox ${id}`, width: 640, height: 480, duration: null, thumbnailUrl: "", previewUrl: "", downloadUrl: `https://cdn.pixabay.com/${id}.jpg`,
    creator: "Ada", creatorUrl: "https://pixabay.com/users/ada", sourceUrl: `https://pixabay.com/photos/${id}`, ...extra,
  });
  const chair = { id: "chair", title: "Chair", description: "", category: "furniture", creator: "Bo", thumbnailUrl: "" };

  function stockHost() {
    const f = pageMethodHost({ width: 64, height: 48, animated: false });
    f.answers.search_stock_media = ({ kind }: { kind: string }) => ({ items: kind === "photo" ? [photo(7)] : [photo(8, { kind: "video", duration: 3 })], page: 1, hasMore: true, expiresAt: 0 });
    f.answers.download_stock_media = ({ id }: { id: number }) => `/data/stock-media/pixabay-${id}.jpg`;
    f.answers.import_asset_path = { assetId: "asset-sha256-7", filename: "pixabay-7.jpg", mime: "image/jpeg", width: 640, height: 480 };
    f.answers.search_stock_models = [chair];
    f.answers.import_stock_model = { assetId: "asset-sha256-ch", filename: "chair_2k.gltf", mime: "model/gltf+json", byteLen: 9 };
    return f;
  }

  it.each<[string, Params, string]>([
    ["a stock id before any browse", { source: "stock", id: 7 }, "Browse stock media before choosing its id"],
    ["a model the library does not list", { source: "models", id: "table" }, "Stock model is unavailable"],
  ])("refuses %s and changes nothing", async (_, params, text) => {
    const f = stockHost();
    await expect(f.call("apply_creative_asset", params)).rejects.toBe(text);
    expect([f.editor.document.items, f.called("download_stock_media"), f.called("import_stock_model")]).toEqual([[], [], []]);
  });

  it("adds a browsed photo on top of the stack with its credit, and needs a canvas", async () => {
    const f = stockHost();
    expect(await f.call("browse_creative_library", { source: "photos", query: "fox", category: "animals" })).toEqual({ items: [photo(7)], hasMore: true, page: 1 });
    expect(f.called("search_stock_media")[0].args).toEqual({ query: "fox", kind: "photo", category: "animals", page: 1, filters: {} });
    const { selectedIds } = (await f.call("apply_creative_asset", { source: "stock", id: "7" })) as { selectedIds: string[] };
    expect(f.called("download_stock_media")[0].args).toEqual({ id: 7, kind: "photo", url: "https://cdn.pixabay.com/7.jpg" });
    expect(f.editor.document.items.map((i) => i.id)).toEqual(selectedIds);
    expect((f.editor.document.items[0] as { parameters: Params }).parameters.sourceCredit).toMatchObject({ provider: "pixabay", id: 7 });
    expect(f.host.stockMedia.state.importing).toBe(false);

    const { EMPTY_DOCUMENT } = await import("../src/stores/document");
    f.editor.reset(EMPTY_DOCUMENT);
    await expect(f.call("apply_creative_asset", { source: "stock", id: 7 })).rejects.toBe("Create a canvas before adding stock media");
    expect(f.called("download_stock_media")).toHaveLength(1);
  });

  it("begins again just before the insert, which a stopped request never reaches", async () => {
    const f = stockHost();
    await f.call("browse_creative_library", { source: "photos" });
    f.answers.download_stock_media = () => ((f.state.refuse = true), "/data/stock-media/pixabay-7.jpg");
    await expect(f.call("apply_creative_asset", { source: "stock", id: 7 })).rejects.toBe("CONTROL_STOPPED: Request is no longer pending");
    expect(f.editor.document.items).toEqual([]);
  });

  it("downloads a model under the request's id in 2k by default and places it as a 3D scene", async () => {
    const f = stockHost();
    const { selectedIds } = (await f.call("apply_creative_asset", { source: "models", id: "chair" })) as { selectedIds: string[] };
    expect(f.called("search_stock_models")[0].args).toEqual({ query: "chair" });
    expect(f.called("import_stock_model")[0].args).toMatchObject({ id: "chair", resolution: "2k", requestId: "r-apply_creative_asset" });
    expect(f.editor.document.items.map((i) => [i.id, i.kind, i.name])).toEqual([[selectedIds[0], "scene3d", "Chair"]]);
    await f.call("apply_creative_asset", { source: "models", id: "chair", resolution: "1k" });
    expect(f.called("import_stock_model")[1].args).toMatchObject({ resolution: "1k" });
  });

  it.each<[string, Params, string]>([
    ["a model download", { source: "models", id: "chair" }, "import_stock_model"],
    ["a photo download", { source: "stock", id: 7 }, "download_stock_media"],
  ])("a cancel during %s adds nothing and says so", async (_, params, command) => {
    const f = stockHost();
    await f.call("browse_creative_library", { source: "photos" });
    const { cancelAssetApply } = await import("../src/automation/library_methods");
    const answer = f.answers[command];
    f.answers[command] = (args: Params) => (cancelAssetApply("r-apply_creative_asset"), typeof answer === "function" ? answer(args) : answer);
    await expect(f.call("apply_creative_asset", params)).rejects.toBe("Creative asset operation cancelled");
    expect(f.editor.document.items).toEqual([]);
    // The model's download is withdrawn from the backend under the same id.
    if (command === "import_stock_model") expect(f.called("cancel_stock_model")[0].args).toEqual({ requestId: "r-apply_creative_asset" });
  });

  // Each agent path that brings media into the project counts once, as the panels' paths do; a
  // model is no media and a cancel no failure.
  const video = { videoId: "v-1", meta: { displayWidth: 64, displayHeight: 48, avgFrameRate: 25, nbFrames: 50 } };
  const userAsset = (kind: string) => ({ id: "u1", kind, title: "Mine", filename: `mine.${kind}` });
  it.each<[string, Params, Params, unknown[][], unknown[][]]>([
    ["a picture by path", { import_asset_path: { assetId: "a", filename: "a.png", mime: "image/png", width: 2, height: 2 } }, { method: "import_media", kind: "image", path: "/a.png" }, [["image"]], []],
    ["a clip by path", { import_video_layer: video }, { method: "import_media", kind: "video", path: "/a.mp4" }, [["video"]], []],
    ["an unreadable picture by path", { import_asset_path: new Error("not an image") }, { method: "import_media", kind: "image", path: "/a.png" }, [], [["media_import", undefined]]],
    ["a personal picture", { list_user_assets: [userAsset("image")], prepare_user_asset: { kind: "image", meta: { assetId: "a", width: 2, height: 2 } } }, { method: "apply_creative_asset", source: "personal", id: "u1" }, [["image"]], []],
    ["a personal clip", { list_user_assets: [userAsset("video")], prepare_user_asset: { kind: "video", path: "/lib/mine.mp4" }, import_video_layer: video }, { method: "apply_creative_asset", source: "personal", id: "u1" }, [["video"]], []],
    ["a personal model", { list_user_assets: [userAsset("model")], prepare_user_asset: { kind: "model", meta: { assetId: "m" } } }, { method: "apply_creative_asset", source: "personal", id: "u1" }, [], []],
    ["a personal asset that cannot be prepared", { list_user_assets: [userAsset("image")], prepare_user_asset: new Error("entry corrupt") }, { method: "apply_creative_asset", source: "personal", id: "u1" }, [], [["media_import", "decode"]]],
    ["an audio file", { probe_audio_source: { filename: "song.wav", durationSecs: 10 } }, { method: "set_audio_source", source: "file", path: "/song.wav" }, [["audio"]], []],
    ["a stock photo", {}, { method: "apply_creative_asset", source: "stock", id: 7 }, [["image"]], []],
    ["a stock photo whose download fails", { download_stock_media: new Error("offline") }, { method: "apply_creative_asset", source: "stock", id: 7 }, [], [["media_import", "io"]]],
    ["a stock photo that cannot be read", { import_asset_path: new Error("not an image") }, { method: "apply_creative_asset", source: "stock", id: 7 }, [], [["media_import", "decode"]]],
  ])("counts an import of %s", async (_, answers, { method, ...params }, imported, failed) => {
    const f = stockHost();
    await f.call("browse_creative_library", { source: "photos" });
    Object.assign(f.answers, answers);
    const counted = vi.spyOn(f.host.analytics, "mediaImported");
    const failures = vi.spyOn(f.host.analytics, "operationFailed");
    await f.call(method as string, params).catch(() => undefined);
    expect([counted.mock.calls, failures.mock.calls]).toEqual([imported, failed]);
  });

  it("counts no failure for a cancelled stock import", async () => {
    const f = stockHost();
    await f.call("browse_creative_library", { source: "photos" });
    const { cancelAssetApply } = await import("../src/automation/library_methods");
    f.answers.download_stock_media = () => (cancelAssetApply("r-apply_creative_asset"), "/data/stock-media/pixabay-7.jpg");
    const counted = [vi.spyOn(f.host.analytics, "mediaImported"), vi.spyOn(f.host.analytics, "operationFailed")];
    await expect(f.call("apply_creative_asset", { source: "stock", id: 7 })).rejects.toBe("Creative asset operation cancelled");
    expect(counted.map((c) => c.mock.calls)).toEqual([[], []]);
  });
});

describe("devices and outputs", () => {
  it("lists audio and MIDI inputs together and the webview's cameras only", async () => {
    const f = pageMethodHost();
    f.answers.list_audio_input_devices = [{ id: "mic" }];
    f.answers.list_control_midi_ports = [{ id: "port" }];
    expect(await f.call("list_creative_devices")).toEqual({ audio: [{ id: "mic" }], midi: [{ id: "port" }] });
    f.devices.push({ deviceId: "cam", label: "Webcam", kind: "videoinput" }, { deviceId: "mic", label: "Mic", kind: "audioinput" });
    expect(await f.call("list_live_video_sources", { kind: "camera" })).toEqual({ sources: [{ id: "cam", label: "Webcam" }] });
    await expect(f.call("list_live_video_sources", { kind: "tv" })).rejects.toBe('kind must be "camera", "screen" or "window"');
  });

  it("opens Canvas Output before the camera and names why a camera did not start", async () => {
    const f = pageMethodHost();
    f.answers.set_virtual_camera_enabled = { running: false, error: "" };
    await expect(f.call("set_camera_output", { enabled: true })).rejects.toBe("The quorvane camera is not ready. Install and enable it first.");
    expect(f.commands.map((c) => c.command)).toEqual(["set_realtime_output_enabled", "set_virtual_camera_enabled"]);
    f.answers.set_virtual_camera_enabled = { running: false, error: "Open Canvas Output in Live mode before starting the virtual camera" };
    await expect(f.call("set_camera_output", { enabled: true })).rejects.toBe("Open Canvas Output in Live mode before starting the virtual camera");
    f.answers.get_virtual_camera_status = { running: false };
    expect(await f.call("set_camera_output", { enabled: false })).toEqual({ running: false });
  });

  it("switches a start overtaken by a stop back off", async () => {
    const f = pageMethodHost();
    let release = () => {};
    f.answers.set_realtime_output_enabled = () => new Promise<void>((done) => (release = done));
    f.answers.set_virtual_camera_enabled = ({ enabled }: Params) => ({ running: enabled });
    const start = f.call("set_camera_output", { enabled: true });
    await new Promise((done) => setTimeout(done, 0));
    const stop = f.call("set_camera_output", { enabled: false });
    release();
    await Promise.all([start, stop]);
    expect(f.called("set_virtual_camera_enabled").map((c) => c.args.enabled)).toEqual([false]);
  });

  it("connects the control-input monitor to a port, replacing a running session, and refuses none", async () => {
    const f = pageMethodHost();
    await expect(f.call("configure_control_input", { connected: true })).rejects.toBe("Choose a MIDI device or OSC port before connecting");
    let running = true;
    f.answers.get_control_input_status = () => ({ sessionId: "s1", running, midiPortId: null, oscPort: running ? 9000 : 9001, error: null });
    f.answers.stop_control_input = () => void (running = false);
    const state = (await f.call("configure_control_input", { connected: true, oscPort: 9001 })) as Params;
    expect(f.called("stop_control_input")[0].args).toEqual({ sessionId: "s1" });
    expect(f.called("start_control_input")[0].args).toEqual({ config: { midiPortId: null, oscPort: 9001 } });
    expect([state.oscPort, state.bindings]).toEqual([9001, []]);
    f.answers.get_control_input_status = { running: false, error: "OSC port 9001 is in use" };
    await expect(f.call("configure_control_input", { connected: true, oscPort: 9001 })).rejects.toBe("OSC port 9001 is in use");
  });

  const glow = { ...blur("a"), type: "surface", name: "Glow", parameters: { effectType: "glow", softness: 0.5 } } as StackItem;
  it("edits the document's control mappings with the list's checks, each an undo step", async () => {
    const f = pageMethodHost();
    f.editor.commit({ ...f.editor.document, items: [glow] }, "setup", null);
    const fader = { id: "m1", enabled: true, target: { kind: "parameter", effectId: "a", parameterPath: "softness" }, range: { min: 0, max: 1, invert: false, discrete: false }, osc: { address: "/quorvane/controls/m1" } };
    const play = { id: "m2", enabled: true, target: { kind: "transport", action: "play" }, osc: { address: "/quorvane/transport/play" } };
    const added = (await f.call("edit_control_mapping", { action: "add", binding: fader })) as { bindings: Params[] };
    expect(added.bindings).toEqual([fader]);
    expect(f.editor.$historyState.get().undoLabel).toBe("Added control mapping");
    await f.call("edit_control_mapping", { action: "add", binding: play });
    await f.call("edit_control_mapping", { action: "update", id: "m1", binding: { ...fader, enabled: false } });
    expect(f.editor.$historyState.get().undoLabel).toBe("Updated control mapping");
    expect(((await f.call("get_control_input_state")) as { bindings: Params[] }).bindings.map((b) => b.enabled)).toEqual([false, true]);
    expect(((await f.call("get_creative_document")) as { controlBindings: Params[] }).controlBindings).toHaveLength(2);
    await f.call("edit_control_mapping", { action: "remove", id: "m2" });
    expect(f.editor.document.controlBindings?.map((b) => b.id)).toEqual(["m1"]);
    expect(f.editor.$historyState.get().undoLabel).toBe("Removed control mapping");
  });

  it.each<[string, Params, string]>([
    ["an unknown action", { action: "rename", id: "m1" }, "Unknown control mapping action"],
    ["a missing layer", { action: "add", binding: { id: "x", enabled: true, target: { kind: "parameter", effectId: "zz", parameterPath: "radius" }, range: { min: 0, max: 1, invert: false, discrete: false } } }, "Control mapping parameter is unavailable"],
    ["a parameter no controller moves", { action: "add", binding: { id: "x", enabled: true, target: { kind: "parameter", effectId: "a", parameterPath: "nothing" }, range: { min: 0, max: 1, invert: false, discrete: false } } }, "Control mapping parameter is unavailable"],
    ["a second mapping of one target", { action: "add", binding: { id: "m9", enabled: true, target: { kind: "transport", action: "stop" } } }, "Binding 2: target is already assigned."],
    ["an OSC pattern", { action: "add", binding: { id: "m9", enabled: true, target: { kind: "transport", action: "play" }, osc: { address: "/a/*" } } }, "Binding 2: OSC requires an exact address without patterns."],
    ["a changed identity", { action: "update", id: "m1", binding: { id: "m7", enabled: true, target: { kind: "transport", action: "stop" } } }, "A control mapping's identity cannot be changed."],
    ["an unknown mapping", { action: "remove", id: "m5" }, "Control mapping is unavailable."],
  ])("refuses %s and changes nothing", async (_name, params, text) => {
    const f = pageMethodHost();
    const stop = { id: "m1", enabled: true, target: { kind: "transport", action: "stop" } };
    f.editor.commit({ ...f.editor.document, items: [glow], controlBindings: [stop as never] }, "setup", null);
    await expect(f.call("edit_control_mapping", params)).rejects.toBe(text);
    expect(f.editor.document.controlBindings).toEqual([stop]);
  });

  it("creates and reconfigures input regions through the timeline's checks", async () => {
    const f = pageMethodHost();
    f.editor.commit({ ...f.editor.document, items: [glow], animation: createProject("A", 2, 10) }, "setup", null);
    const fader = { source: { channel: 1, message: "cc", number: 7, mode: "absolute" } };
    await expect(f.call("edit_input_region", { kind: "midi", effectId: "a", parameterPath: "parameters.softness", value: 0.5, input: fader })).rejects.toBe("MIDI/OSC animation inputs are available in Live mode only.");
    f.state.previewMode = "realtime";
    const { instance } = (await f.call("edit_input_region", { kind: "midi", effectId: "a", parameterPath: "parameters.softness", value: 0.5, parameterRange: { min: 0.2, max: 0.8 }, input: fader })) as { instance: Params };
    expect(instance).toMatchObject({ presetType: "midi-input", startTime: 0, endTime: 2, parameterRange: { min: 0.2, max: 0.8 } });
    expect(f.editor.$historyState.get().undoLabel).toBe("Added MIDI input region");
    await expect(f.call("edit_input_region", { kind: "osc", effectId: "a", parameterPath: "softness", input: { source: { address: "/quorvane/controls/s" } } })).rejects.toBe("Continuous external inputs cannot overlap another external or audio input on this parameter.");
    const updated = (await f.call("edit_input_region", { kind: "midi", id: instance.id, input: { source: { ...fader.source, number: 9 } } })) as { instance: { midiInput: { source: { number: number } } } };
    expect(updated.instance.midiInput.source.number).toBe(9);
    await expect(f.call("edit_input_region", { kind: "osc", id: instance.id, input: fader })).rejects.toBe("External input region is unavailable.");
    await expect(f.call("edit_input_region", { kind: "midi", effectId: "a", parameterPath: "softness", parameterOptions: ["a", "b"], input: fader })).rejects.toBe("This parameter is unavailable for external input.");
  });

  it("maps pickers with their own choices and colour channels, mappings and input regions alike", async () => {
    const f = pageMethodHost();
    const flare = { ...blur("a"), type: "surface", name: "Flare", parameters: { effectType: "lens_flare", sourceMode: "auto", tint: "#88FFFF" } } as StackItem;
    f.editor.commit({ ...f.editor.document, items: [flare], animation: createProject("A", 2, 10) }, "setup", null);
    const sources = ["auto", "highlights", "anchor_and_highlights"];
    const picker = { id: "p", enabled: true, target: { kind: "parameter", effectId: "a", parameterPath: "sourceMode", valueOptions: sources }, range: { min: 0, max: 2, invert: false, discrete: true }, osc: { address: "/quorvane/controls/p" } };
    await expect(f.call("edit_control_mapping", { action: "add", binding: { ...picker, target: { ...picker.target, valueOptions: ["auto", "highlights"] } } })).rejects.toBe("Control mapping parameter is unavailable");
    const red = { id: "r", enabled: true, target: { kind: "parameter", effectId: "a", parameterPath: "tint.$red" }, range: { min: 0, max: 255, invert: false, discrete: true }, osc: { address: "/quorvane/controls/r" } };
    const { bindings } = (await f.call("edit_control_mapping", { action: "add", binding: picker })) as { bindings: Params[] };
    await f.call("edit_control_mapping", { action: "add", binding: red });
    expect([bindings, f.editor.document.controlBindings?.length]).toEqual([[picker], 2]);
    f.state.previewMode = "realtime";
    const input = { source: { address: "/quorvane/controls/q" } };
    await expect(f.call("edit_input_region", { kind: "osc", effectId: "a", parameterPath: "sourceMode", parameterOptions: ["x", "y"], input })).rejects.toBe("This parameter is unavailable for external input.");
    const { instance } = (await f.call("edit_input_region", { kind: "osc", effectId: "a", parameterPath: "parameters.sourceMode", value: 0, parameterOptions: sources, input })) as { instance: Params };
    expect(instance).toMatchObject({ presetType: "osc-input", controlValueOptions: sources, parameterRange: { min: 0, max: 2 } });
  });

  it("connects through the page's own session when it has one, so the mappings act", async () => {
    const f = pageMethodHost();
    const calls: string[] = [];
    (f.host as { controlSession?: unknown }).controlSession = {
      connect: async (config: Params) => void calls.push(`connect ${JSON.stringify(config)}`),
      disconnect: () => void calls.push("disconnect"),
      setEnabled: async (on: boolean) => void calls.push(`enabled ${on}`),
    };
    f.answers.get_control_input_status = { sessionId: "s1", running: true, midiPortId: "7", oscPort: null, error: null };
    const state = (await f.call("configure_control_input", { connected: true, midiPortId: "7", enabled: true })) as Params;
    await f.call("configure_control_input", { connected: false });
    expect(calls).toEqual(['connect {"midiPortId":"7"}', "enabled true", "disconnect"]);
    expect([state.midiPortId, f.called("start_control_input")]).toEqual(["7", []]);
  });

  it("tells the Canvas Output window's state after switching it", async () => {
    const f = pageMethodHost();
    f.answers.get_realtime_output_enabled = true;
    expect(await f.call("set_canvas_output", { enabled: true })).toBe("open");
    await expect(f.call("set_canvas_output", { enabled: "on" })).rejects.toBe("enabled must be a boolean");
  });
});

// A 2 s timeline with one blur layer whose radius is 4.
function driverHost() {
  const f = pageMethodHost({ width: 64, height: 48 });
  f.editor.commit({ ...f.editor.document, items: [blur("a")] }, "setup", null);
  const regions = () => (f.editor.document.animation!.presetInstances as unknown as { id: string; trackId: string; presetType: string; parameters: Params; startTime: number; endTime: number; disabled?: boolean }[]);
  const keyframes = () => f.editor.document.animation!.tracks.flatMap((t) => t.keyframes);
  return { ...f, regions, keyframes };
}

const pulse = { effectId: "a", parameterPath: "parameters.radius", presetType: "pulse", startTime: 0.5, endTime: 1.5 };

describe("drivers", () => {
  it("lists every animation preset, modulator and audio driver with its parameters", async () => {
    const { drivers } = (await driverHost().call("get_driver_catalog")) as { drivers: { id: string; category: string; parameters: { name: string }[] }[] };
    const byId = new Map(drivers.map((d) => [d.id, d]));
    expect([byId.get("pulse")?.category, byId.get("lfo-sine")?.category, byId.get("audio-onset")?.category]).toEqual(["shape", "modulator", "audio"]);
    expect(byId.get("audio-onset")?.parameters.map((p) => p.name)).toContain("hitSource");
    expect(new Set(drivers.map((d) => d.id)).size).toBe(drivers.length);
  });

  it("places a region whose keyframes follow the preset, as one undo step, and removes it with them", async () => {
    const f = driverHost();
    const { instance } = (await f.call("apply_driver", { ...pulse, parameters: { amplitude: 25 }, name: "Breath", disabled: true })) as { instance: { id: string; parameters: Params; name: string; disabled: boolean; baselineValue: number } };
    expect([instance.name, instance.parameters.amplitude, instance.disabled, instance.baselineValue]).toEqual(["Breath", 25, true, 4]);
    expect(f.keyframes().map((k) => [k.timestamp, k.presetInstanceId === instance.id, k.disabled])).toEqual([
      [0.5, true, true],
      [1, true, true],
      [1.5, true, true],
    ]);
    expect(f.editor.$historyState.get().undoLabel).toBe("Applied animation preset Pulse");
    // A disabled region, and the playhead (0 s) before it: it drives nothing.
    expect(((await f.call("get_audio_state")) as { drivers: Params[] }).drivers).toEqual([{ id: instance.id, trackId: expect.any(String), output: null }]);
    expect(await f.call("remove_driver", { id: instance.id })).toEqual({ removed: true });
    expect([f.regions(), f.keyframes()]).toEqual([[], []]);
    f.editor.undo();
    expect(f.regions().map((r) => r.id)).toEqual([instance.id]);
  });

  it.each([
    [{ ...pulse, presetType: "wobble" }, "Unknown animation preset"],
    [{ ...pulse, effectId: "gone" }, "LAYER_NOT_FOUND: gone"],
    [{ ...pulse, parameterPath: "blendMode" }, "Drivers require a numeric parameter"],
    [{ ...pulse, endTime: 2.5 }, "Invalid driver region"],
    [{ ...pulse, startTime: 1.5 }, "Invalid driver region"],
    [{ ...pulse, presetType: "audio-rms" }, "Attach an audio source first"],
    [{ ...pulse, parameters: { cycles: 3 } }, "Invalid preset parameter cycles"],
    [{ ...pulse, parameters: { amplitude: "big" } }, "Invalid preset parameter amplitude"],
    [{ ...pulse, parameters: { amplitude: 101 } }, "Invalid preset parameter amplitude"],
    [{ ...pulse, presetType: "cycle", parameters: { rateMode: "bpm" } }, "Invalid preset parameter rateMode"],
    [{ ...pulse, parameterRange: { min: 5, max: 5 } }, "Parameter range must have min < max"],
    [{ ...pulse, linkedPresetType: "audio-band" }, "Linked motion requires a non-audio animation preset"],
    [{ ...pulse, linkedPresetType: "visibility-window" }, "Invalid linked live preset: visibility-window"],
    [{ ...pulse, linkedPresetType: "shimmy", linkedPresetParameters: { cycles: 50 } }, "Invalid preset parameter cycles"],
  ])("refuses %j and changes nothing", async (params, text) => {
    const f = driverHost();
    const before = f.editor.document;
    await expect(f.call("apply_driver", params)).rejects.toBe(text);
    expect(f.editor.document).toBe(before);
  });

  it("edits a region in one step, regenerating its keyframes, and starts a new type from that type's own parameters", async () => {
    const f = driverHost();
    const { instance } = (await f.call("apply_driver", { ...pulse, parameters: { amplitude: 25 } })) as { instance: { id: string } };
    const edited = (await f.call("update_driver", { id: instance.id, updates: { startTime: 0, endTime: 2, name: "Wide", parameters: { amplitude: 10 } } })) as { instance: Params };
    expect([edited.instance.startTime, edited.instance.endTime, edited.instance.name, (edited.instance.parameters as Params).amplitude]).toEqual([0, 2, "Wide", 10]);
    expect(f.keyframes().map((k) => k.timestamp)).toEqual([0, 1, 2]);
    expect(((await f.call("get_audio_state")) as { drivers: Params[] }).drivers[0].output).toBe(4);
    expect(f.editor.$historyState.get().undoLabel).toBe("AI edited animation driver");
    const switched = (await f.call("update_driver", { id: instance.id, updates: { presetType: "drift" } })) as { instance: Params };
    expect([switched.instance.presetType, switched.instance.parameters]).toEqual(["drift", { delta: 100 }]);
    await expect(f.call("update_driver", { id: instance.id, updates: { endTime: 3 } })).rejects.toBe("Invalid driver region");
    await expect(f.call("update_driver", { id: "nope", updates: {} })).rejects.toBe("Unknown driver");
    await expect(f.call("remove_driver", { id: "nope" })).rejects.toBe("Unknown driver");
  });
});

describe("audio drivers", () => {
  // A 10 s file whose level is 0.5 throughout.
  const level = { durationSecs: 10, rateHz: 10, frameCount: 101, rms: Array(101).fill(0.5), bands: [], detailedBands: [], onsets: [], beats: [], drumHits: { kick: [], snare: [], hihat: [] }, tempo: null };
  const rms = { effectId: "a", parameterPath: "parameters.radius", presetType: "audio-rms", startTime: 0.5, endTime: 1.5, audioDriverMode: "direct", parameterRange: { min: 0, max: 10 }, parameters: { attack: 0 } };
  const own = (f: ReturnType<typeof driverHost>, id: string) => f.keyframes().filter((k) => k.presetInstanceId === id);

  it("bakes a driver from the file's analysis, and again for its new span when edited", async () => {
    const f = driverHost();
    // The catalogue's Blur, whose radius moves in whole pixels.
    f.editor.commit({ ...f.editor.document, items: [{ ...blur("a"), type: "filter", parameters: { effectType: "blur", radius: 4 } } as StackItem] }, "setup", null);
    f.answers.probe_audio_source = { filename: "song.wav", durationSecs: 10 };
    f.answers.prepare_audio_mix = { path: "/cache/mix.wav" };
    f.answers.analyze_audio = level;
    await f.call("set_audio_source", { source: "file", path: "/music/song.wav" });
    await vi.waitFor(() => expect(f.host.audio.$source.get()?.status).toBe("ready"));
    const { instance } = (await f.call("apply_driver", rms)) as { instance: { id: string; audioDriverMode: string; loop: boolean } };
    expect([instance.audioDriverMode, instance.loop, f.editor.$historyState.get().undoLabel]).toEqual(["direct", false, "Applied animation preset Audio Level"]);
    // The radius moves in whole pixels: its track keeps that step for the values computed live.
    expect(f.editor.document.animation!.tracks.map((t) => t.step)).toEqual([1]);
    // Direct: the radius 4 plus half the level at 50 % of the 0..10 range.
    const values = (id: string) => own(f, id).map((k) => Math.round(Number(k.value) * 1e6) / 1e6);
    expect(values(instance.id)).toEqual(Array(61).fill(6.5));
    await f.call("update_driver", { id: instance.id, updates: { startTime: 0, endTime: 2, parameters: { amplitude: 100 } } });
    expect(values(instance.id)).toEqual(Array(121).fill(9));
    expect(f.editor.$historyState.get().undoLabel).toBe("AI edited animation driver");
    await expect(f.call("update_driver", { id: instance.id, updates: { parameters: { gain: 500 } } })).rejects.toBe("Invalid preset parameter gain");
  });

  it("places a live input's driver unbaked, with the type's defaults for new regions", async () => {
    const f = driverHost();
    await f.call("edit_audio_input", { action: "addLive", deviceId: "System audio" });
    const { instance } = (await f.call("apply_driver", { ...rms, presetType: "audio-band", parameters: { band: 2 } })) as { instance: { id: string; parameters: Params } };
    expect([instance.parameters.band, instance.parameters.useCustomRange, own(f, instance.id)]).toEqual([2, true, []]);
    // A type of its own from a preset region: the preset's keyframes go with the old type.
    const { instance: pulsed } = (await f.call("apply_driver", { ...pulse, startTime: 1.6, endTime: 2 })) as { instance: { id: string } };
    await f.call("update_driver", { id: pulsed.id, updates: { presetType: "audio-onset" } });
    expect(own(f, pulsed.id)).toEqual([]);
  });

  it("reports a live driver's newest value while monitoring runs, and none before or after", async () => {
    const f = driverHost();
    await f.call("edit_audio_input", { action: "addLive", deviceId: "mic-1" });
    await f.call("apply_driver", { ...rms, startTime: 0 });
    const output = async () => ((await f.call("get_audio_state")) as { drivers: Params[] }).drivers[0].output;
    const frame = (tMs: number, level: number) => ({ tMs, rms: level, peak: level, bands: [], detailedBands: [], recentOnsets: [], recentBeats: [], tempo: null, analysisTimeSecs: tMs / 1000 });
    const evaluate = (tMs: number, level: number) => f.liveDrivers.computeLiveOverrides(f.editor.document.animation!, frame(tMs, level), 0, tMs);
    evaluate(0, 1);
    expect(await output()).toBeNull();
    await f.call("set_audio_controls", { monitoring: true });
    evaluate(100, 0);
    evaluate(200, 1);
    // The newest frame's value: the radius 4 plus the whole level at 50 % of the 0..10 range.
    expect(await output()).toBeCloseTo(9, 6);
    await f.call("set_audio_controls", { monitoring: false });
    expect(await output()).toBeNull();
  });
});

// A 2 s timeline whose audio files probe as 10 s long.
function audioHost() {
  const f = pageMethodHost({ width: 64, height: 48 });
  f.answers.probe_audio_source = ({ path }: Params) => ({ filename: String(path).split("/").pop(), durationSecs: 10 });
  f.answers.prepare_audio_mix = { path: "/cache/mix.wav" };
  f.answers.analyze_audio = { durationSecs: 10, onsets: [] };
  return f;
}

async function withFile(f: ReturnType<typeof pageMethodHost>): Promise<string> {
  const { audioSource } = (await f.call("set_audio_source", { source: "file", path: "/music/song.wav" })) as { audioSource: { inputs: { id: string }[] } };
  return audioSource.inputs[0].id;
}

describe("audio methods", () => {
  it("probes a file before it begins, attaches it, selects it and detaches it again", async () => {
    const f = audioHost();
    f.state.refuse = true;
    await expect(f.call("set_audio_source", { source: "file", path: "/music/song.wav" })).rejects.toBe("CONTROL_STOPPED: Request is no longer pending");
    expect([f.called("probe_audio_source").length, ((await f.call("get_audio_state")) as Params).source]).toEqual([1, null]);
    f.state.refuse = false;
    const id = await withFile(f);
    expect(await f.call("select_audio_input", { inputId: id })).toEqual({ audioInputId: id });
    const state = (await f.call("get_editor_state")) as { selection: Params; audioInputs: { id: string; timeline: Params }[] };
    expect([state.selection.audioInputId, state.audioInputs[0].timeline]).toEqual([id, { timelineStart: 0, timelineEnd: 10, sourceStart: 0, sourceEnd: 10, length: 10 }]);
    await expect(f.call("select_audio_input", { inputId: "nope" })).rejects.toBe("Unknown audio input");
    await expect(f.call("set_audio_source", { source: "video" })).rejects.toBe("No video source");
    expect(await f.call("set_audio_source", { source: "none" })).toEqual({ audioSource: null });
    expect(f.called("clear_audio_analyses")).toHaveLength(1);
    expect(((await f.call("get_editor_state")) as { selection: Params }).selection.audioInputId).toBeNull();
  });

  it.each([
    ["move", 1, undefined, { offsetSec: -1 }],
    ["trim_start", 2, undefined, { offsetSec: 0, clipStartSec: 2 }],
    ["trim_end", 0, 4, { offsetSec: 0, clipEndSec: 4 }],
    ["source", 3, 5, { offsetSec: 3, clipStartSec: 0, clipEndSec: 2 }],
    ["slip", 2.5, undefined, { offsetSec: 2.5, clipStartSec: 0, clipEndSec: 10 }],
  ])("edits the clip with %s", async (action, startSec, endSec, expected) => {
    const f = audioHost();
    const inputId = await withFile(f);
    const { input } = (await f.call("edit_audio_clip", { inputId, action, startSec, ...(endSec !== undefined ? { endSec } : {}) })) as { input: Params };
    expect(input).toMatchObject(expected);
  });

  it("refuses clip edits it cannot make", async () => {
    const f = audioHost();
    const inputId = await withFile(f);
    await expect(f.call("edit_audio_clip", { inputId: "nope", action: "move", startSec: 1 })).rejects.toBe("Select a file audio input");
    await expect(f.call("edit_audio_clip", { inputId, action: "move" })).rejects.toBe("Expected finite clip time");
    await expect(f.call("edit_audio_clip", { inputId, action: "source", startSec: 1 })).rejects.toBe("Expected source range end");
    await expect(f.call("edit_audio_clip", { inputId, action: "move", startSec: 0 })).rejects.toBe("Audio clip edit is unavailable");
    f.editor.commit({ ...f.editor.document, animation: null }, "no timeline", null);
    await expect(f.call("edit_audio_clip", { inputId, action: "move", startSec: 1 })).rejects.toBe("No active timeline");
  });

  it("sets the mix controls and starts monitoring a live input, arming a take only while monitoring", async () => {
    const f = audioHost();
    await expect(f.call("set_audio_controls", { recordingArmed: true })).rejects.toBe("Start monitoring before arming a take");
    await expect(f.call("set_audio_controls", { volume: 0.5 })).rejects.toBe("Attach an audio source first");
    const added = (await f.call("edit_audio_input", { action: "addLive", deviceId: "mic-1" })) as { source: { inputs: Params[] } };
    expect(added.source.inputs[0]).toMatchObject({ kind: "live", deviceId: "mic-1", deviceName: "mic-1", offsetSec: 0, gain: 1, muted: false });
    const state = (await f.call("set_audio_controls", { volume: 0.5, musicCategory: "jazz", beatSettings: { tempoMode: "manual", bpm: 90 }, monitoring: true })) as { source: Params; monitoring: boolean };
    expect([state.source.volume, state.source.musicCategory, (state.source.beatSettings as Params).bpm, state.monitoring]).toEqual([0.5, "jazz", 90, true]);
    expect(f.called("start_live_audio")[0].args).toMatchObject({ inputs: [{ deviceId: "mic-1" }] });
    expect(((await f.call("set_audio_controls", { recordingArmed: true })) as Params).recordingArmed).toBe(true);
    // Monitoring stopped disarms the take.
    expect(await f.call("set_audio_controls", { monitoring: false })).toMatchObject({ monitoring: false, recordingArmed: false });
  });

  it("says when monitoring could not start", async () => {
    const f = audioHost();
    await withFile(f);
    await expect(f.call("set_audio_controls", { monitoring: true })).rejects.toBe("Audio monitoring could not start; inspect get_audio_state");
  });

  it("updates and removes inputs by id and refuses unknown ones", async () => {
    const f = audioHost();
    const id = await withFile(f);
    const updated = (await f.call("edit_audio_input", { action: "update", id, updates: { gain: 0.25, muted: true, fadeInSec: "x" } })) as { source: { inputs: Params[] } };
    expect(updated.source.inputs[0]).toMatchObject({ gain: 0.25, muted: true });
    expect(updated.source.inputs[0].fadeInSec).toBeUndefined();
    await expect(f.call("edit_audio_input", { action: "remove", id: "nope" })).rejects.toBe("Audio input is unavailable");
    await expect(f.call("edit_audio_input", { action: "rename", id })).rejects.toBe("Unknown audio input action");
    await expect(f.call("edit_audio_input", { action: "addVideo" })).rejects.toBe("No video source");
    expect(((await f.call("edit_audio_input", { action: "remove", id })) as Params).source).toBeNull();
  });
});

describe("layer and catalogue methods", () => {
  it("attaches a mask, adds a catalogue effect inside it, changes its settings and removes it, each one step", async () => {
    const f = pageMethodHost({ width: 64, height: 48 });
    f.editor.commit({ ...f.editor.document, items: [blur("a")] }, "setup", null);
    await expect(f.call("edit_mask", { id: "a", action: "settings", settings: { invert: true } })).rejects.toBe("Attach a mask first");
    await f.call("edit_mask", { id: "a", action: "attach" });
    await expect(f.call("edit_mask", { id: "a", action: "add_effect", endpointId: "nope" })).rejects.toBe("Unknown mask effect");
    const { item } = (await f.call("edit_mask", { id: "a", action: "add_effect", endpointId: "pixel_sort" })) as { item: StackItem };
    expect(item.mask?.children.map((c) => (c as { type: string }).type)).toEqual(["pixel_sort"]);
    const set = (await f.call("edit_mask", { id: "a", action: "settings", settings: { invert: true } })) as { item: StackItem };
    expect(set.item.mask?.invert).toBe(true);
    await f.call("edit_mask", { id: "a", action: "remove" });
    expect(findItem(f.editor.document.items, "a")?.mask).toBeUndefined();
    const labels: string[] = [];
    while (f.editor.$historyState.get().canUndo && labels.length < 4) labels.push((f.editor.undo(), f.editor.$historyState.get().redoLabel ?? ""));
    expect(labels.slice(0, 3)).toEqual(["Removed mask", "Inverted mask", "Added Pixel Sort to mask"]);
  });

  it("flattens a layer's record into dotted paths, arrays by index, with the parameter's metadata", async () => {
    const f = pageMethodHost({ width: 64, height: 48 });
    f.editor.commit({ ...f.editor.document, items: [blur("a", { radius: 4, points: [{ x: 1, y: 2 }, { x: 3, y: 4 }] })] }, "setup", null);
    const { parameters } = (await f.call("get_parameter_details", { id: "a" })) as { parameters: { path: string; value: Json }[] };
    expect(parameters.filter((p) => p.path.startsWith("parameters.")).map((p) => [p.path, p.value])).toEqual([
      ["parameters.radius", 4],
      ["parameters.points.0.x", 1],
      ["parameters.points.0.y", 2],
      ["parameters.points.1.x", 3],
      ["parameters.points.1.y", 4],
    ]);
    await expect(f.call("get_parameter_details", { id: "zz" })).rejects.toBe("Creative node is unavailable");
  });

  it("hands a catalogue preview on as image content and sends every predicted prompt as an addition", async () => {
    const f = pageMethodHost();
    f.answers.generate_catalog_preview = { data: "UklGRg==", mimeType: "image/webp" };
    expect(await f.call("render_catalog_preview", { kind: "effect", id: "blur" })).toEqual({ data: "UklGRg==", mimeType: "image/webp", _mcpImage: { type: "image", data: "UklGRg==", mimeType: "image/webp" } });
    f.answers.smart_mask_sam_predict = { mask: "m" };
    expect(await f.call("run_smart_mask", { action: "predict", request: { prompts: [{ x: 1, y: 2, op: "remove" }, { x: 3, y: 4 }] } })).toEqual({ mask: "m" });
    const { request } = f.called("smart_mask_sam_predict")[0].args as { request: { requestId: number; prompts: Params[] } };
    // The backend reads the id as a whole number: a text would refuse the whole request.
    expect([request.prompts.map((p) => p.op), Number.isSafeInteger(request.requestId) && request.requestId > 0]).toEqual([["add", "add"], true]);
    await expect(f.call("run_smart_mask", { action: "paint" })).rejects.toBe("Unknown Smart Select action");
  });

  it("cancels a running smart mask by its request id when the job is cancelled or its client stops", async () => {
    const f = pageMethodHost();
    const ends: (() => void)[] = [];
    f.answers.smart_mask_generate = () => new Promise((_, fail) => ends.push(() => fail("SMART_MASK_CANCELLED")));
    f.answers.cancel_smart_mask_request = () => (ends.shift()?.(), true);
    let n = 0;
    const requests = new AutomationRequests({ invoke: (c, a) => f.host.invoke(c, a ?? {}), run: (m, p, c) => runAutomationMethod(f.host, new Set(), m, p, c), revision: () => 0, uuid: () => `job-${++n}` });
    const call = (method: string, params: Params, clientId = "c") => requests.handle({ requestId: `r-${method}-${n}`, clientId, method, params, expiresAtUnixMs: Date.now() + 60_000 });
    const jobs = () => (requests as unknown as { jobs: { state: string }[] }).jobs.map((j) => j.state);
    await call("run_smart_mask", { action: "matte", request: { modelId: "m", cacheKey: "k" } });
    await vi.waitFor(() => expect(ends).toHaveLength(1));
    await call("cancel_job", { jobId: "job-1" });
    await call("run_smart_mask", { action: "matte", request: { modelId: "m", cacheKey: "k" } }, "other");
    await vi.waitFor(() => expect(ends).toHaveLength(1));
    await requests.stop("other");
    const sent = f.called("smart_mask_generate").map((c) => (c.args.request as { requestId: number }).requestId);
    expect([jobs(), f.called("cancel_smart_mask_request").map((c) => c.args.requestId)]).toEqual([["cancelled", "cancelled"], sent]);
    expect(sent[1]).toBe(sent[0] + 1);
  });

  it("tells every tool of the server's manifest with its scope", async () => {
    const caps = (await pageMethodHost().call("get_creative_capabilities")) as { methods: { method: string; scope: string }[]; excluded: string[] };
    expect([caps.methods.length, caps.methods[0], caps.methods.find((m) => m.method === "apply_driver")?.scope]).toEqual([104, { method: "status", description: "Status.", scope: "inspect" }, "edit"]);
    expect(caps.excluded).toContain("MCP grants");
  });

  it("lists the bundled 3D shapes, and the renderer's fonts only when asked", async () => {
    const f = pageMethodHost();
    f.answers.list_system_fonts = { families: ["Inter", "Noto Sans"] };
    const plain = (await f.call("get_creative_library")) as { shapes: { id: string }[]; fonts?: string[] };
    expect([plain.shapes.map((s) => s.id).slice(0, 2), plain.fonts, f.called("list_system_fonts")]).toEqual([["cube", "sphere"], undefined, []]);
    expect(((await f.call("get_creative_library", { fonts: true })) as { fonts: string[] }).fonts).toEqual(["Inter", "Noto Sans"]);
  });

  it("adds an imported picture as an image layer on an open canvas", async () => {
    const f = pageMethodHost({ width: 64, height: 48 });
    f.answers.import_asset_path = { assetId: "sha-1", filename: "a.png", mime: "image/png", width: 8, height: 4 };
    const { selectedEffectIds } = (await f.call("import_media", { kind: "image", path: "/a.png" })) as { selectedEffectIds: string[] };
    expect((findItem(f.editor.document.items, selectedEffectIds[0]) as { parameters: Params }).parameters).toMatchObject({ sourceKind: "image", assetId: "sha-1", assetWidth: 8 });
    f.editor.reset({ ...f.editor.document, source: null });
    await expect(f.call("import_media", { kind: "image", path: "/a.png" })).rejects.toBe("Create or open a canvas before adding a media layer");
  });
});

describe("video layer methods", () => {
  const live = (id: string, parameters: Params): StackItem => ({ id, kind: "effect", type: "image", name: "Live Video", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: { sourceKind: "live", ...parameters } as never });

  it("adds an imported clip as a video layer, and refuses an answer without a video", async () => {
    const f = pageMethodHost({ width: 64, height: 48 });
    f.answers.import_video_layer = { videoId: "v-1", meta: { displayWidth: 640, displayHeight: 360, avgFrameRate: 25, nbFrames: 50 } };
    const { selectedEffectIds } = (await f.call("import_media", { kind: "video", path: "/clips/run.MOV" })) as { selectedEffectIds: string[] };
    const layer = findItem(f.editor.document.items, selectedEffectIds[0]) as { name: string; parameters: Params };
    expect([layer.name, layer.parameters]).toEqual(["run.MOV", expect.objectContaining({ sourceKind: "video", videoId: "v-1", videoPath: "/clips/run.MOV", assetMime: "video/mov", mediaFps: 25, frameCount: 50 })]);
    f.answers.import_video_layer = { videoId: "v-2", meta: {} };
    await expect(f.call("import_media", { kind: "video", path: "/clips/bad.mp4" })).rejects.toBe("import_video_layer answered no video description");
    expect(f.editor.document.items).toHaveLength(1);
  });

  it("starts a Live Video layer's capture with its own settings, answers its session and stops it", async () => {
    const f = pageMethodHost({ width: 64, height: 48 });
    f.editor.commit({ ...f.editor.document, items: [live("cam", { captureKind: "screen", captureDeviceId: "3", captureResolution: "640x480", captureFps: 15 }), blur("b")] }, "setup", null);
    f.answers.start_desktop_video = "s-1";
    expect(await f.call("set_live_video", { id: "cam", enabled: true })).toEqual({ session: { phase: "starting" } });
    expect(f.called("start_desktop_video")[0].args).toMatchObject({ kind: "screen", sourceId: 3, width: 640, height: 480, fps: 15 });
    expect(await f.call("set_live_video", { id: "cam", enabled: false })).toEqual({ session: null });
    expect(f.called("stop_live_video").map((c) => c.args)).toEqual([{ sessionId: "s-1" }]);
    await expect(f.call("set_live_video", { id: "b", enabled: true })).rejects.toBe("Choose a Live Video layer");
  });

  it("fails a capture that cannot start, and ends only the stopping client's captures", async () => {
    const f = pageMethodHost({ width: 64, height: 48 });
    f.editor.commit({ ...f.editor.document, items: [live("a", { captureKind: "window", captureDeviceId: "" }), live("mine", { captureKind: "window", captureDeviceId: "7" }), live("theirs", { captureKind: "window", captureDeviceId: "8" })] }, "setup", null);
    await expect(f.call("set_live_video", { id: "a", enabled: true })).rejects.toBe("Choose a screen or window first.");
    expect(f.host.videoCaptures.$sessions.get()).toEqual({});
    f.answers.start_desktop_video = "s-b";
    await f.call("set_live_video", { id: "mine", enabled: true });
    f.answers.start_desktop_video = "s-c";
    await runAutomationMethod(f.host, new Set(), "set_live_video", { id: "theirs", enabled: true }, { requestId: "r", clientId: "other", expiresAtUnixMs: Number.MAX_SAFE_INTEGER });
    releaseLiveVideo(f.host.videoCaptures, "c"); // the fixture's own client
    expect(Object.keys(f.host.videoCaptures.$sessions.get())).toEqual(["theirs"]);
  });
});

describe("3D scene methods", () => {
  const sceneHost = () => {
    const f = pageMethodHost({ width: 64, height: 48 });
    f.answers.import_model_asset_path = { assetId: "m-1", filename: "duck.glb", mime: "model/gltf-binary", byteLen: 10 };
    return f;
  };
  const scenes = (f: ReturnType<typeof pageMethodHost>) => f.editor.document.items.filter((i) => i.kind === "scene3d") as Extract<StackItem, { kind: "scene3d" }>[];

  it.each([
    [{ kind: "canvas" }, "imagePlane", null],
    [{ kind: "shape" }, "primitiveMesh", "cube"],
    [{ kind: "shape", shape: "torus" }, "primitiveMesh", "torus"],
    [{ kind: "text" }, "textMesh", null],
    [{ kind: "model", path: "/m/duck.glb" }, "importedMesh", null],
    [{ kind: "svg", parameters: { assetId: "svg-1", baseColor: "#ff0000" } }, "svgMesh", null],
  ])("creates a %o scene as one undo step and selects it", async (params, nodeType, primitive) => {
    const f = sceneHost();
    const { selectedIds } = (await f.call("create_scene3d", params)) as { selectedIds: string[] };
    const [scene] = scenes(f);
    expect(selectedIds).toEqual([scene.id]);
    const object = scene.children.find((n) => n.kind === "object")!;
    expect([object.nodeType, object.parameters.primitive ?? null]).toEqual([nodeType, primitive]);
    f.editor.undo();
    expect(f.editor.document.items).toEqual([]);
  });

  it.each([
    [{ kind: "shape", shape: "blob" }, "Unknown 3D shape"],
    [{ kind: "mesh" }, "Unknown 3D scene kind"],
    [{ kind: "model" }, "path must be a non-empty string"],
    [{ kind: "svg" }, "parameters must be an object"],
    [{ kind: "svg", parameters: { depth: 0.3 } }, "parameters.assetId must name an SVG asset imported with import_creative_asset"],
  ])("refuses %o and changes nothing", async (params, text) => {
    const f = sceneHost();
    await expect(f.call("create_scene3d", params)).rejects.toBe(text);
    expect([f.editor.document.items, f.called("import_model_asset_path")]).toEqual([[], []]);
  });

  it("refuses a scene while a mask or its member is selected, before importing anything", async () => {
    const f = sceneHost();
    const member = { kind: "effect", id: "brush", name: "brush", type: "brush", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: {} };
    const host = { ...member, id: "fx", type: "blur", mask: { id: "m", children: [member], source: "transparent", interpretation: "alpha", output: "alpha", invert: false, disabled: false } };
    for (const selected of ["mask:fx", "brush"]) {
      f.editor.reset({ ...f.editor.document, items: [host], selectedEffectIds: [selected], selectedEffectId: selected } as never);
      await expect(f.call("create_scene3d", { kind: "model", path: "/m/duck.glb" })).rejects.toBe("A 3D scene cannot go inside a mask: select a layer outside it");
      expect([scenes(f), f.called("import_model_asset_path")]).toEqual([[], []]);
    }
  });

  it("merges render and environment into the scene and a node's parameters into the node, each its own step", async () => {
    const f = sceneHost();
    await f.call("create_scene3d", { kind: "shape" });
    const [scene] = scenes(f);
    const mesh = scene.children.find((n) => n.nodeType === "primitiveMesh")!;
    const { item } = (await f.call("update_scene3d", { id: scene.id, updates: { name: "Hero", render: { exposure: 1 } } })) as { item: typeof scene };
    expect([item.name, item.render.exposure, item.render.tonemap, item.environment]).toEqual(["Hero", 1, "aces", scene.environment]);
    const moved = (await f.call("update_scene3d_node", { sceneId: scene.id, nodeId: mesh.id, updates: { parameters: { translateX: 0.5 } } })) as { item: { parameters: Params } };
    await f.call("update_scene3d_node", { sceneId: scene.id, nodeId: mesh.id, updates: { parameters: { translateX: 0.7 } }, label: "Nudge" });
    expect([moved.item.parameters.translateX, moved.item.parameters.primitive]).toEqual([0.5, "cube"]);
    expect(f.editor.$historyState.get().undoLabel).toBe("Nudge");
    f.editor.undo();
    expect(f.editor.$historyState.get().undoLabel).toBe("AI updated 3D scene node");
    f.editor.undo();
    expect(f.editor.$historyState.get().undoLabel).toBe("AI updated 3D scene");
  });

  it("refuses a missing scene or node, a locked scene and a rewrite of identity, before anything begins", async () => {
    const f = sceneHost();
    f.editor.commit({ ...f.editor.document, items: [blur("a")] }, "setup", null);
    await f.call("create_scene3d", { kind: "shape" });
    const [scene] = scenes(f);
    f.state.refuse = true;
    await expect(f.call("update_scene3d", { id: "a", updates: {} })).rejects.toBe('3D scene "a" was not found');
    await expect(f.call("update_scene3d_node", { sceneId: scene.id, nodeId: "zz", updates: {} })).rejects.toBe('3D scene node "zz" was not found');
    await expect(f.call("update_scene3d", { id: scene.id, updates: { kind: "effect" } })).rejects.toBe("The kind of a 3D scene cannot be changed");
    await expect(f.call("update_scene3d", { id: scene.id, updates: { render: 3 } })).rejects.toBe("render must be an object");
    f.editor.commit({ ...f.editor.document, items: f.editor.document.items.map((i) => (i.id === scene.id ? { ...i, locked: true } : i)) as StackItem[] }, "lock", null);
    await expect(f.call("update_scene3d", { id: scene.id, updates: { name: "x" } })).rejects.toBe(`3D scene "${scene.id}" is locked`);
  });

  it("places built-in shapes and logos at the top, or as the model of a chosen mesh with its placement kept", async () => {
    const f = sceneHost();
    f.answers.import_svg_asset_bytes = ({ filename }: { filename: string }) => ({ assetId: `svg-${filename}`, filename, mime: "image/svg+xml", width: 1024, height: 1024 });
    f.answers.import_asset_bytes = ({ filename }: { filename: string }) => ({ assetId: `img-${filename}`, filename, mime: "image/svg+xml", width: 3523, height: 653 });
    f.editor.commit({ ...f.editor.document, items: [blur("a"), blur("b")], selectedEffectIds: ["a"], selectedEffectId: "a" }, "setup", null);
    const { selectedIds } = (await f.call("apply_creative_asset", { source: "bundled", id: "sphere" })) as { selectedIds: string[] };
    expect(f.editor.document.items.map((i) => i.id)).toEqual(["a", "b", selectedIds[0]]);
    const [scene] = scenes(f);
    const mesh = scene.children.find((n) => n.nodeType === "primitiveMesh")!;
    await f.call("update_scene3d_node", { sceneId: scene.id, nodeId: mesh.id, updates: { parameters: { translateX: 0.4, roughness: 0.9 } } });
    const node = () => scenes(f)[0].children.find((n) => n.id === mesh.id)!;

    await f.call("apply_creative_asset", { source: "bundled", id: "qv-svg3d", target: { sceneId: scene.id, nodeId: mesh.id } });
    expect([node().nodeType, node().parameters.assetId, node().parameters.depth, node().parameters.translateX, node().parameters.roughness, node().parameters.primitive]).toEqual(["svgMesh", "svg-qv.svg", 0.18, 0.4, 0.9, undefined]);
    expect(f.editor.$historyState.get().undoLabel).toBe("Changed model to qv · 3D");
    // The artwork's bytes go to the backend as they stand.
    const sent = f.called("import_svg_asset_bytes")[0].args as { bytes: number[] };
    expect(new TextDecoder().decode(new Uint8Array(sent.bytes))).toMatch(/^<svg [^>]*viewBox="0 0 1024 1024".*<\/svg>$/);
    await f.call("apply_creative_asset", { source: "bundled", id: "helix", target: { sceneId: scene.id, nodeId: mesh.id } });
    expect([node().nodeType, node().parameters.primitive, node().parameters.assetId, node().parameters.materialMode, node().parameters.translateX]).toEqual(["primitiveMesh", "helix", undefined, "override_all", 0.4]);

    const logo = (await f.call("apply_creative_asset", { source: "bundled", id: "quorvane-svg3d" })) as { selectedIds: string[] };
    const logoScene = scenes(f).find((s) => s.id === logo.selectedIds[0])!;
    expect(logoScene.children.find((n) => n.kind === "object")?.parameters).toMatchObject({ assetId: "svg-quorvane.svg", depth: 0.035, bevelSize: 0, normalStrength: 0 });
    const flat = (await f.call("apply_creative_asset", { source: "bundled", id: "quorvane-svg" })) as { selectedIds: string[] };
    expect(findItem(f.editor.document.items, flat.selectedIds[0])).toMatchObject({ type: "image", parameters: { assetId: "img-quorvane.svg", assetWidth: 3523 } });

    const before = f.editor.document.items;
    const camera = scene.children.find((n) => n.kind === "camera")!;
    const refusals: [Params, string][] = [
      [{ id: "helix", target: { sceneId: scene.id, nodeId: camera.id } }, "The model was removed. Choose a model again."],
      [{ id: "quorvane-svg", target: { sceneId: scene.id, nodeId: mesh.id } }, "Choose a 3D asset to replace a model."],
      [{ id: "nope" }, "Unknown bundled asset."],
    ];
    for (const [params, text] of refusals) await expect(f.call("apply_creative_asset", { source: "bundled", ...params })).rejects.toBe(text);
    expect(f.editor.document.items).toBe(before);
  });

  it("lists the parameters each scene node type starts with", async () => {
    const f = sceneHost();
    const { sceneNodeDefaults: d } = (await f.call("get_creative_library")) as { sceneNodeDefaults: Record<string, Params> };
    expect(Object.keys(d).sort()).toEqual(["directionalLight", "flowWarp", "imageField", "imagePlane", "importedMesh", "orbitCamera", "pbrMaterial", "primitiveMesh", "svgMesh", "textMesh"]);
    expect(d.svgMesh).toMatchObject({ assetId: "", depth: 0.18, bevelSize: 0, bevelSegments: 0, scale: 1 });
    expect([d.orbitCamera.distance, "materialId" in d.primitiveMesh, "target" in d.flowWarp]).toEqual([2.25, false, false]);
  });
});

describe("generation methods", () => {
  const capabilities = { prompt: { required: true, minLength: 1, maxLength: 2000 }, negativePrompt: true, seed: false, generateAudio: false, aspectRatio: { values: ["1:1"], default: "1:1", style: "ratio" }, duration: false, resolution: false, scale: false };
  const dimensions = { minWidth: 256, maxWidth: 2048, minHeight: 256, maxHeight: 2048, stepSize: 64, minPixels: 65536, presets: [{ value: "1:1", label: "Square", width: 1024, height: 1024 }] };
  const model = { modelId: "img:one", operation: "image_generate", label: "One", description: "", displayOrder: 1, supported: true, available: true, maxImages: 4, creditPricing: { kind: "output_pixels", tiers: [{ maxPixels: 1048576, credits: 10 }] }, capabilities, dimensions };
  const catalog = { schemaVersion: 1, catalogVersion: "c1", pricingVersion: "p1", available: true, defaults: { image_generate: "img:one" }, models: [model] };
  const consent = (accepted: boolean) => ({
    accountId: "acct-ana", legalVersion: "2026-11-01", accepted, adultAttested: accepted, acceptedAt: accepted ? 1700000000 : null,
    documents: { terms: "https://quorvane.app/terms/", privacy: "https://quorvane.app/privacy/", eula: "https://quorvane.app/eula/" },
  });
  const input = { operation: "image_generate", modelId: "img:one", prompt: "a red fox" };

  // The AI service answers by "METHOD path"; the rest of the table stays the host's.
  function aiHost(service: Record<string, unknown>) {
    const f = pageMethodHost({ width: 64, height: 48 });
    const paths: string[] = [];
    const bodies: Json[] = [];
    f.answers.ai_credit_request = ({ method, path, body }: { method: string; path: string; body: Json }) => {
      paths.push(`${method} ${path}`);
      bodies.push(body);
      const answer = service[`${method} ${path}`];
      if (answer === undefined || answer instanceof Error) throw answer instanceof Error ? answer.message : `AI_CREDITS_NOT_FOUND:${path}`;
      return typeof answer === "function" ? answer() : answer;
    };
    f.answers.ai_credit_import_asset = { assetId: "local-1", filename: "fox.png", width: 1024, height: 1024, mime: "image/png" };
    f.answers.smart_mask_status = { ready: true };
    f.answers.smart_mask_sam_status = { ready: false };
    return { ...f, paths, bodies };
  }
  const ready = { "GET /v1/ai/consent": consent(true), "GET /v1/ai/catalog": catalog, "GET /v1/ai/wallet": { availableCredits: 500, reservedCredits: 0 }, "POST /v1/ai/quotes": { quoteId: "q1", credits: 10, expiresAt: 4e12 } };

  it("reads the catalogue with both mask models, and says when nobody is signed in", async () => {
    const f = aiHost(ready);
    const models = (await f.call("get_creative_models")) as { ai: { signedIn: boolean; catalog: { models: { modelId: string }[] }; error: null }; masks: Json[] };
    expect([models.ai.signedIn, models.ai.catalog.models.map((m) => m.modelId), models.ai.error, models.masks]).toEqual([true, ["img:one"], null, [{ ready: true }, { ready: false }]]);
    f.ai.signOut();
    expect(((await f.call("get_creative_models")) as { ai: Json }).ai).toEqual({ signedIn: false, catalog: null, error: "AI_CREDITS_AUTH_REQUIRED" });
  });

  it("runs the page's flow within the client's credit cap and answers the imported asset", async () => {
    const f = aiHost({ ...ready, "POST /v1/ai/jobs": { jobId: "j1", status: "succeeded", chargedCredits: 10, assets: [{ assetId: "a1", mimeType: "image/png" }] } });
    expect(await f.call("generate_creative_asset", { input, maxCredits: 10 })).toMatchObject({ kind: "image", assetId: "local-1", creditsCharged: 10 });
    // The agent's own consent check, then the flow's gate, quote, wallet and the capped job.
    expect(f.paths.slice(0, 6)).toEqual(["GET /v1/ai/consent", "GET /v1/ai/consent", "GET /v1/ai/catalog", "POST /v1/ai/quotes", "GET /v1/ai/wallet", "POST /v1/ai/jobs"]);
    expect(f.bodies[5]).toMatchObject({ quoteId: "q1", maxCredits: 10 });
    await expect(f.call("generate_creative_asset", { input, maxCredits: 9 })).rejects.toBe("AI_CREDITS_PRICE_CHANGED");
  });

  it.each([
    ["consent not given", { ...ready, "GET /v1/ai/consent": consent(false) }, { input, maxCredits: 10 }, "AI_CONSENT_REQUIRED: Review the AI terms for this account and confirm your eligibility in quorvane before an agent generates"],
    ["consent that cannot be read", { ...ready, "GET /v1/ai/consent": new Error("AI_CREDITS_NETWORK") }, { input, maxCredits: 10 }, "Could not confirm AI access. Check your connection, then try again. No generation or purchase has started."],
    ["a cap of nothing", ready, { input, maxCredits: 0 }, "maxCredits must be an integer from 1 to 1000000"],
    ["an input without a model", ready, { input: { operation: "image_generate" }, maxCredits: 10 }, "input needs an operation and a modelId"],
  ])("refuses %s before anything begins, opening no consent review for the agent", async (_, service, params, text) => {
    const f = aiHost(service);
    f.state.refuse = true; // a refusal met before beginning answers as itself
    await expect(f.call("generate_creative_asset", params)).rejects.toBe(text);
    expect([f.ai.gate.$review.get(), f.paths.filter((p) => p.startsWith("POST"))]).toEqual([null, []]);
  });

  it("ends a running generation when its job is cancelled", async () => {
    vi.useFakeTimers();
    try {
      let cancelled = false;
      const job = () => ({ jobId: "j1", status: cancelled ? "cancelled" : "running", chargedCredits: 0, assets: [] });
      const f = aiHost({ ...ready, "POST /v1/ai/jobs": job, "GET /v1/ai/jobs/j1": job, "POST /v1/ai/jobs/j1/cancel": () => ((cancelled = true), {}) });
      const requests = new AutomationRequests({ invoke: (c, a) => f.host.invoke(c, a ?? {}), run: (m, p, c) => runAutomationMethod(f.host, new Set(), m, p, c), revision: () => 0, uuid: () => "job-1" });
      const call = (method: string, params: Params) => requests.handle({ requestId: `r-${method}`, clientId: "c", method, params, expiresAtUnixMs: Date.now() + 60_000 });
      expect((await call("generate_creative_asset", { input, maxCredits: 10 })).result).toMatchObject({ id: "job-1", state: "running" });
      await vi.advanceTimersByTimeAsync(10);
      const cancelling = call("cancel_job", { jobId: "job-1" });
      await vi.advanceTimersByTimeAsync(2000);
      await cancelling;
      expect([(requests as unknown as { jobs: { state: string }[] }).jobs[0].state, f.paths.includes("POST /v1/ai/jobs/j1/cancel")]).toEqual(["cancelled", true]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("refuses a signed-out client", async () => {
    const f = aiHost(ready);
    f.ai.signOut();
    await expect(f.call("generate_creative_asset", { input, maxCredits: 10 })).rejects.toBe("AI_CREDITS_AUTH_REQUIRED");
  });
});
