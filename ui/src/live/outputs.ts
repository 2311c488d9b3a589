// The page's control of the Live outputs: the Canvas Output window (opened and closed one change
// at a time until the backend's state matches the wish) and the virtual camera (its status read
// every second, switched on only with the output window open, and its texts for the panel).
import { atom } from "nanostores";
import { createLogger } from "../bridge";
import type { PumpBridge } from "./pump_client";

const log = createLogger("quorvane::ui::live-outputs");

export type OutputWindowState = "closed" | "opening" | "open" | "closing";
export const OUTPUT_STATE_EVENT = "quorvane:realtime-output-state";

// What the window needs of the editor: whether it is in Live mode, whether playback (or the Live
// pump) is producing frames, and a render of the frame at the playhead offered to the window.
export interface OutputHost {
  live(): boolean;
  playing(): boolean;
  renderAtPlayhead(): Promise<void>;
}

export class CanvasOutputControl {
  readonly $state = atom<OutputWindowState>("closed");
  // "Hide editor canvas": the performer shows the picture on the output only.
  readonly $hideEditorCanvas = atom(false);
  private wanted = false;
  private reported = false;
  private loop: Promise<void> | null = null;
  private readonly unlisten: () => void;

  constructor(
    private readonly bridge: PumpBridge,
    private readonly host?: OutputHost,
  ) {
    let heard = false;
    this.unlisten = bridge.listen<unknown>(OUTPUT_STATE_EVENT, (open) => {
      heard = true;
      // Logged as it arrives: a window closed by hand must announce its end exactly once.
      log.info("Canvas Output state event", { open: open === true });
      this.report(open === true);
    });
    void bridge
      .invoke<boolean>("get_realtime_output_enabled")
      .then((open) => !heard && this.report(open === true))
      .catch(() => undefined);
  }

  private report(open: boolean): void {
    this.reported = open;
    if (!open) this.$hideEditorCanvas.set(false);
    if (!this.loop) {
      this.wanted = open;
      this.$state.set(open ? "open" : "closed");
    }
  }

  get open(): boolean {
    return this.reported;
  }

  // Whether the page's own renders go to the window: open, in Live mode.
  get accepting(): boolean {
    return this.reported && (this.host?.live() ?? false);
  }

  // Records the wish and changes the window until the backend reports it.
  setEnabled(wanted: boolean): Promise<void> {
    this.wanted = wanted;
    this.loop ??= this.run().finally(() => (this.loop = null));
    return this.loop;
  }

  private async run(): Promise<void> {
    while (this.reported !== this.wanted) {
      const target = this.wanted;
      this.$state.set(target ? "opening" : "closing");
      try {
        this.reported = (await this.bridge.invoke<boolean>("set_realtime_output_enabled", { enabled: target })) === true;
      } catch (error) {
        this.wanted = false;
        this.$state.set("closed");
        if (this.reported) await this.bridge.invoke("set_realtime_output_enabled", { enabled: false }).catch(() => undefined);
        this.reported = false;
        throw new Error(`Couldn't change canvas output window: ${error instanceof Error ? error.message : String(error)}`);
      }
      if (this.reported !== target) break; // the backend could not do it: stop asking
    }
    this.wanted = this.reported;
    this.$state.set(this.reported ? "open" : "closed");
    if (!this.reported) this.$hideEditorCanvas.set(false);
    if (this.reported) await this.refresh();
  }

  // The window takes frames from here on (the backend drops what it queued before); while nothing
  // plays, it gets the frame at the playhead at once rather than waiting for the next edit.
  async refresh(): Promise<boolean> {
    let enabled: boolean;
    try {
      const reply = await this.bridge.invoke<{ enabled?: boolean }>("invalidate_realtime_output_frames");
      enabled = reply?.enabled === true;
    } catch {
      return false;
    }
    if (enabled && this.accepting && !this.host!.playing()) await this.host!.renderAtPlayhead();
    return enabled;
  }

  dispose(): void {
    this.unlisten();
  }
}

export interface CameraStatus {
  running: boolean;
  installation: string;
  bundled: boolean;
  error: string | null;
  setupMessage?: string;
}

export const CAMERA_FORMAT_TEXT = "1920 × 1080 · 30 fps · Video only";
export const CAMERA_USE_TEXT = "Select quorvane as the camera in your video app. Choose audio there separately.";
export const CAMERA_NOT_READY = "The quorvane camera is not ready. Install and enable it first.";

export interface CameraView {
  switchEnabled: boolean;
  message: string;
  button: "Install camera" | "Uninstall camera";
  buttonEnabled: boolean;
}

// What the "Virtual camera" section shows for a status, in or out of Live mode.
export function cameraView(status: CameraStatus | null, live: boolean): CameraView {
  if (!status) return { switchEnabled: false, message: "", button: "Install camera", buttonEnabled: false };
  const installed = status.installation === "installed";
  const messages: Record<string, string> = {
    unsupported: "Camera output is unavailable on this system.",
    installing: "Installing camera…",
    needsApproval: "Enable quorvane in System Settings → General → Login Items & Extensions → Camera Extensions.",
    needsRestart: "Restart your computer to finish setting up the camera.",
  };
  const message = status.error
    ? status.error
    : !status.bundled
      ? "Reinstall quorvane to set up camera output."
      : (messages[status.installation] ?? (installed || status.running ? `${CAMERA_FORMAT_TEXT}. ${CAMERA_USE_TEXT}` : status.setupMessage ?? ""));
  const busy = status.running || ["installing", "needsApproval", "unsupported", "needsRestart"].includes(status.installation);
  return {
    switchEnabled: status.running || (live && status.bundled && installed),
    message,
    button: installed ? "Uninstall camera" : "Install camera",
    buttonEnabled: !busy && status.bundled,
  };
}

export class VirtualCameraControl {
  readonly $status = atom<CameraStatus | null>(null);
  readonly $error = atom<string | null>(null);
  private queue: Promise<void> = Promise.resolve();
  private request = 0;
  private poll: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly bridge: PumpBridge,
    private readonly output: CanvasOutputControl,
  ) {}

  async refreshStatus(): Promise<void> {
    try {
      this.$status.set(await this.bridge.invoke<CameraStatus>("get_virtual_camera_status"));
    } catch (error) {
      this.$error.set(error instanceof Error ? error.message : String(error));
    }
  }

  // Reads the status every second while the panel shows it.
  watch(on: boolean): void {
    if (on && this.poll === null) {
      void this.refreshStatus();
      this.poll = setInterval(() => void this.refreshStatus(), 1000);
    } else if (!on && this.poll !== null) {
      clearInterval(this.poll);
      this.poll = null;
    }
  }

  // Changes run one after another; a newer change makes an older switch-on undo itself.
  setEnabled(on: boolean): Promise<void> {
    const mine = ++this.request;
    const step = this.queue.then(() => (on ? this.switchOn(mine) : this.switchOff()));
    this.queue = step.catch(() => undefined);
    return step;
  }

  private async switchOff(): Promise<void> {
    this.$status.set(await this.bridge.invoke<CameraStatus>("set_virtual_camera_enabled", { enabled: false }));
  }

  private async switchOn(mine: number): Promise<void> {
    this.$error.set(null);
    try {
      await this.output.setEnabled(true);
      const status = await this.bridge.invoke<CameraStatus>("set_virtual_camera_enabled", { enabled: true });
      this.$status.set(status);
      if (mine !== this.request) return this.switchOff();
      if (!status?.running) throw new Error(status?.error ?? CAMERA_NOT_READY);
      if (!(await this.output.refresh())) {
        await this.switchOff();
        throw new Error("Couldn't refresh the Canvas Output frame");
      }
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      this.$error.set(text);
      throw new Error(text);
    }
  }

  install(remove: boolean): Promise<void> {
    return this.bridge.invoke<CameraStatus>("install_virtual_camera", { remove }).then(
      (s) => this.$status.set(s),
      (error) => this.$error.set(error instanceof Error ? error.message : String(error)),
    );
  }
}
