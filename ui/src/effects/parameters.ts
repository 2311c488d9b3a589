// Parameter declarations read the same way everywhere: completing a loaded layer's parameters
// from its defaults, converting a length between its units, finding a parameter's range.
import type { Json } from "../bridge";

export type LengthUnit = "%" | "px";
export type UnitBasis = "min" | "width" | "height" | "diagonal";

export interface ParameterMetadata {
  min?: number;
  max?: number;
  step?: number;
  precision?: number;
  discrete?: boolean;
  keyframeAllowsOverflow?: boolean;
}

// Entries by key or dotted path; a level may nest (the elements of a list share one table).
export interface ParameterMetadataTable {
  readonly [path: string]: ParameterMetadata | ParameterMetadataTable;
}

type Params = { readonly [key: string]: Json };

// Stored values win; every key the defaults have and the layer lacks is filled in.
export function completeParameters(defaults: Params, stored: Params): { [key: string]: Json } {
  return { ...defaults, ...stored };
}

export function basisLength(basis: UnitBasis, width: number, height: number): number {
  switch (basis) {
    case "min":
      return Math.min(width, height);
    case "width":
      return width;
    case "height":
      return height;
    case "diagonal":
      return Math.sqrt(width * width + height * height);
  }
}

// "%" of the basis length to pixels and back; equal units or an empty canvas change nothing.
export function convertUnitValue(
  value: number,
  from: LengthUnit,
  to: LengthUnit,
  basis: UnitBasis,
  canvas: { width: number; height: number },
): number {
  const length = basisLength(basis, canvas.width, canvas.height);
  if (from === to || !(length > 0)) return value;
  return from === "%" ? (value * length) / 100 : (value * 100) / length;
}

const METADATA_KEYS = ["min", "max", "step", "precision", "keyframeAllowsOverflow", "discrete"];

function isMetadata(value: unknown): value is ParameterMetadata {
  return typeof value === "object" && value !== null && METADATA_KEYS.some((key) => key in value);
}

// Walks a dotted path through nested declarations. At each level the rest of the path is tried
// as one key first ("transform" may hold "translate.x"); an array index the level does not hold
// is skipped, since elements share one entry.
export function parameterMetadataFor(metadata: { readonly [key: string]: unknown } | undefined, path: string): ParameterMetadata | undefined {
  let level: unknown = metadata;
  const segments = path.split(".");
  for (let i = 0; i < segments.length; i++) {
    if (typeof level !== "object" || level === null) return undefined;
    const table = level as { [key: string]: unknown };
    const rest = segments.slice(i).join(".");
    if (isMetadata(table[rest])) return table[rest] as ParameterMetadata;
    const segment = segments[i];
    if (segment in table) level = table[segment];
    else if (!/^\d+$/.test(segment)) return undefined;
  }
  return isMetadata(level) ? level : undefined;
}
