// The input settings saved with a document: whether input was connected and control enabled,
// and with which MIDI source and OSC port.
export interface InputSettings {
  connected: boolean;
  enabled: boolean;
  midiDevice?: { id: string; name?: string };
  oscPort?: number;
}

export const BAD_SETTINGS = "Invalid saved MIDI/OSC input settings.";

const CONTROL = /[\u0000-\u001f\u007f]/;
const text = (v: unknown) => typeof v === "string" && v.length >= 1 && v.length <= 512 && !CONTROL.test(v);

export function validInputSettings(v: unknown): v is InputSettings {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return false;
  const s = v as Partial<InputSettings>;
  if (typeof s.connected !== "boolean" || typeof s.enabled !== "boolean") return false;
  if (s.midiDevice !== undefined && (typeof s.midiDevice !== "object" || s.midiDevice === null || !text(s.midiDevice.id) || (s.midiDevice.name !== undefined && !text(s.midiDevice.name)))) return false;
  if (s.oscPort !== undefined && !(Number.isInteger(s.oscPort) && s.oscPort >= 1 && s.oscPort <= 65535)) return false;
  return !s.connected || s.midiDevice !== undefined || s.oscPort !== undefined;
}
