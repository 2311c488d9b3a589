// The selected layer's parameters, one control per declared parameter of its effect, generated
// from the declarations: sliders (lengths with their unit), selects, switches, colours, the
// LUT's file, texts, font families and gradient palettes. A control hidden by `visibleWhen` is not shown.
import { useStore } from "@nanostores/preact";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { changeUnit, keyframeParameter } from "../animation_actions";
import { addAudioDriver } from "../audio_actions";
import { AudioDriverPanel } from "./audio_driver_panel";
import { $learning, cancelLearning, controlInput, learnControl, mapToOsc, parameterMenuEntries } from "../control_actions";
import { CHANNELS } from "../animation/sampling";
import { CHANNEL_NAMES, parameterTarget } from "../control_input/targets";
import type { MenuEntry } from "./row_menu";
import { RowMenu, type OpenMenu } from "./row_menu_view";
import { findTrack } from "../animation/track_ops";
import { createLogger, type Json } from "../bridge";
import type { EffectItem } from "../document/tree";
import { controlVisible, type ParameterControl } from "../effects/catalog";
import type { LengthUnit } from "../effects/parameters";
import { CurvesControl } from "./curves_control";
import { FontFamilyControl } from "./font_family_control";
import { GradientPaletteControl } from "./gradient_palette_control";
import { LevelsControl } from "./levels_control";
import { placesIn, usePlacesLog } from "./logged_places";
import { LutFileControl } from "./lut_file_control";
import { services } from "../services";

type Change = (layerId: string, key: string, value: Json) => void;
type Submit = (key: string, text: string) => void;

// ◆ beside an animatable control in a video mode: a keyframe at the playhead with the value shown.
function KeyframeButton({ layer, control }: { layer: EffectItem; control: ParameterControl }) {
  const mode = useStore(services.timeline.$previewMode);
  const project = useStore(services.editor.$document).animation;
  if (mode === "still" || project === null) return null;
  const keyed = findTrack(project, layer.id, control.key) !== undefined;
  return (
    <button
      type="button"
      class={`keyframe-button${keyed ? " keyed" : ""}`}
      data-testid="keyframe-button"
      data-keyframe-param={control.key}
      title={`Add keyframe for ${control.label}`}
      aria-label={`Add keyframe for ${control.label}`}
      onClick={(e) => {
        e.preventDefault();
        keyframeParameter(layer.id, control.key, layer.parameters[control.key] ?? null);
      }}
    >
      ◆
    </button>
  );
}

// ♪ beside a slider once the document's audio is analysed, or has a live input: a driver from
// the playhead (the beat of a file, the level of a live input).
function AudioDriverButton({ layer, control, range }: { layer: EffectItem; control: ParameterControl; range: { min: number; max: number; step?: number } }) {
  const mode = useStore(services.timeline.$previewMode);
  const project = useStore(services.editor.$document).animation;
  const source = useStore(services.audio.$source);
  if (mode === "still" || project === null || !source || (source.kind !== "live" && source.status !== "ready")) return null;
  const value = layer.parameters[control.key];
  const what = source.kind === "live" ? "the live input's level" : "the beat";
  return (
    <button
      type="button"
      class="audio-driver-button"
      data-testid="audio-driver-button"
      data-driver-param={control.key}
      title={`Drive ${control.label} from ${what}`}
      aria-label={`Drive ${control.label} from ${what}`}
      onClick={(e) => {
        e.preventDefault();
        addAudioDriver(layer.id, control.key, typeof value === "number" ? value : range.min, { min: range.min, max: range.max }, range.step);
      }}
    >
      ♪
    </button>
  );
}

// OSC and Learn beside a slider while input runs: map the slider to an address of its own, or
// to whatever control moves next.
function OscMapButton({ layer, control }: { layer: EffectItem; control: ParameterControl }) {
  const running = useStore(controlInput.$state) === "running";
  const learning = useStore($learning)?.key === `${layer.id}::${control.key}`;
  if (!running) return null;
  return (
    <>
      <button type="button" class="osc-map-button" data-osc-param={control.key} title={`Map ${control.label} to OSC`} aria-label={`Map ${control.label} to OSC`} onClick={() => mapToOsc(layer.id, control.key)}>
        OSC
      </button>
      <button type="button" class="osc-map-button" data-learn-param={control.key} aria-pressed={learning} title={learning ? "Move one fader or knob now…" : `Learn ${control.label} from a controller`} onClick={() => (learning ? cancelLearning() : learnControl(layer.id, control.key))}>
        {learning ? "Cancel" : "Learn"}
      </button>
    </>
  );
}

// A colour maps channel by channel while input runs: one button in its label opens OSC and Learn
// for each channel it has, so the panel's layout stays as it is.
function ColourChannelMaps({ layer, control }: { layer: EffectItem; control: ParameterControl }) {
  const running = useStore(controlInput.$state) === "running";
  const learning = useStore($learning)?.key;
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  if (!running) return null;
  const entries = (): MenuEntry[] =>
    Object.entries(CHANNELS)
      .filter(([key]) => parameterTarget([layer], layer.id, `${control.key}.${key}`))
      .flatMap(([key, at]) => {
        const path = `${control.key}.${key}`;
        const name = CHANNEL_NAMES[at];
        return [
          { label: `Map ${name} to OSC`, run: () => mapToOsc(layer.id, path) },
          learning === `${layer.id}::${path}` ? { label: "Cancel MIDI Learn", run: cancelLearning } : { label: `Learn ${name} from a controller`, run: () => learnControl(layer.id, path) },
        ];
      });
  return (
    <>
      {menu && <RowMenu menu={menu} close={() => setMenu(null)} />}
      <button type="button" class="osc-map-button" data-channel-map={control.key} title={`Map a channel of ${control.label}`} onClick={(e) => setMenu({ x: e.clientX, y: e.clientY, entries: entries() })}>
        Channels
      </button>
    </>
  );
}

function visible(layer: EffectItem, control: ParameterControl): boolean {
  return controlVisible(layer.parameters, control);
}

// As many decimals as the active range's step has: whole-pixel lengths read as whole numbers
// even after a conversion from "%". A value the layer lacks shows as a dash, never as text.
function shownNumber(value: Json | undefined, step: number): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "–";
  const decimals = Math.min(4, (String(step).split(".")[1] ?? "").length);
  return value.toFixed(decimals);
}

function Slider({ layer, control, onChange }: { layer: EffectItem; control: ParameterControl & { control: "slider" }; onChange: Change }) {
  const id = `param-${layer.id}-${control.key}`;
  const value = layer.parameters[control.key];
  const unitKey = control.unit?.key ?? `${control.key}Unit`;
  const unit = (layer.parameters[unitKey] as LengthUnit | undefined) ?? control.unit?.defaultUnit;
  const range = unit === "px" && control.unit?.pxRange ? control.unit.pxRange : control;
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const openMenu = (e: MouseEvent) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, entries: parameterMenuEntries(layer.id, control.key) });
  };
  return (
    <>
      {menu && <RowMenu menu={menu} close={() => setMenu(null)} />}
      <label for={id} onContextMenu={openMenu}>
        {control.label} <span class="param-value">{shownNumber(value, range.step)}</span>
        <KeyframeButton layer={layer} control={control} />
        <AudioDriverButton layer={layer} control={control} range={range} />
        <OscMapButton layer={layer} control={control} />
      </label>
      <div class="param-slider" onContextMenu={openMenu}>
        <input
          id={id}
          type="range"
          data-param={control.key}
          min={range.min}
          max={range.max}
          step={range.step}
          value={typeof value === "number" ? value : range.min}
          onInput={(e) => onChange(layer.id, control.key, Number((e.currentTarget as HTMLInputElement).value))}
        />
        {control.unit && (
          <select
            class="param-unit"
            aria-label={`${control.label} unit`}
            value={unit}
            onChange={(e) => {
              const next = (e.currentTarget as HTMLSelectElement).value as LengthUnit;
              changeUnit(layer.id, control.key, next, control.unit!.basis, control.unit!.defaultUnit, unitKey);
            }}
          >
            <option value="%">%</option>
            <option value="px">px</option>
          </select>
        )}
      </div>
      <AudioDriverPanel layerId={layer.id} paramKey={control.key} />
    </>
  );
}

function Control({ layer, control, onChange, onSubmit }: { layer: EffectItem; control: ParameterControl; onChange: Change; onSubmit?: Submit }) {
  const value: Json = layer.parameters[control.key] ?? null;
  const id = `param-${layer.id}-${control.key}`;
  switch (control.control) {
    case "select":
      return (
        <>
          <label for={id}>
            {control.label}
            <KeyframeButton layer={layer} control={control} />
            {parameterTarget([layer], layer.id, control.key) && <OscMapButton layer={layer} control={control} />}
          </label>
          <select id={id} data-param={control.key} value={String(value)} onChange={(e) => onChange(layer.id, control.key, (e.currentTarget as HTMLSelectElement).value)}>
            {control.options.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </>
      );
    case "switch":
      return (
        <>
          <label for={id}>
            {control.label}
            <KeyframeButton layer={layer} control={control} />
          </label>
          <input id={id} type="checkbox" data-param={control.key} checked={value === true} onChange={(e) => onChange(layer.id, control.key, (e.currentTarget as HTMLInputElement).checked)} />
        </>
      );
    case "color":
      return (
        <>
          <label for={id}>
            {control.label}
            <KeyframeButton layer={layer} control={control} />
            <ColourChannelMaps layer={layer} control={control} />
          </label>
          <input id={id} type="color" data-param={control.key} value={typeof value === "string" ? value.slice(0, 7) : "#000000"} onInput={(e) => onChange(layer.id, control.key, (e.currentTarget as HTMLInputElement).value)} />
        </>
      );
    case "slider":
      return <Slider layer={layer} control={control} onChange={onChange} />;
    case "levels":
    case "curves": {
      const Editor = control.control === "levels" ? LevelsControl : CurvesControl;
      return <Editor id={id} label={control.label} value={value ?? null} set={(next) => onChange(layer.id, control.key, next)} />;
    }
    case "lutFile":
      return <LutFileControl id={id} layer={layer} />;
    case "textArea":
      return (
        <>
          <label for={id}>{control.label}</label>
          <TextArea id={id} param={control.key} value={typeof value === "string" ? value : ""} saveAfterMs={control.saveAfterMs} save={(text) => onChange(layer.id, control.key, text)} submit={onSubmit && ((text) => onSubmit(control.key, text))} />
        </>
      );
    case "gradientPalette":
      return <GradientPaletteControl id={id} layer={layer} paletteKey={control.key} label={control.label} builtIns={control.options} />;
    case "fontFamily":
      return <FontFamilyControl id={id} label={control.label} value={typeof value === "string" ? value : ""} set={(family) => onChange(layer.id, control.key, family)} />;
  }
}

// Saves on every input, or once typing has paused for `saveAfterMs` (and on leaving the field).
// Enter submits the text when the panel takes a submission (Shift+Enter still breaks the line).
function TextArea({ id, param, value, saveAfterMs, save, submit }: { id: string; param: string; value: string; saveAfterMs?: number; save: (text: string) => void; submit?: (text: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const pending = useRef<{ text: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const flush = () => {
    const p = pending.current;
    if (!p) return;
    clearTimeout(p.timer);
    pending.current = null;
    setDraft(null);
    save(p.text);
  };
  useEffect(() => () => void (pending.current && clearTimeout(pending.current.timer)), []);
  const input = (text: string) => {
    if (!saveAfterMs) return save(text);
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = { text, timer: setTimeout(flush, saveAfterMs) };
    setDraft(text);
  };
  return <textarea id={id} data-param={param} rows={3} value={draft ?? value} onInput={(e) => input((e.currentTarget as HTMLTextAreaElement).value)} onBlur={flush} onKeyDown={(e) => {
    if (!submit || e.key !== "Enter" || e.shiftKey) return;
    e.preventDefault();
    const text = (e.currentTarget as HTMLTextAreaElement).value;
    flush();
    submit(text);
  }} />;
}

const log = createLogger("quorvane::ui::panel");

// A section of a layer's controls, headed by the layer's name unless a panel names its sections.
export function ParameterControls({ layer, controls, onChange, onSubmit, title, children }: { layer: EffectItem; controls: readonly ParameterControl[]; onChange: Change; onSubmit?: Submit; title?: string; children?: ComponentChildren }) {
  const panel = useRef<HTMLElement>(null);
  const animating = useStore(services.timeline.$previewMode) !== "still";
  const audioReady = useStore(services.audio.$source)?.status === "ready";
  const oscRunning = useStore(controlInput.$state) === "running";
  // Where each control is on screen, for the logs that end-to-end tests read.
  usePlacesLog(
    panel,
    () => {
      const root = panel.current;
      log.debug("panel controls", {
        layerId: layer.id,
        controls: placesIn(root, "param"),
        keyframeButtons: placesIn(root, "keyframe-param"),
        driverButtons: placesIn(root, "driver-param"),
        oscButtons: placesIn(root, "osc-param"),
        learnButtons: placesIn(root, "learn-param"),
      });
    },
    [layer.id, animating, audioReady, oscRunning],
  );
  return (
    <section class="property-group effect-panel" data-testid="layer-parameters" ref={panel}>
      <h3>{title ?? layer.name}</h3>
      <div class="parameter-rows">
        {controls.filter((control) => visible(layer, control)).map((control) => (
          <Control key={control.key} layer={layer} control={control} onChange={onChange} onSubmit={onSubmit} />
        ))}
      </div>
      {children}
    </section>
  );
}
