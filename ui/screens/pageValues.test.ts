// The page's settings and preferences as code outside the window reads them:
// a run that starts, a usage event that goes out.
import { afterEach, describe, expect, it } from "vitest";
import { applyLanguage, registerTableLoader, translations, currentLanguage } from "../shell/i18n";
import type { KeyValueStorage } from "../shell/prefs";
import { createPageValues } from "./pageValues";

function memoryStorage(): KeyValueStorage & { saved: Map<string, string> } {
  const saved = new Map<string, string>();
  return { saved, getItem: (key) => saved.get(key) ?? null, setItem: (key, value) => void saved.set(key, value) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  translations.delete("sv");
  applyLanguage("en");
});

describe("the page's values", () => {
  it("take each change at once, saved and with its plan, and tell each change once", () => {
    const storage = memoryStorage();
    const values = createPageValues(storage);
    let told = 0;
    const unsubscribe = values.subscribe(() => void (told += 1));
    // Two changes before the window draws again: the second builds on the first.
    values.updateSettings({ mode: "advanced" });
    values.updateSettings({ suffix: " (web)" });
    expect(told).toBe(2);
    expect([values.get().settings.mode, values.get().settings.suffix, values.get().plan.suffix]).toEqual(["advanced", " (web)", " (web)"]);
    expect(JSON.parse(storage.saved.get("settings")!)).toMatchObject({ mode: "advanced", suffix: " (web)" });
    values.updatePrefs({ usageStats: false });
    expect([told, values.get().prefs.usageStats, values.get().shownPrefs.usageStats]).toEqual([3, false, false]);
    unsubscribe();
    values.updatePrefs({ errorReports: true });
    expect(told).toBe(3);
  });

  it("put a language whose table is still loading in effect and saved at once, and show it once loaded unless a later change came", async () => {
    const tables: Array<() => void> = [];
    registerTableLoader("sv", () => new Promise((resolve) => tables.push(() => resolve({ Settings: "Inställningar" }))));
    const storage = memoryStorage();
    const values = createPageValues(storage);
    values.updatePrefs({ language: "sv" });
    expect([values.get().prefs.language, values.get().shownPrefs.language, currentLanguage()]).toEqual(["sv", "system", "en"]);
    expect(JSON.parse(storage.saved.get("prefs")!)).toMatchObject({ language: "sv" });
    tables[0]();
    await settle();
    expect([values.get().shownPrefs.language, currentLanguage()]).toEqual(["sv", "sv"]);

    // back to English, then Swedish again before its table would have come: the last choice is what shows
    translations.delete("sv");
    values.updatePrefs({ language: "sv" });
    values.updatePrefs({ language: "en" });
    tables[1]?.();
    await settle();
    expect([values.get().prefs.language, values.get().shownPrefs.language, currentLanguage()]).toEqual(["en", "en", "en"]);
  });
});
