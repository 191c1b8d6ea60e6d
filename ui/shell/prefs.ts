// The application's own preferences, kept in local storage under "prefs".
import type { Language } from "./i18n";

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
  return prefs;
}

export function savePrefs(storage: KeyValueStorage, prefs: Prefs): void {
  storage.setItem("prefs", JSON.stringify(prefs));
}
