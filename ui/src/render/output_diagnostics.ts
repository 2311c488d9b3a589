// The small clients of the output-diagnostics commands that both pages use: the mode
// ("off", "fps", "detailed") followed through its event, and the figures polled while shown.
import { useEffect, useState } from "preact/hooks";
import { errorText, invoke as pageInvoke, listen as pageListen } from "../bridge";

export type OutputDiagnosticsMode = "off" | "fps" | "detailed";
export const DIAGNOSTICS_MODE_EVENT = "quorvane:output-diagnostics-mode";
export const DIAGNOSTICS_POLL_MS = 500;

export interface OutputDiagnostics {
  fps: number | null;
  frameIntervalMs: number | null;
  size: [number, number] | null;
  skippedFrames: number | null;
  presentationErrors: number | null;
}

export interface DiagnosticsBridge {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): (() => void) | Promise<() => void>;
}

const pageBridge: DiagnosticsBridge = {
  invoke: (command, args) => pageInvoke(command, args ?? {}),
  listen: (event, handler) => pageListen(event, (payload) => handler(payload as never)),
};

// Delivers the mode from the event and, once the listener is in place, from the backend; an event
// newer than the backend's answer wins over it.
export function subscribeOutputDiagnosticsMode(
  onMode: (mode: OutputDiagnosticsMode) => void,
  onError: (error: string) => void,
  bridge: DiagnosticsBridge = pageBridge,
): () => void {
  let stopped = false;
  let events = 0;
  let unlisten: (() => void) | null = null;
  const fail = (error: unknown) => !stopped && onError(errorText(error));
  void (async () => {
    try {
      const off = await bridge.listen<OutputDiagnosticsMode>(DIAGNOSTICS_MODE_EVENT, (mode) => {
        events++;
        if (!stopped) onMode(mode);
      });
      if (stopped) return off();
      unlisten = off;
      const seen = events;
      const mode = await bridge.invoke<OutputDiagnosticsMode>("get_output_diagnostics_mode");
      if (!stopped && events === seen) onMode(mode);
    } catch (error) {
      fail(error);
    }
  })();
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

export function setOutputDiagnosticsMode(mode: OutputDiagnosticsMode, bridge: DiagnosticsBridge = pageBridge): Promise<unknown> {
  return bridge.invoke("set_output_diagnostics_mode", { mode });
}

// Polls the figures, the next poll 500 ms after each answer, so slow answers never overlap; a
// failed poll delivers null and polling goes on.
export function pollOutputDiagnostics(onValue: (value: OutputDiagnostics | null) => void, bridge: DiagnosticsBridge = pageBridge): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const poll = async () => {
    timer = null;
    const value = await bridge.invoke<OutputDiagnostics>("get_output_diagnostics").catch(() => null);
    if (stopped) return;
    onValue(value);
    if (!stopped) timer = setTimeout(() => void poll(), DIAGNOSTICS_POLL_MS);
  };
  void poll();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

export interface DiagnosticsModeView {
  mode: OutputDiagnosticsMode;
  ready: boolean;
  error: string | null;
}

export function useOutputDiagnosticsMode(): DiagnosticsModeView {
  const [view, setView] = useState<DiagnosticsModeView>({ mode: "off", ready: false, error: null });
  useEffect(
    () =>
      subscribeOutputDiagnosticsMode(
        (mode) => setView({ mode, ready: true, error: null }),
        (error) => setView((v) => ({ ...v, error })),
      ),
    [],
  );
  return view;
}
