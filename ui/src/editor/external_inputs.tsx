// "External Inputs": a MIDI source and an OSC port, started and stopped here, the session's
// state, control switched on and off, and the document's mappings with their sources and
// statuses, each editable and removable; transport actions get mappings of their own.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { TRANSPORT_ACTIONS, type ControlBinding, type MidiSource, type TransportAction } from "../control_input/bindings";
import type { ControlEvent } from "../control_input/mapping";
import {
  $control,
  $learning,
  addTransportMapping,
  bindingLabel,
  bindingStatuses,
  cancelLearning,
  controlHint,
  controlPausedText,
  controlInput,
  deleteBinding,
  keepBinding,
  learnMidi,
  refreshMidiPorts,
  removeInputRegion,
  setControlEnabled,
  startControlInput,
  STATUS_TEXTS,
  stopControlInput,
} from "../control_actions";
import { regionsOf, type PresetInstance } from "../animation/preset_regions";
import type { AnimationProject } from "../animation/records";
import { isInputRegion, type OscInput } from "../control_input/regions";
import { services } from "../services";
import { placeOf, placesIn, usePlacesLog } from "./logged_places";

const log = createLogger("quorvane::ui::control-input");
const STATE_LABELS = { stopped: "Off", starting: "Starting…", running: "Listening", error: "Error" } as const;

function midiText(m: MidiSource | undefined): string | null {
  return m ? `MIDI ch ${m.channel} · ${m.message === "cc" ? "CC" : "note"} ${m.number} · ${m.mode}` : null;
}

const eventText = (e: ControlEvent) => (e.kind === "osc" ? `${e.address} ${e.value}` : `MIDI ch ${e.channel} · ${e.message === "cc" ? "CC" : "note"} ${e.number} = ${e.value}`);

function ranged(b: ControlBinding): boolean {
  return b.target.kind === "parameter" && b.target.parameterPath !== "enabled";
}

// A mapping's MIDI mode choices: faders and encoders for ranges, buttons and switches otherwise.
function modeChange(b: ControlBinding, mode: string): ControlBinding {
  const midi = b.midi!;
  const { sensitivity: _s, ...rest } = midi;
  return { ...b, midi: mode === "relative" ? { ...rest, mode, sensitivity: midi.sensitivity ?? 0.01 } : { ...rest, mode: mode as typeof midi.mode } };
}

function BindingRow({ binding: b, status }: { binding: ControlBinding; status: string }) {
  const learning = useStore($learning);
  const waiting = learning?.key === b.id;
  const midi = midiText(b.midi);
  const modes = ranged(b) ? ["absolute", "relative"] : ["button", "switch"];
  return (
    <li class="control-binding" data-binding={b.id}>
      <div class="control-binding-head">
        <input type="checkbox" checked={b.enabled} title="Mapping on" data-binding-enabled={b.id} onChange={(e) => keepBinding({ ...b, enabled: (e.currentTarget as HTMLInputElement).checked })} />
        <span class="control-binding-label">{bindingLabel(b)}</span>
        <button type="button" data-binding-remove={b.id} title="Remove mapping" onClick={() => deleteBinding(b.id)}>
          ×
        </button>
      </div>
      <div class="control-binding-sources">
        {b.osc && <code>{b.osc.address}</code>}
        {midi && <code>{midi}</code>}
        {b.midi && (
          <select value={b.midi.mode} title="MIDI mode" onChange={(e) => keepBinding(modeChange(b, (e.currentTarget as HTMLSelectElement).value))}>
            {modes.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        )}
        {b.range && b.target.kind === "parameter" && (
          <label>
            <input type="checkbox" checked={b.range.invert} onChange={(e) => keepBinding({ ...b, range: { ...b.range!, invert: (e.currentTarget as HTMLInputElement).checked } })} />
            Invert
          </label>
        )}
        <button type="button" data-binding-learn={b.id} aria-pressed={waiting} onClick={() => (waiting ? cancelLearning() : learnMidi(b.id))}>
          {waiting ? "Cancel" : "Learn MIDI"}
        </button>
      </div>
      <p class={`control-binding-status status-${status}`}>{waiting ? (ranged(b) ? "Move one fader or knob now…" : "Press a MIDI button now…") : STATUS_TEXTS[status as keyof typeof STATUS_TEXTS]}</p>
    </li>
  );
}

// An input region: the parameter it drives in Live mode, its source, and Remove.
function RegionRow({ region, project }: { region: PresetInstance; project: AnimationProject }) {
  const track = project.tracks.find((t) => t.id === region.trackId);
  if (!track) return null;
  const midi = region.presetType === "midi-input";
  const input = (midi ? region.midiInput : region.oscInput) as { source: MidiSource | OscInput } | undefined;
  const label = bindingLabel({ id: region.id, enabled: true, target: { kind: "parameter", effectId: track.effectId, parameterPath: track.parameterPath } });
  const source = midi ? midiText(input?.source as MidiSource | undefined) : (input?.source as OscInput | undefined)?.address;
  return (
    <li class="control-binding" data-input-region={region.id}>
      <div class="control-binding-head">
        <span class="control-binding-label">
          {label} · {midi ? "MIDI input" : "OSC input"}
        </span>
        <button type="button" title="Remove input region" onClick={() => removeInputRegion(region.id)}>
          ×
        </button>
      </div>
      {source && <code>{source}</code>}
    </li>
  );
}

export function ExternalInputs() {
  const state = useStore(controlInput.$state);
  const error = useStore(controlInput.$error);
  const snapshot = useStore(controlInput.$snapshot);
  const ports = useStore(controlInput.$ports);
  const control = useStore($control);
  useStore($learning);
  useStore(services.$dialog);
  const doc = useStore(services.editor.$document);
  useStore(services.timeline.$previewMode);
  const bindings = doc.controlBindings ?? [];
  const inputRegions = doc.animation ? regionsOf(doc.animation).filter(isInputRegion) : [];
  const events = useStore(controlInput.$events);
  const [port, setPort] = useState(doc.controlInput?.oscPort ?? 9000);
  const [osc, setOsc] = useState(true);
  const [midiPort, setMidiPort] = useState<string | null>(null);
  const [action, setAction] = useState<TransportAction>("playPause");
  const toggle = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const refresh = useRef<HTMLButtonElement>(null);
  const enable = useRef<HTMLInputElement>(null);
  const section = useRef<HTMLElement>(null);
  const running = state === "running" || state === "starting";
  // The sources as the panel opens; Refresh lists them again.
  useEffect(() => void controlInput.refreshPorts().catch(() => undefined), []);
  const statuses = bindingStatuses();
  const paused = controlPausedText();
  // Where the controls are, for the logs that end-to-end tests read.
  usePlacesLog(
    section,
    () =>
      log.debug("external inputs", {
        state,
        port,
        midiPort,
        control,
        portField: field.current && placeOf(field.current),
        start: toggle.current && placeOf(toggle.current),
        refresh: refresh.current && placeOf(refresh.current),
        enable: enable.current && placeOf(enable.current),
        ports: placesIn(section.current, "midi-port"),
        learn: placesIn(section.current, "binding-learn"),
        statuses: Object.fromEntries(statuses),
      }),
    // The document's own list (not `bindings`, a new empty one on every render without mappings).
    [state, port, midiPort, control, ports, doc.controlBindings, [...statuses.values()].join(), paused],
  );
  const hint = control === "off" ? controlHint() : null;
  return (
    <section class="property-group external-inputs" data-testid="external-inputs" ref={section}>
      <h3>External Inputs</h3>
      <label>
        <input type="checkbox" checked={osc} disabled={running} onChange={(e) => setOsc((e.currentTarget as HTMLInputElement).checked)} />
        OSC port
        <input ref={field} type="number" min={1} max={65535} value={port} disabled={running || !osc} onChange={(e) => setPort(Number((e.currentTarget as HTMLInputElement).value))} />
      </label>
      <button
        type="button"
        ref={toggle}
        data-testid="osc-toggle"
        onClick={() => (running ? stopControlInput() : void startControlInput({ ...(midiPort ? { midiPortId: midiPort } : {}), ...(osc ? { oscPort: port } : {}) }))}
      >
        {running ? "Stop input" : "Start input"}
      </button>
      <p class={`input-status status-${state}`}>
        {STATE_LABELS[state]}
        {error ? ` · ${error}` : ""}
        {snapshot && snapshot.rejectedPackets > 0 ? ` · ${snapshot.rejectedPackets} unsupported OSC packets ignored` : ""}
      </p>
      <fieldset class="midi-ports" disabled={running}>
        <legend>
          MIDI input
          <button type="button" ref={refresh} onClick={() => void refreshMidiPorts()}>
            Refresh
          </button>
        </legend>
        {[{ id: null, name: "None" }, ...ports].map((p) => (
          <button type="button" key={p.id ?? ""} class="midi-port" data-midi-port={p.name} aria-pressed={midiPort === p.id} onClick={() => setMidiPort(p.id)}>
            {p.name}
          </button>
        ))}
      </fieldset>
      <label title={hint ?? undefined}>
        <input ref={enable} type="checkbox" checked={control !== "off"} disabled={control === "off" && hint !== null} onChange={(e) => void setControlEnabled((e.currentTarget as HTMLInputElement).checked)} />
        Enable control
      </label>
      {hint && <p class="control-hint">{hint}</p>}
      {paused && <p class="control-hint">{paused}</p>}
      {bindings.length > 0 && (
        <ul class="control-bindings">
          {bindings.map((b) => (
            <BindingRow key={b.id} binding={b} status={statuses.get(b.id) ?? "disabled"} />
          ))}
        </ul>
      )}
      {inputRegions.length > 0 && doc.animation && (
        <>
          <h4>Live input regions</h4>
          <ul class="control-bindings">
            {inputRegions.map((r) => (
              <RegionRow key={r.id} region={r} project={doc.animation!} />
            ))}
          </ul>
        </>
      )}
      {events.length > 0 && <p class="control-hint">Last: {eventText(events[events.length - 1].event)}</p>}
      <div class="transport-mapping">
        <select value={action} onChange={(e) => setAction((e.currentTarget as HTMLSelectElement).value as TransportAction)}>
          {TRANSPORT_ACTIONS.map((a) => (
            <option key={a.value} value={a.value}>
              Playback · {a.label}
            </option>
          ))}
        </select>
        <button type="button" onClick={() => addTransportMapping(action)}>
          Map
        </button>
      </div>
    </section>
  );
}
