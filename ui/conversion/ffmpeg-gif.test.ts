// @vitest-environment node
// A GIF's palette needs every frame of the part converted before the first
// frame can be written. The planned run must still hold no frames for it: its
// memory may not grow with the length of the source, and its result must be
// the one of the engine's own two-pass recipe (palette to a file, then use it).

import { execFile, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ffmpegArgs } from "./args";
import { progressPercent } from "./engineBridge";
import { effectiveDuration } from "./maths";
import { buildPlan, freshDefaults } from "./settings";
import type { ConversionJob, Plan } from "./types";

const ffmpeg = "/usr/bin/ffmpeg";
const haveEngine = existsSync(ffmpeg) && existsSync("/proc/self/status");

// The source's picture, at the rate the GIF is written at: every frame is kept.
const width = 320;
const height = 180;
const fps = 12;
const shortSeconds = 10;
const longSeconds = 120;

function run(args: string[]): Promise<string> {
  return new Promise((resolve, reject) => {
    execFile(ffmpeg, args, { maxBuffer: 16 << 20 }, (error, stdout, stderr) => (error ? reject(new Error(String(stderr))) : resolve(String(stdout))));
  });
}

function highWaterKb(pid: number): number {
  try {
    const match = /^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0; // ended between two looks
  }
}

/** Runs the engine and gives its exit code and the most memory it held (resident, in kB). */
function peakMemory(args: string[]): Promise<{ code: number | null; peakKb: number; stderr: string }> {
  return new Promise((resolve) => {
    const child = spawn(ffmpeg, args, { stdio: ["ignore", "ignore", "pipe"] });
    let peakKb = 0;
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr = (stderr + String(chunk)).slice(-4000)));
    const look = () => (peakKb = Math.max(peakKb, highWaterKb(child.pid ?? 0)));
    const timer = setInterval(look, 20);
    child.on("exit", (code) => {
      clearInterval(timer);
      resolve({ code, peakKb, stderr });
    });
  });
}

function gifPlan(trimStart = 0, trimEnd = 0): Plan {
  const s = freshDefaults();
  return buildPlan({ ...s, mode: "advanced", trimStart, trimEnd, video: { ...s.video, format: "gif" } });
}

function gifJob(input: string, output: string, duration: number, plan: Plan): ConversionJob {
  return { input, output, from: "mp4", to: "gif", plan, encoders: { h264: null, hevc: null }, duration, sourceKbps: 0 };
}

describe.skipIf(!haveEngine)("GIF through the real engine", () => {
  let where = "";
  const at = (name: string) => join(where, name);

  beforeAll(async () => {
    where = mkdtempSync(join(tmpdir(), "vantorel-gif-"));
    const source = (seconds: number, name: string) =>
      run(["-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi",
        "-i", `testsrc2=size=${width}x${height}:rate=${fps}:duration=${seconds}`,
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", at(name)]);
    await Promise.all([source(shortSeconds, "short.mp4"), source(longSeconds, "long.mp4")]);
  }, 120_000);
  afterAll(() => {
    if (where) rmSync(where, { recursive: true, force: true });
  });

  it("holds no frames for the palette: a long source takes the memory of a short one", async () => {
    const short = await peakMemory(ffmpegArgs(gifJob(at("short.mp4"), at("short.gif"), shortSeconds, gifPlan())));
    const long = await peakMemory(ffmpegArgs(gifJob(at("long.mp4"), at("long.gif"), longSeconds, gifPlan())));
    expect(short.code, short.stderr).toBe(0);
    expect(long.code, long.stderr).toBe(0);
    // Holding the long source's further frames for the palette (4 bytes a
    // pixel) would take this much more; a few frames' worth is allowed.
    const heldKb = ((longSeconds - shortSeconds) * fps * width * height * 4) / 1024;
    expect(long.peakKb - short.peakKb).toBeLessThan(heldKb / 4);
  }, 180_000);

  it("writes what the two-pass recipe writes, from the kept part alone, and reports its progress", async () => {
    const job = gifJob(at("short.mp4"), at("planned.gif"), shortSeconds, gifPlan(2, 5));
    const progress = (await run(ffmpegArgs(job))).split("\n");
    // The page's percentages climb over the kept part, and the last report
    // (the one the output check reads) gives the GIF's whole length.
    const percents = progress.map((line) => progressPercent(line, effectiveDuration(job))).filter((p) => p !== null);
    expect(percents.length).toBeGreaterThan(0);
    expect(percents).toEqual([...percents].sort((a, b) => a - b));
    const last = progress.lastIndexOf("progress=end");
    const lastTime = progress.slice(0, last).reverse().find((line) => line.startsWith("out_time_us="));
    expect(Number(lastTime?.slice("out_time_us=".length)) / 1e6).toBeCloseTo(3, 0);
    const frames = "fps=12,scale=-2:'min(480,ih)':flags=lanczos";
    const part = ["-ss", "2", "-t", "3", "-i", at("short.mp4")];
    await run(["-hide_banner", "-nostdin", "-y", "-loglevel", "error", ...part, "-vf", `${frames},palettegen`, "-update", "1", at("palette.png")]);
    await run(["-hide_banner", "-nostdin", "-y", "-loglevel", "error", ...part, "-i", at("palette.png"),
      "-filter_complex", `[0:v]${frames}[x];[x][1:v]paletteuse`, "-loop", "0", "-an", at("recipe.gif")]);
    expect(readFileSync(at("planned.gif")).equals(readFileSync(at("recipe.gif")))).toBe(true);
  }, 120_000);
});
