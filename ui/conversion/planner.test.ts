import { describe, expect, it } from "vitest";
import { checkTarget, kindLabel, outputDimensions, outputIsSource, planResult, targetFormats } from "./planner";
import { translate } from "../shell/i18n";
import { fillEnglish } from "./failureText";
import { buildPlan, codecChoices, freshDefaults } from "./settings";
import { videoFormats } from "./catalogue";
import type { HardwareEncoders, OutputPlan, Plan, PlannedResult, ProbeInfo, Settings } from "./types";

const probe = (p: Partial<ProbeInfo> = {}): ProbeInfo => ({
  duration: 60, size: 0, kbps: 0, width: 1920, height: 1080, video: "h264", audio: "aac", ...p,
});
const audioProbe = (p: Partial<ProbeInfo> = {}) => probe({ width: 0, height: 0, video: null, ...p });

type Patch = Partial<Omit<Settings, "video" | "audio" | "image">> & {
  video?: Partial<Settings["video"]>;
  audio?: Partial<Settings["audio"]>;
  image?: Partial<Settings["image"]>;
};

function advanced(patch: Patch = {}): Plan {
  const s = freshDefaults();
  return buildPlan({
    ...s, ...patch, mode: "advanced",
    video: { ...s.video, ...patch.video }, audio: { ...s.audio, ...patch.audio }, image: { ...s.image, ...patch.image },
  });
}

function planned(result: OutputPlan): PlannedResult {
  if ("reason" in result) throw new Error(`refused: ${fillEnglish(result.reason)}`);
  return result;
}

// A refusal as its English words (the reason is kept as its message id and values).
function said<T extends object>(result: T): T | { reason: string } {
  return "reason" in result ? { reason: fillEnglish((result as { reason: Parameters<typeof fillEnglish>[0] }).reason) } : result;
}

const run = (path: string, p: ProbeInfo | null, plan: Plan, encoders: HardwareEncoders | null = null) => {
  const from = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  return planResult(path, from, p, plan, encoders);
};

const rows = (result: OutputPlan) => Object.fromEntries(planned(result).rows);

describe("the codecs the panel offers", () => {
  // M4V holds H.264 alone (the files read back so), while the panel lists the
  // MP4 family's codecs for it; the planner refuses those two with a reason.
  const namedExceptions = ["m4v hevc", "m4v av1"];

  it("are ones the planner accepts in every container, but for the exceptions named here", () => {
    const refused: string[] = [];
    for (const format of videoFormats) {
      for (const codec of codecChoices(format)) {
        const result = run("/v/clip.mov", probe({ frameRate: 25 }), advanced({ video: { format, codec: codec as Settings["video"]["codec"] } }));
        if ("reason" in result) refused.push(`${format} ${codec}`);
      }
    }
    expect(refused).toEqual(namedExceptions);
  });
});

describe("planResult for video targets", () => {
  it("estimates a 1080p H.264 file at crf 23", () => {
    const r = planned(run("/v/clip.mov", probe(), advanced()));
    expect(r.rows).toEqual([
      ["Format", "MP4 video"],
      ["Video", "H.264, 1920×1080"],
      ["Audio", "AAC, 192 kbps"],
    ]);
    expect(r.estimate).toEqual({ bytes: 35_190_000, target: false });
    expect(r).toMatchObject({ ext: "mp4", fileName: "clip.mp4", folder: null });
  });

  it.each([
    ["720 lines", { height: 720 }, 4500 * Math.pow(921600 / 2073600, 0.75), "H.264, 1920×1080 → 1280×720"],
    ["crf 29", { crf: 29 }, 2250, "H.264, 1920×1080"],
    ["crf 17", { crf: 17 }, 9000, "H.264, 1920×1080"],
    ["HEVC at 30 fps", { codec: "hevc" as const, fps: 30 }, 2700, "H.265 (HEVC), 1920×1080, 30 fps"],
  ])("scales the estimate for %s", (_, video, videoKbps, videoRow) => {
    const r = planned(run("/v/clip.mov", probe(), advanced({ video })));
    expect(rows(r).Video).toBe(videoRow);
    expect(r.estimate!.bytes).toBeCloseTo((videoKbps + 192) * 125 * 60, 3);
  });

  it("caps the estimate at the source bitrate, but not for ProRes", () => {
    expect(planned(run("/v/a.mov", probe({ kbps: 1500 }), advanced())).estimate!.bytes).toBe((1308 + 192) * 125 * 60);
    const prores = planned(run("/v/a.mov", probe({ kbps: 1500 }), advanced({ video: { format: "mov", codec: "prores", rate: "size" } })));
    expect(prores.estimate!.bytes).toBe((4500 * 32 + 192) * 125 * 60);
  });

  it("names a hardware encoder's family and counts it 25 % bigger", () => {
    const encoders = { h264: "h264_nvenc", hevc: null };
    const r = planned(run("/v/a.mov", probe(), advanced(), encoders));
    expect(rows(r).Video).toBe("H.264, with NVIDIA NVENC, 1920×1080");
    expect(r.estimate!.bytes).toBe((4500 * 1.25 + 192) * 125 * 60);
    expect(rows(run("/v/a.mov", probe(), advanced({ hardware: false }), encoders)).Video).toBe("H.264, 1920×1080");
  });

  it.each([
    ["high source bitrate: exactly the target", { kbps: 20000 }, {}, { bytes: 25 * 1048576, target: true }],
    ["low source bitrate: the cap bites", { kbps: 2000 }, {}, { bytes: (1608 + 192) * 125 * 60, target: false }],
    ["sound removed: still exact", { kbps: 20000 }, { audio: "none" as const }, { bytes: 25 * 1048576, target: true }],
    ["the 100 kbps floor binds", { duration: 600 }, { targetMb: 1, audioKbps: 128 }, { bytes: (100 + 128) * 125 * 600, target: false }],
    ["sound copied", {}, { audio: "copy" as const, audioKbps: 128 }, { bytes: (3285 + 128) * 125 * 60, target: false }],
  ])("size rate, %s", (_, p, video, estimate) => {
    const plan = advanced({ video: { rate: "size", targetMb: 25, ...video } });
    expect(planned(run("/v/a.mov", probe(p), plan)).estimate).toEqual(estimate);
  });

  it.each([
    ["with sound: exact", "mp4", {}, { bytes: 1048576, target: true }],
    ["a silent source: exact, no sound reserved", "mp4", { audio: null }, { bytes: 1048576, target: true }],
    ["an encoder that overshoots: an estimate", "avi", {}, { bytes: (627 + 192) * 125 * 10, target: false }],
    ["a transport stream's overhead: an estimate", "ts", {}, { bytes: (627 + 192) * 125 * 10, target: false }],
  ])("size rate of 1 MB over 10 s, %s", (_, format, p, estimate) => {
    const plan = advanced({ video: { format, rate: "size", targetMb: 1 } });
    expect(planned(run("/v/a.mov", probe({ kbps: 20000, duration: 10, ...p }), plan)).estimate).toEqual(estimate);
  });

  it("says what a source without sound or without picture gives", () => {
    const silent = planned(run("/v/a.mp4", probe({ audio: null }), advanced()));
    expect(rows(silent).Audio).toBe("none in the source");
    expect(silent.estimate!.bytes).toBeCloseTo(4500 * 125 * 60, 3);
    const soundOnly = planned(run("/v/a.mp4", probe({ video: null, width: 0, height: 0 }), advanced({ video: { format: "mkv" } })));
    expect(soundOnly.rows.slice(1)).toEqual([["Video", "none in the source"], ["Audio", "AAC, 192 kbps"]]);
    expect(soundOnly.estimate).toEqual({ bytes: 192 * 125 * 60, target: false });
  });

  it("shows the even size written for an odd source", () => {
    expect(rows(run("/v/a.mov", probe({ width: 187, height: 333 }), advanced())).Video).toBe("H.264, 187×333 → 186×332");
    expect(rows(run("/v/a.mov", probe({ width: 333, height: 187 }), advanced({ video: { format: "avi" } }))).Video).toBe("MPEG-4 Part 2, 333×187");
  });

  it("shows PCM sound in a size-rate MXF as an estimate from the bitrates used", () => {
    const plan = advanced({ video: { format: "mxf", rate: "size", targetMb: 10 } });
    const r = planned(run("/v/a.mov", probe(), plan));
    expect(r.estimate).toEqual({ bytes: (1173 + 1411) * 125 * 60, target: false });
    expect(rows(r).Audio).toBe("PCM (uncompressed), lossless");
  });

  it("estimates a copied picture from the source bitrate only", () => {
    const plan = advanced({ video: { format: "mkv", codec: "copy", audio: "copy", height: 720, fps: 30 } });
    const r = planned(run("/v/a.mkv", probe({ kbps: 3000, duration: 10 }), plan));
    expect(r.estimate).toEqual({ bytes: (2872 + 128) * 125 * 10, target: false });
    expect(r.rows.slice(1)).toEqual([["Video", "unchanged (copied)"], ["Audio", "unchanged (copied)"]]);
    expect(planned(run("/v/a.mkv", probe({ kbps: 0 }), plan)).estimate).toBeNull();
  });

  it("describes GIF and APNG targets without an estimate", () => {
    const r = planned(run("/v/a.mp4", probe(), advanced({ video: { format: "gif" } })));
    expect(r.rows).toEqual([["Format", "GIF video"], ["Animation", "12 fps, up to 480p, no sound"]]);
    expect(r.estimate).toBeNull();
    expect(rows(run("/v/a.mp4", probe(), advanced({ video: { format: "apng", fps: 15, height: 360 } }))).Animation).toBe("15 fps, up to 360p, no sound");
  });

  it("shows what it can without a probe", () => {
    const r = planned(run("/v/a.mp4", null, advanced({ trimStart: 5 })));
    expect(r.rows).toEqual([["Format", "MP4 video"], ["Video", "H.264"], ["Audio", "AAC, 192 kbps"]]);
    expect(r.estimate).toBeNull();
  });

  it("shows the kept part", () => {
    expect(rows(run("/v/a.mp4", probe(), advanced({ trimStart: 10, trimEnd: 30 }))).Part).toBe("0:10 to 0:30 (0:20)");
    expect(rows(run("/v/a.mp4", probe(), advanced({ trimStart: 10, trimEnd: 90 }))).Part).toBe("0:10 to 1:30 (0:50)");
    expect(rows(run("/v/a.mp4", probe(), advanced({ trimStart: 10 }))).Part).toBe("0:10 to 1:00 (0:50)");
  });
});

describe("planResult for audio and image targets", () => {
  it("estimates a WAV and a FLAC target at their lossless rates", () => {
    const wav = planned(run("/a/song.mp3", audioProbe({ duration: 10 }), advanced({ audio: { format: "wav" } })));
    expect(rows(wav).Audio).toBe("PCM (uncompressed)");
    expect(wav.estimate).toEqual({ bytes: 1411 * 125 * 10, target: false });
    const flac = planned(run("/a/song.mp3", audioProbe({ duration: 10 }), advanced({ audio: { format: "flac", targetMb: 10 } })));
    expect(flac.estimate).toEqual({ bytes: 850 * 125 * 10, target: false });
  });

  it.each([
    ["a budget that sets the bitrate", "m4a", { targetMb: 10 }, 600, 0, "AAC, 136 kbps", { bytes: 136 * 125 * 600, target: true }],
    ["a budget above 320 kbps", "m4a", { targetMb: 100 }, 60, 0, "AAC, 320 kbps", { bytes: 320 * 125 * 60, target: false }],
    ["a budget the source caps", "mp3", { targetMb: 10 }, 600, 128, "MP3, 115 kbps", { bytes: 115 * 125 * 600, target: false }],
    ["DTS at its least bitrate", "dts", { kbps: 192 }, 60, 0, "DTS, 320 kbps", { bytes: 320 * 125 * 60, target: false }],
    ["MP2 between standard bitrates", "mp2", { targetMb: 5 }, 240, 0, "MP2, 160 kbps", { bytes: 160 * 125 * 240, target: false }],
    ["a budget WMA overshoots", "wma", { targetMb: 10 }, 600, 0, "Windows Media Audio, 136 kbps", { bytes: 136 * 125 * 600, target: false }],
  ])("audio source with %s", (_, format, audio, duration, kbps, audioRow, estimate) => {
    const r = planned(run("/a/song.flac", audioProbe({ duration, kbps }), advanced({ audio: { format, ...audio } })));
    expect(rows(r).Audio).toBe(audioRow);
    expect(r.estimate).toEqual(estimate);
  });

  it("keeps only the sound of a video", () => {
    const r = planned(run("/v/talk.mp4", probe({ kbps: 5000 }), advanced({ video: { format: "mp3" }, audio: { targetMb: 1 } })));
    expect(r.rows).toEqual([["Format", "MP3 audio"], ["Video", "removed, only the sound is kept"], ["Audio", "MP3, 192 kbps"]]);
    expect(r.estimate).toEqual({ bytes: 192 * 125 * 60, target: false });
  });

  it.each([
    ["jpg", { maxSide: 2560, quality: 85 }, "/p/a.png", "4000×3000 → 2560×1920, quality 85"],
    ["ico", { maxSide: 0 }, "/p/a.png", "4000×3000 → 256×192, lossless"],
    ["webp", { maxSide: 0, quality: 60 }, "/p/a.png", "4000×3000, quality 60"],
    ["png", { maxSide: 1024 }, "/v/a.mp4", "first frame of the video, 4000×3000 → 1024×768, lossless"],
  ])("describes a %s picture", (format, image, path, picture) => {
    const plan = advanced({ video: { format }, image: { format, ...image } });
    const r = planned(run(path, probe({ width: 4000, height: 3000 }), plan));
    expect(r.rows.at(-1)).toEqual(["Picture", picture]);
    expect(r.estimate).toBeNull();
  });

  it("keeps a .jpeg source's spelling with the target same", () => {
    const r = planned(run("/p/Photo.final.jpeg", probe({ width: 800, height: 600 }), advanced({ image: { format: "same" }, suffix: " (x)", outDir: "/home/u/out" })));
    expect(r).toMatchObject({ ext: "jpeg", fileName: "Photo.final (x).jpeg", folder: "out" });
    expect(r.rows).toEqual([["Format", "JPG image"], ["Picture", "800×600, quality 85"]]);
  });
});

describe("refusals", () => {
  const withTargets = (video: string, audio: string, image: string): Plan => {
    const plan = advanced();
    return { ...plan, video: { ...plan.video, format: video }, audio: { ...plan.audio, format: audio }, image: { ...plan.image, format: image } };
  };

  it.each([
    ["an image to a video format", "png", withTargets("mp4", "mp3", "mp4"), "An image can't become MP4. Pick an image format for images."],
    ["a sound file to a video", "mp3", withTargets("mp4", "mkv", "jpg"), "A sound file can't become MKV. Pick an audio format for audio files."],
    ["a sound file to an image", "wav", withTargets("mp4", "jpeg", "jpg"), "A sound file can't become JPG. Pick an audio format for audio files."],
  ])("%s", (_, from, plan, reason) => {
    expect(said(planResult(`/in/a.${from}`, from, probe(), plan, null))).toEqual({ reason });
    expect(said(checkTarget(from, targetFormats(plan)))).toEqual({ reason });
  });

  it.each([
    ["a trim end before its start", "/v/a.mp4", advanced({ trimStart: 30, trimEnd: 20 }), probe()],
    ["a trim end equal to its start", "/v/a.mp4", advanced({ trimStart: 20, trimEnd: 20 }), null],
    ["a start past the end of the file", "/v/a.mp4", advanced({ trimStart: 70 }), probe()],
    ["a start at the end of the file, into a still image", "/v/a.mp4", advanced({ video: { format: "jpg" }, trimStart: 60 }), probe()],
    ["a start past the end of a sound file", "/a/a.flac", advanced({ trimStart: 300, trimEnd: 400 }), audioProbe()],
  ])("refuses %s as an empty part", (_, path, plan, p) => {
    const result = run(path, p, plan);
    expect(said(result)).toEqual({ reason: "The part to keep is empty. Check its start and end." });
    const from = path.slice(path.lastIndexOf(".") + 1);
    expect(checkTarget(from, targetFormats(plan), plan, p)).toEqual(result);
  });

  it("lets trims pass where the part is not known to be empty", () => {
    expect(planned(run("/v/a.mp4", null, advanced({ trimStart: 70 }))).ext).toBe("mp4");
    expect(planned(run("/p/a.png", probe(), advanced({ trimStart: 30, trimEnd: 20 }))).ext).toBe("jpg");
  });

  it.each([
    ["HEVC in M4V", "/v/a.mp4", { format: "m4v", codec: "hevc" as const }, "M4V can't hold H.265 (HEVC) video. Pick another codec."],
    ["AV1 in M4V", "/v/a.mp4", { format: "m4v", codec: "av1" as const }, "M4V can't hold AV1 video. Pick another codec."],
    ["HEVC kept in an FLV", "/v/a.flv", { format: "same", codec: "hevc" as const }, "FLV can't hold H.265 (HEVC) video. Pick another codec."],
    ["AV1 kept in a MOV", "/v/a.mov", { format: "same", codec: "av1" as const }, "MOV can't hold AV1 video. Pick another codec."],
    ["VP9 kept in a TS", "/v/a.ts", { format: "same", codec: "vp9" as const }, "TS can't hold VP9 video. Pick another codec."],
    ["H.264 kept in an OGV", "/v/a.ogv", { format: "same", codec: "h264" as const }, "OGV can't hold H.264 video. Pick another codec."],
    ["MXF at 15 fps", "/v/a.mp4", { format: "mxf", fps: 15 }, "MXF can't be made at 15 fps. Pick another frame rate."],
  ])("refuses %s", (_, path, video, reason) => {
    const plan = advanced({ video });
    expect(said(run(path, probe(), plan))).toEqual({ reason });
    const from = path.slice(path.lastIndexOf(".") + 1);
    expect(said(checkTarget(from, targetFormats(plan), plan, probe()))).toEqual({ reason });
  });

  it.each([
    ["HEVC kept in an MP4", "/v/a.mp4", { format: "same", codec: "hevc" as const }],
    ["a copied picture into an FLV", "/v/a.mp4", { format: "flv", codec: "copy" as const }],
    ["a copied picture into MXF at 15 fps", "/v/a.mp4", { format: "mxf", codec: "copy" as const, fps: 15 }],
    ["AV1 kept in a WebM", "/v/a.webm", { format: "same", codec: "av1" as const }],
  ])("accepts %s", (_, path, video) => {
    expect(planned(run(path, probe(), advanced({ video })))).toHaveProperty("ext");
  });
});

describe("helpers", () => {
  it("labels kinds", () => {
    expect(kindLabel("gif")).toBe("{format} video");
    expect(kindLabel("wv")).toBe("{format} audio");
    expect(kindLabel("qoi")).toBe("{format} image");
    expect(kindLabel("heic")).toBe("{format} file");
  });

  it("keeps the aspect ratio with an even width", () => {
    expect(outputDimensions(probe(), 720)).toEqual([1280, 720]);
    expect(outputDimensions(probe({ width: 1000, height: 750 }), 480)).toEqual([640, 480]);
    expect(outputDimensions(probe({ width: 1001, height: 1080 }), 0)).toEqual([1001, 1080]);
    expect(outputDimensions(probe({ width: 0 }), 480)).toEqual([0, 0]);
  });

  it("answers checkTarget with the output extension", () => {
    const plan = buildPlan({ task: "compress" });
    expect(checkTarget("wav", targetFormats(plan))).toEqual({ ext: "mp3" });
    expect(checkTarget("jpeg", targetFormats(plan))).toEqual({ ext: "jpeg" });
    expect(checkTarget("txt", targetFormats(plan))).toEqual({ ext: "mp4" });
  });
});

describe("planResult for rotated pictures, covers, tracks and frame rates", () => {
  const compress = (patch: Patch = {}) => {
    const s = freshDefaults();
    return buildPlan({ ...s, ...patch, task: "compress", strength: "medium" } as Settings);
  };
  const small = () => buildPlan({ ...freshDefaults(), preset: "small" });

  it.each([
    ["a 1080p portrait clip under Small", probe({ width: 1080, height: 1920 }), small(), "H.264, 1080×1920"],
    ["a 1080p portrait clip under Compress", probe({ width: 1080, height: 1920 }), compress(), "H.264, 1080×1920"],
    ["a 1080p portrait clip under 720p", probe({ width: 1080, height: 1920 }), advanced({ video: { height: 720 } }), "H.264, 1080×1920 → 720×1280"],
    ["a 4K portrait clip under Small", probe({ width: 2160, height: 3840 }), small(), "H.264, 2160×3840 → 1080×1920"],
    ["a landscape clip under 720p, as before", probe(), advanced({ video: { height: 720 } }), "H.264, 1920×1080 → 1280×720"],
    ["an odd portrait clip", probe({ width: 479, height: 853 }), advanced(), "H.264, 479×853 → 478×852"],
  ])("names the size written for %s", (_, p, plan, video) => {
    expect(rows(run("/v/phone.mp4", p, plan)).Video).toBe(video);
  });

  it("bounds the short side of a portrait picture", () => {
    expect(outputDimensions(probe({ width: 1080, height: 1920 }), 720)).toEqual([720, 1280]);
    expect(outputDimensions(probe({ width: 1080, height: 1920 }), 1080)).toEqual([1080, 1920]);
    expect(outputDimensions(probe({ width: 1000, height: 1000 }), 480)).toEqual([480, 480]);
  });

  it("treats a song with its cover as sound", () => {
    const cover = probe({ video: null, width: 0, height: 0, coverArt: true, duration: 10 });
    for (const to of ["mp4", "mov", "mkv", "webm", "avi"]) {
      const r = planned(run("/m/song.mp4", cover, advanced({ video: { format: to } })));
      expect(rows(r).Video, to).toBe("only a cover picture, left out");
      expect(JSON.stringify(r.rows), to).not.toContain("500×500");
    }
    expect(run("/m/song.mp4", cover, advanced({ video: { format: "gif" } }))).toHaveProperty("reason");
  });

  const film = probe({ audioStreams: 2, subtitleCodecs: ["subrip", "ass", "dvd_subtitle"] });
  it.each([
    ["mkv", "AAC, 192 kbps, 2 tracks", "3 tracks kept"],
    ["mp4", "AAC, 192 kbps, first of 2 tracks, the others left out", "2 tracks kept, 1 track left out"],
    ["mov", "AAC, 192 kbps, first of 2 tracks, the others left out", "2 tracks kept, 1 track left out"],
    ["avi", "MP3, 192 kbps, first of 2 tracks, the others left out", "3 tracks left out"],
  ])("says which tracks %s keeps", (to, audio, subtitles) => {
    const r = rows(run("/v/film.mkv", film, advanced({ video: { format: to } })));
    expect(r.Audio).toBe(audio);
    expect(r.Subtitles).toBe(subtitles);
  });

  it("says so when the sound of a file with several tracks is its first", () => {
    expect(rows(run("/v/film.mkv", film, advanced({ video: { format: "mp3" } }))).Audio).toBe("MP3, 192 kbps, first of 2 tracks, the others left out");
    expect(rows(run("/v/one.mp4", probe({ subtitleCodecs: ["mov_text"] }), advanced())).Subtitles).toBe("1 track kept");
    expect(rows(run("/v/one.mp4", probe(), advanced()))).not.toHaveProperty("Subtitles");
  });

  it("names the rate written where MXF refuses the source's", () => {
    expect(rows(run("/v/slow.mp4", probe({ frameRate: 10 }), advanced({ video: { format: "mxf" } }))).Video).toBe("MPEG-2, 1920×1080, 30 fps");
    expect(rows(run("/v/pal.mp4", probe({ frameRate: 25 }), advanced({ video: { format: "mxf" } }))).Video).toBe("MPEG-2, 1920×1080");
    expect(rows(run("/v/ntsc.mp4", probe({ frameRate: 2997 / 125 }), advanced({ video: { format: "mxf" } }))).Video).toBe("MPEG-2, 1920×1080, 23.976 fps");
  });

  it("refuses to copy a picture into MXF at a rate it refuses", () => {
    const copy = advanced({ video: { format: "mxf", codec: "copy" } });
    expect(said(run("/v/slow.mp4", probe({ frameRate: 12.5 }), copy))).toEqual({
      reason: "MXF can't hold video at 12.5 fps unchanged. Pick another video codec.",
    });
    expect(checkTarget("mp4", targetFormats(copy), copy, probe({ frameRate: 12.5 }))).toHaveProperty("reason");
    expect(run("/v/pal.mp4", probe({ frameRate: 25 }), copy)).toHaveProperty("ext");
  });

  it("shortens a long name so that it fits the file system with a counter", () => {
    const stem = "é".repeat(124) + "ab"; // 250 bytes
    const r = planned(run(`/v/${stem}.mp4`, probe(), compress()));
    const bytes = new TextEncoder().encode(r.fileName).length;
    expect(bytes + " (9999)".length).toBeLessThanOrEqual(255);
    expect(r.fileName.endsWith(" (compressed).mp4")).toBe(true);
    expect(r.fileName).not.toContain("\uFFFD");
    expect(planned(run("/v/short.mp4", probe(), compress())).fileName).toBe("short (compressed).mp4");
  });
});

describe("rows of the sound and picture written", () => {
  const audioTo = (format: string, kbps = 192) => advanced({ audio: { format, kbps, targetMb: null } });
  const sound = (audioChannels: number, audioLayout: string, audioSampleRate: number) => ({ audioChannels, audioLayout, audioSampleRate });
  it.each([
    ["7.1 into Vorbis", "/a/film.flac", audioTo("ogg"), sound(8, "7.1", 48000), "Vorbis, 192 kbps, 7.1 → 5.1"],
    ["7.1 into Vorbis at 48 kbps", "/a/film.flac", audioTo("ogg", 48), sound(8, "7.1", 48000), "Vorbis, 48 kbps, 7.1 → stereo"],
    ["8 kHz mono into Vorbis", "/a/memo.wav", audioTo("ogg"), sound(1, "", 8000), "Vorbis, 192 kbps, 8 → 44.1 kHz"],
    ["8 kHz mono into MP2", "/a/memo.wav", audioTo("mp2"), sound(1, "", 8000), "MP2, 192 kbps, 8 → 32 kHz"],
    ["8 kHz mono into MP3", "/a/memo.wav", audioTo("mp3"), sound(1, "", 8000), "MP3, 64 kbps"],
    ["96 kHz into WMA", "/a/hires.wav", audioTo("wma"), sound(2, "stereo", 96000), "Windows Media Audio, 192 kbps, 96 → 48 kHz"],
    ["mono into AC-3", "/a/memo.wav", audioTo("ac3"), sound(1, "mono", 48000), "Dolby Digital (AC-3), 192 kbps, mono → stereo"],
    ["5.1(side) into Opus: the same channels", "/a/film.ac3", audioTo("opus"), sound(6, "5.1(side)", 48000), "Opus, 192 kbps"],
    ["96 kHz into FLAC", "/a/hires.wav", audioTo("flac"), sound(2, "stereo", 96000), "FLAC (lossless)"],
    ["unknown layout", "/a/memo.wav", audioTo("ogg"), {}, "Vorbis, 192 kbps"],
  ])("%s", (_, path, plan, sound, audioRow) => {
    expect(rows(run(path, audioProbe(sound), plan)).Audio).toBe(audioRow);
  });

  it("names the sound a video container's encoder writes", () => {
    const film = probe({ audio: "ac3", audioChannels: 8, audioLayout: "7.1", audioSampleRate: 96000 });
    expect(rows(run("/v/film.mkv", film, advanced({ video: { format: "ogv" } }))).Audio).toBe("Vorbis, 192 kbps, 7.1 → 5.1, 96 → 48 kHz");
    expect(rows(run("/v/film.mkv", film, advanced({ video: { format: "mxf" } }))).Audio).toBe("PCM (uncompressed), lossless, 96 → 48 kHz");
  });

  it.each([
    ["a transparent PNG into JPG", "rgba", "jpg", "64×48, quality 85, transparent areas on white"],
    ["a grey one with alpha into BMP", "ya8", "bmp", "64×48, lossless"],
    ["an opaque PNG into JPG", "rgb24", "jpg", "64×48, quality 85"],
  ])("%s", (_, pixelFormat, format, pictureRow) => {
    const picture = probe({ width: 64, height: 48, video: "png", audio: null, duration: 0, pixelFormat });
    expect(rows(run("/i/a.png", picture, advanced({ image: { format, quality: 85, maxSide: 0 } }))).Picture).toBe(pictureRow);
  });

  // What real files carry: a phone photo's EXIF turn and metadata, a DVD's pixel shape, a song's cover.
  it.each([
    ["a phone photo turned by its EXIF, as the probe gives it", { width: 600, height: 900, rotation: 270 }, "jpg", 0, "600×900, quality 85"],
    ["a side limit bounds the sides a viewer sees", { width: 3024, height: 4032, rotation: 270 }, "jpg", 2560, "3024×4032 → 1920×2560, quality 85"],
    ["its date and place, into a format that holds them", { width: 600, height: 900, photoMetadata: true }, "webp", 0, "600×900, quality 85"],
    ["and into one that does not", { width: 600, height: 900, photoMetadata: true }, "bmp", 0, "600×900, lossless, metadata left out"],
    ["a 16:9 PAL DVD frame, in square pixels", { width: 720, height: 576, sampleAspect: 64 / 45 }, "png", 0, "1024×576, lossless"],
  ])("%s", (_, picture, format, maxSide, pictureRow) => {
    const shape = probe({ video: "mjpeg", audio: null, duration: 0, ...picture });
    const path = "sampleAspect" in picture ? "/v/dvd.vob" : "/i/IMG_0001.jpg";
    const row = rows(run(path, shape, advanced({ image: { format, quality: 85, maxSide }, video: { format } }))).Picture;
    expect(row).toBe("sampleAspect" in picture ? `first frame of the video, ${pictureRow}` : pictureRow);
  });

  it("writes no metadata note with the setting off", () => {
    const photo = probe({ width: 600, height: 900, video: "mjpeg", audio: null, duration: 0, photoMetadata: true });
    const plan = advanced({ keepMetadata: false, image: { format: "bmp", quality: 85, maxSide: 0 } });
    expect(rows(run("/i/IMG_0001.jpg", photo, plan)).Picture).toBe("600×900, lossless");
  });

  it("names the animation's sides of a DVD in square pixels", () => {
    const dvd = probe({ width: 720, height: 576, sampleAspect: 64 / 45 });
    expect(rows(run("/v/dvd.vob", dvd, advanced({ video: { format: "gif" } }))).Animation).toBe("12 fps, up to 480p, no sound, 1024×576 → 854×480");
  });

  it.each([
    ["mp3", "MP3, 192 kbps"],
    ["flac", "FLAC (lossless)"],
    ["ogg", "Vorbis, 192 kbps, cover left out"],
    ["wav", "PCM (uncompressed), cover left out"],
  ])("says where a song's cover is left out: %s", (format, audioRow) => {
    const song = audioProbe({ coverArt: true, coverCodec: "mjpeg", width: 0, height: 0 });
    expect(rows(run("/a/song.m4a", song, advanced({ audio: { format } }))).Audio).toBe(audioRow);
  });

  it("names the enlarged size of a 1×1 video in OGV", () => {
    const pixel = probe({ width: 1, height: 1, video: "gif", audio: null });
    expect(rows(run("/v/pixel.gif", pixel, advanced({ video: { format: "ogv" } }))).Video).toBe("Theora, 1×1 → 18×18");
  });

  it.each(["jpg", "png", "webp", "tiff"])("refuses an animated WebP into %s before the run", (format) => {
    const animated = probe({ width: 0, height: 0, video: "webp", audio: null, duration: 0 });
    const reason = translate("This is an animated WebP picture, which FFmpeg can't read. Save it as a GIF or a still picture first.");
    const plan = advanced({ image: { format, quality: 85, maxSide: 0 } });
    expect(said(run("/i/anim.webp", animated, plan))).toEqual({ reason });
    expect(said(checkTarget("webp", targetFormats(plan), plan, animated))).toEqual({ reason });
  });

  it("plans a still WebP as before", () => {
    const still = probe({ width: 64, height: 48, video: "webp", audio: null, duration: 0 });
    expect(rows(run("/i/still.webp", still, advanced({ image: { format: "png", quality: 85, maxSide: 0 } }))).Picture).toBe("64×48, lossless");
  });
});

describe("outputIsSource", () => {
  it.each([
    ["/v/clip.mp4", null, "clip.mp4", true],
    ["/v/clip.mp4", "/v", "clip.mp4", true],
    ["/v/clip.mp4", "/v/", "clip.mp4", true],
    ["/v//clip.mp4", "/v/./", "clip.mp4", true],
    ["/v/clip.mp4", null, "clip (compressed).mp4", false],
    ["/v/clip.mov", null, "clip.mp4", false],
    ["/v/clip.mp4", "/out", "clip.mp4", false],
    ["/v/clip.mp4", "/v/sub", "clip.mp4", false],
    ["/v/Clip.mp4", null, "clip.mp4", false],
  ] as const)("%s in %s as %s: %s", (path, outDir, fileName, expected) => {
    expect(outputIsSource(path, outDir, fileName)).toBe(expected);
  });

  it("marks the plan of an MP4 that stays MP4 next to itself, and only that one", () => {
    expect(planned(run("/v/clip.mp4", probe(), advanced())).takesSourceName).toBe(true);
    expect(planned(run("/v/clip.mov", probe(), advanced())).takesSourceName).toBeUndefined();
    expect(planned(run("/v/clip.mp4", probe(), advanced({ outDir: "/out" }))).takesSourceName).toBeUndefined();
  });
});

describe("real media, second round", () => {
  const picture = (p: Partial<ProbeInfo> = {}) => probe({ duration: 0, width: 320, height: 240, video: "png", audio: null, ...p });
  const unreadable = (format: string) => `FFmpeg can't read ${format} pictures. Export the picture as JPEG or PNG first, then add that file.`;
  const compressedPsd = "FFmpeg can't read this compressed Photoshop picture. Save it as PNG, or as PSD without compression, first.";
  const emptyProbe: ProbeInfo = { duration: 0, size: 5425, kbps: 0, width: 0, height: 0, video: null, audio: null };

  it.each([
    ["an iPhone photo the engine reads nothing of", "/p/IMG_0001.HEIC", emptyProbe, unreadable("HEIC")],
    ["its .heif spelling", "/p/photo.heif", emptyProbe, unreadable("HEIF")],
    ["a Radiance HDR the engine takes for text", "/p/sky.hdr", { ...emptyProbe, duration: 0 }, unreadable("HDR")],
    ["a JPEG XR, whatever the probe says", "/p/scan.jxr", picture({ video: "tiff" }), unreadable("JXR")],
    ["a JPEG XR not yet probed", "/p/scan.jxr", null, unreadable("JXR")],
    ["a PSD whose picture did not decode", "/p/layers.psd", picture({ video: "psd", pictureDecodes: false }), compressedPsd],
  ])("refuses %s before the run", (_, path, p, reason) => {
    const plan = advanced({ image: { format: "jpg" } });
    const from = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
    expect(said(planResult(path, from, p, plan, null))).toEqual({ reason });
    expect(said(checkTarget(from, targetFormats(plan), plan, p))).toEqual({ reason });
  });

  it.each([
    ["a HEIC photo that an engine with a HEIF reader reads", "/p/photo.heic", picture({ video: "hevc" })],
    ["a PSD without compression", "/p/flat.psd", picture({ video: "psd", pictureDecodes: true })],
    ["a HEIC photo not yet probed", "/p/photo.heic", null],
  ])("accepts %s", (_, path, p) => {
    const from = path.slice(path.lastIndexOf(".") + 1);
    expect(planResult(path, from, p, advanced({ image: { format: "jpg" } }), null)).toHaveProperty("ext", "jpg");
  });

  it.each([
    ["WebP", "webp", 20000, 5000, "20000×5000 → 16383×4095, the largest size WEBP can hold, quality 85"],
    ["AVIF, by its pixel count", "avif", 12000, 9000, "12000×9000 → 6894×5170, the largest size AVIF can hold, quality 85"],
    ["AVIF, by its height", "avif", 2000, 9000, "2000×9000 → 1934×8704, the largest size AVIF can hold, quality 85"],
    ["AVIF within its bounds", "avif", 4032, 3024, "4032×3024, quality 85"],
  ])("bounds a picture to what %s holds, and says so", (_, format, width, height, row) => {
    const r = run("/p/pano.png", picture({ width, height }), advanced({ image: { format, maxSide: 0 } }));
    expect(rows(r).Picture).toBe(row);
  });

  it("says a sticker's transparency is kept where it is", () => {
    const sticker = probe({ width: 64, height: 48, video: "vp9", audio: null, pixelFormat: "yuva420p", alphaLayer: true });
    expect(rows(run("/v/s.webm", sticker, advanced({ video: { format: "webm" } }))).Video).toBe("VP9, 64×48, transparency kept");
    expect(rows(run("/v/s.webm", sticker, advanced({ video: { format: "gif" } }))).Animation).toBe("12 fps, up to 480p, no sound, transparency kept");
    expect(rows(run("/v/s.webm", sticker, advanced({ video: { format: "png" } }))).Picture).toBe("first frame of the video, 64×48, lossless, transparency kept");
    expect(rows(run("/v/s.webm", sticker, advanced({ video: { format: "jpg" } }))).Picture).toBe("first frame of the video, 64×48, quality 85, transparent areas on white");
  });

  it.each([
    ["24-bit", { audio: "pcm_s24le", audioSampleFormat: "s32", audioBits: 24 }, "wav", "PCM (uncompressed), 24-bit", 96000 * 2 * 3 * 10],
    ["32-bit float", { audio: "pcm_f32le", audioSampleFormat: "flt" }, "aiff", "PCM (uncompressed), 32-bit float", 96000 * 2 * 4 * 10],
    ["24-bit FLAC", { audio: "flac", audioSampleFormat: "s32", audioBits: 24 }, "au", "PCM (uncompressed), 24-bit", 96000 * 2 * 3 * 10],
    ["16-bit", { audio: "pcm_s16le", audioSampleFormat: "s16" }, "w64", "PCM (uncompressed)", 96000 * 2 * 2 * 10],
  ])("keeps %s sound's depth and estimates its size from rate, depth and channels", (_, sound, format, audioRow, bytes) => {
    const source = audioProbe({ duration: 10, audioChannels: 2, audioSampleRate: 96000, ...sound });
    const r = planned(run("/a/take.wav", source, advanced({ audio: { format } })));
    expect(rows(r).Audio).toBe(audioRow);
    expect(r.estimate).toEqual({ bytes, target: false });
  });

  it("pads a short sound written as bare AC-3, and says so", () => {
    const blip = audioProbe({ duration: 0.1, audio: "pcm_s16le", audioChannels: 2, audioSampleRate: 48000 });
    const r = planned(run("/a/blip.wav", blip, advanced({ audio: { format: "ac3" } })));
    expect(rows(r).Audio).toBe("Dolby Digital (AC-3), 192 kbps, padded with silence to 0.3 s");
    expect(r.estimate?.bytes).toBeCloseTo(192 * 125 * 0.3);
    expect(rows(run("/a/long.wav", { ...blip, duration: 1 }, advanced({ audio: { format: "ac3" } }))).Audio).toBe("Dolby Digital (AC-3), 192 kbps");
  });

  it.each([
    ["ogg", "left out: OGG can't hold them"],
    ["flac", "left out: FLAC can't hold them"],
    ["m4a", "3 kept"],
    ["mp3", "3 kept"],
  ])("says what becomes of an audiobook's chapters in %s", (format, row) => {
    const book = audioProbe({ duration: 600, chapters: 3 });
    expect(rows(run("/a/book.m4b", book, advanced({ audio: { format } }))).Chapters).toBe(row);
    expect(rows(run("/a/song.m4a", audioProbe(), advanced({ audio: { format } })))).not.toHaveProperty("Chapters");
  });

  it("says what becomes of the fonts attached to subtitles", () => {
    const anime = probe({ subtitleCodecs: ["ass"], attachments: 2 });
    expect(rows(run("/v/ep1.mkv", anime, advanced({ video: { format: "mkv" } })))["Attached files"]).toBe("2 kept");
    expect(rows(run("/v/ep1.mkv", anime, advanced({ video: { format: "mp4" } })))["Attached files"]).toBe("left out: MP4 can't hold them");
  });

  it("keeps text subtitles in WebM and DVD subtitles in a VOB", () => {
    const film = probe({ subtitleCodecs: ["subrip", "dvd_subtitle"] });
    expect(rows(run("/v/f.mkv", film, advanced({ video: { format: "webm" } }))).Subtitles).toBe("1 track kept, 1 track left out");
    expect(rows(run("/v/f.mkv", film, advanced({ video: { format: "vob" } }))).Subtitles).toBe("1 track kept, 1 track left out");
  });

  it("encodes a trimmed copy where the copy would start at the keyframe before, and says so", () => {
    const copy = (format: string) => advanced({ video: { format, codec: "copy", audio: "copy" }, trimStart: 2.5, trimEnd: 7.3 });
    expect(rows(run("/v/f.mp4", probe(), copy("mkv")))).toMatchObject({
      Video: "H.264, 1920×1080, encoded, since a copy would start at the keyframe before the trim",
      Audio: "AAC, 192 kbps, encoded, since a copy would start at the keyframe before the trim",
    });
    expect(rows(run("/v/f.mp4", probe(), copy("mp4"))).Video).toBe("unchanged (copied)");
    expect(rows(run("/v/f.mp4", probe(), advanced({ video: { format: "mkv", codec: "copy" } }))).Video).toBe("unchanged (copied)");
  });

  it("plans a film saved as .ogg as a film, and keeps it Ogg video when its format is kept", () => {
    const film = probe({ width: 160, height: 120, video: "theora", audio: "vorbis" });
    expect(rows(run("/v/film.ogg", film, advanced({ video: { format: "mp4" }, audio: { format: "mp3" } }))).Format).toBe("MP4 video");
    const kept = planned(run("/v/film.ogg", film, buildPlan({ ...freshDefaults(), task: "compress" })));
    expect(kept.ext).toBe("ogv");
    const song = probe({ width: 500, height: 500, video: null, audio: "vorbis", coverArt: true });
    expect(planned(run("/a/song.ogg", song, advanced({ audio: { format: "mp3" } }))).ext).toBe("mp3");
  });
});
