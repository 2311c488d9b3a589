// The 3D model preview's orbit view and its one backend session: a library model (downloaded
// with progress) or a built-in shape or logo, rendered for each view the user turns to, one
// render in flight and at most one more queued behind it.
import { Channel, errorText, invoke } from "../bridge";

export interface OrbitView {
  yaw: number;
  pitch: number;
  distance: number;
}

export const START_VIEW: OrbitView = { yaw: -28, pitch: 24, distance: 2.7 };
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const wrap = (deg: number) => ((((deg + 180) % 360) + 360) % 360) - 180;

export function dragged(v: OrbitView, dx: number, dy: number): OrbitView {
  return { ...v, yaw: wrap(v.yaw + dx * 0.4), pitch: clamp(v.pitch + dy * 0.4, -85, 85) };
}

export function zoomed(v: OrbitView, deltaY: number): OrbitView {
  return { ...v, distance: clamp(v.distance * Math.exp(clamp(deltaY, -100, 100) * 0.002), 1, 8) };
}

// The view after a key, or null for a key the preview does not take.
export function keyed(v: OrbitView, key: string): OrbitView | null {
  switch (key) {
    case "ArrowLeft":
      return { ...v, yaw: wrap(v.yaw - 10) };
    case "ArrowRight":
      return { ...v, yaw: wrap(v.yaw + 10) };
    case "ArrowUp":
      return { ...v, pitch: clamp(v.pitch + 10, -85, 85) };
    case "ArrowDown":
      return { ...v, pitch: clamp(v.pitch - 10, -85, 85) };
    case "+":
    case "=":
      return { ...v, distance: clamp(v.distance * 0.85, 1, 8) };
    case "-":
      return { ...v, distance: clamp(v.distance * 1.15, 1, 8) };
    case "Home":
      return START_VIEW;
    default:
      return null;
  }
}

// The viewport in device pixels, no side above 1024 nor below 64.
export function pixelSize(width: number, height: number, devicePixelRatio: number): { width: number; height: number } {
  const scale = Math.min(devicePixelRatio, 1024 / Math.max(1, width, height));
  return { width: Math.max(64, Math.round(width * scale)), height: Math.max(64, Math.round(height * scale)) };
}

export type PreviewSource = { kind: "stock"; id: string } | { kind: "shape" | "logo"; id: string };

export interface PreviewFrame {
  width: number;
  height: number;
  rgba: Uint8ClampedArray<ArrayBuffer>;
}

export class ModelPreview {
  readonly requestId = crypto.randomUUID();
  private size = { width: 64, height: 64 };
  private view = START_VIEW;
  private running = false;
  private again = false;
  private closed = false;

  constructor(
    private readonly show: (frame: PreviewFrame) => void,
    private readonly failed: (text: string) => void,
  ) {}

  // Resolves once the model is ready; `progress` hears a download's share done, 0 to 1.
  async load(source: PreviewSource, progress: (share: number) => void = () => {}): Promise<void> {
    if (source.kind !== "stock") return void (await invoke("load_bundled_model_preview", { kind: source.kind, id: source.id, requestId: this.requestId }));
    const channel = new Channel<{ downloaded: number; total: number }>((m) => m.total > 0 && progress(m.downloaded / m.total));
    try {
      await invoke("load_stock_model_preview", { id: source.id, requestId: this.requestId, progress: channel });
    } finally {
      channel.close();
    }
  }

  // A change while a render runs makes exactly one more render after it.
  request(view: OrbitView, size: { width: number; height: number }): void {
    this.view = view;
    this.size = size;
    if (this.running) return void (this.again = true);
    void this.renderLoop();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    void invoke("close_stock_model_preview", { requestId: this.requestId });
  }

  private async renderLoop(): Promise<void> {
    this.running = true;
    try {
      do {
        this.again = false;
        const size = this.size;
        const reply = await invoke("render_stock_model_preview", { requestId: this.requestId, view: { ...this.view, ...size } });
        if (this.closed) return;
        if (!(reply instanceof ArrayBuffer) || reply.byteLength !== size.width * size.height * 4) throw new Error("Invalid model preview frame.");
        // A frame of a size the viewport has left is not shown.
        if (size.width === this.size.width && size.height === this.size.height) this.show({ ...size, rgba: new Uint8ClampedArray(reply) });
      } while (this.again && !this.closed);
    } catch (error) {
      if (!this.closed) this.failed(errorText(error));
    } finally {
      this.running = false;
    }
  }
}
