// Failed conversions of files whose names ffmpeg prints in another form than
// the path it was given (over two lines for a line break, "?" for a control
// character): the usage events and the automatic report on the loopback
// server carry no word of any name or folder.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { assertNoBodyNames, startHttpsTestServer } from "./lib/servers.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { junkBytes } from "./lib/real_media.mjs";

const TEST_TIMEOUT = 40_000;
const PREFS = { language: "en", usageStats: true, errorReports: true };


const ROW_STATUSES = `return [...document.querySelectorAll('[role="option"]')].map((row) => row.textContent);`;

describe("error lines of files with unusual names", () => {
  let server;
  let testEnv;
  let driver;
  let app;

  before(
    async () => {
      server = await startHttpsTestServer((req, res) => {
        const known = req.url === "/api/desktop/event" || req.url === "/api/desktop/feedback";
        res.writeHead(known ? 200 : 404, { "content-type": "application/json" });
        res.end(known ? '{"ok":true}' : '{"error":"not found"}');
      });
      testEnv = makeTestEnv({ VANTOREL_TEST_SERVER_ORIGIN: server.origin, VANTOREL_TEST_CA_FILE: server.caFile });
      driver = await startDriverFor(testEnv, "privacy");
      app = await startSession(driver, { name: "privacy" });
      const mainWindow = () => app.executeSync("return document.querySelector('header') !== null");
      await waitFor(mainWindow, { timeoutMs: 15_000, what: "the main window" });
      // The preferences before the page's first render, as a stored choice would be.
      await app.executeSync("window.__e2eOldPage = true; localStorage.setItem('prefs', arguments[0]); location.reload();", [
        JSON.stringify(PREFS),
      ]);
      await waitFor(
        () => app.executeSync("return document.readyState === 'complete' && !window.__e2eOldPage && !!window.__VANTOREL_IPC__"),
        { timeoutMs: 15_000, what: "the reloaded page" },
      );
      await waitFor(mainWindow, { timeoutMs: 15_000, what: "the main window after the reload" });
    },
    { timeout: 45_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    await server?.close();
    testEnv?.cleanup();
  });

  test("names with a line break, a tab, ESC or non-Latin text leave no trace in the events and the report", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "odd-names", async () => {
      const folder = join(testEnv.dirs.root, "Quelle\tKammer Ordner");
      mkdirSync(folder);
      const names = ["alpha\nZorblaxSecret.mp4", "Escaped\u001bVortex.mp4", "Tabbed\tQuokka.mp4", "Тайный клип.mp4"];
      const paths = names.map((name) => join(folder, name));
      for (const path of paths) writeFileSync(path, junkBytes(64 * 1024, 54321));

      const answer = await app.invoke("plugin:test|drop", { paths });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      await waitFor(async () => (await app.executeSync(ROW_STATUSES)).length === names.length,
        { timeoutMs: 15_000, what: "a row for each file" });
      await click(app.session, "//header/button[starts-with(normalize-space(), 'Convert')]");

      const bodies = () => server.requests.map((r) => ({ path: r.url, text: r.body.toString("utf8") }));
      const failures = () =>
        bodies().filter((b) => b.path === "/api/desktop/event").map((b) => JSON.parse(b.text)).filter((e) => e.name === "conversion_failed");
      await waitFor(() => failures().length === names.length && bodies().some((b) => b.path === "/api/desktop/feedback"),
        { timeoutMs: 25_000, what: "the four failures' events and a report" });
      // ffmpeg's line is kept, with the name taken out.
      for (const event of failures()) assert.match(event.error, /^MP4 to MP4: .*<file>.*Invalid data/, event.error);

      // Every word of every name and of the folder, in each form ffmpeg prints it.
      const needles = new Set([testEnv.dirs.root, basename(testEnv.dirs.root)]);
      for (const text of [basename(folder), ...names]) {
        for (const word of text.split(/[\s\u0000-\u001f?]+/)) {
          for (const form of [word, word.replace(/\.mp4$/, "")]) if (form.length >= 3 && form !== "mp4") needles.add(form);
        }
      }
      assert.ok(needles.has("ZorblaxSecret") && needles.has("Vortex") && needles.has("Тайный"), [...needles].join(" "));
      assertNoBodyNames(bodies(), needles);
    }),
  );
});
