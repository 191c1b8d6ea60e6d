import { describe, expect, it } from "vitest";
import { ffmpegArgs, ffprobeArgs, qualityArgs } from "./args";
import { animationSides, frameSize, keptSeconds, squareSides, targetExtension } from "./decision";
import { imageFormats, pictureFacts, type PictureFormat } from "./catalogue";
import { buildPlan, freshDefaults } from "./settings";
import type { ConversionJob, HardwareEncoders, Plan, ProbeInfo, Settings } from "./types";

const head = "-hide_banner -y -nostdin -progress pipe:1 -stats_period 1 -nostats";
const none: HardwareEncoders = { h264: null, hevc: null };

type SettingsPatch = Partial<Omit<Settings, "video" | "audio" | "image" | "formats">> & {
  video?: Partial<Settings["video"]>;
  audio?: Partial<Settings["audio"]>;
  image?: Partial<Settings["image"]>;
  formats?: Partial<Settings["formats"]>;
};

function settings(patch: SettingsPatch): Settings {
  const s = freshDefaults();
  return {
    ...s,
    ...patch,
    video: { ...s.video, ...patch.video },
    audio: { ...s.audio, ...patch.audio },
    image: { ...s.image, ...patch.image },
    formats: { ...s.formats, ...patch.formats },
  } as Settings;
}

const advanced = (patch: SettingsPatch = {}): Plan => buildPlan(settings({ mode: "advanced", ...patch }));
const simple = (patch: SettingsPatch = {}): Plan => buildPlan(settings(patch));

interface Case {
  name: string;
  input: string;
  to: string;
  plan: Plan;
  duration?: number;
  sourceKbps?: number;
  encoders?: HardwareEncoders;
  probe?: Partial<ProbeInfo>;
  expected: string; // the list between the head and the output path, blank-separated
}

function jobOf(c: Case): ConversionJob {
  const from = c.input.slice(c.input.lastIndexOf(".") + 1).toLowerCase();
  return {
    input: c.input,
    output: `/out/result.${c.to}`,
    from,
    to: c.to,
    plan: c.plan,
    encoders: c.encoders ?? none,
    duration: c.duration ?? 60,
    sourceKbps: c.sourceKbps ?? 0,
    ...(c.probe ? { probe: { duration: 60, size: 0, kbps: 0, width: 1920, height: 1080, video: "h264", audio: "aac", ...c.probe } } : {}),
  };
}

const cases: Case[] = [
  // The documented whole lists.
  {
    name: "balanced preset, mov to mp4, hardware on but none found",
    input: "/in/clip.mov", to: "mp4", plan: simple(),
    expected: "-i /in/clip.mov -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "compress to 25 MB, webm kept",
    input: "/in/clip.webm", to: "webm", duration: 120, sourceKbps: 5000,
    plan: simple({ task: "compress", compressBy: "size", compressMb: 25 }),
    expected: "-i /in/clip.webm -c:v libvpx-vp9 -b:v 1578k -maxrate 2367k -bufsize 3156k -deadline good -cpu-used 3 -row-mt 1 -pix_fmt yuv420p -c:a libopus -b:a 128k",
  },
  {
    name: "sound of a video, trims 10 to 70, metadata removed",
    input: "/in/talk.mp4", to: "mp3", duration: 600,
    plan: advanced({ video: { format: "mp3" }, trimStart: 10, trimEnd: 70, keepMetadata: false }),
    expected: "-ss 10 -t 60 -i /in/talk.mp4 -vn -map 0:a:0 -c:a libmp3lame -b:a 192k -map_metadata -1",
  },
  {
    name: "flac to mp3 at a target size",
    input: "/in/song.flac", to: "mp3", duration: 240, sourceKbps: 900,
    plan: simple({ task: "compress", compressBy: "size", compressMb: 5 }),
    expected: "-i /in/song.flac -vn -map 0:a:0 -c:a libmp3lame -b:a 170k",
  },
  {
    name: "video to GIF, fps and height left at 0",
    input: "/in/clip.mp4", to: "gif", plan: advanced({ video: { format: "gif" } }),
    expected: "-i /in/clip.mp4 -i /in/clip.mp4 -filter_complex [0:V:0]fps=12,scale=-2:'min(480,ih)':flags=lanczos,palettegen[p];[1:V:0]fps=12,scale=-2:'min(480,ih)':flags=lanczos[v];[v][p]paletteuse -loop 0 -an",
  },
  {
    name: "video to APNG at 15 fps and 360 lines",
    input: "/in/clip.mp4", to: "apng", plan: advanced({ video: { format: "apng", fps: 15, height: 360 } }),
    expected: "-i /in/clip.mp4 -vf fps=15,scale=-2:'min(360,ih)':flags=lanczos -c:v apng -plays 0 -f apng -an",
  },
  {
    name: "first frame at 5 s as JPEG, quality 85",
    input: "/in/clip.mp4", to: "jpg", plan: advanced({ video: { format: "jpg" }, trimStart: 5 }),
    expected: "-ss 5 -i /in/clip.mp4 -q:v 6 -frames:v 1 -update 1",
  },
  {
    name: "image to WebP with the small preset",
    input: "/in/photo.heic", to: "webp", plan: simple({ preset: "small", formats: { image: "webp" } }),
    expected: "-i /in/photo.heic -vf scale='min(iw,2560)':'min(ih,2560)':force_original_aspect_ratio=decrease -c:v libwebp -quality 75 -frames:v 1 -update 1",
  },
  {
    name: "hardware HEVC into mov, 1080 lines, 30 fps, sound copied",
    input: "/in/clip.mp4", to: "mov", encoders: { h264: null, hevc: "hevc_nvenc" },
    plan: advanced({ video: { format: "mov", codec: "hevc", height: 1080, fps: 30, audio: "copy" } }),
    expected: "-i /in/clip.mp4 -c:v hevc_nvenc -preset p5 -rc vbr -cq 23 -b:v 0 -vf scale=-2:'min(1080,ih)',fps=30 -pix_fmt yuv420p -tag:v hvc1 -c:a copy -movflags +faststart",
  },
  // Bodies for further targets with the balanced values.
  { name: "mp3 to wav", input: "/in/a.mp3", to: "wav", plan: simple({ formats: { audio: "wav" } }), expected: "-i /in/a.mp3 -vn -map 0:a:0 -c:a pcm_s16le" },
  { name: "mkv to ac3", input: "/in/a.mkv", to: "ac3", plan: simple({ formats: { video: "ac3" } }), expected: "-i /in/a.mkv -vn -map 0:a:0 -c:a ac3 -b:a 192k -ac 2" },
  {
    name: "m4a to dts: the encoder's 320 kbps least and stereo",
    input: "/in/a.m4a", to: "dts", plan: advanced({ audio: { format: "dts", kbps: 256 } }),
    expected: "-i /in/a.m4a -vn -map 0:a:0 -c:a dca -b:a 320k -strict -2 -ac 2",
  },
  { name: "mp4 to mxf", input: "/in/a.mp4", to: "mxf", plan: simple({ formats: { video: "mxf" } }), expected: "-i /in/a.mp4 -c:v mpeg2video -q:v 4 -c:a pcm_s16le -ar 48000" },
  { name: "mp4 to avi", input: "/in/a.mp4", to: "avi", plan: simple({ formats: { video: "avi" } }), expected: "-i /in/a.mp4 -c:v mpeg4 -q:v 4 -c:a libmp3lame -b:a 192k" },
  {
    name: "mp4 to mkv as ProRes", input: "/in/a.mp4", to: "mkv", plan: advanced({ video: { format: "mkv", codec: "prores" } }),
    expected: "-i /in/a.mp4 -c:v prores_ks -profile:v 2 -vendor apl0 -pix_fmt yuv422p10le -c:a aac -b:a 192k",
  },
  {
    name: "mp4 to mkv as FFV1 ignores the size rate", input: "/in/a.mp4", to: "mkv",
    plan: advanced({ video: { format: "mkv", codec: "ffv1", rate: "size" } }),
    expected: "-i /in/a.mp4 -c:v ffv1 -level 3 -c:a aac -b:a 192k",
  },
  {
    name: "mp4 to mkv, picture copied", input: "/in/a.mp4", to: "mkv",
    plan: advanced({ video: { format: "mkv", codec: "copy", height: 720, fps: 30, rate: "size" } }),
    expected: "-i /in/a.mp4 -c:v copy -c:a aac -b:a 192k",
  },
  // Each compress strength, and the other presets.
  {
    name: "light strength", input: "/in/a.mp4", to: "mp4", plan: simple({ task: "compress", strength: "light" }),
    expected: "-i /in/a.mp4 -c:v libx264 -preset medium -crf 25 -pix_fmt yuv420p -c:a aac -b:a 160k -movflags +faststart",
  },
  {
    name: "medium strength", input: "/in/a.mp4", to: "mp4", plan: simple({ task: "compress" }),
    expected: "-i /in/a.mp4 -c:v libx264 -preset medium -crf 28 -vf scale=-2:'min(1080,ih)' -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart",
  },
  {
    name: "strong strength into webm", input: "/in/a.webm", to: "webm", plan: simple({ task: "compress", strength: "strong" }),
    expected: "-i /in/a.webm -c:v libvpx-vp9 -crf 43 -b:v 0 -deadline good -cpu-used 3 -row-mt 1 -vf scale=-2:'min(720,ih)' -pix_fmt yuv420p -c:a libopus -b:a 96k",
  },
  {
    name: "best preset into mkv as AV1", input: "/in/a.mp4", to: "mkv",
    plan: advanced({ video: { format: "mkv", codec: "av1", crf: 19, audioKbps: 256 } }),
    expected: "-i /in/a.mp4 -c:v libsvtav1 -crf 26 -preset 8 -pix_fmt yuv420p -c:a aac -b:a 256k",
  },
  {
    name: "strong strength on a wav: mp3 at 96 kbps", input: "/in/a.wav", to: "mp3", plan: simple({ task: "compress", strength: "strong" }),
    expected: "-i /in/a.wav -vn -map 0:a:0 -c:a libmp3lame -b:a 96k",
  },
  {
    name: "strong strength on a photo", input: "/in/a.png", to: "png", plan: simple({ task: "compress", strength: "strong" }),
    expected: "-i /in/a.png -vf scale='min(iw,1920)':'min(ih,1920)':force_original_aspect_ratio=decrease -frames:v 1 -update 1",
  },
  // Target sizes.
  {
    name: "target below the sound alone gets the 100 kbps floor", input: "/in/a.mp4", to: "mp4", duration: 600,
    plan: simple({ task: "compress", compressBy: "size", compressMb: 1 }),
    expected: "-i /in/a.mp4 -c:v libx264 -b:v 100k -maxrate 150k -bufsize 200k -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart",
  },
  {
    name: "size rate without sound subtracts nothing", input: "/in/a.mp4", to: "mkv", duration: 60,
    plan: advanced({ video: { format: "mkv", rate: "size", targetMb: 25, audio: "none" } }),
    expected: "-i /in/a.mp4 -c:v libx264 -b:v 3413k -maxrate 5120k -bufsize 6826k -pix_fmt yuv420p -an",
  },
  {
    name: "size rate with an unknown length falls back to quality", input: "/in/a.mp4", to: "mp4", duration: 0,
    plan: simple({ task: "compress", compressBy: "size" }),
    expected: "-i /in/a.mp4 -c:v libx264 -preset medium -crf 28 -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart",
  },
  // Trims.
  {
    name: "trim end past a known end passes no -t", input: "/in/a.mp4", to: "mp4",
    plan: advanced({ trimStart: 10, trimEnd: 90 }),
    expected: "-ss 10 -i /in/a.mp4 -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "trim end with an unknown length still ends there", input: "/in/a.mp4", to: "mp3", duration: 0,
    plan: advanced({ video: { format: "mp3" }, trimStart: 5, trimEnd: 30.5 }),
    expected: "-ss 5 -t 25.5 -i /in/a.mp4 -vn -map 0:a:0 -c:a libmp3lame -b:a 192k",
  },
  {
    name: "trims 30 to 20 on a known length", input: "/in/a.mp4", to: "mp3",
    plan: advanced({ video: { format: "mp3" }, trimStart: 30, trimEnd: 20 }),
    expected: "-ss 30 -t 0 -i /in/a.mp4 -vn -map 0:a:0 -c:a libmp3lame -b:a 192k",
  },
  {
    name: "size rate over the trimmed part", input: "/in/a.mp4", to: "mp4", duration: 600,
    plan: advanced({ video: { rate: "size", targetMb: 10 }, trimStart: 0.0000001, trimEnd: 120 }),
    expected: "-ss 0.0000001 -t 119.9999999 -i /in/a.mp4 -c:v libx264 -b:v 490k -maxrate 735k -bufsize 980k -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    // Read only the kept part, for the palette and for the frames alike: a
    // length after the input would let the palette wait for the file's end.
    name: "a GIF of 3 s from 20 s into a clip reads those 3 s twice", input: "/in/clip.mp4", to: "gif",
    plan: advanced({ video: { format: "gif", fps: 15, height: 360 }, trimStart: 20, trimEnd: 23 }),
    expected: "-ss 20 -t 3 -i /in/clip.mp4 -ss 20 -t 3 -i /in/clip.mp4 -filter_complex [0:V:0]fps=15,scale=-2:'min(360,ih)':flags=lanczos,palettegen[p];[1:V:0]fps=15,scale=-2:'min(360,ih)':flags=lanczos[v];[v][p]paletteuse -loop 0 -an",
  },
  {
    name: "an image source ignores trims", input: "/in/a.png", to: "jpg", plan: advanced({ trimStart: 3, trimEnd: 9 }),
    expected: "-i /in/a.png -q:v 6 -frames:v 1 -update 1",
  },
  // Audio encoders inside their limits.
  { name: "ogg at 32 kbps goes stereo at 48", input: "/in/a.flac", to: "ogg", plan: advanced({ audio: { format: "ogg", targetMb: 1 } }), duration: 3600, expected: "-i /in/a.flac -vn -map 0:a:0 -c:a libvorbis -b:a 48k -ac 2" },
  { name: "ogg at 320 kbps stays at 240", input: "/in/a.flac", to: "ogg", plan: advanced({ audio: { format: "ogg", kbps: 320 } }), expected: "-i /in/a.flac -vn -map 0:a:0 -c:a libvorbis -b:a 240k" },
  { name: "ogg at 128 kbps as given", input: "/in/a.flac", to: "oga", plan: advanced({ audio: { format: "oga", kbps: 128 } }), expected: "-i /in/a.flac -vn -map 0:a:0 -c:a libvorbis -b:a 128k" },
  { name: "mp2 snaps down to a standard bitrate", input: "/in/a.wav", to: "mp2", duration: 240, plan: advanced({ audio: { format: "mp2", targetMb: 5 } }), expected: "-i /in/a.wav -vn -map 0:a:0 -c:a mp2 -b:a 160k" },
  { name: "wma mixed down to stereo", input: "/in/a.flac", to: "wma", plan: advanced({ audio: { format: "wma" } }), expected: "-i /in/a.flac -vn -map 0:a:0 -c:a wmav2 -b:a 192k -ac 2" },
  { name: "opus at most 256 kbps", input: "/in/a.flac", to: "opus", plan: advanced({ audio: { format: "opus", kbps: 320 } }), expected: "-i /in/a.flac -vn -map 0:a:0 -c:a libopus -b:a 256k" },
  { name: "speex at most 44 kbps, 16 kHz", input: "/in/a.flac", to: "spx", plan: advanced({ audio: { format: "spx" } }), expected: "-i /in/a.flac -vn -map 0:a:0 -c:a libspeex -b:a 44k -ar 16000" },
  { name: "flac is lossless: no bitrate", input: "/in/a.mp3", to: "flac", plan: advanced({ audio: { format: "flac" } }), expected: "-i /in/a.mp3 -vn -map 0:a:0 -c:a flac" },
  {
    name: "ogv with wmv-like defaults", input: "/in/a.mp4", to: "ogv", plan: simple({ formats: { video: "ogv" } }),
    expected: "-i /in/a.mp4 -c:v libtheora -q:v 4 -c:a libvorbis -b:a 192k",
  },
  {
    name: "wmv re-encodes sound as stereo WMA", input: "/in/a.mp4", to: "wmv", plan: simple({ preset: "small", formats: { video: "wmv" } }),
    expected: "-i /in/a.mp4 -c:v wmv2 -q:v 7 -vf scale=-2:'min(1080,ih)' -c:a wmav2 -b:a 128k -ac 2",
  },
  // Still images.
  { name: "png to avif", input: "/in/a.png", to: "avif", plan: simple({ formats: { image: "avif" } }), expected: "-i /in/a.png -c:v libaom-av1 -still-picture 1 -crf 13 -cpu-used 6 -frames:v 1 -update 1" },
  { name: "png to jxl", input: "/in/a.png", to: "jxl", plan: simple({ preset: "best", formats: { image: "jxl" } }), expected: "-i /in/a.png -c:v libjxl -distance 0.8 -frames:v 1 -update 1" },
  { name: "jpeg to tif keeps the spelling", input: "/in/a.jpeg", to: "tif", plan: simple({ formats: { image: "tiff" } }), expected: "-i /in/a.jpeg -compression_algo deflate -frames:v 1 -update 1" },
  { name: "ico bounded to 256", input: "/in/a.png", to: "ico", plan: simple({ formats: { image: "ico" } }), expected: "-i /in/a.png -vf scale='min(iw,256)':'min(ih,256)':force_original_aspect_ratio=decrease -frames:v 1 -update 1" },
  { name: "jp2", input: "/in/a.bmp", to: "jp2", plan: simple({ formats: { image: "jp2" } }), expected: "-i /in/a.bmp -c:v libopenjpeg -frames:v 1 -update 1" },
  {
    name: "an image named like a numbered sequence is read as itself", input: "/in/a%d.png", to: "jpg", plan: simple(),
    expected: "-f image2 -pattern_type none -i /in/a%d.png -q:v 6 -frames:v 1 -update 1",
  },
  {
    name: "a wildcard in the folder name too", input: "/in/*/a.jpg", to: "webp", plan: simple({ formats: { image: "webp" } }),
    expected: "-f image2 -pattern_type none -i /in/*/a.jpg -c:v libwebp -quality 85 -frames:v 1 -update 1",
  },
  // Hardware encoders and quality per encoder.
  {
    name: "hardware H.264 chosen", input: "/in/a.mov", to: "mp4", encoders: { h264: "h264_nvenc", hevc: "hevc_nvenc" }, plan: simple(),
    expected: "-i /in/a.mov -c:v h264_nvenc -preset p5 -rc vbr -cq 23 -b:v 0 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "hardware off uses the software encoder", input: "/in/a.mov", to: "mp4", encoders: { h264: "h264_nvenc", hevc: null },
    plan: advanced({ hardware: false }),
    expected: "-i /in/a.mov -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "VideoToolbox HEVC at a target size", input: "/in/a.mov", to: "mov", encoders: { h264: "h264_videotoolbox", hevc: "hevc_videotoolbox" },
    plan: advanced({ video: { format: "mov", codec: "hevc", rate: "size", targetMb: 10 } }), duration: 60,
    expected: "-i /in/a.mov -c:v hevc_videotoolbox -b:v 1173k -maxrate 1760k -bufsize 2346k -pix_fmt yuv420p -tag:v hvc1 -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "a hardware name of the wrong codec is not used", input: "/in/a.mov", to: "mp4", encoders: { h264: "hevc_nvenc", hevc: null }, plan: simple(),
    expected: "-i /in/a.mov -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  // Metadata and codec fit.
  {
    name: "keep-size same-format with HEVC into flv runs as H.264", input: "/in/a.flv", to: "flv",
    plan: advanced({ video: { format: "same", codec: "hevc" }, keepMetadata: false }),
    expected: "-i /in/a.flv -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -map_metadata -1",
  },
  {
    name: "a gif source with same becomes mp4", input: "/in/a.gif", to: targetExtension("same", "gif"), plan: advanced({ video: { format: "same" } }),
    expected: "-i /in/a.gif -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  // What the probe tells of the source.
  {
    name: "an odd size kept for H.264 becomes even", input: "/in/a.mkv", to: "mp4", plan: simple({ preset: "small" }), probe: { width: 333, height: 187 },
    expected: "-i /in/a.mkv -c:v libx264 -preset medium -crf 28 -vf scale=332:186 -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart",
  },
  {
    name: "an odd size stays for MPEG-4 Part 2", input: "/in/a.mkv", to: "avi", plan: advanced({ video: { format: "avi" } }), probe: { width: 187, height: 333 },
    expected: "-i /in/a.mkv -c:v mpeg4 -q:v 4 -c:a libmp3lame -b:a 192k",
  },
  {
    name: "a silent source leaves the whole size to the picture", input: "/in/a.mp4", to: "mp4", probe: { audio: null },
    plan: advanced({ video: { rate: "size", targetMb: 10 } }),
    expected: "-i /in/a.mp4 -c:v libx264 -b:v 1365k -maxrate 2048k -bufsize 2730k -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "a sound-only file into a video container keeps its sound alone", input: "/in/a.mp4", to: "mkv", probe: { video: null, width: 0, height: 0 },
    plan: advanced({ video: { format: "mkv" } }),
    expected: "-i /in/a.mp4 -vn -c:a aac -b:a 192k",
  },
  // Pictures that stand upright (the probe gives the sides as shown): a resolution limit bounds the short side.
  {
    name: "a portrait picture at 1080p is not shrunk by a 1080-line limit", input: "/in/phone.mp4", to: "mp4", plan: simple({ preset: "small" }),
    probe: { width: 1080, height: 1920 },
    expected: "-i /in/phone.mp4 -c:v libx264 -preset medium -crf 28 -vf scale='min(1080,iw)':-2 -pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart",
  },
  {
    name: "a portrait picture under a 720-line limit is 720 wide", input: "/in/phone.mp4", to: "mp4", plan: advanced({ video: { height: 720 } }),
    probe: { width: 1080, height: 1920 },
    expected: "-i /in/phone.mp4 -c:v libx264 -preset medium -crf 23 -vf scale='min(720,iw)':-2 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "an odd portrait picture gets even sides the right way up", input: "/in/phone.mp4", to: "webm", plan: advanced({ video: { format: "webm" } }),
    probe: { width: 479, height: 853 },
    expected: "-i /in/phone.mp4 -c:v libvpx-vp9 -crf 31 -b:v 0 -deadline good -cpu-used 3 -row-mt 1 -pix_fmt yuv420p -c:a libopus -b:a 192k",
  },
  {
    name: "an odd portrait picture for H.264", input: "/in/phone.mp4", to: "mp4", plan: advanced(),
    probe: { width: 479, height: 853 },
    expected: "-i /in/phone.mp4 -c:v libx264 -preset medium -crf 23 -vf scale=478:852 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  // Frame rates MXF refuses are written at a rate it takes.
  ...([[10, "fps=30"], [12.5, "fps=25"], [15, "fps=30"], [20, "fps=60"], [48, "fps=50"], [2997 / 125, "fps=24000/1001"], [90, "fps=60"]] as const).map(
    ([frameRate, filter]): Case => ({
      name: `a ${frameRate} fps source into MXF is written with ${filter}`, input: "/in/a.mp4", to: "mxf", plan: advanced({ video: { format: "mxf" } }),
      probe: { frameRate },
      expected: `-i /in/a.mp4 -c:v mpeg2video -q:v 4 -vf ${filter} -c:a pcm_s16le -ar 48000`,
    }),
  ),
  ...[24, 25, 30000 / 1001, 50, 60].map(
    (frameRate): Case => ({
      name: `a ${frameRate} fps source keeps its rate in MXF`, input: "/in/a.mp4", to: "mxf", plan: advanced({ video: { format: "mxf" } }),
      probe: { frameRate },
      expected: "-i /in/a.mp4 -c:v mpeg2video -q:v 4 -c:a pcm_s16le -ar 48000",
    }),
  ),
  {
    name: "a rate chosen for MXF is the one written", input: "/in/a.mp4", to: "mxf", plan: advanced({ video: { format: "mxf", fps: 25 } }),
    probe: { frameRate: 10 },
    expected: "-i /in/a.mp4 -c:v mpeg2video -q:v 4 -vf fps=25 -c:a pcm_s16le -ar 48000",
  },
  // A cover picture is no video.
  {
    name: "a song with its cover into MP4 keeps its sound alone", input: "/in/song.mp4", to: "mp4", plan: advanced(),
    probe: { video: "mjpeg", width: 500, height: 500, coverArt: true },
    expected: "-i /in/song.mp4 -vn -c:a aac -b:a 192k -movflags +faststart",
  },
  // Every audio and subtitle track into MKV; text subtitles into MP4 as its own timed text.
  {
    name: "MKV keeps every audio and subtitle track", input: "/in/film.mkv", to: "mkv", plan: advanced({ video: { format: "mkv" } }),
    probe: { audioStreams: 2, subtitleCodecs: ["subrip", "ass", "dvd_subtitle", "mov_text"] },
    expected: "-i /in/film.mkv -map 0:V:0 -map 0:a -map 0:s:0 -c:s:0 copy -map 0:s:1 -c:s:1 copy -map 0:s:2 -c:s:2 copy -map 0:s:3 -c:s:3 subrip " +
      "-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k",
  },
  {
    name: "MP4 takes the text subtitles as timed text and the first audio track", input: "/in/film.mkv", to: "mp4", plan: advanced(),
    probe: { audioStreams: 2, subtitleCodecs: ["subrip", "ass", "dvd_subtitle"] },
    expected: "-i /in/film.mkv -map 0:V:0 -map 0:a:0 -map 0:s:0 -c:s:0 mov_text -map 0:s:1 -c:s:1 mov_text " +
      "-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "MP4 to MP4 keeps its timed text", input: "/in/clip.mp4", to: "mp4", plan: advanced(),
    probe: { subtitleCodecs: ["mov_text"] },
    expected: "-i /in/clip.mp4 -map 0:V:0 -map 0:a:0 -map 0:s:0 -c:s:0 mov_text " +
      "-c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  {
    name: "AVI holds no subtitles: the picture and the first sound", input: "/in/film.mkv", to: "avi", plan: advanced({ video: { format: "avi" } }),
    probe: { audioStreams: 2, subtitleCodecs: ["subrip"] },
    expected: "-i /in/film.mkv -map 0:V:0 -map 0:a:0 -c:v mpeg4 -q:v 4 -c:a libmp3lame -b:a 192k",
  },
  {
    name: "sound removed, subtitles kept", input: "/in/film.mkv", to: "mkv", plan: advanced({ video: { format: "mkv", audio: "none" } }),
    probe: { audioStreams: 2, subtitleCodecs: ["ass"] },
    expected: "-i /in/film.mkv -map 0:V:0 -map 0:s:0 -c:s:0 copy -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -an",
  },
  {
    name: "a copied picture with every sound track copied", input: "/in/film.mkv", to: "mkv", plan: advanced({ video: { format: "mkv", codec: "copy", audio: "copy" } }),
    probe: { audioStreams: 3 },
    expected: "-i /in/film.mkv -c:v copy -map 0:V:0 -map 0:a -c:a copy",
  },
  {
    name: "the sound of a file with two tracks is its first", input: "/in/film.mkv", to: "mp3", plan: advanced({ video: { format: "mp3" } }),
    probe: { audioStreams: 2, subtitleCodecs: ["subrip"] },
    expected: "-i /in/film.mkv -vn -map 0:a:0 -c:a libmp3lame -b:a 192k",
  },
  // A song's cover goes along where the container holds one, as its cover.
  ...([["mp3", "libmp3lame -b:a 192k"], ["m4a", "aac -b:a 192k"], ["flac", "flac"], ["aiff", "pcm_s16be"]] as const).map(([to, sound]) => ({
    name: `a song with its cover into ${to}`, input: "/in/song.flac", to, plan: advanced({ audio: { format: to } }),
    probe: { video: null, width: 0, height: 0, coverArt: true, coverCodec: "mjpeg" },
    expected: `-i /in/song.flac -map 0:a:0 -map 0:v:0 -c:v copy -disposition:v:0 attached_pic${to === "aiff" ? " -write_id3v2 1" : ""} -c:a ${sound}`,
  })),
  {
    name: "a song with its cover into OGG, which holds none", input: "/in/song.mp3", to: "ogg", plan: advanced({ audio: { format: "ogg" } }),
    probe: { video: null, width: 0, height: 0, coverArt: true, coverCodec: "mjpeg" },
    expected: "-i /in/song.mp3 -vn -map 0:a:0 -c:a libvorbis -b:a 192k",
  },
  {
    name: "a cover in a codec the containers do not take", input: "/in/song.mp3", to: "m4a", plan: advanced({ audio: { format: "m4a" } }),
    probe: { video: null, width: 0, height: 0, coverArt: true, coverCodec: "gif" },
    expected: "-i /in/song.mp3 -vn -map 0:a:0 -c:a aac -b:a 192k",
  },
  // Viewers of pictures and animations ignore a sample aspect: the pixels are made square first.
  {
    name: "a 16:9 PAL DVD into GIF", input: "/in/dvd.vob", to: "gif", plan: advanced({ video: { format: "gif" } }),
    probe: { width: 720, height: 576, sampleAspect: 64 / 45 },
    expected: "-i /in/dvd.vob -i /in/dvd.vob -filter_complex [0:V:0]fps=12,scale='max(1,round(iw*sar))':ih,setsar=1,scale=-2:'min(480,ih)':flags=lanczos,palettegen[p];[1:V:0]fps=12,scale='max(1,round(iw*sar))':ih,setsar=1,scale=-2:'min(480,ih)':flags=lanczos[v];[v][p]paletteuse -loop 0 -an",
  },
  {
    name: "a 16:9 PAL DVD into PNG", input: "/in/dvd.vob", to: "png", plan: advanced({ video: { format: "png" } }),
    probe: { width: 720, height: 576, sampleAspect: 64 / 45 },
    expected: "-i /in/dvd.vob -vf scale='max(1,round(iw*sar))':ih,setsar=1 -frames:v 1 -update 1",
  },
  {
    name: "a 16:9 PAL DVD into MP4 keeps its aspect", input: "/in/dvd.vob", to: "mp4", plan: advanced(),
    probe: { width: 720, height: 576, sampleAspect: 64 / 45 },
    expected: "-i /in/dvd.vob -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
  // Real media, second round.
  {
    name: "a WebP side beyond 16,383 px is made as large as WebP holds", input: "/in/pano.png", to: "webp", plan: advanced({ image: { format: "webp", maxSide: 0 } }),
    probe: { width: 20000, height: 5000, video: "png", audio: null },
    expected: "-i /in/pano.png -vf scale=16383:4095 -c:v libwebp -quality 85 -frames:v 1 -update 1",
  },
  {
    name: "an AVIF within AV1's largest picture", input: "/in/huge.jpg", to: "avif", plan: advanced({ image: { format: "avif", maxSide: 0 } }),
    probe: { width: 12000, height: 9000, video: "mjpeg", audio: null },
    expected: "-i /in/huge.jpg -vf scale=6894:5170 -c:v libaom-av1 -still-picture 1 -crf 13 -cpu-used 6 -frames:v 1 -update 1",
  },
  {
    name: "a .jfif keeps its name ending, with the muxer named", input: "/in/p.jfif", to: "jfif", plan: simple({ task: "compress", strength: "strong" }),
    probe: { width: 640, height: 480, video: "mjpeg", audio: null },
    expected: "-i /in/p.jfif -vf scale='min(iw,1920)':'min(ih,1920)':force_original_aspect_ratio=decrease -q:v 14 -frames:v 1 -update 1 -f image2",
  },
  {
    name: "a one-frame video into GIF passes its only frame on", input: "/in/one.mp4", to: "gif", plan: advanced({ video: { format: "gif" } }),
    duration: 0.04, probe: { duration: 0.04, width: 320, height: 240 },
    expected: "-i /in/one.mp4 -i /in/one.mp4 -filter_complex [0:V:0]fps=12:eof_action=pass,scale=-2:'min(480,ih)':flags=lanczos,palettegen[p];[1:V:0]fps=12:eof_action=pass,scale=-2:'min(480,ih)':flags=lanczos[v];[v][p]paletteuse -loop 0 -an",
  },
  {
    name: "a VP9 sticker is read with libvpx and keeps its transparency in WebM", input: "/in/sticker.webm", to: "webm", plan: advanced({ video: { format: "webm" } }),
    probe: { width: 64, height: 48, video: "vp9", audio: null, pixelFormat: "yuva420p", alphaLayer: true },
    expected: "-c:v libvpx-vp9 -i /in/sticker.webm -c:v libvpx-vp9 -crf 31 -b:v 0 -deadline good -cpu-used 3 -row-mt 1 -pix_fmt yuva420p -c:a libopus -b:a 192k",
  },
  {
    name: "24-bit sound into WAV stays 24-bit", input: "/in/take.wav", to: "wav", plan: advanced({ audio: { format: "wav" } }),
    probe: { video: null, width: 0, height: 0, audio: "pcm_s24le", audioChannels: 2, audioSampleRate: 96000, audioSampleFormat: "s32", audioBits: 24 },
    expected: "-i /in/take.wav -vn -map 0:a:0 -c:a pcm_s24le",
  },
  {
    name: "float sound into AIFF stays float", input: "/in/mix.wav", to: "aiff", plan: advanced({ audio: { format: "aiff" } }),
    probe: { video: null, width: 0, height: 0, audio: "pcm_f32le", audioChannels: 2, audioSampleRate: 48000, audioSampleFormat: "flt" },
    expected: "-i /in/mix.wav -vn -map 0:a:0 -c:a pcm_f32be",
  },
  {
    name: "MP3 sound into WAV is 16-bit", input: "/in/song.mp3", to: "wav", plan: advanced({ audio: { format: "wav" } }),
    probe: { video: null, width: 0, height: 0, audio: "mp3", audioChannels: 2, audioSampleRate: 44100, audioSampleFormat: "fltp" },
    expected: "-i /in/song.mp3 -vn -map 0:a:0 -c:a pcm_s16le",
  },
  {
    name: "a 0.1 s sound into bare AC-3 is padded to 0.3 s", input: "/in/blip.wav", to: "ac3", plan: advanced({ audio: { format: "ac3" } }),
    duration: 0.1, probe: { duration: 0.1, video: null, width: 0, height: 0, audio: "pcm_s16le", audioChannels: 1, audioSampleRate: 44100 },
    expected: "-i /in/blip.wav -vn -map 0:a:0 -c:a ac3 -b:a 192k -ac 2 -af apad=whole_dur=0.3",
  },
  {
    name: "MKV keeps the fonts attached to its subtitles", input: "/in/anime.mkv", to: "mkv", plan: advanced({ video: { format: "mkv" } }),
    probe: { subtitleCodecs: ["ass"], attachments: 2 },
    expected: "-i /in/anime.mkv -map 0:V:0 -map 0:a:0 -map 0:s:0 -c:s:0 copy -map 0:t? -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k",
  },
  {
    name: "WebM holds text subtitles as WebVTT", input: "/in/film.mkv", to: "webm", plan: advanced({ video: { format: "webm" } }),
    probe: { width: 320, height: 240, subtitleCodecs: ["subrip", "dvd_subtitle"] },
    expected: "-i /in/film.mkv -map 0:V:0 -map 0:a:0 -map 0:s:0 -c:s:0 webvtt -c:v libvpx-vp9 -crf 31 -b:v 0 -deadline good -cpu-used 3 -row-mt 1 -pix_fmt yuv420p -c:a libopus -b:a 192k",
  },
  {
    name: "a VOB keeps its DVD subtitles", input: "/in/disc.vob", to: "vob", plan: advanced({ video: { format: "vob" } }),
    probe: { width: 720, height: 576, video: "mpeg2video", audio: "ac3", subtitleCodecs: ["dvd_subtitle"] },
    expected: "-i /in/disc.vob -map 0:V:0 -map 0:a:0 -map 0:s:0 -c:s:0 copy -c:v mpeg2video -q:v 4 -c:a ac3 -b:a 192k -ac 2",
  },
  {
    name: "a trimmed copy into MKV is encoded, picture and sound, to start where asked", input: "/in/film.mp4", to: "mkv",
    plan: advanced({ video: { format: "mkv", codec: "copy", audio: "copy" }, trimStart: 2.5, trimEnd: 7.3 }),
    probe: { width: 320, height: 240 },
    expected: "-ss 2.5 -t 4.8 -i /in/film.mp4 -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k",
  },
  {
    name: "a trimmed copy into MP4 stays a copy (its edit list starts it where asked)", input: "/in/film.mp4", to: "mp4",
    plan: advanced({ video: { format: "mp4", codec: "copy", audio: "copy" }, trimStart: 2.5, trimEnd: 7.3 }),
    probe: { width: 320, height: 240 },
    expected: "-ss 2.5 -t 4.8 -i /in/film.mp4 -c:v copy -c:a copy",
  },
  {
    name: "a film saved as .ogg is converted as a film", input: "/in/film.ogg", to: "mp4", plan: advanced({ video: { format: "mp4" } }),
    probe: { width: 160, height: 120, video: "theora", audio: "vorbis" },
    expected: "-i /in/film.ogg -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
  },
];

describe("ffmpegArgs", () => {
  it.each(cases)("$name", (c) => {
    const job = jobOf(c);
    expect(ffmpegArgs(job)).toEqual([...head.split(" "), ...c.expected.split(" "), job.output]);
  });

  it.each(["mp4", "webm", "mp3", "gif", "apng", "jpg"])("reads only the trimmed part of a video into %s", (to) => {
    const job = jobOf({ name: "", input: "/in/clip.mp4", to, plan: advanced({ video: { format: to }, trimStart: 20, trimEnd: 23 }), expected: "" });
    const list = ffmpegArgs(job);
    const lastInput = list.lastIndexOf("-i");
    // Every input is limited: a limit after the last input would apply to the output alone.
    expect(list.slice(lastInput).filter((a) => a === "-ss" || a === "-t")).toEqual([]);
    for (let i = list.indexOf("-i"); i !== -1; i = list.indexOf("-i", i + 1)) {
      expect(list.slice(i - 4, i)).toEqual(["-ss", "20", "-t", "3"]);
    }
  });

  it("writes an output path that looks like an option as a file name", () => {
    const job = jobOf({ name: "", input: "/in/a.mp3", to: "wav", plan: simple({ formats: { audio: "wav" } }), expected: "" });
    job.output = "-report.wav";
    expect(ffmpegArgs(job).at(-1)).toBe("file:-report.wav");
  });
});

describe("qualityArgs at the crf values of the presets and the slider ends", () => {
  it.each([
    [14, "19", "96", "2", "3"],
    [19, "26", "76", "2", "3"],
    [23, "31", "60", "4", "2"],
    [25, "34", "52", "5", "2"],
    [28, "38", "40", "7", "2"],
    [32, "43", "24", "9", "2"],
    [36, "49", "8", "11", "2"],
  ])("crf %i", (crf, modern, toolbox, other, prores) => {
    expect(qualityArgs("libvpx-vp9", crf)[1]).toBe(modern);
    expect(qualityArgs("libsvtav1", crf)[1]).toBe(modern);
    expect(qualityArgs("h264_videotoolbox", crf)).toEqual(["-q:v", toolbox]);
    expect(qualityArgs("mpeg2video", crf)).toEqual(["-q:v", other]);
    expect(qualityArgs("prores_ks", crf)[1]).toBe(prores);
  });

  it("gives the other hardware families their own options", () => {
    expect(qualityArgs("h264_qsv", 23)).toEqual(["-global_quality", "23"]);
    expect(qualityArgs("hevc_amf", 28)).toEqual(["-rc", "cqp", "-qp_i", "28", "-qp_p", "28"]);
  });
});

describe("image quality values", () => {
  it.each([
    [92, "4", "9", "0.8"],
    [85, "6", "13", "1.5"],
    [82, "7", "14", "1.8"],
    [75, "9", "18", "2.5"],
    [72, "10", "19", "2.8"],
    [60, "14", "25", "4.0"],
    [100, "2", "5", "0.0"],
    [30, "22", "40", "7.0"],
  ])("quality %i", (quality, jpg, avif, jxl) => {
    const at = (format: string) => {
      const list = ffmpegArgs(jobOf({ name: "", input: "/in/a.png", to: format, plan: advanced({ image: { format, quality } }), expected: "" }));
      return (flag: string) => list[list.indexOf(flag) + 1];
    };
    expect(at("jpg")("-q:v")).toBe(jpg);
    expect(at("avif")("-crf")).toBe(avif);
    expect(at("jxl")("-distance")).toBe(jxl);
  });
});

describe("the picture formats' rows", () => {
  // The quality a row says its format takes is the one its encoder is given, and no other format's list changes with it.
  it.each(imageFormats)("%s takes the quality setting exactly when its row says so", (format) => {
    const list = (quality: number) =>
      ffmpegArgs(jobOf({ name: "", input: "/in/a.png", to: format, plan: advanced({ image: { format, quality } }), expected: "" })).join(" ");
    expect(list(40) !== list(90)).toBe(pictureFacts[format as PictureFormat].quality);
  });
});

describe("targetExtension", () => {
  it.each([
    ["same", "jpeg", "jpeg"],
    ["same", "gif", "mp4"],
    ["same", "apng", "apng"],
    ["same", "heic", "jpg"],
    ["same", "m4b", "mp3"],
    ["same", "rmvb", "mp4"],
    ["same", "xyz", "mp4"],
    ["smaller", "mp3", "mp3"],
    ["smaller", "ogg", "ogg"],
    ["smaller", "m4a", "m4a"],
    ["smaller", "wav", "mp3"],
    ["smaller", "flac", "mp3"],
    ["smaller", "aif", "mp3"],
    ["smaller", "ape", "mp3"],
    ["webm", "mov", "webm"],
  ])("%s for %s gives %s", (target, source, expected) => {
    expect(targetExtension(target, source)).toBe(expected);
  });
});

describe("ffprobeArgs", () => {
  it("asks for the format and stream entries as JSON", () => {
    const entries =
      "format=duration,start_time,size,bit_rate:stream=codec_type,codec_name,width,height,bit_rate,channels,channel_layout," +
      "sample_rate,sample_fmt,bits_per_raw_sample,pix_fmt,avg_frame_rate,r_frame_rate,duration,sample_aspect_ratio:stream_disposition=attached_pic:" +
      "stream_tags=rotate,DURATION,alpha_mode:stream_side_data_list:chapter=id";
    expect(ffprobeArgs("/v/clip.mp4")).toEqual(["-v", "error", "-print_format", "json", "-show_entries", entries, "/v/clip.mp4"]);
    // a JPEG photo's orientation and EXIF tags are read from its one decoded frame; other pictures are not decoded
    expect(ffprobeArgs("/v/drawing.png")).toEqual(["-v", "error", "-print_format", "json", "-show_entries", entries, "/v/drawing.png"]);
    expect(ffprobeArgs("/v/IMG_0001.JPG")).toEqual([
      "-v", "error", "-print_format", "json", "-read_intervals", "%+#1", "-show_entries",
      entries + ":frame=width:frame_tags:frame_side_data_list", "/v/IMG_0001.JPG",
    ]);
  });

  it("decodes a PSD's picture, whose compression decides whether the engine can read it", () => {
    const args = ffprobeArgs("/p/layers.PSD");
    expect(args.slice(0, 5)).toEqual(["-v", "error", "-print_format", "json", "-count_frames"]);
    expect(args[6]).toContain(",nb_read_frames:");
    expect(ffprobeArgs("/p/photo.png")).not.toContain("-count_frames");
  });

  it("reads an image whose name holds a sequence pattern as that one file", () => {
    expect(ffprobeArgs("/v/shot%03d.png").slice(-5)).toEqual(["-f", "image2", "-pattern_type", "none", "/v/shot%03d.png"]);
    expect(ffprobeArgs("/v/50%.mp4").at(-1)).toBe("/v/50%.mp4");
  });
});

// Sound an encoder cannot take as it is: the list gives each encoder channels,
// a layout, a rate and a bitrate it accepts, chosen from the probe.
const surround51Side = { audio: "ac3", audioChannels: 6, audioLayout: "5.1(side)", audioSampleRate: 48000 };
const surround71 = { audio: "flac", audioChannels: 8, audioLayout: "7.1", audioSampleRate: 48000 };
const mono8k = { audio: "pcm_s16le", audioChannels: 1, audioLayout: "", audioSampleRate: 8000 };
const stereo96k = { audio: "pcm_s16le", audioChannels: 2, audioLayout: "stereo", audioSampleRate: 96000 };
const stereo44k = { audio: "mp3", audioChannels: 2, audioLayout: "stereo", audioSampleRate: 44100 };

describe("sound each encoder takes", () => {
  const audioTo = (format: string, kbps = 192) => advanced({ audio: { format, kbps, targetMb: null } });
  it.each([
    ["5.1(side) AC-3 into WebM: Opus gets its own 5.1", "/in/film.mkv", "webm", simple({ formats: { video: "webm" } }), surround51Side,
      "-c:v libvpx-vp9 -crf 31 -b:v 0 -deadline good -cpu-used 3 -row-mt 1 -pix_fmt yuv420p -c:a libopus -b:a 192k -channel_layout 5.1"],
    ["5.1(side) AC-3 into Opus", "/in/film.ac3", "opus", audioTo("opus"), surround51Side, "-vn -map 0:a:0 -c:a libopus -b:a 192k -channel_layout 5.1"],
    ["7.1 into Opus keeps 7.1", "/in/a.flac", "opus", audioTo("opus"), surround71, "-vn -map 0:a:0 -c:a libopus -b:a 192k"],
    ["7.1 into Vorbis: mixed down to 5.1", "/in/a.flac", "ogg", audioTo("ogg"), surround71, "-vn -map 0:a:0 -c:a libvorbis -b:a 192k -ac 6"],
    ["7.1 into Vorbis at a low bitrate: stereo", "/in/a.flac", "oga", audioTo("oga", 48), surround71, "-vn -map 0:a:0 -c:a libvorbis -b:a 48k -ac 2"],
    ["8 kHz mono into Vorbis: resampled", "/in/a.wav", "ogg", audioTo("ogg"), mono8k, "-vn -map 0:a:0 -c:a libvorbis -b:a 192k -ar 44100"],
    ["96 kHz into Vorbis: resampled", "/in/a.wav", "ogg", audioTo("ogg"), stereo96k, "-vn -map 0:a:0 -c:a libvorbis -b:a 192k -ar 48000"],
    ["96 kHz into WMA: resampled", "/in/a.wav", "wma", audioTo("wma"), stereo96k, "-vn -map 0:a:0 -c:a wmav2 -b:a 192k -ac 2 -ar 48000"],
    ["8 kHz mono into MP2: an MPEG-1 rate keeps 192 kbps", "/in/a.wav", "mp2", audioTo("mp2"), mono8k, "-vn -map 0:a:0 -c:a mp2 -b:a 192k -ar 32000"],
    ["8 kHz mono into MP3: the bitrate that rate carries", "/in/a.wav", "mp3", audioTo("mp3"), mono8k, "-vn -map 0:a:0 -c:a libmp3lame -b:a 64k"],
    ["8 kHz mono into AAC: at most 48 kbps a channel", "/in/a.wav", "m4a", audioTo("m4a"), mono8k, "-vn -map 0:a:0 -c:a aac -b:a 48k"],
    ["8 kHz mono into AC-3: stereo at 32 kHz", "/in/a.wav", "ac3", audioTo("ac3"), mono8k, "-vn -map 0:a:0 -c:a ac3 -b:a 192k -ac 2 -ar 32000"],
    ["5.1 into MP3: stereo", "/in/film.ac3", "mp3", audioTo("mp3"), surround51Side, "-vn -map 0:a:0 -c:a libmp3lame -b:a 192k -ac 2"],
    ["96 kHz into MP3: 48 kHz", "/in/a.wav", "mp3", audioTo("mp3"), stereo96k, "-vn -map 0:a:0 -c:a libmp3lame -b:a 192k -ar 48000"],
    ["44.1 kHz into Opus: 48 kHz", "/in/a.mp3", "opus", audioTo("opus"), stereo44k, "-vn -map 0:a:0 -c:a libopus -b:a 192k -ar 48000"],
    ["96 kHz into FLAC: unchanged", "/in/a.wav", "flac", audioTo("flac"), stereo96k, "-vn -map 0:a:0 -c:a flac"],
    ["8 kHz mono into DTS: stereo", "/in/a.wav", "dts", audioTo("dts"), mono8k, "-vn -map 0:a:0 -c:a dca -b:a 320k -strict -2 -ac 2"],
    ["44.1 kHz sound into MXF: 48 kHz as before", "/in/clip.mp4", "mxf", simple({ formats: { video: "mxf" } }), stereo44k,
      "-c:v mpeg2video -q:v 4 -c:a pcm_s16le -ar 48000"],
    ["no sound layout known: the list as before", "/in/a.wav", "ogg", audioTo("ogg"), { audio: "pcm_s16le" }, "-vn -map 0:a:0 -c:a libvorbis -b:a 192k"],
  ])("%s", (_, input, to, plan, probe, expected) => {
    const list = ffmpegArgs(jobOf({ name: "", input, to, plan, probe, expected: "" }));
    expect(list.slice(head.split(" ").length + 2, -1).join(" ")).toBe(expected);
  });
});

describe("pictures every viewer reads", () => {
  const image = (format: string, maxSide = 0) => advanced({ image: { format, quality: 85, maxSide } });
  const onWhite = "format=rgba,split[bg][fg];[bg]lutrgb=r=255:g=255:b=255:a=255[white];[white][fg]overlay=format=auto,format=rgb24";
  it.each([
    ["a transparent PNG into JPG: on white", "/in/a.png", "jpg", image("jpg"), "rgba", `-vf ${onWhite} -q:v 6 -frames:v 1 -update 1`],
    ["a grey one with alpha into JPG", "/in/a.png", "jpg", image("jpg"), "ya8", `-vf ${onWhite} -q:v 6 -frames:v 1 -update 1`],
    ["a palette PNG into PCX, fitted first", "/in/a.png", "pcx", image("pcx", 512), "pal8",
      `-vf scale='min(iw,512)':'min(ih,512)':force_original_aspect_ratio=decrease,${onWhite} -frames:v 1 -update 1`],
    ["a transparent PNG into AVIF", "/in/a.png", "avif", image("avif"), "rgba", `-vf ${onWhite} -c:v libaom-av1 -still-picture 1 -crf 13 -cpu-used 6 -frames:v 1 -update 1`],
    ["a transparent PNG into PNG: kept", "/in/a.png", "png", image("png"), "rgba", "-frames:v 1 -update 1"],
    ["a transparent PNG into WebP: kept", "/in/a.png", "webp", image("webp"), "rgba", "-c:v libwebp -quality 85 -frames:v 1 -update 1"],
    ["an opaque PNG into JPG: as before", "/in/a.png", "jpg", image("jpg"), "rgb24", "-q:v 6 -frames:v 1 -update 1"],
    ["a JPEG into TIFF: RGB", "/in/a.jpg", "tiff", image("tiff"), "yuvj420p", "-compression_algo deflate -pix_fmt rgb24 -frames:v 1 -update 1"],
    ["a video frame with alpha into TIFF: RGBA", "/in/a.webm", "tiff", image("tiff"), "yuva420p", "-compression_algo deflate -pix_fmt rgba -frames:v 1 -update 1"],
    ["a transparent PNG into TIFF: kept", "/in/a.png", "tiff", image("tiff"), "rgba", "-compression_algo deflate -frames:v 1 -update 1"],
  ])("%s", (_, input, to, plan, pixelFormat, expected) => {
    const list = ffmpegArgs(jobOf({ name: "", input, to, plan, probe: { pixelFormat, width: 64, height: 48 }, expected: "" }));
    expect(list.slice(list.indexOf(input) + 1, -1).join(" ")).toBe(expected);
  });

  it.each([
    ["1×1 into Theora: enlarged to 18×18", 1, 1, "libtheora", [18, 18]],
    ["a thin strip into Theora: in proportion", 100, 9, "libtheora", [200, 18]],
    ["18×18 into Theora: kept", 18, 18, "libtheora", [18, 18]],
    ["1×1 into VP9: kept", 1, 1, "vp9", [1, 1]],
  ])("%s", (_, width, height, codec, size) => {
    expect(frameSize({ width, height }, 0, codec)).toEqual(size);
  });

  it("scales a 1×1 video up for OGV", () => {
    const list = ffmpegArgs(jobOf({ name: "", input: "/in/pixel.gif", to: "ogv", plan: simple({ formats: { video: "ogv" } }), probe: { width: 1, height: 1, video: "gif", audio: null }, expected: "" }));
    expect(list.join(" ")).toContain("-c:v libtheora -q:v 4 -vf scale=18:18 -c:a libvorbis");
  });
});

// The length an output is held to: that of the streams it holds, counted from where the file starts.
describe("keptSeconds", () => {
  const clip: ProbeInfo = { duration: 6, size: 0, kbps: 0, width: 320, height: 240, video: "h264", audio: "aac", pictureSeconds: 2.9, soundSeconds: 6 };
  const late: ProbeInfo = { ...clip, duration: 8, startTime: 2, pictureSeconds: 6, soundSeconds: 6 };
  it.each([
    ["a GIF: the picture's length", "gif", clip, advanced(), 2.9],
    ["an APNG likewise", "apng", clip, advanced(), 2.9],
    ["an MP4 with both: the whole", "mp4", clip, advanced(), 6],
    ["an MP4 without the sound: the picture's", "mp4", clip, advanced({ video: { audio: "none" } }), 2.9],
    ["the sound alone: the sound's", "mp3", clip, advanced(), 6],
    ["a GIF trimmed from 1 s", "gif", clip, advanced({ trimStart: 1 }), 1.9],
    ["streams that start at 2 s", "mp4", late, advanced(), 6],
    ["streams that start at 2 s, trimmed to 1 to 4 s", "mp4", late, advanced({ trimStart: 1, trimEnd: 4 }), 3],
    ["nothing known of the streams: the duration", "mp4", { ...clip, pictureSeconds: undefined, soundSeconds: undefined }, advanced(), 6],
  ])("%s", (_, to, probe, plan, seconds) => {
    expect(keptSeconds({ to, duration: probe.duration, plan, probe })).toBeCloseTo(seconds, 6);
  });
});

describe("square pixels", () => {
  it.each([
    ["a 16:9 PAL DVD", { width: 720, height: 576, sampleAspect: 64 / 45 }, [1024, 576], [854, 480]],
    ["a 4:3 NTSC DVD", { width: 720, height: 480, sampleAspect: 8 / 9 }, [640, 480], [640, 480]],
    ["a DVD picture turned sideways", { width: 576, height: 720, sampleAspect: 64 / 45, rotation: 90 }, [405, 720], [270, 480]],
    ["square pixels", { width: 1920, height: 1080, sampleAspect: 1 }, [1920, 1080], [854, 480]],
  ])("%s", (_, probe, square, animation) => {
    expect(squareSides(probe)).toEqual(square);
    expect(animationSides(probe, { fps: 0, height: 0 })).toEqual(animation);
  });
});
