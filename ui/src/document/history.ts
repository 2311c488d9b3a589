// The undo history of the open document. Each entry holds a whole snapshot; snapshots are plain
// references into the immutable document, so consecutive ones share every unchanged item and a
// step costs what changed. Undo and redo move one entry between two stacks: constant time.
export const HISTORY_LIMIT = 100;

export interface HistoryEntry<S> {
  readonly snapshot: S;
  readonly label: string;
  readonly timestamp: number;
  readonly coalesceKey: string | null;
}

export class History<S> {
  current: HistoryEntry<S> | null = null;
  undoStack: HistoryEntry<S>[] = [];
  redoStack: HistoryEntry<S>[] = [];
  modalEditDepth = 0;
  activeModalEditLabel: string | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  initialize(snapshot: S, label = "Initial state"): void {
    this.current = { snapshot, label, timestamp: this.now(), coalesceKey: null };
    this.undoStack = [];
    this.redoStack = [];
    this.modalEditDepth = 0;
    this.activeModalEditLabel = null;
  }

  clear(): void {
    this.initialize(undefined as S);
    this.current = null;
  }

  capture(snapshot: S, label: string, coalesceKey: string | null = null): HistoryEntry<S> {
    const entry = { snapshot, label, timestamp: this.now(), coalesceKey };
    if (this.current === null) {
      this.current = entry;
      this.undoStack = [];
      this.redoStack = [];
    } else if (coalesceKey !== null && coalesceKey === this.current.coalesceKey) {
      // A run of edits under one key (a slider drag, typing a name) stays one step.
      this.current = entry;
    } else {
      this.undoStack.push(this.current);
      if (this.undoStack.length > HISTORY_LIMIT) this.undoStack.shift();
      this.current = entry;
      this.redoStack = [];
    }
    return entry;
  }

  canUndo(): boolean {
    return this.modalEditDepth === 0 && this.undoStack.length > 0;
  }

  canRedo(): boolean {
    return this.modalEditDepth === 0 && this.redoStack.length > 0;
  }

  undo(): HistoryEntry<S> | null {
    if (!this.canUndo() || this.current === null) return null;
    this.redoStack.push(this.current);
    this.current = this.undoStack.pop()!;
    return this.current;
  }

  redo(): HistoryEntry<S> | null {
    if (!this.canRedo() || this.current === null) return null;
    this.undoStack.push(this.current);
    this.current = this.redoStack.pop()!;
    return this.current;
  }

  // A gesture on the canvas: undo and redo wait until it ends. The closer works once.
  openModalEdit(label: string): () => void {
    this.modalEditDepth += 1;
    this.activeModalEditLabel = label;
    let open = true;
    return () => {
      if (!open) return;
      open = false;
      this.modalEditDepth = Math.max(0, this.modalEditDepth - 1);
      if (this.modalEditDepth === 0) this.activeModalEditLabel = null;
    };
  }
}
