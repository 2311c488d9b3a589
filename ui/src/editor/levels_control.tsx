// The levels record of image correction: the channel, the input black, gamma and white, and
// the output black and white, each changing the whole record at once.
import type { Json } from "../bridge";

type Levels = { [key: string]: Json };

const ROWS = [
  { field: "inBlack", label: "Input black", min: 0, max: 255, step: 1 },
  { field: "gamma", label: "Gamma", min: 0.1, max: 9.99, step: 0.01 },
  { field: "inWhite", label: "Input white", min: 0, max: 255, step: 1 },
  { field: "outBlack", label: "Output black", min: 0, max: 255, step: 1 },
  { field: "outWhite", label: "Output white", min: 0, max: 255, step: 1 },
] as const;

export function LevelsControl({ id, label, value, set }: { id: string; label: string; value: Json; set: (next: Json) => void }) {
  const levels: Levels = value && typeof value === "object" && !Array.isArray(value) ? (value as Levels) : {};
  const change = (field: string, next: Json) => set({ ...levels, [field]: next });
  return (
    <fieldset id={id} class="levels-control">
      <legend>{label}</legend>
      <label for={`${id}-channel`}>Channel</label>
      <select
        id={`${id}-channel`}
        value={String(levels.channel ?? "rgb")}
        onChange={(e) => change("channel", (e.currentTarget as HTMLSelectElement).value)}
      >
        <option value="rgb">RGB</option>
        <option value="r">Red</option>
        <option value="g">Green</option>
        <option value="b">Blue</option>
      </select>
      {ROWS.map((row) => (
        <>
          <label for={`${id}-${row.field}`}>
            {row.label} <span class="param-value">{String(levels[row.field] ?? "")}</span>
          </label>
          <input
            id={`${id}-${row.field}`}
            type="range"
            min={row.min}
            max={row.max}
            step={row.step}
            value={typeof levels[row.field] === "number" ? (levels[row.field] as number) : row.min}
            onInput={(e) => change(row.field, Number((e.currentTarget as HTMLInputElement).value))}
          />
        </>
      ))}
    </fieldset>
  );
}
