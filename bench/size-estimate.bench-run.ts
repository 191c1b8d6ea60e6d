// How close real outputs come to the size estimate and to the asked size, per
// container, in the target-size mode, and to the estimate in the quality mode.
// Not a test: it only prints.
//   npx vitest run --config bench/vitest.config.ts
// BENCH_OUT=path also writes the table to that file.

import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { it } from "vitest";
import { ffmpegArgs, ffprobeArgs } from "../ui/conversion/args";
import { videoCodecFor } from "../ui/conversion/decision";
import { audioEncoderFor, audioFormats, losslessAudio, videoFormats } from "../ui/conversion/catalogue";
import { planResult } from "../ui/conversion/planner";
import { buildPlan, freshDefaults } from "../ui/conversion/settings";
import type { Plan, ProbeInfo } from "../ui/conversion/types";

const ffmpeg = "/usr/bin/ffmpeg";
const ffprobe = "/usr/bin/ffprobe";

function execute(program: string, args: string[]): Promise<{ code: number | null; stdout: string; stderr: string }> {
  return new Promise((resolve) => {
    execFile(program, args, { maxBuffer: 64 << 20, timeout: 900_000, killSignal: "SIGKILL" }, (error, stdout, stderr) => {
      resolve({ code: error ? (typeof error.code === "number" ? error.code : null) : 0, stdout: String(stdout), stderr: String(stderr) });
    });
  });
}

async function pool<T>(tasks: Array<() => Promise<T>>): Promise<T[]> {
  const results: T[] = new Array(tasks.length);
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const i = next++;
      results[i] = await tasks[i]();
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.floor(availableParallelism() / 2)) }, worker));
  return results;
}

async function probe(path: string): Promise<ProbeInfo> {
  const json = JSON.parse((await execute(ffprobe, ffprobeArgs(path))).stdout || "{}");
  const streams: Array<Record<string, unknown>> = json.streams ?? [];
  const video = streams.find((s) => s.codec_type === "video");
  return {
    duration: Number(json.format?.duration ?? 0),
    size: Number(json.format?.size ?? 0),
    kbps: Math.round(Number(json.format?.bit_rate ?? 0) / 1000),
    width: Number(video?.width ?? 0),
    height: Number(video?.height ?? 0),
    video: (video?.codec_name as string) ?? null,
    audio: (streams.find((s) => s.codec_type === "audio")?.codec_name as string) ?? null,
  };
}

// 10 s of 720p: a clean test picture and the same under heavy noise, each with
// and without sound; near-lossless so that no source cap lowers the bitrate.
const videoInputs: Array<[string, string[]]> = [
  ["clean+sound", ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=10", "-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-ac", "2"]],
  ["clean", ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=10"]],
  ["noisy+sound", ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=10,noise=alls=25:allf=t+u", "-f", "lavfi", "-i", "anoisesrc=color=pink:duration=10:amplitude=0.3", "-ac", "2"]],
  ["noisy", ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=10,noise=alls=25:allf=t+u"]],
];
const videoSizes = [2, 8];
// 60 s of sound, so that 1 and 2 MB fall between 32 and 320 kbps.
const audioInput = ["-f", "lavfi", "-i", "anoisesrc=color=pink:duration=60:amplitude=0.2", "-f", "lavfi", "-i", "sine=frequency=330:duration=60", "-filter_complex", "[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=c0"];
const audioSizes = [1, 2];

function advancedPlan(patch: { video?: Partial<Plan["video"]>; audio?: Partial<Plan["audio"]> }): Plan {
  const s = freshDefaults();
  return buildPlan({ ...s, mode: "advanced", video: { ...s.video, ...patch.video }, audio: { ...s.audio, ...patch.audio } });
}

interface Row {
  group: string;
  container: string;
  codec: string;
  input: string;
  mb: number;
  exact: boolean;
  toEstimate: number;
  toTarget: number;
  failed?: string;
}

async function measure(group: string, input: string, source: string, info: ProbeInfo, container: string, mb: number, plan: Plan, dir: string, codec: string): Promise<Row> {
  const from = "mkv";
  const result = planResult(source, source.endsWith(".wav") ? "wav" : from, info, plan, null);
  const row: Row = { group, container, codec, input, mb, exact: false, toEstimate: NaN, toTarget: NaN };
  if ("reason" in result || !result.estimate) {
    row.failed = "reason" in result ? result.reason : "no estimate";
    return row;
  }
  const output = join(dir, `${group}-${container}-${input}-${mb}.${result.ext}`);
  const args = ffmpegArgs({
    input: source, output, from: source.endsWith(".wav") ? "wav" : from, to: result.ext, plan,
    encoders: { h264: null, hevc: null }, duration: info.duration, sourceKbps: info.kbps, probe: info,
  });
  const run = await execute(ffmpeg, args);
  if (run.code !== 0) {
    row.failed = run.stderr.trim().split("\n").pop() ?? "failed";
    return row;
  }
  const bytes = statSync(output).size;
  rmSync(output, { force: true });
  row.exact = result.estimate.target;
  row.toEstimate = bytes / result.estimate.bytes;
  row.toTarget = mb > 0 ? bytes / (mb * 1048576) : NaN;
  return row;
}

const fmt = (x: number) => (Number.isFinite(x) ? x.toFixed(3) : "  -  ");

function summary(rows: Row[]): string[] {
  const lines: string[] = [];
  const keys = [...new Set(rows.map((r) => `${r.group} ${r.container}`))];
  lines.push("kind  container codec        ÷target min..max   ÷estimate min..max   on-target runs / all, worst on-target ÷target (failures)");
  for (const key of keys) {
    const set = rows.filter((r) => `${r.group} ${r.container}` === key);
    const ok = set.filter((r) => !r.failed);
    const range = (pick: (r: Row) => number) =>
      ok.length ? `${fmt(Math.min(...ok.map(pick)))}..${fmt(Math.max(...ok.map(pick)))}` : "      -      ";
    const failures = set.filter((r) => r.failed).map((r) => `${r.input} ${r.mb}MB: ${r.failed}`);
    lines.push(
      `${set[0].group.padEnd(5)} ${set[0].container.padEnd(9)} ${set[0].codec.padEnd(12)} ${range((r) => r.toTarget)}   ${range((r) => r.toEstimate)}   ` +
        `${ok.filter((r) => r.exact).length}/${set.length}` +
        `${ok.some((r) => r.exact) ? ", " + fmt(Math.max(...ok.filter((r) => r.exact).map((r) => r.toTarget))) : ""}` +
        `${failures.length ? "  " + failures.join("; ") : ""}`,
    );
  }
  return lines;
}

function detail(rows: Row[]): string[] {
  return [
    "kind  container input        MB  on-target  ÷estimate  ÷target",
    ...rows.map((r) =>
      `${r.group.padEnd(5)} ${r.container.padEnd(9)} ${r.input.padEnd(12)} ${String(r.mb).padStart(2)}  ${String(r.exact).padEnd(9)}  ${fmt(r.toEstimate)}      ${fmt(r.toTarget)}${r.failed ? "  " + r.failed : ""}`,
    ),
  ];
}

it("prints real size ÷ estimate and ÷ target per container", async () => {
  const dir = mkdtempSync(join(tmpdir(), "size-estimate-"));
  try {
    const sources = await Promise.all(
      videoInputs.map(async ([name, gen]) => {
        const path = join(dir, `${name}.mkv`);
        const hasSound = gen.includes("-ac");
        const made = await execute(ffmpeg, ["-hide_banner", "-nostdin", "-y", "-loglevel", "error", ...gen, "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", ...(hasSound ? ["-c:a", "flac"] : []), path]);
        if (made.code !== 0) throw new Error(made.stderr);
        return { name, path, info: await probe(path) };
      }),
    );
    const audioSource = join(dir, "sound.wav");
    await execute(ffmpeg, ["-hide_banner", "-nostdin", "-y", "-loglevel", "error", ...audioInput, audioSource]);
    const audioInfo = await probe(audioSource);

    const tasks: Array<() => Promise<Row>> = [];
    for (const container of videoFormats.filter((f) => f !== "gif" && f !== "apng")) {
      for (const source of sources) {
        for (const mb of videoSizes) {
          const plan = advancedPlan({ video: { format: container, rate: "size", targetMb: mb } });
          tasks.push(() => measure("video", source.name, source.path, source.info, container, mb, plan, dir, videoCodecFor(plan.video, container)));
        }
      }
    }
    // The quality mode (crf of the "balanced" preset) has no size asked for: only ÷estimate.
    for (const container of videoFormats.filter((f) => f !== "gif" && f !== "apng")) {
      for (const source of sources.filter((s) => s.name === "clean+sound" || s.name === "noisy")) {
        const plan = advancedPlan({ video: { format: container } });
        tasks.push(() => measure("crf", source.name, source.path, source.info, container, 0, plan, dir, videoCodecFor(plan.video, container)));
      }
    }
    for (const container of audioFormats.filter((f) => !losslessAudio.has(f))) {
      for (const mb of audioSizes) {
        const plan = advancedPlan({ audio: { format: container, targetMb: mb } });
        tasks.push(() => measure("audio", "pink+tone 60s", audioSource, audioInfo, container, mb, plan, dir, audioEncoderFor(container)));
      }
    }
    const rows = await pool(tasks);
    const text = [
      `sources: ${sources.map((s) => `${s.name} ${s.info.kbps} kbps`).join(", ")}; sound ${audioInfo.kbps} kbps`,
      ...summary(rows),
      "",
      ...detail(rows),
    ].join("\n");
    process.stdout.write(text + "\n");
    if (process.env.BENCH_OUT) writeFileSync(process.env.BENCH_OUT, text + "\n");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
