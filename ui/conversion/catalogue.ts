// The converter's vocabulary of files: what it reads, what it writes, and which
// codec and audio encoder each container gets. Extensions are lower case, no dot.

import type { Kind } from "./types";

export const videoFormats: readonly string[] = [
  "mp4", "mkv", "webm", "mov", "avi", "wmv", "gif", "apng", "flv", "mpg", "m4v",
  "3gp", "3g2", "ts", "mts", "m2ts", "ogv", "mxf", "vob", "asf", "f4v",
];

export const audioFormats: readonly string[] = [
  "mp3", "wav", "flac", "ogg", "opus", "aac", "m4a", "wma", "ac3", "eac3", "dts",
  "aiff", "mp2", "wv", "tta", "caf", "au", "w64", "oga", "mka", "spx",
];

export const imageFormats: readonly string[] = [
  "jpg", "png", "webp", "avif", "jxl", "tiff", "bmp", "ico", "jp2", "qoi", "tga",
  "ppm", "pcx", "sgi",
];

export const readableExtras: Readonly<Record<Kind, readonly string[]>> = {
  video: ["rm", "rmvb", "mpeg", "divx", "amv", "nut", "h264", "h265", "hevc", "swf", "dv", "y4m", "ivf", "m2v", "vro"],
  audio: ["m4b", "weba", "amr", "mp1", "aif", "aifc", "voc", "mpc", "ape", "dsf", "dff", "ra", "thd"],
  image: [
    "jpeg", "jpe", "jfif", "tif", "heic", "heif", "psd", "pgm", "pbm", "pnm", "exr", "hdr", "dds", "j2k",
    "jxr", "dpx", "cr2", "nef", "arw", "dng", "raf", "orf",
  ],
};

export const formatAliases: ReadonlyMap<string, string> = new Map([
  ["jpeg", "jpg"],
  ["jpe", "jpg"],
  ["jfif", "jpg"],
  ["tif", "tiff"],
  ["aif", "aiff"],
  ["mpeg", "mpg"],
]);

function table(rows: ReadonlyArray<readonly [string, readonly string[]]>): ReadonlyMap<string, string> {
  const map = new Map<string, string>();
  for (const [value, keys] of rows) for (const key of keys) map.set(key, value);
  return map;
}

export const defaultVideoCodecs: ReadonlyMap<string, string> = table([
  ["h264", ["mp4", "mov", "mkv", "m4v", "ts", "mts", "m2ts", "flv", "3gp", "3g2", "f4v"]],
  ["vp9", ["webm"]],
  ["libtheora", ["ogv"]],
  ["wmv2", ["wmv", "asf"]],
  ["mpeg4", ["avi"]],
  ["mpeg2video", ["mpg", "vob", "mxf"]],
]);

export const audioEncoders: ReadonlyMap<string, string> = table([
  ["libmp3lame", ["mp3", "avi"]],
  ["pcm_s16le", ["wav", "w64", "mxf"]],
  ["pcm_s16be", ["aiff", "au"]],
  ["flac", ["flac"]],
  ["libvorbis", ["ogg", "oga", "ogv"]],
  ["libopus", ["opus", "mka", "webm"]],
  ["aac", ["aac", "m4a"]],
  ["wmav2", ["wma", "wmv", "asf"]],
  ["ac3", ["ac3", "vob"]],
  ["eac3", ["eac3"]],
  ["dca", ["dts"]],
  ["mp2", ["mp2", "mpg"]],
  ["wavpack", ["wv"]],
  ["tta", ["tta"]],
  ["alac", ["caf"]],
  ["libspeex", ["spx"]],
]);

export const losslessAudio: ReadonlySet<string> = new Set(["wav", "flac", "aiff", "wv", "tta", "caf", "au", "w64", "mxf"]);
export const yuv420Codecs: ReadonlySet<string> = new Set(["h264", "hevc", "vp9", "av1"]);
export const faststartFormats: ReadonlySet<string> = new Set(["mp4", "mov", "m4v"]);
export const fallbackFormats: Readonly<Record<Kind, string>> = { video: "mp4", audio: "mp3", image: "jpg" };
export const compressToMp3: ReadonlySet<string> = new Set([
  "wav", "aiff", "au", "w64", "flac", "wv", "tta", "caf", "alac", "aifc", "dsf", "dff", "ape",
]);
// Sound containers that keep a song's cover picture, and the picture codecs
// copied into them; other containers write no cover, or a one-frame video track.
export const coverFormats: ReadonlySet<string> = new Set(["mp3", "m4a", "flac", "aiff"]);
export const coverCodecs: ReadonlySet<string> = new Set(["mjpeg", "png"]);
// Picture formats that the metadata step writes a photo's EXIF, XMP and IPTC into.
export const metadataImageFormats: ReadonlySet<string> = new Set(["jpg", "png", "webp", "tiff", "jp2"]);

const videoSet = new Set(videoFormats);
const audioSet = new Set(audioFormats);
const imageSet = new Set(imageFormats);
const extraVideo = new Set(readableExtras.video);
const extraAudio = new Set(readableExtras.audio);
const extraImage = new Set(readableExtras.image);

export function defaultVideoCodec(ext: string): string {
  return defaultVideoCodecs.get(ext) ?? "h264";
}

export function audioEncoderFor(ext: string): string {
  return audioEncoders.get(ext) ?? "aac";
}

export function isVideoFormat(ext: string): boolean {
  return videoSet.has(ext);
}

export function isAudioFormat(ext: string): boolean {
  return audioSet.has(ext);
}

export function isImageFormat(ext: string): boolean {
  return imageSet.has(ext);
}

export function fileExtension(path: string): string {
  const dot = path.lastIndexOf(".");
  if (dot < 0) return "";
  const tail = path.slice(dot + 1);
  if (tail === "" || /[./\\]/.test(tail)) return "";
  return tail.toLowerCase();
}

export function kindOfExtension(ext: string): Kind | null {
  if (ext === "gif" || ext === "apng") return "video";
  if (imageSet.has(ext) || extraImage.has(ext)) return "image";
  if (audioSet.has(ext) || extraAudio.has(ext)) return "audio";
  if (videoSet.has(ext) || extraVideo.has(ext)) return "video";
  return null;
}

export function canonicalFormat(ext: string): string {
  return formatAliases.get(ext) ?? ext;
}

export function isWritable(ext: string): boolean {
  const c = canonicalFormat(ext);
  return videoSet.has(c) || audioSet.has(c) || imageSet.has(c);
}

// Which of the selectable codecs each container can really hold, as the engine
// muxes them into files that read back. Containers not listed take all four.
const modernCodecsByContainer: ReadonlyMap<string, ReadonlySet<string>> = new Map(
  (
    [
      [["webm"], ["vp9", "av1"]],
      [["mov"], ["h264", "hevc"]],
      [["avi", "wmv", "asf"], ["h264", "vp9", "av1"]],
      [["flv", "3gp", "3g2", "f4v", "m4v", "mxf"], ["h264"]],
      [["mpg", "vob", "ts", "mts", "m2ts"], ["h264", "hevc"]],
      [["ogv"], []],
    ] as const
  ).flatMap(([containers, codecs]) => containers.map((c) => [c, new Set<string>(codecs)] as const)),
);

const modernCodecs: ReadonlySet<string> = new Set(["h264", "hevc", "vp9", "av1"]);
const proresContainers: ReadonlySet<string> = new Set(["mov", "mkv", "avi"]);
const ffv1Containers: ReadonlySet<string> = new Set(["mkv", "mov", "avi", "wmv", "asf"]);

/** Whether a container can hold a video codec (copy and each container's own default always fit). */
export function videoCodecFits(codec: string, container: string): boolean {
  if (modernCodecs.has(codec)) {
    const allowed = modernCodecsByContainer.get(container);
    return allowed === undefined || allowed.has(codec);
  }
  if (codec === "prores") return proresContainers.has(container);
  if (codec === "ffv1") return ffv1Containers.has(container);
  return true;
}

// Frame rates a container refuses when the picture is re-encoded.
const refusedFrameRates: ReadonlyMap<string, ReadonlySet<number>> = new Map([["mxf", new Set([10, 15])]]);

export function frameRateFits(container: string, fps: number): boolean {
  return !(refusedFrameRates.get(container)?.has(fps) ?? false);
}

// The frame rates an MXF file can be written at that its MPEG-2 video can
// also have, as [numerator, denominator], slowest first. The muxer refuses to
// start on any other rate, a source's own 10 or 12.5 fps among them.
const mxfFrameRates: ReadonlyArray<readonly [number, number]> = [
  [24000, 1001], [24, 1], [25, 1], [30000, 1001], [30, 1], [50, 1], [60000, 1001], [60, 1],
];

const sameRate = (a: number, b: number) => Math.abs(a - b) <= b * 5e-4;

/**
 * The rate a source of `sourceFps` frames per second is written at in a
 * container that takes only some rates, or null when its own rate is kept
 * (or unknown). The slowest allowed rate that repeats every frame equally
 * often wins (10 fps becomes 30, 12.5 becomes 25); else the slowest allowed
 * rate above the source's, at most the fastest allowed.
 */
export function containerFrameRate(container: string, sourceFps: number | undefined): readonly [number, number] | null {
  if (container !== "mxf" || !(typeof sourceFps === "number" && sourceFps > 0)) return null;
  const value = ([n, d]: readonly [number, number]) => n / d;
  // A rate that differs only in how it is written (2997/125 for 24000/1001) is still refused.
  if (mxfFrameRates.some((r) => Math.abs(value(r) - sourceFps) < 1e-9)) return null;
  const multiple = mxfFrameRates.find((r) => {
    const times = value(r) / sourceFps;
    return times >= 1 - 5e-4 && sameRate(times, Math.round(times));
  });
  return multiple ?? mxfFrameRates.find((r) => value(r) > sourceFps) ?? mxfFrameRates[mxfFrameRates.length - 1];
}

/** A frame rate as the engine and the rows write it: 30, or 24000/1001 shown as 23.976. */
export function frameRateText([n, d]: readonly [number, number]): { arg: string; shown: string } {
  return d === 1 ? { arg: String(n), shown: String(n) } : { arg: `${n}/${d}`, shown: String(Math.round((n / d) * 1000) / 1000) };
}

// Subtitle codecs, as the probe names them, that hold text rather than pictures.
const textSubtitles: ReadonlySet<string> = new Set(["subrip", "srt", "ass", "ssa", "mov_text", "webvtt", "text"]);
// What Matroska takes unchanged; other text is written as SubRip there.
const matroskaSubtitles: ReadonlySet<string> = new Set([
  "subrip", "srt", "ass", "ssa", "webvtt", "dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle",
]);

/**
 * How a subtitle track goes into a video container: "copy", the encoder that
 * rewrites it, or null when the container cannot hold it and it is left out.
 * MP4, MOV and M4V hold text as their own timed text, WebM as WebVTT; a DVD
 * (VOB) holds its own picture subtitles; other pictures are left out.
 */
export function subtitleEncoderFor(codec: string, container: string): string | null {
  if (container === "mkv") return matroskaSubtitles.has(codec) ? "copy" : textSubtitles.has(codec) ? "subrip" : null;
  if (faststartFormats.has(container)) return textSubtitles.has(codec) ? "mov_text" : null;
  if (container === "webm") return codec === "webvtt" ? "copy" : textSubtitles.has(codec) ? "webvtt" : null;
  if (container === "vob") return codec === "dvd_subtitle" ? "copy" : null;
  return null;
}

/** Containers that take a source's attached files (the fonts of styled subtitles). */
export function keepsAttachments(container: string): boolean {
  return container === "mkv";
}

// Containers whose files keep chapters, as they read back; the others lose them.
const chapterContainers: ReadonlySet<string> = new Set([
  "mp4", "mov", "m4v", "f4v", "mkv", "webm", "wmv", "asf", "mp3", "opus", "m4a", "wma", "mka",
]);

export function keepsChapters(container: string): boolean {
  return chapterContainers.has(container);
}

// Containers that start a copied picture exactly where a trim starts (their
// edit list hides the frames from the keyframe before); in the others the
// copy plays from that keyframe.
const exactCopyStartContainers: ReadonlySet<string> = new Set(["mp4", "mov", "m4v", "3gp", "3g2", "f4v"]);

export function copyStartsExactly(container: string): boolean {
  return exactCopyStartContainers.has(container);
}

/**
 * Picture formats the engine may not decode, each with what decides it: the
 * engine reads no picture of the file at all (ffmpeg 5 has no HEIF reader, and
 * takes a Radiance HDR file for text), it never reads one (JPEG XR), or it
 * tried to decode the picture and got nothing (a PSD with RLE compression, as
 * image editors save it).
 */
export type UndecodablePicture = "format" | "compressedPsd";
export function undecodablePicture(
  ext: string,
  probe: { video: string | null; pictureDecodes?: boolean } | null,
): UndecodablePicture | null {
  if (ext === "jxr") return "format";
  if (!probe) return null;
  if (["heic", "heif", "hdr"].includes(ext) && probe.video === null) return "format";
  if (ext === "psd" && probe.video !== null && probe.pictureDecodes === false) return "compressedPsd";
  return null;
}

/** The sound encoder of an uncompressed container for the depth it is given. */
export function pcmEncoderFor(container: string, depth: SoundDepth): string | null {
  const order = container === "wav" || container === "w64" ? "le" : container === "aiff" || container === "au" ? "be" : null;
  if (order === null) return null;
  const sample = depth.float ? `f${depth.bits}` : `s${depth.bits}`;
  return `pcm_${sample}${order}`;
}

/** Bits per sample of a sound, and whether they are floating point. */
export interface SoundDepth {
  bits: number;
  float: boolean;
}

// The largest picture each image encoder or its readers take, as [width,
// height, pixels]: libwebp refuses a side over 16,383; AVIF beyond AV1's
// largest level (16384 × 8704, 35,651,584 pixels) is written but readers refuse it.
const pictureBounds: ReadonlyMap<string, readonly [number, number, number]> = new Map([
  ["webp", [16383, 16383, Infinity]],
  ["avif", [16384, 8704, 35651584]],
]);

export function pictureBoundsFor(ext: string): readonly [number, number, number] | null {
  return pictureBounds.get(ext) ?? null;
}

/** Containers that keep every audio track of the source; the others keep the first. */
export function keepsEveryAudioTrack(container: string): boolean {
  return container === "mkv";
}

// Codecs whose encoders refuse a picture with an odd width or height (4:2:0
// chroma, or macroblock pairs for wmv2); the hardware H.264 and H.265 encoders
// count as their codec.
const evenSizeCodecs: ReadonlySet<string> = new Set(["h264", "hevc", "av1", "wmv2"]);

export function needsEvenSize(codec: string): boolean {
  return evenSizeCodecs.has(codec);
}

// Sound codecs, as the probe names them, that each container takes unchanged
// when the sound is copied, as the engine muxes them into files that read back.
// Only the codecs listed in copyMeasuredSound were tried; others are not refused.
const copyMeasuredSound: ReadonlySet<string> = new Set([
  "aac", "mp3", "opus", "vorbis", "flac", "ac3", "eac3", "mp2", "pcm_s16le", "alac", "wmav2", "dts",
]);
const soundByContainer: ReadonlyMap<string, ReadonlySet<string>> = new Map(
  (
    [
      [["mkv"], [...copyMeasuredSound]],
      [["mp4"], ["aac", "mp3", "opus", "vorbis", "ac3", "eac3", "mp2", "alac", "dts"]],
      [["mov"], ["aac", "mp3", "vorbis", "ac3", "eac3", "mp2", "pcm_s16le", "alac", "dts"]],
      [["m4v"], ["aac", "ac3", "alac"]],
      [["3gp", "3g2"], ["aac"]],
      [["flv", "f4v"], ["aac", "mp3"]],
      [["webm"], ["opus", "vorbis"]],
      [["ogv"], ["opus", "vorbis", "flac"]],
      [["avi"], ["aac", "mp3", "vorbis", "flac", "ac3", "eac3", "mp2", "pcm_s16le", "wmav2", "dts"]],
      [["wmv", "asf"], ["aac", "mp3", "vorbis", "flac", "ac3", "eac3", "mp2", "pcm_s16le", "wmav2", "dts"]],
      [["ts", "mts", "m2ts"], ["aac", "mp3", "opus", "ac3", "eac3", "mp2", "dts"]],
      [["mpg", "vob"], ["mp3", "mp2", "ac3", "dts"]],
      [["mxf"], ["pcm_s16le"]],
    ] as ReadonlyArray<readonly [readonly string[], readonly string[]]>
  ).flatMap(([containers, codecs]) => containers.map((c) => [c, new Set<string>(codecs)] as const)),
);

/** Whether a container can take a source's sound codec unchanged. */
export function soundCopyFits(codec: string, container: string): boolean {
  if (!copyMeasuredSound.has(codec)) return true;
  return soundByContainer.get(container)?.has(codec) ?? false;
}

// Where a bitrate for a size asked for lands at or under that size (within 3 %)
// on clean and noisy pictures, with and without sound: only libx264 holds its
// bitrate so, and the MPEG transport stream's packet overhead pushes even it
// over. Every other encoder's size is an estimate.
const sizeHoldingEncoders: ReadonlySet<string> = new Set(["libx264"]);
const heavyOverheadContainers: ReadonlySet<string> = new Set(["ts", "mts", "m2ts"]);

// Sound encoders measured to write well over the bitrate asked of them
// (wmav2: about 7.5 % over), so a size budget cannot be promised for them.
const overshootingAudioEncoders: ReadonlySet<string> = new Set(["wmav2"]);

export function audioSizeIsHeld(encoder: string): boolean {
  return !overshootingAudioEncoders.has(encoder);
}

export function sizeIsHeld(encoder: string, container: string): boolean {
  return sizeHoldingEncoders.has(encoder) && !heavyOverheadContainers.has(container);
}
