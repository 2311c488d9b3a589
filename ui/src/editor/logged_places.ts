// Where a panel's controls are on screen, logged for the end-to-end tests that click them. A
// place logged once goes stale when the panel scrolls or a section above it grows, so the log is
// written again, once a frame at most, after any scroll or resize that can move the controls.
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, type Inputs } from "preact/hooks";

export interface Place {
  readonly key?: string;
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
}

export function placeOf(el: Element, key?: string): Place {
  const r = el.getBoundingClientRect();
  return { key, x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
}

// The places of the elements under `root` carrying `data-<attribute>`, keyed by its value.
export function placesIn(root: HTMLElement | null, attribute: string): Place[] {
  const name = attribute.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());
  return [...(root?.querySelectorAll<HTMLElement>(`[data-${attribute}]`) ?? [])].map((el) => placeOf(el, el.dataset[name]));
}

export function usePlacesLog(root: RefObject<HTMLElement>, report: () => void, inputs: Inputs): void {
  const latest = useRef(report);
  latest.current = report;
  useLayoutEffect(report, inputs);
  useEffect(() => {
    let frame = 0;
    const again = () => {
      if (frame === 0) frame = requestAnimationFrame(() => ((frame = 0), latest.current()));
    };
    // The panel and every section in it: a section above that grows moves the controls below.
    const panel = root.current?.closest(".panel") ?? null;
    const sizes = new ResizeObserver(again);
    for (const el of panel ? [panel, ...panel.children] : []) sizes.observe(el);
    const sections = panel && new MutationObserver(() => {
      sizes.disconnect();
      for (const el of [panel, ...panel.children]) sizes.observe(el);
      again();
    });
    sections?.observe(panel!, { childList: true });
    document.addEventListener("scroll", again, true);
    window.addEventListener("resize", again);
    return () => {
      cancelAnimationFrame(frame);
      sizes.disconnect();
      sections?.disconnect();
      document.removeEventListener("scroll", again, true);
      window.removeEventListener("resize", again);
    };
  }, []);
}
