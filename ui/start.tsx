import { render } from "preact";
import "./i18n";
import { App } from "./screens/App";
import { ffmpegStatus } from "./conversion/engine";
import { getAppVersion } from "./shell/bridge";
import { loadTableFor, resolveLanguage } from "./shell/i18n";
import { keepFirstFrameFor } from "./shell/firstFrame";
import { loadPrefs } from "./shell/prefs";
import { keptValue, readKeptCopies } from "./shell/keptSettings";

// The page's first asks go out together, as soon as this module runs: the kept
// settings, the engine status and the version. The table of the language
// local storage names loads beside them.
const kept = readKeptCopies();
const firstAsks = { engineStatus: ffmpegStatus(), appVersion: getAppVersion() };
const local = window.localStorage;
const languageOf = (prefs: string | null) => loadPrefs({ getItem: () => prefs, setItem: () => {} }).language;
const storedLanguage = languageOf(keptValue(local, {}, "prefs"));
const storedTable = loadTableFor(storedLanguage);
keepFirstFrameFor(resolveLanguage(storedLanguage));
firstAsks.engineStatus.catch(() => {});
firstAsks.appVersion.catch(() => {});

// The first render uses the kept settings, in the language they name, its table loaded.
void kept.then(async (copies) => {
  await storedTable;
  const language = languageOf(keptValue(local, copies, "prefs"));
  keepFirstFrameFor(resolveLanguage(language));
  await loadTableFor(language);
  render(<App kept={copies} firstAsks={firstAsks} />, document.getElementById("root")!);
});
