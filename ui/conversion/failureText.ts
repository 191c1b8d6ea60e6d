// The causes of a failed conversion that people meet most, told in a sentence.
// The engine's own line stays the detail beside it (and is what the reports
// send); a line that names none of these causes gets no sentence.
import { markForTranslation } from "../shell/i18n";

export const failureTexts = {
  damaged: markForTranslation("The file is damaged or isn't really a video, audio or image file."),
  gone: markForTranslation("The file or the output folder is no longer there. It may have been moved or deleted."),
  permission: markForTranslation("No permission: the file can't be read, or the output folder can't be written to."),
  readOnly: markForTranslation("The output folder is on a drive that can only be read, not written to."),
  noSpace: markForTranslation("There is no space left on the drive for the new file."),
  nameTooLong: markForTranslation("The new file's name is too long. Shorten the file name or the name ending."),
  combination: markForTranslation(
    "FFmpeg can't write this combination of format and settings. Try another format, codec, rate or size.",
  ),
} as const;

export type FailureText = (typeof failureTexts)[keyof typeof failureTexts];

// First match wins: a write that ran out of room names the output too, and an
// encoder that refuses a rate says "not supported" after the stream it opened.
const causes: ReadonlyArray<readonly [RegExp, FailureText]> = [
  // A decoder that fails on the input's data; its own cause, after the colon, is no system error.
  [/^Error while decoding stream #\d+:\d+/, failureTexts.damaged],
  [/No space left on device|Disk quota exceeded/i, failureTexts.noSpace],
  [/Read-only file system/i, failureTexts.readOnly],
  [/File name too long/i, failureTexts.nameTooLong],
  [/Permission denied|Operation not permitted/i, failureTexts.permission],
  [/No such file or directory/i, failureTexts.gone],
  [/Invalid data found when processing input|moov atom not found|Failed to read frame size/i, failureTexts.damaged],
  [
    /encoder setup failed|Error initializing output stream|Error while opening encoder|incorrect codec parameters|codec not currently supported in container|\bnot supported\b|\bunsupported\b|is experimental/i,
    failureTexts.combination,
  ],
];

// What the engine says when it cannot open its input at all: "<input>: <cause>".
const unreadableInput = /^(?:Invalid argument|End of file|Invalid data found when processing input)\.?$/i;

// The engine could not be started at all: not a fault of this file.
const notStarted = /^could not start (?:ffmpeg|ffprobe): /;

/**
 * The sentence (a message id) for a conversion's failure line, or null when the
 * line names no cause people meet often. `source` is the converted file's path:
 * the engine reports an input it cannot open as that path, a colon and the cause.
 */
export function failureText(line: string, source?: string): FailureText | null {
  const text = line.trim();
  if (text === "" || notStarted.test(text)) return null;
  for (const [pattern, id] of causes) if (pattern.test(text)) return id;
  if (source && text.startsWith(`${source}: `) && unreadableInput.test(text.slice(source.length + 2)))
    return failureTexts.damaged;
  return null;
}

/**
 * A figure inside a worded failure, written in the language it is shown in; a
 * `text` is a message id of its own (a codec's display name), translated too.
 */
export type FailureValue = string | number | { seconds: number } | { text: string };

/**
 * A failure the program words itself, kept as its message id and values so
 * that it is written in the current language each time it is shown (a change
 * of language rewrites it), with its figures in that language's conventions.
 */
export interface WordedFailure {
  id: string;
  values?: Record<string, FailureValue>;
}

/** An error that carries its worded failure; its message is the English text. */
export class WordedError extends Error {
  readonly failure: WordedFailure;
  constructor(failure: WordedFailure) {
    super(fillEnglish(failure));
    this.failure = failure;
  }
}

function englishValue(value: FailureValue): string {
  if (typeof value === "object") return "text" in value ? value.text : `${(Math.round(value.seconds * 10) / 10).toFixed(1)} s`;
  return String(value);
}

// The English wording, for the reports and wherever the id itself is read.
export function fillEnglish({ id, values }: WordedFailure): string {
  if (!values) return id;
  return id.replace(/\{(\w+)\}/g, (whole, name: string) => (Object.hasOwn(values, name) ? englishValue(values[name]) : whole));
}
