// 3D scene layers on the page: the new model scene, copies with fresh ids, node edits and their
// history, the camera model and the gizmo steps, and the queue of library previews.
import { describe, expect, it } from "vitest";
import {
  aimLightDrag,
  cameraDrag,
  cameraFrame,
  dollyDrag,
  eulerMatrix,
  matrixEuler,
  objectDrag,
  orbitDrag,
  planeAxisMove,
  planeGizmo,
  planeMoveTo,
  projectedMeshBox,
  projectPoint,
  snappedMove,
} from "../src/canvas/scene3d_camera";
import { augmentCamera, augmentCameraPatch, augmentLight, augmentLightPatch, lockedAugmentModes } from "../src/canvas/augment_camera";
import { addScene3D, addScene3DImportedModel, addScene3DPrimitive, addScene3DSvg, addScene3DText, newPrimitiveScene, updateAugment, sceneCamera, sceneLabel, sceneMeshes, setScene3DNodeEnabled, updateScene3DNode } from "../src/document/scene3d";
import { copyWithFreshIds, type EffectItem, type Scene3DItem } from "../src/document/tree";
import type { LayerState } from "../src/document/layer_ops";
import { findEffect } from "../src/effects/catalog";
import { stackItems } from "../src/stores/document";
import { LibraryPreviews } from "../src/library/scene3d_previews";

let counter = 0;
const mint = (prefix: string) => `${prefix}-${++counter}`;
const empty = { items: [], selectedEffectId: null, selectedEffectIds: [] };

describe("a new model scene", () => {
  it("has the six nodes, names its camera and links mesh, material and field", () => {
    const scene = newPrimitiveScene("torus", mint);
    expect(scene.children.map((n) => n.nodeType)).toEqual(["orbitCamera", "directionalLight", "pbrMaterial", "primitiveMesh", "imageField", "flowWarp"]);
    const [camera, , material, mesh, field, relief] = scene.children;
    expect(scene.cameraId).toBe(camera.id);
    expect(mesh.parameters).toMatchObject({ primitive: "torus", materialId: material.id });
    expect(relief.parameters).toMatchObject({ target: mesh.id, fieldId: field.id });
    expect(sceneLabel(scene)).toBe("3D Model");
    expect(sceneMeshes(scene).map((n) => n.id)).toEqual([mesh.id]);
  });

  it("of text is labelled by its mesh kind", () => {
    const text = addScene3DText(empty, mint)!;
    const scene = text.items[0] as Scene3DItem;
    expect(text.label).toBe("Added 3D Text");
    expect(scene.children[3]).toMatchObject({ nodeType: "textMesh", parameters: { text: "Text", fontSizePx: 64 } });
    expect(sceneLabel({ ...scene, name: "" })).toBe("3D Text");
  });

  it("is added above the selection and selected, and not at all with a mask or its member selected", () => {
    const first = addScene3DPrimitive(empty, "cube", mint)!;
    expect(first.label).toBe("Added 3D Model");
    const host = first.items[0];
    const member = { ...(first.items[0] as Scene3DItem), id: "member" };
    const masked = { ...first, items: [{ ...host, mask: { id: "m", children: [member] } }, { ...host, id: "top" }] } as unknown as LayerState;
    const above = addScene3DText({ ...masked, selectedEffectId: host.id }, mint)!;
    expect(above.items.map((i) => i.id)).toEqual([host.id, above.selectedEffectIds[0], "top"]);
    expect(addScene3DText({ ...masked, selectedEffectId: `mask:${host.id}` }, mint)).toBeNull();
    expect(addScene3DText({ ...masked, selectedEffectId: "member" }, mint)).toBeNull();
    expect(addScene3DText({ ...masked, selectedEffectId: null }, mint)!.items).toHaveLength(3);
  });

  it("places an imported model with the import's asset, lists and first clip, named after its file", () => {
    const meta = { assetId: "a1", filename: "duck.glb", mime: "model/gltf-binary", byteLen: 99, modelAnimations: [{ index: 2, name: "Walk", duration: 1 }] };
    const added = addScene3DImportedModel(empty, meta, mint)!;
    const scene = added.items[0] as Scene3DItem;
    expect(added.label).toBe("Imported 3D Model");
    expect(scene.name).toBe("duck.glb");
    expect(scene.children[3]).toMatchObject({
      nodeType: "importedMesh",
      parameters: { assetId: "a1", assetFilename: "duck.glb", assetByteLen: 99, relatedAssetIds: [], modelMaterials: [], animationClip: 2, animationTime: 0 },
    });
    expect(addScene3DImportedModel(empty, { ...meta, filename: "" }, mint)!.items[0].name).toBe("Imported 3D Model");
  });

  it("copies with new ids and node references mapped, outside references kept", () => {
    const scene = newPrimitiveScene("cube", mint);
    const mesh = scene.children[3];
    const withOutside: Scene3DItem = {
      ...scene,
      children: scene.children.map((n) => (n.id === mesh.id ? { ...n, parameters: { ...n.parameters, targetId: "elsewhere", list: [{ fieldId: scene.children[4].id }] } } : n)),
    };
    const ids = new Map<string, string>();
    const copy = copyWithFreshIds(withOutside, mint, ids) as Scene3DItem;
    const copied = copy.children[3].parameters;
    expect(copy.id).not.toBe(scene.id);
    expect(copy.cameraId).toBe(ids.get(scene.cameraId));
    expect(copied.materialId).toBe(ids.get(scene.children[2].id));
    expect(copied.targetId).toBe("elsewhere");
    expect(copied.list).toEqual([{ fieldId: ids.get(scene.children[4].id) }]);
    expect(copy.children.every((n, i) => n.id !== scene.children[i].id && n.id.startsWith("scene3d-"))).toBe(true);
  });
});

describe("node edits", () => {
  const added = addScene3DPrimitive(empty, "cube", mint)!;
  const scene = added.items[0] as Scene3DItem;
  const mesh = scene.children[3];

  it("name the one changed key, and change nothing for an equal value or a locked scene", () => {
    const changed = updateScene3DNode(added, scene.id, mesh.id, { roughness: 0.2 });
    expect(changed).toMatchObject({ label: "Changed Cube: roughness to 0.20", coalesceKey: `param::${mesh.id}::roughness` });
    expect(updateScene3DNode(added, scene.id, mesh.id, { roughness: mesh.parameters.roughness })).toBeNull();
    const locked = { ...added, items: [{ ...scene, locked: true as const }] };
    expect(updateScene3DNode(locked, scene.id, mesh.id, { roughness: 0.2 })).toBeNull();
    expect(updateScene3DNode(added, scene.id, "missing", { roughness: 0.2 })).toBeNull();
  });

  it("hide a node by name, and a hidden mesh leaves the gizmo's list", () => {
    const hidden = setScene3DNodeEnabled(added, scene.id, mesh.id, false)!;
    expect(hidden.label).toBe("Disabled Cube");
    expect(sceneMeshes(hidden.items[0] as Scene3DItem)).toEqual([]);
    expect(setScene3DNodeEnabled(hidden, scene.id, mesh.id, false)).toBeNull();
  });
});

describe("the camera model", () => {
  it("projects the target to the centre and keeps right, up and forward orthonormal under roll", () => {
    const f = cameraFrame({ yaw: 30, pitch: 20, roll: 40, distance: 3, targetX: 0.2, targetY: -0.1, targetZ: 0 });
    expect(projectPoint(f, [0.2, -0.1, 0], 640, 480)).toEqual({ x: expect.closeTo(320, 9), y: expect.closeTo(240, 9) });
    const dot = (a: readonly number[], b: readonly number[]) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    expect([dot(f.right, f.up), dot(f.right, f.forward), dot(f.up, f.forward)].map((v) => Math.abs(v) < 1e-12)).toEqual([true, true, true]);
    expect(projectPoint(f, f.position, 640, 480)).toBeNull();
  });

  it("puts a point up and right of the target up and right on screen, scaled by the field of view", () => {
    const f = cameraFrame({ distance: 2, fov: 90 }); // looking down −z from (0, 0, 2)
    const p = projectPoint(f, [1, 1, 0], 400, 400)!;
    expect(p.x).toBeCloseTo(300, 9);
    expect(p.y).toBeCloseTo(100, 9);
  });

  it("falls back to a right vector along x when looking straight down", () => {
    const f = cameraFrame({ pitch: 90, distance: 1 });
    expect(Number.isFinite(f.right[0]) && Number.isFinite(f.up[2])).toBe(true);
  });

  it("boxes a mesh at least 48 pixels wide and drops it when wholly behind the camera", () => {
    const f = cameraFrame({ distance: 2.25, pitch: 6 });
    const box = projectedMeshBox(f, { scale: 1 }, 1920, 1080)!;
    expect(box.minX).toBeLessThan(960);
    expect(box.maxX).toBeGreaterThan(960);
    const tiny = projectedMeshBox(f, { scale: 0.001 }, 1920, 1080)!;
    expect(tiny.maxX - tiny.minX).toBeCloseTo(48, 6);
    expect(projectedMeshBox(f, { translateZ: 40 }, 1920, 1080)).toBeNull();
    // A text mesh's box follows its font size: 25 % of the shorter side (270 px) against 64 px.
    const small = projectedMeshBox(f, { scale: 0.1 }, 1920, 1080, "textMesh")!;
    const large = projectedMeshBox(f, { scale: 0.1, fontSizePx: 25, fontSizeUnit: "%" }, 1920, 1080, "textMesh")!;
    expect((large.maxY - large.minY) / (small.maxY - small.minY)).toBeGreaterThan(3);
    // Half in front of the near plane: the box is cut where its edges cross it.
    expect(projectedMeshBox(f, { translateZ: 2.25, scale: 1 }, 1920, 1080)).not.toBeNull();
  });
});

describe("gizmo steps", () => {
  it.each([
    ["100 px right lowers yaw by 35°", orbitDrag({ yaw: 0, pitch: 0 }, 100, 0, false), { yaw: -35, pitch: 0 }],
    ["Shift snaps yaw to 15°", orbitDrag({ yaw: -33, pitch: 0 }, 0, 0, true), { yaw: -30, pitch: 0 }],
    ["pitch stops at 89", orbitDrag({ yaw: 0, pitch: 80 }, 0, 100, false), { yaw: 0, pitch: 89 }],
    ["dolly by the shorter side multiplies by e", dollyDrag({ distance: 2 }, 480, 640, 480), { distance: 2 * Math.E }],
    ["dolly stops at 80", dollyDrag({ distance: 70 }, 4800, 640, 480), { distance: 80 }],
    ["aiming past 180 wraps to −180", aimLightDrag({ yaw: 170, pitch: 0 }, 20, 0, false), { yaw: -175, pitch: 0 }],
    ["Shift aims along the larger axis only", aimLightDrag({ yaw: 0, pitch: 10 }, 4, 20, true), { yaw: 0, pitch: -5 }],
  ])("%s", (_, got, want) => {
    for (const [key, value] of Object.entries(want)) expect(got[key]).toBeCloseTo(value as number, 9);
  });

  const f = cameraFrame({ distance: 2.25 });
  it.each([
    ["160 px right doubles the scale", "scale", false, { scale: 1 }, 160, 0, { scale: 2 }],
    ["growth stops at 4", "scale", false, { scale: 1 }, 1000, 0, { scale: 4 }],
    ["moves by canvas fractions, up is +y", "move", false, { translateX: 0, translateY: 0 }, 64, 48, { translateX: 0.1, translateY: -0.1 }],
    ["Shift moves along the larger axis", "move", true, { translateX: 0, translateY: 0 }, 64, 10, { translateX: 0.1, translateY: 0 }],
    ["dragging right turns about the camera's up (y here)", "rotate", false, {}, 100, 0, { rotationX: 0, rotationY: 35, rotationZ: 0 }],
    ["dragging down turns about its right (x here)", "rotate", false, {}, 0, 100, { rotationX: 35, rotationY: 0, rotationZ: 0 }],
    ["roll turns about forward: −z, so z falls", "roll", false, {}, 100, 0, { rotationX: 0, rotationY: 0, rotationZ: -35 }],
  ] as const)("%s", (_, mode, shift, start, dx, dy, want) => {
    const got = objectDrag(mode, start, f, dx, dy, shift, 640, 480);
    for (const [key, value] of Object.entries(want)) expect(got[key]).toBeCloseTo(value, 9);
  });

  it.each([
    ["snaps the box's left edge to the canvas edge within the radius", false, false, -6, 20, { dx: -10, dy: 20 }],
    ["Cmd or Ctrl moves freely", false, true, -6, 20, { dx: -6, dy: 20 }],
    ["Shift keeps the larger axis and snaps only it", true, false, -6, 20, { dx: 0, dy: 20 }],
    ["Shift along x snaps x", true, false, -6, 1, { dx: -10, dy: 0 }],
  ])("a move %s", (_, shift, free, dx, dy, want) => {
    // A 100-pixel box 10 pixels in from the left of a 640 × 480 canvas, off the middles in y.
    const box = { minX: 10, maxX: 110, minY: 37, maxY: 137 };
    expect(snappedMove(box, dx, dy, shift, free, { width: 640, height: 480 }, 6)).toEqual(want);
  });

  it("turns angles back nearest their start, each within 180° of it", () => {
    for (const start of [
      { rotationX: 10, rotationY: 20, rotationZ: 30 },
      { rotationX: 100, rotationY: 350, rotationZ: -200 },
    ]) {
      const back = matrixEuler(eulerMatrix(start), start);
      for (const key of ["rotationX", "rotationY", "rotationZ"] as const) expect(back[key]).toBeCloseTo(start[key], 6);
    }
    // A start of 179° about y turned by 2° more reads 181°, not −179°.
    const turned = objectDrag("rotate", { rotationY: 179 }, f, 2 / 0.35, 0, false, 640, 480);
    expect(turned.rotationY).toBeCloseTo(181, 6);
  });

  it("pans the target with the picture at its depth and rolls against the pointer's turn", () => {
    const start = { distance: 2, fov: 90, targetX: 0, targetY: 0, targetZ: 0 };
    // 2 · 2 · tan 45° = 4 scene units over the 400-pixel height: 100 px right moves 1 unit left.
    expect(cameraDrag("pan", start, 100, 0, 0, false, 400, 400)).toEqual({ targetX: expect.closeTo(-1, 9), targetY: expect.closeTo(0, 9), targetZ: expect.closeTo(0, 9) });
    expect(cameraDrag("pan", start, 0, 100, 0, false, 400, 400).targetY).toBeCloseTo(1, 9);
    expect(cameraDrag("roll", { roll: 10 }, 0, 0, 30, false, 400, 400)).toEqual({ roll: -20 });
    expect(cameraDrag("roll", { roll: 10 }, 0, 0, 32, true, 400, 400)).toEqual({ roll: -15 });
  });

  it("gives a flat 3D canvas a camera, a silent key light and an image plane", () => {
    const plain = addScene3D(empty, mint)!;
    const scene = plain.items[0] as Scene3DItem;
    expect(plain.label).toBe("Added 3D Scene");
    expect(scene.children.map((n) => [n.name, n.nodeType])).toEqual([["Camera", "orbitCamera"], ["Key Light", "directionalLight"], ["Image Plane", "imagePlane"]]);
    expect(sceneMeshes(scene)).toEqual([]);
    expect(sceneLabel(scene)).toBe("3D Scene");
    expect(scene.render.tonemap).toBe("none");
  });

  it("moves an image plane so that its projected centre lands on the pointer, or along one axis", () => {
    const f = cameraFrame({ yaw: 35, pitch: 20, distance: 2.5 });
    const start = { translateX: 0.1, translateY: -0.2, translateZ: 0.3, width: 1, height: 1 };
    const goal = { x: 400, y: 150 };
    const moved = { ...start, ...planeMoveTo(f, start, goal, false, 640, 480) };
    const centre = planeGizmo(f, moved, 640, 480)!.centre;
    expect(Math.hypot(centre.x - goal.x, centre.y - goal.y)).toBeLessThan(0.05);
    const constrained = planeMoveTo(f, start, goal, true, 640, 480);
    expect([constrained.translateX === start.translateX, constrained.translateY === start.translateY].filter(Boolean)).toHaveLength(1);
    // Along the x handle of a small plane by its screen length: the handle's length in x.
    const g = planeGizmo(f, { ...start, width: 0.01, height: 0.01 }, 640, 480)!;
    const along = { x: g.axisX.x - g.centre.x, y: g.axisX.y - g.centre.y };
    const byX = planeAxisMove(f, start, "x", along.x, along.y, 640, 480);
    expect(Object.keys(byX)).toEqual(["translateX"]);
    expect((byX.translateX as number) - start.translateX).toBeCloseTo((0.18 * (640 / 480)) / 100, 4);
  });

  it("keeps the scene's camera: the named one, else the first enabled", () => {
    const scene = newPrimitiveScene("cube", mint);
    expect(sceneCamera(scene)?.id).toBe(scene.cameraId);
    expect(sceneCamera({ ...scene, cameraId: "gone" })?.id).toBe(scene.cameraId);
  });
});

describe("a 3D augment layer under the gizmos", () => {
  const layer = (parameters = {}, extra: Partial<EffectItem> = {}): EffectItem => ({
    kind: "effect", id: "aug", name: "", type: "three_d_augment", enabled: true, order: 0, blendMode: "normal", opacity: 1,
    parameters: { ...findEffect("three_d_augment")!.defaults(), ...parameters }, ...extra,
  });

  it("reads its camera keys as an orbit camera's and writes drags back clamped to its ranges", () => {
    const camera = augmentCamera(layer({ tiltY: 10, tiltX: -5, panX: 0.5 }).parameters);
    expect(camera).toMatchObject({ yaw: 10, pitch: -5, targetX: 0.5, distance: 1.2071068, fov: 45 });
    // Orbiting 100 px right lowers the turn by 35°; past the ranges the layer's keys stop.
    expect(augmentCameraPatch(orbitDrag(camera, 100, 0, false))).toEqual({ tiltY: -25, tiltX: -5 });
    const cases: [ReturnType<typeof orbitDrag>, object][] = [
      [orbitDrag(camera, -600, 400, false), { tiltY: 180, tiltX: 85 }],
      [dollyDrag(camera, 1000, 100, 100), { distance: 6 }],
      [{ targetX: -9, targetY: 2, targetZ: 0 }, { panX: -3, panY: 2, panZ: 0 }],
      [{ roll: 200 }, { roll: 180 }],
    ];
    for (const [drag, written] of cases) expect(augmentCameraPatch(drag)).toEqual(written);
  });

  it("locks a camera mode whose keys are animated, and aims its key light through its own keys", () => {
    expect([...lockedAugmentModes((key) => key === "distance")]).toEqual(["dolly"]);
    expect([...lockedAugmentModes((key) => key === "panZ" || key === "tiltX")]).toEqual(["orbit", "pan"]);
    const aim = augmentLight(layer().parameters);
    expect(aim).toEqual({ yaw: -35, pitch: 38 });
    expect(augmentLightPatch(aimLightDrag({ yaw: 170, pitch: 38 }, 20, 0, false) as typeof aim)).toEqual({ lightAngle: -175, lightElevation: 38 });
  });

  it("records a change as one step under the gizmo's label and key, and none for a locked layer", () => {
    const state = { ...empty, items: [layer()] };
    const change = updateAugment(state, "aug", { tiltY: -35 }, "Orbited 3D Augment camera", "gizmo::augment-camera::aug::orbit::1")!;
    expect([change.label, change.coalesceKey, (change.items[0] as EffectItem).parameters.tiltY]).toEqual(["Orbited 3D Augment camera", "gizmo::augment-camera::aug::orbit::1", -35]);
    expect(updateAugment(state, "aug", { tiltY: 0 }, "x", null)).toBeNull();
    expect(updateAugment({ ...empty, items: [layer({}, { locked: true })] }, "aug", { tiltY: 5 }, "x", null)).toBeNull();
  });
});

describe("a 3D augment's automatic profile", () => {
  const effect = (id: string, type: string, parameters = {}, enabled = true): EffectItem => ({ kind: "effect", id, name: "", type, enabled, order: 0, blendMode: "normal", opacity: 1, parameters });
  const augment = (parameters = {}) => effect("aug", "three_d_augment", { ...findEffect("three_d_augment")!.defaults(), ...parameters });
  const sent = (items: EffectItem[]) => (stackItems(items).at(-1) as unknown as EffectItem).parameters;

  it.each([
    ["nothing below", [], {}, { autoProfile: "generic", resolvedMode: "relief", resolvedHeightSource: "luminance", depth: 0.1 }],
    ["a reaction pattern", [effect("r", "reaction_diffusion")], {}, { autoProfile: "organic", autoSourceEffectId: "r", autoSourceLabel: "reaction diffusion", depth: 0.12, smoothness: 0.58 }],
    ["perlin noise, a depth of its own kept", [effect("g", "generative", { patternType: "perlin" })], { depth: 0.3 }, { autoProfile: "terrain", resolvedMode: "terrain", depth: 0.3, contrast: 0.62 }],
    ["a flow field, with a chosen height source", [effect("f", "distortion", { effectType: "flow_field" })], { heightSource: "red" }, { autoProfile: "flow", resolvedHeightSource: "red" }],
    ["a flow field under a disabled layer", [effect("f", "distortion", { effectType: "flow_field" }), effect("x", "blur", {}, false)], {}, { autoProfile: "flow", resolvedHeightSource: "edges" }],
    ["a chosen look", [effect("o", "anisotropic_kuwahara")], { mode: "glass", autoProfile: "impasto" }, { resolvedMode: "glass", resolvedHeightSource: "luminance", autoProfile: undefined, depth: 0.1 }],
  ])("with %s below", (_, below, parameters, expected) => {
    const p = sent([...(below as EffectItem[]), augment(parameters)]);
    // An undefined value stands for a key that is not sent.
    expect(Object.fromEntries(Object.keys(expected).map((key) => [key, p[key]]))).toEqual(expected);
  });
});

describe("an SVG scene", () => {
  it("extrudes the given SVG with the backend's depth and bevel unless told, the caller's values winning", () => {
    const change = addScene3DSvg(empty, { assetId: "svg-1", baseColor: "#ff0000", depth: 0.05 }, mint, "Badge")!;
    const scene = change.items[0] as Scene3DItem;
    const mesh = scene.children.find((n) => n.kind === "object")!;
    expect([change.label, scene.name, sceneLabel({ ...scene, name: "" }), mesh.nodeType]).toEqual(["Added 3D SVG", "Badge", "3D SVG", "svgMesh"]);
    expect(mesh.parameters).toMatchObject({ assetId: "svg-1", depth: 0.05, bevelSize: 0, bevelSegments: 0, baseColor: "#ff0000" });
  });
});

describe("library previews", () => {
  it("run two at a time in order, share a key in flight, keep answers and forget failures", async () => {
    const calls: string[] = [];
    const finish = new Map<string, (ok: boolean) => void>();
    const previews = new LibraryPreviews(
      (kind, id) =>
        new Promise((resolve, reject) => {
          calls.push(`${kind}:${id}`);
          finish.set(`${kind}:${id}`, (ok) => (ok ? resolve(`png ${id}`) : reject("SCENE3D_HDR_UNAVAILABLE: no")));
        }),
    );
    const a = previews.request("shape", "cube");
    const again = previews.request("shape", "cube");
    const b = previews.request("shape", "torus");
    const c = previews.request("material", "gold");
    await Promise.resolve();
    expect(again).toBe(a);
    expect(calls).toEqual(["shape:cube", "shape:torus"]);
    finish.get("shape:cube")!(true);
    expect(await a).toBe("png cube");
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual(["shape:cube", "shape:torus", "material:gold"]);
    finish.get("material:gold")!(false);
    await expect(c).rejects.toBe("SCENE3D_HDR_UNAVAILABLE: no");
    expect(await previews.request("shape", "cube")).toBe("png cube");
    void previews.request("material", "gold");
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((k) => k === "material:gold")).toHaveLength(2);
    finish.get("shape:torus")!(true);
    expect(await b).toBe("png torus");
  });
});
