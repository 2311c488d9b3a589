// The frames the editor canvas shows, pushed to the native surface under the page's identity.
// One push is in flight at a time and only the newest waiting frame is kept; pushes start no
// closer than the canvas frame cap allows. A frame the render already parked on the backend is
// released there by its generation rather than sent again.
import { FRAME_HEADER_BYTES, type FrameColorSpace } from "../render/frame";
import type { NativeOwner } from "./pump_client";

export const SESSION_HEADER = "x-quorvane-native-present-session";
export const NONCE_HEADER = "x-quorvane-native-present-handoff-nonce";
const FRAME_PAYLOAD_HEADER = 9;
// The lane the render command parks the editor's frames in.
const EDITOR_LANE = 1;

export interface PushedFrame {
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  pixels: Uint8ClampedArray<ArrayBuffer>;
}

export interface PushBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  invokeRaw<T = unknown>(command: string, bytes: ArrayBufferView, headers: Record<`x-${string}`, string>): Promise<T>;
  now(): number;
  sleep(ms: number): Promise<void>;
}

interface Parked {
  generation: number;
  session: number;
  handoffNonce: number;
}

// A rendered frame the backend kept for native presentation, found again by its pixels.
const parked = new WeakMap<object, Parked>();

export function parkNativeGeneration(pixels: object, generation: number, session: number, handoffNonce: number): void {
  if (generation > 0 && !parked.has(pixels)) parked.set(pixels, { generation, session, handoffNonce });
}

// The parked generation of a frame, once: a second push of the same frame sends its pixels.
function takeParked(pixels: object): Parked | undefined {
  const p = parked.get(pixels);
  parked.delete(pixels);
  return p;
}

export function handoffHeaders(owner: NativeOwner): Record<`x-${string}`, string> {
  if (!Number.isSafeInteger(owner.session) || owner.session <= 0) throw new Error("native present requires a positive safe session");
  if (!Number.isSafeInteger(owner.handoffNonce) || owner.handoffNonce <= 0) throw new Error("native present requires a positive safe handoff nonce");
  return { [SESSION_HEADER]: String(owner.session), [NONCE_HEADER]: String(owner.handoffNonce) };
}

function headerMatches(view: DataView, frame: PushedFrame, withColor: boolean): boolean {
  return (
    view.getUint32(0, true) === frame.width &&
    view.getUint32(4, true) === frame.height &&
    (!withColor || view.getUint8(8) === (frame.colorSpace === "display-p3" ? 1 : 0))
  );
}

// The bytes to send and the command that takes them: a render answer goes whole; any other frame
// as the 9-byte frame header and its pixels, reusing its own buffer when it already is one.
export function nativeFramePayload(frame: PushedFrame): { command: string; bytes: Uint8Array } {
  const n = frame.width * frame.height * 4;
  if (frame.pixels.byteLength !== n) throw new Error(`frame of ${frame.width} × ${frame.height} has ${frame.pixels.byteLength} pixel bytes`);
  const buffer = frame.pixels.buffer;
  const at = frame.pixels.byteOffset;
  if (at === FRAME_HEADER_BYTES && buffer.byteLength === FRAME_HEADER_BYTES + n && headerMatches(new DataView(buffer), frame, false))
    return { command: "native_present_render_payload", bytes: new Uint8Array(buffer) };
  if (at === FRAME_PAYLOAD_HEADER && buffer.byteLength === FRAME_PAYLOAD_HEADER + n && headerMatches(new DataView(buffer), frame, true))
    return { command: "native_present_frame", bytes: new Uint8Array(buffer) };
  const bytes = new Uint8Array(FRAME_PAYLOAD_HEADER + n);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, frame.width, true);
  view.setUint32(4, frame.height, true);
  view.setUint8(8, frame.colorSpace === "display-p3" ? 1 : 0);
  bytes.set(frame.pixels, FRAME_PAYLOAD_HEADER);
  return { command: "native_present_frame", bytes };
}

export class NativeFramePusher {
  private waiting: PushedFrame | null = null;
  private running = false;
  private lastStart = -Infinity;

  constructor(
    private readonly bridge: PushBridge,
    // The identity that may produce frames now, or none.
    private readonly owner: () => NativeOwner | null,
    private readonly minIntervalMs: () => number,
    private readonly events: { failed(error: string): void },
  ) {}

  push(frame: PushedFrame): void {
    this.waiting = frame;
    if (!this.running) void this.drain();
  }

  // Forgets the waiting frame; the one in flight finishes.
  clear(): void {
    this.waiting = null;
  }

  private async drain(): Promise<void> {
    this.running = true;
    try {
      while (this.waiting) {
        const wait = this.lastStart + this.minIntervalMs() - this.bridge.now();
        if (wait > 0) await this.bridge.sleep(wait);
        const frame = this.waiting;
        this.waiting = null;
        const owner = this.owner();
        if (!frame || !owner) continue;
        this.lastStart = this.bridge.now();
        try {
          await this.send(frame, owner);
        } catch (error) {
          this.events.failed(error instanceof Error ? error.message : String(error));
        }
      }
    } finally {
      this.running = false;
    }
  }

  private async send(frame: PushedFrame, owner: NativeOwner): Promise<void> {
    const p = takeParked(frame.pixels);
    if (p && p.session === owner.session && p.handoffNonce === owner.handoffNonce) {
      const args = { generation: p.generation, lane: EDITOR_LANE, expectedSession: owner.session, expectedHandoffNonce: owner.handoffNonce };
      if (await this.bridge.invoke<boolean>("present_pending_frame", args).catch(() => false)) return;
    }
    const payload = nativeFramePayload(frame);
    await this.bridge.invokeRaw(payload.command, payload.bytes, handoffHeaders(owner));
  }
}
