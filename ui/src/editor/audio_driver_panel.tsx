// A driven parameter's audio driver under its slider, one line until opened: the region at the
// playhead (else the track's first), with its type, mode, range, named band range, its type's
// parameters and, in motion mode, the motion settings; while monitoring, the value it drives
// the parameter to now (shown on the folded line too).
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { regionsOf, type PresetInstance } from "../animation/preset_regions";
import { findTrack } from "../animation/track_ops";
import { editAudioDriver, liveDriverValues } from "../audio_actions";
import { driverRegionOf, isAudioDriverType } from "../audio/driver_regions";
import { AUDIO_DRIVER_TYPES, FREQUENCY_RANGES, namedRange, type AudioDriverType, type Overflow } from "../audio/drivers";
import { services } from "../services";
import { AudioDriverControls } from "./audio_panel";

const MOTION_FIELDS = [
  { key: "motionBaseRate", label: "Base rate", unit: "%/s" },
  { key: "motionAudioRate", label: "Audio rate", unit: "%/s" },
  { key: "motionHitDelta", label: "Hit step", unit: "%" },
] as const;

function drivingRegion(regions: readonly PresetInstance[], time: number): PresetInstance | undefined {
  return regions.find((r) => time >= r.startTime && time <= r.endTime) ?? regions[0];
}

// The newest value while monitoring runs, refreshed with each live frame.
function LiveValue({ regionId }: { regionId: string }) {
  const [value, setValue] = useState<number | undefined>(undefined);
  useEffect(() => services.liveAudio.subscribe(() => setValue(liveDriverValues(regionId).at(-1))), [regionId]);
  if (value === undefined) return null;
  return (
    <output class="driver-live-value" data-testid="driver-live-value">
      {`Now ${value.toFixed(3)}`}
    </output>
  );
}

// The values the driver moves its parameter between, and what happens past them.
function RangeControls({ region }: { region: PresetInstance }) {
  const range = region.parameterRange ?? {};
  const set = (bound: "min" | "max", raw: string) => {
    const v = Number(raw);
    const next = { ...range, [bound]: v };
    // An empty or inverted range is not taken.
    if (raw.trim() === "" || !Number.isFinite(v) || (next.min !== undefined && next.max !== undefined && !(next.min < next.max))) return;
    editAudioDriver(region.id, { parameterRange: next }, `range.${bound}`);
  };
  return (
    <>
      {(["min", "max"] as const).map((bound) => (
        <label key={bound} class="driver-param">
          {bound === "min" ? "Min" : "Max"}
          <input type="number" data-range={bound} value={range[bound] ?? ""} onChange={(e) => set(bound, (e.currentTarget as HTMLInputElement).value)} />
        </label>
      ))}
      <label class="driver-param">
        Past the range
        <select value={region.overflow ?? "clamp"} onChange={(e) => editAudioDriver(region.id, { overflow: (e.currentTarget as HTMLSelectElement).value as Overflow }, null)}>
          <option value="clamp">Clamp</option>
          <option value="wrap">Wrap</option>
          <option value="mirror">Mirror</option>
        </select>
      </label>
    </>
  );
}

export function AudioDriverPanel({ layerId, paramKey }: { layerId: string; paramKey: string }) {
  const project = useStore(services.editor.$document).animation;
  const time = useStore(services.timeline.$transport).currentTime;
  const mode = useStore(services.timeline.$previewMode);
  if (mode === "still" || !project) return null;
  const track = findTrack(project, layerId, paramKey);
  const regions = track ? regionsOf(project).filter((r) => r.trackId === track.id && isAudioDriverType(r.presetType)) : [];
  const region = drivingRegion(regions, time);
  const driver = region && driverRegionOf(region);
  if (!region || !driver) return null;
  const type = region.presetType as AudioDriverType;
  const setParameter = (key: string, value: unknown) => editAudioDriver(region.id, { parameters: { [key]: value } }, key);
  return (
    <details class="audio-driver-region" data-testid="audio-driver-region" data-region={region.id}>
      <summary>
        ♪ {region.name?.trim() || AUDIO_DRIVER_TYPES[type].label} <LiveValue regionId={region.id} />
      </summary>
      <label class="driver-param">
        Driver
        <select value={type} onChange={(e) => editAudioDriver(region.id, { presetType: (e.currentTarget as HTMLSelectElement).value }, null)}>
          {(Object.keys(AUDIO_DRIVER_TYPES) as AudioDriverType[]).map((t) => (
            <option key={t} value={t}>
              {AUDIO_DRIVER_TYPES[t].label}
            </option>
          ))}
        </select>
      </label>
      <label class="driver-param">
        Mode
        <select value={driver.mode} onChange={(e) => editAudioDriver(region.id, { audioDriverMode: (e.currentTarget as HTMLSelectElement).value }, null)}>
          <option value="direct">Direct</option>
          <option value="motion">Motion</option>
        </select>
      </label>
      <RangeControls region={region} />
      {type === "audio-band" ? (
        <label class="driver-param">
          Range
          <select
            value={namedRange(Number(driver.params.lowHz), Number(driver.params.highHz))}
            onChange={(e) => {
              const range = FREQUENCY_RANGES.find((r) => r.name === (e.currentTarget as HTMLSelectElement).value);
              if (range) editAudioDriver(region.id, { parameters: { useCustomRange: true, lowHz: range.lowHz, highHz: range.highHz } }, null);
            }}
          >
            {FREQUENCY_RANGES.map((r) => (
              <option key={r.name} value={r.name}>{`${r.name} ${r.lowHz}–${r.highHz} Hz`}</option>
            ))}
            <option value="custom" disabled>
              Custom
            </option>
          </select>
        </label>
      ) : null}
      <AudioDriverControls type={type} params={driver.params as Record<string, number | boolean | string>} onChange={setParameter} />
      {driver.mode === "motion" ? (
        <fieldset class="audio-driver-motion">
          <legend>Motion</legend>
          {MOTION_FIELDS.map((f) => (
            <label key={f.key} class="driver-param">
              {f.label}
              <input
                type="number"
                value={{ motionBaseRate: driver.motion.baseRate, motionAudioRate: driver.motion.audioRate, motionHitDelta: driver.motion.hitDelta }[f.key]}
                onChange={(e) => {
                  const v = Number((e.currentTarget as HTMLInputElement).value);
                  if (Number.isFinite(v)) editAudioDriver(region.id, { [f.key]: v }, f.key);
                }}
              />
              <span class="unit">{f.unit}</span>
            </label>
          ))}
          <label class="driver-param">
            Hits
            <select value={driver.motion.hitResponse} onChange={(e) => editAudioDriver(region.id, { motionHitResponse: (e.currentTarget as HTMLSelectElement).value }, null)}>
              <option value="jump">Jump</option>
              <option value="smooth">Smooth</option>
            </select>
          </label>
          <label class="driver-param">
            Direction
            <select value={driver.motion.direction} onChange={(e) => editAudioDriver(region.id, { motionDirection: (e.currentTarget as HTMLSelectElement).value }, null)}>
              <option value="forward">Forward</option>
              <option value="reverse">Reverse</option>
            </select>
          </label>
        </fieldset>
      ) : null}
    </details>
  );
}
