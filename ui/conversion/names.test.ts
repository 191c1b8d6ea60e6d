import { describe, expect, it } from "vitest";
import { counterRoomBytes, cutToBytes, fittedBase, nameLimitBytes, utf8Bytes } from "./names";

const fits = (base: string, ext: string) => utf8Bytes(`${base} (9999).${ext}`) <= nameLimitBytes;

describe("output names", () => {
  it.each([
    ["plain letters", "a".repeat(250)],
    ["two-byte letters", "é".repeat(125)],
    ["three-byte letters", "日".repeat(83) + "a"],
    ["four-byte characters", "😀".repeat(62) + "ab"],
    ["letters with combining accents", "e\u0301".repeat(83) + "a"],
  ])("shorten a 250-byte stem of %s so that name, counter and extension fit", (_, stem) => {
    expect(utf8Bytes(stem)).toBe(250);
    const base = fittedBase(stem, " (compressed)", "mp4");
    expect(base.endsWith(" (compressed)")).toBe(true);
    expect(fits(base, "mp4")).toBe(true);
    // cut between whole characters: the kept part is a start of the stem, and nothing is mangled
    const kept = base.slice(0, -" (compressed)".length);
    expect(stem.startsWith(kept)).toBe(true);
    expect(kept).not.toMatch(/[\uD800-\uDBFF]$/);
    expect(kept.normalize("NFC").endsWith("e")).toBe(false);
    // as long as it may be
    expect(utf8Bytes(base) + counterRoomBytes + ".mp4".length).toBeGreaterThan(nameLimitBytes - 4);
  });

  it("keep a name that fits as it is", () => {
    expect(fittedBase("clip", " (compressed)", "mp4")).toBe("clip (compressed)");
    expect(fittedBase("a".repeat(200), "", "mp4")).toBe("a".repeat(200));
    const longest = "a".repeat(nameLimitBytes - counterRoomBytes - ".mp4".length);
    expect(fittedBase(longest, "", "mp4")).toBe(longest);
    expect(fittedBase(longest + "b", "", "mp4")).toBe(longest);
  });

  it("cut text by bytes between characters", () => {
    expect(cutToBytes("aé日", 3)).toBe("aé");
    expect(cutToBytes("aé日", 5)).toBe("aé");
    expect(cutToBytes("aé日", 6)).toBe("aé日");
    expect(cutToBytes("😀😀", 5)).toBe("😀");
  });
});
