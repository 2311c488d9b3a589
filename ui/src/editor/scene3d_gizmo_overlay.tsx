// The 3D object gizmo over the canvas: the selected scene's target mesh as a dashed projected
// box, a mode toolbar and a mesh picker. A drag previews its draft once per display frame and
// is one history step on release; Escape, losing focus or the selection changing restore it.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { findTrack } from "../animation/track_ops";
import { createLogger } from "../bridge";
import { cameraFrame, DRAG_THRESHOLD, objectDrag, OBJECT_RESETS, projectedMeshBox, snappedMove, type ObjectMode } from "../canvas/scene3d_camera";
import { SNAP_PX, type Vec } from "../canvas/transform_geometry";
import { AUGMENT_LIGHT_DEFAULTS, augmentCamera, augmentCameraPatch, augmentLight, augmentLightPatch, lockedAugmentModes } from "../canvas/augment_camera";
import { sceneCamera, sceneKeyLight, sceneMeshes, updateAugment, updateScene3DNode, withAugmentParameters, withNodeParameters } from "../document/scene3d";
import { effectiveLock, findItem, type EffectItem, type Parameters, type Scene3DItem, type Scene3DNode } from "../document/tree";
import { services } from "../services";
import { $document } from "../stores/document";
import { useCanvasMapping } from "./canvas_mapping";
import { followCanvasDrag } from "./handle_pointer";
import { KeyLightWidget, type LightTarget } from "./scene3d_key_light";
import { CameraGizmo, type CameraTarget } from "./scene3d_camera_gizmo";
import { PlaneGizmo } from "./scene3d_plane_gizmo";

const log = createLogger("quorvane::ui::canvas");

const MODES: { mode: ObjectMode; label: string; tip: string; reset: string }[] = [
  { mode: "rotate", label: "Rotate", tip: "Drag to turn · Shift to constrain", reset: "rotation" },
  { mode: "move", label: "Move", tip: "Drag to move · Shift to constrain", reset: "position" },
  { mode: "scale", label: "Scale", tip: "Drag right or up to grow", reset: "size" },
  { mode: "roll", label: "Roll", tip: "Drag left or right to roll", reset: "roll" },
];
const VERBS: Record<ObjectMode, string> = { rotate: "Rotated", move: "Moved", scale: "Scaled", roll: "Rotated" };
const KEYS: Record<string, ObjectMode> = { w: "move", e: "rotate", r: "scale" };

let gestureCounter = 0; // page-wide, so every drag is a step of its own
let cancelDrag: (() => void) | null = null; // the drag under way, restored when its target goes

const meshName = (name: string) => name || "3D Object";

type Doc = ReturnType<typeof $document.get>;

// The selected item when gizmos show: handles on, exactly one enabled item selected.
function selectedOne(doc: Doc, enabled: boolean) {
  if (!enabled || doc.selectedEffectIds.length !== 1 || doc.selectedEffectId === null) return undefined;
  const item = findItem(doc.items, doc.selectedEffectId);
  return item?.enabled ? item : undefined;
}

function gizmoScene(doc: Doc, enabled: boolean): Scene3DItem | null {
  const item = selectedOne(doc, enabled);
  return item?.kind === "scene3d" ? item : null;
}

// An unlocked 3D augment layer, steered as a scene of one camera and one key light.
function gizmoAugment(doc: Doc, enabled: boolean): EffectItem | null {
  const item = selectedOne(doc, enabled);
  return item?.kind === "effect" && item.type === "three_d_augment" && !effectiveLock(doc.items, item.id) ? item : null;
}

const animatedIn = (doc: Doc, id: string) => (key: string) => doc.animation !== null && findTrack(doc.animation, id, key) !== undefined;

function sceneCameraTarget(scene: Scene3DItem, camera: Scene3DNode): CameraTarget {
  return {
    parameters: camera.parameters,
    subject: camera.name || "Camera",
    key: `gizmo::scene3d-camera::${camera.id}`,
    write: (patch, label, coalesceKey) =>
      services.editor.dispatch(updateScene3DNode(services.editor.document, scene.id, camera.id, patch, { label, coalesceKey })),
  };
}

function sceneLightTarget(scene: Scene3DItem, light: Scene3DNode): LightTarget {
  const angle = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
  return {
    aim: { yaw: angle(light.parameters.yaw, -25), pitch: angle(light.parameters.pitch, 45) },
    id: light.id,
    reset: { yaw: -25, pitch: 45 },
    preview: (items, aim) => withNodeParameters(items, scene.id, light.id, aim),
    edit: (state, aim, label, coalesceKey) => updateScene3DNode(state, scene.id, light.id, aim, { label, coalesceKey }),
  };
}

function augmentCameraTarget(layer: EffectItem, animated: (key: string) => boolean): CameraTarget {
  return {
    parameters: augmentCamera(layer.parameters),
    subject: `${layer.name || "3D Augment"} camera`,
    key: `gizmo::augment-camera::${layer.id}`,
    locked: lockedAugmentModes(animated),
    write: (patch, label, coalesceKey) =>
      services.editor.dispatch(updateAugment(services.editor.document, layer.id, augmentCameraPatch(patch), label, coalesceKey ?? null)),
  };
}

function augmentLightTarget(layer: EffectItem): LightTarget {
  return {
    aim: augmentLight(layer.parameters),
    id: layer.id,
    reset: AUGMENT_LIGHT_DEFAULTS,
    preview: (items, aim) => withAugmentParameters(items, layer.id, augmentLightPatch(aim)),
    edit: (state, aim, label, coalesceKey) => updateAugment(state, layer.id, augmentLightPatch(aim), label, coalesceKey),
  };
}

export function Scene3DGizmoOverlay() {
  const doc = useStore($document);
  const enabled = useStore(services.transforms.$enabled);
  const svg = useRef<SVGSVGElement>(null);
  const [mode, setMode] = useState<ObjectMode>("rotate");
  const [picked, setPicked] = useState<string | null>(null);
  const scene = gizmoScene(doc, enabled);
  const augment = gizmoAugment(doc, enabled);
  const { toScreen, toCanvas, local, pxPerCanvasPx } = useCanvasMapping(svg, doc.canvas);
  const meshes = scene ? sceneMeshes(scene) : [];
  const target = meshes.find((m) => m.id === picked) ?? meshes[0];
  const camera = scene ? sceneCamera(scene) : undefined;
  const locked = !scene || effectiveLock(doc.items, scene.id) || target?.locked === true;
  const { width, height } = doc.canvas;
  const frame = camera ? cameraFrame(camera.parameters) : null;
  const box = frame && target ? projectedMeshBox(frame, target.parameters, width, height, target.nodeType) : null;
  const screen = box && {
    a: toScreen({ x: box.minX / width, y: box.minY / height }),
    b: toScreen({ x: box.maxX / width, y: box.maxY / height }),
  };

  // Rotate again whenever the scene or the target changes; a drag under way is taken back then,
  // and when the mesh becomes locked.
  useEffect(() => setMode("rotate"), [scene?.id, target?.id]);
  useEffect(() => () => cancelDrag?.(), [scene?.id, target?.id, locked]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const field = document.activeElement;
      if (!scene || locked || e.metaKey || e.ctrlKey || e.altKey || field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) return;
      const next = KEYS[e.key.toLowerCase()];
      if (next) setMode(next);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [scene?.id, locked]);
  // Where the box is on screen, for the end-to-end test to aim at.
  const summary = screen && JSON.stringify([Math.round(screen.a.x), Math.round(screen.a.y), Math.round(screen.b.x), Math.round(screen.b.y)]);
  useEffect(() => {
    if (!screen || !svg.current || !target) return;
    const r = svg.current.getBoundingClientRect();
    const centre = { x: Math.round(r.left + (screen.a.x + screen.b.x) / 2), y: Math.round(r.top + (screen.a.y + screen.b.y) / 2) };
    log.debug("scene3d gizmo", { sceneId: scene!.id, nodeId: target.id, centre });
  }, [summary, target?.id]);
  const picture = { a: toScreen({ x: 0, y: 0 }), b: toScreen({ x: 1, y: 1 }) };
  const corner = toScreen({ x: 1, y: 0 });
  if (augment) {
    const animated = animatedIn(doc, augment.id);
    return (
      <div class="scene3d-gizmo" data-testid="scene3d-gizmo">
        <svg ref={svg} class="scene3d-gizmo-area" />
        <CameraGizmo key={augment.id} target={augmentCameraTarget(augment, animated)} picture={picture} canvas={doc.canvas} pxPerCanvasPx={pxPerCanvasPx} />
        <KeyLightWidget light={augmentLightTarget(augment)} corner={corner} animated={animated("lightAngle") || animated("lightElevation")} />
      </div>
    );
  }
  if (!scene) return null;
  const light = sceneKeyLight(scene);
  const aimed = light ? animatedIn(doc, light.id) : () => false;
  const keyLight = light && !locked && <KeyLightWidget light={sceneLightTarget(scene, light)} corner={corner} animated={aimed("yaw") || aimed("pitch")} />;
  if (!target || !frame || (locked && meshes.length < 2)) {
    const plane = scene.children.some((n) => n.enabled && n.nodeType === "imagePlane");
    return (
      <div class="scene3d-gizmo" data-testid="scene3d-gizmo">
        <svg ref={svg} class="scene3d-gizmo-area" />
        {plane && !target && camera && !locked && <CameraGizmo key={camera.id} target={sceneCameraTarget(scene, camera)} picture={picture} canvas={doc.canvas} pxPerCanvasPx={pxPerCanvasPx} />}
        {keyLight}
      </div>
    );
  }

  const reset = (which: ObjectMode) => {
    const name = meshName(target.name);
    const label = `Reset ${name} ${MODES.find((m) => m.mode === which)!.reset}`;
    services.editor.dispatch(updateScene3DNode(services.editor.document, scene.id, target.id, OBJECT_RESETS[which], { label }));
  };

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || locked) return;
    e.stopPropagation();
    e.preventDefault();
    const editor = services.editor;
    const before = editor.document;
    const start: Parameters = target.parameters;
    const from = local(e);
    const n = ++gestureCounter;
    let draft: Parameters | null = null;
    let queued = 0;
    const show = () => {
      queued = 0;
      if (draft) editor.showLive({ ...editor.document, items: withNodeParameters(before.items, scene.id, target.id, draft) });
    };
    const move = (at: Vec, ev?: MouseEvent) => {
      if (!ev) return;
      const [dx, dy] = [at.x - from.x, at.y - from.y];
      if (draft === null && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
      if (mode === "move") {
        // In canvas pixels, snapped by the projected box to the canvas's edges and middle.
        const free = ev.metaKey || ev.ctrlKey;
        const moved = snappedMove(box, dx / pxPerCanvasPx, dy / pxPerCanvasPx, ev.shiftKey, free, doc.canvas, SNAP_PX / pxPerCanvasPx);
        draft = objectDrag("move", start, frame, moved.dx, moved.dy, false, width, height);
      } else draft = objectDrag(mode, start, frame, dx, dy, ev.shiftKey, width, height);
      queued ||= requestAnimationFrame(show);
    };
    const finish = (commit: boolean) => {
      cancelDrag = null;
      if (queued) cancelAnimationFrame(queued);
      editor.showLive({ ...editor.document, items: before.items });
      if (!commit || draft === null) return;
      const label = `${VERBS[mode]} ${meshName(target.name)}`;
      editor.dispatch(updateScene3DNode(before, scene.id, target.id, draft, { label, coalesceKey: `scene3d-drag::${target.id}::${n}` }));
    };
    cancelDrag = followCanvasDrag({ move, release: () => finish(true), abandon: () => finish(false) }, local);
  };

  // The first enabled image plane by order.
  const plane = scene.children.filter((n) => n.enabled && n.nodeType === "imagePlane").sort((a, b) => a.order - b.order)[0];
  const boxRect = screen && {
    x: Math.min(screen.a.x, screen.b.x), y: Math.min(screen.a.y, screen.b.y),
    width: Math.abs(screen.b.x - screen.a.x), height: Math.abs(screen.b.y - screen.a.y),
  };
  return (
    <div class="scene3d-gizmo" data-testid="scene3d-gizmo">
      <div class="scene3d-gizmo-toolbar" role="toolbar" aria-label="3D object">
        {meshes.length >= 2 && (
          <select aria-label="3D object" value={target.id} onChange={(e) => setPicked((e.target as HTMLSelectElement).value)}>
            {meshes.map((m, i) => (
              <option key={m.id} value={m.id}>{`${i + 1} · ${meshName(m.name)}`}</option>
            ))}
          </select>
        )}
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            class={m.mode === mode ? "active" : ""}
            disabled={locked}
            title={`${m.tip} · Double-click to reset ${m.reset}`}
            onClick={() => setMode(m.mode)}
            onDblClick={() => reset(m.mode)}
          >
            {m.label}
          </button>
        ))}
      </div>
      {boxRect && !locked && (
        <svg ref={svg} class="scene3d-gizmo-area">
          {plane && (
            <PlaneGizmo
              scene={scene}
              plane={plane}
              frame={frame}
              canvas={doc.canvas}
              toScreen={(p) => toScreen({ x: p.x / width, y: p.y / height })}
              pointer={(e) => {
                const c = toCanvas(local(e));
                return { x: c.x * width, y: c.y * height };
              }}
            />
          )}
          <rect
            class="scene3d-gizmo-box"
            data-testid="scene3d-object-box"
            aria-label={`3D object ${mode}`}
            {...boxRect}
            onPointerDown={press}
            onDblClick={(e) => (e.stopPropagation(), reset(mode))}
          />
        </svg>
      )}
      {(!boxRect || locked) && <svg ref={svg} class="scene3d-gizmo-area" />}
      {keyLight}
    </div>
  );
}
