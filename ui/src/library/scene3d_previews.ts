// Previews of 3D library entries, rendered by the backend as base64 PNG text. At most two
// renders run at a time, the others wait in order; an answer is kept for the page's life under
// "<kind>:<id>", a second request for a key in flight shares the first, and a failure is
// forgotten so that a retry asks again.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../bridge";

export const MATERIAL_PRESETS: readonly string[] = [
  "custom", "brushed_steel", "polished_chrome", "mirror_chrome", "brushed_chrome", "aluminum", "copper", "gold", "oak", "walnut",
  "carbon_fiber", "matte_plastic", "gloss_plastic", "rubber", "ceramic", "frosted_glass", "clear_glass", "smoked_glass",
  "frosted_refractive_glass", "crystal_glass", "leather", "concrete", "marble", "terrazzo", "satin", "velvet",
  "holographic_foil", "pearlescent", "iridescent", "emissive_neon", "painted_metal",
];
export const ENVIRONMENT_PRESETS: readonly string[] = [
  "product_softbox", "neutral_studio", "dark_studio", "soft_daylight", "warm_sunset", "cool_gallery", "neon_city",
  "overcast_loft", "sunrise_rim", "moonlit_blue", "dramatic_split", "high_key_white",
];

export const MAX_PREVIEW_RENDERS = 2;

type Render = (kind: string, id: string) => Promise<string>;

export class LibraryPreviews {
  private readonly done = new Map<string, string>();
  private readonly pending = new Map<string, Promise<string>>();
  private readonly waiting: (() => void)[] = [];
  private running = 0;

  constructor(private readonly render: Render) {}

  cached(kind: string, id: string): string | undefined {
    return this.done.get(`${kind}:${id}`);
  }

  request(kind: string, id: string): Promise<string> {
    const key = `${kind}:${id}`;
    const hit = this.done.get(key);
    if (hit !== undefined) return Promise.resolve(hit);
    const shared = this.pending.get(key);
    if (shared) return shared;
    const job = this.slot()
      .then(() => this.render(kind, id))
      .then((text) => (this.done.set(key, text), text))
      .finally(() => {
        this.pending.delete(key);
        this.running -= 1;
        this.waiting.shift()?.();
      });
    this.pending.set(key, job);
    return job;
  }

  private slot(): Promise<void> {
    if (this.running < MAX_PREVIEW_RENDERS) {
      this.running += 1;
      return Promise.resolve();
    }
    return new Promise((go) => this.waiting.push(() => ((this.running += 1), go())));
  }
}

export const libraryPreviews = new LibraryPreviews((kind, id) => invoke<string>("generate_scene3d_library_preview", { kind, id }));

export type PreviewState = { state: "rendering" } | { state: "ready"; text: string } | { state: "failed" };

// The tile's state, and a retry that asks the backend again after a failure.
export function useLibraryPreview(kind: string, id: string): PreviewState & { retry: () => void } {
  const initial = (): PreviewState => {
    const text = libraryPreviews.cached(kind, id);
    return text === undefined ? { state: "rendering" } : { state: "ready", text };
  };
  const [shown, setShown] = useState<PreviewState>(initial);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setShown(initial());
    libraryPreviews.request(kind, id).then(
      (text) => live && setShown({ state: "ready", text }),
      () => live && setShown({ state: "failed" }),
    );
    return () => void (live = false);
  }, [kind, id, attempt]);
  return { ...shown, retry: () => setAttempt((n) => n + 1) };
}
