// What a person reads when things go wrong, in French: a file that is not
// media fails with a sentence and ffmpeg's own line beside it; an MP4 that
// stays MP4 is planned under a free name, not over itself; and "Show file" on
// a desktop without a file manager service opens the folder with the
// desktop's default program, or says that nothing could.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { makeClip, run } from "./lib/runs.mjs";
import { click, dropFiles, Keys, pageState, pressKeys } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { junkBytes } from "./lib/real_media.mjs";

const TEST_TIMEOUT = 40_000;
const PREFS = { language: "fr", usageStats: false, errorReports: false };

const DAMAGED_FR = "Le fichier est endommagé ou n'est pas vraiment un fichier vidéo, audio ou image.";
const GONE_FR = "Le fichier ou le dossier de sortie n'existe plus. Il a peut-être été déplacé ou supprimé.";
const NOT_SHOWN_FR =
  "Impossible d'afficher le fichier\u00a0: aucun gestionnaire de fichiers ni programme de dossiers n'a pu ouvrir son dossier.";


// A desktop program for folders that writes down what it was asked to open,
// made the default for inode/directory through the XDG mime-apps list.
function installFolderHandler(testEnv) {
  const opened = join(testEnv.dirs.root, "opened-folders.txt");
  const script = join(testEnv.dirs.root, "record-folder");
  writeFileSync(script, `#!/bin/sh\nfor arg in "$@"; do printf '%s\\n' "$arg" >> '${opened}'; done\n`);
  chmodSync(script, 0o755);
  const applications = join(testEnv.dirs.data, "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, "vantorel-e2e-folders.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=Folder recorder", `Exec=${script} %u`, "MimeType=inode/directory;",
      "NoDisplay=true", ""].join("\n"),
  );
  writeFileSync(join(testEnv.dirs.config, "mimeapps.list"),
    "[Default Applications]\ninode/directory=vantorel-e2e-folders.desktop\n");
  return () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
}

// The list's rows and the result panel, as the page shows them.
const PAGE = `
  const text = (el) => (el ? el.textContent.replace(/\\s+/g, " ").trim() : null);
  const rows = [...document.querySelectorAll("[data-row]")].map((row) => {
    // the row holds its option (the line of cells) and, under it, a failed row's error line
    const line = row.querySelector('[role="option"]');
    const cells = line ? [...line.children] : [];
    const errorLine = row.querySelector("p");
    return {
      name: text(cells[0]),
      duration: text(cells[1]),
      status: text(cells[3]),
      title: row.getAttribute("title"),
      selected: line.getAttribute("aria-selected") === "true",
      errorLine: text(errorLine),
      sentence: text(errorLine && errorLine.querySelector("[data-failure-sentence]")),
      detail: text(errorLine && errorLine.querySelector("[data-failure-detail]")),
    };
  });
  const panel = document.querySelector("main section");
  const name = panel && panel.querySelector(".text-\\\\[15px\\\\]");
  const alert = document.querySelector('[role="alert"]');
  return {
    rows,
    panel: panel && {
      text: text(panel),
      fileName: text(name),
      folderLine: text(name && name.nextElementSibling),
      sentence: text(panel.querySelector("[data-failure-sentence]")),
      detail: text(panel.querySelector("[data-failure-detail]")),
      showFile: [...panel.querySelectorAll("button")].some((b) => text(b) === "Afficher le fichier"),
    },
    alert: alert && { text: text(alert), title: alert.querySelector("[title]")?.getAttribute("title") ?? null },
  };
`;

describe("failures and file names in words, in French", () => {
  let testEnv;
  let driver;
  let app;
  let openedFolders;

  before(
    async () => {
      testEnv = makeTestEnv();
      openedFolders = installFolderHandler(testEnv);
      // No fake desktop on the bus: nothing owns org.freedesktop.FileManager1.
      driver = await startDriverFor(testEnv, "failures");
      app = await startSession(driver, { name: "failures" });
      await waitFor(() => app.executeSync("return document.querySelector('header') !== null"), {
        timeoutMs: 20_000, what: "the main window",
      });
      await app.executeSync("window.__e2eOldPage = true; localStorage.setItem('prefs', arguments[0]); location.reload();", [
        JSON.stringify(PREFS),
      ]);
      await waitFor(
        () => app.executeSync("return !window.__e2eOldPage && !!window.__VANTOREL_IPC__ && document.querySelector('header') !== null"),
        { timeoutMs: 15_000, what: "the main window in French" },
      );
    },
    { timeout: 45_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    testEnv?.cleanup();
  });

  const page = () => app.executeSync(PAGE);
  const waitPage = (...args) => pageState(app, PAGE, 20_000).wait(...args);
  const drop = (paths) => dropFiles(app, paths);
  const convert = () => click(app.session, "//header/button[starts-with(normalize-space(), 'Convertir')]");
  const row = (n) => `(//div[@role='option'])[${n}]`;
  const isDone = (r) => /^\S+ (KB|MB|Ko|Mo)\b/.test(r.status ?? "");
  // Each test starts from an empty list, whatever the one before it left.
  const emptyList = async () => {
    if ((await page()).rows.length === 0) return;
    await click(app.session, "//main//div[span[normalize-space()='Nom'] and span[normalize-space()='État']]");
    await pressKeys(app.session, [Keys.Control], "a");
    await pressKeys(app.session, [], Keys.Backspace);
    await waitPage((p) => p.rows.length === 0, "an empty list");
  };
  // A folder of its own with one clip in it, converted; the row stays selected.
  const convertedClip = async (folderName) => {
    await emptyList();
    const folder = join(testEnv.dirs.root, folderName);
    mkdirSync(folder);
    const clip = join(folder, "souvenir.mov");
    await makeClip(clip, 1, "160x120");
    await drop([clip]);
    await waitPage((p) => p.rows.length === 1 && p.rows[0].duration !== "", "the clip's probe");
    await convert();
    await waitPage((p) => p.rows.length === 1 && isDone(p.rows[0]) && p.panel?.showFile, "the clip to be converted", 30_000);
    return folder;
  };

  test("a .mp4 that holds junk fails with the French sentence and ffmpeg's line as the detail", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "junk", async () => {
      await emptyList();
      const folder = join(testEnv.dirs.root, "Reçus");
      mkdirSync(folder);
      const junk = join(folder, "vacances.mp4");
      writeFileSync(junk, junkBytes(48 * 1024, 4242));
      const direct = await run("ffmpeg", ["-hide_banner", "-nostdin", "-i", junk, "-f", "null", "-"]);
      assert.notEqual(direct.code, 0);
      const engineLine = direct.stderr.split("\n").filter((line) => line.trim() !== "").at(-1);
      assert.match(engineLine, /Invalid data found when processing input/);

      await drop([junk]);
      await waitPage((p) => p.rows.length === 1, "the junk file's row");
      await convert();
      const failed = await waitPage((p) => p.rows[0].status === "Échec", "the row to fail");
      // the tooltip: the sentence over the engine's line
      assert.equal(failed.rows[0].title, `${DAMAGED_FR}\n${engineLine}`);
      // the result panel tells the failure, not the plan it would have made
      assert.equal(failed.panel.sentence, DAMAGED_FR);
      assert.equal(failed.panel.detail, engineLine);
      assert.equal(failed.panel.fileName, null, "no planned name for a failed file");

      await click(app.session, row(1));
      const selected = await waitPage((p) => p.rows[0].selected && p.rows[0].errorLine !== null, "the error line");
      assert.equal(selected.rows[0].sentence, DAMAGED_FR);
      assert.equal(selected.rows[0].detail, engineLine);
      // one paragraph: the sentence, the engine's line below it, the report link
      assert.equal(selected.rows[0].errorLine, `${DAMAGED_FR}${engineLine}Signaler ce problème`);
      assert.deepEqual(readdirSync(folder), ["vacances.mp4"], "nothing left behind");
    }),
  );

  test("an MP4 that stays MP4 is planned under a free name beside it, and written under one", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "free-name", async () => {
      await emptyList();
      const work = join(testEnv.dirs.root, "Vidéos de l'été");
      mkdirSync(work);
      const clip = join(work, "clip.mp4");
      const other = join(work, "autre.mov");
      await Promise.all([makeClip(clip, 2, "320x240"), makeClip(other, 2, "320x240")]);
      const before = readFileSync(clip);

      await drop([clip, other]);
      const probed = await waitPage((p) => p.rows.length === 2 && p.rows.every((r) => r.duration !== ""), "two probed rows");
      // nothing selected: the panel shows the first file, whose planned name is its own
      assert.equal(probed.panel.fileName, "clip.mp4");
      assert.equal(probed.panel.folderLine, "à côté de l'original, sous un nom libre");
      await click(app.session, row(2));
      const second = await waitPage((p) => p.panel?.fileName === "autre.mp4", "the second file's plan");
      assert.equal(second.panel.folderLine, "à côté de l'original");

      await convert();
      await click(app.session, row(1));
      const done = await waitPage((p) => p.rows.every(isDone) && p.rows[0].selected,
        "both rows to be done", 30_000);
      assert.equal(done.panel.fileName, "clip (1).mp4");
      assert.equal(done.panel.folderLine, "à côté de l'original");
      assert.ok(existsSync(join(work, "clip (1).mp4")));
      assert.ok(readFileSync(clip).equals(before), "the source is never written over");
    }),
  );

  test("an MP4 renamed after it was added fails as no longer there, nothing is made under its old name, and the next file converts", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "source-gone", async () => {
      await emptyList();
      const work = join(testEnv.dirs.root, "Déménagé");
      mkdirSync(work);
      const clip = join(work, "clip.mp4");
      const next = join(work, "suite.mov");
      await Promise.all([makeClip(clip, 1, "160x120"), makeClip(next, 1, "160x120")]);
      await drop([clip, next]);
      await waitPage((p) => p.rows.length === 2 && p.rows.every((r) => r.duration !== ""), "two probed rows");
      // Same folder, same format: the old name would be the output's free name.
      renameSync(clip, join(work, "renommé.mp4"));

      await convert();
      const ended = await waitPage((p) => p.rows[0].status === "Échec" && isDone(p.rows[1]), "the first to fail, the second to convert", 30_000);
      assert.equal(ended.rows[0].title, `${GONE_FR}\n${clip}: No such file or directory (os error 2)`);
      assert.deepEqual(readdirSync(work).sort(), ["renommé.mp4", "suite.mov", "suite.mp4"]);
    }),
  );

  test("Show file without a FileManager1 service opens the folder with the desktop's default program", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "reveal-fallback", async () => {
      const work = await convertedClip("Sortie");
      await click(app.session, "//main//section//button[normalize-space()='Afficher le fichier']");
      const opened = await waitFor(() => openedFolders().length === 1 && openedFolders(), {
        what: "the default program for folders to be started",
      });
      const target = opened[0].startsWith("file:") ? fileURLToPath(opened[0]) : opened[0];
      assert.equal(target, work);
      const after = await page();
      assert.equal(after.alert, null, "nothing to say when the folder opened");
    }),
  );

  test("when the folder cannot be opened either, the window says so", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "reveal-failed", async () => {
      const work = await convertedClip("Ailleurs");
      const opened = openedFolders().length;
      renameSync(work, `${work} (déplacé)`);
      await click(app.session, "//main//section//button[normalize-space()='Afficher le fichier']");
      const said = await waitPage((p) => p.alert !== null, "the window to say the file could not be shown");
      // (the page's text is read with its spaces made plain)
      assert.ok(said.alert.text.startsWith(NOT_SHOWN_FR.replace(/\s+/g, " ")), said.alert.text);
      // the opener's own words stay as the detail
      assert.ok(said.alert.title.length > 0);
      assert.ok(said.alert.text.endsWith(said.alert.title.replace(/\s+/g, " ")), JSON.stringify(said.alert));
      assert.equal(openedFolders().length, opened, "no program was started for a folder that is gone");

      await click(app.session, "//div[@role='alert']//button[@aria-label='Fermer']");
      await waitPage((p) => p.alert === null, "the notice to close");
    }),
  );
});
