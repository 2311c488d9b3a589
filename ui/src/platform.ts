// Which system the page runs on: the shell's injected host facts, else the webview's platform
// text. Read defensively: a missing or odd value means unknown.

type Host = "macos" | "windows" | "linux";

function knownType(): string | undefined {
  try {
    const type = window.__QV_OS__?.type;
    return typeof type === "string" && type !== "" ? type.toLowerCase() : undefined;
  } catch {
    return undefined;
  }
}

function platformText(): Host | undefined {
  let text = "";
  try {
    text = (navigator.platform || "").toLowerCase();
  } catch {
    return undefined;
  }
  if (text.includes("mac") || text.includes("darwin")) return "macos";
  if (text.includes("win")) return "windows";
  if (text.includes("linux")) return "linux";
  return undefined;
}

function host(): string | undefined {
  return knownType() ?? platformText();
}

// With nothing known at all the page assumes macOS, whose layout keeps room for the system's
// window buttons rather than drawing its own.
export function isMacOS(): boolean {
  const h = host();
  return h === undefined ? true : h === "macos";
}

export function isWindows(): boolean {
  return host() === "windows";
}

export function isLinux(): boolean {
  return host() === "linux";
}

export function platformName(): "macOS" | "Windows" | "Linux" | "Unknown" {
  switch (knownType() ?? platformText()) {
    case "macos":
    case "darwin":
      return "macOS";
    case "windows":
      return "Windows";
    case "linux":
      return "Linux";
    default:
      return "Unknown";
  }
}
