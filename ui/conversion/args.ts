// Writes the decisions of one conversion job (decision.ts) as the engine's
// argument list. Pure functions: every argument reaches the engine as one
// separate argument, never via a shell.

import { canonicalFormat, factsOf, faststartFormats, fileExtension, kindOfExtension, losslessAudio, pictureSideLimit, yuv420Codecs } from "./catalogue";
import {
  decide,
  fewAnimationFrames,
  filteredDimensions,
  flattensAlpha,
  hasPicture,
  isPortrait,
  keepsCover,
  paddedSoundSeconds,
  pictureSize,
  sampleAspectOf,
  soundDecision,
  sourceLayout,
  squareSides,
  vorbisLow,
  type Decision,
  type SoundDecision,
  type SourceSound,
  type Sides,
  type TrackPlan,
  type VideoDecision,
} from "./decision";
import { decimalText, kbpsText, roundHalfUp } from "./maths";
import type { ConversionJob, ImageBlock, ProbeInfo, VideoBlock } from "./types";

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

export function audioArgs(ext: string, mode: VideoBlock["audio"], kbps: number, source: SourceSound | null = null): string[] {
  return soundArgs(ext, soundDecision(ext, mode, kbps, source));
}

/** The sound's options: its encoder and bitrate, and what its encoder needs told. */
export function soundArgs(ext: string, sound: SoundDecision): string[] {
  if (sound.mode === "none") return ["-an"];
  if (sound.mode === "copy") return ["-c:a", "copy"];
  const { encoder, written, source } = sound;
  const list = ["-c:a", encoder];
  if (!losslessAudio.has(ext)) list.push("-b:a", kbpsText(written.kbps));
  if (encoder === "dca") list.push("-strict", "-2", "-ac", "2");
  if (encoder === "libspeex") list.push("-ar", "16000");
  if (encoder === "ac3" || encoder === "eac3" || encoder === "wmav2") list.push("-ac", "2");
  if (encoder === "libvorbis" && written.kbps < vorbisLow) list.push("-ac", "2");
  const rate = factsOf(ext)?.soundRate ?? null;
  if (rate !== null) list.push("-ar", decimalText(rate));
  // What the probe showed the encoder would refuse, or change without saying.
  if (source) {
    const src = sourceLayout(source);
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

/**
 * Picture and animation viewers ignore a stored sample aspect, so a picture
 * with wide or narrow pixels (a DVD's) is first scaled to square ones: its
 * width follows the aspect, its height stays. "" when the pixels are square.
 * The engine turns a sideways picture upright before this, turning the aspect with it.
 */
export function squarePixelsFilter(probe: Pick<ProbeInfo, "sampleAspect"> | null | undefined): string {
  return sampleAspectOf(probe) === 1 ? "" : "scale='max(1,round(iw*sar))':ih,setsar=1";
}

export function animationArgs(job: ConversionJob, { fps, height }: { fps: number; height: number }): string[] {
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

/** The filter of a resolution limit for the picture: it bounds the short side. */
export function limitFilter(limit: number, probe: Sides | null | undefined): string {
  return isPortrait(probe) ? widthFilter(limit) : heightFilter(limit);
}

/**
 * Stream choices for a source with several audio tracks or with subtitles:
 * the picture (never a cover), the sound tracks the container keeps, and
 * the subtitle tracks it can hold, each with its encoder. Other sources are
 * left to the engine's own choice of one picture and one sound.
 */
export function trackArgs(tracks: TrackPlan, probe: ProbeInfo | null | undefined): string[] {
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

/** The options of a film: its picture, its tracks and its sound, as decided. */
export function videoArgs(job: ConversionJob, video: VideoDecision, sound: SoundDecision, tracks: TrackPlan): string[] {
  const to = canonicalFormat(job.to);
  const v = job.plan.video;
  const { codec, encoder } = video;
  const trackList = trackArgs(tracks, job.probe);
  // A file with a video extension that holds only sound keeps its sound alone.
  if (!hasPicture(job.probe)) {
    return ["-vn", ...trackList, ...soundArgs(to, sound), ...(faststartFormats.has(to) ? ["-movflags", "+faststart"] : [])];
  }
  if (codec === "copy") return ["-c:v", "copy", ...trackList, ...soundArgs(to, sound)];
  const kbps = video.sizeKbps;
  const rate =
    kbps === null
      ? qualityArgs(encoder, v.crf)
      : ["-b:v", kbpsText(kbps), "-maxrate", kbpsText(roundHalfUp(kbps * 1.5)), "-bufsize", kbpsText(kbps * 2)];
  const filters: string[] = [];
  const written = video.sides;
  const scaled = job.probe ? filteredDimensions(job.probe, v.height) : written;
  if (written[0] !== scaled[0] || written[1] !== scaled[1]) filters.push(`scale=${written[0]}:${written[1]}`);
  else if (v.height !== 0) filters.push(limitFilter(v.height, job.probe));
  if (v.fps !== 0) filters.push(`fps=${decimalText(v.fps)}`);
  if (video.frameRate) filters.push(`fps=${video.frameRate.arg}`);
  const list = [...trackList, "-c:v", encoder, ...rate, ...speedArgs(encoder)];
  if (filters.length > 0) list.push("-vf", filters.join(","));
  if (yuv420Codecs.has(codec)) list.push("-pix_fmt", video.alpha ? "yuva420p" : "yuv420p");
  if (codec === "prores") list.push("-pix_fmt", "yuv422p10le");
  if (codec === "hevc" && faststartFormats.has(to)) list.push("-tag:v", "hvc1");
  list.push(...soundArgs(to, sound));
  if (faststartFormats.has(to)) list.push("-movflags", "+faststart");
  return list;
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

// An opaque white copy of the picture under the picture itself.
export const onWhiteFilter =
  "format=rgba,split[bg][fg];[bg]lutrgb=r=255:g=255:b=255:a=255[white];[white][fg]overlay=format=auto,format=rgb24";

export function imageArgs(
  ext: string,
  image: ImageBlock,
  pixelFormat = "",
  sides: readonly [number, number] = [0, 0],
  squarePixels = "",
): string[] {
  const q = image.quality;
  const side = pictureSideLimit(ext, image.maxSide);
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

// Spellings of a format that the engine cannot tell from the output name; the
// muxer is named for them.
const unnamedOutputMuxers: ReadonlyMap<string, string> = new Map([["jfif", "image2"], ["jpe", "image2"]]);

export function ffmpegArgs(original: ConversionJob): string[] {
  const job: ConversionJob = { ...original, to: canonicalFormat(original.to) };
  const decision: Decision = decide(original);
  const notImage = decision.kind !== "image";
  const eff = decision.seconds;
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
  switch (decision.shape) {
    case "audio": {
      // A song's cover goes along as the same picture, where the container holds one.
      const cover = keepsCover(job.to, job.probe)
        ? ["-map", "0:a:0", "-map", "0:v:0", "-c:v", "copy", "-disposition:v:0", "attached_pic", ...(job.to === "aiff" ? ["-write_id3v2", "1"] : [])]
        : ["-vn", "-map", "0:a:0"];
      list.push(...cover, ...soundArgs(job.to, decision.sound));
      const padded = paddedSoundSeconds(job.to, eff);
      if (padded !== null) list.push("-af", `apad=whole_dur=${decimalText(padded)}`);
      break;
    }
    case "image":
      list.push(...imageArgs(job.to, plan.image, job.probe?.pixelFormat ?? "", squareSides(job.probe), squarePixelsFilter(job.probe)));
      break;
    case "animation":
      list.push(...animationArgs(job, decision.animation));
      break;
    case "video":
      list.push(...videoArgs(job, decision.video, decision.sound, decision.tracks));
      break;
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
