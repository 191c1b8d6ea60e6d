// Conversion speed and memory of the program's own argument lists, beside the
// lists they replaced, the engine's own recipes and HandBrake's command line,
// on a generated 1080p clip with detail and motion. Not a test: it only prints.
//   npx vitest run --config bench/vitest.config.ts bench/conversions.bench-run.ts
// BENCH_OUT=path also writes the results to that file. BENCH_RUNS (3): runs of
// each figure, interleaved. BENCH_WEBM_SECONDS (60): the length of the clip's
// start that the WebM figures convert. BENCH_WEBM_SWEEP=0 leaves out the sweep
// of VP9 speed settings (each run once, on BENCH_SWEEP_SECONDS, 10, of it).
// HandBrake's command line (Debian's handbrake-cli) is installed when missing.

import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { availableParallelism, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import { ffmpegArgs } from "../ui/conversion/args";
import { buildPlan, freshDefaults } from "../ui/conversion/settings";
import type { Plan } from "../ui/conversion/types";

const ffmpeg = "/usr/bin/ffmpeg";
const runs = Number(process.env.BENCH_RUNS ?? 3);
const clipSeconds = 60;
const webmSeconds = Number(process.env.BENCH_WEBM_SECONDS ?? 60);
const sweepSeconds = Number(process.env.BENCH_SWEEP_SECONDS ?? 10);
const sweep = process.env.BENCH_WEBM_SWEEP !== "0";

interface Measured {
  wall: number; // seconds
  rssMb: number; // the largest resident size of the run's processes
  ssim?: number;
  bytes?: number;
}

function execute(program: string, args: string[]): Promise<{ code: number | null; stderr: string }> {
  return new Promise((resolve) => {
    execFile(program, args, { maxBuffer: 64 << 20 }, (error, _stdout, stderr) =>
      resolve({ code: error ? (typeof error.code === "number" ? error.code : null) : 0, stderr: String(stderr) }));
  });
}

/** One command under /usr/bin/time -v: its wall time and largest resident size. */
async function timed(program: string, args: string[]): Promise<Measured> {
  const run = await execute("/usr/bin/time", ["-v", program, ...args]);
  if (run.code !== 0) throw new Error(`${program} ${args.join(" ")}\n${run.stderr.slice(-2000)}`);
  const wall = /Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)/.exec(run.stderr);
  const rss = /Maximum resident set size \(kbytes\): (\d+)/.exec(run.stderr);
  if (!wall || !rss) throw new Error(`no figures from /usr/bin/time:\n${run.stderr.slice(-1000)}`);
  return { wall: Number(wall[1] ?? 0) * 3600 + Number(wall[2]) * 60 + Number(wall[3]), rssMb: Number(rss[1]) / 1024 };
}

/** Commands one after another: the sum of their times, the largest of their sizes. */
async function timedSteps(steps: Array<[string, string[]]>): Promise<Measured> {
  let wall = 0;
  let rssMb = 0;
  for (const [program, args] of steps) {
    const m = await timed(program, args);
    wall += m.wall;
    rssMb = Math.max(rssMb, m.rssMb);
  }
  return { wall, rssMb };
}

/**
 * SSIM of an output against the part of the source it was made from, frame by
 * frame in order, the source brought to the output's size and rate the way
 * the conversion brought it (for a GIF: 12 fps, lanczos to 480 lines, RGB).
 */
async function ssimOf(output: string, source: string, part: string[], toFrames: string): Promise<number> {
  const graph = `[0:v]format=yuv444p,settb=1/100,setpts=N[o];[1:v]${toFrames}format=yuv444p,settb=1/100,setpts=N[s];[o][s]ssim`;
  const run = await execute(ffmpeg, ["-hide_banner", "-nostdin", "-i", output, ...part, "-i", source, "-filter_complex", graph, "-f", "null", "-"]);
  const all = /SSIM .* All:([\d.]+)/.exec(run.stderr);
  if (!all) throw new Error(`no SSIM:\n${run.stderr.slice(-1500)}`);
  return Number(all[1]);
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function plan(video: Partial<Plan["video"]>, trimStart = 0, trimEnd = 0): Plan {
  const s = freshDefaults();
  return buildPlan({ ...s, mode: "advanced", trimStart, trimEnd, video: { ...s.video, ...video } });
}

function programArgs(input: string, output: string, to: string, duration: number, p: Plan): string[] {
  const args = ffmpegArgs({ input, output, from: "mp4", to, plan: p, encoders: { h264: null, hevc: null }, duration, sourceKbps: 0 });
  // the progress reports go nowhere here
  const at = args.indexOf("-progress");
  args.splice(at, 2);
  return args;
}

const quiet = ["-hide_banner", "-y", "-nostdin", "-loglevel", "error"];

function haveHandBrake(): boolean {
  try {
    execFileSync("HandBrakeCLI", ["--version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

function installHandBrake(): string {
  if (haveHandBrake()) return "";
  try {
    execFileSync("apt-get", ["install", "-y", "--no-install-recommends", "handbrake-cli"], {
      stdio: ["ignore", "ignore", "inherit"],
      env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" },
    });
  } catch (error) {
    return `HandBrake's command line could not be installed (${(error as Error).message.split("\n")[0]})`;
  }
  return haveHandBrake() ? "" : "HandBrake's command line is not installed";
}

interface Figure {
  label: string;
  unit: string;
  values: number[];
  goal?: string;
}

it("conversions beside the engine's recipes and HandBrake", async () => {
  const dir = mkdtempSync(join(tmpdir(), "vantorel-bench-conv-"));
  const at = (name: string) => join(dir, name);
  const log = (text: string) => process.stderr.write(`${text}\n`);
  const notes: string[] = [];
  const handBrakeNote = installHandBrake();
  if (handBrakeNote) notes.push(handBrakeNote);
  try {
    // 60 s of 1080p at 30 fps: the moving test picture under fresh noise in
    // every frame (detail that no encoder can predict), with sound.
    const clip = at("clip.mp4");
    log("making the clip");
    await timed(ffmpeg, [...quiet, "-f", "lavfi", "-i", `testsrc2=size=1920x1080:rate=30:duration=${clipSeconds},noise=alls=4:allf=t`,
      "-f", "lavfi", "-i", `sine=frequency=440:duration=${clipSeconds}`, "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
      "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", clip]);
    const figures: Figure[] = [];
    const figure = (label: string, unit: string, goal?: string): Figure => {
      const f = { label, unit, values: [], goal };
      figures.push(f);
      return f;
    };

    // ---- GIF: 3 s from 20 s into the clip, and the whole clip ----
    const gifFrames = "fps=12,scale=-2:'min(480,ih)':flags=lanczos";
    const part = ["-ss", "20", "-t", "3"];
    const gifPlan = plan({ format: "gif" }, 20, 23);
    // The list the program wrote before: the length after the input, one reading split for the palette.
    const previousGif = (input: string, output: string, trim: boolean) => [
      ...quiet, ...(trim ? ["-ss", "20"] : []), "-i", input, ...(trim ? ["-t", "3"] : []),
      "-vf", `${gifFrames},split[a][b];[a]palettegen[p];[b][p]paletteuse`, "-loop", "0", "-an", output];
    // The engine's two-pass palette recipe: a palette to a file, then a run that uses it.
    const recipeGif = (input: string, output: string, cut: string[]): Array<[string, string[]]> => [
      [ffmpeg, [...quiet, ...cut, "-i", input, "-vf", `${gifFrames},palettegen`, "-update", "1", at("palette.png")]],
      [ffmpeg, [...quiet, ...cut, "-i", input, "-i", at("palette.png"), "-filter_complex", `[0:v]${gifFrames}[x];[x][1:v]paletteuse`, "-loop", "0", "-an", output]],
    ];
    const gifSsim = (output: string, cut: string[]) => ssimOf(output, clip, cut, `${gifFrames},format=rgb24,`);
    const g = {
      prevWall: figure("gif 3 s from 20 s: previous list (-t after -i, split), wall", "s"),
      progWall: figure("gif 3 s from 20 s: program's list, wall", "s"),
      recipeWall: figure("gif 3 s from 20 s: ffmpeg two-pass recipe (palette file + paletteuse), wall", "s"),
      ratioPrev: figure("gif 3 s from 20 s: program / previous list, wall", "×", "well under 1"),
      ratioRecipe: figure("gif 3 s from 20 s: program / ffmpeg two-pass recipe, wall", "×", "<= 1.1"),
      prevRss: figure("gif 3 s from 20 s: previous list, max RSS", "MB"),
      progRss: figure("gif 3 s from 20 s: program's list, max RSS", "MB"),
      recipeRss: figure("gif 3 s from 20 s: ffmpeg two-pass recipe, max RSS of its passes", "MB"),
      prevSsim: figure("gif 3 s from 20 s: previous list, SSIM against the kept part", ""),
      progSsim: figure("gif 3 s from 20 s: program's list, SSIM against the kept part", "", ">= the recipe's"),
      recipeSsim: figure("gif 3 s from 20 s: ffmpeg two-pass recipe, SSIM against the kept part", ""),
    };
    for (let r = 0; r < runs; r++) {
      log(`gif, round ${r + 1} of ${runs}`);
      const prev = await timed(ffmpeg, previousGif(clip, at("prev.gif"), true));
      const prog = await timed(ffmpeg, programArgs(clip, at("prog.gif"), "gif", clipSeconds, gifPlan));
      const recipe = await timedSteps(recipeGif(clip, at("recipe.gif"), part));
      g.prevWall.values.push(prev.wall);
      g.progWall.values.push(prog.wall);
      g.recipeWall.values.push(recipe.wall);
      g.ratioPrev.values.push(prog.wall / prev.wall);
      g.ratioRecipe.values.push(prog.wall / recipe.wall);
      g.prevRss.values.push(prev.rssMb);
      g.progRss.values.push(prog.rssMb);
      g.recipeRss.values.push(recipe.rssMb);
      if (r === 0) {
        g.prevSsim.values.push(await gifSsim(at("prev.gif"), part));
        g.progSsim.values.push(await gifSsim(at("prog.gif"), part));
        g.recipeSsim.values.push(await gifSsim(at("recipe.gif"), part));
        const same = readFileSync(at("prog.gif")).equals(readFileSync(at("recipe.gif")));
        notes.push(`gif 3 s from 20 s: the program's GIF is ${same ? "byte for byte" : "NOT"} the ffmpeg two-pass recipe's`);
      }
    }
    // The whole 60 s clip into a GIF: memory must not grow with the length.
    const whole = {
      prevRss: figure("gif of the whole 60 s clip: previous list, max RSS", "MB"),
      progRss: figure("gif of the whole 60 s clip: program's list, max RSS", "MB", "bounded: near the 3 s part's"),
      prevWall: figure("gif of the whole 60 s clip: previous list, wall", "s"),
      progWall: figure("gif of the whole 60 s clip: program's list, wall", "s"),
    };
    log("gif of the whole clip");
    const prevWhole = await timed(ffmpeg, previousGif(clip, at("prevwhole.gif"), false));
    const progWhole = await timed(ffmpeg, programArgs(clip, at("progwhole.gif"), "gif", clipSeconds, plan({ format: "gif" })));
    whole.prevRss.values.push(prevWhole.rssMb);
    whole.progRss.values.push(progWhole.rssMb);
    whole.prevWall.values.push(prevWhole.wall);
    whole.progWall.values.push(progWhole.wall);
    notes.push("gif: HandBrake's command line writes no GIF (its containers are MP4, MKV and WebM); no HandBrake figure");

    // ---- WebM (VP9), the program's default quality (crf 23, VP9 crf 31) ----
    const webmClip = webmSeconds === clipSeconds ? clip : at("webmclip.mp4");
    if (webmClip !== clip) await timed(ffmpeg, [...quiet, "-i", clip, "-t", String(webmSeconds), "-c", "copy", webmClip]);
    const webmPlan = plan({ format: "webm" });
    const webmSsim = (output: string) => ssimOf(output, webmClip, [], "");
    // Before: libvpx's default speed (-cpu-used 1), as the engine's own VP9 constant-quality recipe has it.
    const previousWebm = (output: string) => [...quiet, "-i", webmClip, "-c:v", "libvpx-vp9", "-crf", "31", "-b:v", "0", "-row-mt", "1",
      "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "192k", output];
    const handBrakeWebm = (output: string) => ["-i", webmClip, "-o", output, "-f", "av_webm", "-e", "VP9", "-q", "31",
      "--encoder-preset", "medium", "-E", "opus", "-B", "192", "--non-anamorphic"];
    const w = {
      prevWall: figure(`webm ${webmSeconds} s 1080p: previous list (= ffmpeg's VP9 crf recipe, -row-mt 1), wall`, "s"),
      progWall: figure(`webm ${webmSeconds} s 1080p: program's list, wall`, "s"),
      hbWall: figure(`webm ${webmSeconds} s 1080p: HandBrakeCLI -e VP9 -q 31 --encoder-preset medium, wall`, "s"),
      ratio: figure(`webm ${webmSeconds} s 1080p: program / previous list, wall`, "×", "<= 0.5"),
      ratioHb: figure(`webm ${webmSeconds} s 1080p: program / HandBrake, wall`, "×"),
      prevRt: figure(`webm ${webmSeconds} s 1080p: previous list, wall / clip length`, "×"),
      progRt: figure(`webm ${webmSeconds} s 1080p: program's list, wall / clip length`, "×"),
      prevSsim: figure(`webm ${webmSeconds} s 1080p: previous list, SSIM`, ""),
      progSsim: figure(`webm ${webmSeconds} s 1080p: program's list, SSIM`, "", ">= previous - 0.005"),
      hbSsim: figure(`webm ${webmSeconds} s 1080p: HandBrake, SSIM`, ""),
      prevMb: figure(`webm ${webmSeconds} s 1080p: previous list, size`, "MB"),
      progMb: figure(`webm ${webmSeconds} s 1080p: program's list, size`, "MB"),
      hbMb: figure(`webm ${webmSeconds} s 1080p: HandBrake, size`, "MB"),
    };
    const hb = haveHandBrake();
    for (let r = 0; r < runs; r++) {
      log(`webm, round ${r + 1} of ${runs}`);
      const prev = await timed(ffmpeg, previousWebm(at("prev.webm")));
      const prog = await timed(ffmpeg, programArgs(webmClip, at("prog.webm"), "webm", webmSeconds, webmPlan));
      w.prevWall.values.push(prev.wall);
      w.progWall.values.push(prog.wall);
      w.ratio.values.push(prog.wall / prev.wall);
      w.prevRt.values.push(prev.wall / webmSeconds);
      w.progRt.values.push(prog.wall / webmSeconds);
      if (hb) {
        const h = await timed("HandBrakeCLI", handBrakeWebm(at("hb.webm")));
        w.hbWall.values.push(h.wall);
        w.ratioHb.values.push(prog.wall / h.wall);
      }
      if (r === 0) {
        w.prevSsim.values.push(await webmSsim(at("prev.webm")));
        w.progSsim.values.push(await webmSsim(at("prog.webm")));
        w.prevMb.values.push(statSync(at("prev.webm")).size / 1048576);
        w.progMb.values.push(statSync(at("prog.webm")).size / 1048576);
        if (hb) {
          w.hbSsim.values.push(await webmSsim(at("hb.webm")));
          w.hbMb.values.push(statSync(at("hb.webm")).size / 1048576);
        }
      }
    }
    const progList = programArgs("IN", "OUT", "webm", webmSeconds, webmPlan).join(" ");
    notes.push(`webm: the program's list: ${progList}`);

    // ---- VP9 speed settings, each once, on the clip's first seconds ----
    const sweepLines: string[] = [];
    if (sweep) {
      const sweepClip = at("sweep.mp4");
      await timed(ffmpeg, [...quiet, "-i", clip, "-t", String(sweepSeconds), "-c", "copy", "-an", sweepClip]);
      const settings: Array<[string, string[]]> = [
        ["-cpu-used 1 (libvpx default; previous)", []],
        ["-deadline good -cpu-used 2", ["-deadline", "good", "-cpu-used", "2"]],
        ["-deadline good -cpu-used 3", ["-deadline", "good", "-cpu-used", "3"]],
        ["-deadline good -cpu-used 4", ["-deadline", "good", "-cpu-used", "4"]],
        ["-deadline good -cpu-used 5", ["-deadline", "good", "-cpu-used", "5"]],
        ["-deadline good -cpu-used 2 -tile-columns 2", ["-deadline", "good", "-cpu-used", "2", "-tile-columns", "2"]],
        ["-deadline good -cpu-used 3 -tile-columns 2", ["-deadline", "good", "-cpu-used", "3", "-tile-columns", "2"]],
        ["-deadline good -cpu-used 2 -threads 8", ["-deadline", "good", "-cpu-used", "2", "-threads", "8"]],
        ["-deadline good -cpu-used 2, -row-mt 0", ["-deadline", "good", "-cpu-used", "2", "-row-mt", "0"]],
        ["-deadline realtime -cpu-used 8", ["-deadline", "realtime", "-cpu-used", "8"]],
      ];
      sweepLines.push(`VP9 speed settings, ${sweepSeconds} s of the 1080p clip, crf 31 -b:v 0 -row-mt 1 unless named, each run once:`);
      sweepLines.push("| setting | wall s | ÷ previous | SSIM | SSIM - previous | MB |");
      sweepLines.push("|---|---|---|---|---|---|");
      let base: { wall: number; ssim: number } | null = null;
      for (const [name, extra] of settings) {
        log(`sweep: ${name}`);
        const out = at("sweep.webm");
        const rowMt = extra.includes("-row-mt") ? [] : ["-row-mt", "1"];
        const m = await timed(ffmpeg, [...quiet, "-i", sweepClip, "-c:v", "libvpx-vp9", "-crf", "31", "-b:v", "0", ...rowMt, ...extra, "-pix_fmt", "yuv420p", out]);
        const ssim = await ssimOf(out, sweepClip, [], "");
        base ??= { wall: m.wall, ssim };
        sweepLines.push(`| ${name} | ${m.wall.toFixed(1)} | ${(m.wall / base.wall).toFixed(3)} | ${ssim.toFixed(5)} | ${(ssim - base.ssim).toFixed(5)} | ${(statSync(out).size / 1048576).toFixed(2)} |`);
      }
    }

    const load = readFileSync("/proc/loadavg", "utf8").trim();
    const lines = [
      `vantorel conversion benchmark, ${new Date().toISOString()}, nproc ${availableParallelism()}, load at the end ${load}` +
        ` (1-min ${loadavg()[0].toFixed(2)}), runs ${runs}, interleaved; WebM on ${webmSeconds} s, sweep on ${sweepSeconds} s`,
      `clip: ${clipSeconds} s 1920x1080 30 fps testsrc2 with temporal noise, H.264 crf 23 + AAC; ffmpeg ${execFileSync(ffmpeg, ["-version"]).toString().split("\n")[0]}`,
      hb ? `HandBrake: ${execFileSync("HandBrakeCLI", ["--version"], { stdio: ["ignore", "pipe", "ignore"] }).toString().trim().split("\n")[0]}` : "HandBrake: not installed",
      "",
      "| figure | median | min | max | n | goal |",
      "|---|---|---|---|---|---|",
      ...figures
        .filter((f) => f.values.length > 0)
        .map((f) => {
          const d = f.unit === "" ? 5 : 3;
          const v = (x: number) => x.toFixed(d);
          return `| ${f.label} | ${v(median(f.values))}${f.unit ? " " + f.unit : ""} | ${v(Math.min(...f.values))} | ${v(Math.max(...f.values))} | ${f.values.length} | ${f.goal ?? "-"} |`;
        }),
      "",
      ...notes,
      "",
      ...sweepLines,
    ];
    const text = lines.join("\n");
    process.stderr.write(text + "\n");
    if (process.env.BENCH_OUT) writeFileSync(process.env.BENCH_OUT, text + "\n");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
