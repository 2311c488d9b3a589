// The audio panel: the source's inputs as rows (name, gain, mute, remove), its status and
// music category, and an audio driver's controls, one per declared parameter of its type.
// The panel only reads what it is given and reports edits; the caller records them.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef } from "preact/hooks";
import { placeOf, usePlacesLog } from "./logged_places";
import { createLogger, invoke } from "../bridge";
import type { AudioAnalysis } from "../audio/analysis_service";
import { liveInputControl, takeRecorder, togglePreview } from "../audio_actions";
import { services } from "../services";
import { inputName, MUSIC_CATEGORIES, SYSTEM_AUDIO, type AudioSource, type InputChanges, type MusicCategory } from "../audio/audio_source";
import { AUDIO_DRIVER_TYPES, type AudioDriverType, type DriverParamSpec } from "../audio/drivers";

const STATUS_LABELS: Record<AudioSource["status"], string> = {
  idle: "Idle",
  monitoring: "Listening",
  analyzing: "Analyzing…",
  ready: "Ready",
  missing: "Audio file missing",
  error: "Error",
};

export interface AudioPanelProps {
  source: AudioSource | null;
  onInputChange: (id: string, changes: InputChanges) => void;
  onRemoveInput: (id: string) => void;
  onCategory: (category: MusicCategory) => void;
  onPreview?: (id: string) => void;
}

export function AudioPanel({ source, onInputChange, onRemoveInput, onCategory, onPreview }: AudioPanelProps) {
  if (!source) return <p class="empty-hint">No audio. Add an audio file or a live input.</p>;
  return (
    <section class="audio-panel">
      <p class={`audio-status status-${source.status}`}>{STATUS_LABELS[source.status]}</p>
      <ul class="audio-inputs">
        {source.inputs.map((input) => (
          <li key={input.id} data-input={input.id} class={input.muted ? "muted" : ""}>
            <span class="audio-input-name">{inputName(input)}</span>
            <input
              type="range"
              aria-label={`Gain of ${inputName(input)}`}
              min={0}
              max={1}
              step={0.01}
              value={input.gain}
              onInput={(e) => onInputChange(input.id, { gain: Number((e.currentTarget as HTMLInputElement).value) })}
            />
            <button type="button" aria-pressed={input.muted} onClick={() => onInputChange(input.id, { muted: !input.muted })}>
              {input.muted ? "Unmute" : "Mute"}
            </button>
            {onPreview && input.kind !== "live" && (
              <button type="button" class="preview" onClick={() => onPreview(input.id)}>
                Preview
              </button>
            )}
            <button type="button" class="remove" onClick={() => onRemoveInput(input.id)}>
              Remove
            </button>
          </li>
        ))}
      </ul>
      <label>
        Music
        <select value={source.musicCategory} onChange={(e) => onCategory((e.currentTarget as HTMLSelectElement).value as MusicCategory)}>
          {MUSIC_CATEGORIES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}

type ParamValue = number | boolean | string;

function DriverControl({ spec, value, onChange }: { spec: DriverParamSpec; value: ParamValue; onChange: (v: ParamValue) => void }) {
  if (spec.kind === "boolean")
    return (
      <label class="driver-param">
        <input type="checkbox" checked={value === true} onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} />
        {spec.label}
      </label>
    );
  if (spec.kind === "choice")
    return (
      <label class="driver-param">
        {spec.label}
        <select value={String(value)} onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value)}>
          {spec.options?.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
    );
  // The slider spans the usual range; the number box takes the wider entry range.
  const lo = spec.entryMin ?? spec.min ?? 0;
  const hi = spec.entryMax ?? spec.max ?? 1;
  const set = (raw: string) => {
    const v = raw.trim() === "" ? NaN : Number(raw);
    if (Number.isFinite(v)) onChange(Math.min(hi, Math.max(lo, v)));
  };
  return (
    <label class="driver-param">
      {spec.label}
      <input type="range" min={spec.min} max={spec.max} step="any" value={Number(value)} onInput={(e) => set((e.currentTarget as HTMLInputElement).value)} />
      <input type="number" min={lo} max={hi} value={Number(value)} onChange={(e) => set((e.currentTarget as HTMLInputElement).value)} />
      {spec.unit ? <span class="unit">{spec.unit}</span> : null}
    </label>
  );
}

export function AudioDriverControls({
  type,
  params,
  onChange,
}: {
  type: AudioDriverType;
  params: Record<string, ParamValue>;
  onChange: (key: string, value: ParamValue) => void;
}) {
  const declared = AUDIO_DRIVER_TYPES[type];
  return (
    <fieldset class="audio-driver" data-driver={type}>
      <legend>{declared.label}</legend>
      {declared.params.map((spec) => (
        <DriverControl key={spec.key} spec={spec} value={params[spec.key] ?? spec.default} onChange={(v) => onChange(spec.key, v)} />
      ))}
    </fieldset>
  );
}

const AUDIO_EXTENSIONS = ["wav", "mp3", "flac", "ogg", "oga", "opus", "m4a", "aac", "aif", "aiff"];

async function chooseAudioFile(): Promise<void> {
  const path = await invoke<unknown>("plugin:dialog|open", { title: "Add Audio", filters: [{ name: "Audio", extensions: AUDIO_EXTENSIONS }] });
  // A failed attach has told the user already.
  if (typeof path === "string") await services.analytics.countedImport("audio", () => services.audio.attachAudioFile(path)).catch(() => {});
}

function AnalysisSummary({ analysis }: { analysis: AudioAnalysis }) {
  return (
    <dl class="property-rows audio-analysis" data-testid="audio-analysis">
      <dt>Length</dt>
      <dd>{analysis.durationSecs.toFixed(2)} s</dd>
      <dt>Tempo</dt>
      <dd>{analysis.tempo ? `${analysis.tempo.bpm.toFixed(1)} BPM` : "No steady beat"}</dd>
      <dt>Onsets</dt>
      <dd>{analysis.onsets.length}</dd>
    </dl>
  );
}

const log = createLogger("quorvane::ui::timeline-audio-source");

// The live input to monitor, among the devices the backend offers (listed again whenever the
// picker takes the focus, so a device plugged in since shows), monitoring on and off, and
// hearing the input while it runs.
function LiveInputPicker({ source, picker, toggle }: { source: AudioSource | null; picker: { current: HTMLSelectElement | null }; toggle: { current: HTMLButtonElement | null } }) {
  const control = liveInputControl();
  const devices = useStore(control.$devices);
  const listening = useStore(control.$listening) || source?.status === "monitoring";
  const hearing = useStore(control.$hearing);
  useEffect(() => void control.refreshDevices(), [control]);
  const chosen = source?.inputs.find((i) => i.kind === "live");
  const gone = chosen?.deviceId !== undefined && !devices.some((d) => d.id === chosen.deviceId);
  return (
    <div class="live-input" data-testid="live-input">
      <label>
        Live input
        <select ref={picker} value={chosen?.deviceId ?? ""} onFocus={() => void control.refreshDevices()} onChange={(e) => control.choose((e.currentTarget as HTMLSelectElement).value)}>
          <option value="" disabled>
            Choose an input…
          </option>
          {devices.map((d) => (
            <option key={d.id} value={d.id}>
              {d.id}
            </option>
          ))}
          {gone ? <option value={chosen.deviceId}>{`${inputName(chosen)} (unavailable)`}</option> : null}
        </select>
      </label>
      <button type="button" ref={toggle} aria-pressed={listening} disabled={!chosen && !listening} onClick={() => void (listening ? control.stop() : control.start())}>
        {listening ? "Stop Monitoring" : "Start Monitoring"}
      </button>
      {listening ? <TakeButton /> : null}
      {listening && chosen?.deviceId !== SYSTEM_AUDIO ? (
        <label>
          <input type="checkbox" checked={hearing} onChange={(e) => void control.hear((e.currentTarget as HTMLInputElement).checked)} />
          Listen
        </label>
      ) : null}
    </div>
  );
}

// Arming a take while monitoring: it records from the next start of playback until it stops.
function TakeButton() {
  const recorder = takeRecorder();
  const state = useStore(recorder.$state);
  const label = state === "capturing" ? "Recording Take…" : state === "armed" ? "Take Armed" : "Arm Take";
  return (
    <button type="button" class="take-button" data-testid="take-button" aria-pressed={state !== "disarmed"} onClick={() => void (state === "disarmed" ? recorder.arm() : recorder.disarm())}>
      {label}
    </button>
  );
}

// The document's audio in the properties panel: the source's rows and its analysis once ready.
export function AudioSection() {
  const track = services.audio;
  const source = useStore(track.$source);
  const analysis = useStore(track.$analysis);
  const add = useRef<HTMLButtonElement>(null);
  const picker = useRef<HTMLSelectElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const devices = useStore(liveInputControl().$devices).length;
  const root = useRef<HTMLElement>(null);
  // Where "Add Audio…" and the live input's controls are, for the logs that end-to-end tests read.
  const place = (el: Element | null) => (el ? placeOf(el) : null);
  usePlacesLog(
    root,
    () => {
      if (add.current) log.debug("audio section", { status: source?.status ?? null, devices, add: place(add.current), liveInput: place(picker.current), listen: place(toggle.current), take: place(root.current?.querySelector('[data-testid="take-button"]') ?? null), panel: place(root.current?.closest(".panel") ?? null) });
    },
    [source?.status, source?.inputs.length, devices],
  );
  return (
    <section class="property-group" data-testid="audio-section" ref={root}>
      <h3>Audio</h3>
      <AudioPanel
        source={source}
        onInputChange={(id, changes) => track.editInput(id, changes)}
        onRemoveInput={(id) => track.removeInput(id)}
        onCategory={(category) => track.setMusicCategory(category)}
        onPreview={togglePreview}
      />
      {analysis && source?.status === "ready" ? <AnalysisSummary analysis={analysis} /> : null}
      <button type="button" ref={add} data-testid="add-audio" onClick={() => void chooseAudioFile().catch(() => {})}>
        Add Audio…
      </button>
      <LiveInputPicker source={source} picker={picker} toggle={toggle} />
    </section>
  );
}
