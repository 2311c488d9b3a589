// Replacing the document's source picture (opening a project) is exclusive and makes renders of
// the old picture stale: a page-wide fence with a generation number and a running flag. A render
// notes the generation when it starts; it is current while no transition runs and the number is
// unchanged. Beginning and ending a transition both raise the number, so a render that saw
// either is stale.
export const TRANSITION_RUNNING = "A source image transition is already in progress";
export const SOURCE_REPLACED = "RENDER_CANCELLED: source image is being replaced";
export const OWNERSHIP_DIFFERS = "Source render transition ownership differs";

// Ends the transition it was handed for; a second call does nothing.
export type EndTransition = () => void;

export class SourceFence {
  private generation = 0;
  private owner: EndTransition | null = null;

  get current(): number {
    return this.generation;
  }

  get running(): boolean {
    return this.owner !== null;
  }

  begin(): EndTransition {
    if (this.owner) throw TRANSITION_RUNNING;
    const end: EndTransition = () => {
      if (this.owner !== end) return;
      this.owner = null;
      this.generation += 1;
    };
    this.owner = end;
    this.generation += 1;
    return end;
  }

  isCurrent(generation: number): boolean {
    return this.owner === null && generation === this.generation;
  }

  // What a render of that generation answers when it is no longer current.
  check(generation: number): void {
    if (!this.isCurrent(generation)) throw SOURCE_REPLACED;
  }

  // Only the holder of the running transition's end action may restore into the stores.
  assertOwner(end: EndTransition): void {
    if (this.owner === null || this.owner !== end) throw OWNERSHIP_DIFFERS;
  }
}
