// 3D scene layers on the page: new scenes of each kind, their labels, and the node edits the
// panels and gizmos make. Scenes are rendered by the backend from these records as they stand.
import type { Json } from "../bridge";
import { edit, labelValue, placeAboveSelection, type Edit, type LayerState, type Mint } from "./layer_ops";
import { effectiveLock, findItem, insertItem, updateItem, type Items, type Parameters, type Scene3DItem, type Scene3DNode } from "./tree";

export const MESH_NODE_TYPES: ReadonlySet<string> = new Set(["primitiveMesh", "textMesh", "importedMesh", "svgMesh"]);

const MODEL_ENVIRONMENT: Parameters = {
  background: "input", backgroundColor: "#000000", gradientColorA: "#10131a", gradientColorB: "#4b5870",
  gradientAngle: 90, gradientOffset: 0, ambientIntensity: 0.85, ambientColor: "#ffffff", lightingSource: "environment",
  environmentPreset: "product_softbox", environmentIntensity: 0.82, environmentRotation: 0, groundShadowEnabled: true,
  groundHeightMode: "auto", groundHeight: 0, groundShadowOpacity: 0.35, groundShadowColor: "#000000",
};
const MODEL_RENDER: Parameters = { performanceTier: "strict60", pipelineVersion: 2, tonemap: "aces", exposure: 0, msaaSamples: 1, outputPass: "beauty" };

// Object defaults shared by the new material and the mesh it shades.
const OBJECT_SURFACE = { baseColor: "#d9dde5", roughness: 0.58, specular: 0.4, normalStrength: 0, textureScale: 1, textureRotation: 0, grainStrength: 0, anisotropy: 0 };

function node(id: string, kind: string, nodeType: string, name: string, order: number, parameters: Parameters): Scene3DNode {
  return { id, kind, nodeType, name, enabled: true, order, parameters };
}

// A model scene around one mesh: camera, key light, its material, the mesh, an image field and
// the field relief that reads it (at no strength until the user turns it up).
function newModelScene(mint: Mint, mesh: { nodeType: string; prefix: string; name: string; sceneName: string; parameters: Parameters }): Scene3DItem {
  const camera = mint("scene3d-camera");
  const material = mint("scene3d-material");
  const object = mint(mesh.prefix);
  const field = mint("scene3d-field");
  const { baseColor, ...surface } = OBJECT_SURFACE;
  return {
    kind: "scene3d", id: mint("scene3d"), name: mesh.sceneName, enabled: true, order: 0, blendMode: "normal", opacity: 1,
    collapsed: false, cameraId: camera, render: MODEL_RENDER, environment: MODEL_ENVIRONMENT,
    children: [
      node(camera, "camera", "orbitCamera", "Camera", 0, { yaw: 0, pitch: 6, roll: 0, distance: 2.25, targetX: 0, targetY: 0, targetZ: 0, fov: 45, near: 0.01 }),
      node(mint("scene3d-light"), "light", "directionalLight", "Key Light", 1, { yaw: -25, pitch: 45, intensity: 0.18, color: "#ffffff" }),
      node(material, "material", "pbrMaterial", "Material", 2, { ...surface, baseColor, metallic: 0, opacity: 1 }),
      node(object, "object", mesh.nodeType, mesh.name, 3, {
        ...mesh.parameters, materialId: material, materialPreset: "custom", baseColor, ...surface, metallic: 0,
        translateX: 0, translateY: 0, translateZ: 0, scale: 1, rotationX: 0, rotationY: 0, rotationZ: 0, castShadow: true, receiveShadow: true,
      }),
      node(field, "field", "imageField", "Image Field", 4, {}),
      node(mint("scene3d-relief"), "operator", "flowWarp", "Field Relief", 5, { target: object, fieldId: field, strength: 0 }),
    ],
  };
}

const primitiveName = (id: string) => id.replace(/_/g, " ").replace(/^./, (c) => c.toUpperCase());

export function newPrimitiveScene(primitive: string, mint: Mint): Scene3DItem {
  const name = primitiveName(primitive);
  return newModelScene(mint, { nodeType: "primitiveMesh", prefix: "scene3d-primitive", name, sceneName: "3D Model", parameters: { primitive } });
}

// Solid letters of the system's own sans serif (Arial, the renderer's default, may be missing).
export function newTextScene(mint: Mint): Scene3DItem {
  return newModelScene(mint, {
    nodeType: "textMesh", prefix: "scene3d-text", name: "3D Text", sceneName: "3D Text",
    parameters: { text: "Text", fontFamily: "DejaVu Sans", fontSizePx: 64, weight: 700, depth: 0.2, bevelSize: 0.02, bevelSegments: 3 },
  });
}

// An extruded SVG: the backend's own defaults for depth and bevel, over whatever `parameters` set
// (`assetId` names the SVG; without one the mesh draws nothing).
export const SVG_MESH_DEFAULTS: Parameters = { assetId: "", depth: 0.18, bevelSize: 0, bevelSegments: 0 };

// What the caller gives wins over the shading the model scene starts its mesh with.
export function newSvgScene(parameters: Parameters, mint: Mint, name = "3D SVG"): Scene3DItem {
  const scene = newModelScene(mint, { nodeType: "svgMesh", prefix: "scene3d-svg", name, sceneName: name, parameters: SVG_MESH_DEFAULTS });
  const children = scene.children.map((n) => (n.nodeType === "svgMesh" ? { ...n, parameters: { ...n.parameters, ...parameters } } : n));
  return { ...scene, children };
}

// What the backend's model import answers.
export interface ModelAssetMeta {
  assetId: string;
  filename: string;
  mime: string;
  byteLen: number;
  relatedAssetIds?: string[];
  modelMaterials?: { index: number; name: string }[];
  modelAnimations?: { index: number; name: string; duration: number }[];
}

export function newImportedScene(meta: ModelAssetMeta, mint: Mint): Scene3DItem {
  const animations = meta.modelAnimations ?? [];
  const name = meta.filename || "Imported 3D Model";
  return newModelScene(mint, {
    nodeType: "importedMesh", prefix: "scene3d-imported", name, sceneName: name,
    parameters: {
      assetId: meta.assetId, assetFilename: meta.filename, assetMime: meta.mime, assetByteLen: meta.byteLen,
      relatedAssetIds: meta.relatedAssetIds ?? [], modelMaterials: meta.modelMaterials ?? [], modelAnimations: animations,
      animationClip: animations[0]?.index ?? 0, animationTime: 0,
    },
  });
}

// A plain scene ("3D Canvas"): a camera looking at an image plane that carries the picture below.
export function newPlainScene(mint: Mint): Scene3DItem {
  const camera = mint("scene3d-camera");
  return {
    kind: "scene3d", id: mint("scene3d"), name: "3D Scene", enabled: true, order: 0, blendMode: "normal", opacity: 1,
    collapsed: false, cameraId: camera, render: { ...MODEL_RENDER, tonemap: "none" },
    environment: { ...MODEL_ENVIRONMENT, ambientIntensity: 1, groundShadowEnabled: false },
    children: [
      node(camera, "camera", "orbitCamera", "Camera", 0, { yaw: 0, pitch: 0, roll: 0, distance: 1.20710678, targetX: 0, targetY: 0, targetZ: 0, fov: 45, near: 0.01 }),
      node(mint("scene3d-light"), "light", "directionalLight", "Key Light", 1, { yaw: -25, pitch: 45, intensity: 0, color: "#ffffff" }),
      node(mint("scene3d-plane"), "object", "imagePlane", "Image Plane", 2, { translateX: 0, translateY: 0, translateZ: 0, width: 1, height: 1 }),
    ],
  };
}

// "3D Model", "3D Text" or "3D SVG" when every enabled object shares one kind of mesh.
export function sceneLabel(scene: Scene3DItem): string {
  if (scene.name && scene.name !== "3D Scene") return scene.name;
  const types = new Set(scene.children.filter((n) => n.enabled && n.kind === "object").map((n) => n.nodeType));
  if (types.size !== 1) return "3D Scene";
  const [only] = types;
  return only === "textMesh" ? "3D Text" : only === "svgMesh" ? "3D SVG" : only === "imagePlane" ? "3D Scene" : "3D Model";
}

const MEDIA_KEYS = ["assetId", "baseColorMapAssetId", "normalMapAssetId", "ormMapAssetId", "emissiveMapAssetId"];

export function sceneCarriesMedia(scene: Scene3DItem): boolean {
  if (typeof scene.environment.environmentAssetId === "string" && scene.environment.environmentAssetId !== "") return true;
  return scene.children.some(({ parameters: p }) => {
    const related = p.relatedAssetIds;
    return MEDIA_KEYS.some((key) => typeof p[key] === "string" && p[key] !== "") || (Array.isArray(related) && related.length > 0);
  });
}

// The scene's meshes (enabled, by order) and its camera: the one `cameraId` names, else the first.
export function sceneMeshes(scene: Scene3DItem): Scene3DNode[] {
  return scene.children.filter((n) => n.enabled && n.kind === "object" && MESH_NODE_TYPES.has(n.nodeType)).sort(byOrder);
}

export function sceneCamera(scene: Scene3DItem): Scene3DNode | undefined {
  const cameras = scene.children.filter((n) => n.enabled && n.nodeType === "orbitCamera");
  return cameras.find((n) => n.id === scene.cameraId) ?? cameras.sort(byOrder)[0];
}

export function sceneKeyLight(scene: Scene3DItem): Scene3DNode | undefined {
  return scene.children.filter((n) => n.enabled && n.nodeType === "directionalLight").sort(byOrder)[0];
}

function byOrder(a: Scene3DNode, b: Scene3DNode): number {
  return a.order - b.order || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

export function addScene3DPrimitive(state: LayerState, primitive: string, mint: Mint): Edit | null {
  return addScene(state, newPrimitiveScene(primitive, mint), "Added 3D Model");
}

export function addScene3DImportedModel(state: LayerState, meta: ModelAssetMeta, mint: Mint): Edit | null {
  return addScene(state, newImportedScene(meta, mint), "Imported 3D Model");
}

export function addScene3DText(state: LayerState, mint: Mint): Edit | null {
  return addScene(state, newTextScene(mint), "Added 3D Text");
}

export function addScene3DSvg(state: LayerState, parameters: Parameters, mint: Mint, name = "3D SVG"): Edit | null {
  return addScene(state, newSvgScene(parameters, mint, name), "Added 3D SVG");
}

export function addScene3D(state: LayerState, mint: Mint): Edit | null {
  return addScene(state, newPlainScene(mint), "Added 3D Scene");
}

// Added above the selection, else on top; it becomes the selection. With a mask folder or a
// mask's member selected nothing is added (null).
function addScene(state: LayerState, scene: Scene3DItem, label: string): Edit | null {
  const place = placeAboveSelection(state);
  return place && edit(state, insertItem(state.items, scene, place.container, place.index), label, null, [scene.id]);
}

// The stack with one node's parameters merged with `patch` (no step: a live preview uses it too).
export function withNodeParameters(items: Items, sceneId: string, nodeId: string, patch: Parameters): Items {
  return updateItem(items, sceneId, (item) => {
    if (item.kind !== "scene3d") return item;
    const children = item.children.map((n) => (n.id === nodeId ? { ...n, parameters: { ...n.parameters, ...patch } } : n));
    return { ...item, children };
  });
}

function changedKeys(before: Parameters, patch: Parameters): string[] {
  return Object.keys(patch).filter((key) => JSON.stringify(before[key]) !== JSON.stringify(patch[key]));
}

// Merges node parameters as one step; the label and key name the one changed key when there is
// one, so a slider drag on it coalesces. A locked scene or node changes nothing.
export function updateScene3DNode(
  state: LayerState,
  sceneId: string,
  nodeId: string,
  patch: Parameters,
  options: { label?: string; coalesceKey?: string } = {},
): Edit | null {
  const scene = findItem(state.items, sceneId);
  if (!scene || scene.kind !== "scene3d" || effectiveLock(state.items, sceneId)) return null;
  const target = scene.children.find((n) => n.id === nodeId);
  if (!target || target.locked) return null;
  const changed = changedKeys(target.parameters, patch);
  if (changed.length === 0) return null;
  const items = withNodeParameters(state.items, sceneId, nodeId, patch);
  if (options.label) return edit(state, items, options.label, options.coalesceKey ?? null);
  if (changed.length === 1) {
    const key = changed[0];
    return edit(state, items, `Changed ${target.name}: ${key} to ${labelValue(patch[key] as Json)}`, `param::${nodeId}::${key}`);
  }
  return edit(state, items, `Updated ${target.name}`);
}

// Merges the scene's environment or render settings as one step.
export function updateScene3DSettings(state: LayerState, sceneId: string, part: "environment" | "render", patch: Parameters): Edit | null {
  const scene = findItem(state.items, sceneId);
  if (!scene || scene.kind !== "scene3d" || effectiveLock(state.items, sceneId)) return null;
  const changed = changedKeys(scene[part], patch);
  if (changed.length === 0) return null;
  const items = updateItem(state.items, sceneId, (item) => (item.kind === "scene3d" ? { ...item, [part]: { ...item[part], ...patch } } : item));
  const key = changed.length === 1 ? changed[0] : null;
  const label = key ? `Changed ${sceneLabel(scene)}: ${key} to ${labelValue(patch[key] as Json)}` : `Updated ${sceneLabel(scene)}`;
  return edit(state, items, label, key ? `param::${sceneId}::${part}.${key}` : null);
}

// Shows or hides one node of an unlocked scene.
export function setScene3DNodeEnabled(state: LayerState, sceneId: string, nodeId: string, enabled: boolean): Edit | null {
  const scene = findItem(state.items, sceneId);
  if (!scene || scene.kind !== "scene3d" || effectiveLock(state.items, sceneId)) return null;
  const target = scene.children.find((n) => n.id === nodeId);
  if (!target || target.locked || target.enabled === enabled) return null;
  const items = updateItem(state.items, sceneId, (item) =>
    item.kind === "scene3d" ? { ...item, children: item.children.map((n) => (n.id === nodeId ? { ...n, enabled } : n)) } : item,
  );
  return edit(state, items, `${enabled ? "Enabled" : "Disabled"} ${target.name}`);
}

// What a mesh keeps when its model is replaced: its placement and its shading.
const KEPT_ON_REPLACE = [
  "translateX", "translateY", "translateZ", "scale", "scaleX", "scaleY", "scaleZ", "rotationX", "rotationY", "rotationZ",
  "materialId", "materialPreset", "metallic", "opacity", "castShadow", "receiveShadow", ...Object.keys(OBJECT_SURFACE),
];

// The mesh node of an unlocked scene turned into another kind of mesh, its own model keys gone
// and every part of the new model shaded by the node's material, as one step.
export function replaceSceneMesh(state: LayerState, sceneId: string, nodeId: string, nodeType: string, parameters: Parameters, label: string): Edit | null {
  const scene = findItem(state.items, sceneId);
  if (!scene || scene.kind !== "scene3d" || effectiveLock(state.items, sceneId)) return null;
  const target = scene.children.find((n) => n.id === nodeId);
  if (!target || target.locked || !MESH_NODE_TYPES.has(target.nodeType)) return null;
  const kept = Object.fromEntries(KEPT_ON_REPLACE.filter((key) => key in target.parameters).map((key) => [key, target.parameters[key]]));
  const next = { ...target, nodeType, parameters: { ...kept, ...parameters, materialMode: "override_all" } };
  const items = updateItem(state.items, sceneId, (item) => (item.kind === "scene3d" ? { ...item, children: item.children.map((n) => (n.id === nodeId ? next : n)) } : item));
  return edit(state, items, label, null, [sceneId]);
}

// Keys naming other nodes of the scene they were made in: no default for a new node.
const REFERENCE_KEYS = new Set(["materialId", "target", "fieldId"]);

// The parameters each node type starts with, as this page makes them (a mesh's shading and
// placement included); the model scene's camera and light come before the plain scene's.
export function sceneNodeDefaults(): Record<string, Parameters> {
  const mint = (prefix: string) => prefix;
  const scenes = [
    newPrimitiveScene("cube", mint),
    newTextScene(mint),
    newSvgScene({}, mint),
    newImportedScene({ assetId: "", filename: "", mime: "", byteLen: 0 }, mint),
    newPlainScene(mint),
  ];
  const out: Record<string, Parameters> = {};
  for (const node of scenes.flatMap((s) => s.children))
    out[node.nodeType] ??= Object.fromEntries(Object.entries(node.parameters).filter(([key]) => !REFERENCE_KEYS.has(key)));
  return out;
}

// A 3D augment layer's parameters merged with `patch` (no step: a live preview uses it too).
export function withAugmentParameters(items: Items, layerId: string, patch: Parameters): Items {
  return updateItem(items, layerId, (item) => (item.kind === "effect" && item.type === "three_d_augment" ? { ...item, parameters: { ...item.parameters, ...patch } } : item));
}

// The gizmos' change of an unlocked augment layer as one step under their label and key.
export function updateAugment(state: LayerState, layerId: string, patch: Parameters, label: string, coalesceKey: string | null): Edit | null {
  const layer = findItem(state.items, layerId);
  if (!layer || layer.kind !== "effect" || layer.type !== "three_d_augment" || effectiveLock(state.items, layerId)) return null;
  if (changedKeys(layer.parameters, patch).length === 0) return null;
  return edit(state, withAugmentParameters(state.items, layerId, patch), label, coalesceKey);
}
