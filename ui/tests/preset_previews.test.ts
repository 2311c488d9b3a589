// User preset previews: shared requests, a failure forgotten, thumbnails one at a time after idle.
import { beforeEach, describe, expect, it } from "vitest";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";
import { PresetPreviews, webpFrameCount } from "../src/presets/previews";

let backend: FakeBackend;
beforeEach(() => {
  backend = installFakeBackend();
});

describe("preset previews", () => {
  it("shares one request per preset and tries a failed one again", async () => {
    let fail = true;
    backend.on("generate_preset_preview", () => (fail ? errorAnswer("Preset render failed") : "data:image/webp;base64,AAA"));
    const previews = new PresetPreviews();
    const [a, b] = [previews.preview("p1"), previews.preview("p1")];
    expect(a).toBe(b);
    await expect(a).rejects.toBeTruthy();
    fail = false;
    await expect(previews.preview("p1")).resolves.toBe("data:image/webp;base64,AAA");
    expect(backend.callsOf("generate_preset_preview").map((c) => c.body)).toEqual([{ presetId: "p1", force: false }, { presetId: "p1", force: false }]);
    backend.on("generate_preset_preview", () => "https://elsewhere/p.webp");
    await expect(previews.preview("p2")).rejects.toThrow("Preview unavailable");
  });

  it("asks for thumbnails one at a time, each once the editor is idle", async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    const idle = () => new Promise<void>((resolve) => (release = resolve));
    backend.on("generate_preset_preview", (call) => {
      const id = (call.body as { presetId: string }).presetId;
      order.push(id);
      return `data:image/webp;base64,${id}`;
    });
    const previews = new PresetPreviews(idle);
    const first = previews.thumbnail("a");
    const second = previews.thumbnail("b");
    await settle();
    expect(order).toEqual([]); // waits while playback runs
    release();
    await expect(first).resolves.toBe("data:image/webp;base64,a");
    await settle();
    expect(order).toEqual(["a"]);
    release();
    await expect(second).resolves.toBe("data:image/webp;base64,b");
    expect(backend.callsOf("generate_preset_preview")[0].body).toEqual({ presetId: "a", force: false, thumbnail: true });
    expect(previews.thumbnail("a")).toBe(first); // kept for the page's life
  });

  // RIFF chunks as the encoder writes them: a fourcc, a little-endian size, the data padded to even.
  const chunk = (tag: string, size: number) => tag + String.fromCharCode(size & 255, (size >> 8) & 255, 0, 0) + "\0".repeat(size + (size & 1));
  const webp = (...chunks: string[]) => {
    const body = "WEBP" + chunks.join("");
    return "data:image/webp;base64," + btoa("RIFF" + String.fromCharCode(body.length & 255, body.length >> 8, 0, 0) + body);
  };
  it.each<[string, string, number]>([
    ["a still", webp(chunk("VP8L", 5)), 1],
    ["an animation", webp(chunk("VP8X", 10), chunk("ANIM", 6), chunk("ANMF", 31), chunk("ANMF", 31), chunk("ANMF", 300)), 3],
    ["a cut-short animation", webp(chunk("ANIM", 6), chunk("ANMF", 31)).slice(0, -12), 0],
    ["a PNG", "data:image/png;base64," + btoa("\x89PNG"), 0],
    ["no base64", "data:image/webp;base64,@@", 0],
  ])("counts the frames of %s", (_, url, frames) => {
    expect(webpFrameCount(url)).toBe(frames);
  });
});
