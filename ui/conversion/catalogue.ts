// The converter's vocabulary of files: what it reads, what it writes, and the
// facts of each container and picture format it writes, one row each.
// Extensions are lower case, no dot.

import type { Kind, VideoCodecChoice } from "./types";

/** The video codecs a container can get from the choice "auto". */
export type AutoVideoCodec = "h264" | "vp9" | "libtheora" | "wmv2" | "mpeg4" | "mpeg2video";
/** The codecs a user can choose that a container may not hold. */
export type ChosenVideoCodec = "h264" | "hevc" | "vp9" | "av1" | "prores" | "ffv1";

/**
 * Everything the planning needs to know of one container it writes. Every
 * field is required: a new container is a new row of `containerFacts`, and
 * the compiler refuses a row that leaves a fact out.
 */
export interface ContainerFacts {
  /** A film, an animation (a video file without sound or codec choice) or sound alone. */
  kind: "video" | "animation" | "audio";
  /** The video codec of the choice "auto"; null where no codec is chosen (animations, sound). */
  codec: AutoVideoCodec | null;
  /** The codec choices the advanced panel lists for it, in their order. */
  offers: readonly VideoCodecChoice[];
  /** The chosen codecs it holds, as the engine muxes them into files that read back; copy and its own codec always fit. */
  holds: readonly ChosenVideoCodec[];
  /** The engine's encoder of its sound; null where no sound is written. */
  audio: string | null;
  /** Whether its sound loses detail; lossless and uncompressed sound take no bitrate. */
  sound: "lossy" | "lossless" | "uncompressed";
  /** The byte order of the deeper PCM it keeps from a hi-res source; null where it always writes its own encoder's. */
  deepPcm: "le" | "be" | null;
  /** The only sample rate it holds, or null for any. */
  soundRate: number | null;
  /** Sound written as a bare stream, which readers know only by a run of frames: a short sound is padded. */
  bareStream: boolean;
  /** The sound codecs (as the probe names them, of those measured: `copyMeasuredSound`) it takes copied. */
  copiesSound: readonly string[];
  /** How it holds subtitle tracks: see `subtitleEncoderFor`. */
  subtitles: "matroska" | "timedText" | "webvtt" | "dvd" | "none";
  /** It keeps every sound track of the source; the others keep the first. */
  everyAudioTrack: boolean;
  /** It keeps a source's attached files (the fonts of styled subtitles). */
  attachments: boolean;
  /** Its files keep chapters, as they read back. */
  chapters: boolean;
  /** It keeps a song's cover picture (of the codecs in `coverCodecs`). */
  cover: boolean;
  /** It keeps the transparency layer of a VP9 picture. */
  alpha: boolean;
  /** Its index is moved to the front (and HEVC is tagged hvc1, as Apple's players want). */
  faststart: boolean;
  /** A copied picture starts exactly where a trim starts (its edit list hides the frames from the keyframe before). */
  exactCopyStart: boolean;
  /** The frame rates it can be written at, as [numerator, denominator], slowest first; null for any. */
  frameRates: ReadonlyArray<readonly [number, number]> | null;
  /** Its packets add so much that no bitrate lands a file on a size asked for (the MPEG transport stream). */
  packetOverhead: boolean;
}

const allCodecs = ["auto", "h264", "hevc", "vp9", "av1", "prores", "ffv1", "copy"] as const;
const mp4Codecs = ["auto", "h264", "hevc", "av1", "copy"] as const;
const autoOrCopy = ["auto", "copy"] as const;
const fourModern = ["h264", "hevc", "vp9", "av1"] as const;
// Sound codecs, as the probe names them, whose copy into each container was
// tried; others are not refused.
export const copyMeasuredSound: ReadonlySet<string> = new Set([
  "aac", "mp3", "opus", "vorbis", "flac", "ac3", "eac3", "mp2", "pcm_s16le", "alac", "wmav2", "dts",
]);
const movieSound = ["aac", "mp3", "vorbis", "flac", "ac3", "eac3", "mp2", "pcm_s16le", "wmav2", "dts"] as const;
const transportSound = ["aac", "mp3", "opus", "ac3", "eac3", "mp2", "dts"] as const;
const programSound = ["mp3", "mp2", "ac3", "dts"] as const;
// The frame rates an MXF file can be written at that its MPEG-2 video can
// also have. The muxer refuses to start on any other rate, a source's own 10
// or 12.5 fps among them.
const mxfFrameRates: ReadonlyArray<readonly [number, number]> = [
  [24000, 1001], [24, 1], [25, 1], [30000, 1001], [30, 1], [50, 1], [60000, 1001], [60, 1],
];

// What every film, every animation and every sound file shares; the rows
// below name the rest.
const film = { kind: "video", bareStream: false, deepPcm: null, cover: false } as const;
const animation = {
  kind: "animation", codec: null, offers: ["auto"], holds: [], audio: null, sound: "lossy", deepPcm: null, soundRate: null,
  bareStream: false, copiesSound: [], subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
  cover: false, alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
} as const;
const soundFile = {
  kind: "audio", codec: null, offers: autoOrCopy, holds: [], soundRate: null, copiesSound: [], subtitles: "none",
  everyAudioTrack: false, attachments: false, alpha: false, faststart: false, exactCopyStart: false, frameRates: null,
  packetOverhead: false,
} as const;
const lossy = { sound: "lossy", deepPcm: null, bareStream: false } as const;
const plain = { chapters: false, cover: false } as const;

// The writable video and sound containers, in the order the panels list them.
const containerRows = {
  mp4: {
    ...film, codec: "h264", offers: mp4Codecs, holds: fourModern, audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: ["aac", "mp3", "opus", "vorbis", "ac3", "eac3", "mp2", "alac", "dts"], subtitles: "timedText",
    everyAudioTrack: false, attachments: false, chapters: true, alpha: false, faststart: true, exactCopyStart: true,
    frameRates: null, packetOverhead: false,
  },
  mkv: {
    ...film, codec: "h264", offers: allCodecs, holds: [...fourModern, "prores", "ffv1"], audio: "aac", sound: "lossy",
    soundRate: null, copiesSound: [...copyMeasuredSound], subtitles: "matroska", everyAudioTrack: true, attachments: true,
    chapters: true, alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  webm: {
    ...film, codec: "vp9", offers: ["auto", "vp9", "av1", "copy"], holds: ["vp9", "av1"], audio: "libopus", sound: "lossy",
    soundRate: null, copiesSound: ["opus", "vorbis"], subtitles: "webvtt", everyAudioTrack: false, attachments: false,
    chapters: true, alpha: true, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  mov: {
    ...film, codec: "h264", offers: ["auto", "h264", "hevc", "prores", "copy"], holds: ["h264", "hevc", "prores", "ffv1"],
    audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: ["aac", "mp3", "vorbis", "ac3", "eac3", "mp2", "pcm_s16le", "alac", "dts"], subtitles: "timedText",
    everyAudioTrack: false, attachments: false, chapters: true, alpha: false, faststart: true, exactCopyStart: true,
    frameRates: null, packetOverhead: false,
  },
  avi: {
    ...film, codec: "mpeg4", offers: autoOrCopy, holds: ["h264", "vp9", "av1", "prores", "ffv1"], audio: "libmp3lame",
    sound: "lossy", soundRate: null, copiesSound: movieSound, subtitles: "none", everyAudioTrack: false, attachments: false,
    chapters: false, alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  wmv: {
    ...film, codec: "wmv2", offers: autoOrCopy, holds: ["h264", "vp9", "av1", "ffv1"], audio: "wmav2", sound: "lossy",
    soundRate: null, copiesSound: movieSound, subtitles: "none", everyAudioTrack: false, attachments: false, chapters: true,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  gif: { ...animation },
  apng: { ...animation },
  flv: {
    ...film, codec: "h264", offers: autoOrCopy, holds: ["h264"], audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: ["aac", "mp3"], subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  mpg: {
    ...film, codec: "mpeg2video", offers: autoOrCopy, holds: ["h264", "hevc"], audio: "mp2", sound: "lossy", soundRate: null,
    copiesSound: programSound, subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  m4v: {
    ...film, codec: "h264", offers: mp4Codecs, holds: ["h264"], audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: ["aac", "ac3", "alac"], subtitles: "timedText", everyAudioTrack: false, attachments: false, chapters: true,
    alpha: false, faststart: true, exactCopyStart: true, frameRates: null, packetOverhead: false,
  },
  "3gp": {
    ...film, codec: "h264", offers: autoOrCopy, holds: ["h264"], audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: ["aac"], subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: true, frameRates: null, packetOverhead: false,
  },
  "3g2": {
    ...film, codec: "h264", offers: autoOrCopy, holds: ["h264"], audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: ["aac"], subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: true, frameRates: null, packetOverhead: false,
  },
  ts: {
    ...film, codec: "h264", offers: autoOrCopy, holds: ["h264", "hevc"], audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: transportSound, subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: true,
  },
  mts: {
    ...film, codec: "h264", offers: autoOrCopy, holds: ["h264", "hevc"], audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: transportSound, subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: true,
  },
  m2ts: {
    ...film, codec: "h264", offers: autoOrCopy, holds: ["h264", "hevc"], audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: transportSound, subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: true,
  },
  ogv: {
    ...film, codec: "libtheora", offers: autoOrCopy, holds: [], audio: "libvorbis", sound: "lossy", soundRate: null,
    copiesSound: ["opus", "vorbis", "flac"], subtitles: "none", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  mxf: {
    ...film, codec: "mpeg2video", offers: autoOrCopy, holds: ["h264"], audio: "pcm_s16le", sound: "uncompressed",
    soundRate: 48000, copiesSound: ["pcm_s16le"], subtitles: "none", everyAudioTrack: false, attachments: false,
    chapters: false, alpha: false, faststart: false, exactCopyStart: false, frameRates: mxfFrameRates, packetOverhead: false,
  },
  vob: {
    ...film, codec: "mpeg2video", offers: autoOrCopy, holds: ["h264", "hevc"], audio: "ac3", sound: "lossy", soundRate: null,
    copiesSound: programSound, subtitles: "dvd", everyAudioTrack: false, attachments: false, chapters: false,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  asf: {
    ...film, codec: "wmv2", offers: autoOrCopy, holds: ["h264", "vp9", "av1", "ffv1"], audio: "wmav2", sound: "lossy",
    soundRate: null, copiesSound: movieSound, subtitles: "none", everyAudioTrack: false, attachments: false, chapters: true,
    alpha: false, faststart: false, exactCopyStart: false, frameRates: null, packetOverhead: false,
  },
  f4v: {
    ...film, codec: "h264", offers: autoOrCopy, holds: ["h264"], audio: "aac", sound: "lossy", soundRate: null,
    copiesSound: ["aac", "mp3"], subtitles: "none", everyAudioTrack: false, attachments: false, chapters: true,
    alpha: false, faststart: false, exactCopyStart: true, frameRates: null, packetOverhead: false,
  },

  mp3: { ...soundFile, ...lossy, audio: "libmp3lame", chapters: true, cover: true },
  wav: { ...soundFile, audio: "pcm_s16le", sound: "uncompressed", deepPcm: "le", bareStream: false, ...plain },
  flac: { ...soundFile, audio: "flac", sound: "lossless", deepPcm: null, bareStream: false, chapters: false, cover: true },
  ogg: { ...soundFile, ...lossy, audio: "libvorbis", ...plain },
  opus: { ...soundFile, ...lossy, audio: "libopus", chapters: true, cover: false },
  aac: { ...soundFile, ...lossy, audio: "aac", ...plain },
  m4a: { ...soundFile, ...lossy, audio: "aac", chapters: true, cover: true },
  wma: { ...soundFile, ...lossy, audio: "wmav2", chapters: true, cover: false },
  ac3: { ...soundFile, audio: "ac3", sound: "lossy", deepPcm: null, bareStream: true, ...plain },
  eac3: { ...soundFile, audio: "eac3", sound: "lossy", deepPcm: null, bareStream: true, ...plain },
  dts: { ...soundFile, audio: "dca", sound: "lossy", deepPcm: null, bareStream: true, ...plain },
  aiff: { ...soundFile, audio: "pcm_s16be", sound: "uncompressed", deepPcm: "be", bareStream: false, chapters: false, cover: true },
  mp2: { ...soundFile, ...lossy, audio: "mp2", ...plain },
  wv: { ...soundFile, audio: "wavpack", sound: "lossless", deepPcm: null, bareStream: false, ...plain },
  tta: { ...soundFile, audio: "tta", sound: "lossless", deepPcm: null, bareStream: false, ...plain },
  caf: { ...soundFile, audio: "alac", sound: "lossless", deepPcm: null, bareStream: false, ...plain },
  au: { ...soundFile, audio: "pcm_s16be", sound: "uncompressed", deepPcm: "be", bareStream: false, ...plain },
  w64: { ...soundFile, audio: "pcm_s16le", sound: "uncompressed", deepPcm: "le", bareStream: false, ...plain },
  oga: { ...soundFile, ...lossy, audio: "libvorbis", ...plain },
  mka: { ...soundFile, ...lossy, audio: "libopus", chapters: true, cover: false },
  spx: { ...soundFile, ...lossy, audio: "libspeex", ...plain },
} satisfies Record<string, ContainerFacts>;

export type Container = keyof typeof containerRows;
/** One row of facts per container written; a new container is a new row. */
export const containerFacts: Readonly<Record<Container, ContainerFacts>> = containerRows;

export type PictureFormat =
  | "jpg" | "png" | "webp" | "avif" | "jxl" | "tiff" | "bmp" | "ico" | "jp2" | "qoi" | "tga" | "ppm" | "pcx" | "sgi";

/** What the planning needs to know of one picture format it writes (its encoder's options are in args.ts). */
export interface PictureFacts {
  /** The quality setting steers its (lossy) encoder; the others are written losslessly. */
  quality: boolean;
  /** It keeps transparency; in the others a transparent picture is laid on white. */
  alpha: boolean;
  /** The metadata step writes a photo's EXIF, XMP and IPTC into it. */
  metadata: boolean;
  /** The longest side it holds whatever the setting says (an icon's 256); null: the setting decides. */
  sideLimit: number | null;
  /**
   * The largest picture its encoder or its readers take, as [width, height,
   * pixels]: libwebp refuses a side over 16,383; AVIF beyond AV1's largest
   * level (16384 × 8704, 35,651,584 pixels) is written but readers refuse it.
   */
  bounds: readonly [number, number, number] | null;
}

// The writable picture formats, in the order the panels list them.
export const pictureFacts: Readonly<Record<PictureFormat, PictureFacts>> = {
  jpg: { quality: true, alpha: false, metadata: true, sideLimit: null, bounds: null },
  png: { quality: false, alpha: true, metadata: true, sideLimit: null, bounds: null },
  webp: { quality: true, alpha: true, metadata: true, sideLimit: null, bounds: [16383, 16383, Infinity] },
  avif: { quality: true, alpha: false, metadata: false, sideLimit: null, bounds: [16384, 8704, 35651584] },
  jxl: { quality: true, alpha: true, metadata: false, sideLimit: null, bounds: null },
  tiff: { quality: false, alpha: true, metadata: true, sideLimit: null, bounds: null },
  bmp: { quality: false, alpha: true, metadata: false, sideLimit: null, bounds: null },
  ico: { quality: false, alpha: true, metadata: false, sideLimit: 256, bounds: null },
  jp2: { quality: false, alpha: false, metadata: true, sideLimit: null, bounds: null },
  qoi: { quality: false, alpha: true, metadata: false, sideLimit: null, bounds: null },
  tga: { quality: false, alpha: true, metadata: false, sideLimit: null, bounds: null },
  ppm: { quality: false, alpha: false, metadata: false, sideLimit: null, bounds: null },
  pcx: { quality: false, alpha: false, metadata: false, sideLimit: null, bounds: null },
  sgi: { quality: false, alpha: true, metadata: false, sideLimit: null, bounds: null },
};

const containerList = Object.keys(containerFacts) as Container[];

export function isContainer(ext: string): ext is Container {
  return Object.hasOwn(containerFacts, ext);
}

export function isPictureFormat(ext: string): ext is PictureFormat {
  return Object.hasOwn(pictureFacts, ext);
}

/** The facts of a container, or null for any other text (a picture format, "same"). */
export function factsOf(ext: string): ContainerFacts | null {
  return isContainer(ext) ? containerFacts[ext] : null;
}

export function pictureFactsOf(ext: string): PictureFacts | null {
  return isPictureFormat(ext) ? pictureFacts[ext] : null;
}

export const videoFormats: readonly string[] = containerList.filter((c) => containerFacts[c].kind !== "audio");
export const audioFormats: readonly string[] = containerList.filter((c) => containerFacts[c].kind === "audio");
export const imageFormats: readonly string[] = Object.keys(pictureFacts);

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

// Lookups over the rows, for any text: a text that is not a container (a
// picture format, "same", an unknown extension) has none of its facts.

/** Containers whose sound is lossless or uncompressed: no audio bitrate is set for them. */
export const losslessAudio: ReadonlySet<string> = new Set(containerList.filter((c) => containerFacts[c].sound !== "lossy"));
/** Codecs that are given the 4:2:0 pixel format. */
export const yuv420Codecs: ReadonlySet<string> = new Set(["h264", "hevc", "vp9", "av1"]);
export const faststartFormats: ReadonlySet<string> = new Set(containerList.filter((c) => containerFacts[c].faststart));
export const fallbackFormats: Readonly<Record<Kind, string>> = { video: "mp4", audio: "mp3", image: "jpg" };
/** Sources (not targets) that the compress target "smaller" turns into mp3: lossless and uncompressed sound. */
export const compressToMp3: ReadonlySet<string> = new Set([
  "wav", "aiff", "au", "w64", "flac", "wv", "tta", "caf", "alac", "aifc", "dsf", "dff", "ape",
]);
export const coverFormats: ReadonlySet<string> = new Set(containerList.filter((c) => containerFacts[c].cover));
/** The picture codecs a cover is copied in; other covers are left out. */
export const coverCodecs: ReadonlySet<string> = new Set(["mjpeg", "png"]);
export const metadataImageFormats: ReadonlySet<string> = new Set(
  (Object.keys(pictureFacts) as PictureFormat[]).filter((f) => pictureFacts[f].metadata),
);

const videoSet = new Set(videoFormats);
const audioSet = new Set(audioFormats);
const imageSet = new Set(imageFormats);
const extraVideo = new Set(readableExtras.video);
const extraAudio = new Set(readableExtras.audio);
const extraImage = new Set(readableExtras.image);

/** The codec of the choice "auto"; H.264, every film's first choice, where the format takes no codec choice. */
export function defaultVideoCodec(ext: string): string {
  return factsOf(ext)?.codec ?? "h264";
}

/** The sound encoder of a container; AAC where the format writes no sound of its own. */
export function audioEncoderFor(ext: string): string {
  return factsOf(ext)?.audio ?? "aac";
}

/** The codec choices the advanced panel lists for a container; a format without a row takes auto and copy. */
export function containerCodecChoices(ext: string): readonly VideoCodecChoice[] {
  return factsOf(ext)?.offers ?? ["auto", "copy"];
}

export function isAnimation(ext: string): boolean {
  return factsOf(ext)?.kind === "animation";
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

// Codecs whose output size no quality or bitrate setting steers: a copy keeps
// the source's, ProRes and FFV1 write what the picture needs.
const fixedSizeCodecs: ReadonlySet<string> = new Set(["copy", "prores", "ffv1"]);

/** Whether the quality or size settings steer a video codec's output. */
export function sizeIsSteered(codec: string): boolean {
  return !fixedSizeCodecs.has(codec);
}

/** Whether the image quality setting applies to a picture format choice; "same" may keep a format that takes one. */
export function takesPictureQuality(format: string): boolean {
  return format === "same" || (pictureFactsOf(format)?.quality ?? false);
}

/** The longest side a picture is written at: the format's own limit, else the setting's (0 = keep). */
export function pictureSideLimit(ext: string, maxSide: number): number {
  return pictureFactsOf(ext)?.sideLimit ?? maxSide;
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

/**
 * Whether a container can hold a video codec: copy and each container's own
 * default always fit, and a format that takes no codec choice (an animation,
 * sound, a picture) refuses none, since no codec choice is encoded into it.
 */
export function videoCodecFits(codec: string, container: string): boolean {
  const facts = factsOf(container);
  if (facts === null || facts.codec === null) return true;
  return !(chosenCodecs as ReadonlySet<string>).has(codec) || (facts.holds as readonly string[]).includes(codec);
}

const chosenCodecs: ReadonlySet<ChosenVideoCodec> = new Set(["h264", "hevc", "vp9", "av1", "prores", "ffv1"]);

/** Whether a frame rate of the panel's (0 = keep) can be written into a container. */
export function frameRateFits(container: string, fps: number): boolean {
  const rates = factsOf(container)?.frameRates ?? null;
  return fps === 0 || rates === null || rates.some(([n, d]) => n / d === fps);
}

const sameRate = (a: number, b: number) => Math.abs(a - b) <= b * 5e-4;

/**
 * The rate a source of `sourceFps` frames per second is written at in a
 * container that takes only some rates, or null when its own rate is kept
 * (or unknown). The slowest allowed rate that repeats every frame equally
 * often wins (10 fps becomes 30, 12.5 becomes 25); else the slowest allowed
 * rate above the source's, at most the fastest allowed.
 */
export function containerFrameRate(container: string, sourceFps: number | undefined): readonly [number, number] | null {
  const rates = factsOf(container)?.frameRates ?? null;
  if (rates === null || !(typeof sourceFps === "number" && sourceFps > 0)) return null;
  const value = ([n, d]: readonly [number, number]) => n / d;
  // A rate that differs only in how it is written (2997/125 for 24000/1001) is still refused.
  if (rates.some((r) => Math.abs(value(r) - sourceFps) < 1e-9)) return null;
  const multiple = rates.find((r) => {
    const times = value(r) / sourceFps;
    return times >= 1 - 5e-4 && sameRate(times, Math.round(times));
  });
  return multiple ?? rates.find((r) => value(r) > sourceFps) ?? rates[rates.length - 1];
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
  switch (factsOf(container)?.subtitles ?? "none") {
    case "matroska":
      return matroskaSubtitles.has(codec) ? "copy" : textSubtitles.has(codec) ? "subrip" : null;
    case "timedText":
      return textSubtitles.has(codec) ? "mov_text" : null;
    case "webvtt":
      return codec === "webvtt" ? "copy" : textSubtitles.has(codec) ? "webvtt" : null;
    case "dvd":
      return codec === "dvd_subtitle" ? "copy" : null;
    case "none":
      return null;
  }
}

/** Containers that take a source's attached files (the fonts of styled subtitles). */
export function keepsAttachments(container: string): boolean {
  return factsOf(container)?.attachments ?? false;
}

export function keepsChapters(container: string): boolean {
  return factsOf(container)?.chapters ?? false;
}

export function copyStartsExactly(container: string): boolean {
  return factsOf(container)?.exactCopyStart ?? false;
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
  const order = factsOf(container)?.deepPcm ?? null;
  if (order === null) return null;
  const sample = depth.float ? `f${depth.bits}` : `s${depth.bits}`;
  return `pcm_${sample}${order}`;
}

/** Bits per sample of a sound, and whether they are floating point. */
export interface SoundDepth {
  bits: number;
  float: boolean;
}

export function pictureBoundsFor(ext: string): readonly [number, number, number] | null {
  return pictureFactsOf(ext)?.bounds ?? null;
}

/** Containers that keep every audio track of the source; the others keep the first. */
export function keepsEveryAudioTrack(container: string): boolean {
  return factsOf(container)?.everyAudioTrack ?? false;
}

// Codecs whose encoders refuse a picture with an odd width or height (4:2:0
// chroma, or macroblock pairs for wmv2); the hardware H.264 and H.265 encoders
// count as their codec.
const evenSizeCodecs: ReadonlySet<string> = new Set(["h264", "hevc", "av1", "wmv2"]);

export function needsEvenSize(codec: string): boolean {
  return evenSizeCodecs.has(codec);
}

/** Whether a container can take a source's sound codec unchanged. */
export function soundCopyFits(codec: string, container: string): boolean {
  if (!copyMeasuredSound.has(codec)) return true;
  return factsOf(container)?.copiesSound.includes(codec) ?? false;
}

// Where a bitrate for a size asked for lands at or under that size (within 3 %)
// on clean and noisy pictures, with and without sound: only libx264 holds its
// bitrate so, and the MPEG transport stream's packet overhead pushes even it
// over. Every other encoder's size is an estimate.
const sizeHoldingEncoders: ReadonlySet<string> = new Set(["libx264"]);

// Sound encoders measured to write well over the bitrate asked of them
// (wmav2: about 7.5 % over), so a size budget cannot be promised for them.
const overshootingAudioEncoders: ReadonlySet<string> = new Set(["wmav2"]);

export function audioSizeIsHeld(encoder: string): boolean {
  return !overshootingAudioEncoders.has(encoder);
}

export function sizeIsHeld(encoder: string, container: string): boolean {
  return sizeHoldingEncoders.has(encoder) && !(factsOf(container)?.packetOverhead ?? false);
}
