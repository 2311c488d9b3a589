// The library grids' lazy preview frame: a card's picture mounts once it comes within the preload
// margin of the grid's visible area and unmounts a release delay after it leaves, so a long grid
// holds only the pictures near the view. One observer serves every frame of a grid and margin.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

type Listener = (visible: boolean) => void;

interface SharedObserver {
  observer: IntersectionObserver;
  listeners: Map<Element, Listener>;
}

const observers = new Map<Element | null, Map<number, SharedObserver>>();

function sharedObserver(root: Element | null, margin: number): SharedObserver {
  let byMargin = observers.get(root);
  if (!byMargin) observers.set(root, (byMargin = new Map()));
  let shared = byMargin.get(margin);
  if (!shared) {
    const listeners = new Map<Element, Listener>();
    const observer = new IntersectionObserver((entries) => entries.forEach((e) => listeners.get(e.target)?.(e.isIntersecting)), { root, rootMargin: `${margin}px` });
    byMargin.set(margin, (shared = { observer, listeners }));
  }
  return shared;
}

// Whether the element is near the view, with the release delay applied to leaving.
export function useNearView(element: { current: Element | null }, rootSelector: string, margin = 600, releaseMs = 15000): boolean {
  const [near, setNear] = useState(false);
  useEffect(() => {
    const el = element.current;
    if (!el || typeof IntersectionObserver === "undefined") return setNear(true);
    const shared = sharedObserver(el.closest(rootSelector), margin);
    let release: ReturnType<typeof setTimeout> | undefined;
    shared.listeners.set(el, (visible) => {
      clearTimeout(release);
      if (visible) setNear(true);
      else if (releaseMs <= 0) setNear(false);
      else release = setTimeout(() => setNear(false), releaseMs);
    });
    shared.observer.observe(el);
    return () => {
      clearTimeout(release);
      shared.listeners.delete(el);
      shared.observer.unobserve(el);
    };
  }, [rootSelector, margin, releaseMs]);
  return near;
}

export function LazyFrame({ root, children, margin, releaseMs }: { root: string; children: ComponentChildren; margin?: number; releaseMs?: number }) {
  const ref = useRef<HTMLSpanElement>(null);
  const near = useNearView(ref, root, margin, releaseMs);
  return (
    <span class="lazy-frame" ref={ref}>
      {near ? children : null}
    </span>
  );
}

// A picture that says so while it loads and when it cannot be shown.
export function LazyImage({ root, src }: { root: string; src: string }) {
  const [state, setState] = useState<"loading" | "shown" | "failed">("loading");
  useEffect(() => setState("loading"), [src]);
  return (
    <LazyFrame root={root}>
      {state === "loading" && <span class="preview-state">Loading preview…</span>}
      {state === "failed" ? (
        <span class="preview-state">Preview unavailable</span>
      ) : (
        <img src={src} alt="" hidden={state !== "shown"} onLoad={() => setState("shown")} onError={() => setState("failed")} />
      )}
    </LazyFrame>
  );
}
