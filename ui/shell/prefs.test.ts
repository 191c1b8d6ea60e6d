import { expect, it } from "vitest";
import { defaultPrefs, loadPrefs, savePrefs } from "./prefs";

function storage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

it.each([
  ["nothing stored", undefined, { language: "system", usageStats: true, errorReports: false }],
  ["statistics off", '{"usageStats": false}', { language: "system", usageStats: false, errorReports: false }],
  ["not JSON", "{oops", { language: "system", usageStats: true, errorReports: false }],
  ["a number", "5", { language: "system", usageStats: true, errorReports: false }],
  ["null", "null", { language: "system", usageStats: true, errorReports: false }],
  ["a list", '["fr"]', { language: "system", usageStats: true, errorReports: false }],
  ["a language", '{"language": "sv"}', { language: "sv", usageStats: true, errorReports: false }],
  // members of the wrong shape fall back to their defaults, one by one
  ["a language that is an object", '{"language": {"toString": 1}}', { language: "system", usageStats: true, errorReports: false }],
  ["an unknown language", '{"language": "xx", "errorReports": true}', { language: "system", usageStats: true, errorReports: true }],
  ["switches that are not booleans", '{"language": "fr", "usageStats": "no", "errorReports": 1}', { language: "fr", usageStats: true, errorReports: false }],
])("%s", (_name, stored, expected) => {
  const store = storage(stored === undefined ? {} : { prefs: stored });
  expect(loadPrefs(store)).toEqual(expected);
});

it("keeps unknown members through a load and the next save", () => {
  const store = storage({ prefs: '{"errorReports": true, "future": {"x": 1}}' });
  const prefs = loadPrefs(store);
  expect(prefs.future).toEqual({ x: 1 });
  savePrefs(store, { ...prefs, language: "fr" });
  expect(JSON.parse(store.data.get("prefs")!)).toEqual({ language: "fr", usageStats: true, errorReports: true, future: { x: 1 } });
});

it("never lets a stored __proto__ reach the prototype", () => {
  const prefs = loadPrefs(storage({ prefs: '{"__proto__": {"usageStats": false, "polluted": 1}}' }));
  expect(prefs.usageStats).toBe(true);
  expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  expect(Object.getPrototypeOf(prefs)).toBe(Object.prototype);
  expect(defaultPrefs.usageStats).toBe(true);
});
