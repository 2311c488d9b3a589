// Accelerator texts and the one key listener that runs the first command whose shortcut matches.
import { createLogger, errorText } from "../bridge";
import type { CommandRegistry } from "./registry";

export interface Accelerator {
  cmdOrCtrl: boolean;
  cmd: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
}

const MODIFIERS: Record<string, keyof Omit<Accelerator, "key">> = {
  cmdorctrl: "cmdOrCtrl",
  commandorcontrol: "cmdOrCtrl",
  cmd: "cmd",
  command: "cmd",
  meta: "cmd",
  super: "cmd",
  ctrl: "ctrl",
  control: "ctrl",
  shift: "shift",
  alt: "alt",
  option: "alt",
};

// "CmdOrCtrl+Shift+Z" → its parts; null when the text names no key. "CmdOrCtrl++" is the plus key.
export function parseAccelerator(text: string): Accelerator | null {
  const acc: Accelerator = { cmdOrCtrl: false, cmd: false, ctrl: false, shift: false, alt: false, key: "" };
  const parts = text.endsWith("++") ? [...text.slice(0, -2).split("+"), "+"] : text.split("+");
  for (const raw of parts) {
    const part = raw.trim().toLowerCase();
    const modifier = MODIFIERS[part];
    if (modifier) acc[modifier] = true;
    else if (part !== "") acc.key = part;
  }
  return acc.key === "" ? null : acc;
}

// The physical key for characters that Option (Alt) changes on some keyboards.
const PHYSICAL: Record<string, string> = {
  "[": "BracketLeft",
  "]": "BracketRight",
  "\\": "Backslash",
  ";": "Semicolon",
  "'": "Quote",
  ",": "Comma",
  ".": "Period",
  "/": "Slash",
};

// Key names of accelerator texts for the keys whose event names differ.
const KEY_NAMES: Record<string, string> = { " ": "space", arrowleft: "left", arrowright: "right", arrowup: "up", arrowdown: "down" };

export type KeyPress = Pick<KeyboardEvent, "key" | "code" | "metaKey" | "ctrlKey" | "shiftKey" | "altKey">;

export function matchesShortcut(acc: Accelerator, event: KeyPress): boolean {
  if (acc.cmdOrCtrl) {
    if (!event.metaKey && !event.ctrlKey) return false;
  } else {
    if (acc.cmd !== event.metaKey || acc.ctrl !== event.ctrlKey) return false;
  }
  const key = KEY_NAMES[event.key.toLowerCase()] ?? event.key.toLowerCase();
  // "=" is also the plus key, typed with Shift on most layouts.
  if (acc.key === "=" && key === "+" && !acc.shift && acc.alt === event.altKey) return true;
  if (acc.shift !== event.shiftKey || acc.alt !== event.altKey) return false;
  if (key === acc.key) return true;
  // Backspace deletes where there is no Delete key.
  if (acc.key === "delete" && key === "backspace") return true;
  if (acc.alt) {
    const physical = /^[0-9]$/.test(acc.key) ? `Digit${acc.key}` : PHYSICAL[acc.key];
    return physical !== undefined && event.code === physical;
  }
  return false;
}

const TEXT_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number", ""]);

// Keys typed into a field belong to the field.
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.getAttribute("contenteditable") === "true") return true;
  if (target instanceof HTMLTextAreaElement) return !target.readOnly && !target.disabled;
  if (target instanceof HTMLInputElement)
    return TEXT_INPUTS.has((target.getAttribute("type") ?? "").toLowerCase()) && !target.readOnly && !target.disabled;
  return false;
}

// The first visible command whose shortcut matches decides: enabled, it runs and the key is
// consumed; disabled, the key is left alone.
export function dispatchShortcut(registry: CommandRegistry, event: KeyboardEvent): boolean {
  try {
    if (isEditableTarget(event.target)) return false;
    for (const command of registry.list()) {
      if (!command.shortcut) continue;
      const acc = parseAccelerator(command.shortcut);
      if (!acc || !registry.test(command, "visible") || !matchesShortcut(acc, event)) continue;
      if (!registry.test(command, "enabled")) return false;
      event.preventDefault();
      event.stopPropagation();
      void registry.run(command.id);
      return true;
    }
  } catch (error) {
    createLogger("quorvane::ui::commands").error("keydown handler threw — shortcut dispatch failed", { error: errorText(error) });
  }
  return false;
}

// The Edit menu's Cut, Copy and Paste reach the page as the web view's clipboard events. Outside
// a field they run the layer and keyframe commands, as their shortcuts do; in a field they stay
// the field's. Preventing the "before" event is what tells the web view that the page takes the
// command, so the menu item acts even with no text selected.
const CLIPBOARD_COMMANDS: Record<string, string> = {
  beforecopy: "edit.copy",
  copy: "edit.copy",
  beforecut: "edit.cut",
  cut: "edit.cut",
  beforepaste: "edit.paste",
  paste: "edit.paste",
};
export const CLIPBOARD_EVENTS = Object.keys(CLIPBOARD_COMMANDS);

export function dispatchClipboardEvent(registry: CommandRegistry, event: Event): boolean {
  const id = CLIPBOARD_COMMANDS[event.type];
  if (id === undefined || isEditableTarget(event.target) || isEditableTarget(document.activeElement)) return false;
  const command = registry.get(id);
  if (!command || !registry.available(command)) return false;
  event.preventDefault();
  if (!event.type.startsWith("before")) void registry.run(id);
  return true;
}

// Shortcut text as the help overlay and menus show it on this system.
export function shortcutLabel(text: string): string {
  const acc = parseAccelerator(text);
  if (!acc) return text;
  const parts: string[] = [];
  if (acc.cmdOrCtrl || acc.ctrl) parts.push("Ctrl");
  if (acc.cmd) parts.push("Super");
  if (acc.alt) parts.push("Alt");
  if (acc.shift) parts.push("Shift");
  const key = acc.key.length === 1 ? acc.key.toUpperCase() : acc.key[0].toUpperCase() + acc.key.slice(1);
  parts.push(key);
  return parts.join("+");
}
