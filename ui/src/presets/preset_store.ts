// The page's copy of the presets: built-in and the user's own, as the backend keeps them. Every
// change goes through a command and the list follows each that succeeds; a failure becomes the
// store's error and leaves the list as it was.
import { atom } from "nanostores";
import { createLogger, errorText, invoke, type Json } from "../bridge";
import type { AnimationProject } from "../animation/records";
import type { DocumentEditor } from "../document/editor";
import { findItem, type Items, type Knob, type StackItem } from "../document/tree";
import { appliedPreset, macroGroup, PresetRefusal as Refused, savableStack, withParamTargetsOnly } from "./apply";
import { breaksMediaRule, MEDIA_RULE_MESSAGE, parsePreset, parsePresetList, type EffectPreset, type PresetAnimation } from "./records";

export interface PresetState {
  presets: EffectPreset[];
  loading: boolean;
  error: string | null;
  initialized: boolean;
}

export interface PresetFields {
  name: string;
  description?: string;
  category?: string;
  tags?: string[];
}

export interface PresetUpdates {
  name?: string;
  description?: string;
  category?: string;
  tags?: string[];
}

const log = createLogger("quorvane::ui::presets");

export class PresetStore {
  readonly $state = atom<PresetState>({ presets: [], loading: false, error: null, initialized: false });

  // `currentTime` is the playhead a smart preset's animation is placed at.
  constructor(
    private readonly editor: DocumentEditor,
    private readonly currentTime: () => number = () => 0,
  ) {}

  get presets(): EffectPreset[] {
    return this.$state.get().presets;
  }

  async loadPresets(): Promise<void> {
    if (this.$state.get().loading) return;
    this.patch({ loading: true, error: null });
    try {
      this.patch({ presets: parsePresetList(await invoke("get_presets")), loading: false, initialized: true });
    } catch (error) {
      this.fail("loadPresets", error);
      this.patch({ loading: false, initialized: true });
    }
  }

  saveCurrentStack(fields: PresetFields): Promise<EffectPreset | null> {
    return this.guard("saveCurrentStack", async () => {
      const items = savableStack(this.editor.document.items);
      if (items.length === 0) throw new Refused("No effects to save.");
      return this.saveNew(fields, items);
    });
  }

  saveItem(ids: readonly string[], fields: PresetFields): Promise<EffectPreset | null> {
    return this.guard("saveItem", async () => this.saveNew(fields, this.itemsOf(ids)));
  }

  // One item becomes a macro group (a group is reused), several are wrapped in one; the group
  // carries the knobs and the saved items' animation goes with it.
  saveSmartPreset(ids: readonly string[], fields: PresetFields, knobs: readonly Knob[]): Promise<EffectPreset | null> {
    return this.guard("saveSmartPreset", async () => {
      const items = this.itemsOf(ids);
      checkName(fields.name);
      const group = macroGroup(items, fields.name.trim(), knobs, false);
      return this.saveNew(fields, [group], animationOf(this.editor.document.animation, [group]));
    });
  }

  updatePreset(id: string, updates: PresetUpdates): Promise<EffectPreset | null> {
    return this.guard("updatePreset", async () => {
      if (this.find(id)?.builtin) throw new Refused("Built-in presets cannot be edited. Duplicate the preset first.");
      if (updates.name !== undefined && updates.name.trim() === "") throw new Refused("Enter a preset name.");
      const answer = await invoke("update_preset", {
        id,
        name: updates.name?.trim() ?? null,
        description: updates.description ?? null,
        category: updates.category ?? null,
        tags: updates.tags ?? null,
      });
      const preset = required(parsePreset(answer));
      this.patch({ presets: this.presets.map((p) => (p.id === preset.id ? preset : p)) });
      return preset;
    });
  }

  async deletePreset(id: string): Promise<boolean> {
    if (this.find(id)?.builtin) return false;
    const done = await this.guard("deletePreset", async () => {
      await invoke("delete_preset", { id });
      this.patch({ presets: this.presets.filter((p) => p.id !== id) });
      return true;
    });
    return done === true;
  }

  duplicatePreset(id: string): Promise<EffectPreset | null> {
    return this.guard("duplicatePreset", async () => {
      const source = this.find(id);
      if (!source) throw new Refused(`Preset ${id} not found.`);
      const preset = await this.send({
        ...record({ name: `${source.name} (Copy)`, description: source.description, category: source.category, tags: [...source.tags] }, source.items, source.animation),
        ...(source.demoImage ? { demoImage: source.demoImage } : {}),
      });
      this.patch({ presets: [...this.presets, preset] });
      return preset;
    });
  }

  async importFromFile(path: string): Promise<EffectPreset[]> {
    const imported = await this.guard("importFromFile", async () => {
      const list = parsePresetList(await invoke("import_presets_from_file", { path }));
      this.patch({ presets: [...this.presets, ...list] });
      return list;
    });
    return imported ?? [];
  }

  async exportToFile(path: string, ids: readonly string[]): Promise<number> {
    const count = await this.guard("exportToFile", async () => {
      const n = await invoke<unknown>("export_presets_to_file", { path, ids: [...ids] });
      return typeof n === "number" ? n : 0;
    });
    return count ?? 0;
  }

  // Appends the preset to the stack, with a smart preset's animation, as one step.
  applyPreset(id: string): boolean {
    try {
      const preset = this.find(id);
      if (!preset) throw new Refused(`Preset ${id} not found.`);
      const applied = appliedPreset(this.editor.document, preset, this.currentTime());
      if (applied.droppedTracks > 0) log.warn("smart preset dropped unmapped tracks", { presetId: id, count: applied.droppedTracks });
      this.editor.commit(applied.document, applied.label);
      return true;
    } catch (error) {
      this.fail("applyPreset", error);
      return false;
    }
  }

  private itemsOf(ids: readonly string[]): StackItem[] {
    const stack = this.editor.document.items;
    if (ids.some((id) => !findItem(stack, id))) throw new Refused("No matching items found for one or more selected layers.");
    const items = itemsFound(stack, new Set(ids));
    if (items.length === 0) throw new Refused("No matching items found in the current stack.");
    return items;
  }

  private async saveNew(fields: PresetFields, items: Items, animation?: PresetAnimation): Promise<EffectPreset> {
    checkName(fields.name);
    if (breaksMediaRule(items)) throw new Refused(MEDIA_RULE_MESSAGE);
    const preset = await this.send(record(fields, withParamTargetsOnly(items), animation));
    const list = this.presets;
    const at = list.findIndex((p) => p.id === preset.id);
    this.patch({ presets: at < 0 ? [...list, preset] : list.map((p, i) => (i === at ? preset : p)) });
    return preset;
  }

  private async send(preset: Record<string, unknown>): Promise<EffectPreset> {
    return required(parsePreset(await invoke("save_preset", { preset })));
  }

  private find(id: string): EffectPreset | undefined {
    return this.presets.find((p) => p.id === id);
  }

  private async guard<T>(action: string, run: () => Promise<T>): Promise<T | null> {
    try {
      this.patch({ error: null });
      return await run();
    } catch (error) {
      this.fail(action, error);
      return null;
    }
  }

  private fail(action: string, error: unknown): void {
    const text = errorText(error);
    if (!(error instanceof Refused)) log.error(`${action} failed`, { error: text });
    this.patch({ error: text });
  }

  private patch(change: Partial<PresetState>): void {
    this.$state.set({ ...this.$state.get(), ...change });
  }
}

function checkName(name: string): void {
  if (name.trim() === "") throw new Refused("Enter a preset name.");
}

function required(preset: EffectPreset | null): EffectPreset {
  if (!preset) throw new Error("the backend answered no preset");
  return preset;
}

function record(fields: PresetFields, items: Items, animation?: PresetAnimation): Record<string, unknown> {
  return {
    id: "",
    name: fields.name.trim(),
    ...(fields.description !== undefined ? { description: fields.description } : {}),
    ...(fields.category !== undefined ? { category: fields.category } : {}),
    tags: fields.tags ?? [],
    items: structuredClone(items) as unknown as Json,
    ...(animation ? { animation: structuredClone(animation) as unknown as Json } : {}),
    createdAt: 0,
  };
}

// The items with these ids at any depth; a found item's own children are not searched again.
function itemsFound(items: Items, ids: ReadonlySet<string>): StackItem[] {
  const out: StackItem[] = [];
  const go = (list: Items) => {
    for (const item of list) {
      if (ids.has(item.id)) out.push(item);
      else {
        if (item.mask) go(item.mask.children);
        if (item.kind === "group") go(item.children);
      }
    }
  };
  go(items);
  return out;
}

// The tracks on the saved items' layers and the regions on those tracks.
function animationOf(project: AnimationProject | null, items: Items): PresetAnimation | undefined {
  if (!project) return undefined;
  const tracks = project.tracks.filter((t) => findItem(items, t.effectId) !== undefined);
  if (tracks.length === 0) return undefined;
  const trackIds = new Set(tracks.map((t) => t.id));
  const presetInstances = project.presetInstances.filter((r) => trackIds.has((r as { trackId?: string }).trackId ?? ""));
  return { duration: project.duration, tracks: tracks as unknown as Json[], presetInstances };
}
