// The output window's fullscreen control: a small button in the top right corner that shows,
// with the pointer, while the pointer moves, and the keys a video player offers (F11 or
// Alt+Enter toggle, Escape leaves).
export const CONTROLS_HIDE_MS = 1500;

export type FullscreenKeyAction = "toggle" | "leave" | null;

export function fullscreenKeyAction(event: Pick<KeyboardEvent, "key" | "altKey" | "repeat">, fullscreen: boolean): FullscreenKeyAction {
  if (event.key === "F11") return event.repeat ? null : "toggle";
  if (event.key === "Enter" && event.altKey) return event.repeat ? null : "toggle";
  return event.key === "Escape" && fullscreen ? "leave" : null;
}

export interface FullscreenControls {
  // The window's state as the backend answered it.
  show(fullscreen: boolean): void;
  dispose(): void;
}

// `change` asks for the given state; the button reflects only the state it is told with `show`.
export function mountFullscreenControls(root: HTMLElement, change: (fullscreen: boolean) => void): FullscreenControls {
  let fullscreen = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const button = document.createElement("button");
  button.type = "button";
  button.className = "output-fullscreen";
  button.dataset.testid = "output-fullscreen";
  const hide = () => {
    timer = null;
    delete root.dataset.controls;
    button.tabIndex = -1;
  };
  const reveal = () => {
    root.dataset.controls = "shown";
    button.tabIndex = 0;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(hide, CONTROLS_HIDE_MS);
  };
  const show = (now: boolean) => {
    fullscreen = now;
    button.textContent = now ? "EXIT" : "FULL";
    button.title = now ? "Exit fullscreen (Esc)" : "Fullscreen (F11 or Alt+Enter)";
    button.setAttribute("aria-label", now ? "Exit fullscreen" : "Enter fullscreen");
  };
  const onKey = (event: KeyboardEvent) => {
    const action = fullscreenKeyAction(event, fullscreen);
    if (action === null) return;
    event.preventDefault();
    change(action === "toggle" ? !fullscreen : false);
  };
  button.addEventListener("click", () => change(!fullscreen));
  root.addEventListener("pointermove", reveal);
  document.addEventListener("keydown", onKey);
  show(false);
  hide();
  root.append(button);
  return {
    show,
    dispose() {
      if (timer !== null) clearTimeout(timer);
      root.removeEventListener("pointermove", reveal);
      document.removeEventListener("keydown", onKey);
      button.remove();
    },
  };
}
