// The window from the keyboard alone, through WebDriver's key actions: the
// dialogs take the focus, keep it while Tab goes round and give it back; the
// language menu keeps the focus through the window's rebuild; the file list is
// driven by its keys; the choices that converting disables look disabled.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { startFakeDesktop } from "./lib/desktop.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { makeClip } from "./lib/runs.mjs";
import { dropFiles, Keys, pressKeys, typeKeys } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { junkBytes } from "./lib/real_media.mjs";

const TEST_TIMEOUT = 60_000;

// What has the focus, as a user would tell it apart.
const ACTIVE = `
  const el = document.activeElement;
  const dialog = document.querySelector('[role="dialog"]');
  if (!el || el === document.body) return { tag: "body", inDialog: false };
  return {
    tag: el.tagName.toLowerCase(),
    id: el.id,
    role: el.getAttribute("role"),
    label: el.getAttribute("aria-label"),
    text: el.textContent.replace(/\\s+/g, " ").trim().slice(0, 80),
    value: "value" in el ? el.value : null,
    inDialog: !!dialog && dialog.contains(el),
    row: el.getAttribute("role") === "option" ? el.querySelector("span[title]")?.title ?? null : null,
  };
`;

const ROWS = `
  return [...document.querySelectorAll('[role="option"]')].map((row) => ({
    name: row.querySelector("span[title]")?.title ?? null,
    selected: row.getAttribute("aria-selected") === "true",
    done: row.closest("[data-row]")?.title === "Double-click to show the file",
    failed: row.textContent.includes("Failed"),
    description: (row.getAttribute("aria-describedby") || "").split(" ").filter(Boolean)
      .map((id) => document.getElementById(id)?.textContent ?? "").join(" "),
  }));
`;

describe("the window from the keyboard", () => {
  let fileManager;
  let testEnv;
  let driver;
  let app;
  let work;
  const media = {};

  before(
    async () => {
      fileManager = await startFakeDesktop({ fileManager: true });
      testEnv = makeTestEnv();
      work = join(testEnv.dirs.root, "keys");
      mkdirSync(work);
      Object.assign(media, {
        a: join(work, "Clip A.mov"),
        b: join(work, "Clip B.mov"),
        c: join(work, "Clip C.mov"),
        long: join(work, "Long Clip.mov"),
        broken: join(work, "Broken.mp4"),
      });
      writeFileSync(media.broken, junkBytes(64 * 1024));
      await Promise.all([
        makeClip(media.a, 1, "160x120"),
        makeClip(media.b, 1, "160x120"),
        makeClip(media.c, 1, "160x120"),
        makeClip(media.long, 30, "1280x720"),
      ]);
      driver = await startDriverFor(testEnv, "keyboard");
      app = await startSession(driver, { name: "keyboard" });
      await waitFor(() => app.executeSync("return document.querySelector('header') !== null"), {
        timeoutMs: 20_000,
        what: "the main window",
      });
    },
    { timeout: 90_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    await fileManager?.stop();
    testEnv?.cleanup();
  });

  const active = () => app.executeSync(ACTIVE);
  const rows = () => app.executeSync(ROWS);
  const key = (k, modifiers = []) => pressKeys(app.session, modifiers, k);
  const dialogShown = () => app.executeSync("return document.querySelector('[role=\"dialog\"]') !== null");
  const drop = (paths) => dropFiles(app, paths);

  // Presses Tab (Shift+Tab with `back`) until `wanted` holds for the focused
  // element; a full round of the page without it fails.
  async function tabTo(wanted, what, back = false) {
    const seen = [];
    for (let i = 0; i < 60; i++) {
      const now = await active();
      if (wanted(now)) return now;
      seen.push(now);
      await key(Keys.Tab, back ? [Keys.Shift] : []);
    }
    throw new Error(`Tab never reached ${what}; it went through ${JSON.stringify(seen.map((s) => s.label || s.id || s.text || s.tag))}`);
  }

  // Tab and Shift+Tab go round inside the open dialog: every stop is in it,
  // and the round comes back to where it started.
  async function tabRoundInside(label) {
    for (const modifiers of [[], [Keys.Shift]]) {
      const start = await active();
      assert.equal(start.inDialog, true, `${label}: the focus starts in the dialog: ${JSON.stringify(start)}`);
      let back = false;
      for (let i = 0; i < 25 && !back; i++) {
        await key(Keys.Tab, modifiers);
        const now = await active();
        assert.equal(now.inDialog, true, `${label}: Tab ${i + 1}${modifiers.length ? " with Shift" : ""} left the dialog: ${JSON.stringify(now)}`);
        back = JSON.stringify(now) === JSON.stringify(start);
      }
      assert.ok(back, `${label}: Tab does not come round to ${JSON.stringify(start)}`);
    }
  }

  // A test that failed may leave its dialog open; the next one starts without.
  async function noDialog() {
    if (await dialogShown()) await key(Keys.Escape);
    await waitFor(async () => !(await dialogShown()), { what: "no dialog" });
  }

  const isSettingsButton = (a) => a.tag === "button" && a.label === "Settings" && !a.inDialog;
  const isFeedbackButton = (a) => a.tag === "button" && a.text === "Feedback" && !a.inDialog;

  test("the settings dialog takes the focus, keeps Tab inside and gives it back on Escape", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "settings-focus", async () => {
      await noDialog();
      await tabTo(isSettingsButton, "the Settings button");
      await key(Keys.Enter);
      await waitFor(dialogShown, { what: "the settings dialog" });
      const first = await active();
      assert.equal(first.inDialog, true, `opening moves the focus into the dialog: ${JSON.stringify(first)}`);
      // its first field, said with the dialog's name; the tabs are the stop before it
      assert.equal(first.id, "settings-language");
      await key(Keys.Tab, [Keys.Shift]);
      assert.equal((await active()).role, "tab");
      // the tabs: the arrows open the next tab and take the focus along
      await key(Keys.ArrowRight);
      const privacy = await active();
      assert.deepEqual([privacy.role, privacy.text], ["tab", "Privacy"]);
      assert.ok(await app.executeSync("return document.querySelectorAll('[role=\"checkbox\"], input[type=checkbox]').length === 2"));
      await key(Keys.ArrowLeft);
      await tabRoundInside("settings");
      await key(Keys.Escape);
      await waitFor(async () => !(await dialogShown()), { what: "the dialog to close" });
      const back = await active();
      assert.ok(isSettingsButton(back), `Escape gives the focus back to the Settings button: ${JSON.stringify(back)}`);
    }),
  );

  test("the feedback dialog keeps the focus inside and a typed draft through Escape", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "feedback-focus", async () => {
      await noDialog();
      await tabTo(isFeedbackButton, "the Feedback button", true);
      await key(Keys.Enter);
      await waitFor(dialogShown, { what: "the feedback dialog" });
      const box = await active();
      assert.deepEqual([box.tag, box.inDialog], ["textarea", true], JSON.stringify(box));
      await typeKeys(app.session, "Please add AV1 presets");
      await tabRoundInside("feedback");
      await key(Keys.Escape);
      await waitFor(async () => !(await dialogShown()), { what: "the dialog to close" });
      assert.ok(isFeedbackButton(await active()), `Escape gives the focus back to the Feedback button: ${JSON.stringify(await active())}`);

      await key(Keys.Enter);
      await waitFor(dialogShown, { what: "the feedback dialog again" });
      const again = await active();
      assert.deepEqual([again.tag, again.value], ["textarea", "Please add AV1 presets"]);
      // Cancel, reached by the keyboard, closes it too and gives the focus back
      await tabTo((a) => a.tag === "button" && a.text === "Cancel", "Cancel");
      await key(Keys.Enter);
      await waitFor(async () => !(await dialogShown()), { what: "the dialog to close" });
      assert.ok(isFeedbackButton(await active()));
    }),
  );

  // The arrows only move through the names; Enter takes the one shown, and
  // the window rebuilt in it keeps the focus on the field.
  test("changing the language with the arrow keys and Enter keeps the focus on the language field", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "language-focus", async () => {
      await noDialog();
      await tabTo(isSettingsButton, "the Settings button");
      await key(Keys.Enter);
      await waitFor(dialogShown, { what: "the settings dialog" });
      await tabTo((a) => a.id === "settings-language", "the language field");
      const stored = () => app.executeSync("return JSON.parse(localStorage.getItem('prefs') || '{}').language ?? null");
      const languages = [];
      for (const arrow of [Keys.ArrowDown, Keys.ArrowDown, Keys.ArrowUp, Keys.ArrowUp]) {
        const before = await stored();
        await key(arrow);
        await new Promise((resolve) => setTimeout(resolve, 300));
        assert.equal(await stored(), before, "an arrow alone takes no language");
        await key(Keys.Enter);
        const now = await waitFor(async () => {
          const language = await stored();
          return language !== before && language;
        }, { what: "the language to change" });
        languages.push(now);
        // the window has been rebuilt in the new language, the field still has the focus
        await waitFor(async () => (await app.executeSync("return document.documentElement.lang")) === (now === "system" ? "en" : now), {
          what: "the page's language",
        });
        const focused = await active();
        assert.deepEqual([focused.id, focused.value, focused.inDialog], ["settings-language", now, true], JSON.stringify(focused));
      }
      assert.deepEqual(languages, ["en", "fr", "en", "system"]);
      await key(Keys.Escape);
      await waitFor(async () => !(await dialogShown()), { what: "the dialog to close" });
      assert.ok(isSettingsButton(await active()), `the rebuilt Settings button has the focus: ${JSON.stringify(await active())}`);
    }),
  );

  test("the file list: one Tab stop, arrows select, Shift extends, Delete removes, Enter shows the file", { timeout: 120_000 }, () =>
    withScreenshotOnFailure(app, "list-keys", async () => {
      await noDialog();
      await drop([media.a, media.b, media.c]);
      await waitFor(async () => (await rows()).length === 3, { what: "three rows" });
      const row = await tabTo((a) => a.role === "option", "a row of the list");
      assert.equal(row.row, "Clip A.mov");
      const selection = async () => (await rows()).filter((r) => r.selected).map((r) => r.name);
      const steps = [
        [[Keys.ArrowDown], ["Clip B.mov"], "Clip B.mov"],
        [[Keys.ArrowDown, [Keys.Shift]], ["Clip B.mov", "Clip C.mov"], "Clip C.mov"],
        [[Keys.Home], ["Clip A.mov"], "Clip A.mov"],
        [[Keys.End, [Keys.Shift]], ["Clip A.mov", "Clip B.mov", "Clip C.mov"], "Clip C.mov"],
        [[Keys.ArrowUp], ["Clip B.mov"], "Clip B.mov"],
      ];
      for (const [[k, modifiers = []], selected, focused] of steps) {
        await key(k, modifiers);
        assert.deepEqual([await selection(), (await active()).row], [selected, focused]);
      }
      await app.screenshot("list-by-keys"); // for a person to look at: the focused row and the selection
      // one Tab stop: the next Tab leaves the list
      await key(Keys.Tab);
      assert.notEqual((await active()).role, "option");
      await key(Keys.Tab, [Keys.Shift]);
      assert.equal((await active()).row, "Clip B.mov");

      await key(Keys.Delete);
      await waitFor(async () => (await rows()).length === 2, { what: "the row to go" });
      assert.deepEqual((await rows()).map((r) => r.name), ["Clip A.mov", "Clip C.mov"]);
      assert.deepEqual([await selection(), (await active()).row], [["Clip C.mov"], "Clip C.mov"]);

      // the queue runs from its shortcut; the focused row stays focused
      await key(Keys.Enter, [Keys.Control]);
      await waitFor(async () => (await rows()).every((r) => r.done), { timeoutMs: 60_000, what: "both rows done" });
      assert.equal((await active()).row, "Clip C.mov");
      assert.equal(await app.executeSync("return document.querySelector('footer [aria-live=\"polite\"]')?.textContent ?? null"), "2 converted");
      await key(Keys.Enter);
      const shown = () => fileManager.calls.filter((c) => c.method === "ShowItems");
      await waitFor(() => shown().length === 1, { what: "a ShowItems call" });
      assert.equal(fileURLToPath(shown()[0].uris[0]), join(work, "Clip C.mp4"));
    }),
  );

  test("a failed row's error is its description once the keys select it", { timeout: 120_000 }, () =>
    withScreenshotOnFailure(app, "failed-row", async () => {
      await noDialog();
      await drop([media.broken]);
      const broken = async () => (await rows()).find((r) => r.name === "Broken.mp4");
      await waitFor(broken, { what: "the broken file's row" });
      await key(Keys.Enter, [Keys.Control]);
      await waitFor(async () => (await broken()).failed, { timeoutMs: 60_000, what: "the broken file to fail" });
      const focused = await tabTo((a) => a.role === "option", "a row of the list");
      if (focused.row !== "Broken.mp4") await key(Keys.End);
      const failed = await broken();
      assert.equal(failed.selected, true);
      // the error line, beyond the report link that stands in it
      assert.ok(failed.description.replace("Report this problem", "").trim().length > 0, `the selected failed row is described: ${JSON.stringify(failed)}`);
    }),
  );

  test("while converting, the choices the page disables look disabled", { timeout: 120_000 }, () =>
    withScreenshotOnFailure(app, "disabled-look", async () => {
      await noDialog();
      await drop([media.long]);
      await waitFor(async () => (await rows()).some((r) => r.name === "Long Clip.mov"), { what: "the long clip's row" });
      await key(Keys.Enter, [Keys.Control]);
      const converting = "return [...document.querySelectorAll('header button')].some((b) => b.textContent.trim() === 'Stop')";
      await waitFor(() => app.executeSync(converting), { timeoutMs: 30_000, what: "the queue to run" });
      const looks = await app.executeSync(`
        const opacity = (el) => el ? Number(getComputedStyle(el).opacity) : null;
        const segment = (text) => [...document.querySelectorAll("aside .seg > button")].find((b) => b.textContent === text);
        return {
          running: [...document.querySelectorAll("header button")].some((b) => b.textContent.trim() === "Stop"),
          simple: opacity(segment("Simple")),
          compress: opacity(segment("Compress")),
          balanced: opacity(segment("Balanced")),
          otherFormats: opacity(document.querySelector('aside select[aria-label="Other formats…"]')),
          tile: opacity(document.querySelector('aside [role="radiogroup"][aria-labelledby^="become-"] button[aria-checked="true"]')),
          disabled: [segment("Simple"), segment("Compress"), segment("Balanced"), document.querySelector('aside select')].every((el) => el?.disabled),
        };
      `);
      await app.screenshot("disabled-while-converting");
      await key(Keys.Enter, [Keys.Control]); // stop
      assert.equal(looks.running, true, "read while the clip still converted");
      assert.equal(looks.disabled, true, JSON.stringify(looks));
      assert.deepEqual(
        [looks.simple, looks.compress, looks.balanced, looks.otherFormats],
        [looks.tile, looks.tile, looks.tile, looks.tile],
        `they fade as the format buttons do: ${JSON.stringify(looks)}`,
      );
      assert.ok(looks.tile < 1, JSON.stringify(looks));
    }),
  );
});
