// The one dispatch of document edits: an edit replaces the document, marks it dirty, records a
// history entry under its label and coalescing key, and tells the listeners (the render road).
// Undo and redo put a recorded document back. Everything is held by this object, so each test
// makes its own.
import { atom, type WritableAtom } from "nanostores";
import { createLogger, type Logger } from "../bridge";
import type { EditorDocument } from "../stores/document";
import { History } from "./history";
import type { Edit, LayerState } from "./layer_ops";
import { findItem } from "./tree";

export interface HistoryState {
  canUndo: boolean;
  canRedo: boolean;
  undoLabel: string | null;
  redoLabel: string | null;
}

export interface EditorHooks {
  // After every edit, undo and redo (a reset's caller renders the new document itself).
  changed?: (doc: EditorDocument, reason: "edit" | "undo" | "redo") => void;
  // The first change from clean to dirty (the backend's dirty flag).
  becameDirty?: () => void;
  // A new document replaced the old one (its history starts again), with the reason given.
  replaced?: (doc: EditorDocument, reason: string) => void;
  // Undo or redo brought back a document whose picture differs from the one loaded.
  sourceChanged?: (doc: EditorDocument, before: EditorDocument) => void | Promise<void>;
}

export class DocumentEditor {
  readonly history = new History<EditorDocument>();
  readonly $historyState: WritableAtom<HistoryState> = atom(this.readHistory());
  readonly $dirty = atom(false);
  // Counts the documents that replaced another (opened, created, closed, restored).
  readonly $resets = atom(0);
  private readonly log: Logger;

  constructor(
    readonly $document: WritableAtom<EditorDocument>,
    private readonly hooks: EditorHooks = {},
    log?: Logger,
  ) {
    this.log = log ?? createLogger("quorvane::history");
  }

  get document(): EditorDocument {
    return this.$document.get();
  }

  // A new document (opened picture, new canvas, closed project): the history starts again.
  reset(doc: EditorDocument, label = "Initial state", reason = "app_boot"): void {
    const before = { undo: this.history.undoStack.length, redo: this.history.redoStack.length };
    this.$document.set(doc);
    this.history.initialize(doc, label);
    this.$dirty.set(false);
    this.publish();
    this.log.info("history_reset", { reason, label, previousUndoDepth: before.undo, previousRedoDepth: before.redo });
    this.hooks.replaced?.(doc, reason);
    this.$resets.set(this.$resets.get() + 1);
  }

  // Applies a layer edit; null (nothing changed) records nothing.
  dispatch(edit: Edit | null): boolean {
    if (edit === null) return false;
    const { label, coalesceKey, ...layers } = edit;
    this.commit({ ...this.document, ...layers }, label, coalesceKey);
    return true;
  }

  // Any other document edit (canvas background, name) through the same recording.
  commit(next: EditorDocument, label: string, coalesceKey: string | null = null): void {
    this.$document.set(next);
    this.markDirty();
    this.history.capture(next, label, coalesceKey);
    this.log.debug("edit recorded", { label, coalesceKey, ...this.depths() });
    this.publish();
    this.hooks.changed?.(next, "edit");
  }

  // A change shown and rendered at once whose step is recorded by an edit that follows (a pin
  // being dragged, a selection whose new matte is on its way).
  showLive(next: EditorDocument): void {
    this.$document.set(next);
    this.hooks.changed?.(next, "edit");
  }

  // A change that is no step of its own (the timeline made on entering a video mode): the
  // current history entry takes it too, so undoing the next edit keeps it.
  amend(next: EditorDocument): void {
    this.$document.set(next);
    const current = this.history.current;
    if (current) this.history.current = { ...current, snapshot: next };
  }

  // A change that must hold in every snapshot (a relinked media path): the document and each
  // history entry are rewritten, entries that do not change keep their identity, and no step is
  // recorded. The document counts as changed.
  rewriteHistory(rewrite: (doc: EditorDocument) => EditorDocument): void {
    const h = this.history;
    const live = this.document;
    const next = rewrite(live);
    const entry = <E extends { snapshot: EditorDocument }>(e: E): E => {
      const snapshot = e.snapshot === live ? next : rewrite(e.snapshot);
      return snapshot === e.snapshot ? e : { ...e, snapshot };
    };
    if (h.current) h.current = entry(h.current);
    h.undoStack = h.undoStack.map(entry);
    h.redoStack = h.redoStack.map(entry);
    this.$document.set(next);
    this.markDirty(true);
    this.publish();
  }

  // Selection is not an edit: it is neither dirty nor recorded.
  select(selection: LayerState): void {
    const doc = this.document;
    if (doc.selectedEffectId === selection.selectedEffectId && sameIds(doc.selectedEffectIds, selection.selectedEffectIds)) return;
    this.$document.set({ ...doc, selectedEffectId: selection.selectedEffectId, selectedEffectIds: selection.selectedEffectIds });
  }

  undo(): boolean {
    const live = this.document;
    const entry = this.history.undo();
    if (!entry) return false;
    this.restore(entry.snapshot, live, true);
    this.log.info("undo", { label: entry.label, ...this.depths() });
    return true;
  }

  redo(): boolean {
    const live = this.document;
    const entry = this.history.redo();
    if (!entry) return false;
    this.restore(entry.snapshot, live, false);
    this.log.info("redo", { label: entry.label, ...this.depths() });
    return true;
  }

  openModalEdit(label: string): () => void {
    const close = this.history.openModalEdit(label);
    this.publish();
    return () => {
      close();
      this.publish();
    };
  }

  // Undo keeps the live selection where it still exists; redo takes the snapshot's.
  private restore(snapshot: EditorDocument, live: EditorDocument, keepSelection: boolean): void {
    let doc = snapshot;
    if (keepSelection) {
      const kept = live.selectedEffectIds.filter((id) => findItem(snapshot.items, id) !== undefined);
      if (kept.length > 0) {
        const anchor = live.selectedEffectId !== null && kept.includes(live.selectedEffectId) ? live.selectedEffectId : kept[0];
        doc = { ...snapshot, selectedEffectIds: kept, selectedEffectId: anchor };
      }
    }
    this.$document.set(doc);
    this.markDirty(true);
    this.publish();
    if (!sameSource(doc, live)) void this.hooks.sourceChanged?.(doc, live);
    this.hooks.changed?.(doc, keepSelection ? "undo" : "redo");
  }

  // Restoring always counts as a change; other edits tell the backend only on the first one.
  private markDirty(always = false): void {
    const was = this.$dirty.get();
    this.$dirty.set(true);
    if (!was || always) this.hooks.becameDirty?.();
  }

  markClean(): void {
    this.$dirty.set(false);
  }

  private depths() {
    return { undoDepth: this.history.undoStack.length, redoDepth: this.history.redoStack.length };
  }

  private readHistory(): HistoryState {
    const h = this.history;
    return {
      canUndo: h.canUndo(),
      canRedo: h.canRedo(),
      undoLabel: h.canUndo() ? (h.current?.label ?? null) : null,
      redoLabel: h.canRedo() ? (h.redoStack[h.redoStack.length - 1]?.label ?? null) : null,
    };
  }

  private publish(): void {
    const next = this.readHistory();
    const now = this.$historyState.get();
    if (JSON.stringify(next) !== JSON.stringify(now)) this.$historyState.set(next);
  }
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

function sameSource(a: EditorDocument, b: EditorDocument): boolean {
  if (a.source === b.source) return true;
  if (a.source === null || b.source === null) return false;
  if (a.source.kind !== b.source.kind) return false;
  const samePath = a.source.kind === "blank" || (b.source.kind === "image" && a.source.path === b.source.path);
  return samePath && a.canvas.width === b.canvas.width && a.canvas.height === b.canvas.height;
}
