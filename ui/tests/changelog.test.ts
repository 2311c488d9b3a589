// The release notes and the start screen's "What's new" module.
import { describe, expect, it } from "vitest";
import { dateLabel, RELEASES, releaseHeading, whatsNewModule } from "../src/help/changelog";

describe("release notes", () => {
  it.each([
    ["2026-10-28", "Oct 28, 2026"],
    ["2026-01-05", "Jan 5, 2026"],
    ["2026-13-01", "2026-13-01"],
    ["soon", "soon"],
  ])("%s reads %s", (date, label) => {
    expect(dateLabel(date)).toBe(label);
  });

  it("lists 18 releases newest first, each labelled by its version, with changes", () => {
    expect(RELEASES).toHaveLength(18);
    expect(RELEASES.map((r) => r.label)).toEqual(RELEASES.map((r) => `v${r.version}`));
    expect(new Set(RELEASES.map((r) => r.id)).size).toBe(18);
    for (let i = 1; i < RELEASES.length; i++) expect(RELEASES[i - 1].date > RELEASES[i].date).toBe(true);
    expect(RELEASES.every((r) => r.changes.length > 0)).toBe(true);
    expect([RELEASES[0].label, RELEASES[17].label]).toEqual(["v1.4.3", "v1.0.0"]);
  });

  it("shows the newest release on the start screen, or a welcome without any", () => {
    expect(whatsNewModule()).toEqual({ title: "Smoother projects, exports and effect editing", body: RELEASES[0].summary, meta: "Latest release v1.4.3", opensChangelog: true });
    expect(whatsNewModule([])).toEqual({ title: "Welcome to quorvane", body: "This is the first version, so there is no change log yet.", meta: "Version 1", opensChangelog: false });
    expect([releaseHeading(0, RELEASES[0]), releaseHeading(1, RELEASES[1])]).toEqual(["Latest release / Oct 28, 2026", `Release / ${RELEASES[1].dateLabel}`]);
  });
});
