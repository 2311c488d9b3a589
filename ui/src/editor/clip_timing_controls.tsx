// The trim and timing of a layer's video clip: the frames it plays, where it starts on the timeline
// (or the fixed position it shows), looping, and whether the layer shows only while the clip plays.
// Each change is one step that also moves the layer's "Clip" region.
import type { Json } from "../bridge";
import { editClipLayer } from "../animation_actions";
import type { EffectItem } from "../document/tree";

const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

export function ClipTimingControls({ layer }: { layer: EffectItem }) {
  const p = layer.parameters;
  const frames = Math.max(1, Math.floor(num(p.frameCount, 1)));
  const trimIn = Math.min(frames - 1, Math.max(0, Math.floor(num(p.trimInFrame, 0))));
  const trimOut = Math.min(frames, Math.max(trimIn + 1, Math.floor(num(p.trimOutFrame, frames))));
  const positioned = p.videoTimeMode === "position";
  const fps = num(p.mediaFps, 0) > 0 ? num(p.mediaFps, 0) : 30;
  const set = (key: string, value: Json, label: string) =>
    editClipLayer(layer.id, { ...p, [key]: value }, `Changed ${layer.name}: ${label}`, key === "clipVisibilityLinked" && value === true ? "link" : "follow", `clip::${layer.id}::${key}`);
  // A typed number within its range; anything else leaves the field as it was.
  const field = (key: string, label: string, value: number, min: number, max: number, step: number) => {
    const id = `clip-${key}-${layer.id}`;
    return (
      <span class="clip-field">
        <label for={id}>{label}</label>
        <input id={id} data-testid={`clip-${key}`} type="number" min={min} max={max} step={step} value={value} onChange={(e) => {
          const n = Number((e.currentTarget as HTMLInputElement).value);
          if (Number.isFinite(n)) set(key, Math.min(max, Math.max(min, step === 1 ? Math.round(n) : n)), label);
        }} />
      </span>
    );
  };
  const toggle = (key: string, label: string) => (
    <label class="clip-field">
      <input type="checkbox" data-testid={`clip-${key}`} checked={p[key] === true} onChange={(e) => set(key, (e.currentTarget as HTMLInputElement).checked, label)} /> {label}
    </label>
  );
  return (
    <fieldset class="clip-timing" data-testid="clip-timing">
      <legend>Clip</legend>
      {field("trimInFrame", "Trim in", trimIn, 0, trimOut - 1, 1)}
      {field("trimOutFrame", "Trim out", trimOut, trimIn + 1, frames, 1)}
      <label class="clip-field">
        Time{" "}
        <select aria-label="Time" data-testid="clip-videoTimeMode" value={positioned ? "position" : "timeline"} onChange={(e) => set("videoTimeMode", (e.currentTarget as HTMLSelectElement).value, "Time")}>
          <option value="timeline">Timeline</option>
          <option value="position">Fixed position</option>
        </select>
      </label>
      {positioned ? field("videoPositionSec", "Position (s)", num(p.videoPositionSec, 0), 0, (trimOut - trimIn) / fps, 0.01) : field("timelineStartSec", "Start (s)", num(p.timelineStartSec, 0), 0, 86400, 0.01)}
      {toggle("videoLoop", "Loop")}
      {toggle("clipVisibilityLinked", "Show only while the clip plays")}
    </fieldset>
  );
}
