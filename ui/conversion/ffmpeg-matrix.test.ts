// @vitest-environment node
// Runs the planned argument lists through the real engine on small generated
// inputs: every writable target of each kind under the default plan, the
// "small" preset, the "strong" strength and a small target size, plus the
// plans that once produced empty files, hung or read the wrong file.

import { execFile, execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ffmpegArgs, ffprobeArgs, probeCountsFrames } from "./args";
import { containerSound, flattensAlpha, frameSize, keptSeconds, soundEncoderFor, sourceSound, videoCodecFor } from "./decision";
import { audioEncoderFor, audioFormats, canonicalFormat, coverFormats, fileExtension, imageFormats, isAudioFormat, isImageFormat, kindOfExtension, needsEvenSize, videoFormats } from "./catalogue";
import { failureMessage, probeInfoFrom } from "./engineBridge";
import { fillEnglish } from "./failureText";
import { audioKbpsFor } from "./maths";
import { checkTarget, planResult, refusalTexts, targetFormats } from "./planner";
import { shortOutputFailure } from "./queue";
import { translate } from "../shell/i18n";
import { buildPlan, freshDefaults } from "./settings";
import type { OutputPlan, Plan, ProbeInfo, Settings } from "./types";

const ffmpeg = "/usr/bin/ffmpeg";
const ffprobe = "/usr/bin/ffprobe";
const haveEngine = existsSync(ffmpeg) && existsSync(ffprobe);

// The container name the engine's reader gives each target extension.
const containerNames: Record<string, string> = {
  mp4: "mov,mp4,m4a,3gp,3g2,mj2", mov: "mov,mp4,m4a,3gp,3g2,mj2", m4v: "mov,mp4,m4a,3gp,3g2,mj2",
  "3gp": "mov,mp4,m4a,3gp,3g2,mj2", "3g2": "mov,mp4,m4a,3gp,3g2,mj2", f4v: "mov,mp4,m4a,3gp,3g2,mj2",
  m4a: "mov,mp4,m4a,3gp,3g2,mj2", caf: "caf",
  mkv: "matroska,webm", webm: "matroska,webm", mka: "matroska,webm",
  avi: "avi", wmv: "asf", asf: "asf", wma: "asf", gif: "gif", apng: "apng", flv: "flv",
  mpg: "mpeg", vob: "mpeg", ts: "mpegts", mts: "mpegts", m2ts: "mpegts", mxf: "mxf",
  ogv: "ogg", ogg: "ogg", oga: "ogg", opus: "ogg", spx: "ogg",
  mp3: "mp3", mp2: "mp3", wav: "wav", flac: "flac", aac: "aac", ac3: "ac3", eac3: "eac3", dts: "dts",
  aiff: "aiff", wv: "wv", tta: "tta", au: "au", w64: "w64",
  jpg: "image2", png: "png_pipe", webp: "webp_pipe", avif: "mov,mp4,m4a,3gp,3g2,mj2", jxl: "jpegxl_pipe",
  tiff: "tiff_pipe", bmp: "bmp_pipe", ico: "ico", jp2: "j2k_pipe", qoi: "qoi_pipe", tga: "image2",
  ppm: "ppm_pipe", pcx: "pcx_pipe", sgi: "sgi_pipe",
};

// Encoder, codec choice or image format → the codec name the engine reads back.
const readBack: Record<string, string> = {
  h264: "h264", hevc: "hevc", vp9: "vp9", av1: "av1", prores: "prores", ffv1: "ffv1",
  mpeg4: "mpeg4", mpeg2video: "mpeg2video", wmv2: "wmv2", libtheora: "theora", gif: "gif", apng: "apng",
  libmp3lame: "mp3", pcm_s16le: "pcm_s16le", pcm_s16be: "pcm_s16be", flac: "flac", libvorbis: "vorbis",
  libopus: "opus", aac: "aac", alac: "alac", wmav2: "wmav2", ac3: "ac3", eac3: "eac3", dca: "dts", mp2: "mp2",
  wavpack: "wavpack", tta: "tta", libspeex: "speex",
  jpg: "mjpeg", png: "png", webp: "webp", avif: "av1", jxl: "jpegxl", tiff: "tiff", bmp: "bmp", ico: "bmp",
  jp2: "jpeg2000", qoi: "qoi", tga: "targa", ppm: "ppm", pcx: "pcx", sgi: "sgi",
};

interface Run {
  code: number | null;
  stdout: string;
  stderr: string;
  timedOut: boolean;
}

function execute(program: string, args: string[], timeoutMs = 90_000): Promise<Run> {
  return new Promise((resolve) => {
    // SIGKILL: an encoder stuck on a muxer that refuses it ignores a polite stop.
    execFile(program, args, { timeout: timeoutMs, killSignal: "SIGKILL", maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === "number" ? error.code : null) : 0;
      resolve({ code, stdout: String(stdout), stderr: String(stderr), timedOut: !!error?.killed });
    });
  });
}

async function pool<T>(tasks: Array<() => Promise<T>>, width = Math.max(2, availableParallelism())): Promise<T[]> {
  const results: T[] = new Array(tasks.length);
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const i = next++;
      results[i] = await tasks[i]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, tasks.length) }, worker));
  return results;
}

function chunks<T>(list: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

/** What the engine reads back from a written file. */
interface Readback {
  container: string;
  video: string | null;
  audio: string | null;
  probe: ProbeInfo;
  /** every stream as the report lists it: video (a cover counts as "cover"), audio and subtitle codecs */
  streams: { video: string[]; cover: string[]; audio: string[]; subtitle: string[] };
  /** the first picture's turn for display, its frame rate, and its sides as a viewer sees them */
  rotation: number;
  fps: number;
  shown: [number, number];
}

// Channels of the layouts the engine names in its stream reports.
const layoutChannels: Record<string, number> = {
  mono: 1, stereo: 2, "2.1": 3, "3.0": 3, "3.0(back)": 3, "4.0": 4, quad: 4, "quad(side)": 4, "3.1": 4,
  "5.0": 5, "5.0(side)": 5, "4.1": 5, "5.1": 6, "5.1(side)": 6, "6.0": 6, hexagonal: 6, "6.1": 7, "6.1(back)": 7,
  "7.0": 7, "7.1": 8, "7.1(wide)": 8, "7.1(wide-side)": 8, octagonal: 8,
};

function channelCount(layout: string): number {
  const counted = /^(\d+) channels/.exec(layout);
  return counted ? Number(counted[1]) : layoutChannels[layout] ?? 0;
}

function clock(text: string): number {
  const m = /^(\d+):(\d+):([\d.]+)$/.exec(text);
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) : 0;
}

// One engine start reads many files: its input report names each file's
// container and streams as the probe would, at a fraction of the start-up cost.
async function readBackMany(paths: string[]): Promise<Map<string, Readback>> {
  const found = new Map<string, Readback>();
  for (const group of chunks(paths, 40)) {
    const run = await execute(ffmpeg, ["-hide_banner", "-nostdin", ...group.flatMap((p) => ["-i", p])]);
    let current: Readback | null = null;
    let lastStream = "";
    for (const line of run.stderr.split("\n")) {
      const input = /^Input #\d+, (.+), from '(.*)':$/.exec(line);
      if (input) {
        current = {
          container: input[1], video: null, audio: null, probe: { duration: 0, size: 0, kbps: 0, width: 0, height: 0, video: null, audio: null },
          streams: { video: [], cover: [], audio: [], subtitle: [] }, rotation: 0, fps: 0, shown: [0, 0],
        };
        current.probe.size = statSync(input[2]).size;
        found.set(input[2], current);
        continue;
      }
      if (!current) continue;
      const duration = /^ {2}Duration: ([^,]+),.*bitrate: (\d+) kb\/s/.exec(line);
      if (duration) {
        current.probe.duration = clock(duration[1]);
        current.probe.kbps = Number(duration[2]);
      }
      const stream = /^ {2}Stream #\d+:\d+.*?: (Video|Audio): ([^\s,]+)(.*)$/.exec(line);
      const anyStream = /^ {2}Stream #\d+:\d+.*?: (Video|Audio|Subtitle): ([^\s,]+)(.*)$/.exec(line);
      if (anyStream) {
        const kind = anyStream[1] === "Video" ? (anyStream[3].includes("(attached pic)") ? "cover" : "video") : anyStream[1] === "Audio" ? "audio" : "subtitle";
        current.streams[kind].push(anyStream[2]);
        lastStream = kind;
        if (kind === "video" && current.streams.video.length === 1) {
          const fps = /, ([\d.]+) fps,/.exec(anyStream[3]);
          if (fps) current.fps = Number(fps[1]);
        }
      }
      const turn = /^ {6}displaymatrix: rotation of (-?[\d.]+) degrees/.exec(line);
      if (turn && lastStream === "video" && current.streams.video.length === 1) {
        current.rotation = ((Math.round(Number(turn[1]) / 90) * 90) % 360 + 360) % 360;
      }
      if (stream && stream[1] === "Video" && current.video === null && !stream[3].includes("(attached pic)")) {
        current.video = current.probe.video = stream[2];
        current.probe.pixelFormat = /^, ([a-z0-9_]+)/.exec(stream[3])?.[1] ?? "";
        const size = /, (\d{1,5})x(\d{1,5})[ ,]/.exec(stream[3]);
        if (size) [current.probe.width, current.probe.height] = [Number(size[1]), Number(size[2])];
      }
      if (stream && stream[1] === "Audio" && current.audio === null) {
        current.audio = current.probe.audio = stream[2];
        const sound = /, (\d+) Hz, ([^,]+)/.exec(stream[3]);
        if (sound) {
          current.probe.audioSampleRate = Number(sound[1]);
          current.probe.audioLayout = sound[2].endsWith(" channels") ? "" : sound[2];
          current.probe.audioChannels = channelCount(sound[2]);
        }
      }
    }
  }
  // What the program's probe would make of the file, for the cases that start from it.
  for (const read of found.values()) {
    if (read.rotation === 90 || read.rotation === 270) [read.probe.width, read.probe.height] = [read.probe.height, read.probe.width];
    read.shown = [read.probe.width, read.probe.height];
    Object.assign(read.probe, {
      rotation: read.rotation, coverArt: read.streams.video.length === 0 && read.streams.cover.length > 0,
      audioStreams: read.streams.audio.length, subtitleCodecs: read.streams.subtitle, frameRate: read.fps,
    });
  }
  return found;
}

// The program's own probe: the same arguments and the same reading of the answer.
async function probeOf(path: string): Promise<ProbeInfo> {
  const answer = await execute(ffprobe, ffprobeArgs(path));
  return probeInfoFrom(JSON.parse(answer.stdout || "{}"), probeCountsFrames(path));
}

type Patch = Partial<Omit<Settings, "video" | "formats" | "audio" | "image">> & {
  video?: Partial<Settings["video"]>;
  formats?: Partial<Settings["formats"]>;
  audio?: Partial<Settings["audio"]>;
  image?: Partial<Settings["image"]>;
};

function settingsPlan(patch: Patch): Plan {
  const s = freshDefaults();
  return buildPlan({
    ...s, ...patch,
    video: { ...s.video, ...patch.video }, formats: { ...s.formats, ...patch.formats }, audio: { ...s.audio, ...patch.audio },
    image: { ...s.image, ...patch.image },
  });
}

const plans = {
  default: (formats: Patch["formats"]) => settingsPlan({ formats }),
  small: (formats: Patch["formats"]) => settingsPlan({ formats, preset: "small" }),
  strong: () => settingsPlan({ task: "compress", strength: "strong" }),
  size: () => settingsPlan({ task: "compress", compressBy: "size", compressMb: 1 }),
};

interface Case {
  name: string;
  /** a generated input, or the output of an earlier case */
  source: string;
  plan: Plan;
  refused?: boolean;
  /** the reason the planner gives, as the English text with its values */
  reason?: string;
  /** the written length must match the kept part within 0.1 s */
  timed?: boolean;
  unknownLength?: boolean;
  /** the source is cut short: the engine succeeds and the queue must fail the output as short */
  cutShort?: boolean;
  /** pixels of the written picture as a viewer sees them: [x, y, [r, g, b]] */
  pixels?: Array<[number, number, [number, number, number]]>;
  /** opacity of the written picture's pixels, as a viewer that shows transparency sees them: [x, y, alpha] */
  alpha?: Array<[number, number, number]>;
  /** what the engine reads back, where it differs from the target's own container and codec */
  readsAs?: { container: string; video: string };
  /** a picture must decode from the written file, not only its container be read */
  decodes?: boolean;
  /** the output's name in the output folder, from the planned one; else a number */
  outputName?: (plannedName: string) => string;
  check?: (read: Readback, planned: OutputPlan, output: string) => void;
}

interface Outcome {
  error?: string;
  planned?: OutputPlan;
  short?: unknown;
  output?: string;
  args?: string[];
  run?: Run;
  read?: Readback;
  expected?: { container: string; video: string | null; audio: string | null };
  source?: ProbeInfo;
  from?: string;
  /** the written picture as rgb24, for cases that look at pixels */
  rgb?: Buffer;
  /** the written picture as rgba, for cases that look at transparency */
  rgba?: Buffer;
}

let dir = "";
const outcomes = new Map<string, Outcome>();
const generated = [
  "photo.heic", "photo.heif", "photo.jxr", "photo.hdr", "rle.psd", "raw.psd", "wide17000.png", "oneframe.mp4", "p.jfif", "p.jpe",
  "sticker.webm", "s24at96.wav", "f32at96.wav", "blip.wav", "book.m4b", "chapters.mp4", "anime.mkv", "gop5s.mp4", "gop5s copy.mp4", "film.ogg",
  "clip.mp4", "tone48.wav", "tone51.wav", "still.png", "shot%d.png", "odd187x333.mp4", "odd333x187.mp4", "silent.mp4", "soundonly.mp4",
  "movie51.mkv", "surround51.ac3", "tone71.flac", "mono8k.wav", "hi96.wav", "alpha.png", "greyalpha.png", "animated.webp", "photo.jpg",
  "pixel.gif", "cut.mp4",
];
// Shapes of real files: a phone clip stored sideways, portrait video, slow frame
// rates, songs with their cover, several audio and subtitle tracks, a long name.
const longStem = "é".repeat(123); // with ".mp4", a 250-byte name
const realShapes = [
  "rot853x479.mp4", "phone1080.mp4", "portrait1080.mp4", "rate10.mp4", "rate12.5.mp4",
  "cover.mp3", "cover.m4a", "cover.flac", "cover.mp4", "tracks.mkv", "tracks.mp4", `${longStem}.mp4`,
  "longsound.mp4", "longsound.mkv", "late.mp4", "phone6.jpg", "phone8.jpg", "phone3.jpg", "pal169.mp4", "ntsc43.mpg",
];
generated.push(...realShapes);

const stageOne: Case[] = [];
const stageTwo: Case[] = [];
const from = (name: string) => `output of ${name}`;

// Video targets from a clip with stereo sound; the compress plans work on each
// container's own output, as "same" keeps the format.
for (const t of videoFormats) {
  stageOne.push({ name: `clip → ${t}, default`, source: "clip.mp4", plan: plans.default({ video: t }) });
  stageOne.push({ name: `clip → ${t}, small`, source: "clip.mp4", plan: plans.small({ video: t }) });
  stageTwo.push({ name: `${t}, strong`, source: from(`clip → ${t}, default`), plan: plans.strong() });
  stageTwo.push({ name: `${t}, size`, source: from(`clip → ${t}, default`), plan: plans.size() });
}
// The sound or a still of the clip.
for (const t of ["mp3", "wav", "ogg", "wma", "jpg", "png", "ico"]) {
  stageOne.push({ name: `clip → ${t}, default`, source: "clip.mp4", plan: plans.default({ video: t }) });
}
// Audio targets from a 48 kHz mono tone under all four plans, and from a 5.1 tone.
for (const t of audioFormats) {
  stageOne.push({ name: `tone48 → ${t}, default`, source: "tone48.wav", plan: plans.default({ audio: t }) });
  stageOne.push({ name: `tone48 → ${t}, small`, source: "tone48.wav", plan: plans.small({ audio: t }) });
  stageTwo.push({ name: `tone48 ${t}, strong`, source: from(`tone48 → ${t}, default`), plan: plans.strong() });
  stageTwo.push({ name: `tone48 ${t}, size`, source: from(`tone48 → ${t}, default`), plan: plans.size() });
  stageOne.push({ name: `tone51 → ${t}, default`, source: "tone51.wav", plan: plans.default({ audio: t }) });
  stageTwo.push({ name: `tone51 ${t}, strong`, source: from(`tone51 → ${t}, default`), plan: plans.strong() });
}
// Image targets from a still.
for (const t of imageFormats) {
  stageOne.push({ name: `still → ${t}, default`, source: "still.png", plan: plans.default({ image: t }) });
  stageOne.push({ name: `still → ${t}, small`, source: "still.png", plan: plans.small({ image: t }) });
  stageTwo.push({ name: `still ${t}, strong`, source: from(`still → ${t}, default`), plan: plans.strong() });
  stageTwo.push({ name: `still ${t}, size`, source: from(`still → ${t}, default`), plan: plans.size() });
}

// Codecs kept in a container's own format. The refused pairs end in an engine
// error, an unreadable file or a run that never ends.
const refusedPairs = new Set([
  "webm h264", "webm hevc", "mov vp9", "mov av1", "avi hevc", "wmv hevc", "asf hevc",
  ...["flv", "3gp", "3g2", "f4v", "m4v", "mxf"].flatMap((t) => [`${t} hevc`, `${t} vp9`, `${t} av1`]),
  ...["mpg", "vob", "ts", "mts", "m2ts"].flatMap((t) => [`${t} vp9`, `${t} av1`]),
  "ogv h264", "ogv hevc", "ogv vp9", "ogv av1",
]);
// Accepted pairs that no default plan runs, one container per writer.
const acceptedPairs = ["mp4 hevc", "mp4 vp9", "mp4 av1", "mkv vp9", "mkv av1", "webm av1", "mov hevc", "avi h264", "avi vp9", "avi av1", "asf vp9", "asf av1", "mpg h264", "mpg hevc", "ts hevc", "mxf h264"];
for (const t of videoFormats.filter((f) => f !== "gif" && f !== "apng")) {
  for (const codec of ["h264", "hevc", "vp9", "av1"] as const) {
    const pair = `${t} ${codec}`;
    if (!refusedPairs.has(pair) && !acceptedPairs.includes(pair)) continue;
    stageTwo.push({
      name: `${t} kept as ${codec}`,
      source: from(`clip → ${t}, default`),
      plan: settingsPlan({ mode: "advanced", video: { format: "same", codec, crf: 36 } }),
      refused: refusedPairs.has(pair),
    });
  }
}
for (const codec of ["hevc", "av1"] as const) {
  stageOne.push({ name: `clip → m4v as ${codec}`, source: "clip.mp4", plan: settingsPlan({ mode: "advanced", video: { format: "m4v", codec } }), refused: true });
}
for (const fps of [10, 15, 24]) {
  stageOne.push({ name: `clip → mxf at ${fps} fps`, source: "clip.mp4", refused: fps !== 24, plan: settingsPlan({ mode: "advanced", video: { format: "mxf", fps } }) });
}
// Encoder limits the chosen bitrates would cross.
const audioAt = (format: string, kbps: number) => settingsPlan({ mode: "advanced", audio: { format, kbps, targetMb: null } });
stageOne.push({ name: "vorbis at 320 kbps from mono", source: "tone48.wav", plan: audioAt("ogg", 320) });
stageOne.push({ name: "vorbis at 48 kbps from 5.1", source: "tone51.wav", plan: audioAt("oga", 48) });
stageOne.push({ name: "opus at 320 kbps from mono", source: "tone48.wav", plan: audioAt("opus", 320) });
stageOne.push({ name: "speex at 320 kbps from 5.1", source: "tone51.wav", plan: audioAt("spx", 320) });

// Faults that once ended in an empty file, the wrong length or another file.
stageOne.push({
  name: "trim end with an unknown length", source: "clip.mp4", unknownLength: true,
  plan: settingsPlan({ mode: "advanced", video: { format: "mp3" }, trimStart: 0.2, trimEnd: 0.7 }),
  check: (read) => {
    expect(read.probe.duration).toBeGreaterThan(0.35);
    expect(read.probe.duration).toBeLessThan(0.8);
  },
});
stageOne.push({ name: "trim start past the end", source: "clip.mp4", refused: true, plan: settingsPlan({ mode: "advanced", video: { format: "jpg" }, trimStart: 5 }) });
stageOne.push({ name: "trims that end before they start", source: "tone48.wav", refused: true, plan: settingsPlan({ mode: "advanced", trimStart: 0.8, trimEnd: 0.4 }) });
const advancedPlan = settingsPlan({ mode: "advanced" });
stageOne.push({ name: "an image can't become a video", source: "still.png", refused: true, plan: { ...advancedPlan, image: { ...advancedPlan.image, format: "mp4" } } });
stageOne.push({ name: "a sound can't become a picture", source: "tone48.wav", refused: true, plan: { ...advancedPlan, audio: { ...advancedPlan.audio, format: "png" } } });
stageOne.push({
  name: "an image named like a numbered sequence", source: "shot%d.png", plan: plans.default({ image: "png" }),
  check: (read) => expect(read.probe.width).toBe(320),
});

// Odd frame sizes, both ways, into every video container: the encoders that
// need even sides get them, the others keep the source size.
for (const odd of ["odd187x333.mp4", "odd333x187.mp4"]) {
  for (const t of videoFormats) {
    const timed = true;
    stageOne.push({ name: `${odd} → ${t}, default`, source: odd, timed, plan: plans.default({ video: t }) });
    stageOne.push({ name: `${odd} → ${t}, small`, source: odd, timed, plan: plans.small({ video: t }) });
    for (const height of [720, 240]) {
      stageOne.push({ name: `${odd} → ${t}, ${height} lines`, source: odd, timed, plan: settingsPlan({ mode: "advanced", video: { format: t, height } }) });
    }
  }
  stageOne.push({ name: `${odd}, strong`, source: odd, timed: true, plan: plans.strong() });
  stageOne.push({ name: `${odd}, size`, source: odd, timed: true, plan: plans.size() });
}
// A video without sound, and a .mp4 holding only sound.
const noSound = translate(refusalTexts.noSound);
const noPicture = translate(refusalTexts.noPicture);
for (const t of ["mp3", "wav", "ogg", "flac", "m4a"]) {
  stageOne.push({ name: `silent → ${t}`, source: "silent.mp4", refused: true, reason: noSound, plan: plans.default({ video: t }) });
}
for (const t of ["mp4", "webm", "avi", "mpg"]) {
  stageOne.push({ name: `silent → ${t}, default`, source: "silent.mp4", timed: true, plan: plans.default({ video: t }) });
  stageOne.push({ name: `silent → ${t}, size`, source: "silent.mp4", timed: true, plan: settingsPlan({ mode: "advanced", video: { format: t, rate: "size", targetMb: 1 } }) });
}
for (const t of ["gif", "apng", "jpg", "png"]) {
  stageOne.push({ name: `sound only → ${t}`, source: "soundonly.mp4", refused: true, reason: noPicture, plan: plans.default({ video: t }) });
}
stageOne.push({
  name: "sound only → mkv, sound removed", source: "soundonly.mp4", refused: true, reason: noPicture,
  plan: settingsPlan({ mode: "advanced", video: { format: "mkv", audio: "none" } }),
});
for (const t of ["mp4", "mkv", "webm", "avi", "mov", "mpg", "ts"]) {
  stageOne.push({ name: `sound only → ${t}`, source: "soundonly.mp4", timed: true, plan: plans.default({ video: t }) });
}
stageOne.push({ name: "sound only, strong", source: "soundonly.mp4", timed: true, plan: plans.strong() });
stageOne.push({ name: "sound only, size", source: "soundonly.mp4", timed: true, plan: plans.size() });
// AAC sound copied into every video container that keeps sound; the refused
// containers end in a muxer error or a file without the sound.
const aacRefused = ["webm", "mpg", "vob", "mxf", "ogv"];
for (const t of videoFormats.filter((f) => f !== "gif" && f !== "apng")) {
  const refused = aacRefused.includes(t);
  stageOne.push({
    name: `clip → ${t}, AAC copied`, source: "clip.mp4", refused, timed: !refused,
    reason: refused ? translate(refusalTexts.soundCopy, { format: t.toUpperCase(), codec: "AAC" }) : undefined,
    plan: settingsPlan({ mode: "advanced", video: { format: t, audio: "copy" } }),
  });
}

// What a viewer sees of real files' shapes. A phone clip stored sideways
// (853×479 turned by 90°) plays upright, in its own proportions, in every target.
const sideAspect = 479 / 853;
const upright = (read: Readback) => {
  const [w, h] = read.shown;
  expect(h, "stands upright").toBeGreaterThan(w);
  expect(Math.abs(w / h - sideAspect), `proportions ${w}×${h}`).toBeLessThan(0.02);
};
for (const t of videoFormats) {
  stageOne.push({ name: `rotated odd clip → ${t}`, source: "rot853x479.mp4", timed: true, plan: plans.default({ video: t }), check: upright });
}
for (const t of ["jpg", "png"]) {
  stageOne.push({ name: `rotated odd clip → ${t}`, source: "rot853x479.mp4", plan: plans.default({ video: t }), check: upright });
}
// A 1080×1920 portrait clip (stored sideways as phones do, or upright) at its own
// resolution is not shrunk by a 1080p limit; a 720p limit makes it 720 wide.
const sides = (w: number, h: number) => (read: Readback, planned: OutputPlan) => {
  expect(read.shown).toEqual([w, h]);
  expect(JSON.stringify(planned)).toContain(`${w}×${h}`);
};
for (const source of ["phone1080.mp4", "portrait1080.mp4"]) {
  stageOne.push({ name: `${source}, small`, source, timed: true, plan: plans.small({ video: "mp4" }), check: sides(1080, 1920) });
  stageOne.push({ name: `${source}, compress`, source, timed: true, plan: settingsPlan({ task: "compress", strength: "medium" }), check: sides(1080, 1920) });
  stageOne.push({ name: `${source}, strong`, source, timed: true, plan: plans.strong(), check: sides(720, 1280) });
  stageOne.push({ name: `${source} → webm at 720p`, source, timed: true, plan: settingsPlan({ mode: "advanced", video: { format: "webm", height: 720 } }), check: sides(720, 1280) });
}
// MXF takes only some frame rates: a slow source is written at one it takes.
for (const [source, fps] of [["rate10.mp4", 30], ["rate12.5.mp4", 25]] as const) {
  const rate = (read: Readback, planned: OutputPlan) => {
    expect(read.fps).toBe(fps);
    expect(JSON.stringify(planned)).toContain(`${fps} fps`);
  };
  stageOne.push({ name: `${source} → mxf`, source, timed: true, plan: plans.default({ video: "mxf" }), check: rate });
  stageOne.push({ name: `${source} → mxf as H.264`, source, timed: true, plan: settingsPlan({ mode: "advanced", video: { format: "mxf", codec: "h264" } }), check: rate });
  stageOne.push({
    name: `${source} → mxf copied`, source, refused: true, plan: settingsPlan({ mode: "advanced", video: { format: "mxf", codec: "copy" } }),
    reason: translate(refusalTexts.copyFrameRate, { format: "MXF", fps: fps === 30 ? 10 : 12.5 }),
  });
}
// A song with its cover is sound: no picture track is written into a video
// container; a sound container that holds a cover keeps it as its cover, and
// the rows of the others say it is left out.
const soundAlone = (read: Readback) => {
  expect(read.streams.video, "no picture track").toEqual([]);
  expect(read.streams.audio).toHaveLength(1);
};
const withCover = (read: Readback, planned: OutputPlan) => {
  soundAlone(read);
  const to = "ext" in planned ? canonicalFormat(planned.ext) : "";
  const audioRow = "rows" in planned ? Object.fromEntries(planned.rows).Audio : "";
  if (coverFormats.has(to)) {
    expect(read.streams.cover, "the cover, as a cover").toHaveLength(1);
    expect(audioRow).not.toContain("cover");
  } else {
    expect(read.streams.cover, "no cover").toEqual([]);
    expect(audioRow).toContain("cover left out");
  }
};
for (const t of ["mp4", "mov", "mkv", "webm", "avi", "m4v"]) {
  stageOne.push({ name: `song with its cover (.mp4) → ${t}`, source: "cover.mp4", timed: true, plan: plans.default({ video: t }), check: soundAlone });
}
stageOne.push({ name: "song with its cover (.mp4) → mp3", source: "cover.mp4", timed: true, plan: plans.default({ video: "mp3" }), check: withCover });
stageOne.push({ name: "song with its cover (.mp4), strong", source: "cover.mp4", timed: true, plan: plans.strong(), check: soundAlone });
for (const source of ["cover.mp3", "cover.m4a", "cover.flac"]) {
  for (const t of ["mp3", "m4a", "flac", "aiff", "ogg", "opus", "wav"]) {
    stageOne.push({ name: `${source} → ${t}`, source, timed: true, plan: plans.default({ audio: t }), check: withCover });
  }
  stageOne.push({ name: `${source}, strong`, source, timed: true, plan: plans.strong(), check: withCover });
  stageOne.push({ name: `${source}, trimmed`, source, plan: settingsPlan({ mode: "advanced", audio: { format: "mp3" }, trimStart: 0.3 }), check: withCover });
}
stageOne.push({ name: "song with its cover (.mp4) → gif", source: "cover.mp4", refused: true, reason: noPicture, plan: plans.default({ video: "gif" }) });
// Two audio tracks, SubRip, ASS and DVD (picture) subtitles: MKV keeps them all,
// MP4/MOV/M4V take the text as their own timed text, and the rows say what is left out.
const tracks = (audio: number, subtitle: string[], rows: { Audio: string; Subtitles?: string }) => (read: Readback, planned: OutputPlan) => {
  expect(read.streams.audio, "audio tracks").toHaveLength(audio);
  expect(read.streams.subtitle, "subtitle tracks").toEqual(subtitle);
  expect("rows" in planned && Object.fromEntries(planned.rows)).toMatchObject(rows);
};
const firstOfTwo = "first of 2 tracks, the others left out";
stageOne.push({ name: "tracks.mkv → mkv", source: "tracks.mkv", timed: true, plan: plans.default({ video: "mkv" }),
  check: tracks(2, ["subrip", "ass", "dvd_subtitle"], { Audio: "AAC, 192 kbps, 2 tracks", Subtitles: "3 tracks kept" }) });
stageOne.push({ name: "tracks.mkv → mkv, everything copied", source: "tracks.mkv", timed: true,
  plan: settingsPlan({ mode: "advanced", video: { format: "mkv", codec: "copy", audio: "copy" } }),
  check: tracks(2, ["subrip", "ass", "dvd_subtitle"], { Audio: "unchanged (copied), 2 tracks", Subtitles: "3 tracks kept" }) });
stageTwo.push({ name: "tracks.mkv, compressed", source: from("tracks.mkv → mkv"), timed: true, plan: plans.strong(),
  check: tracks(2, ["subrip", "ass", "dvd_subtitle"], { Audio: "AAC, 96 kbps, 2 tracks", Subtitles: "3 tracks kept" }) });
for (const t of ["mp4", "mov", "m4v"]) {
  stageOne.push({ name: `tracks.mkv → ${t}`, source: "tracks.mkv", timed: true, plan: plans.default({ video: t }),
    check: tracks(1, ["mov_text", "mov_text"], { Audio: `AAC, 192 kbps, ${firstOfTwo}`, Subtitles: "2 tracks kept, 1 track left out" }) });
}
stageOne.push({ name: "tracks.mkv → webm", source: "tracks.mkv", timed: true, plan: plans.default({ video: "webm" }),
  check: tracks(1, ["webvtt", "webvtt"], { Audio: `Opus, 192 kbps, 44.1 → 48 kHz, ${firstOfTwo}`, Subtitles: "2 tracks kept, 1 track left out" }) });
stageOne.push({ name: "tracks.mkv → vob", source: "tracks.mkv", timed: true, plan: plans.default({ video: "vob" }),
  check: tracks(1, ["dvd_subtitle"], { Audio: `Dolby Digital (AC-3), 192 kbps, mono → stereo, ${firstOfTwo}`, Subtitles: "1 track kept, 2 tracks left out" }) });
stageOne.push({ name: "tracks.mkv → avi", source: "tracks.mkv", timed: true, plan: plans.default({ video: "avi" }),
  check: tracks(1, [], { Audio: `MP3, 192 kbps, ${firstOfTwo}`, Subtitles: "3 tracks left out" }) });
stageOne.push({ name: "tracks.mkv → mp3", source: "tracks.mkv", timed: true, plan: plans.default({ video: "mp3" }),
  check: tracks(1, [], { Audio: `MP3, 192 kbps, ${firstOfTwo}` }) });
stageOne.push({ name: "tracks.mp4 → mp4", source: "tracks.mp4", timed: true, plan: plans.default({ video: "mp4" }),
  check: tracks(1, ["mov_text"], { Audio: "AAC, 192 kbps", Subtitles: "1 track kept" }) });
stageOne.push({ name: "tracks.mp4, compressed", source: "tracks.mp4", timed: true, plan: plans.strong(),
  check: tracks(1, ["mov_text"], { Audio: "AAC, 96 kbps", Subtitles: "1 track kept" }) });
stageOne.push({ name: "tracks.mp4 → mkv", source: "tracks.mp4", timed: true, plan: plans.default({ video: "mkv" }),
  check: tracks(1, ["subrip"], { Audio: "AAC, 192 kbps", Subtitles: "1 track kept" }) });
// A 250-byte name made smaller: the name written fits, also with the counter
// the free-name search adds when the name is taken.
const fitsName = (read: Readback, planned: OutputPlan) => {
  expect("fileName" in planned && planned.fileName.endsWith(" (compressed).mp4")).toBe(true);
  expect(read.probe.size).toBeGreaterThan(0);
};
const withCounter = (name: string) => name.replace(/\.mp4$/, " (9999).mp4");
stageOne.push({ name: "a 250-byte name, compressed", source: `${longStem}.mp4`, timed: true, plan: plans.strong(), outputName: (n) => n, check: fitsName });
stageOne.push({ name: "a 250-byte name, compressed, name taken", source: `${longStem}.mp4`, timed: true, plan: plans.strong(), outputName: withCounter, check: fitsName });
// Sound as films, music libraries and recorders give it: 5.1(side) AC-3, 7.1,
// 8 kHz mono and 96 kHz stereo, into every audio target at the default bitrate
// and a low one, and the film into every video container. Each encoder gets
// channels, a rate and a bitrate it takes.
const soundSources = ["surround51.ac3", "tone71.flac", "mono8k.wav", "hi96.wav"];
for (const source of soundSources) {
  // 8 kHz frames last long enough to move an encoder's length past 0.1 s
  const timed = source !== "mono8k.wav";
  for (const t of audioFormats) stageOne.push({ name: `${source} → ${t}, default`, source, timed, plan: plans.default({ audio: t }) });
  for (const t of ["ogg", "opus", "mp2", "mp3", "m4a", "wma", "ac3"]) {
    stageOne.push({ name: `${source} → ${t} at 48 kbps`, source, timed, plan: audioAt(t, 48) });
  }
}
for (const t of videoFormats.filter((f) => f !== "gif" && f !== "apng")) {
  stageOne.push({ name: `movie51 → ${t}, default`, source: "movie51.mkv", timed: true, plan: plans.default({ video: t }) });
}
// Transparent pictures: a target without transparency shows them on white.
const white: [number, number, number] = [255, 255, 255];
for (const source of ["alpha.png", "greyalpha.png"]) {
  const inside: [number, number, number] = source === "alpha.png" ? [0, 0, 255] : [29, 29, 29];
  for (const t of imageFormats) {
    const flat = flattensAlpha(t, "rgba");
    stageOne.push({
      name: `${source} → ${t}`, source, plan: plans.default({ image: t }),
      pixels: flat ? [[2, 2, white], [60, 44, white], [32, 24, inside]] : undefined,
    });
  }
}
const animatedWebp = translate(refusalTexts.animatedWebp);
for (const t of ["jpg", "png", "webp", "tiff"]) {
  stageOne.push({ name: `animated WebP → ${t}`, source: "animated.webp", refused: true, reason: animatedWebp, plan: plans.default({ image: t }) });
}
// A JPEG into TIFF is written as RGB, which every viewer reads.
stageOne.push({ name: "photo.jpg → tiff", source: "photo.jpg", plan: plans.default({ image: "tiff" }), check: (read) => expect(read.probe.pixelFormat).toBe("rgb24") });
stageOne.push({ name: "alpha.png → tiff keeps transparency", source: "alpha.png", plan: plans.default({ image: "tiff" }), check: (read) => expect(read.probe.pixelFormat).toBe("rgba") });
// A 1×1 picture (a web page's tracking GIF) into the video containers. (The
// engine measures no length of so small an MPEG program stream.)
for (const t of videoFormats.filter((f) => !["mpg", "vob", "mxf"].includes(f))) {
  stageOne.push({ name: `pixel.gif → ${t}`, source: "pixel.gif", decodes: true, plan: plans.default({ video: t }) });
}
// Outputs whose length is that of the streams they hold: a clip whose sound
// runs on after its picture, into pictures-only targets and whole; a file
// whose streams start late (an empty edit at the front). None is cut short.
for (const source of ["longsound.mp4", "longsound.mkv"]) {
  for (const t of ["gif", "apng", "mp4", "webm", "mp3"]) {
    stageOne.push({ name: `${source} → ${t}`, source, timed: true, plan: plans.default({ video: t }) });
  }
  stageOne.push({ name: `${source} → mp4 without its sound`, source, timed: true, plan: settingsPlan({ mode: "advanced", video: { format: "mp4", audio: "none" } }) });
}
for (const t of ["mp4", "mkv", "webm", "gif", "mp3"]) {
  stageOne.push({ name: `late.mp4 → ${t}`, source: "late.mp4", timed: true, plan: plans.default({ video: t }) });
}
stageOne.push({ name: "late.mp4, trimmed", source: "late.mp4", timed: true, plan: settingsPlan({ mode: "advanced", trimStart: 0.5 }) });
// Phone photos stored sideways with an EXIF orientation: upright in every
// picture written, the rows name the sides a viewer sees, and a side limit
// bounds those.
const photoSides = (w: number, h: number) => (read: Readback, planned: OutputPlan) => {
  expect(read.shown, "the sides a viewer sees").toEqual([w, h]);
  expect("rows" in planned && Object.fromEntries(planned.rows).Picture).toContain(`${w}×${h}`);
};
const phonePhotos = [["phone6.jpg", 800, 1200, 341, 512], ["phone8.jpg", 800, 1200, 341, 512], ["phone3.jpg", 1200, 800, 512, 341]] as const;
for (const [source, w, h, lw, lh] of phonePhotos) {
  for (const t of ["jpg", "png", "webp", "avif"]) {
    stageOne.push({ name: `${source} → ${t}`, source, plan: plans.default({ image: t }), check: photoSides(w, h) });
  }
  stageOne.push({ name: `${source} → jpg, at most 512 px`, source, plan: settingsPlan({ mode: "advanced", image: { format: "jpg", maxSide: 512 } }),
    check: photoSides(lw, lh) });
}
// DVD shapes, whose pixels are not square: pictures and animations are written
// in square pixels, in the proportions the player shows, and the rows say so.
const squareSides = (w: number, h: number) => (read: Readback, planned: OutputPlan) => {
  expect(read.shown, "the sides a viewer sees").toEqual([w, h]);
  const rows = "rows" in planned ? JSON.stringify(planned.rows) : "";
  expect(rows).toContain(`${w}×${h}`);
  expect(rows, "not the stored sides").not.toMatch(/720×/);
};
const dvdShapes = [["pal169.mp4", 1024, 576, 854, 480], ["ntsc43.mpg", 640, 480, 640, 480]] as const;
for (const [source, w, h, gw, gh] of dvdShapes) {
  for (const t of ["gif", "apng"]) stageOne.push({ name: `${source} → ${t}`, source, plan: plans.default({ video: t }), check: squareSides(gw, gh) });
  for (const t of ["png", "jpg"]) stageOne.push({ name: `${source} → ${t}`, source, plan: plans.default({ video: t }), check: squareSides(w, h) });
}

// A phone clip cut short: the engine converts the part it can read and exits 0.
for (const t of ["mp4", "webm", "mkv", "mp3"]) {
  stageOne.push({ name: `cut.mp4 → ${t}`, source: "cut.mp4", cutShort: true, plan: plans.default({ video: t }) });
}

// Real media, second round: phone photos and the picture formats FFmpeg cannot
// decode, pictures past an encoder's bounds, one-frame videos, stickers with
// transparency, hi-res and float sound, short sound, audiobooks with chapters,
// subtitles with their fonts, a trimmed copy, a film saved as .ogg.
const rowsOf = (planned: OutputPlan) => ("rows" in planned ? Object.fromEntries(planned.rows) : {});
const unreadable = (format: string) => translate(refusalTexts.unreadablePicture, { format });
for (const [source, format] of [["photo.heic", "HEIC"], ["photo.heif", "HEIF"], ["photo.jxr", "JXR"], ["photo.hdr", "HDR"]] as const) {
  for (const t of ["jpg", "png"]) {
    stageOne.push({ name: `${source} → ${t}`, source, refused: true, reason: unreadable(format), plan: plans.default({ image: t }) });
  }
  stageOne.push({ name: `${source}, compressed`, source, refused: true, reason: unreadable(format), plan: plans.strong() });
}
for (const t of ["jpg", "png"]) {
  stageOne.push({ name: `rle.psd → ${t}`, source: "rle.psd", refused: true, reason: translate(refusalTexts.compressedPsd), plan: plans.default({ image: t }) });
  stageOne.push({ name: `raw.psd → ${t}`, source: "raw.psd", decodes: true, plan: plans.default({ image: t }) });
}
// Bounds an encoder or its readers set: the picture is made as large as the format holds, and the row says so.
const bounded = (w: number, h: number, format: string) => (read: Readback, planned: OutputPlan) => {
  expect(read.shown).toEqual([w, h]);
  expect(rowsOf(planned).Picture).toContain(`→ ${w}×${h}, the largest size ${format} can hold`);
};
stageOne.push({ name: "a 17000 px wide picture → webp", source: "wide17000.png", decodes: true, plan: plans.default({ image: "webp" }), check: bounded(16383, 61, "WEBP") });
stageOne.push({
  name: "a 17000 px wide picture → avif", source: "wide17000.png", plan: plans.default({ image: "avif" }),
  check: (read, planned, output) => {
    bounded(16384, 61, "AVIF")(read, planned);
    // libheif, as image viewers use it, opens the picture
    const png = `${output}.png`;
    execFileSync("heif-convert", [output, png], { stdio: "ignore" });
    expect(statSync(png).size).toBeGreaterThan(0);
  },
});
for (const t of ["gif", "apng"]) {
  // the engine writes an APNG of one frame as a plain PNG, which every viewer shows
  const readsAs = t === "apng" ? { container: "png_pipe", video: "png" } : undefined;
  stageOne.push({ name: `one-frame video → ${t}`, source: "oneframe.mp4", decodes: true, readsAs, plan: plans.default({ video: t }) });
}
for (const source of ["p.jfif", "p.jpe"]) {
  stageOne.push({
    name: `${source}, compressed`, source, decodes: true, plan: plans.strong(),
    check: (read, planned) => expect("ext" in planned && planned.ext).toBe(fileExtension(source)),
  });
}
// A VP9 sticker with transparency: kept in WebM, GIF, APNG and PNG, laid on white in JPG.
const clear: Array<[number, number, number]> = [[2, 2, 0], [32, 24, 255]];
for (const t of ["webm", "gif", "apng", "png"]) {
  const format = { video: t };
  stageOne.push({
    name: `sticker.webm → ${t}`, source: "sticker.webm", alpha: clear, plan: plans.default(format),
    check: (_, planned) => expect(JSON.stringify(planned)).toContain("transparency kept"),
  });
}
stageOne.push({ name: "sticker.webm → jpg", source: "sticker.webm", plan: plans.default({ video: "jpg" }), pixels: [[2, 2, white], [32, 24, [0, 0, 255]]] });
// Hi-res and float sound keeps its depth in uncompressed targets, and the estimate follows rate, depth and channels.
const depthOf: Record<string, string> = { s24: "24-bit", f32: "32-bit float" };
for (const [source, depth] of [["s24at96.wav", "s24"], ["f32at96.wav", "f32"]] as const) {
  for (const t of ["wav", "aiff", "au", "w64"]) {
    stageOne.push({
      name: `${source} → ${t}`, source, timed: true, plan: plans.default({ audio: t }),
      check: (read, planned) => {
        const order = t === "wav" || t === "w64" ? "le" : "be";
        expect(read.audio).toBe(depth === "f32" ? `pcm_f32${order}` : `pcm_s24${order}`);
        expect(rowsOf(planned).Audio).toContain(depthOf[depth]);
        const estimate = "estimate" in planned ? planned.estimate?.bytes ?? 0 : 0;
        expect(Math.abs(estimate - read.probe.size) / read.probe.size, `estimate ${estimate} for ${read.probe.size} bytes`).toBeLessThan(0.05);
      },
    });
  }
}
// A 0.1 s sound as bare AC-3, E-AC-3 and DTS: padded so that a reader finds the stream by its contents.
for (const t of ["ac3", "eac3", "dts"]) {
  stageOne.push({
    name: `blip.wav → ${t}`, source: "blip.wav", plan: plans.default({ audio: t }),
    check: (read, planned, output) => {
      const bare = join(dir, "out", `${fileExtension(output)}-without-a-name-ending`);
      copyFileSync(output, bare);
      const found = execFileSync(ffprobe, ["-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", bare], { encoding: "utf8" });
      expect(found.trim()).toBe(readBack[audioEncoderFor(t)]);
      expect(rowsOf(planned).Audio).toContain("padded with silence to 0.3 s");
    },
  });
}
// An audiobook's chapters: kept where the container holds them, said to be left out where it cannot.
const chaptersIn = (output: string) =>
  execFileSync(ffprobe, ["-v", "error", "-show_chapters", "-of", "csv=p=0", output], { encoding: "utf8" }).split("\n").filter((l) => l !== "").length;
for (const t of ["ogg", "flac", "mp3", "m4a", "opus"]) {
  const kept = ["mp3", "m4a", "opus"].includes(t);
  stageOne.push({
    name: `book.m4b → ${t}`, source: "book.m4b", timed: true, plan: plans.default({ audio: t }),
    check: (_, planned, output) => {
      expect(chaptersIn(output)).toBe(kept ? 2 : 0);
      expect(rowsOf(planned).Chapters).toBe(kept ? "2 kept" : `left out: ${t.toUpperCase()} can't hold them`);
    },
  });
}
stageOne.push({
  name: "film with chapters → avi", source: "chapters.mp4", timed: true, plan: plans.default({ video: "avi" }),
  check: (_, planned, output) => {
    expect(chaptersIn(output)).toBe(0);
    expect(rowsOf(planned).Chapters).toBe("left out: AVI can't hold them");
  },
});
// Styled subtitles with their font: MKV keeps the font.
const attachmentsIn = (output: string) =>
  execFileSync(ffprobe, ["-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", output], { encoding: "utf8" }).split("\n").filter((l) => l === "attachment").length;
for (const [name, plan] of [["mkv", plans.default({ video: "mkv" })], ["mkv, compressed", plans.strong()]] as const) {
  stageOne.push({
    name: `anime.mkv → ${name}`, source: "anime.mkv", timed: true, plan,
    check: (read, planned, output) => {
      expect(attachmentsIn(output)).toBe(1);
      expect(read.streams.subtitle).toEqual(["ass"]);
      expect(rowsOf(planned)["Attached files"]).toBe("1 kept");
    },
  });
}
stageOne.push({
  name: "anime.mkv → mp4", source: "anime.mkv", timed: true, plan: plans.default({ video: "mp4" }),
  check: (_, planned, output) => {
    expect(attachmentsIn(output)).toBe(0);
    expect(rowsOf(planned)["Attached files"]).toBe("left out: MP4 can't hold them");
  },
});
// A trimmed copy: exact in MP4 (its edit list), re-encoded into MKV, which would start at the keyframe before.
const copyTrim = (format: string) => settingsPlan({ mode: "advanced", video: { format, codec: "copy", audio: "copy" }, trimStart: 2.5, trimEnd: 7.3 });
stageOne.push({
  name: "a trimmed copy → mkv", source: "gop5s.mp4", timed: true, plan: copyTrim("mkv"),
  check: (_, planned) => {
    expect(rowsOf(planned).Video).toContain("encoded, since a copy would start at the keyframe before the trim");
    expect(rowsOf(planned).Audio).toContain("encoded, since a copy would start at the keyframe before the trim");
  },
});
// (a source of its own: run beside the MKV job, in one engine start, the copy would not start where asked)
stageOne.push({
  name: "a trimmed copy → mp4", source: "gop5s copy.mp4", timed: true, plan: copyTrim("mp4"),
  check: (_, planned) => expect(rowsOf(planned).Video).toBe("unchanged (copied)"),
});
// A film saved as .ogg is a film: planned and written as video, and "same" keeps it Ogg video.
stageOne.push({
  name: "film.ogg → mp4", source: "film.ogg", timed: true, plan: plans.default({ video: "mp4", audio: "mp3" }),
  check: (read, planned) => {
    expect(read.video).toBe("h264");
    expect(rowsOf(planned).Format).toBe("MP4 video");
  },
});
stageOne.push({
  name: "film.ogg, compressed", source: "film.ogg", timed: true, plan: plans.strong(),
  check: (read, planned) => {
    expect(read.video).toBe("theora");
    expect(rowsOf(planned).Format).toBe("OGV video");
  },
});

async function generateSecondRound(gen: (args: string[]) => Promise<Run>): Promise<void> {
  const at = (name: string) => join(dir, name);
  const run = (program: string, args: string[]) => execute(program, args, 120_000);
  const fail = (m: Run) => {
    if (m.code !== 0) throw new Error(m.stderr);
  };
  writeFileSync(at("chapters.txt"), [";FFMETADATA1", ...[0, 1].flatMap((i) => ["[CHAPTER]", "TIMEBASE=1/1000", `START=${i * 500}`, `END=${i * 500 + 500}`, `title=Part ${i + 1}`])].join("\n") + "\n");
  const sticker = ["-f", "lavfi", "-i", "color=c=black@0.0:s=64x48:d=1,format=rgba", "-f", "lavfi", "-i", "color=c=blue:s=32x24:d=1",
    "-filter_complex", "[0][1]overlay=16:12:format=auto,format=yuva420p", "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", "-t", "1"];
  const made = await Promise.all([
    gen(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1", at("phone.png")]),
    gen(["-f", "lavfi", "-i", "color=c=red:s=17000x64", "-frames:v", "1", at("wide17000.png")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", at("oneframe.mp4")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1", "-frames:v", "1", "-f", "image2", at("p.jfif")]),
    gen([...sticker, at("sticker.webm")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=96000:duration=1", "-ac", "2", "-c:a", "pcm_s24le", at("s24at96.wav")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=96000:duration=1", "-ac", "2", "-c:a", "pcm_f32le", at("f32at96.wav")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.1", at("blip.wav")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-i", at("chapters.txt"), "-map", "0", "-map_chapters", "1", "-c:a", "aac", "-f", "mp4", at("book.m4b")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-i", at("chapters.txt"), "-map", "0", "-map", "1", "-map_chapters", "2",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", at("chapters.mp4")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-i", at("b.ass"), "-map", "0", "-map", "1", "-map", "2",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "copy", "-attach", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "-metadata:s:t", "mimetype=application/x-truetype-font", "-shortest", at("anime.mkv")]),
    // a keyframe every 5 s, as cameras and downloads space them
    gen(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10", "-f", "lavfi", "-i", "sine=duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "125",
      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", at("gop5s.mp4")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libtheora", "-q:v", "5", "-c:a", "libvorbis", "-shortest", "-f", "ogg", at("film.ogg")]),
  ]);
  made.forEach(fail);
  // An iPhone photo (HEIC, and its .heif spelling), a Radiance HDR and two PSDs as image editors save them.
  fail(await run("heif-enc", ["-q", "50", "-o", at("photo.heic"), at("phone.png")]));
  copyFileSync(at("photo.heic"), at("photo.heif"));
  copyFileSync(at("p.jfif"), at("p.jpe"));
  copyFileSync(at("gop5s.mp4"), at("gop5s copy.mp4"));
  fail(await run("convert", [at("phone.png"), at("photo.hdr")]));
  fail(await run("convert", [at("phone.png"), "-compress", "RLE", at("rle.psd")]));
  fail(await run("convert", [at("phone.png"), "-compress", "None", at("raw.psd")]));
  // No tool here writes JPEG XR; its refusal reads only the name, so its header is enough.
  writeFileSync(at("photo.jxr"), Buffer.from([0x49, 0x49, 0xbc, 0x01, 0x08, 0, 0, 0, 0, 0, 0, 0]));
}

async function generateInputs(): Promise<void> {
  const gen = (args: string[]) => execute(ffmpeg, ["-hide_banner", "-nostdin", "-y", "-loglevel", "error", ...args]);
  const made = await Promise.all([
    gen(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
      "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", join(dir, "clip.mp4")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", join(dir, "tone48.wav")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=1", "-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", join(dir, "tone51.wav")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=1", "-frames:v", "1", join(dir, "still.png")]),
    // a decoy the sequence reader would pick up instead of the named file
    gen(["-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=1", "-frames:v", "1", join(dir, "shot1.png")]),
    // odd sides survive only in a 4:4:4 picture
    ...["187:333", "333:187"].map((size) =>
      gen(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
        "-vf", `scale=${size},format=yuv444p`, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", join(dir, `odd${size.replace(":", "x")}.mp4`)]),
    ),
    gen(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", join(dir, "silent.mp4")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "aac", join(dir, "soundonly.mp4")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
      "-af", `pan=5.1(side)|${side51}`, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-shortest", join(dir, "movie51.mkv")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-af", `pan=5.1(side)|${side51}`, "-c:a", "ac3", join(dir, "surround51.ac3")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-af", "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0", join(dir, "tone71.flac")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-ac", "1", join(dir, "mono8k.wav")]),
    gen(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=96000:duration=1", "-ac", "2", join(dir, "hi96.wav")]),
    // transparent black around an opaque blue box, as drawing programs save it
    gen(["-f", "lavfi", "-i", "color=c=black@0.0:s=64x48,format=rgba", "-f", "lavfi", "-i", "color=c=blue:s=32x24",
      "-filter_complex", "[0][1]overlay=16:12:format=auto,format=rgba", "-frames:v", "1", join(dir, "alpha.png")]),
    gen(["-f", "lavfi", "-i", "color=c=black@0.0:s=64x48,format=rgba", "-f", "lavfi", "-i", "color=c=blue:s=32x24",
      "-filter_complex", "[0][1]overlay=16:12:format=auto,format=ya8", "-frames:v", "1", join(dir, "greyalpha.png")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5:duration=1", "-c:v", "libwebp", "-loop", "0", join(dir, "animated.webp")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=1", "-frames:v", "1", join(dir, "photo.jpg")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-vf", "scale=1:1", join(dir, "pixel.gif")]),
    gen(["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1.6", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.6",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", join(dir, "whole.mp4")]),
  ]);
  for (const m of made) if (m.code !== 0) throw new Error(m.stderr);
  copyFileSync(join(dir, "still.png"), join(dir, "shot%d.png"));
  // cut at 60 %: the index at the front still promises the whole length
  const whole = readFileSync(join(dir, "whole.mp4"));
  writeFileSync(join(dir, "cut.mp4"), whole.subarray(0, Math.floor(whole.length * 0.6)));
  await generateRealShapes(gen);
  await generateSecondRound(gen);
}

const side51 = "c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0";

/** The picture as rgb24 (or rgba) bytes, as a viewer would decode it: VP8 and VP9 with libvpx, which reads their transparency. */
async function rgbOf(path: string, format = "rgb24", codec: string | null = null): Promise<Buffer | undefined> {
  const decoder = codec === "vp9" ? ["-c:v", "libvpx-vp9"] : codec === "vp8" ? ["-c:v", "libvpx"] : [];
  return new Promise((resolve) => {
    execFile(ffmpeg, ["-v", "error", "-nostdin", ...decoder, "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", format, "-"], { encoding: "buffer", maxBuffer: 16 << 20 },
      (error, stdout) => resolve(error ? undefined : stdout));
  });
}

// Made as phones, music libraries and video downloads make them, in two steps
// where a later step needs an earlier file.
async function generateRealShapes(gen: (args: string[]) => Promise<Run>): Promise<void> {
  const at = (name: string) => join(dir, name);
  const picture = (size: string, rate: number, seconds: number) => ["-f", "lavfi", "-i", `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`];
  const sound = (seconds: number, frequency = 440) => ["-f", "lavfi", "-i", `sine=frequency=${frequency}:sample_rate=44100:duration=${seconds}`];
  const x264 = ["-c:v", "libx264", "-preset", "ultrafast"];
  writeFileSync(at("a.srt"), "1\n00:00:00,100 --> 00:00:00,800\nHello\n");
  writeFileSync(at("b.ass"), assText);
  writeFileSync(at("dvd.sub"), dvdSubtitles());
  const first = await Promise.all([
    // odd sides survive only in a 4:4:4 picture; the rotation is written when the stream is copied
    gen([...picture("320x240", 25, 1), ...sound(1), "-vf", "scale=853:479,setsar=1,format=yuv444p", ...x264, "-c:a", "aac", "-shortest", at("odd853.mp4")]),
    gen([...picture("1920x1080", 10, 0.5), ...sound(0.5), ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", at("wide1080.mp4")]),
    gen([...picture("1080x1920", 10, 0.5), ...sound(0.5), ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", at("portrait1080.mp4")]),
    gen([...picture("320x240", 10, 1), ...sound(1), ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", at("rate10.mp4")]),
    gen([...picture("320x240", 12.5, 1), ...sound(1), ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", at("rate12.5.mp4")]),
    gen([...picture("500x500", 1, 1), "-frames:v", "1", at("front.png")]),
    gen([...picture("320x240", 25, 1), ...sound(1), ...sound(1, 660), "-i", at("a.srt"), "-i", at("b.ass"), "-f", "mpeg", "-i", at("dvd.sub"),
      "-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map", "4", "-map", "5", ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "copy", "-t", "1", at("tracks.mkv")]),
    gen([...picture("320x240", 25, 1), ...sound(1), "-i", at("a.srt"), "-map", "0", "-map", "1", "-map", "2", ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "mov_text", "-t", "1", at("tracks.mp4")]),
  ]);
  for (const m of first) if (m.code !== 0) throw new Error(m.stderr);
  const shapes = await Promise.all([
    // the sound runs a second past the picture
    gen([...picture("160x120", 25, 1), ...sound(2), ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", at("longsound.mp4")]),
    gen([...picture("160x120", 25, 1), ...sound(2), ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", at("longsound.mkv")]),
    gen([...picture("160x120", 25, 1.5), ...sound(1.5), ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", at("ontime.mp4")]),
    ...["6", "8", "3"].map((turn) => gen([...picture("1200x800", 1, 1), "-frames:v", "1", at(`phone${turn}.jpg`)])),
    // a 16:9 PAL DVD picture and a 4:3 NTSC one, as their sample aspects make them
    gen([...picture("720x576", 25, 0.5), ...sound(0.5), "-vf", "setsar=64/45", ...x264, "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", at("pal169.mp4")]),
    gen([...picture("720x480", 30000 / 1001, 0.5), ...sound(0.5), "-vf", "setsar=8/9", "-c:v", "mpeg2video", "-c:a", "mp2", "-shortest", at("ntsc43.mpg")]),
  ]);
  for (const m of shapes) if (m.code !== 0) throw new Error(m.stderr);
  const tagging = await Promise.all([
    // both streams start at 1 s: an empty edit in front of them
    gen(["-itsoffset", "1", "-i", at("ontime.mp4"), "-c", "copy", at("late.mp4")]),
    // as a phone takes them: stored as the sensor lies, with the date, camera and place
    ...["6", "8", "3"].map((turn) => execute("exiftool", ["-q", "-overwrite_original", `-Orientation#=${turn}`, "-Make=Phone", "-Model=Phone 12",
      "-DateTimeOriginal=2024:07:14 10:20:30", "-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-GPSLongitude=2.3522", "-GPSLongitudeRef=E", at(`phone${turn}.jpg`)])),
  ]);
  for (const m of tagging) if (m.code !== 0) throw new Error(m.stderr);
  const cover = (codec: string, sound: string, name: string) =>
    gen([...["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"], "-i", at("front.png"), "-map", "0", "-map", "1",
      "-c:a", sound, "-c:v", codec, "-disposition:v", "attached_pic", at(name)]);
  const second = await Promise.all([
    // ffmpeg 5.1 writes the rotation tag of a copied stream as the display matrix
    gen(["-i", at("odd853.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", at("rot853x479.mp4")]),
    gen(["-i", at("wide1080.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", at("phone1080.mp4")]),
    cover("png", "libmp3lame", "cover.mp3"),
    cover("png", "aac", "cover.m4a"),
    cover("png", "flac", "cover.flac"),
    cover("mjpeg", "aac", "cover.mp4"),
  ]);
  for (const m of second) if (m.code !== 0) throw new Error(m.stderr);
  copyFileSync(at("clip.mp4"), at(`${longStem}.mp4`));
}

const assText = [
  "[Script Info]", "ScriptType: v4.00+", "PlayResX: 320", "PlayResY: 240", "",
  "[V4+ Styles]",
  "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
  "Style: Default,Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1", "",
  "[Events]", "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
  "Dialogue: 0,0:00:00.10,0:00:00.80,Default,,0,0,0,,Bonjour", "",
].join("\n");

// DVD subtitles as a disc holds them: an MPEG program stream with two 4×2
// subpictures in private stream 1. The engine cannot make picture subtitles
// from text, so the bytes are laid out here.
function dvdSubtitles(): Buffer {
  const unit = () => {
    const pixels = [0x00, 0x01, 0x00, 0x01]; // each line: colour 1 to its end
    const first = 4 + pixels.length;
    // start, palette, contrast, area 0..3 × 0..1, field offsets 4 and 6, end
    const show = [0x01, 0x03, 0x32, 0x10, 0x04, 0xff, 0xf0, 0x05, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x06, 0x00, 0x04, 0x00, 0x06, 0xff];
    const second = first + 4 + show.length;
    const total = second + 4 + 2;
    return [total >> 8, total & 255, first >> 8, first & 255, ...pixels, 0, 0, second >> 8, second & 255, ...show, 0, 50, second >> 8, second & 255, 0x02, 0xff];
  };
  const pts = (seconds: number) => {
    const v = Math.round(seconds * 90000);
    return [0x21 | ((v >>> 29) & 0x0e), (v >>> 22) & 0xff, ((v >>> 14) & 0xfe) | 1, (v >>> 7) & 0xff, ((v << 1) & 0xfe) | 1];
  };
  const pack = (seconds: number) => {
    const pes = [0x81, 0x80, 0x05, ...pts(seconds), 0x20, ...unit()];
    return [0, 0, 1, 0xba, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xc3, 0xf8, 0, 0, 1, 0xbd, pes.length >> 8, pes.length & 255, ...pes];
  };
  return Buffer.from([...pack(0.1), ...pack(0.5), 0, 0, 1, 0xb9]);
}

function expectedOf(ext: string, plan: Plan, source: ProbeInfo): Outcome["expected"] {
  const sourceHasSound = source.audio !== null;
  const sourceHasPicture = source.video !== null;
  const c = canonicalFormat(ext);
  const container = containerNames[c];
  if (isImageFormat(c)) return { container, video: readBack[c], audio: null };
  const soundEncoder = soundEncoderFor(c, sourceSound(source));
  if (isAudioFormat(c)) return { container, video: null, audio: readBack[soundEncoder] ?? soundEncoder };
  if (c === "gif" || c === "apng") return { container, video: c, audio: null };
  return {
    container,
    video: sourceHasPicture ? (videoCodecFor(plan.video, c, plan.trimStart) === "copy" ? source.video : readBack[videoCodecFor(plan.video, c, plan.trimStart)]) : null,
    audio: plan.video.audio === "none" || !sourceHasSound ? null : plan.video.audio === "copy" ? source.audio : readBack[audioEncoderFor(c)],
  };
}

interface Job {
  c: Case;
  outcome: Outcome;
}

/** Plans every case; what the planner accepts becomes an engine job. */
function planCases(cases: Case[], probes: Map<string, ProbeInfo>, firstIndex: number): Job[] {
  const jobs: Job[] = [];
  cases.forEach((c, i) => {
    const outcome: Outcome = {};
    outcomes.set(c.name, outcome);
    const source = c.source.startsWith("output of ") ? outcomes.get(c.source.slice(10))?.output : join(dir, c.source);
    const probe = source ? probes.get(source) : undefined;
    if (!source || !probe) {
      outcome.error = `no readable source (${c.source})`;
      return;
    }
    const ext = fileExtension(source);
    outcome.planned = planResult(source, ext, probe, c.plan, null);
    outcome.short = checkTarget(ext, targetFormats(c.plan), c.plan, probe);
    if ("reason" in outcome.planned) return;
    outcome.output = join(dir, "out", c.outputName ? c.outputName(outcome.planned.fileName) : `${firstIndex + i}.${outcome.planned.ext}`);
    outcome.expected = expectedOf(outcome.planned.ext, c.plan, probe);
    outcome.source = probe;
    outcome.from = ext;
    outcome.args = ffmpegArgs({
      input: source, output: outcome.output, from: ext, to: outcome.planned.ext, plan: c.plan,
      encoders: { h264: null, hevc: null }, duration: c.unknownLength ? 0 : probe.duration, sourceKbps: probe.kbps, probe,
    });
    jobs.push({ c, outcome });
  });
  return jobs;
}

// Jobs that share their input run as the outputs of one engine start: each
// keeps its own output options, so the engine sees every list's body as the
// builder wrote it. A group that fails is run again job by job, so that each
// list is judged on its own.
async function runJobs(jobs: Job[]): Promise<void> {
  // A GIF reads its source twice: every input of a list belongs to its key.
  const inputEnd = (args: string[]) => args.lastIndexOf("-i") + 2;
  const groups = new Map<string, Job[]>();
  for (const job of jobs) {
    const key = job.outcome.args!.slice(0, inputEnd(job.outcome.args!)).join("\u0000");
    groups.set(key, [...(groups.get(key) ?? []), job]);
  }
  const runOne = async (job: Job) => {
    job.outcome.run = await execute(ffmpeg, job.outcome.args!);
  };
  const batches = [...groups.values()].flatMap((group) => chunks(group, 6));
  await pool(
    batches.map((batch) => async () => {
      if (batch.length === 1) return runOne(batch[0]);
      const args = batch[0].outcome.args!;
      const merged = [...args.slice(0, inputEnd(args)), ...batch.flatMap((job) => job.outcome.args!.slice(inputEnd(job.outcome.args!)))];
      const run = await execute(ffmpeg, merged);
      if (run.code === 0) for (const job of batch) job.outcome.run = run;
      else for (const job of batch) await runOne(job);
    }),
  );
  const written = jobs.filter((j) => j.outcome.run?.code === 0 && existsSync(j.outcome.output!)).map((j) => j.outcome.output!);
  const read = await readBackMany(written);
  for (const job of jobs) job.outcome.read = read.get(job.outcome.output!);
  await pool(jobs.filter((j) => (j.c.pixels || j.c.decodes) && j.outcome.read).map((j) => async () => {
    j.outcome.rgb = await rgbOf(j.outcome.output!);
  }));
  await pool(jobs.filter((j) => j.c.alpha && j.outcome.read).map((j) => async () => {
    j.outcome.rgba = await rgbOf(j.outcome.output!, "rgba", j.outcome.read!.video);
  }));
}

describe.skipIf(!haveEngine)("the engine runs every planned list", () => {
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "conversion-matrix-"));
    mkdirSync(join(dir, "out"));
    await generateInputs();
    const probes = new Map<string, ProbeInfo>();
    for (const name of generated) probes.set(join(dir, name), await probeOf(join(dir, name)));
    const first = planCases(stageOne, probes, 0);
    await runJobs(first);
    for (const job of first) if (job.outcome.read) probes.set(job.outcome.output!, job.outcome.read.probe);
    await runJobs(planCases(stageTwo, probes, stageOne.length));
  }, 900_000);

  afterAll(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("probes the generated inputs", async () => {
    expect(await probeOf(join(dir, "clip.mp4"))).toMatchObject({ width: 320, height: 240, video: "h264", audio: "aac" });
  });

  it.each([...stageOne, ...stageTwo].map((c) => [c.name, c] as const))("%s", (_, c) => {
    const o = outcomes.get(c.name)!;
    expect(o.error).toBeUndefined();
    if (c.refused) {
      expect(o.planned, "the planner refuses it").toHaveProperty("reason");
      expect(o.short, "and so does the queue's check").toEqual(o.planned);
      if (c.reason !== undefined) expect(o.planned && "reason" in o.planned && fillEnglish(o.planned.reason)).toBe(c.reason);
      return;
    }
    expect(o.planned, "the planner accepts it").toHaveProperty("ext");
    expect(o.short).toHaveProperty("ext");
    const detail = `${o.args!.join(" ")}\n${o.run?.stderr.split("\n").slice(-4).join("\n")}`;
    expect(o.run?.timedOut, detail).toBe(false);
    expect(o.run?.code, detail).toBe(0);
    expect(statSync(o.output!).size, detail).toBeGreaterThan(0);
    // the engine's reader names a JPEG by its contents or by its name
    const container = o.read?.container === "jpeg_pipe" && o.expected?.container === "image2" ? "image2" : o.read?.container;
    expect({ container, video: o.read?.video, audio: o.read?.audio }, detail).toEqual({ ...o.expected, ...c.readsAs });
    const to = canonicalFormat(fileExtension(o.output!));
    const codec = videoCodecFor(c.plan.video, to, c.plan.trimStart);
    if (o.expected?.video && !isImageFormat(to) && to !== "gif" && to !== "apng" && codec !== "copy") {
      const planned = frameSize(o.source, c.plan.video.height, codec);
      expect([o.read!.probe.width, o.read!.probe.height], detail).toEqual(planned);
      if (needsEvenSize(codec)) expect(planned.map((n) => n % 2), detail).toEqual([0, 0]);
      expect(JSON.stringify(o.planned), "the result panel shows the size written").toContain(`${planned[0]}×${planned[1]}`);
    }
    const kept = keptSeconds({ to, duration: c.unknownLength ? 0 : o.source!.duration, plan: c.plan, probe: o.source });
    // animations are measured in frames, not seconds
    if (c.timed && to !== "gif" && to !== "apng") {
      const off = Math.round(Math.abs(o.read!.probe.duration - kept) * 1000) / 1000;
      expect(off, detail).toBeLessThanOrEqual(0.1);
    }
    // The queue fails an output clearly shorter than planned, and only such an output.
    const short = shortOutputFailure(to, kept, o.read!.probe.duration);
    if (c.cutShort) expect(short, detail).not.toBeNull();
    else expect(short, `${detail}\nwritten ${o.read!.probe.duration} s of ${kept} s`).toBeNull();
    // The sound has the channels and rate the planner chose, and the row names a change.
    const from = sourceSound(o.source);
    const sound = o.read!.probe;
    if (from && o.expected?.audio && c.plan.video.audio !== "copy" && sound.audioChannels) {
      const requested = isAudioFormat(to) && kindOfExtension(o.from ?? "") === "audio"
        ? audioKbpsFor(c.plan.audio, kept, o.source!.kbps)
        : c.plan.video.audioKbps;
      const written = containerSound(to, requested, from);
      expect([sound.audioChannels, sound.audioSampleRate], detail).toEqual([written.channels, written.rate]);
      const audioRow = "rows" in o.planned! ? o.planned.rows.find(([label]) => label === "Audio")?.[1] ?? "" : "";
      if (written.rate !== from.rate) expect(audioRow, detail).toContain(" kHz");
      if (written.channels !== from.channels) expect(audioRow, detail).toContain("→");
    }
    if (c.decodes) expect(o.rgb?.length ?? 0, `${detail}\nno picture decodes`).toBeGreaterThan(0);
    for (const [x, y, rgb] of c.pixels ?? []) {
      expect(o.rgb, detail).toBeDefined();
      const at = (y * o.read!.probe.width + x) * 3;
      const seen = [...o.rgb!.subarray(at, at + 3)];
      expect(seen.every((v, i) => Math.abs(v - rgb[i]) <= 16), `${detail}\npixel ${x},${y} is ${seen}, not ${rgb}`).toBe(true);
    }
    for (const [x, y, alpha] of c.alpha ?? []) {
      expect(o.rgba, detail).toBeDefined();
      const seen = o.rgba![(y * o.read!.probe.width + x) * 4 + 3];
      expect(Math.abs(seen - alpha), `${detail}\nopacity at ${x},${y} is ${seen}, not ${alpha}`).toBeLessThanOrEqual(16);
    }
    c.check?.(o.read!, o.planned!, o.output!);
  });
});

// What a failed run shows: the engine's own words for the cause, not its
// closing "Conversion failed!".
describe.skipIf(!haveEngine)("the error shown for a failed run", () => {
  let where = "";
  beforeAll(async () => {
    where = mkdtempSync(join(tmpdir(), "conversion-failure-"));
    const made = await execute(ffmpeg, ["-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1",
      "-f", "lavfi", "-i", "sine=duration=1", "-vf", "scale=187:333,format=yuv444p", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", join(where, "odd.mp4")]);
    if (made.code !== 0) throw new Error(made.stderr);
    // a song with its cover as an attached picture, saved as .mp4
    const song = await execute(ffmpeg, ["-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "testsrc2=size=500x500:duration=1",
      "-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:a", "aac", "-c:v", "mjpeg", "-disposition:v", "attached_pic", join(where, "song.mp4")]);
    if (song.code !== 0) throw new Error(song.stderr);
  }, 120_000);
  afterAll(() => {
    if (where) rmSync(where, { recursive: true, force: true });
  });

  it.each([
    ["an odd width for libx264", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-an", "out.mp4"], "width not divisible by 2"],
    ["AAC sound copied into WebM", ["-c:v", "libvpx-vp9", "-c:a", "copy", "out.webm"], "Only VP8 or VP9 or AV1 video and Vorbis or Opus audio"],
    ["5.1(side) sound into Opus as it is", ["-c:v", "libvpx-vp9", "-af", "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "libopus", "out.webm"],
      "[libopus] Invalid channel layout 5.1(side) for specified mapping family -1."],
    ["8 kHz mono into MP2 at 192 kbps", ["-vn", "-af", "aresample=8000", "-ac", "1", "-c:a", "mp2", "-b:a", "192k", "out.mp2"], "[mp2] bitrate 192 is not allowed in mp2"],
    ["cover art into MP4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "out.mp4"],
      "[mp4] Could not find tag for codec h264 in stream #0, codec not currently supported in container", "song.mp4"],
  ])("names the cause for %s", async (_, body, cause, input = "odd.mp4") => {
    const run = await execute(ffmpeg, ["-hide_banner", "-y", "-nostdin", "-i", join(where, input), "-t", "0.2", ...body.slice(0, -1), join(where, body[body.length - 1])]);
    expect(run.code).not.toBe(0);
    expect(run.stderr.trim().split("\n").pop()).toBe("Conversion failed!");
    // the runner hands over the last 15 lines
    const tail = run.stderr.replace(/\n$/, "").split("\n").slice(-15).join("\n");
    const shown = failureMessage({ code: run.code ?? 1, cancelled: false, stdout: "", stderr_tail: tail });
    expect(shown).toContain(cause);
    expect(shown).not.toMatch(/@ 0x/);
  }, 120_000);
});
