// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { checkTranslations, describeReport, frenchSpacingProblems, isScannedSource, literalIdUses, type Report, type SourceText } from "../test-support/translationCheck";
import { idsUsedIndirectly, messageIds } from "./ids";
import { tables } from "../test-support/translationTables";

const uiDir = fileURLToPath(new URL("..", import.meta.url));
const repoDir = join(uiDir, "..");

function readSources(dir: string): SourceText[] {
  const sources: SourceText[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) sources.push(...readSources(path));
    else if (/\.tsx?$/.test(entry.name)) sources.push({ path: relative(repoDir, path), text: readFileSync(path, "utf8") });
  }
  return sources;
}

describe("the real tables and sources", () => {
  const reports = checkTranslations({ ids: messageIds, usedIndirectly: idsUsedIndirectly, tables, sources: readSources(uiDir) });
  const described = (kinds: readonly Report["kind"][]) => reports.filter((report) => kinds.includes(report.kind)).map(describeReport);

  it("finds the screens' sources", () => {
    const scanned = readSources(uiDir).filter((source) => isScannedSource(source.path));
    expect(scanned.map((source) => source.path)).toContain(join("ui", "screens", "App.tsx"));
    expect(scanned.some((source) => source.path.endsWith(".test.ts"))).toBe(false);
  });

  it("have complete tables with the ids' placeholders and no empty text", () => {
    expect(described(["duplicate-id", "unlisted-indirect", "missing", "not-in-list", "empty", "placeholders", "spacing"])).toEqual([]);
  });

  it("pass only listed ids to the text lookup", () => {
    expect(described(["unknown-id"])).toEqual([]);
  });

  it("use every listed id somewhere", () => {
    expect(described(["unused"])).toEqual([]);
  });
});

describe("checkTranslations", () => {
  it("reports what is wrong with a table and with the sources", () => {
    const ids = ["Add", "Converting {n} of {total}", "Stop", "Video", "Built {at} run time", "Never used"];
    const tables = {
      fr: { "Converting {n} of {total}": "Conversion {n} sur {totl}", Stop: "Arrêter", Video: "  ", "Built {at} run time": "Construit {at}", "Never used": "Jamais", Ajouter: "Ajouter" },
      sv: { Add: "Lägg till", "Converting {n} of {total}": "{n} {n} av {total}", Stop: "Stoppa", Video: "Video", "Built {at} run time": "Byggd", "Never used": "Aldrig" },
    };
    const sources: SourceText[] = [
      { path: "ui/screens/Toolbar.tsx", text: 'const a = translate("Add");\nconst b = translate(\n  "Stopp",\n);\n' },
      { path: "ui/screens/Footer.tsx", text: 'translate(running ? "Converting {n} of {total}" : "Video", { n, total });' },
      { path: "ui/screens/Footer.test.tsx", text: 'translate("Made up for a test");' },
    ];
    const reports = checkTranslations({ ids, usedIndirectly: ["Built {at} run time", "Not listed"], tables, sources });
    expect(reports.map(describeReport)).toEqual([
      'id marked as used indirectly but not in the list: "Not listed"',
      'fr: no entry for "Add"',
      'fr: placeholders of "Converting {n} of {total}" are {n} {totl}, expected {n} {total}',
      'fr: empty translation of "Video"',
      'fr: entry for an id not in the list: "Ajouter"',
      'sv: placeholders of "Converting {n} of {total}" are {n} {n} {total}, expected {n} {total}',
      'sv: placeholders of "Built {at} run time" are {}, expected {at}',
      'ui/screens/Toolbar.tsx:3: text not in the id list: "Stopp"',
      'id used nowhere: "Stop"',
      'id used nowhere: "Never used"',
    ]);
  });

  it("reports a repeated id and accepts a clean set", () => {
    const tables = { it: { Add: "Aggiungi" } };
    const sources = [{ path: "ui/a.ts", text: 'markForTranslation("Add")' }];
    expect(checkTranslations({ ids: ["Add", "Add"], usedIndirectly: [], tables, sources }).map(describeReport)).toEqual(['id listed twice: "Add"']);
    expect(checkTranslations({ ids: ["Add"], usedIndirectly: [], tables, sources })).toEqual([]);
  });
});

describe("frenchSpacingProblems", () => {
  const nnbsp = "\u202f";
  const nbsp = "\u00a0";
  it("accepts exactly a narrow no-break space before ; ! ? % and a no-break space before : and inside « »", () => {
    const cases: ReadonlyArray<readonly [string, readonly string[]]> = [
      [`Téléchargement 40${nnbsp}%`, []],
      [`Qu'avez-vous fait${nnbsp}? Rien${nnbsp}!`, []],
      [`Impossible d'installer FFmpeg${nbsp}: erreur`, []],
      [`par exemple «${nbsp}MOV to MP4${nbsp}»`, []],
      ["Sans signe ni guillemet.", []],
      ["Téléchargement 40 %", ['"%" needs U+202F before it']],
      [`Téléchargement 40${nbsp}%`, ["U+00A0 belongs only before : and inside « »", '"%" needs U+202F before it']],
      ["Vraiment ?", ['"?" needs U+202F before it']],
      ["Échec : erreur", ['":" needs U+00A0 before it']],
      [`Échec${nnbsp}: erreur`, ["U+202F belongs only before ; ! ? %", '":" needs U+00A0 before it']],
      ["« cité »", ['"«" needs U+00A0 after it', '"»" needs U+00A0 before it']],
      [`40${nbsp}Mo`, ["U+00A0 belongs only before : and inside « »"]],
      [`fin${nnbsp}.`, ["U+202F belongs only before ; ! ? %"]],
    ];
    for (const [text, expected] of cases) expect(frenchSpacingProblems(text), text).toEqual(expected);
  });

  it("is applied to the French table only", () => {
    const ids = ["Downloading {pct}%"];
    const tables = { fr: { "Downloading {pct}%": "Téléchargement {pct} %" }, es: { "Downloading {pct}%": "Descargando {pct} %" } };
    const sources = [{ path: "ui/a.ts", text: 'translate("Downloading {pct}%")' }];
    expect(checkTranslations({ ids, usedIndirectly: [], tables, sources }).map(describeReport)).toEqual([
      'fr: "Downloading {pct}%": "%" needs U+202F before it',
    ]);
  });
});

describe("literalIdUses", () => {
  it("finds the constant ids passed to translate and markForTranslation", () => {
    const cases: ReadonlyArray<readonly [string, readonly string[]]> = [
      ['translate("Add")', ["Add"]],
      ["markForTranslation('Keep each file\\'s format')", ["Keep each file's format"]],
      ['translate(\n  "Long text",\n  { n },\n)', ["Long text"]],
      ["translate(`No substitutions`)", ["No substitutions"]],
      ['translate(done ? "target size" : "estimate")', ["target size", "estimate"]],
      ['translate(a ? "One" : b ? "Two" : "Three")', ["One", "Two", "Three"]],
      ['translate((names.get(x) ?? "Automatic"))', ["Automatic"]],
      ['translate(label || "Name")', ["Name"]],
      ['translate(format === "same" ? label : "Format")', ["Format"]],
      ['translate("in {folder}", { folder: "x" })', ["in {folder}"]],
      ['const text = `${translate("quality {n}", { n: `${q}` })} and ${translate("lossless")}`;', ["quality {n}", "lossless"]],
      ['<span>{translate("Result")}</span><span>{translate("for {name}", { name })}</span>', ["Result", "for {name}"]],
      ["<p>Don't use {translate(\"Hide\")}</p>", ["Hide"]],
      ['const r = /"/g; const s = text.replace(/\\{(\\w+)\\}/g, "$1"); translate("After regex")', ["After regex"]],
      ['x = a / b; y = c / d; translate("After division")', ["After division"]],
      // Built at run time, or not a call of the lookup: nothing to report.
      ['translate("Couldn\'t reach " + webDomain + ".")', []],
      ["translate(`Hello ${name}`)", []],
      ["translate(label)", []],
      ['translate(names.get(codec) ?? codec)', []],
      ['// translate("In a comment")\n/* markForTranslation("In a block") */', []],
      ["const s = 'translate(\"In a string\")';", []],
      ['i18n.translate("Method of something else")', []],
      ["export function translate(id: string, params?: Params): string {", []],
      ['export function markForTranslation<T extends string>(id: T): T { return id; }', []],
      ['import { translate } from "../shell/i18n";', []],
    ];
    for (const [text, expected] of cases) expect(literalIdUses(text).map((use) => use.id), text).toEqual(expected);
  });

  it("gives the line of each id", () => {
    const text = 'const a = 1;\nconst b = `two\nlines`;\ntranslate(\n  "Fourth",\n);\n/* one\ntwo */ markForTranslation("Eighth");';
    expect(literalIdUses(text)).toEqual([
      { id: "Fourth", line: 5 },
      { id: "Eighth", line: 8 },
    ]);
  });

  it("scans product sources only", () => {
    const cases: ReadonlyArray<readonly [string, boolean]> = [
      ["ui/screens/App.tsx", true],
      ["ui/online/feedback.ts", true],
      ["ui\\installer\\installer.ts", true],
      ["ui/screens/App.test.tsx", false],
      ["ui/test-support/transport.ts", false],
      ["ui/test-support/fakeBridge.ts", false],
      ["ui/test-support/panels.tsx", false],
      ["ui/styles.css", false],
      ["ui/env.d.ts", false],
    ];
    for (const [path, scanned] of cases) expect(isScannedSource(path), path).toBe(scanned);
  });
});
