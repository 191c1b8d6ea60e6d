// The program at its smallest window, 760 x 480, with one file of each kind in
// the list: started once per suite, with helpers to walk its screens.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { startDriverFor, startSession } from "./app.mjs";
import { makeTestEnv } from "./env.mjs";
import { DIALOG_BUTTONS_PROBE, OVERFLOW_PROBE, resizeWindow } from "./layout.mjs";
import { startHttpsTestServer } from "./servers.mjs";
import { click } from "./ui.mjs";
import { waitFor } from "./webdriver.mjs";

export const WIDTH = 760;
export const HEIGHT = 480;

function run(program, args) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: 30_000 }, (error, _stdout, stderr) =>
      error ? reject(new Error(`${program}: ${stderr || error.message}`)) : resolve());
  });
}

const ffmpeg = (...args) => run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", ...args]);

// One file of each kind, the video with a name longer than its column and
// uncompressed, so that it is bigger than any size a suite aims at.
async function makeMedia(dir) {
  const video = join(dir, "summer holiday at the lake, first evening.mkv");
  const audio = join(dir, "voice memo.wav");
  const image = join(dir, "poster.png");
  await Promise.all([
    ffmpeg("-f", "lavfi", "-i", "testsrc2=duration=2:size=640x480:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
      "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-shortest", video),
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=2", audio),
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", image),
  ]);
  return [video, audio, image];
}

// the segmented controls (radio groups of class seg, unlike the format buttons' grid)
const segment = "div[@role='radiogroup'][contains(concat(' ', @class, ' '), ' seg ')]";
export const sidebarGroup = (n) => `(//aside//${segment})[${n}]`;
export const advancedGroup = (n) => `(//aside//fieldset//${segment})[${n}]`;
export const settingsButton = "//header/button[@aria-label]";
export const feedbackButton = "(//header/button)[4]";

// Starts the program at 760 x 480 in `language` with the stored `settings`,
// drops the three files and selects the video, so the result panel shows.
export async function startSmallWindow(name, { language, settings }) {
  const server = await startHttpsTestServer();
  const testEnv = makeTestEnv({ VANTOREL_TEST_SERVER_ORIGIN: server.origin, VANTOREL_TEST_CA_FILE: server.caFile });
  // the files are made while the program starts
  const making = makeMedia(testEnv.dirs.root);
  making.catch(() => {});
  const driver = await startDriverFor(testEnv, name);
  const app = await startSession(driver, { name });
  const stop = async () => {
    await app.stop();
    await driver.stop();
    await server.close();
    testEnv.cleanup();
  };
  try {
    await waitFor(() => app.executeSync("return document.querySelector('header') !== null"), { timeoutMs: 15_000, what: "the main window" });
    await app.executeSync(
      "window.__e2eOldPage = true; localStorage.setItem('prefs', arguments[0]); localStorage.setItem('settings', arguments[1]); location.reload();",
      [JSON.stringify({ language, usageStats: false, errorReports: false }), JSON.stringify(settings)],
    );
    await waitFor(
      () => app.executeSync("return !window.__e2eOldPage && !!window.__VANTOREL_IPC__ && document.querySelector('header') !== null"),
      { timeoutMs: 15_000, what: `the main window in ${language}` },
    );
    await resizeWindow(app, WIDTH, HEIGHT);
    const answer = await app.invoke("plugin:test|drop", { paths: await making });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    await waitFor(
      () => app.executeSync(
        "const rows = [...document.querySelectorAll('[role=option]')];" +
          "return rows.length === 3 && rows.every((row) => row.children[2]?.textContent.trim());",
      ),
      { timeoutMs: 15_000, what: "three probed rows" },
    );
    await click(app.session, "(//div[@role='option'])[1]");
    await waitFor(() => app.executeSync("return document.querySelector('main section') !== null"), { what: "the result panel" });
  } catch (err) {
    await stop();
    throw err;
  }
  return { app, stop };
}

// A short window shows little of the sidebar: the control is scrolled to the
// middle of its pane first, as a person would with the wheel.
export async function press(app, selector) {
  await app.executeSync(
    "document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.scrollIntoView({ block: 'center' })",
    [selector],
  );
  await click(app.session, selector);
}

// The texts that do not fit inside `root` (a selector, or the whole page),
// each line prefixed with `where`.
export async function misfits(app, where, root = null) {
  return (await app.executeSync(OVERFLOW_PROBE, [root])).map((line) => `${where}: ${line}`);
}

export async function assertDialogButtonsReachable(app, where) {
  const seen = await waitFor(() => app.executeSync(DIALOG_BUTTONS_PROBE), { what: `the dialog (${where})` });
  const detail = JSON.stringify(seen);
  assert.ok(seen.dialog.bottom <= seen.window.height, `${where}: the dialog ends inside the window: ${detail}`);
  assert.ok(seen.buttons.length > 0, `${where}: the dialog has buttons: ${detail}`);
  for (const button of seen.buttons) {
    assert.ok(button.inside && button.reached, `${where}: ${JSON.stringify(button.text)} can be clicked: ${detail}`);
  }
}
