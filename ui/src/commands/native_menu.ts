// The native menu bar's side of the page: the Effects submenu built from the catalogue, the
// enabled state of every command kept in step with the registry, and the bar's choices arriving
// as "menu:command" and run as commands.
import { createLogger, errorText, invoke, listen } from "../bridge";
import type { CatalogueEntry, Category } from "../effects/taxonomy";
import type { Command, CommandRegistry } from "./registry";

export interface MenuNode {
  id: string;
  label: string;
  children?: MenuNode[];
}

export interface EffectsMenu {
  tree: MenuNode[];
  leaves: { id: string; endpointId: string; commandId?: string; menuPath: string[] }[];
}

// Folders are "fx.taxonomy.<category>[.<group>…]"; an effect leaf appends its endpoint id, a
// command endpoint keeps its command's id. A title equal to the one before it is dropped from
// the menu path.
export function effectsMenuTree(categories: readonly Category[], animationMode: boolean): EffectsMenu {
  const leaves: EffectsMenu["leaves"] = [];
  const node = (entry: CatalogueEntry, prefix: string, path: string[]): MenuNode | null => {
    if (entry.kind === "sub") {
      const id = `${prefix}.${entry.id}`;
      const children = entry.items.map((item) => node(item, id, [...path, entry.label])).filter((n): n is MenuNode => n !== null);
      return children.length > 0 ? { id, label: entry.label, children } : null;
    }
    if (entry.kind === "effect" && entry.visibility) return null;
    const menuPath = [...path, entry.label].filter((title, i, all) => i === 0 || title !== all[i - 1]);
    if (entry.kind === "command") {
      leaves.push({ id: entry.commandId, endpointId: entry.id, commandId: entry.commandId, menuPath });
      return { id: entry.commandId, label: entry.label };
    }
    const id = `${prefix}.${entry.id}`;
    leaves.push({ id, endpointId: entry.id, menuPath });
    return { id, label: entry.label };
  };
  const tree = categories
    .filter((category) => animationMode || !category.animationOnly)
    .map((category) => {
      const id = `fx.taxonomy.${category.id}`;
      const children = category.entries
        .map((entry) => node(entry, id, ["Effects", category.label]))
        .filter((n): n is MenuNode => n !== null);
      return children.length > 0 ? ({ id, label: category.label, children } as MenuNode) : null;
    })
    .filter((n): n is MenuNode => n !== null);
  return { tree, leaves };
}

export class NativeMenu {
  private lastSent: string | null = null;
  private scheduled = false;
  private readonly log = createLogger("quorvane::menu");

  constructor(private readonly registry: CommandRegistry) {}

  // The availability of every registered command, in list order.
  availability(): { id: string; enabled: boolean }[] {
    return this.registry.list().map((command: Command) => ({ id: command.id, enabled: this.registry.available(command) }));
  }

  // At most once per turn of the event loop, and only when the list changed.
  scheduleSync(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      void this.sync();
    });
  }

  async sync(): Promise<void> {
    const commands = this.availability();
    const text = JSON.stringify(commands);
    if (text === this.lastSent) return;
    this.lastSent = text;
    try {
      await invoke("sync_menu_availability", { commands });
    } catch (error) {
      this.lastSent = null;
      this.log.warn("native menu availability sync failed", { error: errorText(error) });
    }
  }

  async installEffects(tree: MenuNode[]): Promise<void> {
    try {
      await invoke("install_effects_menu", { tree });
    } catch (error) {
      this.log.warn("installing the Effects menu failed", { error: errorText(error) });
    }
  }

  // The bar's choices run as commands.
  listen(): () => void {
    return listen<unknown>("menu:command", (id) => {
      if (typeof id !== "string") return;
      this.log.debug("menu event", { id });
      void this.registry.run(id);
    });
  }
}
