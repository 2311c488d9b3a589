// The page's commands: what a menu item, a shortcut or the native menu bar can start, each an
// action record (id, label, shortcut, menu path, availability tests, handler). Components
// register theirs; the shortcut listener and the native menu read the same list.
import { atom } from "nanostores";
import { createLogger, errorText, type Logger } from "../bridge";

export interface Command {
  id: string;
  label: string;
  shortcut?: string; // accelerator text, e.g. "CmdOrCtrl+Shift+Z"
  menuPath?: readonly string[]; // menu titles ending with the label
  enabled?: () => boolean;
  visible?: () => boolean;
  handler: () => unknown | Promise<unknown>;
}

// Menu order: commands without a path first, then by path, title by title, shorter first.
function comparePaths(a: Command, b: Command): number {
  const pa = a.menuPath ?? [];
  const pb = b.menuPath ?? [];
  if (pa.length === 0 || pb.length === 0) return (pa.length === 0 ? 0 : 1) - (pb.length === 0 ? 0 : 1);
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    if (pa[i] !== pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  return pa.length - pb.length;
}

export class CommandRegistry {
  private readonly commands = new Map<string, Command>();
  readonly $version = atom(0);
  private readonly log: Logger;

  constructor(log?: Logger) {
    this.log = log ?? createLogger("quorvane::ui::commands");
  }

  // Registering an id again replaces the command; the answer removes this registration.
  register(command: Command): () => void {
    this.commands.set(command.id, command);
    this.bump();
    return () => {
      if (this.commands.get(command.id) !== command) return;
      this.commands.delete(command.id);
      this.bump();
    };
  }

  registerAll(commands: readonly Command[]): () => void {
    const removals = commands.map((command) => this.register(command));
    return () => removals.forEach((remove) => remove());
  }

  get(id: string): Command | undefined {
    return this.commands.get(id);
  }

  list(): Command[] {
    return [...this.commands.values()].sort(comparePaths);
  }

  // A test that throws counts as false.
  test(command: Command, which: "enabled" | "visible"): boolean {
    const predicate = command[which];
    if (!predicate) return true;
    try {
      return predicate() === true;
    } catch (error) {
      this.log.warn(`command ${which}() predicate threw`, { id: command.id, error: errorText(error) });
      return false;
    }
  }

  available(command: Command): boolean {
    return this.test(command, "visible") && this.test(command, "enabled");
  }

  // While the gate answers true (a blocking dialog such as the legal consent), nothing runs.
  blocked: () => boolean = () => false;

  async run(id: string): Promise<boolean> {
    if (this.blocked()) {
      this.log.info("command blocked", { id });
      return false;
    }
    const command = this.commands.get(id);
    if (!command) {
      this.log.warn("unknown command id", { id });
      return false;
    }
    if (!this.test(command, "enabled")) return false;
    try {
      await command.handler();
      return true;
    } catch (error) {
      this.log.error("command handler threw", { id, error: errorText(error) });
      return false;
    }
  }

  private bump(): void {
    this.$version.set(this.$version.get() + 1);
  }
}
