// Handles for the procedural areas of an effect's fields (the region it applies to, a bokeh's
// focus, a shadow's source): a centre, and for ellipses and rectangles a size handle set out
// toward the canvas centre. The shape's keys are the snake_case keys the renderer reads
// (`center_x`, `radius_x`, …); camelCase keys there would be ignored by the render.
import type { Json } from "../bridge";
import type { Parameters } from "../document/tree";
import type { HandleDescriptor, PointHandle } from "./effect_handles";
import { clamp, num } from "./handle_values";
import type { Vec } from "./transform_geometry";

// A dashed shape around `centre`, half-sizes in canvas fractions of each axis.
export interface AreaOutline {
  centre: Vec;
  shape: "ellipse" | "rectangle";
  rx: number;
  ry: number;
}

type Obj = { readonly [key: string]: Json };
const obj = (v: Json | undefined): Obj => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});

// The fields whose areas show, with the name their handles carry.
function areaFields(type: string, sub: string | undefined): [string, string][] {
  const fields: [string, string][] = [["regionField", "Effect Area"]];
  if (type === "surface" && sub === "bokeh") fields.push(["depthField", "Focus"]);
  if ((type === "surface" && sub === "long_shadow") || (type === "layer_style" && sub === "drop_shadow")) fields.push(["casterField", "Shadow Source"]);
  return fields;
}

// Per kind: the size keys, their factor, what the renderer reads when they are missing, and the
// size a double click puts back.
const SIZES = {
  ellipse: { keys: ["radius_x", "radius_y"], factor: 1, missing: 0.5, reset: 0.5, label: "Radii" },
  rectangle: { keys: ["width", "height"], factor: 0.5, missing: 1, reset: 0.75, label: "Size" },
} as const;

function areaOf(p: Parameters, field: string, name: string): HandleDescriptor[] {
  const f = obj(p[field]);
  const source = obj(f.source);
  const shape = obj(source.shape);
  const kind = shape.kind;
  if (source.kind !== "procedural" || (kind !== "radial" && kind !== "ellipse" && kind !== "rectangle")) return [];
  const path = `${field}.source.shape`;
  // A patch replacing the field with its shape's keys changed.
  const patch = (q: Parameters, keys: Obj): Parameters => {
    const fq = obj(q[field]);
    const sq = obj(fq.source);
    return { [field]: { ...fq, source: { ...sq, shape: { ...obj(sq.shape), ...keys } } } };
  };
  const centreOf = (q: Parameters): Vec => {
    const s = obj(obj(obj(q[field]).source).shape);
    return { x: clamp(num(s.center_x, 0.5), 0, 1), y: clamp(num(s.center_y, 0.5), 0, 1) };
  };
  const c = centreOf(p);
  const radial = kind === "radial" ? num(shape.radius, 0.5) : 0;
  const centreLabel = `${name} Center`;
  const centreHandle: PointHandle = {
    key: `point::${path}.center_x:${path}.center_y`,
    label: centreLabel,
    outline: kind === "radial" ? { centre: c, shape: "ellipse", rx: Math.abs(radial), ry: Math.abs(radial) } : undefined,
    read: centreOf,
    write: (q, at) => patch(q, { center_x: clamp(at.x, 0, 1), center_y: clamp(at.y, 0, 1) }),
    reset: (q) => patch(q, { center_x: 0.5, center_y: 0.5 }),
  };
  const handles: HandleDescriptor[] = [{ kind: "point", label: centreLabel, point: centreHandle }];
  if (kind === "radial") return handles;

  const size = SIZES[kind];
  const [wKey, hKey] = size.keys;
  // Toward the canvas centre: to the left of a centre right of the middle, up from one below it.
  const sign = (q: Parameters) => {
    const at = centreOf(q);
    return { x: at.x > 0.5 ? -1 : 1, y: at.y > 0.5 ? -1 : 1 };
  };
  const sizeOf = (q: Parameters) => {
    const s = obj(obj(obj(q[field]).source).shape);
    return { x: num(s[wKey], size.missing), y: num(s[hKey], size.missing) };
  };
  const sz = sizeOf(p);
  const sizeLabel = `${name} ${size.label}`;
  handles.push({
    kind: "point",
    label: sizeLabel,
    point: {
      key: `point::${path}.${wKey}:${path}.${hKey}`,
      label: sizeLabel,
      reference: c,
      outline: { centre: c, shape: kind, rx: Math.abs(sz.x) * size.factor, ry: Math.abs(sz.y) * size.factor },
      read: (q) => {
        const at = centreOf(q);
        const s = sizeOf(q);
        const d = sign(q);
        return { x: at.x + s.x * size.factor * d.x, y: at.y + s.y * size.factor * d.y };
      },
      write: (q, at) => {
        const from = centreOf(q);
        const d = sign(q);
        return patch(q, { [wKey]: clamp((at.x - from.x) / (d.x * size.factor), 0.01, 1), [hKey]: clamp((at.y - from.y) / (d.y * size.factor), 0.01, 1) });
      },
      reset: (q) => patch(q, { [wKey]: size.reset, [hKey]: size.reset }),
    },
  });
  return handles;
}

export function areaHandles(type: string, sub: string | undefined, p: Parameters): HandleDescriptor[] {
  return areaFields(type, sub).flatMap(([field, name]) => areaOf(p, field, name));
}
