// Files dropped on the window from another application. The shell takes the drop, lets the page
// read the files and announces their paths ("quorvane:files-dropped"); they are handled one after
// another, in the order dropped, and every drop waits for the one before it.
import { atom } from "nanostores";
import { createLogger, errorText, listen } from "./bridge";

export type DroppedKind = "project" | "image" | "video" | "lut" | "model";

export const VIDEO_EXTENSIONS = ["mp4", "mov", "webm", "mkv", "m4v", "avi"];

const KINDS: Record<string, DroppedKind> = {
  qorvex: "project",
  ...Object.fromEntries(["png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff"].map((ext) => [ext, "image" as const])),
  ...Object.fromEntries(VIDEO_EXTENSIONS.map((ext) => [ext, "video" as const])),
  cube: "lut",
  glb: "model",
  gltf: "model",
  obj: "model",
};

export function droppedKind(path: string): DroppedKind | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? (KINDS[name.slice(dot + 1).toLowerCase()] ?? null) : null;
}

export interface DropHost {
  hasDocument(): boolean;
  // A project, or media as a new document; asks about unsaved work first.
  openByPath(path: string, kind: "project" | "image" | "video"): Promise<unknown>;
  // Into the open document, as a layer.
  importImage(path: string): Promise<void>;
  importVideo(path: string): Promise<void>;
  importLut(path: string): Promise<void>;
  importModel(path: string): Promise<void>;
  warn(title: string, detail?: string): void;
}

const log = createLogger("quorvane::ui::file-drop");

// What the window says while files are dragged over it or dropped files are handled; null
// otherwise.
export const $dropHint = atom<string | null>(null);

export function dropHint(names: readonly string[], hasDocument: boolean): string {
  const kinds = names.map(droppedKind);
  if (!hasDocument && kinds.length > 0 && kinds.every((k) => k === "lut" || k === "model")) return "Open a project to add LUTs or 3D models";
  if (kinds.length === 1 && kinds[0] === "project") return "Drop to open project";
  return hasDocument ? "Drop to import" : "Drop to create a project";
}

export async function handleDroppedFiles(paths: readonly string[], host: DropHost): Promise<void> {
  for (const path of paths) {
    const kind = droppedKind(path);
    log.info("dropped file", { path, kind });
    try {
      if (kind === "lut" || kind === "model") {
        if (!host.hasDocument()) {
          host.warn("Open a project before dropping a LUT or 3D model.");
          continue;
        }
        await (kind === "lut" ? host.importLut(path) : host.importModel(path));
      } else if (kind === "project" || (kind !== null && !host.hasDocument())) {
        await host.openByPath(path, kind);
      } else if (kind === "image") {
        await host.importImage(path);
      } else if (kind === "video") {
        await host.importVideo(path);
      }
    } catch (error) {
      host.warn("Couldn't import dropped file: " + errorText(error));
    }
  }
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

export function listenForDroppedFiles(host: DropHost): () => void {
  let chain: Promise<void> = Promise.resolve();
  let handling = 0;
  const show = (hint: string | null) => {
    $dropHint.set(hint);
    if (hint) log.debug("drop hint shown", { hint });
  };
  const stopDragging = listen<{ names?: unknown }>("quorvane:files-dragging", (payload) => {
    if (handling > 0) return;
    const names = texts(payload?.names);
    show(names.length > 0 ? dropHint(names, host.hasDocument()) : null);
  });
  const stopDropped = listen<{ paths?: unknown }>("quorvane:files-dropped", (payload) => {
    const paths = texts(payload?.paths);
    handling++;
    show("Importing…");
    chain = chain
      .then(() => handleDroppedFiles(paths, host))
      .finally(() => {
        if (--handling === 0) show(null);
      });
  });
  return () => {
    stopDragging();
    stopDropped();
  };
}
