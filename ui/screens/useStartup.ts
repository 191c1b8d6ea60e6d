// Start-up: the engine check, the program's version, the first-start and open
// events; then what the engine is as it is installed or updated.
import { useLayoutEffect, useState } from "preact/hooks";
import { getAppVersion } from "../shell/bridge";
import { osName } from "../shell/os";
import type { KeyValueStorage, Prefs } from "../shell/prefs";
import { checkEngine, engineValuesFrom, type EngineState, type FfmpegStatus } from "../conversion/engine";
import { sendEvent, sendFirstStart } from "../online/events";

export interface Startup {
  engineState: EngineState;
  engineInfo: string;
  engineVersion: string | null;
  appVersion: string;
  /** The first install passes its version on, so the About tab knows it at once. */
  engineInstalled(version: string): void;
  engineUpdated(version: string): void;
}

/** The page's first asks, sent together when the page loads, before the first render. */
export interface FirstAsks {
  engineStatus: Promise<FfmpegStatus>;
  appVersion: Promise<string>;
}

export function useStartup(storage: KeyValueStorage, currentPrefs: () => Prefs, firstAsks?: FirstAsks): Startup {
  const [engineState, setEngineState] = useState<EngineState>("checking");
  const [engineInfo, setEngineInfo] = useState("");
  const [engineVersion, setEngineVersion] = useState<string | null>(null);
  const [appVersion, setAppVersion] = useState("");

  // Taken as soon as the first render is committed, not after its frame: the
  // answer is usually ready (the page asked when it loaded, and the back end
  // checks the engine from its launch), so the main window can be the first
  // screen painted. Its texts are made now, in the window's language.
  useLayoutEffect(() => {
    void checkEngine(firstAsks?.engineStatus).then((check) => {
      setEngineState(check.engineState);
      if (check.engineInfo !== undefined) setEngineInfo(check.engineInfo);
      if (check.engineVersion !== undefined) setEngineVersion(check.engineVersion);
    });
    void (firstAsks?.appVersion ?? getAppVersion()).then(
      (version) => setAppVersion(version),
      () => {},
    );
    sendFirstStart(currentPrefs(), osName, storage, currentPrefs);
    void sendEvent(currentPrefs(), osName, "open", {}, currentPrefs);
  }, []);

  return {
    engineState,
    engineInfo,
    engineVersion,
    appVersion,
    engineInstalled(version) {
      const values = engineValuesFrom({ source: "app", version });
      setEngineInfo(values.engineInfo);
      setEngineVersion(values.engineVersion);
      setEngineState("ready");
    },
    engineUpdated(version) {
      setEngineVersion(version);
      setEngineInfo(`FFmpeg ${version}`);
    },
  };
}
