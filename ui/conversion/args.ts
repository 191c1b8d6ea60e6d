// Turns one conversion job into the engine's argument list. Pure functions:
// every argument reaches the engine as one separate argument, never via a shell.

import {
  audioEncoderFor,
  canonicalFormat,
  compressToMp3,
  defaultVideoCodec,
  fallbackFormats,
  faststartFormats,
  isAudioFormat,
  isImageFormat,
  isWritable,
  kindOfExtension,
  fileExtension,
  losslessAudio,
  needsEvenSize,
  videoCodecFits,
  yuv420Codecs,
} from "./catalogue";
import { audioKbpsFor, decimalText, effectiveDuration, finiteOr, kbpsText, roundHalfUp, videoKbpsFor } from "./maths";
import type { ConversionJob, HardwareEncoders, ImageBlock, ProbeInfo, VideoBlock } from "./types";

export function targetExtension(target: string, source: string): string {
  if (target === "smaller" && compressToMp3.has(canonicalFormat(source))) return "mp3";
  if (target === "smaller" || target === "same") {
    if (source === "gif") return "mp4";
    if (isWritable(source)) return source;
    return fallbackFormats[kindOfExtension(source) ?? "video"];
  }
  return target;
}

/** The codec the user's choice names for a container, before any fit check. */
export function chosenVideoCodec(video: Pick<VideoBlock, "codec">, ext: string): string {
  return video.codec === "auto" ? defaultVideoCodec(ext) : video.codec;
}

/**
 * The codec that runs. A choice the container cannot hold falls back to the
 * container's own default: the planner refuses such plans, and nothing that
 * bypasses it may start a run that the engine cannot finish.
 */
export function videoCodecFor(video: Pick<VideoBlock, "codec">, ext: string): string {
  const codec = chosenVideoCodec(video, ext);
  return videoCodecFits(codec, ext) ? codec : defaultVideoCodec(ext);
}

const hardwareName = /^(h264|hevc)_[a-z0-9]+$/;

function hardwareEncoder(name: unknown, codec: "h264" | "hevc"): string | null {
  return typeof name === "string" && hardwareName.test(name) && name.startsWith(codec + "_") ? name : null;
}

export function encoderFor(codec: string, encoders: HardwareEncoders | null | undefined, hardware: boolean): string {
  switch (codec) {
    case "h264":
      return (hardware && hardwareEncoder(encoders?.h264, "h264")) || "libx264";
    case "hevc":
      return (hardware && hardwareEncoder(encoders?.hevc, "hevc")) || "libx265";
    case "vp9":
      return "libvpx-vp9";
    case "av1":
      return "libsvtav1";
    case "prores":
      return "prores_ks";
    default:
      return codec;
  }
}

export function qualityArgs(encoder: string, crf: number): string[] {
  const n = decimalText;
  if (encoder === "libx264" || encoder === "libx265") return ["-preset", "medium", "-crf", n(crf)];
  if (encoder === "libvpx-vp9") return ["-crf", n(roundHalfUp(crf * 1.35)), "-b:v", "0", "-row-mt", "1"];
  if (encoder === "libsvtav1") return ["-crf", n(roundHalfUp(crf * 1.35)), "-preset", "8"];
  if (encoder === "prores_ks") return ["-profile:v", crf <= 20 ? "3" : "2", "-vendor", "apl0"];
  if (encoder === "ffv1") return ["-level", "3"];
  if (encoder.endsWith("_videotoolbox")) return ["-q:v", n(Math.max(1, Math.min(100, 100 - (crf - 13) * 4)))];
  if (encoder.endsWith("_nvenc")) return ["-preset", "p5", "-rc", "vbr", "-cq", n(crf), "-b:v", "0"];
  if (encoder.endsWith("_qsv")) return ["-global_quality", n(crf)];
  if (encoder.endsWith("_amf")) return ["-rc", "cqp", "-qp_i", n(crf), "-qp_p", n(crf)];
  return ["-q:v", n(Math.max(2, Math.min(31, roundHalfUp((crf - 15) / 2))))];
}

// Bitrates the MPEG audio layer II encoder accepts; others make it refuse to start.
const mp2Bitrates = [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384];

// libvorbis takes 96 to 240 kbps for every channel count from mono to 5.1; below
// that only as stereo (about 45 kbps at the least), above it mono refuses.
const vorbisLow = 96;
const vorbisHigh = 240;

/** The bitrate an encoder is really given for a requested one, within what it accepts. */
export function audioKbpsUsed(encoder: string, kbps: number): number {
  switch (encoder) {
    case "libspeex":
      return Math.min(kbps, 44);
    case "dca":
      return Math.max(320, kbps);
    case "mp2":
      return mp2Bitrates.filter((b) => b <= kbps).pop() ?? mp2Bitrates[0];
    case "libvorbis":
      return Math.min(vorbisHigh, Math.max(48, kbps));
    case "libopus":
      return Math.min(256, kbps); // mono refuses more than 256
    default:
      return kbps;
  }
}

export function audioArgs(ext: string, mode: string, kbps: number): string[] {
  if (mode === "none") return ["-an"];
  if (mode === "copy") return ["-c:a", "copy"];
  const encoder = audioEncoderFor(ext);
  const used = audioKbpsUsed(encoder, kbps);
  const list = ["-c:a", encoder];
  if (!losslessAudio.has(ext)) list.push("-b:a", kbpsText(used));
  if (encoder === "dca") list.push("-strict", "-2", "-ac", "2");
  if (encoder === "libspeex") list.push("-ar", "16000");
  if (encoder === "ac3" || encoder === "eac3" || encoder === "wmav2") list.push("-ac", "2");
  if (encoder === "libvorbis" && used < vorbisLow) list.push("-ac", "2");
  if (ext === "mxf") list.push("-ar", "48000");
  return list;
}

export function heightFilter(height: number): string {
  return `scale=-2:'min(${decimalText(height)},ih)'`;
}

function animationFrame(video: VideoBlock): { fps: number; height: number } {
  return { fps: video.fps || 12, height: video.height || 480 };
}

export function animationArgs(job: ConversionJob): string[] {
  const { fps, height } = animationFrame(job.plan.video);
  const base = `fps=${decimalText(fps)},scale=-2:'min(${decimalText(height)},ih)':flags=lanczos`;
  if (canonicalFormat(job.to) === "gif") {
    return ["-vf", base + ",split[a][b];[a]palettegen[p];[b][p]paletteuse", "-loop", "0", "-an"];
  }
  return ["-vf", base, "-c:v", "apng", "-plays", "0", "-f", "apng", "-an"];
}

/** What a probe tells of the source's streams; null when it tells nothing (no probe, or a failed one). */
export function sourceStreams(probe: ProbeInfo | null | undefined): { video: boolean; audio: boolean } | null {
  if (!probe || (probe.video === null && probe.audio === null)) return null;
  return { video: probe.video !== null, audio: probe.audio !== null };
}

/** False only when the probe showed the source has no sound. */
export function hasSound(probe: ProbeInfo | null | undefined): boolean {
  return sourceStreams(probe)?.audio ?? true;
}

/** False only when the probe showed the source has no picture. */
export function hasPicture(probe: ProbeInfo | null | undefined): boolean {
  return sourceStreams(probe)?.video ?? true;
}

function side(value: unknown): number {
  return Math.max(0, Math.floor(finiteOr(value, 0)));
}

/** The size the height rule gives: at most maxHeight lines, never enlarged, the width even. */
export function scaledDimensions(probe: Pick<ProbeInfo, "width" | "height">, maxHeight: number): [number, number] {
  const width = side(probe.width);
  const height = side(probe.height);
  if (width === 0 || height === 0) return [0, 0];
  if (maxHeight === 0 || maxHeight >= height) return [width, height];
  return [Math.round((width * maxHeight) / height / 2) * 2, maxHeight];
}

/**
 * The picture size written for a codec, [0, 0] when unknown. Encoders that need
 * even sides get the height rounded down to even and the width following the
 * picture's proportions as the height rule does, never wider than the source.
 */
export function frameSize(probe: Pick<ProbeInfo, "width" | "height"> | null | undefined, maxHeight: number, codec: string): [number, number] {
  if (!probe) return [0, 0];
  const [w, h] = filteredDimensions(probe, maxHeight);
  if (w === 0 || !needsEvenSize(codec) || (w % 2 === 0 && h % 2 === 0)) return [w, h];
  const sw = side(probe.width);
  const evenHeight = Math.max(2, h - (h % 2));
  const evenWidth = Math.max(2, Math.min(Math.round((w * evenHeight) / h / 2) * 2, sw - (sw % 2)));
  return [evenWidth, evenHeight];
}

/** The size the height filter writes: its "-2" makes the width even also where the height is kept. */
function filteredDimensions(probe: Pick<ProbeInfo, "width" | "height">, maxHeight: number): [number, number] {
  const [w, h] = scaledDimensions(probe, maxHeight);
  return maxHeight !== 0 && w % 2 === 1 ? [roundHalfUp(w / 2) * 2, h] : [w, h];
}

/** Kbps of sound that a size-rate video leaves room for: none when removed or not in the source. */
export function sizeRateAudioKbps(video: VideoBlock, sound = true): number {
  return video.audio === "none" || !sound ? 0 : video.audioKbps;
}

/** The video bitrate of a size-rate job, or null when the job is encoded for quality. */
export function sizeRateVideoKbps(codec: string, video: VideoBlock, seconds: number, sourceKbps: number, sound = true): number | null {
  if (video.rate !== "size" || seconds <= 0 || codec === "ffv1" || codec === "prores" || codec === "copy") return null;
  return videoKbpsFor(video.targetMb, seconds, sizeRateAudioKbps(video, sound), Math.max(0, finiteOr(sourceKbps, 0)));
}

export function videoArgs(job: ConversionJob): string[] {
  const to = canonicalFormat(job.to);
  const v = job.plan.video;
  if (to === "gif" || to === "apng") return animationArgs(job);
  const codec = videoCodecFor(v, to);
  // A file with a video extension that holds only sound keeps its sound alone.
  if (!hasPicture(job.probe)) {
    return ["-vn", ...audioArgs(to, v.audio, v.audioKbps), ...(faststartFormats.has(to) ? ["-movflags", "+faststart"] : [])];
  }
  if (codec === "copy") return ["-c:v", "copy", ...audioArgs(to, v.audio, v.audioKbps)];
  const encoder = encoderFor(codec, job.encoders, job.plan.hardware);
  const kbps = sizeRateVideoKbps(codec, v, effectiveDuration(job), job.sourceKbps, hasSound(job.probe));
  const rate =
    kbps === null
      ? qualityArgs(encoder, v.crf)
      : ["-b:v", kbpsText(kbps), "-maxrate", kbpsText(roundHalfUp(kbps * 1.5)), "-bufsize", kbpsText(kbps * 2)];
  const filters: string[] = [];
  const written = frameSize(job.probe, v.height, codec);
  const scaled = job.probe ? filteredDimensions(job.probe, v.height) : written;
  if (written[0] !== scaled[0] || written[1] !== scaled[1]) filters.push(`scale=${written[0]}:${written[1]}`);
  else if (v.height !== 0) filters.push(heightFilter(v.height));
  if (v.fps !== 0) filters.push(`fps=${decimalText(v.fps)}`);
  const list = ["-c:v", encoder, ...rate];
  if (filters.length > 0) list.push("-vf", filters.join(","));
  if (yuv420Codecs.has(codec)) list.push("-pix_fmt", "yuv420p");
  if (codec === "prores") list.push("-pix_fmt", "yuv422p10le");
  if (codec === "hevc" && faststartFormats.has(to)) list.push("-tag:v", "hvc1");
  list.push(...audioArgs(to, v.audio, v.audioKbps));
  if (faststartFormats.has(to)) list.push("-movflags", "+faststart");
  return list;
}

export function imageArgs(ext: string, image: ImageBlock): string[] {
  const q = image.quality;
  const side = ext === "ico" ? 256 : image.maxSide;
  const list: string[] = [];
  if (side !== 0) {
    const s = decimalText(side);
    list.push("-vf", `scale='min(iw,${s})':'min(ih,${s})':force_original_aspect_ratio=decrease`);
  }
  switch (ext) {
    case "jpg":
      list.push("-q:v", decimalText(2 + roundHalfUp(((100 - q) * 29) / 100)));
      break;
    case "webp":
      list.push("-c:v", "libwebp", "-quality", decimalText(q));
      break;
    case "avif":
      list.push("-c:v", "libaom-av1", "-still-picture", "1", "-crf", decimalText(5 + roundHalfUp(((100 - q) * 50) / 100)), "-cpu-used", "6");
      break;
    case "jxl":
      list.push("-c:v", "libjxl", "-distance", ((100 - q) / 10).toFixed(1));
      break;
    case "jp2":
      list.push("-c:v", "libopenjpeg");
      break;
    case "tiff":
      list.push("-compression_algo", "deflate");
      break;
  }
  list.push("-frames:v", "1", "-update", "1");
  return list;
}

// Extensions the engine's image-sequence reader claims by name. For those, a
// "%d" (or a wildcard) in the path would make it read other, numbered files.
const sequenceReaderExtensions: ReadonlySet<string> = new Set([
  "jpg", "jpeg", "png", "webp", "jxl", "tif", "tiff", "bmp", "jp2", "j2k", "qoi", "tga", "ppm", "pgm",
  "pbm", "pnm", "pcx", "sgi", "exr", "dds", "dpx", "dng",
]);

/** Options that make the engine read exactly the named file. */
export function literalInputArgs(path: string): string[] {
  const ext = fileExtension(path);
  if (kindOfExtension(ext) !== "image" || !sequenceReaderExtensions.has(ext)) return [];
  return /[%*?[{]/.test(path) ? ["-f", "image2", "-pattern_type", "none"] : [];
}

/** A path given where the engine expects a file name, never mistaken for an option. */
function fileArgument(path: string): string {
  return path.startsWith("-") ? "file:" + path : path;
}

/** True when the job passes a length limit after its input. */
function trimLength(job: ConversionJob, eff: number): boolean {
  const { trimStart, trimEnd } = job.plan;
  if (!(trimEnd > 0)) return false;
  if (job.duration === 0) return trimEnd > trimStart; // an unknown length still ends at the trim end
  return eff < job.duration - trimStart;
}

export function ffmpegArgs(original: ConversionJob): string[] {
  const job: ConversionJob = { ...original, to: canonicalFormat(original.to) };
  const notImage = kindOfExtension(job.from) !== "image";
  const eff = effectiveDuration(job);
  const plan = job.plan;
  // A progress report a second: each one costs the window a repaint and a
  // render, and a second is as fine a step as the band and the title need.
  const list = ["-hide_banner", "-y", "-nostdin", "-progress", "pipe:1", "-stats_period", "1", "-nostats"];
  if (notImage && plan.trimStart > 0) list.push("-ss", decimalText(plan.trimStart));
  if (!notImage) list.push(...literalInputArgs(job.input));
  list.push("-i", job.input);
  if (notImage && trimLength(job, eff)) list.push("-t", decimalText(eff));
  if (isAudioFormat(job.to) && notImage) {
    const kbps =
      kindOfExtension(job.from) === "audio" ? audioKbpsFor(plan.audio, eff, job.sourceKbps) : plan.video.audioKbps;
    list.push("-vn", "-map", "0:a:0", ...audioArgs(job.to, "auto", kbps));
  } else if (isImageFormat(job.to)) {
    list.push(...imageArgs(job.to, plan.image));
  } else {
    list.push(...videoArgs(job));
  }
  if (!plan.keepMetadata) list.push("-map_metadata", "-1");
  list.push(fileArgument(job.output));
  return list;
}

export function ffprobeArgs(path: string): string[] {
  return [
    "-v", "error",
    "-print_format", "json",
    "-show_entries", "format=duration,size,bit_rate:stream=codec_type,codec_name,width,height,bit_rate",
    ...literalInputArgs(path),
    fileArgument(path),
  ];
}
