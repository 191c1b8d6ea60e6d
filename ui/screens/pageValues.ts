// The page's settings and preferences, with what start-up learns of the
// program and its engine: one store, which the window subscribes to like the
// queue and which a run reads, as it is at that moment, when it starts.
import { applyLanguage, loadTableFor } from "../shell/i18n";
import { loadPrefs, savePrefs, type KeyValueStorage, type Prefs } from "../shell/prefs";
import { createStore, type Store } from "../shell/store";
import { buildPlan, loadSettings, updateSettings, type Plan, type Settings } from "../conversion/planning";

export interface PageValues {
  settings: Settings;
  /** buildPlan of the settings, made again with each change. */
  plan: Plan;
  /** Saved and in effect: what runs and usage events read. */
  prefs: Prefs;
  /** What the window is drawn with: the preferences once their language's table has loaded. */
  shownPrefs: Prefs;
  appVersion: string;
  engineInfo: string;
  engineVersion: string | null;
}

export type StartupFacts = Pick<PageValues, "appVersion" | "engineInfo" | "engineVersion">;

export interface PageValuesStore extends Store<PageValues> {
  /** Each change is saved at once and in effect for what reads the store next. */
  updateSettings(patch: Partial<Settings>): void;
  updatePrefs(patch: Partial<Prefs>): void;
  /** What start-up, an install or an engine update tells of the program and its engine. */
  learn(facts: Partial<StartupFacts>): void;
}

/** Loads the preferences (their language applied at once) and the settings. */
export function createPageValues(storage: KeyValueStorage): PageValuesStore {
  const prefs = loadPrefs(storage);
  applyLanguage(prefs.language);
  const settings = loadSettings(storage);
  const store = createStore<PageValues>({
    settings,
    plan: buildPlan(settings),
    prefs,
    shownPrefs: prefs,
    appVersion: "",
    engineInfo: "",
    engineVersion: null,
  });
  return {
    get: store.get,
    subscribe: store.subscribe,
    updateSettings(patch) {
      const next = updateSettings(store.get().settings, patch, storage);
      store.set({ settings: next, plan: buildPlan(next) });
    },
    // A language whose table is not loaded yet is shown once it has loaded,
    // unless a later change came first.
    updatePrefs(patch) {
      const next = { ...store.get().prefs, ...patch };
      savePrefs(storage, next);
      const loading = loadTableFor(next.language);
      if (loading === null) {
        applyLanguage(next.language);
        store.set({ prefs: next, shownPrefs: next });
        return;
      }
      store.set({ prefs: next });
      void loading.then(() => {
        if (store.get().prefs !== next) return;
        applyLanguage(next.language);
        store.set({ shownPrefs: next });
      });
    },
    learn: (facts) => store.set(facts),
  };
}
