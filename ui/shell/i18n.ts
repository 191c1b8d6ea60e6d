// Text lookup: every visible text is its English wording, used as the message id.

export type Language = "en" | "fr" | "es" | "pt" | "it" | "sv" | "id" | "hi";
export type Params = Record<string, unknown> | null | undefined;
export type Table = Record<string, string>;

export const languages: ReadonlyArray<readonly [Language, string]> = [
  ["en", "English"],
  ["fr", "Français"],
  ["es", "Español"],
  ["pt", "Português"],
  ["it", "Italiano"],
  ["sv", "Svenska"],
  ["id", "Bahasa Indonesia"],
  ["hi", "हिन्दी"],
];

const codes = new Set<string>(languages.map(([code]) => code));

// Filled by the translation tables; English has none.
export const translations: Map<Language, Table> = new Map();

export function registerTranslations(code: Language, table: Table): void {
  translations.set(code, table);
}

// Where each table not yet installed comes from: a table is loaded the first
// time its language is needed, so the page holds none it does not show.
const tableLoaders = new Map<Language, () => Promise<Table>>();
const loading = new Map<Language, Promise<void>>();

export function registerTableLoader(code: Language, load: () => Promise<Table>): void {
  tableLoaders.set(code, load);
}

/**
 * Installs the table of the language that `pref` gives when it is not
 * installed yet; null when nothing is to be loaded (English, a table already
 * there, or none known). A table that cannot be loaded leaves that language's
 * texts in English, as a missing entry does. Never rejects.
 */
export function loadTableFor(pref: unknown): Promise<void> | null {
  const code = resolveLanguage(pref);
  const load = tableLoaders.get(code);
  if (code === "en" || translations.has(code) || !load) return null;
  let pending = loading.get(code);
  if (!pending) {
    pending = load().then(
      (table) => {
        if (!translations.has(code)) registerTranslations(code, table);
      },
      () => {},
    ).finally(() => loading.delete(code));
    loading.set(code, pending);
  }
  return pending;
}

let current: Language = "en";

export function currentLanguage(): Language {
  return current;
}

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (Array.isArray(navigator.languages) && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

export function resolveLanguage(pref: unknown, browser: readonly string[] = browserLanguages()): Language {
  if (typeof pref === "string" && pref !== "system" && codes.has(pref)) return pref as Language;
  for (const entry of browser) {
    if (typeof entry !== "string") continue;
    const base = entry.toLowerCase().split("-")[0];
    if (codes.has(base)) return base as Language;
  }
  return "en";
}

export function applyLanguage(pref: unknown): Language {
  current = resolveLanguage(pref);
  if (typeof document !== "undefined" && document.documentElement) {
    document.documentElement.setAttribute("lang", current);
  }
  return current;
}

function lookup(id: string): string {
  if (current === "en") return id;
  const table = translations.get(current);
  if (table && Object.hasOwn(table, id)) {
    const text = table[id];
    if (typeof text === "string") return text;
  }
  return id;
}

function textOf(value: unknown): string {
  return value === null ? "null" : String(value);
}

export function translate(id: string, params?: Params): string {
  const text = lookup(id);
  if (params === undefined || params === null) return text;
  // One pass with a callback: inserted values are never scanned again, and
  // "$&" or braces inside a value stay as they are.
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? textOf(params[name]) : whole,
  );
}

export function markForTranslation<T extends string>(id: T): T {
  return id;
}
