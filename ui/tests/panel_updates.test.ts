// A slider's change renders again only what shows it: the edited layer's row and the moved
// control. The frame, the timeline, the other rows and the other controls stay as they were, so
// the input's task is short and the render request is not held up behind a whole re-render.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EffectItem } from "../src/document/tree";
import { installFakeBackend, settle } from "./fake_backend";

beforeEach(() => {
  vi.resetModules();
  installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
});

const bitPlane = (id: string, order: number): EffectItem => ({
  kind: "effect", id, name: id, type: "data_corruption", enabled: true, order, blendMode: "normal", opacity: 1,
  parameters: { effectType: "bit_plane", bitPlaneMode: "slice", plane: 7 },
});

describe("a slider's edit", () => {
  it("renders the edited layer's row and the moved control, nothing else of the frame", async () => {
    const { h, options, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { App } = await import("../src/editor/app");
    const items = [bitPlane("a", 0), bitPlane("b", 1), bitPlane("c", 2)];
    services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items, selectedEffectIds: ["c"], selectedEffectId: "c" });
    render(h(App, {}), document.getElementById("root")!);
    await settle();

    const slide = async (value: string) => {
      const slider = document.querySelector<HTMLInputElement>('input[data-param="plane"]')!;
      slider.value = value;
      slider.dispatchEvent(new Event("input", { bubbles: true }));
      await settle();
    };
    await slide("5"); // the first edit marks the document unsaved, which the title shows
    const rendered: string[] = [];
    const before = options.diffed;
    options.diffed = (vnode) => {
      if (typeof vnode.type === "function") rendered.push(vnode.type.name);
      before?.(vnode);
    };
    await slide("3");
    options.diffed = before;

    expect((services.editor.document.items[2] as EffectItem).parameters.plane).toBe(3);
    expect(document.querySelector('[data-testid="layer-parameters"] .param-value')?.textContent).toBe("3");
    // The bundler may suffix the names of memoised views.
    expect(rendered.filter((name) => name.startsWith("LayerRow"))).toHaveLength(1);
    expect(rendered.filter((name) => name.startsWith("Control"))).toHaveLength(1);
    for (const view of ["App", "TitleBar", "CanvasArea", "Timeline", "StartScreen"]) expect(rendered).not.toContain(view);
  });
});
