// The page's road to the engine programs: runs, cancels, output names,
// progress, probes and the hardware encoder detection.
import { invoke, listen } from "../shell/bridge";
import type { OsName } from "../shell/os";
import { ffprobeArgs, probeCountsFrames } from "./args";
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

// `output` is the file a conversion writes (the path uniquePath handed out):
// the back end finishes it when the run ends well and removes it when the
// program ends the run. Probes and encoder tests name none.
export async function runProgram(
  program: "ffmpeg" | "ffprobe",
  args: string[],
  onLine?: (line: string) => void,
  job: string = nextJobId(),
  output?: string,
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
    return await invoke<RunResult>("run_ffmpeg", output === undefined ? { job, program, args } : { job, program, args, output });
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

/**
 * After a picture's conversion has ended well: the source photo's EXIF, XMP and
 * IPTC (date taken, camera, place) written into the output, upright. Answers
 * the output's size afterwards; rejects with the reason when they could not be written.
 */
export async function copyMetadata(source: string, output: string): Promise<{ copied: boolean; size: number }> {
  return invoke<{ copied: boolean; size: number }>("copy_metadata", { source, output });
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

function matrixRotation(entry: Json | undefined): number | null {
  const sideData = entry && Array.isArray(entry.side_data_list) ? entry.side_data_list.filter(isObject) : [];
  const matrix = sideData.find((d) => typeof d.rotation === "number" || typeof d.rotation === "string");
  return matrix ? quarterTurn(numberOf(matrix.rotation)) : null;
}

// The display matrix's rotation, or the older "rotate" tag that some files
// still carry; for a photo, the turn its EXIF orientation asks for, which the
// decoder gives its first frame.
function rotationOf(stream: Json, firstFrame: Json | undefined): number {
  const own = matrixRotation(stream);
  if (own !== null) return own;
  const tags = isObject(stream.tags) ? stream.tags : {};
  if (tags.rotate !== undefined) return quarterTurn(numberOf(tags.rotate));
  return matrixRotation(firstFrame) ?? 0;
}

// A stream's own length: its duration, or the DURATION tag that Matroska writes instead.
function streamSeconds(stream: Json | undefined): number {
  if (!stream) return 0;
  const own = leadingDecimal(stream.duration);
  if (own > 0) return own;
  const tags = isObject(stream.tags) ? stream.tags : {};
  const clock = typeof tags.DURATION === "string" ? /^(\d+):(\d+):(\d+(?:\.\d+)?)$/.exec(tags.DURATION.trim()) : null;
  return clock ? Number(clock[1]) * 3600 + Number(clock[2]) * 60 + Number(clock[3]) : 0;
}

// "64:45" and the like; 1 for "0:1", "N/A" or anything unreadable.
function aspectOf(value: unknown): number {
  const match = typeof value === "string" ? /^(\d+):(\d+)$/.exec(value.trim()) : null;
  if (!match || Number(match[1]) === 0 || Number(match[2]) === 0) return 1;
  return Number(match[1]) / Number(match[2]);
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

/**
 * `framesCounted`: the probe was asked to decode the picture (-count_frames),
 * so a picture stream without a frame read could not be decoded.
 */
export function probeInfoFrom(answer: unknown, framesCounted = false): ProbeInfo {
  if (!isObject(answer)) return { ...emptyProbe };
  const format = isObject(answer.format) ? answer.format : {};
  const streams = Array.isArray(answer.streams) ? answer.streams.filter(isObject) : [];
  const videos = streams.filter((s) => s.codec_type === "video");
  // A cover picture is no video: the picture is the first stream that is not one.
  const video = videos.find((s) => !isAttachedPicture(s));
  const audios = streams.filter((s) => s.codec_type === "audio");
  const audio = audios[0];
  const subtitles = streams.filter((s) => s.codec_type === "subtitle");
  const chapters = Array.isArray(answer.chapters) ? answer.chapters.length : 0;
  const attachments = streams.filter((s) => s.codec_type === "attachment").length;
  // Tag names are the engine's, in whichever case the file spelt them (a file the engine wrote says ALPHA_MODE).
  const tags = video && isObject(video.tags) ? video.tags : {};
  const alphaMode = Object.entries(tags).find(([key]) => key.toLowerCase() === "alpha_mode")?.[1];
  // WebM keeps a VP8 or VP9 picture's transparency as a layer beside it, which libvpx decodes as yuva420p.
  const alphaLayer = !!video && numberOf(alphaMode) === 1 && (video.codec_name === "vp9" || video.codec_name === "vp8");
  const bitRate = numberOf(format.bit_rate);
  const frames = Array.isArray(answer.frames) ? answer.frames.filter(isObject) : [];
  const cover = videos.find(isAttachedPicture);
  const rotation = video ? rotationOf(video, frames[0]) : 0;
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
    pixelFormat: alphaLayer ? "yuva420p" : video ? knownText(video.pix_fmt) : "",
    startTime: Math.max(0, leadingDecimal(format.start_time)),
    pictureSeconds: streamSeconds(video),
    soundSeconds: streamSeconds(audio),
    sampleAspect: video ? aspectOf(video.sample_aspect_ratio) : 1,
    photoMetadata: isObject(frames[0]?.tags) && Object.keys(frames[0].tags).length > 0,
    coverCodec: cover && typeof cover.codec_name === "string" ? cover.codec_name : "",
    // Facts most files do not have are left out rather than given as false, "" or 0.
    ...(alphaLayer ? { alphaLayer } : {}),
    ...(framesCounted && video ? { pictureDecodes: numberOf(video.nb_read_frames) > 0 } : {}),
    ...(audio && knownText(audio.sample_fmt) !== "" ? { audioSampleFormat: knownText(audio.sample_fmt) } : {}),
    ...(audio && numberOf(audio.bits_per_raw_sample) > 0 ? { audioBits: numberOf(audio.bits_per_raw_sample) } : {}),
    ...(chapters > 0 ? { chapters } : {}),
    ...(attachments > 0 ? { attachments } : {}),
  };
}

// A probe reads the start of a file and answers within moments. One that has
// not answered by this limit waits on a file that does not answer (a disk or
// network share that has stopped responding) and is ended.
export const probeLimitMs = 30_000;

/**
 * The probe's answer, or null when it had not answered within the limit: it is
 * then ended. Never rejects. `job` lets the caller end it sooner (Stop).
 */
export async function probeWithin(path: string, job: string = nextJobId()): Promise<ProbeInfo | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      void cancelJob(job).catch(() => {});
      resolve(null);
    }, probeLimitMs);
  });
  const probe = runProgram("ffprobe", ffprobeArgs(path), undefined, job)
    .then((result) => probeInfoFrom(JSON.parse(result.stdout || "{}"), probeCountsFrames(path)))
    .catch(() => ({ ...emptyProbe }));
  try {
    return await Promise.race([probe, limit]);
  } finally {
    clearTimeout(timer);
  }
}

/** The probe's answer; nothing known (the empty probe) also when it did not answer in time. */
export async function probeFile(path: string, job: string = nextJobId()): Promise<ProbeInfo> {
  return (await probeWithin(path, job)) ?? { ...emptyProbe };
}

export type PathKind = "file" | "other";

// The intake asks this before it lists anything; a path whose answer has not
// come by then is taken as a file (its probe has a limit of its own).
export const pathKindsLimitMs = 10_000;

/** What each path is: a regular file, or something else (a pipe, a device, a folder). Never rejects. */
export async function pathKinds(paths: string[]): Promise<PathKind[]> {
  const asFiles = (): PathKind[] => paths.map(() => "file");
  if (paths.length === 0) return [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<PathKind[]>((resolve) => {
    timer = setTimeout(() => resolve(asFiles()), pathKindsLimitMs);
  });
  const asked = invoke<unknown>("path_kinds", { paths }).then(
    (answer) =>
      Array.isArray(answer) && answer.length === paths.length
        ? answer.map((kind): PathKind => (kind === "other" ? "other" : "file"))
        : asFiles(),
    () => asFiles(),
  );
  try {
    return await Promise.race([asked, limit]);
  } finally {
    clearTimeout(timer);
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
  output: string,
  duration: number,
  onPct: (pct: number) => void,
  // called as the run answers, before anything of its end is reported
  onEnded?: () => void,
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
    output,
  );
  onEnded?.();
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
