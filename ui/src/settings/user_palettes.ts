// The user's saved gradient palettes (saved by hand or extracted from a picture), kept in the
// webview's local storage. A control names one as "user:<id>".
import { atom } from "nanostores";

export const PALETTES_KEY = "quorvane-palette-presets";

export interface PaletteStop {
  position: number;
  color: string;
  alpha?: number;
  interp?: string;
}

export interface UserPalette {
  id: string;
  name: string;
  stops: PaletteStop[];
  extracted: boolean;
  createdAt: number;
}

type PaletteStorage = Pick<Storage, "getItem" | "setItem">;

const COLOR = /^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/;
const LAST_NUMBERED = 999;

// At least two stops, each with a position in 0..1 and a hexadecimal colour; kept sorted.
export function checkedStops(value: unknown): PaletteStop[] {
  if (!Array.isArray(value) || value.length < 2) throw "A palette needs at least 2 stops";
  const stops = value.map((s) => {
    const stop = s as Partial<PaletteStop> | null;
    if (!stop || typeof stop.position !== "number" || !(stop.position >= 0 && stop.position <= 1) || typeof stop.color !== "string" || !COLOR.test(stop.color)) {
      throw "Each palette stop needs a position from 0 to 1 and a colour #rrggbb or #rrggbbaa";
    }
    return { ...stop, position: stop.position, color: stop.color.toLowerCase() };
  });
  return stops.sort((a, b) => a.position - b.position);
}

// A taken name gets " 2", " 3" … up to 999, then the time.
export function uniquePaletteName(name: string, taken: readonly string[], now: number): string {
  const base = name.trim() || "Palette";
  if (!taken.includes(base)) return base;
  for (let n = 2; n <= LAST_NUMBERED; n++) if (!taken.includes(`${base} ${n}`)) return `${base} ${n}`;
  return `${base} ${now}`;
}

function readable(value: unknown): UserPalette | null {
  const p = value as Partial<UserPalette> | null;
  if (!p || typeof p.id !== "string" || typeof p.name !== "string") return null;
  try {
    return { id: p.id, name: p.name, stops: checkedStops(p.stops), extracted: p.extracted === true, createdAt: typeof p.createdAt === "number" ? p.createdAt : 0 };
  } catch {
    return null;
  }
}

export class UserPalettes {
  readonly $palettes = atom<readonly UserPalette[]>([]);

  constructor(
    private readonly storage: PaletteStorage | null = typeof localStorage === "undefined" ? null : localStorage,
    private readonly now: () => number = Date.now,
    private readonly random: () => number = Math.random,
  ) {
    // An unreadable list or entry is skipped rather than taking the others with it.
    let stored: unknown = [];
    try {
      stored = JSON.parse(storage?.getItem(PALETTES_KEY) ?? "[]");
    } catch {
      stored = [];
    }
    this.$palettes.set((Array.isArray(stored) ? stored : []).map(readable).filter((p): p is UserPalette => p !== null));
  }

  get palettes(): readonly UserPalette[] {
    return this.$palettes.get();
  }

  save(name: string, stops: unknown, extracted = false): UserPalette {
    const palette = { id: this.newId(), name: uniquePaletteName(name, this.palettes.map((p) => p.name), this.now()), stops: checkedStops(stops), extracted, createdAt: this.now() };
    this.store([...this.palettes, palette]);
    return palette;
  }

  update(id: string, updates: { name?: string; stops?: unknown }): UserPalette {
    const old = this.find(id);
    const others = this.palettes.filter((p) => p.id !== id).map((p) => p.name);
    const next = {
      ...old,
      ...(updates.name !== undefined ? { name: uniquePaletteName(updates.name, others, this.now()) } : {}),
      ...(updates.stops !== undefined ? { stops: checkedStops(updates.stops) } : {}),
    };
    this.store(this.palettes.map((p) => (p.id === id ? next : p)));
    return next;
  }

  remove(id: string): void {
    this.find(id);
    this.store(this.palettes.filter((p) => p.id !== id));
  }

  private find(id: string): UserPalette {
    const found = this.palettes.find((p) => p.id === id);
    if (!found) throw `Palette ${id} not found.`;
    return found;
  }

  // Two saves in one millisecond must not share an id.
  private newId(): string {
    for (;;) {
      const tail = Array.from({ length: 6 }, () => Math.floor(this.random() * 36).toString(36)).join("");
      const id = `pal_${this.now().toString(36)}_${tail}`;
      if (!this.palettes.some((p) => p.id === id)) return id;
    }
  }

  private store(list: readonly UserPalette[]): void {
    this.storage?.setItem(PALETTES_KEY, JSON.stringify(list));
    this.$palettes.set(list);
  }
}
