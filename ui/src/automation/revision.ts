// The counter an agent's edit is guarded by: it counts each replacement of the parts of the
// project an agent reads (the stack, the timeline, the picture, the project file), whoever made it.
import type { ReadableAtom } from "nanostores";

// A store and the parts of its value whose replacement counts: starting it calls `changed` on each.
export type Watched = (changed: () => void) => void;

export function watched<T>(store: ReadableAtom<T>, ...parts: ((value: T) => unknown)[]): Watched {
  return (changed) => {
    let last = parts.map((part) => part(store.get()));
    store.listen((value) => {
      const next = parts.map((part) => part(value));
      if (next.some((v, i) => v !== last[i])) changed();
      last = next;
    });
  };
}

export class AutomationRevision {
  private count = 0;
  private installed = false;

  get value(): number {
    return this.count;
  }

  // Observers go on once, at the first request; changes before it count nothing.
  install(sources: readonly Watched[]): void {
    if (this.installed) return;
    this.installed = true;
    for (const start of sources) start(() => (this.count += 1));
  }
}
