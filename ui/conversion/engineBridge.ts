// The page's road to the engine programs: runs, cancels, output names,
// progress, probes and the hardware encoder detection.
import { invoke, listen } from "../shell/bridge";
import type { OsName } from "../shell/os";
import { ffprobeArgs } from "./args";
import type { HardwareEncoders, ProbeInfo } from "./types";
import { failureText } from "./failureText";

export type { HardwareEncoders, ProbeInfo };

export interface RunResult {
  code: number | null;
  cancelled: boolean;
  stdout: string;
  stderr_tail: string;
  // the cause, when ffmpeg reported that it could not write its output
  write_error?: string | null;
  // a conversion that ended well: the size in bytes of the file it wrote (null when it wrote none)
  output_size?: number | null;
}

export const emptyProbe: Readonly<ProbeInfo> = Object.freeze({
  duration: 0,
  size: 0,
  kbps: 0,
  width: 0,
  height: 0,
  video: null,
  audio: null,
  audioChannels: 0,
  audioLayout: "",
  audioSampleRate: 0,
  pixelFormat: "",
});

export const encoderCandidates: Readonly<Record<OsName, readonly string[]>> = {
  macos: ["videotoolbox"],
  windows: ["nvenc", "qsv", "amf"],
  linux: ["nvenc"],
};

let jobCounter = 0;
export function nextJobId(): string {
  jobCounter += 1;
  return `job-${jobCounter}`;
}

const progressLine = /^out_time_(?:us|ms)=(\d+)/;

export function progressPercent(line: string, duration: number): number | null {
  const match = progressLine.exec(line);
  if (!match || !duration) return null;
  return Math.min(99, (Number(match[1]) / 1_000_000 / duration) * 100);
}

interface ProcessLine {
  job: string;
  line: string;
}

export async function runProgram(
  program: "ffmpeg" | "ffprobe",
  args: string[],
  onLine?: (line: string) => void,
  job: string = nextJobId(),
): Promise<RunResult> {
  // The subscription is asked for before the command, and the shell takes the
  // page's calls in the order they were made, so no line is missed; the run
  // need not wait for the subscription's answer. Without it a run still runs,
  // only unseen.
  const listening = onLine
    ? listen<ProcessLine>("ffmpeg-line", (event) => {
        if (event.payload && event.payload.job === job) onLine(event.payload.line);
      }).catch(() => null)
    : null;
  try {
    return await invoke<RunResult>("run_ffmpeg", { job, program, args });
  } finally {
    (await listening)?.();
  }
}

// The back end knows a run from the moment run_ffmpeg reaches it, and the run
// is asked for in the same turn as the call that starts it: a cancel made
// after that call always comes after it.
export function cancelJob(job: string): Promise<unknown> {
  return invoke("cancel_ffmpeg", { job });
}

// `source` is the file to be converted: a source that is no longer there is
// refused ("<path>: No such file or directory …"), and its own path is never
// handed out as the output.
export function uniquePath(dir: string, base: string, ext: string, source?: string): Promise<string> {
  return invoke<string>("unique_path", source === undefined ? { dir, base, ext } : { dir, base, ext, source });
}

// Null once the partial output is gone; its path when it could not be removed
// (the back end keeps it recorded and removes it later when it can).
export async function discardOutput(path: string): Promise<string | null> {
  try {
    const left = await invoke<unknown>("discard_output", { path });
    return typeof left === "string" ? left : null;
  } catch {
    return null;
  }
}

function numberOf(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function leadingDecimal(value: unknown): number {
  if (typeof value === "number") return Number.isFinite(value) ? value : 0;
  if (typeof value !== "string") return 0;
  const match = /^\s*([+-]?(?:\d+\.?\d*|\.\d+))/.exec(value);
  return match ? Number(match[1]) : 0;
}

// The engine writes "unknown" where it cannot name a layout or pixel format.
function knownText(value: unknown): string {
  return typeof value === "string" && value !== "unknown" ? value : "";
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A turn in degrees as 0, 90, 180 or 270 (to the nearest quarter turn). */
export function quarterTurn(degrees: number): number {
  if (!Number.isFinite(degrees)) return 0;
  return (((Math.round(degrees / 90) * 90) % 360) + 360) % 360;
}

// The display matrix's rotation, or the older "rotate" tag that some files still carry.
function rotationOf(stream: Json): number {
  const sideData = Array.isArray(stream.side_data_list) ? stream.side_data_list.filter(isObject) : [];
  const matrix = sideData.find((d) => typeof d.rotation === "number" || typeof d.rotation === "string");
  if (matrix) return quarterTurn(numberOf(matrix.rotation));
  const tags = isObject(stream.tags) ? stream.tags : {};
  return quarterTurn(numberOf(tags.rotate));
}

function isAttachedPicture(stream: Json): boolean {
  return isObject(stream.disposition) && numberOf(stream.disposition.attached_pic) === 1;
}

// "30000/1001" and the like; 0 for "0/0" or anything unreadable.
function rateOf(value: unknown): number {
  if (typeof value !== "string") return 0;
  const match = /^(\d+)\/(\d+)$/.exec(value.trim());
  if (!match || Number(match[2]) === 0) return 0;
  return Number(match[1]) / Number(match[2]);
}

export function probeInfoFrom(answer: unknown): ProbeInfo {
  if (!isObject(answer)) return { ...emptyProbe };
  const format = isObject(answer.format) ? answer.format : {};
  const streams = Array.isArray(answer.streams) ? answer.streams.filter(isObject) : [];
  const videos = streams.filter((s) => s.codec_type === "video");
  // A cover picture is no video: the picture is the first stream that is not one.
  const video = videos.find((s) => !isAttachedPicture(s));
  const audios = streams.filter((s) => s.codec_type === "audio");
  const audio = audios[0];
  const subtitles = streams.filter((s) => s.codec_type === "subtitle");
  const bitRate = numberOf(format.bit_rate);
  const rotation = video ? rotationOf(video) : 0;
  const sideways = rotation === 90 || rotation === 270;
  const storedWidth = video ? numberOf(video.width) : 0;
  const storedHeight = video ? numberOf(video.height) : 0;
  return {
    duration: leadingDecimal(format.duration),
    size: numberOf(format.size),
    kbps: Math.floor(bitRate / 1000 + 0.5),
    width: sideways ? storedHeight : storedWidth,
    height: sideways ? storedWidth : storedHeight,
    video: video && typeof video.codec_name === "string" ? video.codec_name : null,
    audio: audio && typeof audio.codec_name === "string" ? audio.codec_name : null,
    rotation,
    coverArt: video === undefined && videos.length > 0,
    audioStreams: audios.length,
    subtitleCodecs: subtitles.map((s) => (typeof s.codec_name === "string" ? s.codec_name : "unknown")),
    frameRate: video ? rateOf(video.avg_frame_rate) || rateOf(video.r_frame_rate) : 0,
    audioChannels: audio ? numberOf(audio.channels) : 0,
    audioLayout: audio ? knownText(audio.channel_layout) : "",
    audioSampleRate: audio ? numberOf(audio.sample_rate) : 0,
    pixelFormat: video ? knownText(video.pix_fmt) : "",
  };
}

// `job` lets the caller cancel a probe that hangs (a pipe nobody writes to, say).
export async function probeFile(path: string, job: string = nextJobId()): Promise<ProbeInfo> {
  try {
    const result = await runProgram("ffprobe", ffprobeArgs(path), undefined, job);
    return probeInfoFrom(JSON.parse(result.stdout || "{}"));
  } catch {
    return { ...emptyProbe };
  }
}

// Like the exit-code text, an engine-side failure text that stands untranslated.
export const unreadableOutputText = "ffmpeg exited with code 0 but its output cannot be read";

// Lines that never name a cause: the closing verdict, the notes that only say
// which output could not start, statistics and progress, the encoders' closing
// reports, and the indented stream and metadata descriptions.
const generalLines = [
  /^Conversion failed!$/,
  /^Error initializing output stream /,
  /^Could not write header for output file /,
];
const noiseLines = [
  /^\s/,
  /^(video|audio):\S*kB\b.*muxing overhead/,
  /^(frame|size)=/,
  /^(Input|Output) #\d+,/,
  /^Stream mapping:/,
  /^Press \[q\]/,
  /^Last message repeated/,
  // warnings the engine gives on its way to the real failure, or beside it
  /detected only with low score of \d+, misdetection possible/,
  /deprecated pixel format used/,
  /^Please consider specifying/,
  /^\[[^\]]*\] (Qavg|kb\/s|frame [IPB]|mb [IPB]|ref [PB]|consecutive B|coded y,|i16 v,h,dc,p|i8 v,h,dc|i4 v,h,dc|Weighted P|8x8 transform|direct mvs|using |profile |264 - core|265 - )/,
];
// Words with which the engine names what went wrong.
const causeWords =
  /\b(error|errors|invalid|unsupported|supported|not allowed|not permitted|not found|no such|denied|failed|fails|cannot|can't|could not|unable|must|incorrect|unknown|unrecognized|too (high|low|large|small)|not divisible|out of range|mismatch|no space|does not|doesn't|is not|are not|only)\b/i;

/** A line without the engine's object addresses: "[aac @ 0x55…] x" reads "[aac] x". */
function withoutAddresses(line: string): string {
  return line.replace(/ @ 0x[0-9a-fA-F]+\]/g, "]").trim();
}

/**
 * The line of a failed run's error output that names its cause: the last line
 * with a cause people meet often (the engine's verdict on it comes last), else
 * the first that says what went wrong,
 * before the engine's closing notes and leaving its warnings aside; else the last
 * line that is not a statistic, progress or a description of the streams.
 */
export function failureMessage(result: RunResult): string {
  const lines = (result.stderr_tail ?? "")
    .split("\n")
    .map((line) => line.replace(/\r$/, ""))
    .filter((line) => line.trim() !== "");
  if (lines.length === 0) return `ffmpeg exited with code ${result.code}`;
  const telling = lines.filter((line) => !noiseLines.some((p) => p.test(line)));
  const specific = telling.filter((line) => !generalLines.some((p) => p.test(line.trim())));
  const pick =
    [...specific].reverse().find((line) => failureText(line) !== null) ??
    specific.find((line) => causeWords.test(line)) ??
    specific[specific.length - 1] ??
    telling.find((line) => line.trim() !== "Conversion failed!") ??
    telling[telling.length - 1] ??
    lines[lines.length - 1];
  return withoutAddresses(pick);
}

/** What a conversion that ended well says of its output: the length its last
 * progress report gave and the written file's size, each null where not said. */
export interface WrittenOutput {
  seconds: number | null;
  size: number | null;
}
export type ConversionEnd = { cancelled: true } | { cancelled: false; written: WrittenOutput };

export async function convertFile(
  jobId: string,
  args: string[],
  duration: number,
  onPct: (pct: number) => void,
): Promise<ConversionEnd> {
  // ffmpeg's last report (the one that ends in progress=end) comes after the
  // trailer is written: its out_time is the length of the whole output.
  let lastOutTime: number | null = null;
  let finalOutTime: number | null = null;
  const result = await runProgram(
    "ffmpeg",
    args,
    (line) => {
      const time = progressLine.exec(line);
      if (time) lastOutTime = Number(time[1]);
      else if (line.startsWith("out_time_us=")) lastOutTime = null; // "N/A": nothing written yet
      else if (line === "progress=end") finalOutTime = lastOutTime;
      const pct = progressPercent(line, duration);
      if (pct !== null) onPct(pct);
    },
    jobId,
  );
  if (result.cancelled) return { cancelled: true };
  // A failed write is a failure even when ffmpeg exits 0, and its cause is the message.
  if (result.write_error) throw new Error(result.write_error);
  if (result.code !== 0) throw new Error(failureMessage(result));
  onPct(100);
  const size = typeof result.output_size === "number" ? result.output_size : null;
  return { cancelled: false, written: { seconds: finalOutTime === null ? null : finalOutTime / 1_000_000, size } };
}

// A driver can hang inside an encoder call; a test that has not answered by
// then is ended and its encoder counted as not usable.
export const encoderTestLimitMs = 15_000;

export async function testEncoder(name: string): Promise<boolean> {
  const job = nextJobId();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<false>((resolve) => {
    timer = setTimeout(() => {
      void cancelJob(job).catch(() => {});
      resolve(false);
    }, encoderTestLimitMs);
  });
  const run = runProgram(
    "ffmpeg",
    [
      "-hide_banner",
      "-v",
      "error",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=duration=1:size=640x360:rate=30",
      "-c:v",
      name,
      "-pix_fmt",
      "yuv420p",
      "-f",
      "null",
      "-",
    ],
    undefined,
    job,
  ).then(
    (result) => result.code === 0 && !result.cancelled,
    () => false,
  );
  try {
    return await Promise.race([run, limit]);
  } finally {
    clearTimeout(timer);
  }
}

let detection: Promise<HardwareEncoders> | null = null;

export function detectEncoders(os: OsName): Promise<HardwareEncoders> {
  if (!detection) {
    detection = (async () => {
      const found: HardwareEncoders = { h264: null, hevc: null };
      const families = Object.hasOwn(encoderCandidates, os) ? encoderCandidates[os] : [];
      for (const family of families) {
        if (found.h264 === null && (await testEncoder(`h264_${family}`))) found.h264 = `h264_${family}`;
        if (found.hevc === null && (await testEncoder(`hevc_${family}`))) found.hevc = `hevc_${family}`;
      }
      return found;
    })();
  }
  return detection;
}

// Tests only: forget the memoised detection and the job counter.
export function resetEngineBridgeForTests(): void {
  detection = null;
  jobCounter = 0;
}
