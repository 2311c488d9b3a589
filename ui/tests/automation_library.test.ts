// The library, device and output methods over the backend's commands: presets applied and saved
// with their refusals, the library family's routes, and the camera's start chain.
import { describe, expect, it } from "vitest";
import type { Params } from "../src/automation/requests";
import type { StackItem } from "../src/document/tree";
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

  it("saves the selection or the stack as a preset with the AI defaults", async () => {
    const f = presetHost([]);
    await expect(f.call("create_preset", { name: "Mine", source: "selection" })).rejects.toBe("create_preset needs selected layers or a non-empty stack");
    await expect(f.call("create_preset", { name: "Mine", source: "canvas" })).rejects.toBe('Unknown preset source "canvas"');
    f.editor.commit({ ...f.editor.document, items: [blur("a"), blur("b")], selectedEffectIds: ["b"], selectedEffectId: "b" }, "setup", null);
    expect(await f.call("create_preset", { name: " Mine " })).toEqual({ preset: expect.objectContaining({ id: "p-new" }) });
    expect(f.saved[0]).toMatchObject({ id: "", name: "Mine", category: "AI", tags: ["ai"], createdAt: 0 });
    expect((f.saved[0].items as StackItem[]).map((i) => i.id)).toEqual(["b"]);
    await f.call("create_preset", { name: "All", source: "stack", tags: ["warm"] });
    expect([(f.saved[1].items as StackItem[]).length, f.saved[1].tags]).toEqual([2, ["warm"]]);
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

  it("passes the preview catalogue on, refuses an unknown asset kind and passes a command's failure on unchanged", async () => {
    const f = pageMethodHost();
    f.answers.get_preview_catalog = { effects: [], presets: [{ id: "p" }] };
    expect(await f.call("get_preview_catalog")).toEqual({ effects: [], presets: [{ id: "p" }] });
    await expect(f.call("import_creative_asset", { kind: "font", path: "/a.ttf" })).rejects.toBe("Unknown creative asset kind");
    f.answers.search_stock_models = new Error("stock models are not available in this build");
    await expect(f.call("browse_creative_library", { source: "models" })).rejects.toBe("stock models are not available in this build");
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

  it("tells the Canvas Output window's state after switching it", async () => {
    const f = pageMethodHost();
    f.answers.get_realtime_output_enabled = true;
    expect(await f.call("set_canvas_output", { enabled: true })).toBe("open");
    await expect(f.call("set_canvas_output", { enabled: "on" })).rejects.toBe("enabled must be a boolean");
  });
});
