// Start-up: the engine check, the program's version, the first-start and open
// events; then what the engine is as it is installed or updated.
import { useLayoutEffect, useState } from "preact/hooks";
import { getAppVersion } from "../shell/bridge";
import { osName } from "../shell/os";
import type { KeyValueStorage } from "../shell/prefs";
import { checkEngine, engineValuesFrom, type EngineState, type FfmpegStatus } from "../conversion/engine";
import { sendEvent, sendFirstStart } from "../online/events";
import type { PageValuesStore, StartupFacts } from "./pageValues";

// The program's version and the engine's are kept in the page's values; the
// engine's state, which picks the screen, here.
export interface Startup {
  engineState: EngineState;
  /** The first install passes its version on, so the About tab knows it at once. */
  engineInstalled(version: string): void;
  engineUpdated(version: string): void;
}

/** The page's first asks, sent together when the page loads, before the first render. */
export interface FirstAsks {
  engineStatus: Promise<FfmpegStatus>;
  appVersion: Promise<string>;
}

export function useStartup(storage: KeyValueStorage, values: PageValuesStore, firstAsks?: FirstAsks): Startup {
  const [engineState, setEngineState] = useState<EngineState>("checking");
  const currentPrefs = () => values.get().prefs;

  // Taken as soon as the first render is committed, not after its frame: the
  // answer is usually ready (the page asked when it loaded, and the back end
  // checks the engine from its launch), so the main window can be the first
  // screen painted. Its texts are made now, in the window's language.
  useLayoutEffect(() => {
    void checkEngine(firstAsks?.engineStatus).then((check) => {
      const facts: Partial<StartupFacts> = {};
      if (check.engineInfo !== undefined) facts.engineInfo = check.engineInfo;
      if (check.engineVersion !== undefined) facts.engineVersion = check.engineVersion;
      values.learn(facts);
      setEngineState(check.engineState);
    });
    void (firstAsks?.appVersion ?? getAppVersion()).then(
      (version) => values.learn({ appVersion: version }),
      () => {},
    );
    sendFirstStart(currentPrefs(), osName, storage, currentPrefs);
    void sendEvent(currentPrefs(), osName, "open", {}, currentPrefs);
  }, []);

  return {
    engineState,
    engineInstalled(version) {
      const engine = engineValuesFrom({ source: "app", version });
      values.learn({ engineInfo: engine.engineInfo, engineVersion: engine.engineVersion });
      setEngineState("ready");
    },
    engineUpdated(version) {
      values.learn({ engineVersion: version, engineInfo: `FFmpeg ${version}` });
    },
  };
}
