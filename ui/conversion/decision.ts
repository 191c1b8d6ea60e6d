// What a conversion job becomes, decided once: the target and its kind, the
// codec and encoder, the sides, the rates, the sound as written, the tracks,
// the animation, the picture's quality and the output's base name. The
// argument builder writes these decisions as engine options, the planner
// shows them as rows, the panels take their hints from them and the queue
// names its output by them. Pure functions.

import {
  audioEncoderFor,
  canonicalFormat,
  compressToMp3,
  containerFrameRate,
  copyStartsExactly,
  coverCodecs,
  coverFormats,
  defaultVideoCodec,
  factsOf,
  fallbackFormats,
  frameRateText,
  isAnimation,
  isAudioFormat,
  isImageFormat,
  isWritable,
  keepsAttachments,
  keepsEveryAudioTrack,
  kindOfExtension,
  needsEvenSize,
  pcmEncoderFor,
  pictureBoundsFor,
  pictureFactsOf,
  pictureSideLimit,
  sizeIsSteered,
  subtitleEncoderFor,
  videoCodecFits,
} from "./catalogue";
import { audioKbpsFor, effectiveDuration, finiteOr, roundHalfUp, videoKbpsFor } from "./maths";
import { fittedBase } from "./names";
import { baseName } from "./paths";
import type { SoundDepth } from "./catalogue";
import type { ConversionJob, FormatChoices, HardwareEncoders, Kind, Plan, ProbeInfo, VideoBlock } from "./types";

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
// Bitrates the MPEG audio layer II encoder accepts at the MPEG-1 sample rates
// (32, 44.1 and 48 kHz, which it is always given); others make it refuse to start.
const mp2Bitrates = [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384];

// libvorbis takes 96 to 240 kbps for every channel count from mono to 5.1; below
// that only as stereo (about 45 kbps at the least), above it mono refuses.
export const vorbisLow = 96;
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

/** The layout of a source's sound: its own, or the one the engine gives its channel count. */
export function sourceLayout(source: SourceSound): string {
  return source.layout === "" ? layoutOf(source.channels, defaultLayouts) : source.layout;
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

/** The sound a container's encoder writes, at the one rate a container may hold (MXF: 48 kHz). */
export function containerSound(ext: string, kbps: number, source: SourceSound | null): WrittenSound {
  const written = soundWritten(audioEncoderFor(ext), kbps, source);
  const rate = factsOf(ext)?.soundRate ?? null;
  return rate !== null && written.rate !== 0 ? { ...written, rate } : written;
}
export function animationFrame(video: Pick<VideoBlock, "fps" | "height">): { fps: number; height: number } {
  return { fps: video.fps || 12, height: video.height || 480 };
}

/** The width a stored pixel stands for against its height; 1 when square or unknown. */
export function sampleAspectOf(probe: Pick<ProbeInfo, "sampleAspect"> | null | undefined): number {
  const aspect = finiteOr(probe?.sampleAspect, 1);
  return aspect > 0 && Math.abs(aspect - 1) > 0.01 ? aspect : 1;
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

export function side(value: unknown): number {
  return Math.max(0, Math.floor(finiteOr(value, 0)));
}

/** True when the picture, as a viewer sees it, stands taller than wide. */
export function isPortrait(probe: Pick<ProbeInfo, "width" | "height"> | null | undefined): boolean {
  return !!probe && side(probe.height) > side(probe.width) && side(probe.width) > 0;
}

export type Sides = Pick<ProbeInfo, "width" | "height">;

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
export function filteredDimensions(probe: Sides, maxHeight: number): [number, number] {
  return lyingDown(probe, (p) => {
    const [w, h] = scaledDimensions(p, maxHeight);
    return maxHeight !== 0 && w % 2 === 1 ? [roundHalfUp(w / 2) * 2, h] : [w, h];
  });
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

/** Kbps of sound that a size-rate video leaves room for: none when removed or not in the source. */
export function sizeRateAudioKbps(video: VideoBlock, sound = true): number {
  return video.audio === "none" || !sound ? 0 : video.audioKbps;
}

/** The video bitrate of a size-rate job, or null when the job is encoded for quality. */
export function sizeRateVideoKbps(codec: string, video: VideoBlock, seconds: number, sourceKbps: number, sound = true): number | null {
  if (video.rate !== "size" || seconds <= 0 || !sizeIsSteered(codec)) return null;
  return videoKbpsFor(video.targetMb, seconds, sizeRateAudioKbps(video, sound), Math.max(0, finiteOr(sourceKbps, 0)));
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
  return (factsOf(to)?.alpha ?? false) && codec === "vp9" && hasAlpha(format) && !format.startsWith("pal8");
}

/**
 * Whether a transparent picture is laid on white: a format that keeps no
 * transparency would show the colour hidden under a transparent area (mostly black).
 */
export function flattensAlpha(ext: string, pixelFormat: string | null | undefined): boolean {
  return hasAlpha(pixelFormat) && !(pictureFactsOf(ext)?.alpha ?? false);
}

/**
 * The size of a still written from a picture of sw × sh: within the side
 * limit (256 for ico), then within what the format holds; `bounded` when the
 * format's own bound made it smaller. [0, 0] when the source size is unknown.
 */
export function pictureSize(ext: string, maxSide: number, sw: number, sh: number): { size: [number, number]; bounded: boolean } {
  if (!(sw > 0 && sh > 0)) return { size: [0, 0], bounded: false };
  const limit = pictureSideLimit(ext, maxSide);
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

// A sound written as a bare stream (factsOf(…).bareStream) is recognised by
// readers only by a run of frames: a shorter sound is padded with silence to this length.
export const bareStreamLeastSeconds = 0.3;

/** The length a sound target is padded to, or null when it is written as long as it is. */
export function paddedSoundSeconds(to: string, seconds: number): number | null {
  return (factsOf(to)?.bareStream ?? false) && seconds > 0 && seconds < bareStreamLeastSeconds ? bareStreamLeastSeconds : null;
}

/** No hardware encoder: what a run uses where none was found, or before the detection has answered. */
export const noHardwareEncoders: Readonly<HardwareEncoders> = { h264: null, hevc: null };

/** The plan's format choice for each kind of source. */
export function targetFormats(plan: Plan): FormatChoices {
  return { video: plan.video.format, audio: plan.audio.format, image: plan.image.format };
}

/** What a decision is made from: a conversion job, or the part of one known before it runs. */
export interface DecisionJob {
  /** The source's lower-case extension. */
  from: string;
  /** The output's extension as spelled, once chosen (a run's); else the plan's target for the source's kind. */
  to?: string;
  /** The source's file name, which the output's base name follows; without it no base is decided. */
  name?: string;
  plan: Plan;
  encoders?: HardwareEncoders | null;
  probe?: ProbeInfo | null;
  /** Seconds of the source, 0 when unknown. */
  duration: number;
  /** The source's overall bitrate in kbps, 0 when unknown. */
  sourceKbps: number;
  /** The length converted, where it is not the job's effective duration (the planner counts none before a probe). */
  seconds?: number;
}

/** What the output is: a film, an animation, sound alone or a still picture. */
export type OutputShape = "video" | "animation" | "audio" | "image";

export interface VideoDecision {
  /** The codec the choice names, before the container's fit: the planner refuses it where it does not fit. */
  chosen: string;
  /** The codec that runs. */
  codec: string;
  /** The engine's encoder of that codec (a hardware one where found and allowed). */
  encoder: string;
  /** True when the encoder is a hardware encoder. */
  hardware: boolean;
  /** The picture's sides as written; [0, 0] when unknown. */
  sides: [number, number];
  /** The video bitrate of a size-rate encode, or null when it is encoded for quality (or not encoded). */
  sizeKbps: number | null;
  /** The rate the container makes of the source's own, or null when that is kept. */
  frameRate: { arg: string; shown: string } | null;
  /** A copy was chosen, but the picture is encoded since a copy would start at the keyframe before the trim. */
  copyReencoded: boolean;
  /** The picture's transparency layer is kept. */
  alpha: boolean;
}

export interface SoundDecision {
  /** Encoded, copied or removed, as it runs (an audio output is always encoded). */
  mode: VideoBlock["audio"];
  /** A copy was chosen, but the sound is encoded since the copy would start early. */
  reencoded: boolean;
  /** The engine's encoder of the sound when encoded. */
  encoder: string;
  /** The bitrate asked for: the audio block's (or its size budget's) for a sound source, else the video block's. */
  requested: number;
  /** The source's sound as the probe told it. */
  source: SourceSound | null;
  /** The sound as the encoder is given it. */
  written: WrittenSound;
}

export interface PictureDecision {
  /** The quality the encoder is given, or null for a format written losslessly. */
  quality: number | null;
  /** The longest side written (the format's own limit, else the setting's); 0 = kept. */
  sideLimit: number;
  /** The picture's written size, from the source's square-pixel sides. */
  written: { size: [number, number]; bounded: boolean };
}

/** What every decision names, whatever the output. */
export interface DecisionBase {
  /** The source's kind, the probe's where it decides (a film saved as .ogg); video when unknown. */
  kind: Kind;
  /** The output's extension as the file is named (a .jpeg source kept as jpeg). */
  ext: string;
  /** The format every decision is taken on: the writable spelling of `ext`. */
  target: string;
  /** The output file's name without its extension, fitted to the file system; null without the source's name. */
  base: string | null;
  /** Seconds converted. */
  seconds: number;
}

export type Decision = DecisionBase &
  (
    | { shape: "video"; video: VideoDecision; sound: SoundDecision; tracks: TrackPlan }
    | { shape: "animation"; animation: { fps: number; height: number } }
    | { shape: "audio"; sound: SoundDecision }
    | { shape: "image"; picture: PictureDecision }
  );

export type TrackPlan = ReturnType<typeof trackPlan>;

/** True for the engine's hardware encoders of H.264 and H.265 (h264_nvenc, hevc_vaapi). */
export function isHardwareEncoder(encoder: string): boolean {
  return hardwareName.test(encoder);
}

/** The shape of the output of a target for a source of a kind; a picture source never becomes sound alone. */
function shapeOf(target: string, kind: Kind): OutputShape {
  if (isAudioFormat(target) && kind !== "image") return "audio";
  if (isImageFormat(target)) return "image";
  if (isAnimation(target)) return "animation";
  return "video";
}

/** The sound a target writes, encoded with `mode` at `requested` kbps. */
export function soundDecision(
  target: string,
  mode: VideoBlock["audio"],
  requested: number,
  source: SourceSound | null,
  reencoded = false,
): SoundDecision {
  return {
    mode,
    reencoded,
    encoder: soundEncoderFor(target, source),
    requested,
    source,
    written: containerSound(target, requested, source),
  };
}

/**
 * The video decisions for a container: `plan` needs only its video block, the
 * hardware choice and the trim start; without a probe the sides are unknown.
 */
export function videoDecision(
  target: string,
  plan: Pick<Plan, "video" | "hardware" | "trimStart">,
  encoders: HardwareEncoders | null | undefined,
  probe: ProbeInfo | null | undefined = null,
  seconds = 0,
  sourceKbps = 0,
): VideoDecision {
  const v = plan.video;
  const chosen = chosenVideoCodec(v, target);
  const codec = videoCodecFor(v, target, plan.trimStart);
  const encoder = encoderFor(codec, encoders ?? noHardwareEncoders, plan.hardware);
  return {
    chosen,
    codec,
    encoder,
    hardware: isHardwareEncoder(encoder),
    sides: frameSize(probe, v.height, codec),
    sizeKbps: sizeRateVideoKbps(codec, v, seconds, sourceKbps, hasSound(probe)),
    frameRate: writtenFrameRate(target, v, codec, probe),
    copyReencoded: copyMissesTrimStart(chosen, target, plan.trimStart),
    alpha: keepsVideoAlpha(target, codec, probe),
  };
}

/**
 * The kind of a source and the output it gets from the format choices: the
 * extension as the file is named, and its writable spelling, on which every
 * decision is taken.
 */
export function targetOf(from: string, formats: FormatChoices, probe: ProbeInfo | null | undefined): { kind: Kind; ext: string; target: string } {
  const kind = sourceKind(from, probe) ?? "video";
  const ext = targetExtension(formats[kind], from, kind);
  return { kind, ext, target: canonicalFormat(ext) };
}

/** Every decision of one job, made once. */
export function decide(job: DecisionJob): Decision {
  const { plan } = job;
  const probe = job.probe ?? null;
  const { kind, ext, target } =
    job.to === undefined
      ? targetOf(job.from, targetFormats(plan), probe)
      : { kind: sourceKind(job.from, probe) ?? "video", ext: job.to, target: canonicalFormat(job.to) };
  const seconds = job.seconds ?? effectiveDuration(job);
  const common: DecisionBase = {
    kind,
    ext,
    target,
    base: job.name === undefined ? null : fittedBase(baseName(job.name), plan.suffix, ext),
    seconds,
  };
  switch (shapeOf(target, kind)) {
    case "audio": {
      const requested = kind === "audio" ? audioKbpsFor(plan.audio, seconds, job.sourceKbps) : plan.video.audioKbps;
      return { ...common, shape: "audio", sound: soundDecision(target, "auto", requested, sourceSound(probe)) };
    }
    case "image": {
      const [sw, sh] = squareSides(probe);
      const picture: PictureDecision = {
        quality: pictureFactsOf(target)?.quality ? plan.image.quality : null,
        sideLimit: pictureSideLimit(target, plan.image.maxSide),
        written: pictureSize(target, plan.image.maxSide, sw, sh),
      };
      return { ...common, shape: "image", picture };
    }
    case "animation":
      return { ...common, shape: "animation", animation: animationFrame(plan.video) };
    case "video": {
      const mode = videoSoundFor(plan.video, target, plan.trimStart);
      return {
        ...common,
        shape: "video",
        video: videoDecision(target, plan, job.encoders, probe, seconds, job.sourceKbps),
        sound: soundDecision(target, mode, plan.video.audioKbps, sourceSound(probe), mode !== plan.video.audio),
        tracks: trackPlan(target, probe, mode),
      };
    }
  }
}
