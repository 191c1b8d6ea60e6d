// Texts for sizes, size changes and the one-line summaries of the settings
// blocks. No UI imports: these are plain functions over numbers and settings.
import { currentLanguage, translate, type Language } from "../shell/i18n";
import {
  animationFrame,
  audioFormats,
  codecChoices,
  codecNames,
  imageFormats,
  isAnimation,
  losslessAudio,
  sizeIsSteered,
  takesPictureQuality,
} from "../conversion/planning";

const KiB = 1024;
const MiB = 1024 * 1024;
const GiB = 1024 * 1024 * 1024;

// Between a figure and its unit, so that a narrow column never puts the unit
// on a line of its own.
export const unitSpace = "\u00a0";

// Figures are written in the conventions of the interface language: its
// decimal sign, and in French its units of size (Ko, Mo, Go) and a space
// before the per cent sign. Digits are never grouped (1024 KB).
const sizeUnits: Partial<Record<Language, readonly [string, string, string]>> = { fr: ["Ko", "Mo", "Go"] };
const spacedPercent: ReadonlySet<Language> = new Set<Language>(["fr", "es", "sv"]);
const numberFormats = new Map<string, Intl.NumberFormat>();

/** `value` with exactly `digits` decimals, written as the interface language writes numbers. */
export function formatNumber(value: number, digits = 0): string {
  const key = `${currentLanguage()}:${digits}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(currentLanguage(), {
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
      useGrouping: false,
    });
    numberFormats.set(key, format);
  }
  return format.format(value);
}

/** A length in seconds, to a tenth: 1.0 s (1,0 s in French). */
export function formatSeconds(seconds: number): string {
  return `${formatNumber(Math.round(seconds * 10) / 10, 1)}${unitSpace}s`;
}

export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "";
  const [kb, mb, gb] = sizeUnits[currentLanguage()] ?? ["KB", "MB", "GB"];
  if (bytes < MiB) return `${formatNumber(Math.max(1, Math.round(bytes / KiB)))}${unitSpace}${kb}`;
  if (bytes < GiB) return `${formatNumber(bytes / MiB, bytes < 10 * MiB ? 1 : 0)}${unitSpace}${mb}`;
  return `${formatNumber(bytes / GiB, 2)}${unitSpace}${gb}`;
}

function usableSize(value: number | null | undefined): value is number {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

// The difference is taken first: after / before − 1 lands just below an exact
// half (1005 / 1000 − 1 = 0.00499…), which would then round the wrong way.
export function formatChange(before: number | null | undefined, after: number | null | undefined): string {
  if (!usableSize(before) || !usableSize(after)) return "";
  const n = Math.round(((after - before) * 100) / before);
  const percent = spacedPercent.has(currentLanguage()) ? `${unitSpace}%` : "%";
  if (n === 0) return `±0${percent}`;
  return n < 0 ? `\u2212${formatNumber(-n)}${percent}` : `+${formatNumber(n)}${percent}`;
}

export function formatLabel(format: string): string {
  return format === "same" ? translate("Same format") : format.toUpperCase();
}

export function codecLabel(codec: string): string {
  if (codec === "copy") return translate("copied");
  const name = codecNames.get(codec);
  return name === undefined ? codec : translate(name);
}

export interface VideoSummaryBlock {
  format: string;
  codec: string;
  rate: string;
  crf: number;
  targetMb: number;
  height: number;
  fps: number;
}

export interface AudioSummaryBlock {
  format: string;
  kbps: number;
  targetMb: number | null;
}

export interface ImageSummaryBlock {
  format: string;
  quality: number;
  maxSide: number;
}

export function videoSummary(video: VideoSummaryBlock): string {
  const { format } = video;
  if (isAnimation(format)) return `${formatLabel(format)}, ${animationFrame(video).fps}${unitSpace}fps`;
  if (audioFormats.includes(format)) return translate("sound only, {format}", { format: formatLabel(format) });
  if (imageFormats.includes(format)) return translate("first frame, {format}", { format: formatLabel(format) });
  let text = formatLabel(format);
  if (video.codec !== "auto" && codecChoices(format).includes(video.codec)) text += `, ${codecLabel(video.codec)}`;
  // The stored codec decides, even when the format does not allow it.
  if (sizeIsSteered(video.codec)) {
    text += video.rate === "size" ? `, ${video.targetMb}${unitSpace}MB` : `, ${translate("quality {n}", { n: video.crf })}`;
  }
  if (video.height !== 0) text += `, ≤${video.height}p`;
  return text;
}

export function audioSummary(audio: AudioSummaryBlock): string {
  const label = formatLabel(audio.format);
  if (losslessAudio.has(audio.format)) return `${label}, ${translate("lossless")}`;
  if (audio.targetMb) return `${label}, ${audio.targetMb}${unitSpace}MB`;
  return `${label}, ${audio.kbps}${unitSpace}kbps`;
}

export function imageSummary(image: ImageSummaryBlock): string {
  let text = formatLabel(image.format);
  if (takesPictureQuality(image.format)) text += `, ${translate("quality {n}", { n: image.quality })}`;
  if (image.maxSide !== 0) text += `, ≤${image.maxSide}${unitSpace}px`;
  return text;
}
