// The page's window for the measurement methods, over the webview's own clock, frames, timers,
// focus and visibility.
import type { Json } from "../bridge";
import type { PageEventKind, PageWindow } from "./window_measure";

// The page's surfaces the window probe reports, by the element that holds each.
const SURFACES: Record<string, string> = {
  editor: ".editor",
  canvasArea: ".canvas-area",
  canvas: ".canvas-area canvas",
  timeline: ".timeline-body",
  timelineCanvas: ".timeline-body canvas",
  keyframeEditor: ".keyframe-editor",
  keyframeCanvas: ".keyframe-editor canvas",
};

function surface(selector: string): Json {
  const element = document.querySelector(selector);
  if (!element) return { present: false, rect: null, clientSize: null, canvasBackingStore: null };
  const r = element.getBoundingClientRect();
  return {
    present: true,
    rect: { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom },
    clientSize: { width: element.clientWidth, height: element.clientHeight },
    canvasBackingStore: element instanceof HTMLCanvasElement ? { width: element.width, height: element.height } : null,
  };
}

export const browserWindow: PageWindow = {
  nowUnixMs: () => Date.now(),
  now: () => performance.now(),
  frame: (callback) => {
    const id = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(id);
  },
  timer: (callback, delayMs) => {
    const id = setTimeout(callback, delayMs);
    return () => clearTimeout(id);
  },
  listen: (listener) => {
    const events: [EventTarget, string, PageEventKind][] = [
      [window, "blur", "windowBlur"],
      [window, "focus", "windowFocus"],
      [document, "visibilitychange", "visibilityChange"],
      [window, "pagehide", "pageHide"],
    ];
    const handlers = events.map(([target, name, kind]) => {
      const handler = () => listener(kind);
      target.addEventListener(name, handler);
      return () => target.removeEventListener(name, handler);
    });
    return () => handlers.forEach((off) => off());
  },
  longTasks: (listener) => {
    if (typeof PerformanceObserver === "undefined" || !PerformanceObserver.supportedEntryTypes?.includes("longtask")) return null;
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => listener(entry.duration)));
    observer.observe({ type: "longtask" });
    return () => observer.disconnect();
  },
  documentFocused: () => document.hasFocus(),
  visibilityState: () => document.visibilityState,
  dom: () => ({
    innerSizeLogical: { width: window.innerWidth, height: window.innerHeight },
    outerSizeLogical: { width: window.outerWidth, height: window.outerHeight },
    devicePixelRatio: window.devicePixelRatio || 1,
  }),
  surfaces: () => Object.fromEntries(Object.entries(SURFACES).map(([name, selector]) => [name, surface(selector)])),
};
