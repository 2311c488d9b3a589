// The automation methods' argument readers: each answers the value or throws the text the
// agent reads.
import type { Json } from "../bridge";
import type { Params } from "./requests";

type Obj = { [key: string]: Json };

export function isObject(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function requiredText(params: Params, name: string): string {
  const value = params[name];
  if (typeof value !== "string" || value === "") throw `${name} must be a non-empty string`;
  return value;
}

export function optionalText(params: Params, name: string): string | undefined {
  const value = params[name];
  return typeof value === "string" && value !== "" ? value : undefined;
}

export function optionalNumber(params: Params, name: string): number | undefined {
  const value = params[name];
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export function requiredNumber(params: Params, name: string): number {
  const value = optionalNumber(params, name);
  if (value === undefined) throw `${name} must be a number`;
  return value;
}

export function textList(params: Params, name: string): string[] {
  const value = params[name];
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function requiredTextList(params: Params, name: string): string[] {
  const list = textList(params, name);
  if (list.length === 0) throw `${name} must be a non-empty string array`;
  return list;
}

export function objectArgument(params: Params, name: string): Obj {
  const value = params[name];
  if (!isObject(value)) throw `${name} must be an object`;
  return value;
}
