// The editor canvas shown through the native surface outside Live runs. While the setting is on,
// a picture is loaded and the page can be seen, the page holds a hand-off nonce, pushes every
// frame its canvas shows, and hides its canvas once the surface reports those frames presented.
// A Live run that takes the surface makes this stand down until the run gives it back.
import { NativeCanvasBinding, sharedHealthReader, type NativeHealthReply } from "./native_binding";
import type { NativeOwnerBinding } from "./native_owner";
import { NativeFramePusher, type PushBridge, type PushedFrame } from "./native_push";
import type { NativeOwner } from "./pump_client";

const RETRY_MS = 1000;

export interface EditorNativeHost {
  bridge: PushBridge;
  native: NativeOwnerBinding;
  // The setting, a loaded picture, a canvas element and a visible page.
  wanted(): boolean;
  frameCapMinIntervalMs(): number;
  // Runs once the page has laid out what it shows now (the next display frame).
  afterLayout(run: () => void): void;
  // Hides the page's canvas over the native one; answers the function that shows it again.
  reveal(): (() => void) | null;
  log(level: "info" | "warn", message: string, fields: Record<string, unknown>): void;
}

export class EditorNativeCanvas {
  private mine: NativeOwner | null = null;
  private active: NativeOwner | null = null;
  private binding: NativeCanvasBinding | null = null;
  private restore: (() => void) | null = null;
  private acquiring: Promise<void> | null = null;
  private askedAgain = false; // the page's first loss asks for the surface again; later ones only retry
  // The window cannot present natively: frames do not ask again until something changes. A
  // surface that admitted someone else is asked again at a frame, at most once a second.
  private declined = false;
  private retryAt = 0;
  private releasing = false;
  private viewportPending = false;
  private watching = false;
  private lastFrame: PushedFrame | null = null;
  private readonly pusher: NativeFramePusher;
  private readonly readHealth: () => Promise<NativeHealthReply>;

  constructor(private readonly host: EditorNativeHost) {
    this.readHealth = sharedHealthReader(host.bridge);
    this.pusher = new NativeFramePusher(host.bridge, () => this.mine, () => host.frameCapMinIntervalMs(), {
      failed: (error) => host.log("warn", "native frame push failed", { error }),
    });
    // Another producer (a Live run) took the surface, or gave it back.
    host.native.onOwner((owner) => {
      if (this.mine && owner !== this.mine) this.standDown();
      if (owner === null && !this.releasing) {
        this.declined = false;
        this.refresh();
      }
    });
  }

  // The identity renders present under: only while the native picture is really shown.
  presentOwner(): NativeOwner | null {
    return this.active;
  }

  get state(): string {
    return this.binding?.$state.get() ?? "off";
  }

  // A frame the canvas shows.
  show(frame: PushedFrame): void {
    this.lastFrame = frame;
    if (!this.mine) return this.declined || this.host.bridge.now() < this.retryAt ? undefined : this.refresh();
    this.binding?.retry();
    this.pusher.push(frame);
    this.syncViewportSoon();
  }

  // A new frame may give the canvas another size (a new picture): the native picture follows the
  // canvas's place once the page has laid it out, at most once a display frame.
  private syncViewportSoon(): void {
    if (this.viewportPending) return;
    this.viewportPending = true;
    this.host.afterLayout(() => {
      this.viewportPending = false;
      if (this.mine) this.host.native.syncViewport();
    });
  }

  // The conditions changed (setting, picture, visibility): take the surface, or give it back.
  refresh(): void {
    if (!this.host.wanted()) {
      if (this.mine) this.giveBack();
      return;
    }
    if (this.mine || this.acquiring || this.host.native.owner() || this.host.native.acquiringNow) return;
    this.acquiring = this.take().finally(() => (this.acquiring = null));
  }

  // The canvas element, the picture or the page's visibility changed: the old nonce is done with.
  renew(): void {
    if (this.mine) this.giveBack();
    this.declined = false;
    this.refresh();
  }

  private async take(): Promise<void> {
    const owner = await this.host.native.acquire();
    if (!owner) {
      this.declined = this.host.native.unavailable;
      this.retryAt = this.host.bridge.now() + RETRY_MS;
      return;
    }
    if (!this.host.wanted()) return this.host.native.release(owner);
    this.mine = owner;
    this.binding = new NativeCanvasBinding(this.host.bridge, this.readHealth, owner, {
      activated: (o) => {
        this.active = o;
        this.restore ??= this.host.reveal();
        this.watchViewport();
      },
      reset: () => this.showPageCanvas(),
      superseded: (ownerSlotEmpty) => void this.lost(owner, ownerSlotEmpty),
      log: (message, fields) => this.host.log("info", message, { ...fields, pageCanvasHidden: this.restore !== null }),
    });
    this.binding.start();
    if (this.lastFrame) this.pusher.push(this.lastFrame);
    this.syncViewportSoon();
  }

  private async lost(owner: NativeOwner, ownerSlotEmpty: boolean): Promise<void> {
    if (this.mine !== owner) return;
    const first = !this.askedAgain;
    this.askedAgain = true;
    this.giveBack();
    if (!first) return; // the next frame tries again
    await this.host.native.askAgain(ownerSlotEmpty);
    this.refresh();
  }

  // While the native picture shows, its place follows the canvas at every display frame: panels,
  // scrolling and view changes move the canvas without a new frame (only a changed place is sent).
  private watchViewport(): void {
    if (this.watching) return;
    this.watching = true;
    const tick = () => {
      if (!this.active) {
        this.watching = false;
        return;
      }
      this.host.native.syncViewport();
      this.host.afterLayout(tick);
    };
    this.host.afterLayout(tick);
  }

  private showPageCanvas(): void {
    this.active = null;
    this.restore?.();
    this.restore = null;
  }

  // Stops producing without touching the page-wide identity (someone else holds it now).
  private standDown(): void {
    this.binding?.stop();
    this.binding = null;
    this.mine = null;
    this.pusher.clear();
    this.showPageCanvas();
  }

  private giveBack(): void {
    const owner = this.mine;
    this.standDown();
    this.releasing = true;
    if (owner) this.host.native.release(owner);
    this.releasing = false;
  }
}
