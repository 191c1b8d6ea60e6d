// What each file will become, shown before anything runs: name, rows, size
// estimate, or the reason it cannot be converted. Uses the same decisions as
// the argument builder, so what is shown is what runs.

import { markForTranslation, translate } from "../shell/i18n";
import {
  containerFrameRate,
  factsOf,
  frameRateFits,
  isAnimation,
  isAudioFormat,
  isImageFormat,
  isVideoFormat,
  keepsChapters,
  losslessAudio,
  metadataImageFormats,
  sizeIsSteered,
  undecodablePicture,
  audioSizeIsHeld,
  sizeIsHeld,
  soundCopyFits,
  videoCodecFits,
} from "./catalogue";
import {
  animationSides,
  decide,
  hasAlpha,
  hasPicture,
  hasSound,
  keepsCover,
  paddedSoundSeconds,
  pcmBits,
  scaledDimensions,
  sizeRateAudioKbps,
  squareSides,
  targetFormats,
  targetOf,
  flattensAlpha,
  videoDecision,
  videoSoundFor,
  type Decision,
  type SourceSound,
  type WrittenSound,
} from "./decision";
import { finiteOr, videoFloorBinds, videoKbpsFor } from "./maths";
import { lastComponent, parentFolder, pathComponents } from "./paths";
import { formatTime } from "./settings";
import type { FailureValue } from "./failureText";
import type { FormatChoices, HardwareEncoders, Kind, OutputPlan, Plan, PlannedResult, ProbeInfo, Refusal, ResultRow, SizeEstimate } from "./types";

export { targetFormats };

export const codecNames: ReadonlyMap<string, string> = new Map([
  ["h264", "H.264"],
  ["hevc", "H.265 (HEVC)"],
  ["vp9", "VP9"],
  ["av1", "AV1"],
  ["prores", "Apple ProRes"],
  ["ffv1", "FFV1"],
  ["copy", markForTranslation("unchanged (copied)")],
  ["mpeg4", "MPEG-4 Part 2"],
  ["mpeg2video", "MPEG-2"],
  ["wmv2", "Windows Media Video"],
  ["libtheora", "Theora"],
  ["wavpack", markForTranslation("WavPack (lossless)")],
  ["tta", markForTranslation("TTA (lossless)")],
  ["libspeex", "Speex"],
  ["libmp3lame", "MP3"],
  ["pcm_s16le", markForTranslation("PCM (uncompressed)")],
  ["pcm_s16be", markForTranslation("PCM (uncompressed)")],
  // the deeper PCM a hi-res or float source keeps
  ...["s24", "s32", "f32", "f64"].flatMap((depth) => ["le", "be"].map((order) => [`pcm_${depth}${order}`, "PCM (uncompressed)"] as [string, string])),
  ["flac", markForTranslation("FLAC (lossless)")],
  ["libvorbis", "Vorbis"],
  ["libopus", "Opus"],
  ["aac", "AAC"],
  ["alac", "Apple Lossless"],
  ["wmav2", "Windows Media Audio"],
  ["ac3", "Dolby Digital (AC-3)"],
  ["eac3", "Dolby Digital Plus"],
  ["dca", "DTS"],
  ["mp2", "MP2"],
]);

export const hardwareFamilies: ReadonlyMap<string, string> = new Map([
  ["videotoolbox", "Apple VideoToolbox"],
  ["nvenc", "NVIDIA NVENC"],
  ["qsv", "Intel Quick Sync"],
  ["amf", "AMD AMF"],
]);

export const baseVideoKbps = 4500;
const basePixels = 2073600;
const pixelExponent = 0.75;
const crfStep = 6;
export const codecFactors: ReadonlyMap<string, number> = new Map([
  ["h264", 1],
  ["hevc", 0.6],
  ["vp9", 0.65],
  ["av1", 0.5],
  ["mpeg4", 1.8],
  ["mpeg2video", 2.5],
  ["wmv2", 2],
  ["libtheora", 1.6],
  ["prores", 32],
  ["ffv1", 25],
]);
const otherCodecFactor = 1.5;
const hardwareFactor = 1.25;
const copiedAudioKbps = 128;
const losslessInVideoKbps = 1411;
const floorKbps = 100;
const bytesPerKbpsSecond = 125;
const mebibyte = 1048576;

export function losslessAudioKbps(ext: string): number {
  return uncompressed(ext) ? 1411 : 850;
}

function uncompressed(ext: string): boolean {
  return factsOf(ext)?.sound === "uncompressed";
}

const notInSource = markForTranslation("none in the source");

const labels = {
  format: markForTranslation("Format"),
  part: markForTranslation("Part"),
  picture: markForTranslation("Picture"),
  video: markForTranslation("Video"),
  audio: markForTranslation("Audio"),
  animation: markForTranslation("Animation"),
  subtitles: markForTranslation("Subtitles"),
};

// What the rows say of tracks beyond the first picture and sound; message ids.
const trackTexts = {
  coverOnly: markForTranslation("only a cover picture, left out"),
  audioTracks: markForTranslation("{n} tracks"),
  firstAudioTrack: markForTranslation("first of {n} tracks, the others left out"),
  oneKept: markForTranslation("1 track kept"),
  kept: markForTranslation("{n} tracks kept"),
  oneLeftOut: markForTranslation("1 track left out"),
  leftOut: markForTranslation("{n} tracks left out"),
};

// Reasons added for plans the engine cannot finish; message ids.
export const refusalTexts = {
  image: markForTranslation("An image can't become {format}. Pick an image format for images."),
  audio: markForTranslation("A sound file can't become {format}. Pick an audio format for audio files."),
  emptyPart: markForTranslation("The part to keep is empty. Check its start and end."),
  codec: markForTranslation("{format} can't hold {codec} video. Pick another codec."),
  frameRate: markForTranslation("{format} can't be made at {fps} fps. Pick another frame rate."),
  noSound: markForTranslation("The file has no sound to keep. Pick a video format."),
  noPicture: markForTranslation("The file has no picture to keep. Pick a video or audio format."),
  soundCopy: markForTranslation("{format} can't hold {codec} sound. Pick another sound setting."),
  copyFrameRate: markForTranslation("{format} can't hold video at {fps} fps unchanged. Pick another video codec."),
  animatedWebp: markForTranslation("This is an animated WebP picture, which FFmpeg can't read. Save it as a GIF or a still picture first."),
  unreadablePicture: markForTranslation("FFmpeg can't read {format} pictures. Export the picture as JPEG or PNG first, then add that file."),
  compressedPsd: markForTranslation("FFmpeg can't read this compressed Photoshop picture. Save it as PNG, or as PSD without compression, first."),
};

// Pieces of the rows on what a target keeps, pads or bounds; message ids.
const keptTexts = {
  chapters: markForTranslation("Chapters"),
  attachments: markForTranslation("Attached files"),
  kept: markForTranslation("{n} kept"),
  leftOut: markForTranslation("left out: {format} can't hold them"),
  transparency: markForTranslation("transparency kept"),
  bounded: markForTranslation("the largest size {format} can hold"),
  padded: markForTranslation("padded with silence to {length}"),
  depth: markForTranslation("{n}-bit"),
  floatDepth: markForTranslation("{n}-bit float"),
  copyReencoded: markForTranslation("encoded, since a copy would start at the keyframe before the trim"),
};

const onWhiteText = markForTranslation("transparent areas on white");
// A photo's date, camera and place, where the target format has no room for them.
const metadataLeftOutText = markForTranslation("metadata left out");
const coverLeftOutText = markForTranslation("cover left out");

const channelTexts = {
  mono: markForTranslation("mono"),
  stereo: markForTranslation("stereo"),
  count: markForTranslation("{n} channels"),
};

function channelsText(channels: number, layout: string): string {
  if (channels === 1) return translate(channelTexts.mono);
  if (channels === 2) return translate(channelTexts.stereo);
  return layout !== "" && !layout.includes("channels") ? layout : translate(channelTexts.count, { n: channels });
}

function kiloHertz(rate: number): string {
  return String(Math.round(rate / 100) / 10);
}

/** How the written sound differs from the source's: channels and sample rate, each "from → to". */
function soundChanges(source: SourceSound | null, written: WrittenSound): string[] {
  if (!source) return [];
  const pieces: string[] = [];
  if (source.channels > 0 && written.channels > 0 && written.channels !== source.channels) {
    pieces.push(`${channelsText(source.channels, source.layout)} → ${channelsText(written.channels, written.layout)}`);
  }
  if (source.rate > 0 && written.rate > 0 && written.rate !== source.rate) {
    pieces.push(`${kiloHertz(source.rate)} → ${kiloHertz(written.rate)} kHz`);
  }
  return pieces;
}

// Display names of sound codecs as the probe names them, where they differ from the encoder's.
const probedSoundEncoders: ReadonlyMap<string, string> = new Map([
  ["mp3", "libmp3lame"],
  ["vorbis", "libvorbis"],
  ["opus", "libopus"],
  ["dts", "dca"],
  ["speex", "libspeex"],
]);

function soundCodecName(codec: string): FailureValue {
  const name = codecNames.get(probedSoundEncoders.get(codec) ?? codec);
  return name === undefined ? codec.toUpperCase() : { text: name };
}

export function kindLabel(extension: string): string {
  if (isVideoFormat(extension)) return markForTranslation("{format} video");
  if (isAudioFormat(extension)) return markForTranslation("{format} audio");
  if (isImageFormat(extension)) return markForTranslation("{format} image");
  return markForTranslation("{format} file");
}

function size(value: unknown): number {
  return Math.max(0, finiteOr(value, 0));
}

export function outputDimensions(probe: ProbeInfo, maxHeight: number): [number, number] {
  return scaledDimensions(probe, maxHeight);
}

function refuse(reason: string, values: Record<string, FailureValue>): Refusal {
  return { reason: { id: reason, values } };
}

/** Refusals that follow from the target's kind alone. */
function kindRefusal(kind: Kind, c: string): Refusal | null {
  if (kind === "image" && !isImageFormat(c)) return refuse(refusalTexts.image, { format: c.toUpperCase() });
  if (kind === "audio" && !isAudioFormat(c)) return refuse(refusalTexts.audio, { format: c.toUpperCase() });
  return null;
}

/** Refusals of plans that would start a run ending in an empty file, a hang or a muxer error. */
function planRefusal(kind: Kind, from: string, c: string, plan: Plan, probe: ProbeInfo | null): Refusal | null {
  const duration = size(probe?.duration);
  if (isAnimatedWebp(probe)) return refuse(refusalTexts.animatedWebp, {});
  if (kind === "image") {
    const unreadable = undecodablePicture(from, probe);
    if (unreadable === "format") return refuse(refusalTexts.unreadablePicture, { format: from.toUpperCase() });
    if (unreadable === "compressedPsd") return refuse(refusalTexts.compressedPsd, {});
  }
  if (kind !== "image") {
    const { trimStart, trimEnd } = plan;
    const endsBeforeStart = trimEnd > 0 && trimEnd <= trimStart;
    const startsAfterEnd = duration > 0 && trimStart > 0 && trimStart >= duration;
    if (endsBeforeStart || startsAfterEnd) return refuse(refusalTexts.emptyPart, {});
    if (isAudioFormat(c) && !hasSound(probe)) return refuse(refusalTexts.noSound, {});
    const pictureTarget = isImageFormat(c) || isAnimation(c);
    if (pictureTarget && !hasPicture(probe)) return refuse(refusalTexts.noPicture, {});
    // A sound-only file into a video container keeps its sound; removing that too leaves nothing.
    if (isVideoFormat(c) && !hasPicture(probe) && plan.video.audio === "none") return refuse(refusalTexts.noPicture, {});
  }
  if (isVideoFormat(c) && !isAnimation(c)) {
    const sound = probe?.audio;
    if (videoSoundFor(plan.video, c, plan.trimStart) === "copy" && typeof sound === "string" && !soundCopyFits(sound, c)) {
      return refuse(refusalTexts.soundCopy, { format: c.toUpperCase(), codec: soundCodecName(sound) });
    }
    const video = videoDecision(c, plan, null, probe);
    if (!videoCodecFits(video.chosen, c)) {
      return refuse(refusalTexts.codec, { format: c.toUpperCase(), codec: { text: codecNames.get(video.chosen) ?? video.chosen } });
    }
    // A copied picture keeps its rate, which the container may refuse; an encoded one is given a rate it takes.
    const sourceRate = probe?.frameRate;
    const copied = video.codec === "copy";
    if (copied && hasPicture(probe) && containerFrameRate(c, sourceRate) !== null) {
      const fps = Math.round((sourceRate ?? 0) * 1000) / 1000;
      return refuse(refusalTexts.copyFrameRate, { format: c.toUpperCase(), fps });
    }
    if (!copied && !frameRateFits(c, plan.video.fps)) {
      return refuse(refusalTexts.frameRate, { format: c.toUpperCase(), fps: plan.video.fps });
    }
  }
  return null;
}

/**
 * The engine reads an animated WebP (one with an animation chunk) as a WebP
 * stream without a picture size, and then cannot decode a single frame of it.
 */
export function isAnimatedWebp(probe: ProbeInfo | null | undefined): boolean {
  return !!probe && probe.video === "webp" && size(probe.width) === 0 && size(probe.height) === 0;
}

/**
 * The target rule in short form. With the plan (and the probe, once known) it
 * also refuses what planResult refuses, so that a queue never starts those.
 */
export function checkTarget(
  from: string,
  formats: FormatChoices,
  plan?: Plan | null,
  probe?: ProbeInfo | null,
): { ext: string } | Refusal {
  const { kind, ext, target } = targetOf(from, formats, probe);
  const refusal = kindRefusal(kind, target) ?? (plan ? planRefusal(kind, from, target, plan, probe ?? null) : null);
  return refusal ?? { ext };
}

function sizeText(w: number, h: number): string {
  return `${w}×${h}`;
}

function resizeText(sw: number, sh: number, w: number, h: number, changed: boolean): string {
  return changed ? `${sizeText(sw, sh)} → ${sizeText(w, h)}` : sizeText(w, h);
}

function joined(pieces: Array<string | null | false>): string {
  return pieces.filter((p): p is string => typeof p === "string" && p !== "").join(", ");
}

function encoderName(encoder: string): string {
  return translate(codecNames.get(encoder) ?? encoder);
}

function pictureRow(d: Decision & { shape: "image" }, probe: ProbeInfo | null, plan: Plan): ResultRow {
  const { target: c, kind, picture } = d;
  let dims: string | null = null;
  let bounded: string | false = false;
  // the sides a viewer sees: upright, in square pixels
  const [sw, sh] = squareSides(probe);
  if (probe && sw > 0 && sh > 0) {
    const written = picture.written;
    const [w, h] = written.size;
    dims = resizeText(sw, sh, w, h, w !== sw || h !== sh);
    bounded = written.bounded && translate(keptTexts.bounded, { format: c.toUpperCase() });
  }
  const quality = picture.quality !== null ? translate("quality {n}", { n: picture.quality }) : translate("lossless");
  const onWhite = flattensAlpha(c, probe?.pixelFormat) && translate(onWhiteText);
  const transparency = hasAlpha(probe?.pixelFormat) && !flattensAlpha(c, probe?.pixelFormat) && probe?.alphaLayer === true && translate(keptTexts.transparency);
  const metadata = probe?.photoMetadata === true && plan.keepMetadata && !metadataImageFormats.has(c) && translate(metadataLeftOutText);
  return [labels.picture, joined([kind === "video" && translate("first frame of the video"), dims, bounded, quality, onWhite, transparency, metadata])];
}

/** The Chapters row of a source with chapters: kept, or left out by a container that cannot hold them. */
function chaptersRow(c: string, probe: ProbeInfo | null): ResultRow | null {
  const chapters = size(probe?.chapters);
  if (chapters === 0) return null;
  return [
    keptTexts.chapters,
    keepsChapters(c) ? translate(keptTexts.kept, { n: chapters }) : translate(keptTexts.leftOut, { format: c.toUpperCase() }),
  ];
}

/** The depth piece of a PCM target's Audio row, when it is not the usual 16 bits. */
function depthText(encoder: string): string | null {
  const bits = pcmBits(encoder);
  if (bits === null || bits === 16) return null;
  return translate(encoder.startsWith("pcm_f") ? keptTexts.floatDepth : keptTexts.depth, { n: bits });
}

/**
 * Bytes a second of lossless sound takes: uncompressed PCM at the rate, depth
 * and channels written; a lossless codec as a share of that. Without the
 * rate and channels, the usual CD-like rates.
 */
function losslessBytesPerSecond(c: string, encoder: string, written: WrittenSound): number {
  const pcm = uncompressed(c);
  if (written.rate > 0 && written.channels > 0) {
    const bytes = (written.rate * written.channels * (pcmBits(encoder) ?? 16)) / 8;
    return pcm ? bytes : (bytes * 850) / 1411;
  }
  return losslessAudioKbps(c) * bytesPerKbpsSecond * ((pcmBits(encoder) ?? 16) / 16);
}

function audioTarget(
  d: Decision & { shape: "audio" },
  probe: ProbeInfo | null,
  plan: Plan,
): { rows: ResultRow[]; estimate: SizeEstimate | null } {
  const { target: c, kind, seconds: f } = d;
  const { source, encoder, requested, written } = d.sound;
  const lossless = losslessAudio.has(c);
  const used = written.kbps;
  const rows: ResultRow[] = [];
  if (kind === "video") rows.push([labels.video, translate("removed, only the sound is kept")]);
  const inSource = probe?.audio ? Math.max(1, probe.audioStreams ?? 1) : 0;
  const coverLeftOut = probe?.coverArt === true && !keepsCover(c, probe) && translate(coverLeftOutText);
  const padded = paddedSoundSeconds(c, f);
  rows.push([
    labels.audio,
    joined([
      encoderName(encoder),
      depthText(encoder),
      !lossless && `${used} kbps`,
      ...soundChanges(source, written),
      audioTracksNote(1, inSource),
      coverLeftOut,
      padded !== null && translate(keptTexts.padded, { length: `${padded} s` }),
    ]),
  ]);
  const chapters = chaptersRow(c, probe);
  if (chapters) rows.push(chapters);
  let estimate: SizeEstimate | null = null;
  if (f > 0) {
    const targetMb = plan.audio.targetMb;
    // The size is met only when the budget itself set the bitrate: not clamped,
    // not capped by the source, not bent by the encoder, not lossless.
    const budget = targetMb ? Math.floor((targetMb * 8192) / f) : NaN;
    const onTarget =
      kind === "audio" && !!targetMb && !lossless && requested === budget && used === requested && audioSizeIsHeld(encoder);
    const seconds = padded ?? f;
    const perSecond = lossless ? losslessBytesPerSecond(c, encoder, written) : used * bytesPerKbpsSecond;
    estimate = { bytes: perSecond * seconds, target: onTarget };
  }
  return { rows, estimate };
}

/** The tracks piece of the Audio row: how many are written of a source with several. */
function audioTracksNote(written: number, inSource: number): string | null {
  if (written === 0 || inSource <= 1) return null;
  return written > 1 ? translate(trackTexts.audioTracks, { n: written }) : translate(trackTexts.firstAudioTrack, { n: inSource });
}

/** The Subtitles row: how many of the source's subtitle tracks are kept and left out; null without any. */
function subtitlesText(encoders: ReadonlyArray<string | null>): string | null {
  if (encoders.length === 0) return null;
  const kept = encoders.filter((e) => e !== null).length;
  const leftOut = encoders.length - kept;
  const count = (n: number, one: string, many: string) => (n === 0 ? null : n === 1 ? translate(one) : translate(many, { n }));
  return joined([count(kept, trackTexts.oneKept, trackTexts.kept), count(leftOut, trackTexts.oneLeftOut, trackTexts.leftOut)]);
}

function familyOf(encoder: string): string | null {
  if (!encoder.includes("_") || encoder.startsWith("lib")) return null;
  return hardwareFamilies.get(encoder.slice(encoder.indexOf("_") + 1)) ?? null;
}

function videoTarget(
  d: Decision & { shape: "video" },
  probe: ProbeInfo | null,
  plan: Plan,
): { rows: ResultRow[]; estimate: SizeEstimate | null } {
  const { target: c, seconds: f, tracks } = d;
  const v = plan.video;
  const { codec, encoder, copyReencoded: reencoded } = d.video;
  const { mode: soundMode, reencoded: soundReencoded, encoder: audioEncoder, source, written } = d.sound;
  const family = familyOf(encoder);
  const [w, h] = d.video.sides;
  const sw = size(probe?.width);
  const sh = size(probe?.height);
  const copy = codec === "copy";
  const picture = hasPicture(probe);
  const sound = hasSound(probe);
  const rateWritten = d.video.frameRate;

  const videoPieces = [
    copy ? translate("unchanged (copied)") : translate(codecNames.get(codec) ?? codec),
    family !== null && translate("with {encoder}", { encoder: family }),
    !copy && sh > 0 && resizeText(sw, sh, w, h, h !== sh || w !== sw),
    !copy && v.fps !== 0 && `${v.fps} fps`,
    !copy && rateWritten !== null && `${rateWritten.shown} fps`,
    d.video.alpha && translate(keptTexts.transparency),
    reencoded && translate(keptTexts.copyReencoded),
  ];
  const lossless = losslessAudio.has(c);
  const audioUsed = written.kbps;
  const audioText = !sound
    ? translate(notInSource)
    : soundMode === "none"
      ? translate("removed")
      : soundMode === "copy"
        ? translate("unchanged (copied)")
        : joined([
            encoderName(audioEncoder),
            lossless ? translate("lossless") : `${audioUsed} kbps`,
            ...soundChanges(source, written),
            soundReencoded && translate(keptTexts.copyReencoded),
          ]);
  const noPicture = probe?.coverArt === true ? translate(trackTexts.coverOnly) : translate(notInSource);
  const rows: ResultRow[] = [
    [labels.video, picture ? joined(videoPieces) : noPicture],
    [labels.audio, joined([audioText, audioTracksNote(tracks.audioTracks, tracks.sourceAudioTracks)])],
  ];
  const subtitles = subtitlesText(tracks.subtitles);
  if (subtitles !== null) rows.push([labels.subtitles, subtitles]);
  if (tracks.attachments > 0) {
    rows.push([
      keptTexts.attachments,
      tracks.attachmentsKept
        ? translate(keptTexts.kept, { n: tracks.attachments })
        : translate(keptTexts.leftOut, { format: c.toUpperCase() }),
    ]);
  }
  const chapters = chaptersRow(c, probe);
  if (chapters) rows.push(chapters);

  let estimate: SizeEstimate | null = null;
  const sourceKbps = size(probe?.kbps);
  if (f > 0 && probe) {
    const r = !sound || soundMode === "none"
      ? 0
      : soundMode === "copy" ? copiedAudioKbps : lossless ? losslessInVideoKbps : audioUsed;
    const k = picture ? d.video.sizeKbps : null;
    if (!picture) {
      // Only the sound is written.
      estimate = r > 0 && soundMode !== "copy" ? { bytes: r * bytesPerKbpsSecond * f, target: false } : null;
    } else if (k !== null) {
      // The bitrates the builder passes; the target is met only when the size
      // budget alone set them and the sound takes what the budget left for it.
      const budgetAudio = sizeRateAudioKbps(v, sound);
      const exact =
        sizeIsHeld(encoder, c) &&
        (!sound || soundMode === "none" || (soundMode === "auto" && !lossless)) &&
        r === budgetAudio &&
        k === videoKbpsFor(v.targetMb, f, budgetAudio) &&
        !videoFloorBinds(v.targetMb, f, budgetAudio);
      estimate = exact
        ? { bytes: v.targetMb * mebibyte, target: true }
        : { bytes: (k + r) * bytesPerKbpsSecond * f, target: false };
    } else if (copy) {
      estimate =
        sourceKbps > 0
          ? { bytes: (Math.max(sourceKbps - copiedAudioKbps, floorKbps) + r) * bytesPerKbpsSecond * f, target: false }
          : null;
    } else if (w > 0 && h > 0) {
      let kbps =
        baseVideoKbps *
        Math.pow((w * h) / basePixels, pixelExponent) *
        Math.pow(2, (23 - v.crf) / crfStep) *
        (codecFactors.get(codec) ?? otherCodecFactor) *
        (family !== null ? hardwareFactor : 1);
      if (sourceKbps > 0 && sizeIsSteered(codec)) kbps = Math.min(kbps, Math.max(sourceKbps - r, floorKbps));
      estimate = { bytes: (kbps + r) * bytesPerKbpsSecond * f, target: false };
    }
  }
  return { rows, estimate };
}

// Whether the output the run would name first is the source file itself: the
// name is then taken for sure, and the run writes under a free one beside it.
export function outputIsSource(path: string, outDir: string | null, fileName: string): boolean {
  const output = [...pathComponents(outDir ?? parentFolder(path)), fileName];
  const source = pathComponents(path);
  return output.length === source.length && output.every((part, i) => part === source[i]);
}

export function planResult(
  path: string,
  from: string,
  probe: ProbeInfo | null,
  plan: Plan,
  encoders: HardwareEncoders | null,
  name: string = lastComponent(path),
): OutputPlan {
  const checked = checkTarget(from, targetFormats(plan), plan, probe);
  if (!("ext" in checked)) return checked;
  const duration = size(probe?.duration);
  // Before the probe the length is unknown: no trimmed part, budget or estimate is worked out.
  const d = decide({ from, plan, encoders, probe, duration, sourceKbps: size(probe?.kbps), name, seconds: probe ? undefined : 0 });
  const { ext, target: c, kind, seconds: f } = d;

  const fileName = `${d.base}.${ext}`;
  const folder = plan.outDir === null ? null : lastComponent(plan.outDir);
  const rows: ResultRow[] = [[labels.format, translate(kindLabel(c), { format: c.toUpperCase() })]];

  if (kind !== "image" && (plan.trimStart > 0 || plan.trimEnd > 0) && duration > 0) {
    rows.push([
      labels.part,
      translate("{start} to {end} ({length})", {
        start: formatTime(plan.trimStart),
        end: formatTime(plan.trimEnd > 0 ? plan.trimEnd : duration),
        length: formatTime(f),
      }),
    ]);
  }

  let estimate: SizeEstimate | null = null;
  if (d.shape === "image") {
    rows.push(pictureRow(d, probe, plan));
  } else if (d.shape === "audio") {
    const audio = audioTarget(d, probe, plan);
    rows.push(...audio.rows);
    estimate = audio.estimate;
  } else if (d.shape === "animation") {
    const { fps, height } = d.animation;
    const [sw, sh] = squareSides(probe);
    // Pixels that are not square are made square: the sides shown are the ones a viewer sees.
    const [w, h] = animationSides(probe, plan.video);
    const sides = sw !== size(probe?.width) && resizeText(sw, sh, w, h, w !== sw || h !== sh);
    const transparency = probe?.alphaLayer === true && translate(keptTexts.transparency);
    rows.push([labels.animation, joined([translate("{fps} fps, up to {height}p, no sound", { fps, height }), sides, transparency])]);
  } else {
    const video = videoTarget(d, probe, plan);
    rows.push(...video.rows);
    estimate = video.estimate;
  }
  const result: PlannedResult = { ext, fileName, folder, rows, estimate };
  if (outputIsSource(path, plan.outDir, fileName)) result.takesSourceName = true;
  return result;
}
