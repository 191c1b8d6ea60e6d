// The start page's script: the style sheet and the hand-over. The window's own
// module is fetched and run after the first frame, so that frame (the start
// page's picture of the toolbar) waits for no script; a window in another
// language than the picture's drops the picture before that frame.
import "./styles.css";
import { resolveLanguage } from "./shell/i18n";
import { keepFirstFrameFor } from "./shell/firstFrame";
import { loadPrefs } from "./shell/prefs";

let stored: string | null = null;
try {
  stored = window.localStorage.getItem("prefs");
} catch {
  // storage that cannot be read: the window's module decides
}
keepFirstFrameFor(resolveLanguage(loadPrefs({ getItem: () => stored, setItem: () => {} }).language));
requestAnimationFrame(() => void import("./start"));
