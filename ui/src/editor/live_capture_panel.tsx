// The capture panel of a Live Video layer: what to capture (a camera or capture card, a screen, a
// window), the source, its size and rate, and Start / Stop with the session's state.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { createLogger, errorText, invoke } from "../bridge";
import { changeParameter } from "../document_actions";
import type { EffectItem } from "../document/tree";
import { captureSettings, type CaptureSettings } from "../live/video_capture";
import { services } from "../services";
import { placesIn, usePlacesLog } from "./logged_places";

const log = createLogger("quorvane::ui::live-video");

interface SourceEntry {
  id: string;
  label: string;
}

const RESOLUTIONS = [
  ["640x480", "640 × 480"],
  ["1280x720", "1280 × 720"],
  ["1920x1080", "1920 × 1080"],
] as const;

async function listSources(kind: CaptureSettings["kind"]): Promise<SourceEntry[]> {
  if (kind !== "camera") {
    const listed = await invoke<unknown>("list_desktop_video_sources", { kind });
    if (!Array.isArray(listed)) return [];
    return listed.map((s: { id?: unknown; label?: unknown }) => ({ id: String(s.id), label: String(s.label ?? s.id) }));
  }
  if (!navigator.mediaDevices?.enumerateDevices) return [];
  const devices = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "videoinput");
  return devices.map((d, i) => ({ id: d.deviceId, label: d.label || `Camera ${i + 1}` }));
}

export function LiveCaptureSection({ layer }: { layer: EffectItem }) {
  const captures = services.videoCaptures;
  const session = useStore(captures.$sessions)[layer.id];
  const settings = captureSettings(layer.parameters);
  const [sources, setSources] = useState<SourceEntry[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const refresh = () => {
    setListError(null);
    listSources(settings.kind).then(setSources, (e) => {
      setSources([]);
      setListError(errorText(e));
    });
  };
  useEffect(refresh, [settings.kind]);
  const set = (key: string, value: string | number) => changeParameter(layer.id, key, value);
  const saved = settings.deviceId !== "" && sources !== null && !sources.some((s) => s.id === settings.deviceId);
  const desktop = settings.kind !== "camera";
  const canStart = !desktop || (sources ?? []).some((s) => s.id === settings.deviceId);
  const running = session !== undefined && session.phase !== "error";
  const panel = useRef<HTMLElement>(null);
  // Where the controls are, for the end-to-end tests that click them.
  usePlacesLog(panel, () => log.debug("capture panel controls", { layerId: layer.id, kind: settings.kind, sources: sources?.length ?? null, controls: placesIn(panel.current, "capture") }), [
    layer.id,
    settings.kind,
    sources?.length,
    running,
  ]);
  return (
    <section class="property-group" data-testid="live-capture-section" ref={panel}>
      <h3>{layer.name}</h3>
      <label class="property-field">
        Capture
        <select data-capture="kind" value={settings.kind} onChange={(e) => (set("captureKind", e.currentTarget.value), set("captureDeviceId", ""))}>
          <option value="camera">Camera / capture card</option>
          <option value="screen">Screen</option>
          <option value="window">Window</option>
        </select>
      </label>
      <label class="property-field">
        Source
        <select data-capture="source" value={settings.deviceId} onChange={(e) => set("captureDeviceId", e.currentTarget.value)}>
          <option value="">{desktop ? "Choose a source…" : "Default camera"}</option>
          {(sources ?? []).map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
          {saved ? <option value={settings.deviceId}>Saved source — refresh to verify</option> : null}
        </select>
      </label>
      <button type="button" onClick={refresh}>
        Refresh sources
      </button>
      <label class="property-field">
        Resolution
        <select value={`${settings.width}x${settings.height}`} onChange={(e) => set("captureResolution", e.currentTarget.value)}>
          {RESOLUTIONS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label class="property-field">
        Frame rate
        <select value={String(settings.fps)} onChange={(e) => set("captureFps", Number(e.currentTarget.value))}>
          {[15, 30, 60].map((fps) => (
            <option key={fps} value={String(fps)}>
              {fps} fps
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        data-testid="live-capture-toggle"
        data-capture="toggle"
        disabled={!running && !canStart}
        onClick={() => (running ? captures.stopCapture(layer.id) : void captures.startCapture(layer.id, settings))}
      >
        {running ? "Stop capture" : "Start capture"}
      </button>
      <p class="property-status" data-testid="live-capture-status">
        {session?.phase === "starting" ? "Starting…" : session?.phase === "live" ? `${session.width} × ${session.height} · Live` : "Stopped"}
      </p>
      {session?.phase === "error" ? <p class="property-error">{session.error}</p> : null}
      {listError ? <p class="property-error">{listError}</p> : null}
    </section>
  );
}
