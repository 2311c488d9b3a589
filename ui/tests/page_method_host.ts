// A method host over a real document editor for the automation method tests: commands answer
// from a table (a function, a value, or an Error to throw its message), and the page runs on a
// simulated clock.
import { atom } from "nanostores";
import { createProject } from "../src/animation/records";
import { runAutomationMethod, type MethodHost, type StillFrame } from "../src/automation/methods";
import type { Params } from "../src/automation/requests";
import { PAGE_TOOL_METHODS } from "../src/automation/tool_methods";
import { DocumentEditor } from "../src/document/editor";
import { documentFromImage, type EditorDocument } from "../src/stores/document";
import { FakePageWindow } from "./fake_page_window";
import { errorAnswer, installFakeBackend } from "./fake_backend";
import { AudioTrack } from "../src/audio/audio_track";
import { LiveMonitor } from "../src/audio/live_monitor";
import { LiveDriverRuntime } from "../src/audio/live_overrides";
import { TakeRecorder } from "../src/audio/take_recorder";
import { PresetStore } from "../src/presets/preset_store";
import { StockMediaStore } from "../src/library/stock_media";
import { StockModelStore } from "../src/library/stock_models";
import { UserPalettes } from "../src/settings/user_palettes";
import { ProductAnalytics } from "../src/settings/analytics";
import { CreditsStore } from "../src/settings/ai_credits";
import { createGeneration } from "../src/settings/ai_generation";
import { VideoCaptures } from "../src/live/video_capture";

const silentLog = { trace() {}, debug() {}, info() {}, warn() {}, error() {} };

export function still(width: number, height: number, fill: number): StillFrame {
  return { width, height, colorSpace: "srgb", generation: 0, pixels: new Uint8ClampedArray(width * height * 4).fill(fill), renderTimeMs: 1 };
}

const STORE_COMMANDS = [
  "get_presets", "save_preset", "update_preset", "delete_preset", "import_presets_from_file", "export_presets_to_file",
  "probe_audio_source", "prepare_audio_mix", "analyze_audio", "cancel_audio_analysis", "clear_audio_analyses",
  "search_stock_media", "download_stock_media", "import_asset_path", "import_video_layer", "import_stock_model", "cancel_stock_model",
  "prepare_user_asset", "start_live_audio", "stop_live_audio", "set_live_audio_input_levels", "set_live_audio_file_transport", "set_live_audio_monitor_playback",
];

// The page's real credits store and generation flow over a signed-in session; `signOut` ends it.
export function signedInAi(call: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
  const $state = atom({ session: { status: "signed_in", account: { id: "acct-ana" } } as { status: string; account?: { id: string } } });
  const invoke = <T,>(command: string, args: Record<string, unknown> = {}) => call(command, args) as Promise<T>;
  const credits = new CreditsStore({ $state } as never, invoke);
  const { gate, flow } = createGeneration({ $state }, credits, invoke);
  return { credits, flow, gate, signOut: () => $state.set({ session: { status: "signed_out" } }) };
}

// Live video captures over the host's commands; desktop sources only (no webview camera).
export function desktopCaptures(call: (command: string, args: Record<string, unknown>) => Promise<unknown>): VideoCaptures {
  return new VideoCaptures({ invoke: (command, args) => call(command, args ?? {}), openChannel: () => ({ value: "channel", close() {} }), openCamera: null, now: () => 0, every: () => () => {} });
}

export interface HostOptions {
  width?: number;
  height?: number;
  frameRate?: number;
  dropLastFrame?: boolean;
  animated?: boolean;
}

export function pageMethodHost(options: HostOptions = {}) {
  const base = documentFromImage("/p.png", options.width ?? 3840, options.height ?? 2160);
  const animation = { ...createProject("Bench", 2, options.frameRate ?? 60), dropLastFrame: options.dropLastFrame ?? true };
  const $doc = atom<EditorDocument>({ ...base, animation: options.animated === false ? null : animation });
  const editor = new DocumentEditor($doc, {}, silentLog);
  editor.reset($doc.get());
  const page = new FakePageWindow();
  const commands: { command: string; args: Record<string, unknown> }[] = [];
  const answers: Record<string, unknown> = { get_automation_main_window_focus_state: { nativeFocused: true, shellFocused: true } };
  const steps: string[] = [];
  let ids = 0;
  const devices: { deviceId: string; label: string; kind: string }[] = [];
  const state = { previewMode: "still", playing: false, session: 0, nativeActive: false, live: still(4, 2, 7), exported: still(4, 2, 7), fps: null as number | null, refuse: false };
  // The page's own stores call the backend directly: their commands answer from the same table.
  const backend = installFakeBackend();
  const route = (command: string) =>
    backend.on(command, async (c) => {
      try {
        return await (host as MethodHost).invoke(command, c.body as Record<string, unknown>);
      } catch (error) {
        return errorAnswer(String(error));
      }
    });
  const audio = new AudioTrack();
  const liveAudio = new LiveMonitor({ setStatus: (s) => audio.setStatus(s), notify() {} });
  const liveDrivers = new LiveDriverRuntime(); // fed by the test, as the page's is from each frame
  const ai = signedInAi((command, args) => (host as MethodHost).invoke(command, args));
  const host = {
    ai,
    videoCaptures: desktopCaptures((command, args) => (host as MethodHost).invoke(command, args)),
    editor,
    presets: new PresetStore(editor),
    stockMedia: new StockMediaStore(),
    stockModels: new StockModelStore(),
    palettes: new UserPalettes(null, () => 1_700_000_000_000),
    analytics: new ProductAnalytics(async () => null as never),
    audio,
    liveAudio,
    liveDriverValues: (regionId: string) => liveDrivers.values(regionId),
    takes: new TakeRecorder(liveAudio, audio, { project: () => editor.document.animation, commit: (edit) => editor.commit({ ...editor.document, animation: edit.project }, edit.label, null), stopPlayback() {}, stopMonitoring: () => liveAudio.disarm(), notify() {} }),
    page,
    revision: () => 0,
    ensureCanvas: async () => {},
    begin: async () => {
      if (state.refuse) throw "CONTROL_STOPPED: Request is no longer pending";
    },
    projectPath: () => null,
    previewMode: () => state.previewMode,
    viewMode: () => "off",
    maskAtStart: () => false,
    setPreviewMode: (mode: string) => (steps.push(`preview ${mode}`), (state.previewMode = mode)),
    playing: () => state.playing,
    time: () => 0,
    rendering: () => ({ isRendering: false, renderScale: 1, lastRenderTimeMs: null }),
    setPreviewCache: (on: boolean) => void steps.push(`cache ${on}`),
    settings: () => ({ nativePresent: true, canvasFpsCap: 30, realtimePlaybackBehavior: "drop_frames" }),
    setSetting: (key: string, value: unknown) => void steps.push(`${key} ${String(value)}`),
    setRenderQuality: (q: number) => void steps.push(`quality ${q}`),
    nativePresentActive: () => state.nativeActive,
    playbackSessionId: () => (state.playing ? state.session : null),
    measuredFps: () => state.fps,
    renderAt: async () => state.live,
    view: () => ({ preview: null, paintSeq: 0, projectName: "Bench", transportTime: 0, loop: true, cache: { enabled: false, isCaching: false, cachedFrames: 0, isPlaying: false }, frameCacheMaxGb: 8, errors: [] }),
    exportFrame: async () => state.exported,
    transport: {
      seek: (t: number) => void steps.push(`seek ${t}`),
      setLoop: (on: boolean) => void steps.push(`loop ${on}`),
      setPlaying: (on: boolean) => {
        if (on && !state.playing) state.session++;
        state.playing = on;
      },
      pressSpace: () => {
        if (!state.playing) state.session++;
        state.playing = !state.playing;
      },
    },
    invoke: async (command: string, args: Record<string, unknown>) => {
      commands.push({ command, args });
      const answer = answers[command];
      if (typeof answer === "function") return answer(args);
      if (answer instanceof Error) throw answer.message;
      return answer ?? null;
    },
    mint: (prefix: string) => `${prefix}-${++ids}`,
    mediaDevices: async () => devices,
  } as unknown as MethodHost;
  for (const command of STORE_COMMANDS) route(command);
  const call = (method: string, params: Params = {}, expiresAtUnixMs = page.nowUnixMs() + 30_000) =>
    runAutomationMethod(host, new Set(PAGE_TOOL_METHODS), method, params, { requestId: `r-${method}`, clientId: "c", expiresAtUnixMs });
  const called = (command: string) => commands.filter((c) => c.command === command);
  return { page, call, commands, called, answers, steps, state, editor, devices, host, ai, liveDrivers };
}

