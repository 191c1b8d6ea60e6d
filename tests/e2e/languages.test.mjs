// The eight languages as a user switches them: the language menu of the open
// settings dialog rebuilds the window in the chosen language while the queue,
// the selection and the dialog itself stay, and Hindi is drawn in a real
// Devanagari font rather than as missing-glyph boxes.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { startHttpsTestServer } from "./lib/servers.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 30_000;
const LANGUAGES = ["fr", "es", "pt", "it", "sv", "id", "hi"];
const tablesDir = fileURLToPath(new URL("../../ui/i18n/", import.meta.url));

// The plain "id": "text" entries of a table; the two entries built from the
// web domain are left out, the window shows neither of them.
function readTable(code) {
  const table = {};
  const entry = /^\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'):\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'),?$/;
  const literal = (quoted) =>
    quoted.startsWith('"') ? JSON.parse(quoted) : JSON.parse(`"${quoted.slice(1, -1).replace(/\\'/g, "'").replace(/"/g, '\\"')}"`);
  for (const line of readFileSync(join(tablesDir, `${code}.ts`), "utf8").split("\n")) {
    const match = entry.exec(line);
    if (match) table[literal(match[1])] = literal(match[2]);
  }
  assert.ok(Object.keys(table).length > 200, `${code}.ts: only ${Object.keys(table).length} entries read`);
  return table;
}

const tables = Object.fromEntries(LANGUAGES.map((code) => [code, readTable(code)]));

const fill = (text, params) => text.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? params[name] : whole));

function tr(code, id, params = {}) {
  if (code === "en") return fill(id, params);
  const text = tables[code][id];
  assert.ok(text !== undefined, `${code}.ts has no entry for ${JSON.stringify(id)}`);
  return fill(text, params);
}

// Ids with placeholders as patterns, the longest literal part first, so that a
// shown text like "Convert 2 files" is traced back to its id and values.
const patterns = Object.keys(tables.fr)
  .filter((id) => /\{\w+\}/.test(id))
  .map((id) => {
    const names = [...id.matchAll(/\{(\w+)\}/g)].map((m) => m[1]);
    const source = id
      .split(/\{\w+\}/)
      .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
      .join("(.+?)");
    return { id, names, regex: new RegExp(`^${source}$`), literal: id.replace(/\{\w+\}/g, "").length };
  })
  .sort((a, b) => b.literal - a.literal);

// What an English text of the window becomes in `code`; texts that are no id
// (file names, durations, format labels, the languages' own names) stay, and
// a text the window joins from several ids with ", " is translated piece by piece.
// A size or a length as each language writes it: its decimal sign and, in
// French, its size units.
const decimalComma = new Set(["fr", "es", "pt", "it", "sv", "id"]);
const frenchUnits = { KB: "Ko", MB: "Mo", GB: "Go" };
const spacedPercent = new Set(["fr", "es", "sv"]);
function figure(code, english) {
  const change = /^([−+±]\d+)%$/.exec(english);
  if (change) return spacedPercent.has(code) ? `${change[1]}\u00a0%` : english;
  const match = /^(≈\s?)?(\d+)(?:\.(\d+))?([\s\u00a0])(KB|MB|GB|s)$/.exec(english);
  if (!match) return null;
  const [, about = "", whole, decimals, space, unit] = match;
  const number = decimals === undefined ? whole : `${whole}${decimalComma.has(code) ? "," : "."}${decimals}`;
  return `${about}${number}${space}${code === "fr" ? frenchUnits[unit] ?? unit : unit}`;
}

function translated(code, english, joined = true) {
  if (code === "en") return english;
  if (Object.hasOwn(tables[code], english)) return tables[code][english];
  const shownFigure = figure(code, english);
  if (shownFigure !== null) return shownFigure;
  const tooltip = /^(.+) \((Ctrl\+.)\)$/.exec(english);
  if (tooltip && Object.hasOwn(tables[code], tooltip[1])) return `${tables[code][tooltip[1]]} (${tooltip[2]})`;
  for (const { id, names, regex } of patterns) {
    const match = regex.exec(english);
    if (match) return tr(code, id, Object.fromEntries(names.map((name, i) => [name, figure(code, match[i + 1]) ?? match[i + 1]])));
  }
  if (joined && english.includes(", ")) return english.split(", ").map((piece) => translated(code, piece, false)).join(", ");
  return english;
}

function run(program, args) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: 30_000 }, (error, _stdout, stderr) =>
      error ? reject(new Error(`${program}: ${stderr || error.message}`)) : resolve());
  });
}

function makeClip(file, seconds) {
  return run("ffmpeg", [
    "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=duration=${seconds}:size=320x240:rate=25`,
    "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac", "-shortest", file,
  ]);
}

// Every text of the page in document order (an element's own text, and the
// attributes a user meets as tooltips or a screen reader hears), with the
// queue, the dialog and the document's language.
const PAGE_STATE = `
  const texts = [];
  for (const el of document.body.querySelectorAll("*")) {
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.nodeValue).join("");
    const text = own.replace(/\\s+/g, " ").trim();
    if (text) texts.push(text);
    for (const name of ["title", "aria-label", "placeholder"]) {
      const value = el.getAttribute(name);
      if (value) texts.push(value);
    }
  }
  const dialog = document.querySelector('[role="dialog"]');
  // the option is the row's line of cells
  const cell = (row, n) => row.children[n]?.textContent.trim() ?? null;
  return {
    lang: document.documentElement.getAttribute("lang"),
    texts,
    rows: [...document.querySelectorAll('[role="option"]')].map((row) => ({
      name: cell(row, 0),
      duration: cell(row, 1),
      selected: row.getAttribute("aria-selected") === "true",
    })),
    dialog: dialog && {
      heading: document.getElementById("settings-title")?.textContent ?? null,
      openTab: dialog.querySelector('[role="tab"][aria-selected="true"]')?.id ?? null,
      language: dialog.querySelector("#settings-language")?.value ?? null,
    },
    header: [...document.querySelectorAll("header button")].map((b) => b.textContent.trim()),
    sidebar: [...document.querySelectorAll("aside *")].map((el) => el.textContent.trim()).filter(Boolean),
    stored: JSON.parse(localStorage.getItem("prefs") || "null"),
  };
`;

// Draws Devanagari with the toolbar's own font: a real font gives each letter
// its own shape and joins a word's letters into conjuncts and vowel signs; a
// missing font gives the same box for every code point, side by side.
const DEVANAGARI_PROBE = `
  const button = document.querySelector("header button");
  const style = getComputedStyle(button);
  const canvas = document.createElement("canvas");
  canvas.width = 120;
  canvas.height = 80;
  const g = canvas.getContext("2d", { willReadFrequently: true });
  g.font = "48px " + style.fontFamily;
  const picture = (text) => {
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.fillStyle = "#000";
    g.fillText(text, 10, 56);
    const alpha = [];
    const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; i < data.length; i += 4) alpha.push(data[i] > 127 ? 1 : 0);
    return alpha.join("");
  };
  const letters = ["\\u0915", "\\u0916", "\\u0917", "\\u0939"].map(picture);
  const box = picture("\\u25A1");
  const width = (text) => g.measureText(text).width;
  const word = "\\u0939\\u093F\\u0928\\u094D\\u0926\\u0940";
  // the toolbar's Add button as laid out on screen, against its code points one by one
  const label = [...button.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.nodeValue.trim());
  const range = document.createRange();
  range.selectNodeContents(label);
  g.font = style.fontSize + " " + style.fontFamily;
  const labelParts = [...label.nodeValue.trim()].reduce((sum, ch) => sum + width(ch), 0);
  const labelShown = range.getBoundingClientRect().width;
  g.font = "48px " + style.fontFamily;
  return {
    fontFamily: style.fontFamily,
    label: label.nodeValue.trim(),
    inked: letters.map((p) => p.split("1").length - 1),
    distinctLetters: new Set(letters).size,
    lettersLikeBox: letters.filter((p) => p === box).length,
    wordWidth: width(word),
    partsWidth: [...word].reduce((sum, ch) => sum + width(ch), 0),
    labelShown,
    labelParts,
    fontsCheck: document.fonts.check("16px " + style.fontFamily, word),
  };
`;

describe("the eight languages through the settings dialog", () => {
  let server;
  let testEnv;
  let driver;
  let app;
  let english;
  const clips = [];

  const state = () => app.executeSync(PAGE_STATE);

  before(
    async () => {
      // update checks and anything else the page sends stay on loopback
      server = await startHttpsTestServer();
      testEnv = makeTestEnv({ VANTOREL_TEST_SERVER_ORIGIN: server.origin, VANTOREL_TEST_CA_FILE: server.caFile });
      clips.push(join(testEnv.dirs.root, "Sommer Clip.mov"), join(testEnv.dirs.root, "Winter Clip.mov"));
      await Promise.all([makeClip(clips[0], 3), makeClip(clips[1], 2)]);

      driver = await startDriverFor(testEnv, "languages");
      app = await startSession(driver, { name: "languages" });
      await waitFor(() => app.executeSync("return document.querySelector('header') !== null"), {
        timeoutMs: 15_000,
        what: "the main window",
      });
      // a stored choice of English, read before the first render as at any start
      await app.executeSync("window.__e2eOldPage = true; localStorage.setItem('prefs', arguments[0]); location.reload();", [
        JSON.stringify({ language: "en", usageStats: false, errorReports: false }),
      ]);
      await waitFor(
        () => app.executeSync("return !window.__e2eOldPage && !!window.__VANTOREL_IPC__ && document.querySelector('header') !== null"),
        { timeoutMs: 15_000, what: "the reloaded main window" },
      );

      const answer = await app.invoke("plugin:test|drop", { paths: clips });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      await waitFor(async () => {
        const s = await state();
        return s.rows.length === 2 && s.rows.every((r) => r.duration !== "");
      }, { timeoutMs: 15_000, what: "two probed rows" });
      // a selection is App's state too, and the rebuild must keep it
      await click(app.session, "(//div[@role='option'])[2]");
      await click(app.session, "//header/button[@aria-label='Settings']");
      english = await waitFor(async () => {
        const s = await state();
        return s.dialog && s.rows[1]?.selected && s;
      }, { what: "the settings dialog over the selected queue" });
    },
    { timeout: 45_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    await server?.close();
    testEnv?.cleanup();
  });

  const QUEUE = [
    { name: "Sommer Clip.mov", duration: "0:03", selected: false },
    { name: "Winter Clip.mov", duration: "0:02", selected: true },
  ];

  async function chooseLanguage(code) {
    await click(app.session, `//select[@id='settings-language']/option[@value='${code}']`);
    // the rebuild is done once the window's texts are the new language's
    return waitFor(async () => {
      const s = await state();
      return s.lang === code && s.dialog?.heading === tr(code, "Settings") && s;
    }, { timeoutMs: 5_000, what: `the window in ${code}` });
  }

  function assertKept(s, code) {
    assert.deepEqual(s.rows, QUEUE, `${code}: the queue and its selection`);
    assert.deepEqual(s.dialog, { heading: tr(code, "Settings"), openTab: "settings-tab-general", language: code },
      `${code}: the dialog stays open on General`);
    assert.deepEqual(s.stored, { language: code, usageStats: false, errorReports: false }, `${code}: the stored preference`);
  }

  test("English at the start: the toolbar, the sidebar and the dialog in their own words", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "english", async () => {
      assert.equal(english.lang, "en");
      assert.deepEqual(english.header, ["Add", "Remove", "Clear finished", "Feedback", "", "Convert 2 files"]);
      for (const text of ["Simple", "Advanced", "Videos become", "Save to", "Next to each original"]) {
        assert.ok(english.sidebar.includes(text), `the sidebar shows ${text}: ${JSON.stringify(english.sidebar)}`);
      }
      for (const text of ["Name", "Duration", "Size", "Status", "General", "Privacy", "About", "Language", "Done"]) {
        assert.ok(english.texts.includes(text), `the window shows ${text}`);
      }
      assertKept(english, "en");
    }),
  );

  for (const code of LANGUAGES) {
    test(`${code}: the window rebuilds in its texts, the dialog stays open, the queue stays`, { timeout: TEST_TIMEOUT }, () =>
      withScreenshotOnFailure(app, `language-${code}`, async () => {
        const s = await chooseLanguage(code);
        // the handful a user looks at first, named for a readable failure
        assert.deepEqual(s.header, [
          tr(code, "Add"), tr(code, "Remove"), tr(code, "Clear finished"), tr(code, "Feedback"), "",
          tr(code, "Convert {n} files", { n: 2 }),
        ]);
        for (const id of ["Simple", "Advanced", "Videos become", "Save to", "Next to each original"]) {
          assert.ok(s.sidebar.includes(tr(code, id)), `${code}: the sidebar shows ${tr(code, id)}: ${JSON.stringify(s.sidebar)}`);
        }
        assertKept(s, code);
        // and every other text of the window, dialog included, position by position
        // no-break spaces count as spaces: the page's own texts are read with them folded
        const folded = (text) => text.replace(/\s+/g, " ");
        assert.deepEqual(s.texts.map(folded), english.texts.map((text) => folded(translated(code, text))));
      }),
    );
  }

  test("Hindi is drawn in a Devanagari font, not as missing-glyph boxes", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "hindi", async () => {
      const s = await state();
      if (s.lang !== "hi") await chooseLanguage("hi");
      const probe = await app.executeSync(DEVANAGARI_PROBE);
      const detail = JSON.stringify(probe);
      assert.equal(probe.label, tr("hi", "Add"));
      for (const ink of probe.inked) assert.ok(ink > 50, `every letter leaves ink: ${detail}`);
      assert.equal(probe.distinctLetters, 4, `four letters, four shapes: ${detail}`);
      assert.equal(probe.lettersLikeBox, 0, `no letter is drawn as a box: ${detail}`);
      // conjunct and vowel signs fold into their consonants; boxes would sit side by side
      assert.ok(probe.wordWidth < 0.85 * probe.partsWidth, `the word is shaped: ${detail}`);
      assert.ok(probe.labelShown > 0 && probe.labelShown < 0.95 * probe.labelParts, `the Add label is shaped on screen: ${detail}`);
      assert.equal(probe.fontsCheck, true, detail);

      const png = await app.screenshot("hindi");
      const size = statSync(png).size;
      assert.ok(size > 10_000, `${png}: ${size} bytes`);
      assert.equal(readFileSync(png).subarray(1, 4).toString("latin1"), "PNG");
    }),
  );

  test("English again: every text as at the start, the queue and the dialog kept", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "english-again", async () => {
      const s = await chooseLanguage("en");
      assertKept(s, "en");
      assert.deepEqual(s.header, english.header);
      assert.deepEqual(s.sidebar, english.sidebar);
      assert.deepEqual(s.texts, english.texts);
    }),
  );
});
