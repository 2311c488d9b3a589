// A page window on a simulated clock: timers and animation frames run in time order, each
// after a real macrotask so promise chains between them settle as in the webview.
import type { Json } from "../src/bridge";
import type { PageEventKind, PageWindow } from "../src/automation/window_measure";

export class FakePageWindow implements PageWindow {
  clock = 0;
  focused = true;
  visibility = "visible";
  frameEveryMs = 16;
  // Frames due at these times are late by the given amount (a stalled page).
  stalls = new Map<number, number>();
  longTaskSupport = true;
  private queue: { at: number; run: () => void; id: number }[] = [];
  private ids = 0;
  private listeners = new Set<(kind: PageEventKind) => void>();
  private pumping = false;

  nowUnixMs(): number {
    return 1_700_000_000_000 + this.clock;
  }
  now(): number {
    return this.clock;
  }
  private schedule(at: number, run: () => void): () => void {
    const id = ++this.ids;
    this.queue.push({ at, run, id });
    this.pump();
    return () => (this.queue = this.queue.filter((entry) => entry.id !== id));
  }
  private pump(): void {
    if (this.pumping) return;
    this.pumping = true;
    setTimeout(() => {
      this.pumping = false;
      if (this.queue.length === 0) return;
      this.queue.sort((a, b) => a.at - b.at || a.id - b.id);
      const next = this.queue.shift()!;
      this.clock = Math.max(this.clock, next.at);
      next.run();
      this.pump();
    }, 0);
  }
  frame(callback: (timestamp: number) => void): () => void {
    let at = (Math.floor(this.clock / this.frameEveryMs) + 1) * this.frameEveryMs;
    at += this.stalls.get(at) ?? 0;
    return this.schedule(at, () => callback(this.clock));
  }
  timer(callback: () => void, delayMs: number): () => void {
    return this.schedule(this.clock + delayMs, callback);
  }
  // Runs an event at a time of the simulated clock.
  at(time: number, event: () => void): void {
    this.schedule(time, event);
  }
  fire(kind: PageEventKind): void {
    this.listeners.forEach((listener) => listener(kind));
  }
  listen(listener: (kind: PageEventKind) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  longTasks(): (() => void) | null {
    return this.longTaskSupport ? () => {} : null;
  }
  documentFocused(): boolean {
    return this.focused;
  }
  visibilityState(): string {
    return this.visibility;
  }
  dom() {
    return { innerSizeLogical: { width: 1280, height: 800 } as { [key: string]: Json }, outerSizeLogical: { width: 1280, height: 840 } as { [key: string]: Json }, devicePixelRatio: 1 };
  }
  surfaces() {
    return { canvas: { present: true, rect: null, clientSize: null, canvasBackingStore: { width: 64, height: 48 } } };
  }
}
