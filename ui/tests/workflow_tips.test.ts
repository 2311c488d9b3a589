// The tip of the day: a hash of the UTC date into the table of tips.
import { describe, expect, it } from "vitest";
import { WORKFLOW_TIPS, tipOfTheDay } from "../src/help/workflow_tips";

describe("tip of the day", () => {
  it("is the grouping tip all through 28 October 2026 UTC, and another the next day", () => {
    for (const time of ["2026-10-28T00:00:00Z", "2026-10-28T13:45:00Z", "2026-10-28T23:59:59.999Z"])
      expect(tipOfTheDay(new Date(time)).id, time).toBe("group-before-branching");
    expect(WORKFLOW_TIPS.indexOf(tipOfTheDay(new Date("2026-10-28T12:00:00Z")))).toBe(14);
    expect(tipOfTheDay(new Date("2026-10-29T00:00:00Z")).id).not.toBe("group-before-branching");
  });

  it("keeps the table's 23 tips, each id once, the canvas size tip with its shortcut", () => {
    expect(WORKFLOW_TIPS).toHaveLength(23);
    expect(new Set(WORKFLOW_TIPS.map((t) => t.id)).size).toBe(23);
    expect(WORKFLOW_TIPS[21]).toMatchObject({ id: "canvas-size", shortcutAccelerators: ["CmdOrCtrl+Alt+C"] });
  });
});
