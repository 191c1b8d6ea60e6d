import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { webDomain } from "../online/site";
import { applyLanguage, languages, loadTableFor, translate, translations, type Language } from "../shell/i18n";
import { tables } from "../test-support/translationTables";
import { domainIds, idsUsedIndirectly, messageIds } from "./ids";
import { tableLoaders } from "./index";

type Code = keyof typeof tables;
const codes = Object.keys(tables) as Code[];

afterEach(() => {
  applyLanguage("en");
});

// Rows whose translations are fixed word for word.
const fixedRows: ReadonlyArray<readonly [string, Readonly<Record<Code, string>>]> = [
  [
    "1 file was skipped: it isn't a video, audio or image file Vantorel can read.",
    {
      fr: "1 fichier ignoré\u00a0: ce n'est pas un fichier vidéo, audio ou image que Vantorel sait lire.",
      es: "Se omitió 1 archivo: no es un archivo de vídeo, audio o imagen que Vantorel pueda leer.",
      pt: "1 arquivo foi ignorado: não é um arquivo de vídeo, áudio ou imagem que o Vantorel consiga ler.",
      it: "1 file è stato saltato: non è un file video, audio o immagine che Vantorel sa leggere.",
      sv: "1 fil hoppades över: det är inte en video-, ljud- eller bildfil som Vantorel kan läsa.",
      id: "1 file dilewati: bukan file video, audio, atau gambar yang dapat dibaca Vantorel.",
      hi: "1 फ़ाइल छोड़ दी गई: यह ऐसी वीडियो, ऑडियो या इमेज फ़ाइल नहीं है जिसे Vantorel पढ़ सके।",
    },
  ],
  [
    "{n} files were skipped: they aren't video, audio or image files Vantorel can read.",
    {
      fr: "{n} fichiers ignorés\u00a0: ce ne sont pas des fichiers vidéo, audio ou image que Vantorel sait lire.",
      es: "Se omitieron {n} archivos: no son archivos de vídeo, audio o imagen que Vantorel pueda leer.",
      pt: "{n} arquivos foram ignorados: não são arquivos de vídeo, áudio ou imagem que o Vantorel consiga ler.",
      it: "{n} file sono stati saltati: non sono file video, audio o immagine che Vantorel sa leggere.",
      sv: "{n} filer hoppades över: de är inte video-, ljud- eller bildfiler som Vantorel kan läsa.",
      id: "{n} file dilewati: bukan file video, audio, atau gambar yang dapat dibaca Vantorel.",
      hi: "{n} फ़ाइलें छोड़ दी गईं: ये ऐसी वीडियो, ऑडियो या इमेज फ़ाइलें नहीं हैं जिन्हें Vantorel पढ़ सके।",
    },
  ],
  [
    "Converting {n} of {total}",
    {
      fr: "Conversion {n} sur {total}",
      es: "Convirtiendo {n} de {total}",
      pt: "Convertendo {n} de {total}",
      it: "Conversione {n} di {total}",
      sv: "Konverterar {n} av {total}",
      id: "Mengonversi {n} dari {total}",
      hi: "{total} में से {n} कन्वर्ट हो रही है",
    },
  ],
  [
    "Downloading {done} of {total} MB",
    {
      fr: "Téléchargement\u00a0: {done} sur {total} Mo",
      es: "Descargando {done} de {total} MB",
      pt: "Baixando {done} de {total} MB",
      it: "Download {done} di {total} MB",
      sv: "Laddar ner {done} av {total} MB",
      id: "Mengunduh {done} dari {total} MB",
      hi: "{total} MB में से {done} डाउनलोड हुए",
    },
  ],
  [
    "Downloading {pct}%",
    {
      fr: "Téléchargement {pct}\u202f%",
      es: "Descargando {pct} %",
      pt: "Baixando {pct}%",
      it: "Download {pct}%",
      sv: "Laddar ner {pct} %",
      id: "Mengunduh {pct}%",
      hi: "डाउनलोड हो रहा है {pct}%",
    },
  ],
  [
    "{format} video",
    {
      fr: "Vidéo {format}",
      es: "Vídeo {format}",
      pt: "Vídeo {format}",
      it: "Video {format}",
      sv: "{format}-video",
      id: "Video {format}",
      hi: "{format} वीडियो",
    },
  ],
  [
    "{start} to {end} ({length})",
    {
      fr: "de {start} à {end} ({length})",
      es: "de {start} a {end} ({length})",
      pt: "de {start} a {end} ({length})",
      it: "da {start} a {end} ({length})",
      sv: "{start} till {end} ({length})",
      id: "{start} sampai {end} ({length})",
      hi: "{start} से {end} ({length})",
    },
  ],
  [
    'names end with "{suffix}"',
    {
      fr: "noms terminés par «\u00a0{suffix}\u00a0»",
      es: "nombres terminados en «{suffix}»",
      pt: 'nomes terminam com "{suffix}"',
      it: "nomi che finiscono con «{suffix}»",
      sv: "namn slutar med ”{suffix}”",
      id: 'nama diakhiri "{suffix}"',
      hi: 'नाम के अंत में "{suffix}"',
    },
  ],
  [
    "{n} converted",
    {
      fr: "{n} converti(s)",
      es: "{n} convertidos",
      pt: "{n} convertidos",
      it: "{n} convertiti",
      sv: "{n} konverterade",
      id: "{n} dikonversi",
      hi: "{n} कन्वर्ट हुईं",
    },
  ],
  [
    "released {date}",
    {
      fr: "publiée le {date}",
      es: "publicada el {date}",
      pt: "lançada em {date}",
      it: "rilasciata il {date}",
      sv: "släppt {date}",
      id: "dirilis {date}",
      hi: "{date} को जारी",
    },
  ],
];

// Problems of one language's typography in one entry, as readable lines.
type Rule = (id: string, text: string) => string[];

const count = (text: string, piece: string) => text.split(piece).length - 1;

function quotesAs(open: string, close: string, spaced: boolean): Rule {
  return (id, text) => {
    const problems: string[] = [];
    const pairs = count(id, '"') / 2;
    const quoted = Array.from(text.matchAll(new RegExp(`${open}([^${close}]*)${close}`, "g")), (match) => match[1]);
    if (text.includes('"')) problems.push("straight double quote");
    const marks = open === close ? count(text, open) === 2 * pairs : count(text, open) === pairs && count(text, close) === pairs;
    if (quoted.length !== pairs || !marks) problems.push(`expected ${pairs} quotation(s) as ${open}…${close}`);
    // which space stands inside French marks is the table check's rule
    const inner = spaced ? /^\s\S.*\s$/ : /^[^ ](.*[^ ])?$/;
    if (quoted.some((inside) => !inner.test(inside))) problems.push(spaced ? `no single space inside ${open} ${close}` : `space inside ${open}${close}`);
    return problems;
  };
}

const straightQuotes: Rule = (id, text) =>
  count(text, '"') === count(id, '"') && !/[«»”]/.test(text) ? [] : ["quotation marks differ from the straight ones of the id"];

const spaceBefore = (mark: string): Rule => (_id, text) =>
  new RegExp(`\\S\\${mark}`).test(text) ? [`no space before ${mark}`] : [];

const noSpaceBefore = (mark: string): Rule => (_id, text) =>
  text.includes(` ${mark}`) ? [`space before ${mark}`] : [];

const hindiSentences: Rule = (id, text) => {
  const problems: string[] = [];
  if (/\.(\s|$)/.test(text)) problems.push("full stop instead of ।");
  if (id.endsWith(".") && !text.endsWith("।")) problems.push("does not end with ।");
  return problems;
};

const typography: Readonly<Record<Code, readonly Rule[]>> = {
  fr: [quotesAs("«", "»", true), spaceBefore(":"), spaceBefore("%")],
  es: [quotesAs("«", "»", false), spaceBefore("%"), noSpaceBefore(":")],
  pt: [straightQuotes, noSpaceBefore("%"), noSpaceBefore(":")],
  it: [quotesAs("«", "»", false), noSpaceBefore("%"), noSpaceBefore(":")],
  sv: [quotesAs("”", "”", false), spaceBefore("%"), noSpaceBefore(":")],
  id: [straightQuotes, noSpaceBefore("%"), noSpaceBefore(":")],
  hi: [straightQuotes, noSpaceBefore("%"), noSpaceBefore(":"), hindiSentences],
};

// Words every translation keeps as written in English; French writes two units its own way.
const keptWords = ["Vantorel", "FFmpeg", "FLAC", "TTA", "WavPack", "PCM", "MP3", "MOV", "MP4", "WAV", "JPEG XL", "LGPL/GPL", "HTTP", "kbps", " px", "1080p", "720p", "clip.mov", "(compressed)", "Apple", "Final Cut", "Linux"];
const unitWords: ReadonlyArray<readonly [english: string, french: string]> = [["MB", "Mo"], ["fps", "i/s"]];

function problemsOf(check: (code: Code, id: string, text: string) => string[]): string[] {
  const problems: string[] = [];
  for (const code of codes) {
    for (const id of messageIds) {
      for (const problem of check(code, id, tables[code][id] ?? "")) problems.push(`${code}: ${JSON.stringify(id)}: ${problem}`);
    }
  }
  return problems;
}

// A string literal as ids.ts writes one, in double or single quotes.
function textOfLiteral(literal: string): string {
  if (literal.startsWith("'")) return JSON.parse(`"${literal.slice(1, -1).replace(/\\'/g, "'").replace(/"/g, '\\"')}"`) as string;
  return JSON.parse(literal) as string;
}

// The id list as ids.ts writes it: the ids between one topic comment and the next.
function idBlocksOfSource(): string[][] {
  const source = readFileSync(join(process.cwd(), "ui/i18n/ids.ts"), "utf8");
  const list = source.slice(source.indexOf("export const messageIds"), source.indexOf("];"));
  const blocks: string[][] = [[]];
  for (const line of list.split("\n").slice(1)) {
    if (/^\s*\/\//.test(line)) {
      blocks.push([]);
      continue;
    }
    const entry = line.trim().replace(/,$/, "");
    if (entry === "") continue;
    const domainId = /^domainIds\.(\w+)$/.exec(entry);
    blocks[blocks.length - 1].push(domainId ? domainIds[domainId[1] as keyof typeof domainIds] : textOfLiteral(entry));
  }
  return blocks;
}

describe("id list", () => {
  it("holds the whole vocabulary once: the fixed words, then topic blocks, each in code-point order", () => {
    expect(new Set(messageIds).size).toBe(messageIds.length);
    // Ids added later stand in topic blocks at the end, each opened by a comment in ids.ts.
    const blocks = idBlocksOfSource();
    expect(blocks.flat()).toEqual(messageIds);
    const [fixed, ...topics] = blocks;
    expect(fixed).toHaveLength(237);
    const fixedWords = fixed.filter((id) => id !== domainIds.unreachable && id !== domainIds.brokenEngine);
    expect(fixedWords).toEqual([...fixedWords].sort());
    expect(topics[0][0]).toBe("The file has no picture to keep. Pick a video or audio format.");
    expect(topics[1][0]).toBe("The FFmpeg download has no {name}, so it cannot be installed.");
    for (const block of topics) expect(block).toEqual([...block].sort());
    expect(messageIds).toContain(domainIds.unreachable);
    expect(messageIds).toContain(domainIds.brokenEngine);
    expect(idsUsedIndirectly.slice(0, 2)).toEqual([domainIds.unreachable, domainIds.brokenEngine]);
  });

  it("has the counted features of the English texts", () => {
    const withPlaceholders = messageIds.filter((id) => /\{\w+\}/.test(id));
    expect(withPlaceholders.length).toBeGreaterThan(40);
    const names = new Set(withPlaceholders.flatMap((id) => Array.from(id.matchAll(/\{(\w+)\}/g), (m) => m[1])));
    expect([...names].sort()).toEqual(
      ["codec", "date", "done", "email", "encoder", "end", "error", "field", "folder", "format", "fps", "height", "language", "length", "n", "name", "pct", "planned", "px", "size", "start", "status", "suffix", "total", "version", "written"],
    );
    expect(messageIds.filter((id) => id.includes("…"))).toHaveLength(7);
    expect(messageIds.filter((id) => id.includes('"'))).toHaveLength(3);
    expect(messageIds.filter((id) => id.includes("Vantorel"))).toHaveLength(10);
    expect(messageIds.filter((id) => id.includes(webDomain))).toEqual([domainIds.unreachable, domainIds.brokenEngine]);
  });
});

describe("translation tables", () => {
  it("are loaded on demand for every language but English, entries in the order of the id list", async () => {
    expect([...codes].sort()).toEqual(languages.map(([code]) => code).filter((code) => code !== "en").sort());
    expect(Object.keys(tableLoaders).sort()).toEqual([...codes].sort());
    expect(loadTableFor("en")).toBeNull();
    for (const code of codes) {
      translations.delete(code as Language);
      const loading = loadTableFor(code);
      expect(loading).not.toBeNull();
      // a second ask while it loads waits for the same load
      expect(loadTableFor(code)).toBe(loading);
      await loading;
      expect(translations.get(code as Language)).toBe(tables[code]);
      expect(loadTableFor(code)).toBeNull();
      expect(Object.keys(tables[code])).toEqual(messageIds);
    }
  });

  it("use the fixed rows word for word", () => {
    const differences: string[] = [];
    for (const [id, row] of fixedRows) {
      for (const code of codes) if (tables[code][id] !== row[code]) differences.push(`${code}: ${JSON.stringify(id)} is ${JSON.stringify(tables[code][id])}`);
    }
    expect(differences).toEqual([]);
  });

  it("follow each language's quotation marks, spacing and sentence ends", () => {
    expect(problemsOf((code, id, text) => typography[code].flatMap((rule) => rule(id, text)))).toEqual([]);
  });

  it("keep the product name, the domain, names and technical words", () => {
    const problems = problemsOf((code, id, text) => {
      const found: string[] = [];
      const bare = (s: string) => s.replace(/\{\w+\}/g, "");
      // A word, not part of a longer one ("Vantorell" does not hold "Vantorel").
      const holds = (s: string, word: string) =>
        new RegExp(`(?<!\\p{L})${word.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}(?!\\p{L})`, "u").test(bare(s));
      for (const word of [...keptWords, webDomain]) {
        if (holds(id, word) && !holds(text, word)) found.push(`lost ${word}`);
      }
      for (const [english, french] of unitWords) {
        if (!holds(id, english)) continue;
        const wanted = code === "fr" ? french : english;
        if (!holds(text, wanted)) found.push(`lost ${wanted}`);
        if (code === "fr" && holds(text, english)) found.push(`writes ${english}`);
      }
      if (count(text, "…") !== count(id, "…") || text.includes("...")) found.push("ellipsis differs");
      return found;
    });
    expect(problems).toEqual([]);
  });
});

describe("translate with the installed tables", () => {
  beforeAll(async () => {
    for (const code of codes) await loadTableFor(code);
  });
  it("places the values where each language needs them", () => {
    const cases: ReadonlyArray<readonly [Language, string, Record<string, unknown>, string]> = [
      ["hi", "Converting {n} of {total}", { n: 2, total: 5 }, "5 में से 2 कन्वर्ट हो रही है"],
      ["fr", "Downloading {pct}%", { pct: 40 }, "Téléchargement 40\u202f%"],
      ["sv", 'names end with "{suffix}"', { suffix: "-small" }, "namn slutar med ”-small”"],
      ["fr", "{fps} fps, up to {height}p, no sound", { fps: 12, height: 480 }, "12 i/s, jusqu'à 480p, sans son"],
      ["es", domainIds.unreachable, {}, `No se pudo conectar con ${webDomain}. Comprueba tu conexión a Internet y vuelve a intentarlo.`],
    ];
    for (const [code, id, params, expected] of cases) {
      applyLanguage(code);
      expect(translate(id, params)).toBe(expected);
    }
  });

  it("shows the product name unchanged in all eight languages", () => {
    for (const [code] of languages) {
      applyLanguage(code);
      expect(translate("Finish setting up Vantorel")).toContain("Vantorel");
      expect(translate("A new version of Vantorel is available.")).toContain("Vantorel");
    }
  });
});
