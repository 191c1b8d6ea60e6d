import { afterEach, describe, expect, it } from "vitest";
import { applyLanguage, registerTranslations, translations } from "../shell/i18n";
import { audioSummary, formatChange, formatSize, imageSummary, videoSummary, type VideoSummaryBlock } from "./display";

afterEach(() => {
  applyLanguage("en");
  translations.clear();
});

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

describe("formatSize", () => {
  it("picks the unit and the decimals by the byte count", () => {
    const cases: Array<[number | null | undefined, string]> = [
      [undefined, ""],
      [null, ""],
      [0, ""],
      [Number.NaN, ""],
      [-5, ""],
      [1, "1\u00a0KB"],
      [511, "1\u00a0KB"],
      [1536, "2\u00a0KB"],
      [MiB - 1, "1024\u00a0KB"],
      [MiB, "1.0\u00a0MB"],
      [1.25 * MiB, "1.3\u00a0MB"],
      [10 * MiB - 1, "10.0\u00a0MB"],
      [10 * MiB, "10\u00a0MB"],
      [10.5 * MiB, "11\u00a0MB"],
      [GiB - 1, "1024\u00a0MB"],
      [GiB, "1.00\u00a0GB"],
      [2.346 * GiB, "2.35\u00a0GB"],
      [5 * 1024 * GiB, "5120.00\u00a0GB"],
    ];
    for (const [bytes, text] of cases) expect([bytes, formatSize(bytes)]).toEqual([bytes, text]);
  });
});

describe("formatChange", () => {
  it("gives the whole per cent with a true minus sign and exact halves rounded up", () => {
    const cases: Array<[number | undefined, number | undefined, string]> = [
      [0, 500, ""],
      [500, 0, ""],
      [undefined, 500, ""],
      [100, 100, "±0%"],
      [100, 50, "\u221250%"],
      [100, 250, "+150%"],
      [1000, 996, "±0%"], // −0.4 %
      [1000, 995, "±0%"], // −0.5 % rounds up to 0
      [1000, 994, "\u22121%"],
      [1000, 1005, "+1%"], // +0.5 %: a plain after/before − 1 gives 0.4999…
      [200, 201, "+1%"],
      [10 * MiB, 4 * MiB, "\u221260%"],
      [3, 1, "\u221267%"],
    ];
    for (const [before, after, text] of cases) expect([before, after, formatChange(before, after)]).toEqual([before, after, text]);
  });
});

describe("settings summaries", () => {
  const video = (patch: Partial<VideoSummaryBlock>): VideoSummaryBlock => ({
    format: "mp4",
    codec: "auto",
    rate: "quality",
    crf: 23,
    targetMb: 25,
    height: 0,
    fps: 0,
    ...patch,
  });

  it("summarises the video block in the order format, codec, rate, height", () => {
    const cases: Array<[Partial<VideoSummaryBlock>, string]> = [
      [{}, "MP4, quality 23"],
      [{ format: "mkv", codec: "hevc", rate: "size", targetMb: 25, height: 1080 }, "MKV, H.265 (HEVC), 25\u00a0MB, ≤1080p"],
      [{ format: "same", codec: "copy", height: 720 }, "Same format, copied, ≤720p"],
      // left over from an earlier mov choice: not shown, and it still drops the rate
      [{ format: "webm", codec: "prores" }, "WEBM"],
      [{ format: "mov", codec: "prores", rate: "size" }, "MOV, Apple ProRes"],
      [{ format: "webm", codec: "h264", crf: 30 }, "WEBM, quality 30"],
      [{ format: "gif", fps: 0, height: 720 }, "GIF, 12\u00a0fps"],
      [{ format: "apng", fps: 15 }, "APNG, 15\u00a0fps"],
      [{ format: "mp3" }, "sound only, MP3"],
      [{ format: "png" }, "first frame, PNG"],
    ];
    for (const [patch, text] of cases) expect(videoSummary(video(patch))).toBe(text);
  });

  it("summarises the audio and image blocks", () => {
    expect(audioSummary({ format: "same", kbps: 192, targetMb: null })).toBe("Same format, 192\u00a0kbps");
    expect(audioSummary({ format: "mp3", kbps: 192, targetMb: null })).toBe("MP3, 192\u00a0kbps");
    expect(audioSummary({ format: "flac", kbps: 192, targetMb: 10 })).toBe("FLAC, lossless");
    expect(audioSummary({ format: "m4a", kbps: 192, targetMb: 10 })).toBe("M4A, 10\u00a0MB");
    expect(imageSummary({ format: "jpg", quality: 85, maxSide: 0 })).toBe("JPG, quality 85");
    expect(imageSummary({ format: "png", quality: 85, maxSide: 1920 })).toBe("PNG, ≤1920\u00a0px");
    expect(imageSummary({ format: "same", quality: 85, maxSide: 2560 })).toBe("Same format, quality 85, ≤2560\u00a0px");
  });

  it("translates the phrases and codec names but not the units", () => {
    registerTranslations("fr", {
      "Same format": "Même format",
      copied: "copié",
      "quality {n}": "qualité {n}",
      "unchanged (copied)": "inchangé (copié)",
    });
    applyLanguage("fr");
    expect(videoSummary(video({ format: "same", codec: "copy", height: 480 }))).toBe("Même format, copié, ≤480p");
    expect(videoSummary(video({ format: "mkv", codec: "vp9" }))).toBe("MKV, VP9, qualité 23");
  });
});
