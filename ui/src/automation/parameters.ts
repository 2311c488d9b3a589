// An agent's parameter patch, checked against the effect's own parameters before it reaches the
// stack, and the schema an agent reads those parameters from. The ranges and options are the
// page entry's: the same ones its panel offers.
import type { Json } from "../bridge";
import { EFFECTS, parameterMetadata, type EffectDefinition } from "../effects/catalog";

export const MAX_PATCH_VALUES = 2048;
const FORBIDDEN_KEYS = new Set(["__proto__", "constructor", "prototype"]);

type Obj = { [key: string]: Json };

function isObject(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function kindOf(value: unknown): string {
  return Array.isArray(value) ? "array" : typeof value;
}

// The values an option key may take: the select control's options (a gradient palette's built-in
// ones and "custom"), and for `effectType` the sub-effects the type has entries for.
export function optionValues(effect: EffectDefinition, path: string): string[] | undefined {
  if (path === "effectType") {
    const subs = EFFECTS.filter((e) => e.type === effect.type && e.id.includes(".")).map((e) => e.id.split(".")[1]);
    return subs.length > 0 ? [...new Set(subs)] : undefined;
  }
  const control = effect.controls.find((c) => c.key === path);
  return control?.control === "select" || control?.control === "gradientPalette" ? control.options.map((o) => o.value) : undefined;
}

// Throws the first fault's text; nothing of the patch is applied by this check.
export function validateParameterPatch(effect: EffectDefinition, current: Obj, patch: Obj, prefix = ""): void {
  for (const [key, value] of Object.entries(patch)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (FORBIDDEN_KEYS.has(key) || !Object.prototype.hasOwnProperty.call(current, key)) throw `Unknown parameter ${path}; read effect details first`;
    const now = current[key];
    if (key.endsWith("Unit") && value !== "%" && value !== "px") throw `Unknown unit for ${path}`;
    if (Array.isArray(value) && value.length > MAX_PATCH_VALUES) throw `Too many values for ${path}`;
    if (value === null) {
      if (now !== null) throw `${path} cannot be null`;
      continue;
    }
    if (now !== null && kindOf(now) !== kindOf(value)) throw `Invalid type for ${path}`;
    if (isObject(value) && isObject(now)) {
      validateParameterPatch(effect, now, value, path);
      continue;
    }
    if (typeof value === "number") {
      const range = parameterMetadata(effect, path);
      const outside =
        !Number.isFinite(value) ||
        (range?.min !== undefined && value < range.min) ||
        (range?.max !== undefined && value > range.max) ||
        (range?.discrete === true && !Number.isInteger(value));
      if (outside) throw `Value outside the supported range for ${path}`;
    }
    if (key === "effectType" || effect.type === "pixel_sort") {
      const options = optionValues(effect, path);
      if (options && !options.includes(value as string)) throw `Unknown option for ${path}`;
    }
  }
}

// A closed object schema of the defaults, with the registered ranges and options.
export function buildParameterSchema(effect: EffectDefinition, defaults: Obj = effect.defaults(), prefix = ""): Obj {
  const properties: Obj = {};
  for (const [key, value] of Object.entries(defaults)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (isObject(value)) {
      properties[key] = buildParameterSchema(effect, value, path);
      continue;
    }
    const range = typeof value === "number" ? parameterMetadata(effect, path) : undefined;
    const entry: Obj = {};
    if (value !== null) entry.type = Array.isArray(value) ? "array" : range?.discrete ? "integer" : typeof value;
    entry.default = value;
    if (range?.min !== undefined) entry.minimum = range.min;
    if (range?.max !== undefined) entry.maximum = range.max;
    if (range?.step !== undefined) entry["x-step"] = range.step;
    const options = key === "effectType" || effect.type === "pixel_sort" ? optionValues(effect, path) : undefined;
    if (key.endsWith("Unit")) entry.enum = ["%", "px"];
    else if (options) entry.enum = options;
    if (Array.isArray(value)) entry.maxItems = MAX_PATCH_VALUES;
    properties[key] = entry;
  }
  return { type: "object", additionalProperties: false, properties };
}
