// The page's side of the engine installer: the two commands and the messages
// that the installer's failures become, by their kind.
import { commandError, invoke, listen, type CommandError, type ErrorKind } from "../shell/bridge";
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

// Rejects with the command's error.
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

/** Ends the download under way (the manifest's or an archive's); the install then fails as cancelled. */
export function cancelInstall(): Promise<unknown> {
  return invoke("cancel_install");
}

// How a cancelled install fails: nothing to tell, the screen is as before.
export function wasCancelled(failure: unknown): boolean {
  return commandError(failure).kind === "cancelled";
}

// The message for each kind of failure the installer reports; any other
// kind (an error status, a full disk, an install already under way) is told
// with its whole text.
const messages: Partial<Record<ErrorKind, (failure: CommandError) => string>> = {
  locked: () =>
    translate("Another Vantorel window is installing FFmpeg right now. Wait until it has finished, then try again."),
  stalled: () => translate("The download stalled: no data arrived for a minute. Try again."),
  too_slow: () =>
    translate("The download was too slow: less than 4 KB a second arrived over a minute, so it was stopped. Try again."),
  insecure: () => translate("The download address is not a secure (https) address, so it was not used."),
  too_large: () => translate("The FFmpeg download is far larger than any FFmpeg build, so it was stopped and removed."),
  missing_files: ({ subject }) => translate("The FFmpeg download has no {name}, so it cannot be installed.", { name: subject }),
  network: () => translate("Couldn't reach the download server. Check your internet connection and try again."),
  no_build: () => translate("There is no FFmpeg build for this kind of computer yet."),
  checksum: () => translate("The download was damaged. Try again."),
  does_not_run: () => translate("FFmpeg was downloaded but does not run on this computer. Contact us from " + webDomain + "."),
};

/** The user's message for a failed install or engine update, chosen by the failure's kind. */
export function installErrorMessage(failure: unknown): string {
  const error = commandError(failure);
  const message = messages[error.kind];
  return message ? message(error) : translate("Couldn't install FFmpeg: {error}", { error: error.message });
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
