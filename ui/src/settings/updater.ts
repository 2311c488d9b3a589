// The application update: the check, the download and installation with its progress, and the
// restart, all done by the shell's updater; this keeps what the settings and the banner show.
import { atom } from "nanostores";
import { Channel, createLogger, errorText, invoke, type Logger } from "../bridge";

export interface UpdateInfo {
  version: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdaterPort {
  version(): Promise<string>;
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export interface UpdateState {
  available: UpdateInfo | null;
  checking: boolean;
  downloading: boolean;
  downloadProgress: number | null;
  installError: string | null;
  checkError: string | null;
  // The version the last check found; the empty text after a check that found none.
  newVersion: string | null;
  currentVersion: string | null;
  dismissed: boolean;
}

export type CheckResult = "skipped" | "available" | "none" | "failed";

export const LAUNCH_CHECK_DELAY_MS = 3000;

const initial: UpdateState = {
  available: null,
  checking: false,
  downloading: false,
  downloadProgress: null,
  installError: null,
  checkError: null,
  newVersion: null,
  currentVersion: null,
  dismissed: false,
};

export function updateStatusLine(s: UpdateState): string | null {
  if (s.currentVersion && s.newVersion) return `${s.currentVersion} → ${s.newVersion}`;
  if (s.newVersion) return `Version ${s.newVersion}`;
  if (s.newVersion === "") return "Up to date";
  return null;
}

export function updateError(s: UpdateState): string | null {
  return s.installError ?? s.checkError;
}

export function bannerShown(s: UpdateState): boolean {
  return s.available !== null && !s.dismissed;
}

export class UpdateService {
  readonly $state = atom<UpdateState>(initial);
  private launchCheckArmed = false;

  constructor(
    private readonly port: UpdaterPort,
    private readonly log: Logger = createLogger("quorvane::updater"),
    // Whether the editor may close for the restart now: unsaved work is offered for saving first.
    private readonly mayRestart: () => Promise<boolean> = async () => true,
  ) {}

  private patch(change: Partial<UpdateState>): void {
    this.$state.set({ ...this.$state.get(), ...change });
  }

  async readVersion(): Promise<void> {
    try {
      this.patch({ currentVersion: await this.port.version() });
    } catch (error) {
      this.log.warn("version unavailable", { error: errorText(error) });
    }
  }

  async check(): Promise<CheckResult> {
    if (this.$state.get().checking) return "skipped";
    this.patch({ checking: true, checkError: null });
    try {
      const found = await this.port.check();
      if (found) {
        this.patch({ checking: false, available: found, newVersion: found.version, dismissed: false });
        this.log.info("update available", { version: found.version });
        return "available";
      }
      this.patch({ checking: false, available: null, newVersion: "" });
      this.log.info("no update available");
      return "none";
    } catch (error) {
      this.patch({ checking: false, checkError: errorText(error) });
      this.log.warn("update check failed", { error: errorText(error) });
      return "failed";
    }
  }

  // One check this long after the editor view first mounts, when the setting asks for it.
  scheduleLaunchCheck(enabled: boolean, later: (run: () => void, ms: number) => unknown = setTimeout): void {
    if (!enabled || this.launchCheckArmed) return;
    this.launchCheckArmed = true;
    later(() => void this.check(), LAUNCH_CHECK_DELAY_MS);
  }

  async install(): Promise<void> {
    const s = this.$state.get();
    if (!s.available || s.downloading) return;
    this.patch({ downloading: true, downloadProgress: 0, installError: null });
    let total: number | null = null;
    let received = 0;
    try {
      await this.port.downloadAndInstall((e) => {
        if (e.event === "Started") {
          total = e.data.contentLength && e.data.contentLength > 0 ? e.data.contentLength : null;
          this.log.info("update download started", { contentLength: total });
        } else if (e.event === "Progress") {
          received += e.data.chunkLength;
          if (total !== null) this.patch({ downloadProgress: Math.round((received / total) * 100) });
        } else {
          this.patch({ downloadProgress: 100 });
          this.log.info("update download finished");
        }
      });
      // Kept unsaved, the installed update starts with the next launch instead.
      if (!(await this.mayRestart())) {
        this.patch({ downloading: false, downloadProgress: null });
        this.log.info("update installed; the restart waits for the unsaved work");
        return;
      }
      await this.port.restart();
    } catch (error) {
      this.patch({ downloading: false, downloadProgress: null, installError: errorText(error) });
      this.log.error("update install failed", { error: errorText(error) });
    }
  }

  dismiss(): void {
    this.patch({ dismissed: true });
  }
}

// The shell's updater, process and application plug-ins.
export const shellUpdater: UpdaterPort = {
  version: () => invoke<string>("plugin:app|version"),
  check: () => invoke<UpdateInfo | null>("plugin:updater|check"),
  async downloadAndInstall(onEvent) {
    const channel = new Channel<DownloadEvent>(onEvent);
    try {
      await invoke("plugin:updater|download_and_install", { onEvent: channel });
    } finally {
      channel.close();
    }
  },
  restart: () => invoke<void>("plugin:process|restart"),
};
