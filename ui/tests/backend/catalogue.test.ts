// The catalogue against the effect registry: every effect the page offers is one the backend
// renders, and every parameter key the page sends is one the effect's record reads (a key the
// backend ignored would be a setting the user loses). An entry declared ahead of its render is
// held to the same keys, and must lose its mark once the backend renders it.
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { EFFECTS, type EffectDefinition } from "../../src/effects/catalog";
import { PAGE_ONLY_KEYS } from "../../src/render/page_only_keys";

interface Declarations {
  families: { id: string; memberKey: string }[];
  effects: { family: string; id: string; rendered: boolean; keys: string[] }[];
}

function declarations(): Declarations {
  const tool = process.env.QV_EFFECT_DECLARATIONS_TOOL;
  if (!tool) throw new Error("QV_EFFECT_DECLARATIONS_TOOL names no program: run this check through ctest");
  return JSON.parse(execFileSync(tool, { encoding: "utf8" })) as Declarations;
}

const backend = declarations();

// The registry row a catalogue entry reaches: a family type names its member in the parameters.
function rowOf(effect: EffectDefinition) {
  const family = backend.families.find((f) => f.id === effect.type);
  if (!family) return { family, row: backend.effects.find((e) => e.family === "" && e.id === effect.type) };
  const member = effect.defaults()[family.memberKey];
  const id = family.memberKey === "mode" ? (member === "procedural" ? "procedural" : "") : member;
  // A member without a row of its own reaches the family's catch-all row (id empty), where it has one.
  const own = backend.effects.find((e) => e.family === family.id && e.id === id);
  return { family, row: own ?? backend.effects.find((e) => e.family === family.id && e.id === "") };
}

// What is wrong with an entry: no such effect, an effect not rendered (or rendered, for one
// marked as not yet), or keys not read.
function faults(effect: EffectDefinition): string[] {
  const { family, row } = rowOf(effect);
  if (!row) return [`${effect.id} is no effect of the backend`];
  if (effect.rendered === false && row.rendered) return [`${effect.id} is rendered by the backend: drop its mark`];
  if (effect.rendered !== false && !row.rendered) return [`${effect.id} is not rendered by the backend`];
  const read = new Set(row.keys);
  if (family) read.add(family.memberKey);
  const pageOnly = PAGE_ONLY_KEYS[effect.type] ?? [];
  const sent = [...Object.keys(effect.defaults()), ...effect.controls.map((c) => c.key)].filter((key) => !pageOnly.includes(key));
  return sent.filter((key) => !read.has(key)).map((key) => `${effect.id} sends "${key}", which its record does not read`);
}

describe("the catalogue against the effect registry", () => {
  it.each(EFFECTS.map((e) => [e.id, e] as const))("%s", (_, effect) => {
    expect(faults(effect)).toEqual([]);
  });

  it("names each fault", () => {
    const bitPlane = EFFECTS.find((e) => e.id === "data_corruption.bit_plane")!;
    const misspelt = { ...bitPlane, defaults: () => ({ ...bitPlane.defaults(), bitplaneMode: "slice" }) };
    const unknown = { ...bitPlane, id: "data_corruption.bit_planes", defaults: () => ({ effectType: "bit_planes" }) };
    const markedButRendered = { ...bitPlane, rendered: false as const };
    // Not rendered yet, still held to its record's keys.
    const liquify = EFFECTS.find((e) => e.id === "distortion.liquify")!;
    const unreadLiquify = { ...liquify, controls: [...liquify.controls, { key: "radiusUnits", label: "Unit", control: "switch" as const }] };
    expect([misspelt, unknown, markedButRendered, unreadLiquify].map(faults)).toEqual([
      ['data_corruption.bit_plane sends "bitplaneMode", which its record does not read'],
      ["data_corruption.bit_planes is no effect of the backend"],
      ["data_corruption.bit_plane is rendered by the backend: drop its mark"],
      ['distortion.liquify sends "radiusUnits", which its record does not read'],
    ]);
    // While the registry still knows effects it does not render, the page may not offer one.
    const waiting = backend.effects.find((e) => !e.rendered && e.family === "data_corruption");
    if (waiting) {
      const id = `data_corruption.${waiting.id}`;
      const unbuilt = { ...bitPlane, id, defaults: () => ({ effectType: waiting.id }) };
      expect(faults(unbuilt)).toEqual([`${id} is not rendered by the backend`]);
    }
  });
});
