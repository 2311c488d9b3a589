// @vitest-environment node
// The export estimate against what ffmpeg really writes: a small clip of detailed, moving
// picture with fine grain, encoded with the encoders and settings the export runs (H.264 and
// H.265 at the constant quality of q, ProRes in the profile of q), lands within a factor of 1.5
// of the estimated size.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { constantQualityOf, estimateRate } from "../src/export/estimates";

const hasFfmpeg = spawnSync("ffmpeg", ["-hide_banner", "-version"]).status === 0;
const WIDTH = 320, HEIGHT = 180, FPS = 30, SECONDS = 1;
const folder = hasFfmpeg ? mkdtempSync(join(tmpdir(), "qv-estimate-")) : "";
afterAll(() => {
  if (folder) rmSync(folder, { recursive: true, force: true });
});

function encodedBytes(file: string, codecArgs: string[]): number {
  const clip = `mandelbrot=s=${WIDTH}x${HEIGHT}:r=${FPS},noise=alls=3:allf=t,format=rgba`;
  const out = join(folder, file);
  const run = spawnSync("ffmpeg", ["-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", clip, "-t", String(SECONDS), ...codecArgs, out]);
  expect(run.status, String(run.stderr)).toBe(0);
  return statSync(out).size;
}

describe.runIf(hasFfmpeg)("the export estimate against a real encode", () => {
  it.each([
    ["h264", 85, ["-c:v", "libx264", "-crf", String(constantQualityOf(85)), "-pix_fmt", "yuv420p"], "mp4"],
    ["h264", 40, ["-c:v", "libx264", "-crf", String(constantQualityOf(40)), "-pix_fmt", "yuv420p"], "mp4"],
    ["h265", 85, ["-c:v", "libx265", "-crf", String(constantQualityOf(85)), "-pix_fmt", "yuv420p", "-tag:v", "hvc1"], "mp4"],
    ["prores", 85, ["-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuva444p10le"], "mov"],
    ["prores", 70, ["-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuva444p10le"], "mov"],
    ["prores", 40, ["-c:v", "prores_ks", "-profile:v", "1", "-pix_fmt", "yuva444p10le"], "mov"],
  ] as const)("%s at quality %i", (codec, q, args, format) => {
    const produced = encodedBytes(`${codec}-${q}.${format}`, [...args]);
    const estimated = estimateRate(format, codec, q, WIDTH, HEIGHT, FPS, SECONDS).megabytes! * 1e6;
    const ratio = estimated / produced;
    expect(ratio, `estimated ${estimated} bytes, produced ${produced}`).toBeGreaterThan(1 / 1.5);
    expect(ratio, `estimated ${estimated} bytes, produced ${produced}`).toBeLessThan(1.5);
  });
});
