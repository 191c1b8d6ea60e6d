// Settings on a full disk: a session started while the data folder's disk is
// full still has what was stored, a change made then is reported once, and
// nothing stored is lost when the session ends.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 120_000;
const NOTICE = "Your settings can't be saved: the disk is full or can't be written. Changes you make now last only until Vantorel closes.";
const modeButton = (label) => `//aside//div[@role='radiogroup']/button[normalize-space()='${label}']`;
const MODE = `return document.querySelector("aside div[role=radiogroup] button[aria-checked=true]")?.textContent.trim() ?? null`;
const NOTICES = `return [...document.querySelectorAll("[role=alert]")].filter((n) => n.textContent.includes(arguments[0])).length`;

let testEnv;
let driver;
const cleanups = [];

before(async () => {
  testEnv = makeTestEnv();
  // The whole data folder (the web view's storage and the program's own files) on a small disk of its own.
  execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m", "tmpfs", testEnv.dirs.data]);
  cleanups.push(() => execFileSync("umount", ["-l", testEnv.dirs.data]));
  driver = await startDriverFor(testEnv, "full-disk-settings");
  cleanups.push(() => driver.stop());
});

after(async () => {
  for (const step of cleanups.reverse()) await step();
  testEnv?.cleanup();
});

async function launch(name) {
  const app = await startSession(driver, { name });
  cleanups.push(() => app.stop());
  await waitFor(() => app.executeSync("return document.querySelector('header') !== null"), {
    timeoutMs: 20_000, what: "the main window",
  });
  return app;
}

const fillers = () => ["fill-1", "fill-2", "fill-3"].map((name) => join(testEnv.dirs.data, name));

// Fills the disk to its last byte: large blocks, then pages, then single bytes.
function fillTheDisk() {
  const [big, pages, bytes] = fillers();
  spawnSync("dd", ["if=/dev/zero", `of=${big}`, "bs=1M"], { stdio: "ignore" });
  spawnSync("dd", ["if=/dev/zero", `of=${pages}`, "bs=4k"], { stdio: "ignore" });
  spawnSync("dd", ["if=/dev/zero", `of=${bytes}`, "bs=1"], { stdio: "ignore" });
  const free = execFileSync("df", ["-B1", "--output=avail", testEnv.dirs.data]).toString().trim().split("\n").pop();
  assert.equal(Number(free), 0, "the disk is full");
}

test("a session on a full disk keeps the stored settings and says once that a change cannot be saved", { timeout: TEST_TIMEOUT }, async () => {
  // With room: a choice is made and saved.
  let app = await launch("settings-with-room");
  await withScreenshotOnFailure(app, "settings-with-room", async () => {
    assert.equal(await app.executeSync(MODE), "Simple");
    await click(app.session, modeButton("Advanced"));
    await waitFor(async () => (await app.executeSync(MODE)) === "Advanced", { what: "the advanced panel" });
    await waitFor(async () => JSON.parse((await app.executeSync("return localStorage.getItem('settings')")) ?? "{}").mode === "advanced", {
      what: "the settings in local storage",
    });
    // The program's copy is written off the main thread: the session ends once it is there (a
    // program without that copy answers that it has no such command).
    await waitFor(async () => {
      const kept = await app.invoke("read_kept_settings");
      return !kept.ok || JSON.parse(kept.value.settings ?? "{}").mode === "advanced";
    }, { what: "the program's copy of the settings" });
    assert.equal(await app.executeSync(NOTICES, [NOTICE]), 0, "no notice while saving works");
  });
  await app.close();

  // Disk full at start: what was stored is what the window shows.
  fillTheDisk();
  app = await launch("settings-disk-full");
  await withScreenshotOnFailure(app, "settings-disk-full", async () => {
    assert.equal(await app.executeSync(MODE), "Advanced", "the stored choice at a start on a full disk");
    assert.equal(await app.executeSync(NOTICES, [NOTICE]), 0, "nothing is written at start, so nothing fails");

    // A change cannot be saved: the person is told, once.
    await click(app.session, modeButton("Simple"));
    await waitFor(async () => (await app.executeSync(NOTICES, [NOTICE])) === 1, { what: "the notice that settings cannot be saved" });
    await click(app.session, modeButton("Advanced"));
    await click(app.session, modeButton("Simple"));
    await waitFor(async () => (await app.executeSync(MODE)) === "Simple", { what: "the simple panel" });
    assert.equal(await app.executeSync(NOTICES, [NOTICE]), 1, "one notice, however many changes fail");
    await app.screenshot("notice");
    await click(app.session, "//div[@role='alert']//button[@aria-label='Close']");
    await waitFor(async () => (await app.executeSync(NOTICES, [NOTICE])) === 0, { what: "the notice to close" });
    await click(app.session, modeButton("Advanced"));
    await click(app.session, modeButton("Simple"));
    // The writes of one key go out in order; a round trip through the bridge lets the last answers arrive.
    await app.invoke("read_kept_settings");
    assert.equal(await app.executeSync(NOTICES, [NOTICE]), 0, "not told again in the same session");
  });
  await app.close();

  // Room again: the stored settings survived the session on the full disk.
  for (const file of fillers()) rmSync(file, { force: true });
  app = await launch("settings-room-again");
  await withScreenshotOnFailure(app, "settings-room-again", async () => {
    assert.equal(await app.executeSync(MODE), "Advanced", "the stored choice after the session on the full disk");
  });
  await app.close();
});
