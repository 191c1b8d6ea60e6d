// The conversion settings: defaults, presets and strengths, storage, and the
// plan that everything downstream reads. Stored data is untrusted: every value
// is checked against the values the panels can give before anything uses it.

import { audioFormats, canonicalFormat, containerCodecChoices, imageFormats, isWritable } from "./catalogue";
import { finiteOr, roundHalfUp } from "./maths";
import type {
  AudioBlock,
  CompressBy,
  FormatChoices,
  ImageBlock,
  Mode,
  Plan,
  PresetName,
  Settings,
  StrengthName,
  Task,
  VideoBlock,
  VideoCodecChoice,
  VideoRate,
  VideoSound,
} from "./types";

export interface PresetRow {
  crf: number;
  height: number;
  kbps: number;
  quality: number;
  maxSide: number;
}

export const qualityPresets: Readonly<Record<PresetName, PresetRow>> = {
  best: { crf: 19, height: 0, kbps: 256, quality: 92, maxSide: 0 },
  balanced: { crf: 23, height: 0, kbps: 192, quality: 85, maxSide: 0 },
  small: { crf: 28, height: 1080, kbps: 128, quality: 75, maxSide: 2560 },
};

export const compressionStrengths: Readonly<Record<StrengthName, PresetRow>> = {
  light: { crf: 25, height: 0, kbps: 160, quality: 82, maxSide: 0 },
  medium: { crf: 28, height: 1080, kbps: 128, quality: 72, maxSide: 2560 },
  strong: { crf: 32, height: 720, kbps: 96, quality: 60, maxSide: 1920 },
};

export const videoDefaults: Readonly<VideoBlock> = {
  format: "mp4",
  codec: "auto",
  rate: "quality",
  crf: 23,
  targetMb: 25,
  height: 0,
  fps: 0,
  audio: "auto",
  audioKbps: 192,
};

const audioDefaults: Readonly<AudioBlock> = { format: "mp3", kbps: 192, targetMb: null };
const imageDefaults: Readonly<ImageBlock> = { format: "jpg", quality: 85, maxSide: 0 };
const formatDefaults: Readonly<FormatChoices> = { video: "mp4", audio: "mp3", image: "jpg" };

export const defaultSettings: Readonly<Settings> = {
  mode: "simple",
  task: "convert",
  formats: formatDefaults,
  preset: "balanced",
  compressBy: "strength",
  strength: "medium",
  compressMb: 25,
  video: videoDefaults,
  audio: audioDefaults,
  image: imageDefaults,
  trimStart: 0,
  trimEnd: 0,
  hardware: true,
  keepMetadata: true,
  outDir: null,
  suffix: "",
};

export function freshDefaults(): Settings {
  return {
    ...defaultSettings,
    formats: { ...formatDefaults },
    video: { ...videoDefaults },
    audio: { ...audioDefaults },
    image: { ...imageDefaults },
  };
}

// "same" keeps each file's container, so it offers what the usual ones hold.
const sameFormatCodecs: readonly VideoCodecChoice[] = ["auto", "h264", "hevc", "vp9", "av1", "copy"];

/** The codec choices the advanced panel lists for a video format choice, in their order. */
export function codecChoices(videoFormat: string): readonly string[] {
  return videoFormat === "same" ? sameFormatCodecs : containerCodecChoices(videoFormat);
}

// Values the panels can set; anything else read from storage is replaced.
const modes: readonly Mode[] = ["simple", "advanced"];
const tasks: readonly Task[] = ["convert", "compress"];
const compressBys: readonly CompressBy[] = ["strength", "size"];
const codecValues: readonly VideoCodecChoice[] = ["auto", "h264", "hevc", "vp9", "av1", "prores", "ffv1", "copy"];
const rates: readonly VideoRate[] = ["quality", "size"];
const sounds: readonly VideoSound[] = ["auto", "copy", "none"];
export const heightChoices: readonly number[] = [0, 2160, 1440, 1080, 720, 480, 360, 240];
export const fpsChoices: readonly number[] = [0, 60, 50, 30, 25, 24, 15, 10];
export const videoAudioKbpsChoices: readonly number[] = [64, 96, 128, 160, 192, 256, 320];
export const audioKbpsChoices: readonly number[] = [48, 64, 96, 128, 160, 192, 256, 320];
export const maxSideChoices: readonly number[] = [0, 3840, 2560, 1920, 1280, 1024, 512];
/** Sizes beyond this are typing accidents, not targets; it keeps bitrates plain integers. */
export const largestTargetMb = 1_000_000;
export const suffixLimit = 40;

function oneOf<T>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function wholeInRange(value: unknown, low: number, high: number, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(high, Math.max(low, roundHalfUp(value)));
}

function sizeMb(value: unknown, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(largestTargetMb, Math.max(1, value));
}

function seconds(value: unknown): number {
  return Math.max(0, finiteOr(value, 0));
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

function writableFormat(value: unknown, allowed: (ext: string) => boolean, fallback: string): string {
  if (typeof value !== "string") return fallback;
  const c = canonicalFormat(value);
  return allowed(c) ? c : fallback;
}

const audioSet = new Set(audioFormats);
const imageSet = new Set(imageFormats);
const anyWritable = (ext: string) => isWritable(ext);
const sameOr = (inner: (ext: string) => boolean) => (ext: string) => ext === "same" || inner(ext);

function blockOf(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function own(block: Record<string, unknown>, key: string): unknown {
  return Object.hasOwn(block, key) ? block[key] : undefined;
}

/** Characters a file name cannot hold, and control characters, removed; at most 40 characters. */
export function cleanSuffix(text: unknown): string {
  if (typeof text !== "string") return "";
  const kept = text.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, "");
  return Array.from(kept).slice(0, suffixLimit).join("");
}

function normalizeVideo(value: unknown): VideoBlock {
  const b = blockOf(value);
  const d = videoDefaults;
  return {
    format: writableFormat(own(b, "format"), sameOr(anyWritable), d.format),
    codec: oneOf(own(b, "codec"), codecValues, d.codec),
    rate: oneOf(own(b, "rate"), rates, d.rate),
    crf: wholeInRange(own(b, "crf"), 14, 36, d.crf),
    targetMb: sizeMb(own(b, "targetMb"), d.targetMb),
    height: oneOf(own(b, "height"), heightChoices, d.height),
    fps: oneOf(own(b, "fps"), fpsChoices, d.fps),
    audio: oneOf(own(b, "audio"), sounds, d.audio),
    audioKbps: oneOf(own(b, "audioKbps"), videoAudioKbpsChoices, d.audioKbps),
  };
}

function normalizeAudio(value: unknown): AudioBlock {
  const b = blockOf(value);
  const stored = own(b, "targetMb");
  const targetMb = typeof stored === "number" && Number.isFinite(stored) && stored > 0 ? sizeMb(stored, 1) : null;
  return {
    format: writableFormat(own(b, "format"), sameOr((e) => audioSet.has(e)), audioDefaults.format),
    kbps: oneOf(own(b, "kbps"), audioKbpsChoices, audioDefaults.kbps),
    targetMb,
  };
}

function normalizeImage(value: unknown): ImageBlock {
  const b = blockOf(value);
  return {
    format: writableFormat(own(b, "format"), sameOr((e) => imageSet.has(e)), imageDefaults.format),
    quality: wholeInRange(own(b, "quality"), 30, 100, imageDefaults.quality),
    maxSide: oneOf(own(b, "maxSide"), maxSideChoices, imageDefaults.maxSide),
  };
}

function normalizeFormats(value: unknown): FormatChoices {
  const b = blockOf(value);
  return {
    video: writableFormat(own(b, "video"), anyWritable, formatDefaults.video),
    audio: writableFormat(own(b, "audio"), (e) => audioSet.has(e), formatDefaults.audio),
    image: writableFormat(own(b, "image"), (e) => imageSet.has(e), formatDefaults.image),
  };
}

const knownKeys = new Set(Object.keys(defaultSettings));

// Keys that would reach the object's prototype, or shadow its methods, are never copied.
function carriedKey(key: string): boolean {
  return !knownKeys.has(key) && !(key in Object.prototype);
}

/** Settings with every known value checked; other keys are carried along unread. */
export function normalizeSettings(raw: unknown): Settings {
  const s = blockOf(raw);
  const d = defaultSettings;
  const outDir = own(s, "outDir");
  const result: Settings = {
    mode: oneOf(own(s, "mode"), modes, d.mode),
    task: oneOf(own(s, "task"), tasks, d.task),
    formats: normalizeFormats(own(s, "formats")),
    preset: typeof own(s, "preset") === "string" && Object.hasOwn(qualityPresets, own(s, "preset") as string)
      ? (own(s, "preset") as PresetName)
      : d.preset,
    compressBy: oneOf(own(s, "compressBy"), compressBys, d.compressBy),
    strength: typeof own(s, "strength") === "string" && Object.hasOwn(compressionStrengths, own(s, "strength") as string)
      ? (own(s, "strength") as StrengthName)
      : d.strength,
    compressMb: sizeMb(own(s, "compressMb"), d.compressMb),
    video: normalizeVideo(own(s, "video")),
    audio: normalizeAudio(own(s, "audio")),
    image: normalizeImage(own(s, "image")),
    trimStart: seconds(own(s, "trimStart")),
    trimEnd: seconds(own(s, "trimEnd")),
    hardware: bool(own(s, "hardware"), d.hardware),
    keepMetadata: bool(own(s, "keepMetadata"), d.keepMetadata),
    outDir: typeof outDir === "string" && outDir !== "" ? outDir : null,
    suffix: cleanSuffix(own(s, "suffix")),
  };
  for (const key of Object.keys(s)) {
    if (carriedKey(key)) Object.defineProperty(result, key, { value: s[key], enumerable: true, writable: true, configurable: true });
  }
  return result;
}

export interface SettingsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const settingsKey = "settings";

export function loadSettings(storage: Pick<SettingsStorage, "getItem">): Settings {
  let text: string | null = null;
  try {
    text = storage.getItem(settingsKey);
  } catch {
    // storage that refuses access holds nothing usable
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? "{}");
  } catch {
    return freshDefaults();
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return freshDefaults();
  if (Object.hasOwn(parsed, "videoCodec") || Object.hasOwn(parsed, "format")) return freshDefaults();
  const settings = normalizeSettings(parsed);
  settings.trimStart = 0;
  settings.trimEnd = 0;
  return settings;
}

export function saveSettings(storage: Pick<SettingsStorage, "setItem">, settings: Settings): void {
  try {
    storage.setItem(settingsKey, JSON.stringify(settings));
  } catch {
    // a full or refused storage must not break editing; the settings stay in memory
  }
}

/** The next settings: the current ones overlaid with the patch's top-level keys, saved at once. */
export function updateSettings(
  current: Settings,
  patch: Partial<Settings> | Record<string, unknown>,
  storage: Pick<SettingsStorage, "setItem">,
): Settings {
  const merged: Record<string, unknown> = { ...current };
  for (const key of Object.keys(patch)) {
    if (key in Object.prototype) continue;
    merged[key] = (patch as Record<string, unknown>)[key];
  }
  const next = normalizeSettings(merged);
  saveSettings(storage, next);
  return next;
}

export function buildPlan(stored: Settings | unknown): Plan {
  const s = normalizeSettings(stored);
  const shared = {
    trimStart: s.trimStart,
    trimEnd: s.trimEnd,
    hardware: s.hardware,
    keepMetadata: s.keepMetadata,
    outDir: s.outDir,
    suffix: s.suffix,
  };
  if (s.mode === "advanced") {
    const video = codecChoices(s.video.format).includes(s.video.codec) ? s.video : { ...s.video, codec: "auto" as const };
    return { ...shared, video, audio: s.audio, image: s.image };
  }
  const compress = s.task === "compress";
  const n = compress ? compressionStrengths[s.strength] : qualityPresets[s.preset];
  const bySize = compress && s.compressBy === "size";
  const targets = compress ? { video: "same", audio: "smaller", image: "same" } : s.formats;
  return {
    outDir: s.outDir,
    trimStart: 0,
    trimEnd: 0,
    suffix: compress ? " (compressed)" : "",
    hardware: true,
    keepMetadata: true,
    video: {
      ...videoDefaults,
      format: targets.video,
      crf: n.crf,
      height: bySize ? 0 : n.height,
      audioKbps: n.kbps,
      rate: bySize ? "size" : "quality",
      targetMb: s.compressMb,
    },
    audio: { format: targets.audio, kbps: n.kbps, targetMb: bySize ? s.compressMb : null },
    image: bySize
      ? { format: targets.image, quality: 72, maxSide: 2560 }
      : { format: targets.image, quality: n.quality, maxSide: n.maxSide },
  };
}

const timePattern = /^\d+(?::\d{1,2}){0,2}(?:\.\d+)?$/;

export function parseTime(text: string): number | null {
  const t = text.trim();
  if (t === "") return 0;
  if (!timePattern.test(t)) return null;
  let value = 0;
  for (const part of t.split(":")) value = value * 60 + Number(part);
  return Number.isFinite(value) ? value : null;
}

export function formatTime(secondsIn: number): string {
  const total = Math.max(0, roundHalfUp(finiteOr(secondsIn, 0)));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}
