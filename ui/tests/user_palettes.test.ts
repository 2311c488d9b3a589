// The saved palettes: kept across a reload in local storage, names made unique, stops checked
// and sorted, and a damaged entry skipped without losing the others.
import { describe, expect, it } from "vitest";
import { PALETTES_KEY, uniquePaletteName, UserPalettes } from "../src/settings/user_palettes";

function memory(initial?: string) {
  const data = new Map<string, string>(initial === undefined ? [] : [[PALETTES_KEY, initial]]);
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
}
const stops = [{ position: 1, color: "#FFFFFF" }, { position: 0, color: "#000000", alpha: 1 }];

describe("saved palettes", () => {
  it("saves with a fresh id and a unique name, and reads them back after a reload", () => {
    const storage = memory();
    const draws = [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0];
    const store = new UserPalettes(storage, () => 46656, () => draws.shift() ?? 0);
    const a = store.save("", stops);
    const b = store.save("Palette", stops, true);
    // The second save in the same millisecond drew the same id and drew again.
    expect([a.id, b.id, a.name, b.name, b.extracted]).toEqual(["pal_1000_iiiiii", "pal_1000_000000", "Palette", "Palette 2", true]);
    expect(a.stops.map((s) => s.color)).toEqual(["#000000", "#ffffff"]); // sorted, lower-cased
    const again = new UserPalettes(storage);
    expect(again.palettes).toEqual(store.palettes);
    again.update(a.id, { name: "Palette 2" });
    expect(again.palettes.map((p) => p.name)).toEqual(["Palette 2 2", "Palette 2"]); // a taken name is numbered
    again.remove(b.id);
    expect(new UserPalettes(storage).palettes.map((p) => p.id)).toEqual([a.id]);
  });

  it("numbers a taken name up to 999, then uses the time", () => {
    const taken = ["Warm", ...Array.from({ length: 998 }, (_, i) => `Warm ${i + 2}`)];
    expect(uniquePaletteName("Warm", taken.slice(0, 3), 7)).toBe("Warm 4");
    expect(uniquePaletteName(" Warm ", taken, 7)).toBe("Warm 7");
  });

  it.each<[string, unknown]>([
    ["one stop", [{ position: 0, color: "#000000" }]],
    ["a position outside 0..1", [{ position: 0, color: "#000000" }, { position: 1.5, color: "#ffffff" }]],
    ["a colour that is not hexadecimal", [{ position: 0, color: "red" }, { position: 1, color: "#ffffff" }]],
  ])("refuses %s and keeps what it had", (_, bad) => {
    const store = new UserPalettes(memory());
    const kept = store.save("Keep", stops);
    expect(() => store.save("Bad", bad)).toThrow();
    expect(() => store.update(kept.id, { stops: bad })).toThrow();
    expect(store.palettes).toEqual([kept]);
  });

  it("skips a damaged entry or list instead of losing the rest", () => {
    const good = { id: "pal_1_aaaaaa", name: "Good", stops, extracted: false, createdAt: 1 };
    expect(new UserPalettes(memory(JSON.stringify([good, { id: 3 }, { ...good, id: "x", stops: [] }]))).palettes.map((p) => p.id)).toEqual(["pal_1_aaaaaa"]);
    expect(new UserPalettes(memory("{not json")).palettes).toEqual([]);
    expect(() => new UserPalettes(memory()).remove("pal_none")).toThrow("Palette pal_none not found.");
  });
});
