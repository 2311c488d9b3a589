// The editor page's claim on the native canvas under its web view: the presentation session,
// the page's hand-off nonce and the epoch the backend admitted them at. A Live run is prepared
// under this identity; while it runs, the page's own canvas is hidden so the native picture
// shows through, with every handle and menu of the page still drawn over it. Outside Live runs
// the page shows its own canvas: over a transparent page the web view repaints a changed
// rectangle without clearing it first, so translucent handles redrawn there (a mesh, a pin's
// ring) come out painted twice until the whole rectangle is painted again; an opaque canvas
// beneath them hides that.
import type { NativeOwner, PumpBridge } from "./pump_client";

export interface NativeLifecycle {
  session: number;
  epoch: number;
  initialized: boolean;
}

export interface NativeHealth {
  session: number;
  epoch: number;
  admission: { state: "known" | "busy"; owner?: { session: number; epoch: number; handoffNonce: number } | null };
}

export interface CanvasRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface ViewportInput {
  window: { width: number; height: number };
  canvas: CanvasRect | null;
  canvasPixelWidth: number;
  devicePixelRatio: number;
}

type Rgba = [number, number, number, number];
const CHECKER_A: Rgba = [0.13, 0.13, 0.13, 1];
const CHECKER_B: Rgba = [0.16, 0.16, 0.16, 1];
const BACKGROUND: Rgba = [0, 0, 0, 1];
const GRID: Rgba = [0.5, 0.5, 0.5, 1];

// Where the page's canvas lies in the window, in device pixels, with the backdrop it is drawn on.
export function nativeViewport(v: ViewportInput): Record<string, unknown> {
  const dpr = v.devicePixelRatio > 0 && Number.isFinite(v.devicePixelRatio) ? v.devicePixelRatio : 1;
  const c = v.canvas;
  const rect =
    c && c.width > 0 && c.height > 0
      ? { x: Math.floor(c.left * dpr), y: Math.floor(c.top * dpr), width: Math.max(1, Math.ceil((c.left + c.width) * dpr) - Math.floor(c.left * dpr)), height: Math.max(1, Math.ceil((c.top + c.height) * dpr) - Math.floor(c.top * dpr)) }
      : { x: 0, y: 0, width: 0, height: 0 };
  const cell = c && c.width > 0 ? 16 * (v.canvasPixelWidth / c.width) * dpr : 0;
  return {
    surfaceX: 0,
    surfaceY: 0,
    surfaceWidth: Math.max(1, Math.ceil(v.window.width * dpr)),
    surfaceHeight: Math.max(1, Math.ceil(v.window.height * dpr)),
    ...rect,
    devicePixelRatio: dpr,
    checkerA: CHECKER_A,
    checkerB: CHECKER_B,
    checkerCell: cell > 0 && Number.isFinite(cell) ? cell : 16 * dpr,
    background: BACKGROUND,
    gridColor: GRID,
    gridSpacing: 20 * dpr,
    gridLineWidth: 1.5 * dpr,
  };
}

let lastNonce = 0;

// Nonces only grow on a page: a new one is at least the millisecond clock times 1024.
export function nextHandoffNonce(nowMs: number): number {
  const next = Math.max(1, Math.floor(nowMs) * 1024, lastNonce + 1);
  if (!Number.isSafeInteger(next)) throw new Error("native present handoff nonce exhausted");
  lastNonce = next;
  return next;
}

export class NativeOwnerBinding {
  private current: NativeOwner | null = null;
  private enabling: Promise<NativeLifecycle | null> | null = null;
  private acquiring = 0; // only the newest acquire may set the identity

  constructor(
    private readonly bridge: PumpBridge,
    private readonly viewport: () => ViewportInput,
    private readonly warn: (title: string, detail: string) => void = () => undefined,
  ) {}

  owner(): NativeOwner | null {
    return this.current;
  }

  private enable(): Promise<NativeLifecycle | null> {
    this.enabling ??= this.bridge
      .invoke<NativeLifecycle>("set_native_present_enabled", { enabled: true })
      .then((l) => (l && l.initialized && l.session > 0 ? l : null))
      .catch(() => null)
      .then((l) => {
        if (!l) {
          this.enabling = null;
          this.warn("Native canvas unavailable", "Falling back to the standard canvas display.");
        }
        return l;
      });
    return this.enabling;
  }

  // Turns native presentation on (once), takes a new nonce, hands the backend the viewport
  // under it (which admits it) and reads the epoch it was admitted at. None when the window
  // cannot present natively or another owner holds the canvas; an acquire overtaken by a newer
  // one answers none and leaves the newer one's identity alone.
  async acquire(): Promise<NativeOwner | null> {
    const ticket = ++this.acquiring;
    const settle = (owner: NativeOwner | null) => (ticket === this.acquiring ? (this.current = owner) : null);
    const lifecycle = await this.enable();
    if (!lifecycle) return settle(null);
    const handoffNonce = nextHandoffNonce(this.bridge.now() + performance.timeOrigin);
    let health: NativeHealth;
    try {
      await this.bridge.invoke("set_native_present_viewport", { payload: nativeViewport(this.viewport()), expectedSession: lifecycle.session, handoffNonce });
      health = await this.bridge.invoke<NativeHealth>("get_native_present_health");
    } catch {
      return settle(null);
    }
    const owner = health?.admission?.owner;
    if (!owner || owner.session !== lifecycle.session || owner.handoffNonce !== handoffNonce) return settle(null);
    return settle({ session: lifecycle.session, epoch: Math.max(health.epoch, owner.epoch), handoffNonce });
  }

  // After the surface stopped admitting this page: the next acquire asks for native presentation
  // again, switched off first when the surface admits no one (so that it starts a new session).
  async askAgain(offFirst: boolean): Promise<void> {
    this.enabling = null;
    if (offFirst) await this.bridge.invoke("set_native_present_enabled", { enabled: false }).catch(() => undefined);
  }

  // The viewport again, after the canvas moved or the window changed.
  syncViewport(): void {
    const o = this.current;
    if (!o) return;
    void this.bridge.invoke("set_native_present_viewport", { payload: nativeViewport(this.viewport()), expectedSession: o.session, handoffNonce: o.handoffNonce }).catch(() => undefined);
  }

  // Gives the identity up, unless a newer one was taken meanwhile.
  release(owner: NativeOwner): void {
    if (this.current && this.current.session === owner.session && this.current.handoffNonce === owner.handoffNonce) this.current = null;
  }
}

// Hides the page's canvas and clears the backgrounds up to the root, so the native canvas shows
// through; the returned function puts every declaration back as it was.
export function revealNativeCanvas(canvas: HTMLElement): () => void {
  const saved: Array<[HTMLElement, string, string, string]> = [];
  const hold = (el: HTMLElement, property: string, value: string) => {
    saved.push([el, property, el.style.getPropertyValue(property), el.style.getPropertyPriority(property)]);
    el.style.setProperty(property, value, "important");
  };
  hold(canvas, "visibility", "hidden");
  for (let el = canvas.parentElement; el; el = el.parentElement) hold(el, "background", "transparent");
  return () => {
    for (const [el, property, value, priority] of saved.reverse()) {
      if (value) el.style.setProperty(property, value, priority);
      else el.style.removeProperty(property);
    }
  };
}
