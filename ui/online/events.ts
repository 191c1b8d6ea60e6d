// Anonymous usage events and the opt-in automatic error reports.
//
// Privacy: no files and no file names are sent. Error lines pass through
// anonymizeError first, and nothing goes out unless the preference allows it
// both in the snapshot the caller holds and at the moment of sending.
import { getAppVersion, invoke } from "../shell/bridge";
import type { OsName } from "../shell/os";
import { osName as detectedOs } from "../shell/os";
import type { KeyValueStorage, Prefs } from "../shell/prefs";
import type { HardwareEncoders } from "../conversion/engineBridge";
import { baseName, lastComponent, lastSeparator } from "../conversion/paths";
import { eventPath, type ApiResponse } from "./api";
import { sendFeedback } from "./feedback";

export type EventName = "first_start" | "open" | "conversion_complete" | "conversion_failed";

export interface UsageEvent {
  name: EventName;
  os: OsName;
  version: string | null;
  detail: string | null;
  error: string | null;
}

export interface EventOptions {
  detail?: string | null;
  error?: string | null;
}

// The preferences as they are now. A queue run holds the ones from its start;
// a getter lets a send see that the user has since said no.
export type CurrentUsagePrefs = () => Pick<Prefs, "usageStats">;
export type CurrentReportPrefs = () => Pick<Prefs, "errorReports">;

export const firstStartKey = "firstStartSent";
const errorLimit = 500;
const detailLimit = 40;

// Started once, when the module loads; every event waits for it.
export const eventVersion: Promise<string | null> = getAppVersion().then(
  (version) => (typeof version === "string" ? version : null),
  () => null,
);

// The anonymised lines already reported while this page lives.
export const reportedErrors: Set<string> = new Set();

// Only an explicit yes counts: a damaged stored value is not consent.
function usageAllowed(prefs: Pick<Prefs, "usageStats">, current?: CurrentUsagePrefs): boolean {
  if (prefs?.usageStats !== true) return false;
  if (current === undefined) return true;
  try {
    return current()?.usageStats === true;
  } catch {
    return false;
  }
}

function reportsAllowed(prefs: Pick<Prefs, "errorReports">, current?: CurrentReportPrefs): boolean {
  if (prefs?.errorReports !== true) return false;
  if (current === undefined) return true;
  try {
    return current()?.errorReports === true;
  } catch {
    return false;
  }
}

// At most `max` UTF-16 units, never ending on the first half of a surrogate pair.
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// Answers true when the server took the event (status below 300). Never rejects.
export async function sendEvent(
  prefs: Pick<Prefs, "usageStats">,
  os: OsName,
  name: EventName,
  options: EventOptions = {},
  currentPrefs?: CurrentUsagePrefs,
): Promise<boolean> {
  if (!usageAllowed(prefs, currentPrefs)) return false;
  const version = await eventVersion;
  // The user may have switched statistics off while the version was read.
  if (!usageAllowed(prefs, currentPrefs)) return false;
  const body: UsageEvent = {
    name,
    os,
    version,
    detail: options.detail ?? null,
    error: typeof options.error === "string" ? cutText(options.error, errorLimit) : null,
  };
  try {
    const answer = await invoke<ApiResponse>("api_post", { path: eventPath, body });
    return typeof answer?.status === "number" && answer.status < 300;
  } catch {
    return false;
  }
}

// Sent at every start until the server has accepted one, never after.
export function sendFirstStart(
  prefs: Pick<Prefs, "usageStats">,
  os: OsName,
  storage: KeyValueStorage,
  currentPrefs?: CurrentUsagePrefs,
): void {
  let marker: string | null;
  try {
    marker = storage.getItem(firstStartKey);
  } catch {
    return;
  }
  if (marker !== null) return;
  void sendEvent(prefs, os, "first_start", {}, currentPrefs).then((accepted) => {
    if (!accepted) return;
    try {
      storage.setItem(firstStartKey, "1");
    } catch {
      // Not remembered: the next start sends it again.
    }
  });
}

export function eventDetail(from: string, to: string, mode: string): string {
  return `${from}>${to} ${mode}`
    .toLowerCase()
    .replace(/[^a-z0-9 >._-]/g, "")
    .slice(0, detailLimit);
}

// What anonymizeError reads of a queue item and of its planned output.
export interface ReportedItem {
  path?: string;
  name?: string;
  from?: string;
  error?: string;
  output?: string;
}

export type ReportTarget = { ext?: unknown; fileName?: unknown } | { reason: unknown } | null | undefined;

const pathPattern = /(?:[A-Za-z]:)?[/\\][^\s'":,]+[/\\][^\s'":,]+/g;
const wordCharacter = /[\p{L}\p{N}_]/u;

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// Plain text search and replace: a name is never read as a pattern.
function replaceLiteral(text: string, needle: string, by: string): string {
  return needle === "" ? text : text.split(needle).join(by);
}

// As replaceLiteral, but only where the needle is not part of a longer word,
// so a short stem such as "a" does not eat every letter a of the message.
function replaceWord(text: string, needle: string, by: string): string {
  if (needle === "") return text;
  let result = "";
  let from = 0;
  for (let at = text.indexOf(needle); at !== -1; at = text.indexOf(needle, at + 1)) {
    if (at < from) continue;
    const before = at > 0 ? text[at - 1] : "";
    const after = text[at + needle.length] ?? "";
    if (wordCharacter.test(before) || wordCharacter.test(after)) continue;
    result += text.slice(from, at) + by;
    from = at + needle.length;
  }
  return result + text.slice(from);
}

// ffmpeg prints a name it was given with control characters as "?" (line
// breaks and tabs aside), and a name with a line break over several lines,
// of which the error line holds only the last. Each of those forms of
// `needle`, and each of its lines in both forms, is replaced as well.
const controlCharacters = /[\u0000-\u001f\u007f]/g;
const controlsThatFfmpegHides = /[\u0000-\u0007\u000e-\u001f\u007f]/g;
const lineBreak = /\r\n|\r|\n/;

function shownForms(text: string): string[] {
  return [...new Set([text, text.replace(controlCharacters, "?"), text.replace(controlsThatFfmpegHides, "?")])];
}

function replacePrinted(
  text: string,
  needle: string,
  by: string,
  replace: (text: string, needle: string, by: string) => string,
): string {
  if (needle === "") return text;
  for (const form of shownForms(needle)) text = replace(text, form, by);
  const lines = needle.split(lineBreak);
  if (lines.length === 1) return text;
  for (const line of lines) {
    // A line may be a bare word; it goes only where it stands as one.
    for (const form of shownForms(line)) text = replaceWord(text, form, by);
  }
  return text;
}

// The folder of a path; empty for a bare name or a file directly under the
// root, where replacing "/" would break every other path in the text.
function folderOf(path: string): string {
  const cut = lastSeparator(path);
  return cut > 0 ? path.slice(0, cut) : "";
}

// "MOV to MP4: " and the item's error with every trace of the user's files
// replaced. `outputPath` is the path the run wrote to (the queue item keeps it
// only for finished items).
export function anonymizeError(item: ReportedItem, output?: ReportTarget, outputPath?: string): string {
  const sourcePath = textOf(item.path);
  const writtenPath = textOf(outputPath) || textOf(item.output);
  const plannedName = output && "fileName" in output ? textOf(output.fileName) : "";

  let text = textOf(item.error);
  // Longest first: a whole path before its folder, a folder before a bare name.
  text = replacePrinted(text, sourcePath, "<file>", replaceLiteral);
  text = replacePrinted(text, writtenPath, "<file>", replaceLiteral);
  text = replacePrinted(text, folderOf(sourcePath), "<path>", replaceLiteral);
  text = replacePrinted(text, folderOf(writtenPath), "<path>", replaceLiteral);
  text = replacePrinted(text, textOf(item.name), "<file>", replaceLiteral);
  for (const name of [lastComponent(writtenPath), plannedName]) {
    text = replacePrinted(text, name, "<file>", replaceLiteral);
    text = replacePrinted(text, baseName(name), "<file>", replaceWord);
  }
  text = text.replace(pathPattern, "<path>");

  const ext = output && "ext" in output && typeof output.ext === "string" ? output.ext.toUpperCase() : "?";
  return `${textOf(item.from).toUpperCase()} to ${ext}: ${text}`;
}

// Files one bug report per distinct error line while the page lives.
export function autoReportError(
  prefs: Pick<Prefs, "errorReports">,
  error: string,
  version: string,
  system: string,
  currentPrefs?: CurrentReportPrefs,
): void {
  if (!reportsAllowed(prefs, currentPrefs)) return;
  if (reportedErrors.has(error)) return;
  // Remembered before sending, so a failed send is not repeated either.
  reportedErrors.add(error);
  sendFeedback({
    type: "bug_report",
    message: "Automatic error report: " + error,
    email: "",
    version,
    system,
    automatic: true,
  }).catch(() => {});
}

export interface ModeSettings {
  mode: string;
  task: string;
}

export function modeLabel(settings: ModeSettings): string {
  return settings.mode === "simple" ? settings.task : "advanced";
}

// The values of the main window that the system details name.
export interface SystemValues {
  appVersion: string;
  engineInfo: string;
  encoders: HardwareEncoders | null;
  modeLabel: string;
  osName?: OsName;
  userAgent?: string;
  language?: string;
}

function platformWords(userAgent: string): string {
  const open = userAgent.indexOf("(");
  if (open === -1) return "";
  const close = userAgent.indexOf(")", open + 1);
  return close === -1 ? "" : userAgent.slice(open + 1, close);
}

export function systemDetails(values: SystemValues, error?: string): string {
  const userAgent = values.userAgent ?? (typeof navigator === "undefined" ? "" : navigator.userAgent);
  const language =
    values.language ??
    (typeof document === "undefined" ? "" : (document.documentElement?.getAttribute("lang") ?? ""));
  const encoders = [values.encoders?.h264, values.encoders?.hevc].filter(
    (name): name is string => typeof name === "string",
  );
  const lines = [
    "Vantorel " + (values.appVersion || "?"),
    "System: " + (values.osName ?? detectedOs) + ", " + platformWords(userAgent),
    values.engineInfo,
    "Hardware encoders: " + (encoders.length > 0 ? encoders.join(", ") : "none"),
    "Mode: " + values.modeLabel + ", language: " + language,
  ];
  if (typeof error === "string" && error !== "") lines.push("Error: " + error);
  return lines.join("\n");
}
