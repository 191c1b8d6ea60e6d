// Turns one conversion job into the engine's argument list. Pure functions:
// every argument reaches the engine as one separate argument, never via a shell.

import {
  audioEncoderFor,
  canonicalFormat,
  compressToMp3,
  containerFrameRate,
  coverCodecs,
  coverFormats,
  frameRateText,
  keepsEveryAudioTrack,
  subtitleEncoderFor,
  defaultVideoCodec,
  fallbackFormats,
  faststartFormats,
  isAudioFormat,
  isImageFormat,
  isWritable,
  kindOfExtension,
  fileExtension,
  copyStartsExactly,
  keepsAttachments,
  losslessAudio,
  pcmEncoderFor,
  pictureBoundsFor,
  needsEvenSize,
  videoCodecFits,
  yuv420Codecs,
} from "./catalogue";
import { audioKbpsFor, decimalText, effectiveDuration, finiteOr, kbpsText, roundHalfUp, videoKbpsFor } from "./maths";
import type { SoundDepth } from "./catalogue";
import type { ConversionJob, HardwareEncoders, ImageBlock, Kind, ProbeInfo, VideoBlock } from "./types";

// Sound containers whose files can hold a film, and the video container of the same family.
const filmTwins: ReadonlyMap<string, string> = new Map([
  ["ogg", "ogv"], ["oga", "ogv"], ["mka", "mkv"], ["weba", "webm"], ["m4a", "mp4"], ["m4b", "mp4"],
]);

/**
 * `kind` is the source's kind when the probe has decided it (a film named
 * .ogg is video): keeping such a file's format keeps it a film.
 */
export function targetExtension(target: string, source: string, kind: Kind | null = kindOfExtension(source)): string {
  if (target === "smaller" && kind !== "video" && compressToMp3.has(canonicalFormat(source))) return "mp3";
  if (target === "smaller" || target === "same") {
    if (source === "gif") return "mp4";
    if (kind === "video" && kindOfExtension(source) === "audio") return filmTwins.get(source) ?? fallbackFormats.video;
    if (isWritable(source)) return source;
    return fallbackFormats[kind ?? "video"];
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
export function videoCodecFor(video: Pick<VideoBlock, "codec">, ext: string, trimStart = 0): string {
  const codec = chosenVideoCodec(video, ext);
  if (!videoCodecFits(codec, ext) || copyMissesTrimStart(codec, ext, trimStart)) return defaultVideoCodec(ext);
  return codec;
}

/** The sound choice that runs: copied sound, like a copied picture, is encoded where a trim would start it early. */
export function videoSoundFor(video: Pick<VideoBlock, "audio">, ext: string, trimStart = 0): VideoBlock["audio"] {
  return video.audio === "copy" && copyMissesTrimStart("copy", ext, trimStart) ? "auto" : video.audio;
}

/**
 * A copied picture can start only at a keyframe: cut at a trim start into a
 * container without an edit list, it would play from the keyframe before
 * (seconds more than asked), so the picture is encoded there instead.
 */
export function copyMissesTrimStart(codec: string, ext: string, trimStart: number): boolean {
  return codec === "copy" && trimStart > 0 && !copyStartsExactly(ext);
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
  if (encoder === "libvpx-vp9") return ["-crf", n(roundHalfUp(crf * 1.35)), "-b:v", "0"];
  if (encoder === "libsvtav1") return ["-crf", n(roundHalfUp(crf * 1.35)), "-preset", "8"];
  if (encoder === "prores_ks") return ["-profile:v", crf <= 20 ? "3" : "2", "-vendor", "apl0"];
  if (encoder === "ffv1") return ["-level", "3"];
  if (encoder.endsWith("_videotoolbox")) return ["-q:v", n(Math.max(1, Math.min(100, 100 - (crf - 13) * 4)))];
  if (encoder.endsWith("_nvenc")) return ["-preset", "p5", "-rc", "vbr", "-cq", n(crf), "-b:v", "0"];
  if (encoder.endsWith("_qsv")) return ["-global_quality", n(crf)];
  if (encoder.endsWith("_amf")) return ["-rc", "cqp", "-qp_i", n(crf), "-qp_p", n(crf)];
  return ["-q:v", n(Math.max(2, Math.min(31, roundHalfUp((crf - 15) / 2))))];
}

/**
 * How hard an encoder works, whatever its rate. libvpx's own default (-cpu-used 1)
 * takes about five times real time for 1080p on eight cores; 3 takes under half
 * of that for an SSIM within a thousandth (bench/conversions.results.txt).
 */
export function speedArgs(encoder: string): string[] {
  if (encoder === "libvpx-vp9") return ["-deadline", "good", "-cpu-used", "3", "-row-mt", "1"];
  return [];
}

// Bitrates the MPEG audio layer II encoder accepts at the MPEG-1 sample rates
// (32, 44.1 and 48 kHz, which it is always given); others make it refuse to start.
const mp2Bitrates = [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384];

// libvorbis takes 96 to 240 kbps for every channel count from mono to 5.1; below
// that only as stereo (about 45 kbps at the least), above it mono refuses.
const vorbisLow = 96;
const vorbisHigh = 240;

/** What the probe tells of the source's first sound stream: 0 and "" where unknown. */
export interface SourceSound {
  channels: number;
  layout: string;
  rate: number;
  /** The depth of uncompressed or lossless sound above 16 bits, which PCM targets keep; else absent. */
  depth?: SoundDepth;
}

// Sound codecs, as the probe names them, whose samples are exact: their depth is the sound's own.
const exactSoundCodecs = /^(pcm_|flac$|alac$|wavpack$|tta$|ape$|truehd$|mlp$|wmalossless$)/;

/** The depth of a source's exact sound when it is above 16 bits, else null (16 bits are the default). */
export function soundDepth(probe: ProbeInfo | null | undefined): SoundDepth | null {
  if (!probe || typeof probe.audio !== "string" || !exactSoundCodecs.test(probe.audio)) return null;
  const format = probe.audioSampleFormat ?? "";
  if (/^(flt|dbl)/.test(format)) return { bits: format.startsWith("dbl") ? 64 : 32, float: true };
  const bits = side(probe.audioBits) || (format.startsWith("s32") ? 32 : 0);
  if (bits > 24) return { bits: 32, float: false };
  if (bits > 16) return { bits: 24, float: false };
  return null;
}

/** The encoder a container's sound gets: an uncompressed one keeps the source's depth. */
export function soundEncoderFor(ext: string, source: SourceSound | null | undefined): string {
  return (source?.depth && pcmEncoderFor(ext, source.depth)) || audioEncoderFor(ext);
}

/** Bits per sample that an encoder writes, for the PCM encoders; null for the others. */
export function pcmBits(encoder: string): number | null {
  const match = /^pcm_[sfu](\d+)/.exec(encoder);
  return match ? Number(match[1]) : null;
}

/** The sound as an encoder is given it: channels, layout, sample rate and bitrate. */
export interface WrittenSound extends SourceSound {
  kbps: number;
}

export function sourceSound(probe: ProbeInfo | null | undefined): SourceSound | null {
  if (!probe) return null;
  const channels = side(probe.audioChannels);
  const rate = side(probe.audioSampleRate);
  if (channels === 0 && rate === 0) return null;
  const sound: SourceSound = { channels, layout: typeof probe.audioLayout === "string" ? probe.audioLayout : "", rate };
  const depth = soundDepth(probe);
  if (depth) sound.depth = depth;
  return sound;
}

// Sample rates each encoder takes; a source at another rate is resampled to the
// nearest one above it, or the highest. Encoders not listed take any rate.
const encoderRates: ReadonlyMap<string, readonly number[]> = new Map([
  ["libmp3lame", [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]],
  ["mp2", [32000, 44100, 48000]],
  ["ac3", [32000, 44100, 48000]],
  ["eac3", [32000, 44100, 48000]],
  ["dca", [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]],
  ["wmav2", [8000, 11025, 16000, 22050, 32000, 44100, 48000]],
  // libvorbis refuses its bitrates at low rates and above 48 kHz
  ["libvorbis", [44100, 48000]],
  // Opus is always decoded at 48 kHz, whatever rate its header names
  ["libopus", [48000]],
  ["aac", [7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000]],
  ["libspeex", [16000]],
]);

// The most channels each encoder takes; more are mixed down.
const encoderChannels: ReadonlyMap<string, number> = new Map([
  ["libmp3lame", 2], ["mp2", 2], ["libspeex", 2],
  ["ac3", 2], ["eac3", 2], ["wmav2", 2], ["dca", 2],
  // 7.1 makes its setup fail at every bitrate the panels offer
  ["libvorbis", 6],
  ["libopus", 8], ["aac", 8], ["flac", 8],
  // the engine gives 7.1 to ALAC as 6.1
  ["alac", 6],
]);
// Encoders that are always given stereo, whatever the source has.
const stereoEncoders: ReadonlySet<string> = new Set(["ac3", "eac3", "wmav2", "dca"]);

// Without a mapping family, libopus takes only these layouts; another layout of
// the same channel count is converted to the one listed.
const opusLayouts = ["mono", "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1"];
// The layout the engine gives a channel count when it mixes down.
const defaultLayouts = ["mono", "stereo", "2.1", "4.0", "5.0", "5.1", "6.1", "7.1"];

function rateFor(encoder: string, rate: number): number {
  const rates = encoderRates.get(encoder);
  if (!rates || rate === 0 || rates.includes(rate)) return rate;
  return rates.find((r) => r > rate) ?? rates[rates.length - 1];
}

function layoutOf(channels: number, layouts: readonly string[]): string {
  return layouts[channels - 1] ?? `${channels} channels`;
}

/** The bitrate an encoder accepts at the rate and channels it is given. */
function kbpsFor(encoder: string, kbps: number, rate: number, channels: number): number {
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
    case "libmp3lame":
      // MPEG-2 and 2.5 rates carry at most 160 and 64 kbps; the encoder lowers more silently
      if (rate === 0 || rate >= 32000) return kbps;
      return Math.min(kbps, rate >= 16000 ? 160 : 64);
    case "aac":
      // at most 6144 bits per 1024-sample frame and channel; the encoder clamps more
      return rate > 0 && channels > 0 ? Math.min(kbps, Math.floor((6 * rate * channels) / 1000)) : kbps;
    default:
      return kbps;
  }
}

/**
 * The channels, layout, sample rate and bitrate an encoder is given for a
 * source's sound and a requested bitrate, each within what the encoder takes.
 * Unknown source values (0, "") stay unknown: the engine keeps them.
 */
export function soundWritten(encoder: string, kbps: number, source: SourceSound | null): WrittenSound {
  const from = source ?? { channels: 0, layout: "", rate: 0 };
  const rate = encoder === "libspeex" ? 16000 : rateFor(encoder, from.rate);
  let channels = from.channels;
  const most = encoderChannels.get(encoder);
  if (stereoEncoders.has(encoder)) channels = 2;
  else if (most !== undefined && channels > most) channels = most;
  const used = kbpsFor(encoder, kbps, rate, channels);
  if (encoder === "libvorbis" && used < vorbisLow) channels = 2;
  let layout = channels === from.channels ? from.layout : channels > 0 ? layoutOf(channels, defaultLayouts) : "";
  if (encoder === "libopus" && channels > 0) layout = layoutOf(channels, opusLayouts);
  return { channels, layout, rate, kbps: used };
}

/** The sound a container's encoder writes; MXF holds 48 kHz sound only. */
export function containerSound(ext: string, kbps: number, source: SourceSound | null): WrittenSound {
  const written = soundWritten(audioEncoderFor(ext), kbps, source);
  return ext === "mxf" && written.rate !== 0 ? { ...written, rate: 48000 } : written;
}

export function audioArgs(ext: string, mode: string, kbps: number, source: SourceSound | null = null): string[] {
  if (mode === "none") return ["-an"];
  if (mode === "copy") return ["-c:a", "copy"];
  const encoder = soundEncoderFor(ext, source);
  const written = containerSound(ext, kbps, source);
  const list = ["-c:a", encoder];
  if (!losslessAudio.has(ext)) list.push("-b:a", kbpsText(written.kbps));
  if (encoder === "dca") list.push("-strict", "-2", "-ac", "2");
  if (encoder === "libspeex") list.push("-ar", "16000");
  if (encoder === "ac3" || encoder === "eac3" || encoder === "wmav2") list.push("-ac", "2");
  if (encoder === "libvorbis" && written.kbps < vorbisLow) list.push("-ac", "2");
  if (ext === "mxf") list.push("-ar", "48000");
  // What the probe showed the encoder would refuse, or change without saying.
  if (source) {
    const src = source.layout === "" ? layoutOf(source.channels, defaultLayouts) : source.layout;
    if (encoder === "libopus" && written.channels > 2 && written.layout !== src) list.push("-channel_layout", written.layout);
    else if (written.channels !== source.channels && !list.includes("-ac")) list.push("-ac", decimalText(written.channels));
    if (written.rate !== source.rate && !list.includes("-ar")) list.push("-ar", decimalText(written.rate));
  }
  return list;
}

export function heightFilter(height: number): string {
  return `scale=-2:'min(${decimalText(height)},ih)'`;
}

/** The height filter turned for a picture that stands taller than wide: it bounds the width. */
export function widthFilter(width: number): string {
  return `scale='min(${decimalText(width)},iw)':-2`;
}

export function animationFrame(video: Pick<VideoBlock, "fps" | "height">): { fps: number; height: number } {
  return { fps: video.fps || 12, height: video.height || 480 };
}

/** The width a stored pixel stands for against its height; 1 when square or unknown. */
function sampleAspectOf(probe: Pick<ProbeInfo, "sampleAspect"> | null | undefined): number {
  const aspect = finiteOr(probe?.sampleAspect, 1);
  return aspect > 0 && Math.abs(aspect - 1) > 0.01 ? aspect : 1;
}

/**
 * Picture and animation viewers ignore a stored sample aspect, so a picture
 * with wide or narrow pixels (a DVD's) is first scaled to square ones: its
 * width follows the aspect, its height stays. "" when the pixels are square.
 * The engine turns a sideways picture upright before this, turning the aspect with it.
 */
export function squarePixelsFilter(probe: Pick<ProbeInfo, "sampleAspect"> | null | undefined): string {
  return sampleAspectOf(probe) === 1 ? "" : "scale='max(1,round(iw*sar))':ih,setsar=1";
}

/** The picture's sides in square pixels, as a viewer sees it; the probe's own sides when they are square. */
export function squareSides(probe: Pick<ProbeInfo, "width" | "height" | "sampleAspect" | "rotation"> | null | undefined): [number, number] {
  const w = side(probe?.width);
  const h = side(probe?.height);
  const aspect = sampleAspectOf(probe);
  if (aspect === 1 || w === 0) return [w, h];
  // a picture that stands sideways has its stored width as its height: the aspect comes turned
  const sideways = probe?.rotation === 90 || probe?.rotation === 270;
  return [Math.max(1, Math.round(sideways ? w / aspect : w * aspect)), h];
}

/** The sides an animation is written at: at most its height limit tall, an even width in proportion. */
export function animationSides(probe: Pick<ProbeInfo, "width" | "height" | "sampleAspect" | "rotation"> | null | undefined, video: Pick<VideoBlock, "fps" | "height">): [number, number] {
  const [w, h] = squareSides(probe);
  if (w === 0 || h === 0) return [0, 0];
  const height = Math.min(animationFrame(video).height, h);
  return [Math.max(2, Math.round((w * height) / h / 2) * 2), height];
}

/**
 * True when the part converted is too short for two frames at the animation's
 * rate (a one-frame video, or a length the probe could not tell): the rate
 * filter would then drop the only frame, unless told to pass the last one on.
 */
export function fewAnimationFrames(job: Pick<ConversionJob, "duration" | "plan" | "probe">): boolean {
  if (!job.probe) return false;
  const seconds = effectiveDuration(job);
  return seconds * animationFrame(job.plan.video).fps < 2;
}

export function animationArgs(job: ConversionJob): string[] {
  const { fps, height } = animationFrame(job.plan.video);
  const square = squarePixelsFilter(job.probe);
  const rate = `fps=${decimalText(fps)}` + (fewAnimationFrames(job) ? ":eof_action=pass" : "");
  const base = `${rate},${square === "" ? "" : square + ","}scale=-2:'min(${decimalText(height)},ih)':flags=lanczos`;
  if (readsSourceTwice(job)) {
    // The palette needs every frame before it exists: it is made from the
    // first reading of the source (ffmpegArgs passes it twice) while the
    // second waits at its first frame, so no frame is held in memory for it.
    const graph = `[0:V:0]${base},palettegen[p];[1:V:0]${base}[v];[v][p]paletteuse`;
    return ["-filter_complex", graph, "-loop", "0", "-an"];
  }
  return ["-vf", base, "-c:v", "apng", "-plays", "0", "-f", "apng", "-an"];
}

/** What a probe tells of the source's streams; null when it tells nothing (no probe, or a failed one). */
export function sourceStreams(probe: ProbeInfo | null | undefined): { video: boolean; audio: boolean } | null {
  if (!probe || (probe.video === null && probe.audio === null)) return null;
  // A cover picture is no video: a song with its cover is sound.
  return { video: probe.video !== null && probe.coverArt !== true, audio: probe.audio !== null };
}

/** True when the sound written keeps the source's cover picture: the container holds one, and the picture is one it takes. */
export function keepsCover(to: string, probe: ProbeInfo | null | undefined): boolean {
  return probe?.coverArt === true && coverFormats.has(canonicalFormat(to)) && coverCodecs.has(probe.coverCodec ?? "");
}

// Codecs of still pictures: such a stream in a sound file is its cover, not a film.
const stillPictureCodecs: ReadonlySet<string> = new Set(["mjpeg", "png", "bmp", "gif", "webp", "tiff", "jpegls"]);

/**
 * The kind of a source: its extension's, except that a sound container that
 * can hold a film, in which the probe sees a real picture (a film saved as
 * .ogg or .mka), is video.
 */
export function sourceKind(from: string, probe: ProbeInfo | null | undefined): Kind | null {
  const kind = kindOfExtension(from);
  if (!filmTwins.has(from) || !sourceStreams(probe)?.video) return kind;
  return stillPictureCodecs.has(probe?.video ?? "") ? kind : "video";
}

/** False only when the probe showed the source has no sound. */
export function hasSound(probe: ProbeInfo | null | undefined): boolean {
  return sourceStreams(probe)?.audio ?? true;
}

/** False only when the probe showed the source has no picture. */
export function hasPicture(probe: ProbeInfo | null | undefined): boolean {
  return sourceStreams(probe)?.video ?? true;
}

/** Which of the source's streams the output holds: its picture, its sound, or both. */
export function writtenStreams(to: string, probe: ProbeInfo | null | undefined, video: Pick<VideoBlock, "audio">): { picture: boolean; sound: boolean } {
  const c = canonicalFormat(to);
  if (isImageFormat(c) || c === "gif" || c === "apng") return { picture: true, sound: false };
  if (isAudioFormat(c)) return { picture: false, sound: true };
  return { picture: hasPicture(probe), sound: hasSound(probe) && video.audio !== "none" };
}

/**
 * Seconds of the source that the output is to hold: the part between the
 * trims, counted from where the file starts, of the streams written. A GIF of
 * a clip whose sound runs on holds the picture's length, and a file whose
 * streams start late (an empty edit) lasts its duration less that start.
 */
export function keptSeconds(job: Pick<ConversionJob, "to" | "duration" | "plan" | "probe">): number {
  let length = Math.max(0, finiteOr(job.duration, 0));
  const probe = job.probe;
  if (probe && length > 0) {
    const start = Math.max(0, finiteOr(probe.startTime, 0));
    if (start < length) length -= start;
    const streams = writtenStreams(job.to, probe, job.plan.video);
    const own = streams.picture === streams.sound ? 0 : finiteOr(streams.picture ? probe.pictureSeconds : probe.soundSeconds, 0);
    if (own > 0 && own < length) length = own;
  }
  return effectiveDuration({ duration: length, plan: job.plan });
}

function side(value: unknown): number {
  return Math.max(0, Math.floor(finiteOr(value, 0)));
}

/** True when the picture, as a viewer sees it, stands taller than wide. */
export function isPortrait(probe: Pick<ProbeInfo, "width" | "height"> | null | undefined): boolean {
  return !!probe && side(probe.height) > side(probe.width) && side(probe.width) > 0;
}

type Sides = Pick<ProbeInfo, "width" | "height">;

// A resolution limit ("1080p") bounds the short side: a portrait picture is
// worked out as the same picture lying down, and stood up again.
function lyingDown(probe: Sides, size: (sides: Sides) => [number, number]): [number, number] {
  if (!isPortrait(probe)) return size(probe);
  const [w, h] = size({ width: probe.height, height: probe.width });
  return [h, w];
}

/**
 * The size the resolution limit gives: the short side at most maxHeight, never
 * enlarged, the other side following the proportions as an even number.
 */
export function scaledDimensions(probe: Sides, maxHeight: number): [number, number] {
  return lyingDown(probe, (p) => {
    const width = side(p.width);
    const height = side(p.height);
    if (width === 0 || height === 0) return [0, 0];
    if (maxHeight === 0 || maxHeight >= height) return [width, height];
    return [Math.round((width * maxHeight) / height / 2) * 2, maxHeight];
  });
}

/**
 * The picture size written for a codec, [0, 0] when unknown. Encoders that need
 * even sides get the height rounded down to even and the width following the
 * picture's proportions as the height rule does, never wider than the source.
 */
export function frameSize(probe: Pick<ProbeInfo, "width" | "height"> | null | undefined, maxHeight: number, codec: string): [number, number] {
  if (!probe) return [0, 0];
  const [w, h] = filteredDimensions(probe, maxHeight);
  if (w > 0 && codec === "libtheora" && Math.min(w, h) < theoraLeastSide) {
    // Theora readers refuse a picture under 18 pixels wide; it is enlarged in proportion.
    const k = theoraLeastSide / Math.min(w, h);
    return [Math.max(theoraLeastSide, Math.round(w * k)), Math.max(theoraLeastSide, Math.round(h * k))];
  }
  if (w === 0 || !needsEvenSize(codec) || (w % 2 === 0 && h % 2 === 0)) return [w, h];
  const sw = side(probe.width);
  const evenHeight = Math.max(2, h - (h % 2));
  const evenWidth = Math.max(2, Math.min(Math.round((w * evenHeight) / h / 2) * 2, sw - (sw % 2)));
  return [evenWidth, evenHeight];
}

const theoraLeastSide = 18;

/** The size the limit's filter writes: its "-2" makes the long side even also where the short one is kept. */
function filteredDimensions(probe: Sides, maxHeight: number): [number, number] {
  return lyingDown(probe, (p) => {
    const [w, h] = scaledDimensions(p, maxHeight);
    return maxHeight !== 0 && w % 2 === 1 ? [roundHalfUp(w / 2) * 2, h] : [w, h];
  });
}

/** The filter of a resolution limit for the picture: it bounds the short side. */
export function limitFilter(limit: number, probe: Sides | null | undefined): string {
  return isPortrait(probe) ? widthFilter(limit) : heightFilter(limit);
}

/** The rate a video is written at when the container refuses the source's own, else null. */
export function writtenFrameRate(to: string, video: VideoBlock, codec: string, probe: ProbeInfo | null | undefined): { arg: string; shown: string } | null {
  if (codec === "copy" || video.fps !== 0) return null;
  const rate = containerFrameRate(to, probe?.frameRate);
  return rate ? frameRateText(rate) : null;
}

/**
 * What becomes of each track beyond the first picture and the first sound:
 * the audio tracks written, and per subtitle track of the source the encoder
 * that writes it ("copy" included) or null when it is left out.
 */
export function trackPlan(to: string, probe: ProbeInfo | null | undefined, sound: VideoBlock["audio"]): {
  audioTracks: number;
  sourceAudioTracks: number;
  subtitles: Array<string | null>;
  /** attached files (fonts) of the source, and whether the container keeps them */
  attachments: number;
  attachmentsKept: boolean;
} {
  const sourceAudioTracks = hasSound(probe) && probe?.audio ? Math.max(1, probe.audioStreams ?? 1) : 0;
  const audioTracks = sound === "none" || sourceAudioTracks === 0 ? 0 : keepsEveryAudioTrack(to) ? sourceAudioTracks : 1;
  const subtitles = (probe?.subtitleCodecs ?? []).map((codec) => subtitleEncoderFor(codec, to));
  const attachments = side(probe?.attachments);
  return { audioTracks, sourceAudioTracks, subtitles, attachments, attachmentsKept: attachments > 0 && keepsAttachments(to) };
}

/**
 * Stream choices for a source with several audio tracks or with subtitles:
 * the picture (never a cover), the sound tracks the container keeps, and
 * the subtitle tracks it can hold, each with its encoder. Other sources are
 * left to the engine's own choice of one picture and one sound.
 */
export function trackArgs(to: string, probe: ProbeInfo | null | undefined, sound: VideoBlock["audio"]): string[] {
  const tracks = trackPlan(to, probe, sound);
  if (tracks.sourceAudioTracks <= 1 && tracks.subtitles.length === 0 && !tracks.attachmentsKept) return [];
  const list: string[] = [];
  if (hasPicture(probe)) list.push("-map", "0:V:0");
  if (tracks.audioTracks > 1) list.push("-map", "0:a");
  else if (tracks.audioTracks === 1) list.push("-map", "0:a:0");
  let written = 0;
  tracks.subtitles.forEach((encoder, i) => {
    if (encoder === null) return;
    list.push("-map", `0:s:${i}`, `-c:s:${written}`, encoder);
    written += 1;
  });
  if (tracks.attachmentsKept) list.push("-map", "0:t?");
  return list;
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
  const codec = videoCodecFor(v, to, job.plan.trimStart);
  const soundMode = videoSoundFor(v, to, job.plan.trimStart);
  const tracks = trackArgs(to, job.probe, soundMode);
  // A file with a video extension that holds only sound keeps its sound alone.
  if (!hasPicture(job.probe)) {
    return ["-vn", ...tracks, ...audioArgs(to, soundMode, v.audioKbps, sourceSound(job.probe)), ...(faststartFormats.has(to) ? ["-movflags", "+faststart"] : [])];
  }
  if (codec === "copy") return ["-c:v", "copy", ...tracks, ...audioArgs(to, soundMode, v.audioKbps, sourceSound(job.probe))];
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
  else if (v.height !== 0) filters.push(limitFilter(v.height, job.probe));
  if (v.fps !== 0) filters.push(`fps=${decimalText(v.fps)}`);
  const rateWritten = writtenFrameRate(to, v, codec, job.probe);
  if (rateWritten) filters.push(`fps=${rateWritten.arg}`);
  const list = [...tracks, "-c:v", encoder, ...rate, ...speedArgs(encoder)];
  if (filters.length > 0) list.push("-vf", filters.join(","));
  if (yuv420Codecs.has(codec)) list.push("-pix_fmt", keepsVideoAlpha(to, codec, job.probe) ? "yuva420p" : "yuv420p");
  if (codec === "prores") list.push("-pix_fmt", "yuv422p10le");
  if (codec === "hevc" && faststartFormats.has(to)) list.push("-tag:v", "hvc1");
  list.push(...audioArgs(to, soundMode, v.audioKbps, sourceSound(job.probe)));
  if (faststartFormats.has(to)) list.push("-movflags", "+faststart");
  return list;
}

// Pixel formats that carry transparency; a palette may hold transparent entries.
const alphaPixelFormat = /^(rgba|bgra|argb|abgr|ya|yuva|gbrap|pal8)/;

export function hasAlpha(pixelFormat: string | null | undefined): boolean {
  return typeof pixelFormat === "string" && alphaPixelFormat.test(pixelFormat);
}

/**
 * A video whose picture has a transparency layer (a sticker, an overlay) keeps
 * it as VP9 in WebM; a palette alone is not counted (most GIFs are opaque).
 */
export function keepsVideoAlpha(to: string, codec: string, probe: ProbeInfo | null | undefined): boolean {
  const format = probe?.pixelFormat ?? "";
  return to === "webm" && codec === "vp9" && hasAlpha(format) && !format.startsWith("pal8");
}

/**
 * The engine's own VP8 and VP9 decoders drop the transparency layer that WebM
 * keeps beside the picture; libvpx reads it. Given before the input.
 */
export function inputDecoderArgs(probe: ProbeInfo | null | undefined): string[] {
  if (!probe?.alphaLayer) return [];
  if (probe.video === "vp9") return ["-c:v", "libvpx-vp9"];
  if (probe.video === "vp8") return ["-c:v", "libvpx"];
  return [];
}

// Image targets that keep transparency; the others would show the colour
// hidden under a transparent area (mostly black), so the picture is laid on white.
const alphaImageFormats: ReadonlySet<string> = new Set(["png", "webp", "jxl", "tiff", "bmp", "ico", "qoi", "tga", "sgi"]);

export function flattensAlpha(ext: string, pixelFormat: string | null | undefined): boolean {
  return hasAlpha(pixelFormat) && !alphaImageFormats.has(ext);
}

// An opaque white copy of the picture under the picture itself.
export const onWhiteFilter =
  "format=rgba,split[bg][fg];[bg]lutrgb=r=255:g=255:b=255:a=255[white];[white][fg]overlay=format=auto,format=rgb24";

/**
 * The size of a still written from a picture of sw × sh: within the side
 * limit (256 for ico), then within what the format holds; `bounded` when the
 * format's own bound made it smaller. [0, 0] when the source size is unknown.
 */
export function pictureSize(ext: string, maxSide: number, sw: number, sh: number): { size: [number, number]; bounded: boolean } {
  if (!(sw > 0 && sh > 0)) return { size: [0, 0], bounded: false };
  const limit = ext === "ico" ? 256 : maxSide;
  const larger = Math.max(sw, sh);
  const scale = limit > 0 && larger > limit ? limit / larger : 1;
  const w = Math.round(sw * scale);
  const h = Math.round(sh * scale);
  const bounds = pictureBoundsFor(ext);
  if (!bounds) return { size: [w, h], bounded: false };
  const [bw, bh, pixels] = bounds;
  const k = Math.min(1, bw / w, bh / h, Math.sqrt(pixels / (w * h)));
  if (k >= 1) return { size: [w, h], bounded: false };
  return { size: [Math.max(1, Math.floor(w * k)), Math.max(1, Math.floor(h * k))], bounded: true };
}

export function imageArgs(
  ext: string,
  image: ImageBlock,
  pixelFormat = "",
  sides: readonly [number, number] = [0, 0],
  squarePixels = "",
): string[] {
  const q = image.quality;
  const side = ext === "ico" ? 256 : image.maxSide;
  const list: string[] = [];
  const filters: string[] = [];
  if (squarePixels !== "") filters.push(squarePixels);
  const written = pictureSize(ext, image.maxSide, sides[0], sides[1]);
  if (written.bounded) {
    filters.push(`scale=${written.size[0]}:${written.size[1]}`);
  } else if (side !== 0) {
    const s = decimalText(side);
    filters.push(`scale='min(iw,${s})':'min(ih,${s})':force_original_aspect_ratio=decrease`);
  }
  if (flattensAlpha(ext, pixelFormat)) filters.push(onWhiteFilter);
  if (filters.length > 0) list.push("-vf", filters.join(","));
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
      // Most viewers show a YCbCr TIFF (what a JPEG or a video frame would give) as garbage.
      if (/^yuv/.test(pixelFormat)) list.push("-pix_fmt", /^yuva/.test(pixelFormat) ? "rgba" : "rgb24");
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

/** True when the source is read twice in one run: once for a GIF's palette, once for its frames. */
export function readsSourceTwice(job: Pick<ConversionJob, "to">): boolean {
  return canonicalFormat(job.to) === "gif";
}

/** True when the job limits the length read from its input. */
function trimLength(job: ConversionJob, eff: number): boolean {
  const { trimStart, trimEnd } = job.plan;
  if (!(trimEnd > 0)) return false;
  if (job.duration === 0) return trimEnd > trimStart; // an unknown length still ends at the trim end
  return eff < job.duration - trimStart;
}

// Sound formats written as a bare stream, which readers recognise only by a
// run of frames: a shorter sound is padded with silence to this length.
const bareStreamSound: ReadonlySet<string> = new Set(["ac3", "eac3", "dts"]);
export const bareStreamLeastSeconds = 0.3;

/** The length a sound target is padded to, or null when it is written as long as it is. */
export function paddedSoundSeconds(to: string, seconds: number): number | null {
  return bareStreamSound.has(to) && seconds > 0 && seconds < bareStreamLeastSeconds ? bareStreamLeastSeconds : null;
}

// Spellings of a format that the engine cannot tell from the output name; the
// muxer is named for them.
const unnamedOutputMuxers: ReadonlyMap<string, string> = new Map([["jfif", "image2"], ["jpe", "image2"]]);

export function ffmpegArgs(original: ConversionJob): string[] {
  const job: ConversionJob = { ...original, to: canonicalFormat(original.to) };
  const kind = sourceKind(job.from, job.probe);
  const notImage = kind !== "image";
  const eff = effectiveDuration(job);
  const plan = job.plan;
  // A progress report a second: each one costs the window a repaint and a
  // render, and a second is as fine a step as the band and the title need.
  const list = ["-hide_banner", "-y", "-nostdin", "-progress", "pipe:1", "-stats_period", "1", "-nostats"];
  // Both trims stand before the input: the engine reads the kept part alone,
  // also where a filter waits for the end of its input.
  const input: string[] = [];
  if (notImage && plan.trimStart > 0) input.push("-ss", decimalText(plan.trimStart));
  if (notImage && trimLength(job, eff)) input.push("-t", decimalText(eff));
  if (!notImage) input.push(...literalInputArgs(job.input));
  else input.push(...inputDecoderArgs(job.probe));
  input.push("-i", job.input);
  list.push(...input);
  if (readsSourceTwice(job)) list.push(...input);
  if (isAudioFormat(job.to) && notImage) {
    const kbps = kind === "audio" ? audioKbpsFor(plan.audio, eff, job.sourceKbps) : plan.video.audioKbps;
    // A song's cover goes along as the same picture, where the container holds one.
    const cover = keepsCover(job.to, job.probe)
      ? ["-map", "0:a:0", "-map", "0:v:0", "-c:v", "copy", "-disposition:v:0", "attached_pic", ...(job.to === "aiff" ? ["-write_id3v2", "1"] : [])]
      : ["-vn", "-map", "0:a:0"];
    list.push(...cover, ...audioArgs(job.to, "auto", kbps, sourceSound(job.probe)));
    const padded = paddedSoundSeconds(job.to, eff);
    if (padded !== null) list.push("-af", `apad=whole_dur=${decimalText(padded)}`);
  } else if (isImageFormat(job.to)) {
    list.push(...imageArgs(job.to, plan.image, job.probe?.pixelFormat ?? "", squareSides(job.probe), squarePixelsFilter(job.probe)));
  } else {
    list.push(...videoArgs(job));
  }
  if (!plan.keepMetadata) list.push("-map_metadata", "-1");
  const muxer = unnamedOutputMuxers.get(original.to);
  if (muxer) list.push("-f", muxer);
  list.push(fileArgument(job.output));
  return list;
}

const jpegExtensions: ReadonlySet<string> = new Set(["jpg", "jpeg", "jpe", "jfif"]);

/**
 * Whether the probe of a file decodes its picture too: a PSD reads as a
 * picture whatever its compression, and only decoding shows whether the
 * engine can read it. One still picture costs little to decode.
 */
export function probeCountsFrames(path: string): boolean {
  return fileExtension(path) === "psd";
}

export function ffprobeArgs(path: string): string[] {
  // A JPEG photo's EXIF orientation and tags reach only its decoded frame: the first one is
  // read for them. (The engine turns no other picture format by its tags.)
  const photo = jpegExtensions.has(fileExtension(path));
  return [
    "-v", "error",
    "-print_format", "json",
    ...(photo ? ["-read_intervals", "%+#1"] : []),
    ...(probeCountsFrames(path) ? ["-count_frames"] : []),
    "-show_entries",
    "format=duration,start_time,size,bit_rate:stream=codec_type,codec_name,width,height,bit_rate,channels,channel_layout," +
      "sample_rate,sample_fmt,bits_per_raw_sample,pix_fmt,avg_frame_rate,r_frame_rate,duration,sample_aspect_ratio" +
      (probeCountsFrames(path) ? ",nb_read_frames" : "") +
      ":stream_disposition=attached_pic:stream_tags=rotate,DURATION,alpha_mode:stream_side_data_list:chapter=id" +
      (photo ? ":frame=width:frame_tags:frame_side_data_list" : ""),
    ...literalInputArgs(path),
    fileArgument(path),
  ];
}
