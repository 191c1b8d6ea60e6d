// Shapes shared by the conversion planning modules, the engine bridge and the queue.
import type { WordedFailure } from "./failureText";

export type Kind = "video" | "audio" | "image";

/**
 * What a probe of a file tells; every number 0 and both texts null when nothing is known.
 * The picture is the first video stream that is not an attached picture (a cover).
 * The optional fields are absent when the probe did not report them; absent counts
 * as 0, false, one audio track (when there is sound) and no subtitles.
 */
export interface ProbeInfo {
  duration: number;
  size: number;
  kbps: number;
  /**
   * The picture's sides as a viewer sees them: a picture stored sideways with a
   * rotation of 90 or 270 degrees has its stored sides swapped here. The engine
   * turns such a picture upright before any filter, so sizes planned from these
   * are the sizes written.
   */
  width: number;
  height: number;
  video: string | null;
  audio: string | null;
  /** The turn the player applies to the stored picture: 0, 90, 180 or 270 degrees. */
  rotation?: number;
  /** True when the only video in the file is an attached picture: the file is sound. */
  coverArt?: boolean;
  /** How many audio streams the file holds. */
  audioStreams?: number;
  /** The codec names of the file's subtitle streams, in stream order. */
  subtitleCodecs?: string[];
  /** The picture's frames per second, 0 when unknown. */
  frameRate?: number;
  /** Channels of the first sound stream; 0 when unknown. */
  audioChannels?: number;
  /** The engine's name of that stream's channel layout ("5.1(side)"); "" when unknown. */
  audioLayout?: string;
  /** Sample rate of that stream in Hz; 0 when unknown. */
  audioSampleRate?: number;
  /**
   * The engine's pixel format of the picture ("rgba", "yuvj420p"); "" when unknown.
   * A VP8 or VP9 picture with a transparency layer counts as "yuva420p", the format it is decoded to.
   */
  pixelFormat?: string;
  /** Where the file's first stream starts, in seconds; its length counts from there. 0 when unknown. */
  startTime?: number;
  /** Seconds of the picture and of the first sound stream on their own; 0 when unknown. */
  pictureSeconds?: number;
  soundSeconds?: number;
  /** The width a stored pixel of the picture stands for, relative to its height (64/45 on a 16:9 PAL DVD); 1 when square or unknown. */
  sampleAspect?: number;
  /** True when a JPEG photo carries EXIF tags beside its pixels (date, camera, place). */
  photoMetadata?: boolean;
  /** The codec of a sound file's cover picture ("mjpeg", "png"); "" when it has none. */
  coverCodec?: string;
  /** True when a VP8 or VP9 picture carries a transparency layer, which only libvpx decodes. */
  alphaLayer?: boolean;
  /** False when the probe decoded the picture and got no frame: the engine cannot read this picture. */
  pictureDecodes?: boolean;
  /** The engine's sample format of the first sound stream ("s16", "s32", "flt"); "" when unknown. */
  audioSampleFormat?: string;
  /** Bits per sample of that stream as stored (24 for 24-bit PCM or FLAC); 0 when unknown. */
  audioBits?: number;
  /** How many chapters the file has. */
  chapters?: number;
  /** How many files (fonts, mostly) are attached to the file. */
  attachments?: number;
}

/** Hardware encoder names found usable on this computer, per codec. */
export interface HardwareEncoders {
  h264: string | null;
  hevc: string | null;
}

export type VideoCodecChoice = "auto" | "h264" | "hevc" | "vp9" | "av1" | "prores" | "ffv1" | "copy";
export type VideoRate = "quality" | "size";
export type VideoSound = "auto" | "copy" | "none";

export interface VideoBlock {
  format: string;
  codec: VideoCodecChoice;
  rate: VideoRate;
  crf: number;
  targetMb: number;
  height: number;
  fps: number;
  audio: VideoSound;
  audioKbps: number;
}

export interface AudioBlock {
  format: string;
  kbps: number;
  targetMb: number | null;
}

export interface ImageBlock {
  format: string;
  quality: number;
  maxSide: number;
}

export interface FormatChoices {
  video: string;
  audio: string;
  image: string;
}

export type Mode = "simple" | "advanced";
export type Task = "convert" | "compress";
export type CompressBy = "strength" | "size";
export type PresetName = "best" | "balanced" | "small";
export type StrengthName = "light" | "medium" | "strong";

/** The stored conversion settings. Keys a newer layout adds are carried along unread. */
export interface Settings {
  mode: Mode;
  task: Task;
  formats: FormatChoices;
  preset: PresetName;
  compressBy: CompressBy;
  strength: StrengthName;
  compressMb: number;
  video: VideoBlock;
  audio: AudioBlock;
  image: ImageBlock;
  trimStart: number;
  trimEnd: number;
  hardware: boolean;
  keepMetadata: boolean;
  outDir: string | null;
  suffix: string;
  [extra: string]: unknown;
}

/** What the settings reduce to; one plan serves the whole list. */
export interface Plan {
  trimStart: number;
  trimEnd: number;
  hardware: boolean;
  keepMetadata: boolean;
  outDir: string | null;
  suffix: string;
  video: VideoBlock;
  audio: AudioBlock;
  image: ImageBlock;
}

/** One conversion as the argument builder sees it. */
export interface ConversionJob {
  input: string;
  output: string;
  from: string;
  to: string;
  plan: Plan;
  encoders: HardwareEncoders;
  duration: number;
  sourceKbps: number;
  /** The source's probe, when known: its streams and picture size shape the list. */
  probe?: ProbeInfo | null;
}

/** [label message id, value already translated] */
export type ResultRow = [string, string];

export interface SizeEstimate {
  bytes: number;
  target: boolean;
}

export interface PlannedResult {
  ext: string;
  fileName: string;
  folder: string | null;
  // the planned name is the source file's own, so the run writes under a free name beside it
  takesSourceName?: boolean;
  rows: ResultRow[];
  estimate: SizeEstimate | null;
}

export interface Refusal {
  // kept as its message id and values, written in the current language where it is shown
  reason: WordedFailure;
}

export type OutputPlan = PlannedResult | Refusal;
