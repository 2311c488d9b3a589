// Files dropped on the window: what each kind becomes with and without an open document, one
// after another, a failure told and the rest still handled.
import { describe, expect, it } from "vitest";
import { dropHint, handleDroppedFiles, type DropHost } from "../src/dropped_files";

function host(open: boolean, failing: string[] = []) {
  const calls: string[] = [];
  const step = (what: string) => async (path: string, kind?: string) => {
    calls.push(`${what} ${path}${kind ? ` ${kind}` : ""}`);
    if (failing.includes(path)) throw new Error("unreadable");
  };
  const h: DropHost = {
    hasDocument: () => open,
    openByPath: step("open"),
    importImage: step("image"),
    importVideo: step("video"),
    importLut: step("lut"),
    importModel: step("model"),
    warn: (title) => void calls.push(`warn ${title}`),
  };
  return { h, calls };
}

describe("dropped files", () => {
  it.each<[string, boolean, string[], string[]]>([
    ["a project opens, with or without a document", true, ["/a/b.QORVEX"], ["open /a/b.QORVEX project"]],
    ["a picture opens as the document when none is open", false, ["/p.png"], ["open /p.png image"]],
    ["a video opens as the document when none is open", false, ["/v.mp4"], ["open /v.mp4 video"]],
    ["a picture becomes a layer of the open document", true, ["/p.jpeg"], ["image /p.jpeg"]],
    ["a video becomes a layer of the open document", true, ["/v.webm"], ["video /v.webm"]],
    ["a LUT and a model need a document", false, ["/l.cube", "/m.glb"], ["warn Open a project before dropping a LUT or 3D model.", "warn Open a project before dropping a LUT or 3D model."]],
    ["a LUT and a model go into the open document", true, ["/l.cube", "/m.obj"], ["lut /l.cube", "model /m.obj"]],
    ["other files are ignored", true, ["/notes.txt", "/noext", "/.png"], []],
  ])("%s", async (_, open, paths, expected) => {
    const { h, calls } = host(open);
    await handleDroppedFiles(paths, h);
    expect(calls).toEqual(expected);
  });

  it("tells a failure with its cause and goes on with the next file", async () => {
    const { h, calls } = host(true, ["/bad.png"]);
    await handleDroppedFiles(["/bad.png", "/good.png"], h);
    expect(calls).toEqual(["image /bad.png", "warn Couldn't import dropped file: unreadable", "image /good.png"]);
  });
});

describe("the hint while files are dragged over the window", () => {
  it.each<[string[], boolean, string]>([
    [["a.cube", "m.glb"], false, "Open a project to add LUTs or 3D models"],
    [["a.cube"], true, "Drop to import"],
    [["p.qorvex"], false, "Drop to open project"],
    [["p.qorvex"], true, "Drop to open project"],
    [["p.qorvex", "a.png"], true, "Drop to import"],
    [["a.png"], false, "Drop to create a project"],
    [["notes.txt"], false, "Drop to create a project"],
  ])("%j with a document %s: %s", (names, open, hint) => {
    expect(dropHint(names, open)).toBe(hint);
  });
});
