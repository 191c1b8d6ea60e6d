import { describe, expect, it } from "vitest";
import {
  audioEncoderFor,
  audioFormats,
  containerFacts,
  canonicalFormat,
  defaultVideoCodec,
  fileExtension,
  formatAliases,
  imageFormats,
  isWritable,
  kindOfExtension,
  readableExtras,
  videoCodecFits,
  videoFormats,
} from "./catalogue";
import { parentFolder } from "./paths";

describe("format lists", () => {
  it("hold the documented numbers of formats, no extension twice", () => {
    expect([videoFormats.length, audioFormats.length, imageFormats.length]).toEqual([21, 21, 14]);
    expect([readableExtras.video.length, readableExtras.audio.length, readableExtras.image.length]).toEqual([15, 13, 22]);
    const all = [...videoFormats, ...audioFormats, ...imageFormats, ...readableExtras.video, ...readableExtras.audio, ...readableExtras.image];
    expect(new Set(all).size).toBe(all.length);
    // The sound encoders named for a format: every sound format's, and each film container's whose sound is not AAC.
    const named = Object.values(containerFacts).filter((f) => f.kind === "audio" || (f.audio !== null && f.audio !== "aac"));
    expect(named.length).toBe(29);
  });

  it("lists the writable formats in the order the panels show them, from the rows of the tables", () => {
    expect(videoFormats.join(" ")).toBe("mp4 mkv webm mov avi wmv gif apng flv mpg m4v 3gp 3g2 ts mts m2ts ogv mxf vob asf f4v");
    expect(audioFormats.join(" ")).toBe("mp3 wav flac ogg opus aac m4a wma ac3 eac3 dts aiff mp2 wv tta caf au w64 oga mka spx");
    expect(imageFormats.join(" ")).toBe("jpg png webp avif jxl tiff bmp ico jp2 qoi tga ppm pcx sgi");
  });

  it("has every alias among the readable extras and pointing at a writable format", () => {
    for (const [alias, target] of formatAliases) {
      expect(kindOfExtension(alias)).toBe(kindOfExtension(target));
      expect([...videoFormats, ...audioFormats, ...imageFormats]).toContain(target);
    }
  });
});

describe("fileExtension and parentFolder", () => {
  it.each([
    ["/v/Clip.MP4", "mp4"],
    ["/v/a.tar.gz", "gz"],
    ["/v.d/README", ""],
    ["/v/name.", ""],
    ["C:\\v.d\\README", ""],
    ["clip.mov", "mov"],
  ])("extension of %s is %j", (path, ext) => expect(fileExtension(path)).toBe(ext));

  it.each([
    ["/home/u/clip.mov", "/home/u"],
    ["C:\\v\\a.mp4", "C:\\v"],
    ["/clip.mov", ""],
    ["clip.mov", "clip.mov"],
  ])("folder of %s is %j", (path, folder) => expect(parentFolder(path)).toBe(folder));
});

describe("kinds and writability", () => {
  it.each([
    ["gif", "video"], ["apng", "video"], ["jpeg", "image"], ["tif", "image"], ["heic", "image"],
    ["weba", "audio"], ["m4b", "audio"], ["rmvb", "video"], ["mxf", "video"], ["spx", "audio"],
    ["alac", null], ["txt", null], ["", null], ["MP4", null], ["__proto__", null], ["constructor", null],
  ])("%s is %s", (ext, kind) => expect(kindOfExtension(ext)).toBe(kind));

  it.each([
    ["tif", true], ["jpeg", true], ["mpeg", true], ["aif", true], ["heic", false], ["m4b", false], ["toString", false],
  ])("%s writable: %s", (ext, writable) => expect(isWritable(ext)).toBe(writable));

  it("canonicalises aliases only", () => {
    expect(canonicalFormat("jfif")).toBe("jpg");
    expect(canonicalFormat("mpeg")).toBe("mpg");
    expect(canonicalFormat("mkv")).toBe("mkv");
    expect(canonicalFormat("__proto__")).toBe("__proto__");
  });
});

describe("codec tables", () => {
  it.each([
    ["mp4", "h264"], ["webm", "vp9"], ["ogv", "libtheora"], ["asf", "wmv2"], ["avi", "mpeg4"], ["mxf", "mpeg2video"],
    ["mkv", "h264"], ["gif", "h264"], ["hasOwnProperty", "h264"],
  ])("video default of %s is %s", (ext, codec) => expect(defaultVideoCodec(ext)).toBe(codec));

  it.each([
    ["avi", "libmp3lame"], ["mxf", "pcm_s16le"], ["au", "pcm_s16be"], ["ogv", "libvorbis"], ["webm", "libopus"],
    ["asf", "wmav2"], ["vob", "ac3"], ["dts", "dca"], ["mpg", "mp2"], ["caf", "alac"], ["spx", "libspeex"],
    ["mp4", "aac"], ["valueOf", "aac"],
  ])("audio encoder of %s is %s", (ext, encoder) => expect(audioEncoderFor(ext)).toBe(encoder));

  it("knows which containers refuse which codecs", () => {
    const refused: Array<[string, string]> = [
      ["m4v", "hevc"], ["m4v", "av1"], ["mov", "vp9"], ["mov", "av1"], ["wmv", "hevc"], ["asf", "hevc"],
      ["flv", "vp9"], ["3gp", "av1"], ["f4v", "hevc"], ["ogv", "h264"], ["mxf", "vp9"], ["ts", "vp9"],
      ["m2ts", "av1"], ["webm", "h264"], ["avi", "hevc"], ["vob", "av1"],
    ];
    const fitting: Array<[string, string]> = [
      ["mp4", "av1"], ["mkv", "vp9"], ["mov", "hevc"], ["ts", "hevc"], ["webm", "av1"], ["avi", "vp9"],
      ["flv", "h264"], ["ogv", "libtheora"], ["mxf", "mpeg2video"], ["mov", "prores"], ["mkv", "ffv1"], ["flv", "copy"],
    ];
    for (const [container, codec] of refused) expect(videoCodecFits(codec, container), `${codec} in ${container}`).toBe(false);
    for (const [container, codec] of fitting) expect(videoCodecFits(codec, container), `${codec} in ${container}`).toBe(true);
  });
});
