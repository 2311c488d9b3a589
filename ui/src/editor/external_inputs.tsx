// "External Inputs": OSC input on a port, started and stopped here, its state, and the document's
// mappings with their addresses.
import { useStore } from "@nanostores/preact";
import { useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { controlInput, startOscInput, stopControlInput } from "../control_actions";
import { services } from "../services";
import { placeOf, usePlacesLog } from "./logged_places";

const log = createLogger("quorvane::ui::control-input");
const STATE_LABELS = { stopped: "Off", starting: "Starting…", running: "Listening", error: "Error" } as const;

export function ExternalInputs() {
  const state = useStore(controlInput.$state);
  const error = useStore(controlInput.$error);
  const snapshot = useStore(controlInput.$snapshot);
  const bindings = useStore(services.editor.$document).controlBindings ?? [];
  const [port, setPort] = useState(9000);
  const toggle = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const section = useRef<HTMLElement>(null);
  // Where the port and the start button are, for the logs that end-to-end tests read.
  usePlacesLog(
    section,
    () => log.debug("external inputs", { state, port, portField: field.current && placeOf(field.current), start: toggle.current && placeOf(toggle.current) }),
    [state, port],
  );
  const running = state === "running" || state === "starting";
  return (
    <section class="property-group" data-testid="external-inputs" ref={section}>
      <h3>External Inputs</h3>
      <label>
        OSC port
        <input ref={field} type="number" min={1} max={65535} value={port} disabled={running} onChange={(e) => setPort(Number((e.currentTarget as HTMLInputElement).value))} />
      </label>
      <button type="button" ref={toggle} data-testid="osc-toggle" onClick={() => (running ? stopControlInput() : void startOscInput(port))}>
        {running ? "Stop input" : "Start OSC input"}
      </button>
      <p class={`input-status status-${state}`}>
        {STATE_LABELS[state]}
        {error ? ` · ${error}` : ""}
        {snapshot && snapshot.rejectedPackets > 0 ? ` · ${snapshot.rejectedPackets} unsupported OSC packets ignored` : ""}
      </p>
      {bindings.length > 0 && (
        <ul class="control-bindings">
          {bindings.map((b) => (
            <li key={b.id}>
              {b.target.kind === "parameter" ? b.target.parameterPath : b.target.action} · <code>{b.osc?.address ?? "MIDI"}</code>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
