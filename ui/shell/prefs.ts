// The application's own preferences, kept in local storage under "prefs".
import { languages, type Language } from "./i18n";

export interface Prefs {
  language: "system" | Language | string;
  usageStats: boolean;
  errorReports: boolean;
  [other: string]: unknown;
}

export const defaultPrefs: Readonly<Prefs> = Object.freeze({
  language: "system",
  usageStats: true,
  errorReports: false,
});

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const knownLanguages = new Set<string>(["system", ...languages.map(([code]) => code)]);

// The three known members are checked as the settings are: a stored value of
// the wrong shape (a language that is an object, a switch that is a text)
// gives that member's default, so nothing downstream meets it.
function coerceKnown(prefs: Prefs): Prefs {
  if (typeof prefs.language !== "string" || !knownLanguages.has(prefs.language)) prefs.language = defaultPrefs.language;
  if (typeof prefs.usageStats !== "boolean") prefs.usageStats = defaultPrefs.usageStats;
  if (typeof prefs.errorReports !== "boolean") prefs.errorReports = defaultPrefs.errorReports;
  return prefs;
}

export function loadPrefs(storage: KeyValueStorage): Prefs {
  let stored: unknown;
  try {
    stored = JSON.parse(storage.getItem("prefs") ?? "{}");
  } catch {
    return { ...defaultPrefs };
  }
  // A stored value that is not an object (a number, null, a list) overlays nothing.
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return { ...defaultPrefs };
  const prefs: Prefs = { ...defaultPrefs };
  for (const key of Object.keys(stored)) {
    // Own keys only; "__proto__" as a stored key must not reach the prototype.
    Object.defineProperty(prefs, key, {
      value: (stored as Record<string, unknown>)[key],
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  return coerceKnown(prefs);
}

export function savePrefs(storage: KeyValueStorage, prefs: Prefs): void {
  storage.setItem("prefs", JSON.stringify(prefs));
}
