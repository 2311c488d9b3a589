// The guided tours' data and the rules a run follows.
import { describe, expect, it } from "vitest";
import type { Items } from "../src/document/tree";
import { openTourExample, TourRunner, type TourHost } from "../src/help/tour_runner";
import { nextTour, progressText, settleStep, shortcutLines, TOUR_ORDER, TOURS, tourExample, tourPreviewMode, type TourStep } from "../src/help/tours";

const s = (targetId: string): TourStep => ({ targetId, title: targetId, description: "", placement: "bottom" });

describe("tours", () => {
  it("hold 90 steps in the tour order, the last tour offering no next one", () => {
    expect(TOUR_ORDER.map((id) => TOURS[id].length)).toEqual([16, 9, 14, 8, 13, 10, 13, 7]);
    expect(nextTour("live-performance")).toBe("audio-reactive-cymatic-sand");
    expect(nextTour("audio-reactive-cymatic-sand")).toBeNull();
    expect(nextTour("overview")).toBe("canvas");
  });

  it.each([
    ["overview", "3d-impasto-drift", "animation"],
    ["canvas", "3d-impasto-drift", null],
    ["masking", "pixel-sort-bloom", "animation"],
    ["keyframes", "chemical-feed", "animation"],
    ["live-performance", "audio-reactive-cymatic-sand", "live"],
    ["audio-reactive-cymatic-sand", "audio-reactive-cymatic-sand", "live"],
  ] as const)("%s opens %s and switches the preview to %s", (id, example, mode) => {
    expect(tourExample(id)).toBe(example);
    expect(tourPreviewMode(id)).toBe(mode);
  });

  it("shows a command's current key with spaces, a fixed key as written, and leaves out unbound ones", () => {
    const keys: Record<string, string> = { "edit.undo": "CmdOrCtrl+Z" };
    const step = { ...s("x"), shortcuts: [{ label: "Undo", commandId: "edit.undo" }, { label: "Redo", commandId: "edit.redo" }, { label: "Nudge", accelerator: "Shift+Arrow keys" }] };
    expect(shortcutLines(step, (id) => keys[id])).toEqual(["Undo: Ctrl + Z", "Nudge: Shift+Arrow keys"]);
  });
});

describe("settling on a showable step", () => {
  const steps = ["a", "b", "c", "d"].map(s);
  const hidden = (...ids: string[]) => (step: TourStep) => !ids.includes(step.targetId);
  it.each([
    ["a shown step stays", 1, false, [], "b", "2 / 4"],
    ["a hidden step is dropped, the next takes its place", 1, false, ["b"], "c", "2 / 3"],
    ["several hidden in a row", 1, false, ["b", "c"], "d", "2 / 2"],
    ["moving back over a hidden step goes one further back", 2, true, ["c"], "b", "2 / 3"],
    ["moving back at the first step stays at the front", 0, true, ["a"], "b", "1 / 3"],
  ])("%s", (_, index, backwards, gone, target, progress) => {
    const settled = settleStep({ steps, index }, backwards, hidden(...gone))!;
    expect(settled.steps[settled.index].targetId).toBe(target);
    expect(progressText(settled)).toBe(progress);
  });

  it("ends the tour past the last step or when nothing can be shown", () => {
    expect(settleStep({ steps, index: 3 }, false, hidden("d"))).toBeNull();
    expect(settleStep({ steps, index: 0 }, false, () => false)).toBeNull();
  });
});

describe("a running tour", () => {
  function host({ shown = [], stack = [], ...over }: Partial<TourHost> & { shown?: string[]; stack?: Items } = {}) {
    const calls: string[] = [];
    let selected: string | null = null;
    const h: TourHost = {
      hasDocument: () => true,
      openExample: async (id) => void calls.push(`example ${id}`),
      stopPlayback: () => void calls.push("stop"),
      setPreviewMode: (m) => void calls.push(`mode ${m}`),
      items: () => stack,
      selectedId: () => selected,
      select: (id) => void ((selected = id), calls.push(`select ${id}`)),
      settle: async () => undefined,
      targetVisible: (id) => shown.includes(id),
      warn: (title, detail) => void calls.push(`warn ${title}: ${detail}`),
      ...over,
    };
    return { h, calls };
  }
  const fx = (id: string, type: string, name = id, parameters = {}) => ({ id, kind: "effect", type, name, parameters, enabled: true, order: 0, blendMode: "normal", opacity: 1 }) as const;

  it("opens the tour's example when nothing is open; a failure is a warning and starts nothing", async () => {
    const { h, calls } = host({ hasDocument: () => false, openExample: async () => Promise.reject(new Error("command load_example_project is not available in this build yet")) });
    const runner = new TourRunner(h);
    await runner.start("masking");
    expect(calls).toEqual(["warn Could not start tour: command load_example_project is not available in this build yet"]);
    expect(runner.$tour.get()).toBeNull();
  });

  // The tour's example opens as an automatic open, without the unsaved-work question; the open's
  // own failure text is the warning's detail.
  it.each<[string, string, string | null, string[]]>([
    ["masking", "pixel-sort-bloom", null, []],
    ["keyframes", "chemical-feed", null, []],
    ["live-performance", "audio-reactive-cymatic-sand", null, []],
    ["overview", "3d-impasto-drift", "Unknown example project: 3d-impasto-drift", ["warn Could not start tour: Unknown example project: 3d-impasto-drift"]],
  ])("the %s tour opens %s through the example open", async (tour, example, failure, shown) => {
    const opened: string[] = [];
    const open = async (id: string, options: { asked: boolean }) => {
      opened.push(`${id} asked=${options.asked}`);
      return failure;
    };
    const { h, calls } = host({ hasDocument: () => false, openExample: (id) => openTourExample(id, open), shown: ["layer-row", "animation-timeline", "preview-mode", "project-selector"] });
    const runner = new TourRunner(h);
    await runner.start(tour as never);
    expect(opened).toEqual([`${example} asked=true`]);
    expect(calls.filter((c) => c.startsWith("warn"))).toEqual(shown);
    expect(runner.$tour.get() === null).toBe(failure !== null);
  });

  it("prepares the editor, selects the layers the steps ask for and ends when no step remains", async () => {
    const items = [fx("a", "bit_plane"), fx("b", "particle")];
    const { h, calls } = host({ stack: items, shown: ["layers-panel", "effect-panel", "audio-panel"] });
    const runner = new TourRunner(h);
    await runner.start("audio-reactive-cymatic-sand");
    expect(calls.slice(0, 3)).toEqual(["stop", "mode live", "select a"]);
    expect(progressText(runner.$tour.get()!)).toBe("1 / 7");
    await runner.next(); // the particle layer is found and selected
    expect(calls.at(-1)).toBe("select b");
    expect([runner.$targetId.get(), progressText(runner.$tour.get()!)]).toEqual(["effect-panel", "2 / 7"]);
    // The sweep's editor is not on screen, the stack holds none of the next three layers and the
    // audio panel is not on this page: the tour ends.
    await runner.next();
    expect(runner.$tour.get()).toBeNull();
    expect(runner.$targetId.get()).toBeNull();
  });

  it("drops hidden steps, goes one further back over one, and offers the next tour on the last", async () => {
    const shown = ["canvas-area", "canvas-fit", "canvas-handles"];
    const runner = new TourRunner(host({ shown }).h);
    await runner.start("canvas");
    await runner.next();
    expect([runner.$targetId.get(), progressText(runner.$tour.get()!)]).toEqual(["canvas-fit", "2 / 7"]);
    await runner.next();
    shown.splice(shown.indexOf("canvas-fit"), 1);
    await runner.previous();
    expect([runner.$targetId.get(), progressText(runner.$tour.get()!)]).toEqual(["canvas-area", "1 / 6"]);
    expect(runner.following()).toBeNull();
    shown.push("effect-panel", "render-quality");
    for (let i = 0; i < 5; i++) await runner.next();
    expect(runner.$targetId.get()).toBe("render-quality");
    expect(runner.following()).toBe("layers");
  });
});
