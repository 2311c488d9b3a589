// Before unsaved work is thrown away (another picture, a new canvas, closing, quitting) the user
// is asked: "Save", "Don't Save" or "Cancel". One prompt at a time; a second request while one is
// open waits for the same answer.
import { atom } from "nanostores";

export type PromptAnswer = "save" | "discard" | "cancel";

export interface PendingPrompt {
  name: string | null;
  action: "switching" | "closing";
  answer: (answer: PromptAnswer) => void;
}

export interface DiscardGuardDeps {
  isDirty: () => boolean;
  name: () => string | null;
  save: () => Promise<boolean>; // true when the document was saved
}

export class DiscardGuard {
  readonly $prompt = atom<PendingPrompt | null>(null);
  private asking: Promise<PromptAnswer> | null = null;

  constructor(private readonly deps: DiscardGuardDeps) {}

  ask(action: "switching" | "closing"): Promise<PromptAnswer> {
    if (this.asking) return this.asking;
    this.asking = new Promise<PromptAnswer>((resolve) => {
      this.$prompt.set({
        name: this.deps.name(),
        action,
        answer: (answer) => {
          this.$prompt.set(null);
          this.asking = null;
          resolve(answer);
        },
      });
    });
    return this.asking;
  }

  // Whether the open document may be replaced or closed.
  async confirm(action: "switching" | "closing" = "switching"): Promise<boolean> {
    if (!this.deps.isDirty()) return true;
    const answer = await this.ask(action);
    if (answer === "cancel") return false;
    if (answer === "discard") return true;
    return this.deps.save();
  }
}

// The prompt's text: "You have unsaved changes in "Name". Save them before switching?"
export function promptText(prompt: Pick<PendingPrompt, "name" | "action">): string {
  return prompt.name
    ? `You have unsaved changes in "${prompt.name}". Save them before ${prompt.action}?`
    : `You have unsaved changes. Save them before ${prompt.action}?`;
}
