// The page's side of the engine installer: the two commands and the messages
// that the installer's error texts become.
import { invoke, listen } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { webDomain } from "../online/site";

export type InstallStep = "download" | "extract";

// The payload of "ffmpeg-install".
export interface InstallProgress {
  received: number;
  total: number;
  step: InstallStep;
}

export type ProgressCallback = (received: number, total: number, step: InstallStep) => void;

// Rejects with the command's error text.
export function latestEngineVersion(): Promise<string> {
  return invoke<string>("ffmpeg_latest");
}

// The listener is in place before the command starts, so no event of this
// install is missed; it is removed however the install ends.
export async function installEngine(onProgress: ProgressCallback): Promise<string> {
  const unlisten = await listen<InstallProgress>("ffmpeg-install", ({ payload }) =>
    onProgress(payload.received, payload.total, payload.step),
  );
  try {
    return await invoke<string>("install_ffmpeg");
  } finally {
    unlisten();
  }
}

/** Ends the download under way (the manifest's or an archive's); the install then fails with cancelledText. */
export function cancelInstall(): Promise<unknown> {
  return invoke("cancel_install");
}

// How a cancelled install fails: nothing to tell, the screen is as before.
const cancelledText = "the download was cancelled";
export function wasCancelled(error: string): boolean {
  return error.startsWith(cancelledText);
}

const unreachable = /error sending request|dns|connect/i;

// The native texts of failures that no retry mends the same way as being offline.
const stalled = "the download stalled";
const tooSlow = "the download was too slow";
const insecure = "not a secure (https) address";
const tooLarge = ["the FFmpeg archive unpacks to far more than any engine build", "the FFmpeg download is far larger than any engine build"];
// Another instance of the program is installing into the same data directory.
const lockedByAnother = "another Vantorel window is installing FFmpeg";
const missingProgram = /^the FFmpeg archive did not contain (?!the expected files$)(.+)$/;

// The first rule that holds gives the message. The texts that say why come
// first: their address part may hold any word, "connect" among them.
export function installErrorMessage(error: string): string {
  if (error.startsWith(lockedByAnother)) {
    return translate("Another Vantorel window is installing FFmpeg right now. Wait until it has finished, then try again.");
  }
  if (error.startsWith(stalled)) return translate("The download stalled: no data arrived for a minute. Try again.");
  if (error.startsWith(tooSlow)) {
    return translate("The download was too slow: less than 4 KB a second arrived over a minute, so it was stopped. Try again.");
  }
  if (error.startsWith(insecure)) {
    return translate("The download address is not a secure (https) address, so it was not used.");
  }
  if (tooLarge.some((text) => error.startsWith(text))) {
    return translate("The FFmpeg download is far larger than any FFmpeg build, so it was stopped and removed.");
  }
  const missing = missingProgram.exec(error);
  if (missing) return translate("The FFmpeg download has no {name}, so it cannot be installed.", { name: missing[1] });
  if (error.startsWith("offline:") || unreachable.test(error)) {
    return translate("Couldn't reach the download server. Check your internet connection and try again.");
  }
  if (error.startsWith("no FFmpeg build")) return translate("There is no FFmpeg build for this kind of computer yet.");
  if (error.startsWith("checksum mismatch")) return translate("The download was damaged. Try again.");
  if (error.includes("does not run") || error.includes("expected files")) {
    return translate("FFmpeg was downloaded but does not run on this computer. Contact us from " + webDomain + ".");
  }
  return translate("Couldn't install FFmpeg: {error}", { error });
}

// Whole megabytes, halves upward.
export function toMegabytes(bytes: number): number {
  return Math.floor(bytes / 1048576 + 0.5);
}

// Whole kilobytes, halves upward, at least 1 once a byte has come.
export function toKilobytes(bytes: number): number {
  return Math.max(1, Math.floor(bytes / 1024 + 0.5));
}

// What has come of a download, from its first byte on: a slow one shows that it moves.
export function downloadCaption(received: number, total: number): string {
  const small = received < 1048576;
  if (total !== 0) {
    return small && received > 0
      ? translate("Downloading {done} KB of {total} MB", { done: toKilobytes(received), total: toMegabytes(total) })
      : translate("Downloading {done} of {total} MB", { done: toMegabytes(received), total: toMegabytes(total) });
  }
  if (received === 0) return translate("Connecting…");
  return translate("Downloading {size}", { size: small ? `${toKilobytes(received)} KB` : `${toMegabytes(received)} MB` });
}
