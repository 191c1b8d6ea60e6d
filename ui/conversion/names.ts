// Output names that fit the file system: a file name holds at most 255 bytes
// (as UTF-8), and a long source name plus " (compressed)" or another suffix
// would cross that, so the stem gives way.
import { strayBytes } from "./paths";

export const nameLimitBytes = 255;

// The free-name search may add " (n)" before the extension; room is kept for
// numbers up to 9999, so that a name it makes still fits.
export const counterRoomBytes = " (9999)".length;

const encoder = new TextEncoder();

// A byte of a name that is not UTF-8 travels as one code point (paths.ts) and is one byte on disk.
export function utf8Bytes(text: string): number {
  return encoder.encode(text.replace(strayBytes, "?")).length;
}

// Whole characters as a reader sees them (a letter with its accents, a flag,
// a family emoji), else whole code points.
function characters(text: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (typeof Segmenter === "function") {
    return Array.from(new Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);
  }
  return Array.from(text);
}

/** The longest start of text that takes at most `bytes` bytes, cut between characters. */
export function cutToBytes(text: string, bytes: number): string {
  if (utf8Bytes(text) <= bytes) return text;
  let kept = "";
  let used = 0;
  for (const character of characters(text)) {
    const size = utf8Bytes(character);
    if (used + size > bytes) break;
    kept += character;
    used += size;
  }
  return kept;
}

/**
 * The base of an output name (the name without ".ext"): the stem shortened
 * so that base, a counter the free-name search may add and "." + ext stay
 * within the name limit. The suffix is kept whole while the stem can give way.
 */
export function fittedBase(stem: string, suffix: string, ext: string): string {
  const room = nameLimitBytes - counterRoomBytes - utf8Bytes("." + ext);
  if (utf8Bytes(stem + suffix) <= room) return stem + suffix;
  const kept = cutToBytes(suffix, room);
  return cutToBytes(stem, room - utf8Bytes(kept)).trimEnd() + kept;
}
