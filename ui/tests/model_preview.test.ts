// The 3D model preview: the orbit view's turns and limits, the picture size, and the session's
// one render in flight with one more queued, its frame check and its close.
import { beforeEach, describe, expect, it } from "vitest";
import { dragged, keyed, ModelPreview, pixelSize, START_VIEW, zoomed, type PreviewFrame } from "../src/library/model_preview";
import { binaryAnswer } from "./fake_frames";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";

describe("the orbit view", () => {
  it("turns, wraps, clamps and resets as the preview's controls say", () => {
    expect(dragged({ yaw: 170, pitch: 80, distance: 2 }, 50, 50)).toEqual({ yaw: -170, pitch: 85, distance: 2 });
    expect(zoomed({ ...START_VIEW, distance: 7.9 }, 1000).distance).toBe(8);
    expect(zoomed(START_VIEW, -100).distance).toBeCloseTo(2.7 * Math.exp(-0.2));
    expect(keyed(START_VIEW, "ArrowLeft")?.yaw).toBe(-38);
    expect(keyed({ ...START_VIEW, distance: 1.1 }, "+")?.distance).toBe(1);
    expect(keyed({ yaw: 3, pitch: 4, distance: 5 }, "Home")).toEqual(START_VIEW);
    expect(keyed(START_VIEW, "a")).toBeNull();
    expect(pixelSize(400, 300, 2)).toEqual({ width: 800, height: 600 });
    expect(pixelSize(2048, 512, 2)).toEqual({ width: 1024, height: 256 });
    expect(pixelSize(40, 20, 1)).toEqual({ width: 64, height: 64 });
  });
});

describe("the preview session", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    backend = installFakeBackend();
  });

  it("renders one view at a time and only the newest after it, then refuses a short frame", async () => {
    const frames: PreviewFrame[] = [];
    const errors: string[] = [];
    const answers: ((r: Response) => void)[] = [];
    backend.on("render_stock_model_preview", () => new Promise<Response>((r) => answers.push(r)));
    const preview = new ModelPreview((f) => frames.push(f), (e) => errors.push(e));
    await preview.load({ kind: "shape", id: "cube" });
    expect(backend.callsOf("load_bundled_model_preview")[0].body).toEqual({ kind: "shape", id: "cube", requestId: preview.requestId });
    const size = { width: 64, height: 64 };
    preview.request(START_VIEW, size);
    preview.request({ ...START_VIEW, yaw: 1 }, size);
    preview.request({ ...START_VIEW, yaw: 2 }, size);
    await settle();
    expect(backend.callsOf("render_stock_model_preview")).toHaveLength(1);
    answers[0](binaryAnswer(new ArrayBuffer(64 * 64 * 4)));
    await settle();
    const calls = backend.callsOf("render_stock_model_preview");
    expect(calls).toHaveLength(2);
    expect((calls[1].body as { view: { yaw: number } }).view.yaw).toBe(2);
    answers[1](binaryAnswer(new ArrayBuffer(10)));
    await settle();
    expect(frames).toHaveLength(1);
    expect(errors).toEqual(["Invalid model preview frame."]);
    preview.close();
    preview.close();
    expect(backend.callsOf("close_stock_model_preview")).toHaveLength(1);
  });

  it("passes a failed library load on", async () => {
    backend.on("load_stock_model_preview", () => errorAnswer("A model download is already running."));
    const preview = new ModelPreview(() => {}, () => {});
    await expect(preview.load({ kind: "stock", id: "chair" })).rejects.toThrow("A model download is already running.");
  });
});
