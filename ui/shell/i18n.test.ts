import { afterEach, describe, expect, it } from "vitest";
import { applyLanguage, currentLanguage, markForTranslation, registerTranslations, resolveLanguage, translate, translations } from "./i18n";

afterEach(() => {
  applyLanguage("en");
  translations.clear();
});

describe("translate", () => {
  it("fills placeholders once, left to right, from own members only", () => {
    const cases: Array<[string, Record<string, unknown> | null | undefined, string]> = [
      ["released {date}", { date: "1 May" }, "released 1 May"],
      ["released {date}", undefined, "released {date}"],
      ["released {date}", null, "released {date}"],
      ["released {date}", {}, "released {date}"],
      ["{n} of {n}", { n: 3 }, "3 of 3"],
      ["{a}{b}", { a: "{b}", b: "x" }, "{b}x"],
      ["x {v} y", { v: "$& and $1 and $$" }, "x $& and $1 and $$ y"],
      ["{a-b} {a_b}", { "a-b": 1, a_b: 2 }, "{a-b} 2"],
      ["{toString} {constructor} {__proto__}", {}, "{toString} {constructor} {__proto__}"],
      ["{yes} {no} {none}", { yes: true, no: false, none: null }, "true false null"],
      ["{pct}%", { pct: 12.5 }, "12.5%"],
    ];
    for (const [id, params, expected] of cases) expect(translate(id, params)).toBe(expected);
  });

  it("uses the current language's table and falls back to the id", () => {
    registerTranslations("fr", { "Add files": "Ajouter des fichiers", "released {date}": "publié le {date}" });
    expect(translate("Add files")).toBe("Add files");
    applyLanguage("fr");
    expect(currentLanguage()).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    expect(translate("Add files")).toBe("Ajouter des fichiers");
    expect(translate("released {date}", { date: "1 mai" })).toBe("publié le 1 mai");
    expect(translate("Missing text")).toBe("Missing text");
    // Inherited members of a table are not entries.
    expect(translate("toString")).toBe("toString");
  });

  it("marks ids without changing them", () => {
    expect(markForTranslation("Same as source")).toBe("Same as source");
  });
});

describe("resolveLanguage", () => {
  it.each([
    ["system", ["fr-CA", "en-US"], "fr"],
    ["de", ["de-DE"], "en"],
    ["sv", ["fr-FR", "pt-BR"], "sv"],
    ["system", [], "en"],
    ["system", ["pt-BR"], "pt"],
    ["system", ["ZH-hans", "HI-in"], "hi"],
    ["system", ["en_US", "es"], "es"],
    ["FR", ["it"], "it"],
    [undefined, ["id-ID"], "id"],
    [42, [], "en"],
  ] as const)("pref %s with %j gives %s", (pref, browser, expected) => {
    expect(resolveLanguage(pref, browser)).toBe(expected);
  });
});
