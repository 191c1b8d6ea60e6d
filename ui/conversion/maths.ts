// Bitrate maths for target sizes, the length kept between trims, and the
// number forms that go into engine arguments.

import type { AudioBlock } from "./types";

/** Nearest whole number, halves upward (2.5 → 3, −2.5 → −2). */
export function roundHalfUp(x: number): number {
  const whole = Math.floor(x);
  return x - whole >= 0.5 ? whole + 1 : whole;
}

/** A number that is finite, else the fallback; guards every value read from outside. */
export function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/**
 * The shortest decimal text that reads back as the same double, never in
 * exponent form (the engine's number parsers do not all take "1e-7").
 */
export function decimalText(x: number): string {
  if (!Number.isFinite(x)) return "0";
  if (Object.is(x, -0)) return "0";
  const plain = String(x);
  if (!/e/i.test(plain)) return plain;
  const [mantissa, expText] = x.toExponential().split("e");
  const exponent = Number(expText);
  const negative = mantissa.startsWith("-");
  const digits = mantissa.replace("-", "").replace(".", "");
  const point = 1 + exponent; // position of the decimal point within digits
  let body: string;
  if (point <= 0) body = "0." + "0".repeat(-point) + digits;
  else if (point >= digits.length) body = digits + "0".repeat(point - digits.length);
  else body = digits.slice(0, point) + "." + digits.slice(point);
  return (negative ? "-" : "") + body;
}

/** Bitrate argument: the number in kilobits per second followed by k. */
export function kbpsText(kbps: number): string {
  return decimalText(kbps) + "k";
}

interface TrimmedSource {
  duration: number;
  plan: { trimStart: number; trimEnd: number };
}

/** Seconds of the part a conversion keeps; 0 when nothing (or nothing known) is left. */
export function effectiveDuration(job: TrimmedSource): number {
  const duration = Math.max(0, finiteOr(job.duration, 0));
  const trimStart = Math.max(0, finiteOr(job.plan.trimStart, 0));
  const trimEnd = Math.max(0, finiteOr(job.plan.trimEnd, 0));
  const end = trimEnd > 0 && (duration === 0 || trimEnd < duration) ? trimEnd : duration;
  return Math.max(0, end - trimStart);
}

export const videoFloorKbps = 100;

export function sizeVideoKbps(mb: number, seconds: number, audioKbps: number): number {
  return Math.max(videoFloorKbps, Math.floor((mb * 8192) / Math.max(1, seconds) - audioKbps));
}

/** True when the 100 kbps floor, not the size budget, sets the video bitrate. */
export function videoFloorBinds(mb: number, seconds: number, audioKbps: number): boolean {
  return Math.floor((mb * 8192) / Math.max(1, seconds) - audioKbps) < videoFloorKbps;
}

export function audioKbpsFor(audio: Pick<AudioBlock, "kbps" | "targetMb">, seconds: number, sourceKbps = 0): number {
  const targetMb = audio.targetMb;
  if (targetMb === null || targetMb === 0 || seconds === 0) return audio.kbps;
  const r = Math.max(32, Math.min(320, Math.floor((targetMb * 8192) / seconds)));
  return sourceKbps > 0 ? Math.max(32, Math.min(r, Math.floor(sourceKbps * 0.9))) : r;
}

export function videoKbpsFor(mb: number, seconds: number, audioKbps: number, sourceKbps = 0): number {
  const v = sizeVideoKbps(mb, seconds, audioKbps);
  return sourceKbps > 0 ? Math.min(v, Math.max(videoFloorKbps, Math.floor(sourceKbps * 0.9) - audioKbps)) : v;
}

// How far a written length may fall under the planned one before it counts as
// cut short: sound encoders' priming and padding and the rounding to whole
// frames move a length by a few hundredths of a second, and a length the
// engine estimates from the bitrate by a few per cent.
const shortfallSeconds = 0.4;
const shortfallShare = 0.05;

/** True when a written length is clearly shorter than the planned one; unknown lengths (0) never are. */
export function fallsShort(plannedSeconds: number, writtenSeconds: number): boolean {
  const planned = finiteOr(plannedSeconds, 0);
  const written = finiteOr(writtenSeconds, 0);
  if (planned <= 0 || written <= 0) return false;
  return written < planned - Math.max(shortfallSeconds, planned * shortfallShare);
}
