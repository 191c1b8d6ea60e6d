import { describe, expect, it } from "vitest";
import { audioKbpsFor, decimalText, effectiveDuration, fallsShort, roundHalfUp, sizeVideoKbps, videoKbpsFor } from "./maths";

const span = (duration: number, trimStart: number, trimEnd: number) => effectiveDuration({ duration, plan: { trimStart, trimEnd } });

describe("effectiveDuration", () => {
  it.each([
    [60, 0, 0, 60],
    [60, 10, 0, 50],
    [60, 10, 30, 20],
    [60, 10, 90, 50],
    [60, 70, 0, 0],
    [60, 30, 20, 0],
    [60, 0, 60, 60],
    [0, 0, 30, 30],
    [0, 5, 0, 0],
    [0, 40, 30, 0],
    [NaN, 0, 30, 30],
  ])("%s s with trims %s/%s keeps %s s", (duration, start, end, kept) => {
    expect(span(duration, start, end)).toBe(kept);
  });
});

describe("bitrates for a target size", () => {
  it.each([
    [25, 60, 192, 3221],
    [25, 0.5, 0, 204800],
    [1, 600, 192, 100],
    [10, 0, 128, 81792],
  ])("sizeVideoKbps(%s MB, %s s, %s kbps) = %s", (mb, s, a, k) => expect(sizeVideoKbps(mb, s, a)).toBe(k));

  it.each([
    [25, 60, 192, 2000, 1608],
    [25, 60, 192, 0, 3221],
    [10, 120, 128, 5000, 554],
    [25, 60, 192, 250, 100],
  ])("videoKbpsFor(%s MB, %s s, %s kbps, source %s) = %s", (mb, s, a, src, k) => {
    expect(videoKbpsFor(mb, s, a, src)).toBe(k);
  });

  it.each([
    [192, 10, 600, 0, 136],
    [192, 10, 600, 128, 115],
    [192, 100, 60, 0, 320],
    [192, 1, 3600, 0, 32],
    [192, 10, 600, 30, 32],
    [192, null, 600, 0, 192],
    [160, null, 1, 500, 160],
    [192, 10, 0, 0, 192],
  ])("audioKbpsFor(kbps %s, %s MB, %s s, source %s) = %s", (kbps, targetMb, s, src, k) => {
    expect(audioKbpsFor({ kbps, targetMb }, s, src)).toBe(k);
  });
});

describe("numbers in engine arguments", () => {
  it.each([
    [23, "23"],
    [90.5, "90.5"],
    [0.1 + 0.2, "0.30000000000000004"],
    [1e-7, "0.0000001"],
    [1.5e-10, "0.00000000015"],
    [1e21, "1000000000000000000000"],
    [-0, "0"],
    [-2.5, "-2.5"],
    [123456789012, "123456789012"],
  ])("%s is written %s", (n, text) => {
    expect(decimalText(n)).toBe(text);
    expect(Number(decimalText(n))).toBe(n === 0 ? 0 : n);
  });

  it.each([
    [2.5, 3], [3.5, 4], [-2.5, -2], [2.4999, 2], [0.49999999999999994, 0], [31.05, 31], [-0.5, 0],
  ])("%s rounds to %s", (x, r) => expect(roundHalfUp(x)).toBe(r));
});

describe("fallsShort", () => {
  it.each([
    [1.6, 0.86, true], // a phone clip cut at 60 %
    [1.6, 1.05, true],
    [1, 0.96, false], // an encoder's priming and frame rounding
    [1, 0.61, false],
    [1, 0.59, true],
    [600, 575, false], // a length estimated from the bitrate
    [600, 560, true],
    [0, 0.5, false], // unknown lengths
    [10, 0, false],
  ])("planned %f s, written %f s: %s", (planned, written, short) => {
    expect(fallsShort(planned, written)).toBe(short);
  });
});
