// The canvas gizmos over a selected 3D augment layer: its camera toolbar with a mode whose keys are
// animated locked, an orbit drag written to the layer's own keys as one step under the gizmo's
// label, and the key light widget aiming the layer's light.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, settle } from "./fake_backend";

beforeEach(() => {
  vi.resetModules();
  installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
});

const pointer = (type: string, x: number, y: number) => new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y });

describe("a selected 3D augment layer", () => {
  it("is steered by the camera gizmo and the key light widget", async () => {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { findEffect } = await import("../src/effects/catalog");
    const { createProject } = await import("../src/animation/records");
    const { Scene3DGizmoOverlay } = await import("../src/editor/scene3d_gizmo_overlay");
    const base = documentFromImage("/p.png", 40, 20);
    const layer = { kind: "effect" as const, id: "aug", name: "", type: "three_d_augment", enabled: true, order: 1, blendMode: "normal", opacity: 1, parameters: findEffect("three_d_augment")!.defaults() };
    const track = { id: "t", effectId: "aug", parameterPath: "distance", keyframes: [] };
    services.editor.reset({ ...base, items: [...base.items, layer], selectedEffectIds: ["aug"], selectedEffectId: "aug", animation: { ...createProject(), tracks: [track] } });
    render(h(Scene3DGizmoOverlay, {}), document.getElementById("root")!);
    await settle();

    const buttons = [...document.querySelectorAll<HTMLButtonElement>('[aria-label="Camera"] button')];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([["Orbit", false], ["Pan", false], ["Dolly", true], ["Roll", false]]);

    // 100 px to the right at 1 px per canvas pixel turns the camera 35° the other way.
    const area = document.querySelector('[aria-label="Camera Orbit drag area"]')!;
    area.dispatchEvent(pointer("pointerdown", 10, 10));
    window.dispatchEvent(pointer("pointermove", 110, 10));
    window.dispatchEvent(pointer("pointerup", 110, 10));
    const aug = () => services.editor.document.items.find((i) => i.id === "aug") as typeof layer;
    expect(aug().parameters.tiltY).toBeCloseTo(-35);
    expect(services.editor.$historyState.get().undoLabel).toBe("Orbited 3D Augment camera");

    render(h(Scene3DGizmoOverlay, {}), document.getElementById("root")!);
    const light = document.querySelector<HTMLElement>('[aria-label="Key light direction"]')!;
    expect(light.getAttribute("aria-valuetext")).toBe("Yaw -35.0°, pitch 38.0°");
    light.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "ArrowRight", shiftKey: true }));
    expect([aug().parameters.lightAngle, aug().parameters.lightElevation, services.editor.$historyState.get().undoLabel]).toEqual([-25, 38, "Aimed key light"]);
  });
});
