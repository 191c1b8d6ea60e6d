import { describe, expect, it } from "vitest";

import { anonymizeError, type ReportedItem, type ReportTarget } from "./events";

const clip: ReportedItem = { path: "/home/ann/Videos/clip.mov", name: "clip.mov", from: "mov" };
const holiday: ReportedItem = {
  path: "/home/ann/My Videos/summer holiday.mov",
  name: "summer holiday.mov",
  from: "mov",
};
const mp4: ReportTarget = { ext: "mp4" };

type Case = [name: string, item: ReportedItem, error: string, output: ReportTarget, outputPath: string | undefined, expected: string];

const cases: Case[] = [
  [
    "the source path and a log two folders deep",
    clip,
    "/home/ann/Videos/clip.mov: Invalid data found; see /var/log/ff/run.log",
    mp4,
    undefined,
    "MOV to MP4: <file>: Invalid data found; see <path>",
  ],
  ["the bare source name", clip, "clip.mov: Invalid argument", mp4, undefined, "MOV to MP4: <file>: Invalid argument"],
  [
    "an unrelated path with a space is cut at the space",
    clip,
    "Cannot open /home/bob/My Videos/x.mp4",
    mp4,
    undefined,
    "MOV to MP4: Cannot open <path> Videos/x.mp4",
  ],
  ["a folder directly under the root stays", clip, "/tmp: No space left", mp4, undefined, "MOV to MP4: /tmp: No space left"],
  [
    "quotes, colons and commas end a path",
    clip,
    "'/a/b/c', \"/d/e\": x,/f/g,h",
    mp4,
    undefined,
    "MOV to MP4: '<path>', \"<path>\": x,<path>,h",
  ],
  ["a drive letter", clip, "C:\\Users\\ann\\x.log missing", mp4, undefined, "MOV to MP4: <path> missing"],
  // The output: its whole path (spaces included), its name, its stem.
  [
    "the output path with spaces",
    holiday,
    "/home/ann/My Videos/summer holiday.mp4: Permission denied",
    mp4,
    "/home/ann/My Videos/summer holiday.mp4",
    "MOV to MP4: <file>: Permission denied",
  ],
  [
    "an output in another folder",
    holiday,
    "Error opening output /media/usb/Exports 2024/summer holiday-small (1).mp4: No space left on device",
    mp4,
    "/media/usb/Exports 2024/summer holiday-small (1).mp4",
    "MOV to MP4: Error opening output <file>: No space left on device",
  ],
  [
    "the output's folder alone",
    holiday,
    "Error creating /media/usb/Exports 2024/.part: Read-only file system",
    mp4,
    "/media/usb/Exports 2024/summer holiday-small.mp4",
    "MOV to MP4: Error creating <path>/.part: Read-only file system",
  ],
  [
    "the output's name and stem",
    holiday,
    "summer holiday-small.mp4: Invalid argument; Could not write header for summer holiday-small (incorrect codec parameters ?)",
    mp4,
    "/media/usb/Exports 2024/summer holiday-small.mp4",
    "MOV to MP4: <file>: Invalid argument; Could not write header for <file> (incorrect codec parameters ?)",
  ],
  [
    "the source folder",
    holiday,
    "Cannot create /home/ann/My Videos/.lock: Permission denied",
    mp4,
    undefined,
    "MOV to MP4: Cannot create <path>/.lock: Permission denied",
  ],
  [
    "the planned file name when the written path is not known",
    clip,
    "clip-small.mp4: Permission denied",
    { ext: "mp4", fileName: "clip-small.mp4", folder: null, rows: [], estimate: null } as ReportTarget,
    undefined,
    "MOV to MP4: <file>: Permission denied",
  ],
  [
    "names are text, never patterns",
    { path: "/srv/in/a+b (1).mov", name: "a+b (1).mov", from: "mov" },
    "a+b (1).mov: x; aab 1xmov and a+b (1)",
    mp4,
    "/srv/out/$&.mp4",
    "MOV to MP4: <file>: x; aab 1xmov and a+b (1)",
  ],
  [
    "a replacement pattern in the name is not expanded",
    { path: "/srv/in/$&.mov", name: "$&.mov", from: "mov" },
    "$&.mov and $&.mp4 and $'",
    mp4,
    "/srv/in/$&.mp4",
    "MOV to MP4: <file> and <file> and $'",
  ],
  [
    "a short stem only where it stands as a word",
    { path: "/srv/in/a.mov", name: "a.mov", from: "mov" },
    "Invalid data found when processing input a",
    mp4,
    "/srv/out/a.mp4",
    "MOV to MP4: Invalid data found when processing input <file>",
  ],
  [
    "empty paths and names replace nothing",
    { path: "", name: "", from: "mov", output: "" },
    "disk full",
    mp4,
    "",
    "MOV to MP4: disk full",
  ],
  [
    "a file at the root does not turn every slash into a path",
    { path: "/clip.mov", name: "clip.mov", from: "mov" },
    "/clip.mov: see /var/log/x",
    mp4,
    undefined,
    "MOV to MP4: <file>: see <path>",
  ],
  // Names as ffmpeg prints them: a line break splits the name over two lines
  // (the error line holds the last), control characters become "?".
  [
    "a name with a line break",
    { path: "/home/ann/Videos/alpha\nZorblaxSecret.mov", name: "alpha\nZorblaxSecret.mov", from: "mov" },
    "ZorblaxSecret.mov: Invalid data found when processing input",
    mp4,
    "/home/ann/Videos/alpha\nZorblaxSecret.mp4",
    "MOV to MP4: <file>: Invalid data found when processing input",
  ],
  [
    "a name with ESC, printed as a question mark",
    { path: "/home/ann/Vid\u001beos/Esc\u001bVortex.mov", name: "Esc\u001bVortex.mov", from: "mov" },
    "/home/ann/Vid?eos/Esc?Vortex.mov: Invalid data found when processing input",
    mp4,
    undefined,
    "MOV to MP4: <file>: Invalid data found when processing input",
  ],
  [
    "a folder with a tab and a name with a carriage return and a bell",
    { path: "/srv/Quelle\tKammer/Tab\rbed\u0007Quokka.mov", name: "Tab\rbed\u0007Quokka.mov", from: "mov" },
    "bed?Quokka.mov: Invalid data; see /srv/Quelle\tKammer/Tab",
    mp4,
    undefined,
    "MOV to MP4: <file>: Invalid data; see <file>",
  ],
  [
    "the output's stem over two lines",
    { path: "/a/b/x.mov", name: "x.mov", from: "mov" },
    "Could not write header for Geheim-klein (incorrect codec parameters ?)",
    mp4,
    "/a/b/Streng\nGeheim-klein.mp4",
    "MOV to MP4: Could not write header for <file> (incorrect codec parameters ?)",
  ],
  [
    "non-Latin names",
    { path: "/home/аня/Видео/秘密のクリップ.mov", name: "秘密のクリップ.mov", from: "mov" },
    "/home/аня/Видео/秘密のクリップ.mov: Invalid data; 秘密のクリップ-small.mp4: Permission denied",
    mp4,
    "/home/аня/Видео/秘密のクリップ-small.mp4",
    "MOV to MP4: <file>: Invalid data; <file>: Permission denied",
  ],
  ["no extension planned", clip, "clip.mov: x", { reason: "An image cannot become a sound file." }, undefined, "MOV to ?: <file>: x"],
  ["no output at all", clip, "x", undefined, undefined, "MOV to ?: x"],
];

describe("anonymizeError", () => {
  it.each(cases)("%s", (_name, item, error, output, outputPath, expected) => {
    expect(anonymizeError({ ...item, error }, output, outputPath)).toBe(expected);
  });

  it("reads the output path a finished item keeps", () => {
    const item = { ...holiday, output: "/x/y/summer holiday.mp4", error: "/x/y/summer holiday.mp4: muxing failed" };
    expect(anonymizeError(item, mp4)).toBe("MOV to MP4: <file>: muxing failed");
  });

  it("starts from an empty text when the item has no error", () => {
    expect(anonymizeError(clip, { ext: "gif" })).toBe("MOV to GIF: ");
  });
});
