// The library grids' lazy preview frame: pictures mount near the view through one shared
// observer and unmount only after the release delay.
import { afterEach, describe, expect, it, vi } from "vitest";
import { settle } from "./fake_backend";

describe("the lazy preview frame", () => {
  afterEach(() => vi.useRealTimers());

  it("mounts near the view, keeps the picture through the release delay and shares one observer", async () => {
    vi.resetModules();
    const made: { callback: IntersectionObserverCallback; targets: Element[] }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        targets: Element[] = [];
        constructor(callback: IntersectionObserverCallback) {
          made.push({ callback, targets: this.targets });
        }
        observe(el: Element) {
          this.targets.push(el);
        }
        unobserve() {}
      },
    );
    document.body.innerHTML = '<div class="library-panel"><div id="root"></div></div>';
    const { h, render } = await import("preact");
    const { LazyImage } = await import("../src/library/lazy_frame");
    render(h("div", null, h(LazyImage, { root: ".library-panel", src: "a.png" }), h(LazyImage, { root: ".library-panel", src: "b.png" })), document.getElementById("root")!);
    await settle();
    expect(made).toHaveLength(1);
    expect(document.querySelectorAll("img")).toHaveLength(0);
    const [first] = made[0].targets;
    const tell = (visible: boolean) => made[0].callback([{ target: first, isIntersecting: visible } as IntersectionObserverEntry], {} as IntersectionObserver);
    vi.useFakeTimers();
    tell(true);
    await vi.advanceTimersByTimeAsync(0);
    expect([...document.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual(["a.png"]);
    expect(document.body.textContent).toContain("Loading preview…");
    document.querySelector("img")!.dispatchEvent(new Event("error"));
    await vi.advanceTimersByTimeAsync(0);
    expect(document.body.textContent).toContain("Preview unavailable");
    tell(false);
    await vi.advanceTimersByTimeAsync(14000);
    expect(document.body.textContent).toContain("Preview unavailable");
    await vi.advanceTimersByTimeAsync(1000);
    expect(document.body.textContent).not.toContain("Preview unavailable");
  });
});
