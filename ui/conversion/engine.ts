// The engine check: which engine the back end will use, as the main window stores it.
import { invoke } from "../shell/bridge";
import { translate } from "../shell/i18n";

export type EngineSource = "app" | "system" | "missing";

export interface FfmpegStatus {
  source: EngineSource;
  version: string | null;
}

export type EngineState = "checking" | "missing" | "ready";

export interface EngineValues {
  engineState: EngineState;
  engineInfo: string;
  engineVersion: string | null;
}

// Rejects with the command's error text.
export function ffmpegStatus(): Promise<FfmpegStatus> {
  return invoke<FfmpegStatus>("ffmpeg_status");
}

export function engineValuesFrom(status: FfmpegStatus): EngineValues {
  const engineState: EngineState = status.source === "missing" ? "missing" : "ready";
  if (status.source === "app") {
    return {
      engineState,
      engineVersion: status.version ?? "",
      engineInfo: "FFmpeg " + (status.version ?? "?"),
    };
  }
  if (status.source === "system") {
    return { engineState, engineVersion: null, engineInfo: translate("FFmpeg (installed on this computer)") };
  }
  return { engineState, engineVersion: null, engineInfo: "" };
}

// The values to overlay on the main window's state once the check settles.
// A failed call only marks the engine missing; the other values stay as they are.
export type EngineCheck = Pick<EngineValues, "engineState"> & Partial<EngineValues>;

// `asked`: the status when it has already been asked for (the page asks at once when it loads).
export async function checkEngine(asked: Promise<FfmpegStatus> = ffmpegStatus()): Promise<EngineCheck> {
  try {
    return engineValuesFrom(await asked);
  } catch {
    return { engineState: "missing" };
  }
}
