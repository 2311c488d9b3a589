// The top strip is the window's title bar: pressing it moves the window, a double press
// toggles maximised, and on Windows and Linux it carries the window buttons.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import type { JSX } from "preact";
import { createLogger, errorText, invoke } from "../bridge";
import { chooseImageDocument } from "../document_actions";
import { raiseNotice } from "../notices";
import { isLinux, isMacOS, isWindows } from "../platform";
import { services } from "../services";
import { logDialogControls } from "./screen_log";
import { CloseIcon, MaximizeIcon, MinimizeIcon, RestoreIcon, Wordmark } from "./icons";

const log = createLogger("quorvane::ui::title-bar");

const INTERACTIVE = "button, a, input, select, textarea, [role='button'], [contenteditable='true']";

function windowCall(operation: string, failure: string): void {
  invoke(`plugin:window|${operation}`).catch((error) => log.warn(failure, { error: errorText(error) }));
}

function onStripPress(event: JSX.TargetedMouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (target?.closest(INTERACTIVE)) return;
  if (event.detail === 2) {
    windowCall("toggle_maximize", "toggle maximize failed");
    return;
  }
  invoke("plugin:window|start_dragging").catch((error) =>
    raiseNotice({
      severity: "error",
      title: "Could not move the app window.",
      cause: errorText(error),
      dedupeKey: "window-drag",
      target: "quorvane::ui::title-bar",
    }),
  );
}

function WindowButtons() {
  const [maximized, setMaximized] = useState(false);

  // The state is read again on every resize: maximising is one.
  useEffect(() => {
    let live = true;
    const read = () =>
      invoke<boolean>("plugin:window|is_maximized")
        .then((value) => live && setMaximized(value === true))
        .catch((error) => log.debug("maximized state unavailable", { error: errorText(error) }));
    read();
    window.addEventListener("resize", read);
    return () => {
      live = false;
      window.removeEventListener("resize", read);
    };
  }, []);

  return (
    <div class="window-buttons">
      <button class="window-button" type="button" title="Minimize" aria-label="Minimize"
        onClick={() => windowCall("minimize", "minimize failed")}>
        <MinimizeIcon />
      </button>
      <button class="window-button" type="button" title={maximized ? "Restore" : "Maximize"}
        aria-label={maximized ? "Restore" : "Maximize"}
        onClick={() => windowCall("toggle_maximize", "toggle maximize failed")}>
        {maximized ? <RestoreIcon /> : <MaximizeIcon />}
      </button>
      <button class="window-button close" type="button" title="Close" aria-label="Close"
        onClick={() => windowCall("close", "close failed")}>
        <CloseIcon />
      </button>
    </div>
  );
}

export function TitleBar({ documentName }: { documentName: string }) {
  const ownButtons = isWindows() || isLinux();
  return (
    <header
      class={`title-bar${!ownButtons && isMacOS() ? " system-buttons-inset" : ""}`}
      data-testid="title-bar"
      data-qv-drag-region=""
      onMouseDown={onStripPress}
    >
      <div class="wordmark" data-testid="wordmark">
        <Wordmark />
        <span>quorvane</span>
      </div>
      <button class="title-action" type="button" data-testid="open-image" data-tour-target="project-selector" onClick={() => void chooseImageDocument()}>
        Open…
      </button>
      <LibraryToggles />
      <div class="title-document">{documentName}</div>
      <div class="title-spacer" />
      {ownButtons && <WindowButtons />}
    </header>
  );
}

// The presets, assets and stock panels, one open at a time; a second press closes it.
function LibraryToggles() {
  const open = useStore(services.$sidePanel);
  const hasCanvas = useStore(services.editor.$document).source !== null;
  // Again whenever a panel opens or closes, or the start screen gives way to a canvas: a test
  // finds the toggles after something else reported its controls.
  useEffect(() => logDialogControls("library-toggles"), [open, hasCanvas]);
  return (
    <div class="title-libraries" data-testid="library-toggles">
      {(["presets", "assets", "stock"] as const).map((panel) => (
        <button key={panel} class="title-action" type="button" aria-pressed={open === panel} onClick={() => services.$sidePanel.set(open === panel ? null : panel)}>
          {panel === "presets" ? "Presets" : panel === "assets" ? "Assets" : "Stock"}
        </button>
      ))}
    </div>
  );
}
