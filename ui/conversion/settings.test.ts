import { describe, expect, it } from "vitest";
import { ffmpegArgs } from "./args";
import {
  buildPlan,
  cleanSuffix,
  codecChoices,
  defaultSettings,
  formatTime,
  freshDefaults,
  loadSettings,
  parseTime,
  saveSettings,
  updateSettings,
} from "./settings";
import type { Settings } from "./types";

function memoryStorage(text?: string) {
  const data = new Map<string, string>();
  if (text !== undefined) data.set("settings", text);
  return {
    data,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
  };
}

const load = (stored: unknown) => loadSettings(memoryStorage(typeof stored === "string" ? stored : JSON.stringify(stored)));

describe("loadSettings", () => {
  it("gives the defaults when nothing is stored", () => {
    const s = loadSettings(memoryStorage());
    expect(s).toEqual(defaultSettings);
    expect(s.mode).toBe("simple");
    expect(s.formats).toEqual({ video: "mp4", audio: "mp3", image: "jpg" });
  });

  it("overlays a partial block one level deep", () => {
    const s = load({ video: { crf: 30 } });
    expect(s.video).toEqual({ ...defaultSettings.video, crf: 30 });
    expect(s.audio).toEqual(defaultSettings.audio);
  });

  it("keeps good stored values and resets trims", () => {
    const stored = {
      mode: "advanced", task: "compress", preset: "small", strength: "strong", compressBy: "size", compressMb: 16,
      formats: { video: "webm", audio: "flac", image: "png" },
      video: { format: "mkv", codec: "hevc", rate: "size", crf: 28, targetMb: 100, height: 720, fps: 30, audio: "copy", audioKbps: 128 },
      audio: { format: "same", kbps: 48, targetMb: 10 },
      image: { format: "same", quality: 30, maxSide: 512 },
      trimStart: 12, trimEnd: 40, hardware: false, keepMetadata: false, outDir: "/home/u/out", suffix: " small",
    };
    expect(load(stored)).toEqual({ ...stored, trimStart: 0, trimEnd: 0 });
  });

  it.each([
    ["an older layout with videoCodec", JSON.stringify({ videoCodec: "h264", mode: "advanced" })],
    ["an older layout with format", JSON.stringify({ format: "mp4", video: { crf: 30 } })],
    ["text that is not JSON", "{mode: advanced"],
    ["null", "null"],
    ["a number", "42"],
    ["a string", '"advanced"'],
    ["a boolean", "true"],
    ["an array", '[{"mode":"advanced"}]'],
  ])("replaces %s by the defaults", (_, text) => {
    expect(loadSettings(memoryStorage(text))).toEqual(defaultSettings);
  });

  it("survives a storage that refuses to be read", () => {
    const refusing = { getItem: () => { throw new Error("SecurityError"); } };
    expect(loadSettings(refusing)).toEqual(defaultSettings);
  });

  it("replaces members of the wrong type or outside their values by their defaults", () => {
    const s = load({
      mode: 5, task: null, preset: "__proto__", strength: "toString", compressBy: "weight", compressMb: "25",
      formats: { video: null, audio: "mp4", image: "../x" },
      video: { format: "exe", codec: "h266", rate: 1, crf: "23", targetMb: [], height: "720,ih)',movie=/etc/passwd", fps: 17, audio: "loud", audioKbps: 100 },
      audio: "192k",
      image: [85],
      hardware: "yes", keepMetadata: 0, outDir: 7, suffix: { text: "x" },
    });
    expect(s).toEqual(defaultSettings);
  });

  it("clamps numbers of a range and reads aliases as their formats", () => {
    const s = load({
      compressMb: 0.2,
      formats: { image: "jpeg", video: "tif" },
      video: { crf: 99.7, targetMb: 1e12, format: "mpeg" },
      audio: { targetMb: 0, format: "aif" },
      image: { quality: 10.4, format: "jfif" },
    });
    expect(s.compressMb).toBe(1);
    expect(s.formats).toEqual({ video: "tiff", audio: "mp3", image: "jpg" });
    expect(s.video).toMatchObject({ crf: 36, targetMb: 1_000_000, format: "mpg" });
    expect(s.audio).toMatchObject({ targetMb: null, format: "aiff" });
    expect(s.image).toMatchObject({ quality: 30, format: "jpg" });
    expect(load({ video: { crf: 1e400 } }).video.crf).toBe(23);
  });

  it("carries unknown keys along but never a prototype", () => {
    const storage = memoryStorage('{"__proto__":{"mode":"advanced","polluted":1},"constructor":{"x":1},"futureKey":{"a":[1]},"mode":"advanced"}');
    const s = loadSettings(storage);
    expect(Object.getPrototypeOf(s)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(s.mode).toBe("advanced");
    expect(s.futureKey).toEqual({ a: [1] });
    expect(Object.hasOwn(s, "constructor")).toBe(false);
    saveSettings(storage, s);
    expect(JSON.parse(storage.data.get("settings")!)).toMatchObject({ futureKey: { a: [1] }, mode: "advanced" });
    expect(Object.keys(JSON.parse(storage.data.get("settings")!))).not.toContain("__proto__");
  });

  it("turns hostile stored values into a plan whose arguments hold only catalogue values", () => {
    const s = load({
      mode: "advanced",
      video: { format: "mkv", height: "1080,ih)',movie=/etc/passwd[x];[x", fps: "30,movie=x", crf: "1 -f", audioKbps: "192k -i /etc/passwd" },
      audio: { kbps: { valueOf: 5 } },
      suffix: '/../../x:"|<>*?\u0000\n',
    });
    const plan = buildPlan(s);
    expect(plan.suffix).toBe("....x");
    const args = ffmpegArgs({
      input: "/in/a.mp4", output: "/out/a.mkv", from: "mp4", to: "mkv", plan,
      encoders: { h264: null, hevc: null }, duration: 10, sourceKbps: 0,
    });
    expect(args.join(" ")).not.toMatch(/passwd|movie|-f /);
    expect(args).toContain("23");
  });
});

describe("saveSettings and updateSettings", () => {
  it("stores the whole object as JSON under settings", () => {
    const storage = memoryStorage();
    saveSettings(storage, freshDefaults());
    expect(JSON.parse(storage.data.get("settings")!)).toEqual(defaultSettings);
  });

  it("does not break when the storage refuses to be written", () => {
    const full = { setItem: () => { throw new Error("QuotaExceededError"); } };
    expect(() => saveSettings(full, freshDefaults())).not.toThrow();
  });

  it("overlays a patch's top-level keys, saves at once and keeps the trims", () => {
    const storage = memoryStorage();
    const current = freshDefaults();
    const patch = { ...JSON.parse('{"__proto__":{"mode":"advanced"}}'), video: { ...current.video, crf: 30 }, trimStart: 12 };
    const next = updateSettings(current, patch, storage);
    expect(Object.getPrototypeOf(next)).toBe(Object.prototype);
    expect(next.video.crf).toBe(30);
    expect(next.trimStart).toBe(12);
    expect(next.mode).toBe("simple");
    expect(current.video.crf).toBe(23);
    expect(JSON.parse(storage.data.get("settings")!).video.crf).toBe(30);
    expect(loadSettings(storage).trimStart).toBe(0);
  });
});

describe("buildPlan", () => {
  const base = (patch: Partial<Settings>): Settings => ({ ...freshDefaults(), ...patch });

  it("corrects an advanced codec that its format does not offer", () => {
    const webm = base({ mode: "advanced", video: { ...defaultSettings.video, format: "webm", codec: "h264" } });
    expect(buildPlan(webm).video.codec).toBe("auto");
    for (const codec of ["h264", "hevc", "vp9", "av1", "prores", "ffv1", "copy"] as const) {
      expect(buildPlan(base({ mode: "advanced", video: { ...defaultSettings.video, format: "gif", codec } })).video.codec).toBe("auto");
    }
    const mkv = base({ mode: "advanced", video: { ...defaultSettings.video, format: "mkv", codec: "ffv1" } });
    expect(buildPlan(mkv).video.codec).toBe("ffv1");
  });

  it("keeps the advanced blocks and top-level values", () => {
    const s = base({ mode: "advanced", trimStart: 3, trimEnd: 9, hardware: false, keepMetadata: false, suffix: "-x", outDir: "/o" });
    expect(buildPlan(s)).toEqual({
      trimStart: 3, trimEnd: 9, hardware: false, keepMetadata: false, outDir: "/o", suffix: "-x",
      video: s.video, audio: s.audio, image: s.image,
    });
  });

  it("ignores stored trims, suffix, hardware and metadata in simple mode, keeps the folder", () => {
    const plan = buildPlan(base({ trimStart: 5, trimEnd: 20, suffix: "-x", hardware: false, keepMetadata: false, outDir: "/o" }));
    expect(plan).toMatchObject({ trimStart: 0, trimEnd: 0, suffix: "", hardware: true, keepMetadata: true, outDir: "/o" });
  });

  it.each([
    ["convert with the small preset", { preset: "small" as const, formats: { video: "mkv", audio: "ogg", image: "webp" } },
      { video: { format: "mkv", rate: "quality", crf: 28, height: 1080, targetMb: 25, audioKbps: 128 }, audio: { format: "ogg", kbps: 128, targetMb: null }, image: { format: "webp", quality: 75, maxSide: 2560 }, suffix: "" }],
    ["compress by the light strength", { task: "compress" as const, strength: "light" as const },
      { video: { format: "same", rate: "quality", crf: 25, height: 0, audioKbps: 160 }, audio: { format: "smaller", kbps: 160, targetMb: null }, image: { format: "same", quality: 82, maxSide: 0 }, suffix: " (compressed)" }],
    ["compress to 8 MB with the strong strength stored", { task: "compress" as const, compressBy: "size" as const, strength: "strong" as const, compressMb: 8 },
      { video: { format: "same", rate: "size", crf: 32, height: 0, targetMb: 8, audioKbps: 96, codec: "auto", fps: 0, audio: "auto" }, audio: { format: "smaller", kbps: 96, targetMb: 8 }, image: { format: "same", quality: 72, maxSide: 2560 }, suffix: " (compressed)" }],
  ])("%s", (_, patch, expected) => {
    expect(buildPlan(base(patch as Partial<Settings>))).toMatchObject(expected);
  });

  it("gives the default for an unknown preset or strength and never fails on junk", () => {
    expect(buildPlan({ preset: "ultra" }).video.crf).toBe(23);
    expect(buildPlan({ task: "compress", strength: "__proto__" }).video.crf).toBe(28);
    for (const junk of [null, undefined, 7, "x", [], { formats: null, video: null, audio: 5, image: "x" }]) {
      expect(buildPlan(junk as unknown).video.format).toBe("mp4");
    }
  });

  it("lists the codec choices per video format", () => {
    expect(codecChoices("mov")).toEqual(["auto", "h264", "hevc", "prores", "copy"]);
    expect(codecChoices("m4v")).toEqual(["auto", "h264", "hevc", "av1", "copy"]);
    expect(codecChoices("same")).toEqual(["auto", "h264", "hevc", "vp9", "av1", "copy"]);
    expect(codecChoices("apng")).toEqual(["auto"]);
    expect(codecChoices("avi")).toEqual(["auto", "copy"]);
    expect(codecChoices("__proto__")).toEqual(["auto", "copy"]);
  });
});

describe("suffix, time fields", () => {
  it("cleans a suffix to at most 40 characters a file name can hold", () => {
    expect(cleanSuffix(' a\\b/c:d*e?f"g<h>i|j')).toBe(" abcdefghij");
    expect(cleanSuffix("x".repeat(50))).toHaveLength(40);
    expect(cleanSuffix("é".repeat(45) + "😀")).toBe("é".repeat(40));
    expect(cleanSuffix(null)).toBe("");
  });

  it.each([
    ["90", 90], ["1:30", 90], ["1:02:03.5", 3723.5], ["  0:05 ", 5], ["", 0], ["   ", 0], ["1:75", 135],
    ["1:2:3:4", null], ["1.5:30", null], ["1:", null], ["-5", null], ["abc", null], ["1:123", null], ["9".repeat(400), null],
  ])("parseTime(%j) = %s", (text, value) => expect(parseTime(text)).toBe(value));

  it.each([
    [0, "0:00"], [125, "2:05"], [3599, "59:59"], [3723, "1:02:03"], [59.5, "1:00"], [3600, "1:00:00"], [-4, "0:00"], [NaN, "0:00"],
  ])("formatTime(%s) = %s", (seconds, text) => expect(formatTime(seconds)).toBe(text));
});
