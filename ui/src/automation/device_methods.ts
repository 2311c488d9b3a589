// The automation methods of devices and outputs: the audio and MIDI inputs, the control-input
// monitor, the webview's cameras, the Canvas Output window and the virtual camera. Camera starts and stops run one after
// another; a start overtaken by a newer start or a stop switches the camera back off and ends.
import type { Json } from "../bridge";
import { validInputSettings } from "../control_input/settings";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Obj = { [key: string]: Json };
type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

function enabledArgument(params: Params): boolean {
  if (typeof params.enabled !== "boolean") throw "enabled must be a boolean";
  return params.enabled;
}

async function listCreativeDevices(host: MethodHost): Promise<unknown> {
  const [audio, midi] = await Promise.all([host.invoke("list_audio_input_devices", {}), host.invoke("list_control_midi_ports", {})]);
  return { audio, midi };
}

async function listLiveVideoSources(host: MethodHost, params: Params): Promise<unknown> {
  const kind = params.kind ?? "camera";
  if (kind === "camera") {
    const devices = await host.mediaDevices();
    return { sources: devices.filter((d) => d.kind === "videoinput").map((d) => ({ id: d.deviceId, label: d.label })) };
  }
  if (kind !== "screen" && kind !== "window") throw 'kind must be "camera", "screen" or "window"';
  return { sources: await host.invoke("list_desktop_video_sources", { kind }) };
}

async function outputStatus(host: MethodHost): Promise<string> {
  return (await host.invoke("get_realtime_output_enabled", {})) === true ? "open" : "closed";
}

async function setCanvasOutput(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const enabled = enabledArgument(params);
  await host.begin(context);
  await host.invoke("set_realtime_output_enabled", { enabled });
  return outputStatus(host);
}

const NOT_READY = "The quorvane camera is not ready. Install and enable it first.";

class CameraChain {
  private tail: Promise<unknown> = Promise.resolve();
  private generation = 0;

  run<T>(step: (generation: number) => Promise<T>): Promise<T> {
    const generation = ++this.generation;
    const next = this.tail.then(() => step(generation));
    this.tail = next.catch(() => undefined);
    return next;
  }

  latest(generation: number): boolean {
    return generation === this.generation;
  }
}

const chains = new WeakMap<object, CameraChain>();

function chainOf(host: MethodHost): CameraChain {
  let chain = chains.get(host);
  if (!chain) chains.set(host, (chain = new CameraChain()));
  return chain;
}

async function setCameraOutput(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const enabled = enabledArgument(params);
  await host.begin(context);
  const chain = chainOf(host);
  await chain.run(async (generation) => {
    if (!enabled) {
      await host.invoke("set_virtual_camera_enabled", { enabled: false });
      return;
    }
    await host.invoke("set_realtime_output_enabled", { enabled: true });
    if (!chain.latest(generation)) return;
    const status = (await host.invoke("set_virtual_camera_enabled", { enabled: true })) as Obj | null;
    if (!chain.latest(generation)) {
      await host.invoke("set_virtual_camera_enabled", { enabled: false });
      return;
    }
    if (status?.running !== true) throw typeof status?.error === "string" && status.error !== "" ? status.error : NOT_READY;
  });
  return host.invoke("get_virtual_camera_status", {});
}

// The control-input monitor's snapshot with the document's mappings and input settings.
async function controlInputState(host: MethodHost): Promise<Obj> {
  const doc = host.editor.document;
  const status = (await host.invoke("get_control_input_status", {})) as Obj;
  return { ...status, bindings: (doc.controlBindings ?? []) as unknown as Json, settings: (doc.controlInput ?? null) as unknown as Json };
}

async function configureControlInput(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  if (typeof params.connected !== "boolean") throw "connected must be a boolean";
  if (params.enabled !== undefined && typeof params.enabled !== "boolean") throw "enabled must be a boolean";
  const midiPortId = typeof params.midiPortId === "string" && params.midiPortId !== "" ? params.midiPortId : null;
  const oscPort = typeof params.oscPort === "number" && Number.isInteger(params.oscPort) ? params.oscPort : null;
  if (params.connected && midiPortId === null && oscPort === null) throw "Choose a MIDI device or OSC port before connecting";
  await host.begin(context);
  const session = host.controlSession;
  if (session) {
    if (params.connected) await session.connect({ ...(midiPortId !== null ? { midiPortId } : {}), ...(oscPort !== null ? { oscPort } : {}) });
    else session.disconnect();
    if (typeof params.enabled === "boolean") await session.setEnabled(params.enabled);
    return controlInputState(host);
  }
  const before = await controlInputState(host);
  if (typeof before.sessionId === "string" && before.running === true) await host.invoke("stop_control_input", { sessionId: before.sessionId });
  if (params.connected) await host.invoke("start_control_input", { config: { midiPortId, oscPort } });
  // The project's input settings follow: the connection and, when given, the choice to enable.
  const doc = host.editor.document;
  const current = doc.controlInput ?? { connected: false, enabled: false };
  const ports = params.connected ? { ...(midiPortId !== null ? { midiDevice: { id: midiPortId } } : {}), ...(oscPort !== null ? { oscPort } : {}) } : {};
  const settings = { ...current, ...ports, connected: params.connected, ...(typeof params.enabled === "boolean" ? { enabled: params.enabled } : {}) };
  if (validInputSettings(settings)) host.editor.$document.set({ ...doc, controlInput: settings });
  const after = await controlInputState(host);
  if (typeof after.error === "string" && after.error !== "") throw after.error;
  return after;
}

export const DEVICE_METHODS: Readonly<Record<string, Method>> = {
  list_creative_devices: listCreativeDevices,
  list_live_video_sources: listLiveVideoSources,
  set_canvas_output: setCanvasOutput,
  get_camera_output_status: (host) => host.invoke("get_virtual_camera_status", {}),
  set_camera_output: setCameraOutput,
  get_control_input_state: (host) => controlInputState(host),
  configure_control_input: configureControlInput,
};
