import { describe, expect, it } from "vitest";
import { ffmpegArgs, ffprobeArgs, qualityArgs, targetExtension } from "./args";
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
    expected: "-i /in/clip.webm -c:v libvpx-vp9 -b:v 1578k -maxrate 2367k -bufsize 3156k -pix_fmt yuv420p -c:a libopus -b:a 128k",
  },
  {
    name: "sound of a video, trims 10 to 70, metadata removed",
    input: "/in/talk.mp4", to: "mp3", duration: 600,
    plan: advanced({ video: { format: "mp3" }, trimStart: 10, trimEnd: 70, keepMetadata: false }),
    expected: "-ss 10 -i /in/talk.mp4 -t 60 -vn -map 0:a:0 -c:a libmp3lame -b:a 192k -map_metadata -1",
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
    expected: "-i /in/clip.mp4 -vf fps=12,scale=-2:'min(480,ih)':flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse -loop 0 -an",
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
    expected: "-i /in/a.webm -c:v libvpx-vp9 -crf 43 -b:v 0 -row-mt 1 -vf scale=-2:'min(720,ih)' -pix_fmt yuv420p -c:a libopus -b:a 96k",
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
    expected: "-ss 5 -i /in/a.mp4 -t 25.5 -vn -map 0:a:0 -c:a libmp3lame -b:a 192k",
  },
  {
    name: "trims 30 to 20 on a known length", input: "/in/a.mp4", to: "mp3",
    plan: advanced({ video: { format: "mp3" }, trimStart: 30, trimEnd: 20 }),
    expected: "-ss 30 -i /in/a.mp4 -t 0 -vn -map 0:a:0 -c:a libmp3lame -b:a 192k",
  },
  {
    name: "size rate over the trimmed part", input: "/in/a.mp4", to: "mp4", duration: 600,
    plan: advanced({ video: { rate: "size", targetMb: 10 }, trimStart: 0.0000001, trimEnd: 120 }),
    expected: "-ss 0.0000001 -i /in/a.mp4 -t 119.9999999 -c:v libx264 -b:v 490k -maxrate 735k -bufsize 980k -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart",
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
];

describe("ffmpegArgs", () => {
  it.each(cases)("$name", (c) => {
    const job = jobOf(c);
    expect(ffmpegArgs(job)).toEqual([...head.split(" "), ...c.expected.split(" "), job.output]);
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
    expect(ffprobeArgs("/v/clip.mp4")).toEqual([
      "-v", "error", "-print_format", "json", "-show_entries",
      "format=duration,size,bit_rate:stream=codec_type,codec_name,width,height,bit_rate", "/v/clip.mp4",
    ]);
  });

  it("reads an image whose name holds a sequence pattern as that one file", () => {
    expect(ffprobeArgs("/v/shot%03d.png").slice(-5)).toEqual(["-f", "image2", "-pattern_type", "none", "/v/shot%03d.png"]);
    expect(ffprobeArgs("/v/50%.mp4").at(-1)).toBe("/v/50%.mp4");
  });
});
