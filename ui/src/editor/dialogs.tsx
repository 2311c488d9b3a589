// The dialogs over the editor: the unsaved-changes prompt, the new canvas size, saving a
// project, the shortcut overlay, the settings with its about tab and the canvas size.
import { useStore } from "@nanostores/preact";
import { useState } from "preact/hooks";
import { shortcutLabel } from "../commands/shortcuts";
import { promptText } from "../document/discard_guard";
import { newBlankCanvas } from "../document_actions";
import { services } from "../services";
import { MissingMediaDialog } from "./missing_media_dialog";
import { SaveProjectDialog } from "./save_project_dialog";
import { Dialog } from "./dialog_frame";
import { ExportAnimationDialog, ExportImageDialog } from "./export_dialog";
import { SettingsDialog } from "./settings_dialog";
import { ChangelogDialog } from "./changelog_dialog";
import { CanvasSizeDialog } from "./canvas_size_dialog";

function UnsavedPrompt() {
  const prompt = useStore(services.guard.$prompt);
  if (!prompt) return null;
  return (
    <Dialog title="Unsaved changes" testid="unsaved-prompt" onClose={() => prompt.answer("cancel")}>
      <p>{promptText(prompt)}</p>
      <div class="dialog-actions">
        <button type="button" onClick={() => prompt.answer("save")}>Save</button>
        <button type="button" data-testid="prompt-discard" onClick={() => prompt.answer("discard")}>Don't Save</button>
        <button type="button" ref={(el) => el?.focus()} onClick={() => prompt.answer("cancel")}>Cancel</button>
      </div>
    </Dialog>
  );
}

function NewCanvasDialog() {
  const [width, setWidth] = useState(1920);
  const [height, setHeight] = useState(1080);
  const close = () => services.$dialog.set(null);
  const valid = Number.isInteger(width) && Number.isInteger(height) && width >= 1 && height >= 1 && width <= 16384 && height <= 16384;
  return (
    <Dialog title="New project" testid="new-canvas-dialog" onClose={close}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!valid) return;
          close();
          void newBlankCanvas(width, height);
        }}
      >
        <label>
          Width <input type="number" min={1} max={16384} value={width} onInput={(e) => setWidth(Number((e.currentTarget as HTMLInputElement).value))} />
        </label>
        <label>
          Height <input type="number" min={1} max={16384} value={height} onInput={(e) => setHeight(Number((e.currentTarget as HTMLInputElement).value))} />
        </label>
        <div class="dialog-actions">
          <button type="submit" data-testid="new-canvas-create" disabled={!valid} ref={(el) => el?.focus()}>Create</button>
          <button type="button" onClick={close}>Cancel</button>
        </div>
      </form>
    </Dialog>
  );
}

// Every command with a shortcut, as the keyboard reaches it.
function HelpOverlay() {
  useStore(services.commands.$version);
  const rows = services.commands.list().filter((c) => c.shortcut);
  const close = () => services.$dialog.set(null);
  return (
    <Dialog title="Keyboard shortcuts" testid="help-overlay" onClose={close}>
      <table class="shortcut-table">
        <tbody>
          {rows.map((c) => (
            <tr key={c.id} data-command={c.id}>
              <td>{c.label}</td>
              <td>
                <kbd>{shortcutLabel(c.shortcut!)}</kbd>
              </td>
            </tr>
          ))}
          <tr>
            <td>Pan the canvas</td>
            <td>
              <kbd>Space</kbd> + drag, wheel
            </td>
          </tr>
          <tr>
            <td>Zoom about the pointer</td>
            <td>
              <kbd>Ctrl</kbd> + wheel
            </td>
          </tr>
        </tbody>
      </table>
      <div class="dialog-actions">
        <button type="button" ref={(el) => el?.focus()} onClick={close}>Close</button>
      </div>
    </Dialog>
  );
}

const SETTINGS_TAB = { settings: "General", "cache-settings": "Effects", about: "About" } as const;

export function Dialogs() {
  const dialog = useStore(services.$dialog);
  return (
    <>
      {dialog === "new-canvas" && <NewCanvasDialog />}
      {dialog === "help" && <HelpOverlay />}
      {(dialog === "settings" || dialog === "cache-settings" || dialog === "about") && <SettingsDialog tab={SETTINGS_TAB[dialog]} />}
      {dialog === "canvas-size" && <CanvasSizeDialog />}
      {dialog === "changelog" && <ChangelogDialog />}
      <SaveProjectDialog />
      <MissingMediaDialog />
      {dialog === "export-image" && <ExportImageDialog />}
      {dialog === "export-animation" && <ExportAnimationDialog />}
      <UnsavedPrompt />
    </>
  );
}
