// The user's own asset library as the page holds it: listed, added file by file (each new one
// first) and removed through the backend. A failed step is kept so "Retry" repeats only it.
import { atom } from "nanostores";
import { createLogger, errorText, invoke } from "../bridge";

export type UserAssetKind = "image" | "video" | "model";

export interface UserAsset {
  id: string;
  title: string;
  filename: string;
  kind: UserAssetKind;
  createdAt: number;
  thumbnailUrl?: string;
}

export type FailedOperation = null | { kind: "load" } | { kind: "add"; paths: string[] } | { kind: "remove"; id: string };

export interface UserAssetState {
  assets: UserAsset[];
  initialized: boolean;
  loading: boolean;
  busy: boolean;
  error: string | null;
  failedOperation: FailedOperation;
}

const KINDS: readonly string[] = ["image", "video", "model"];
const log = createLogger("quorvane::ui::assets");

// A thumbnail is kept only as an image data URL, so a listing cannot point the page outside.
export function parseUserAsset(value: unknown): UserAsset | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  // The backend keeps SVG files as a kind of their own; here they count as images (the listing
  // tells them apart by their file name).
  const kind = v.kind === "svg" ? "image" : v.kind;
  if (typeof v.id !== "string" || v.id === "" || typeof kind !== "string" || !KINDS.includes(kind)) return null;
  const filename = typeof v.filename === "string" ? v.filename : "";
  return {
    id: v.id,
    title: typeof v.title === "string" ? v.title : filename,
    filename,
    kind: kind as UserAssetKind,
    createdAt: typeof v.createdAt === "number" ? v.createdAt : 0,
    ...(typeof v.thumbnailUrl === "string" && v.thumbnailUrl.startsWith("data:image/") ? { thumbnailUrl: v.thumbnailUrl } : {}),
  };
}

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1) || path;

export class UserAssetStore {
  readonly $state = atom<UserAssetState>({ assets: [], initialized: false, loading: false, busy: false, error: null, failedOperation: null });
  private running: Promise<void> | null = null;

  get assets(): UserAsset[] {
    return this.$state.get().assets;
  }

  // One listing at a time: a second call gets the running one; nothing while adding or removing.
  load(): Promise<void> {
    if (this.running) return this.running;
    if (this.$state.get().busy) return Promise.resolve();
    this.patch({ loading: true, error: null, failedOperation: null });
    this.running = (async () => {
      try {
        const listed = await invoke<unknown>("list_user_assets");
        if (!Array.isArray(listed)) throw new Error("user asset list is not an array");
        this.patch({ assets: listed.map(parseUserAsset).filter((a): a is UserAsset => a !== null), initialized: true });
      } catch (error) {
        this.failed("load", error, { kind: "load" });
        this.patch({ initialized: true });
      } finally {
        this.patch({ loading: false });
        this.running = null;
      }
    })();
    return this.running;
  }

  // Files one after another; each failure is "<file name>: <error>" on a line of the error.
  async add(paths: readonly string[]): Promise<UserAsset[]> {
    const s = this.$state.get();
    if (s.busy || s.loading || paths.length === 0) return [];
    this.patch({ busy: true, error: null, failedOperation: null });
    const added: UserAsset[] = [];
    const failed: string[] = [];
    const lines: string[] = [];
    for (const path of paths) {
      try {
        const asset = parseUserAsset(await invoke("add_user_asset", { path }));
        if (!asset) throw new Error("the backend answered no asset");
        added.push(asset);
        this.patch({ assets: [asset, ...this.assets.filter((a) => a.id !== asset.id)] });
      } catch (error) {
        failed.push(path);
        lines.push(`${fileName(path)}: ${errorText(error)}`);
      }
    }
    this.patch({ busy: false });
    if (failed.length > 0) this.failed("add", lines.join("\n"), { kind: "add", paths: failed });
    return added;
  }

  async remove(id: string): Promise<boolean> {
    if (this.$state.get().busy) return false;
    this.patch({ busy: true, error: null, failedOperation: null });
    try {
      await invoke("remove_user_asset", { id });
      this.patch({ assets: this.assets.filter((a) => a.id !== id) });
      return true;
    } catch (error) {
      this.failed("remove", error, { kind: "remove", id });
      return false;
    } finally {
      this.patch({ busy: false });
    }
  }

  async retry(): Promise<void> {
    const op = this.$state.get().failedOperation;
    if (op?.kind === "load") await this.load();
    else if (op?.kind === "add") await this.add(op.paths);
    else if (op?.kind === "remove") await this.remove(op.id);
  }

  private failed(action: string, error: unknown, op: FailedOperation): void {
    const text = errorText(error);
    log.error(`user asset ${action} failed`, { error: text });
    this.patch({ error: text, failedOperation: op });
  }

  private patch(change: Partial<UserAssetState>): void {
    this.$state.set({ ...this.$state.get(), ...change });
  }
}
