// The editor page from boot to ready, against the fake backend.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
let root: HTMLElement;

beforeEach(() => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
  delete document.documentElement.dataset.qvReady;
  root = document.getElementById("root")!;
});

afterEach(() => {
  delete (window as { __QV_OS__?: unknown }).__QV_OS__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function bootAs(os: string): Promise<void> {
  window.__QV_OS__ = { type: os };
  const { boot } = await import("../src/boot");
  await boot(root);
  await settle();
}

const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`);
const records = () =>
  backend.callsOf("log_from_frontend").map((c) => (c.body as { record: Record<string, unknown> }).record);

describe("editor boot", () => {
  it("logs the boot line before rendering and answers liveness before it is ready", async () => {
    let releaseAck!: () => void;
    backend.on("ack_webview_alive", () => new Promise((resolve) => (releaseAck = () => resolve(null))));
    window.__QV_OS__ = { type: "linux" };
    const { boot } = await import("../src/boot");
    const booting = boot(root);

    expect(byTestId("editor")).not.toBeNull(); // rendered at once
    await settle();
    expect(document.documentElement.dataset.qvReady).toBeUndefined(); // the first answer is pending
    releaseAck();
    await booting;
    expect(document.documentElement.dataset.qvReady).toBe("1");

    const commands = backend.calls.map((c) => c.command);
    expect(commands.indexOf("log_from_frontend")).toBeLessThan(commands.indexOf("ack_webview_alive"));
    expect(records()[0]).toEqual({
      level: "info",
      target: "quorvane::ui::boot",
      message: "frontend boot",
      fields: { userAgent: navigator.userAgent, pageMs: expect.any(Number) },
    });
    expect(backend.callsOf("ack_webview_alive")[0].body).toEqual({ nonce: 0 });
  });

  it("becomes ready even when the first liveness answer fails", async () => {
    backend.on("ack_webview_alive", () => errorAnswer("no health"));
    await bootAs("linux");
    expect(document.documentElement.dataset.qvReady).toBe("1");
  });

  it("shows the editor frame with the start screen until something is opened", async () => {
    await bootAs("linux");
    for (const region of ["title-bar", "layers-panel", "start-screen", "properties-panel", "timeline"])
      expect(byTestId(region), region).not.toBeNull();
    expect(byTestId("wordmark")!.textContent).toBe("quorvane");
    expect(byTestId("editor-canvas")).toBeNull();
    expect(byTestId("layers-panel")!.textContent).toContain("No layers yet");
    expect(byTestId("properties-panel")!.textContent).toContain("1920 × 1080 px");
    expect(byTestId("title-bar")!.hasAttribute("data-qv-drag-region")).toBe(true);
  });

  it("shows a notification with its actions until one runs or it is closed; the cache's settings open on their tab", async () => {
    await bootAs("linux");
    const { raiseNotice } = await import("../src/notices");
    const { services } = await import("../src/services");
    raiseNotice({ severity: "warning", title: "FRAME CACHE IS FULL", detail: "Using 1.0 GB of the 1 GB limit.", actions: [{ label: "Open Settings", run: () => services.$dialog.set("cache-settings") }] });
    raiseNotice({ severity: "info", title: "Heads up", detail: "read this" });
    await settle();
    const cards = () => Array.from(document.querySelectorAll('[data-testid="notification"]'));
    expect(cards().map((c) => c.querySelector("h3")!.textContent)).toEqual(["Heads up", "FRAME CACHE IS FULL"]);
    const open = Array.from(cards()[1].querySelectorAll("button")).find((b) => b.textContent === "Open Settings")!;
    open.click();
    await settle();
    expect(cards().map((c) => c.querySelector("h3")!.textContent)).toEqual(["Heads up"]);
    expect(document.querySelector('[data-setting="frameCacheMaxGb"]')).not.toBeNull();
    (cards()[0].querySelector('button[aria-label="Close"]') as HTMLButtonElement).click();
    await settle();
    expect(byTestId("notifications")).toBeNull();
  });

  it("suppresses the webview's context menu and logs uncaught failures", async () => {
    await bootAs("linux");
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    byTestId("start-screen")!.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);

    window.dispatchEvent(new ErrorEvent("error", { error: new RangeError("bad index"), message: "bad index" }));
    await settle();
    expect(records()).toContainEqual(
      expect.objectContaining({
        level: "error",
        target: "quorvane::ui::uncaught",
        message: "uncaught frontend exception",
        fields: expect.objectContaining({ name: "RangeError", message: "bad index", previewMode: "still" }),
      }),
    );
  });

  it("starts no drag of the system's from the page's own content unless an element asks for one", async () => {
    await bootAs("linux");
    const field = Object.assign(document.createElement("input"), { value: "3" });
    const picture = document.createElement("img");
    const words = document.createTextNode("selected words");
    const handle = document.createElement("span");
    const asking = document.createElement("div");
    asking.setAttribute("draggable", "true");
    asking.append(handle);
    byTestId("start-screen")!.append(field, picture, words, asking);
    const started = (from: EventTarget) => {
      const drag = new Event("dragstart", { bubbles: true, cancelable: true });
      from.dispatchEvent(drag);
      return !drag.defaultPrevented;
    };
    expect([field, picture, words].map(started)).toEqual([false, false, false]);
    expect(started(handle)).toBe(true);
  });
});

describe("title strip", () => {
  it("draws window buttons on Linux that call the shell's window operations", async () => {
    await bootAs("linux");
    for (const [label, operation] of [
      ["Minimize", "plugin:window|minimize"],
      ["Maximize", "plugin:window|toggle_maximize"],
      ["Close", "plugin:window|close"],
    ]) {
      const button = document.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement;
      expect(button, label).not.toBeNull();
      button.click();
      await settle();
      expect(backend.callsOf(operation), operation).toHaveLength(1);
    }
  });

  it("shows Restore while the window is maximized", async () => {
    backend.on("plugin:window|is_maximized", () => true);
    await bootAs("linux");
    expect(document.querySelector('button[aria-label="Restore"]')).not.toBeNull();
    expect(document.querySelector('button[aria-label="Maximize"]')).toBeNull();
  });

  it("leaves the window buttons to the system on macOS", async () => {
    await bootAs("macos");
    expect(document.querySelector(".window-buttons")).toBeNull();
    expect(byTestId("title-bar")!.classList.contains("system-buttons-inset")).toBe(true);
  });

  it("logs a failed window operation", async () => {
    backend.on("plugin:window|minimize", () => errorAnswer("Command plugin:window|minimize not allowed by ACL"));
    await bootAs("linux");
    (document.querySelector('button[aria-label="Minimize"]') as HTMLButtonElement).click();
    await settle();
    expect(records()).toContainEqual(
      expect.objectContaining({ level: "warn", target: "quorvane::ui::title-bar", message: "minimize failed" }),
    );
    expect(byTestId("error-banner")).toBeNull();
  });

  it("moves the window when the strip is pressed, not when a control is", async () => {
    await bootAs("linux");
    const press = (target: Element, init: MouseEventInit = {}) =>
      target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1, ...init }));
    press(byTestId("wordmark")!);
    press(document.querySelector('button[aria-label="Close"]')!);
    press(byTestId("title-bar")!, { button: 2 });
    await settle();
    expect(backend.callsOf("plugin:window|start_dragging")).toHaveLength(1);

    press(byTestId("title-bar")!, { detail: 2 });
    await settle();
    expect(backend.callsOf("plugin:window|toggle_maximize")).toHaveLength(1);
  });

  it("reports a window that cannot be moved in the error banner", async () => {
    backend.on("plugin:window|start_dragging", () => errorAnswer("no pointer press to drag the window from"));
    await bootAs("linux");
    for (let i = 0; i < 2; i++)
      byTestId("title-bar")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    await settle();
    const cards = document.querySelectorAll('[data-testid="error-card"]');
    expect(cards).toHaveLength(1); // the repeat replaces the first
    expect(cards[0].textContent).toContain("Could not move the app window.");
    (cards[0].querySelector("button:last-child") as HTMLButtonElement).click();
    await settle();
    expect(byTestId("error-banner")).toBeNull();
  });
});

describe("keyboard shortcuts", () => {
  // The keys every editor page binds, each reaching its command and listed in the help overlay
  // with its label as the keyboard shows it.
  it.each([
    ["edit.undo", "Ctrl+Z"],
    ["edit.redo", "Ctrl+Shift+Z"],
    ["edit.delete", "Delete"],
    ["edit.duplicate", "Ctrl+D"],
    ["view.fitToScreen", "Ctrl+0"],
    ["view.zoomIn", "Ctrl+="],
    ["view.zoomOut", "Ctrl+-"],
    ["project.empty", "Ctrl+N"],
    ["project.open", "Ctrl+O"],
    ["project.save", "Ctrl+S"],
  ])("lists %s under %s in the help overlay", async (id, keys) => {
    await bootAs("linux");
    const { services } = await import("../src/services");
    services.$dialog.set("help");
    await settle();
    const row = byTestId("help-overlay")!.querySelector(`tr[data-command="${id}"]`);
    expect(row?.querySelector("kbd")?.textContent?.replace(/\s*\+\s*/g, "+")).toBe(keys);
    expect(byTestId("help-overlay")!.textContent).toContain("Space + drag");
  });

  // The web view's own tooltip window would open over the next row and keep its text after a
  // click: the rows carry the page's tip instead, reading the layer's state as it is now.
  it("gives the layer rows' visibility dots the page's tip, Show layer on a hidden layer", async () => {
    await bootAs("linux");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const fx = (id: string) => ({ kind: "effect", id, name: id, type: "bit_plane", enabled: true, order: 0, parameters: {}, blendMode: "normal", opacity: 1 }) as const;
    services.editor.reset({ ...documentFromImage("/p.png", 64, 48), items: [fx("a"), fx("b")] });
    await settle();
    const dots = () => [...document.querySelectorAll<HTMLElement>('[data-testid="layer-visibility"]')];
    expect(dots().map((d) => [d.dataset.tip, d.hasAttribute("title")])).toEqual([
      ["Hide layer", false],
      ["Hide layer", false],
    ]);
    dots()[0].click();
    await settle();
    expect(dots().map((d) => d.dataset.tip)).toEqual(["Show layer", "Hide layer"]);
  });
});
