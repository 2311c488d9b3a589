// The built-in example projects as the start screen lists them: the backend's listing read
// defensively, the kind filter, and the list's store, loaded each time the start screen shows.
import { atom } from "nanostores";
import { createLogger, errorText, invoke } from "../bridge";

export type ExampleKind = "still" | "animation" | "live";
export type ExampleFilter = "all" | ExampleKind;

export interface ExampleProject {
  id: string;
  name: string;
  description: string;
  tags: string[];
  kind: ExampleKind;
  thumbnail: string | null;
}

export interface ExampleList {
  examples: ExampleProject[];
  isLoading: boolean;
  error: string | null;
}

export const EXAMPLE_FILTERS: readonly [ExampleFilter, string][] = [
  ["all", "All"],
  ["still", "Still"],
  ["animation", "Animation"],
  ["live", "Live"],
];

const KINDS: readonly string[] = ["still", "animation", "live"];
const log = createLogger("quorvane::ui::examples");

// Entries without an id, a name or a known kind are dropped; a thumbnail is kept only as an
// image data URL, so a listing cannot point the page at an outside address.
export function parseExampleProjects(value: unknown): ExampleProject[] {
  if (!Array.isArray(value)) throw new Error("example list is not an array");
  const out: ExampleProject[] = [];
  for (const v of value) {
    if (typeof v !== "object" || v === null) continue;
    const e = v as Record<string, unknown>;
    if (typeof e.id !== "string" || e.id === "" || typeof e.name !== "string" || typeof e.kind !== "string" || !KINDS.includes(e.kind)) continue;
    out.push({
      id: e.id,
      name: e.name,
      description: typeof e.description === "string" ? e.description : "",
      tags: Array.isArray(e.tags) ? e.tags.filter((t): t is string => typeof t === "string") : [],
      kind: e.kind as ExampleKind,
      thumbnail: typeof e.thumbnail === "string" && e.thumbnail.startsWith("data:image/") ? e.thumbnail : null,
    });
  }
  return out;
}

export function filterExamples(examples: readonly ExampleProject[], filter: ExampleFilter): ExampleProject[] {
  return filter === "all" ? [...examples] : examples.filter((e) => e.kind === filter);
}

export const $exampleList = atom<ExampleList>({ examples: [], isLoading: false, error: null });

export async function loadExampleList(): Promise<void> {
  $exampleList.set({ ...$exampleList.get(), isLoading: true, error: null });
  try {
    $exampleList.set({ examples: parseExampleProjects(await invoke("get_example_projects")), isLoading: false, error: null });
  } catch (error) {
    const text = errorText(error);
    log.error("failed to load example projects", { error: text });
    $exampleList.set({ examples: [], isLoading: false, error: text });
  }
}
