import { render } from "preact";
import "./styles.css";
import "./i18n";
import { App } from "./screens/App";
import { ffmpegStatus } from "./conversion/engine";
import { getAppVersion } from "./shell/bridge";
import { loadTableFor } from "./shell/i18n";
import { loadPrefs } from "./shell/prefs";
import { keptValue, readKeptCopies } from "./shell/keptSettings";

// The page's first asks go out together, as soon as the script runs: the kept
// settings, the engine status and the version. The table of the language
// local storage names loads beside them.
const kept = readKeptCopies();
const firstAsks = { engineStatus: ffmpegStatus(), appVersion: getAppVersion() };
const local = window.localStorage;
const languageOf = (prefs: string | null) => loadPrefs({ getItem: () => prefs, setItem: () => {} }).language;
const storedTable = loadTableFor(languageOf(keptValue(local, {}, "prefs")));
firstAsks.engineStatus.catch(() => {});
firstAsks.appVersion.catch(() => {});

// The first render uses the kept settings, in the language they name, its table loaded.
void kept.then(async (copies) => {
  await storedTable;
  await loadTableFor(languageOf(keptValue(local, copies, "prefs")));
  render(<App kept={copies} firstAsks={firstAsks} />, document.getElementById("root")!);
});
