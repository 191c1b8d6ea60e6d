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

const unreachable = /error sending request|dns|connect/i;

// The first rule that holds gives the message.
export function installErrorMessage(error: string): string {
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
