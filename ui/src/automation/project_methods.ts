// The automation methods that make and save whole projects. A new project asks about unsaved work
// first, as the user's own New would; a save writes only where the server's path resolver says.
import { requiredNumber, requiredText, optionalText } from "./arguments";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

const MEDIA_MODES = ["embedded", "relative", "filepath"] as const;

// "#rrggbb" or "#rrggbbaa" (the "#" optional) as bytes; any other text is opaque black.
export function fillColorOf(background: unknown): [number, number, number, number] | null {
  if (background === null || background === undefined) return null;
  const hex = typeof background === "string" ? background.replace(/^#/, "") : "";
  if (!/^[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/.test(hex)) return [0, 0, 0, 255];
  const byte = (i: number) => parseInt(hex.slice(i, i + 2), 16);
  return [byte(0), byte(2), byte(4), hex.length === 8 ? byte(6) : 255];
}

async function newProject(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const width = requiredNumber(params, "width");
  const height = requiredNumber(params, "height");
  const background = typeof params.background === "string" ? params.background : null;
  if (!(await host.confirmDiscard())) throw "CANCELLED: Unsaved work was kept";
  await host.begin(context);
  await host.invoke("create_blank_project", { width, height, colorSpace: optionalText(params, "colorSpace") ?? "srgb", fillColor: fillColorOf(background) });
  await host.begin(context);
  await host.projects.installBlank({ width, height, background, name: optionalText(params, "name") ?? "Untitled" });
  return { created: true };
}

async function saveProject(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const asked = requiredText(params, "path");
  const chosen = optionalText(params, "mediaReferenceType") ?? host.projects.mediaReferenceType() ?? "embedded";
  const mode = MEDIA_MODES.find((m) => m === chosen);
  if (!mode) throw "Unknown project media storage mode";
  await host.begin(context);
  const path = (await host.invoke("resolve_automation_export_path", { requestId: context.requestId, path: asked, basename: "project", extension: "qorvex" })) as string;
  return { path: await host.projects.save(path, mode) };
}

export const PROJECT_METHODS: Readonly<Record<string, Method>> = {
  new_project: newProject,
  save_project: saveProject,
};

type Snapshot = (host: MethodHost) => unknown;

// The methods that replace the open document ask first, as the user's own open would.
async function replacing(host: MethodHost, context: RequestContext, what: string, open: () => Promise<void>, snapshot: Snapshot): Promise<unknown> {
  if (!(await host.confirmDiscard())) throw `${what} cancelled to protect unsaved changes`;
  await host.begin(context);
  await open();
  return snapshot(host);
}

async function relinkMedia(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const text = (name: string) => (typeof params[name] === "string" ? (params[name] as string).trim() : "");
  const sourceId = text("sourceId");
  if (sourceId === "") throw "sourceId must name a missing media source";
  const path = text("path");
  if (path === "") throw "path must name the approved replacement file";
  await host.begin(context);
  await host.projects.relink(sourceId, path, () => host.begin(context));
  return { relinked: true, sourceId, path };
}

export function openingMethods(snapshot: Snapshot): Readonly<Record<string, Method>> {
  return {
    load_image: (host, params, context) => {
      const path = requiredText(params, "path");
      return replacing(host, context, "Image load", () => host.projects.openImage(path), snapshot);
    },
    load_example_project: (host, params, context) => {
      const id = requiredText(params, "id");
      return replacing(host, context, "Example load", () => host.projects.openExample(id), snapshot);
    },
    relink_media: relinkMedia,
  };
}
