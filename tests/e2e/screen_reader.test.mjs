// The window with a real screen reader: Orca over AT-SPI, reading the real
// program's accessible tree, with keys pressed on the X server as a keyboard
// would. What Orca says is read from its debug log, which holds every text it
// sends to speech; the tree is read through pyatspi. WebDriver only adds the
// files (the test build's drop) and tells where the focus is.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { makeClip } from "./lib/runs.mjs";
import { dropFiles } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { accessibleTree, findNodes, openUnderOrca, xKeys } from "./lib/screen_reader.mjs";
import { junkBytes } from "./lib/real_media.mjs";

const TEST_TIMEOUT = 90_000;

const ACTIVE = `
  const el = document.activeElement;
  if (!el || el === document.body) return { tag: "body" };
  return { tag: el.tagName.toLowerCase(), id: el.id, role: el.getAttribute("role"), label: el.getAttribute("aria-label"), text: el.textContent.slice(0, 40) };
`;

describe("the window under Orca", () => {
  let opened;
  let testEnv;
  let reader;
  let app;
  const media = {};

  before(
    async () => {
      opened = await openUnderOrca("screen-reader", async (work) => {
        Object.assign(media, { film: join(work, "film.mov"), junk: join(work, "junk.mp4"), clip: join(work, "clip.mov") });
        writeFileSync(media.junk, junkBytes(64 * 1024));
        // the film's conversion lasts some seconds even on a fast machine, so that
        // the running row can take the focus and be heard before it is done
        await Promise.all([makeClip(media.film, 30, "1280x720"), makeClip(media.clip, 1, "160x120")]);
      });
      ({ testEnv, reader, app } = opened);
    },
    { timeout: 120_000 },
  );

  after(() => opened?.stop());

  const keys = (...names) => xKeys(testEnv.env, ...names);
  // what Orca said while an arrow key moved through the rows
  let moved = "";
  const active = () => app.executeSync(ACTIVE);
  // Waits until Orca has said a text that passes `wanted` since `said` began.
  const hears = (said, wanted, what, timeoutMs = 15_000) =>
    waitFor(() => said().some(wanted), { timeoutMs, what: `Orca to say ${what}; it said ${JSON.stringify(said())}` }).catch((error) => {
      throw new Error(`${error.message}\nOrca said: ${JSON.stringify(said())}`);
    });

  test("names every toolbar and empty-screen control without symbols or glued shortcuts", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "names", async () => {
      const tree = await accessibleTree(testEnv.env);
      const button = (name) => findNodes(tree, (n) => n.role === "push button" && n.name === name);
      const [choose] = button("Choose files");
      assert.ok(choose, "the empty screen's button is named Choose files alone");
      assert.equal(choose.description, "Ctrl+O");
      assert.deepEqual(button("Convert").map((b) => b.description), ["Ctrl+Enter"]);
      assert.deepEqual(button("Settings").map((b) => b.description), ["Ctrl+,"]);
      assert.deepEqual(button("Add").map((b) => b.description), ["Add files Ctrl+O"]);
      assert.deepEqual(button("Change…").map((b) => b.description), ["Save to Next to each original"]);
      assert.equal(findNodes(tree, (n) => /↵/.test(n.name + n.description)).length, 0, "no return sign is read out");
    }),
  );

  test("Tab goes round the page without a stop that shows nothing", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "tab-round", async () => {
      await app.executeSync("document.querySelector('#toolbar-add').focus()");
      const seen = [];
      for (let i = 0; i < 30; i++) {
        await keys("Tab");
        const now = await active();
        seen.push(now.id || now.label || now.tag);
        if (now.id === "toolbar-add") break;
      }
      assert.equal(seen.at(-1), "toolbar-add", `Tab came back round to Add: ${JSON.stringify(seen)}`);
      assert.ok(!seen.includes("body"), `every stop shows a focus: ${JSON.stringify(seen)}`);
    }),
  );

  // The window's start and every stop of the Tab round above, as Orca said
  // them: none as a disabled object ("grayed"), which the web view's own
  // accessible was read as when the window took the focus.
  test("nothing is read as grayed from the window's start through a Tab round", { timeout: TEST_TIMEOUT }, () => {
    const said = reader.spoken();
    assert.ok(said.some((t) => t.startsWith("Vantorel")), `Orca presented the window: ${JSON.stringify(said)}`);
    assert.ok(said.some((t) => t.startsWith("Change…")), `the Tab round was said: ${JSON.stringify(said)}`);
    assert.deepEqual(said.filter((t) => /\bgrayed\b/i.test(t)), [], `nothing was said as grayed: ${JSON.stringify(said)}`);
  });

  test("opens the settings dialog from a select with its name and first field; arrows on the language do not rebuild", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "settings", async () => {
      await app.executeSync("document.querySelector('select').focus()");
      const said = reader.since();
      await keys("ctrl+comma");
      await hears(said, (t) => t === "Settings dialog", "the dialog's name");
      await hears(said, (t) => t.startsWith("Language combo box"), "its first field");
      await keys("Down", "Down");
      await waitFor(async () => (await app.executeSync("return document.getElementById('settings-language').value")) === "fr", {
        what: "the language menu to show the second language",
      });
      assert.equal(await app.executeSync("return document.documentElement.lang"), "en", "the arrows only move through the names");
      await keys("Up", "Up", "Escape");
      await waitFor(async () => !(await app.executeSync("return !!document.querySelector('[role=dialog]')")), { what: "the dialog to close" });
      assert.equal(await app.executeSync("return document.documentElement.lang"), "en");
    }),
  );

  // WebKitGTK reports the message box's focus and its caret in either order,
  // and Orca 43 takes a focus whose caret came first silently; when the focus
  // comes first, the dialog is not yet in the tree and its name is not said.
  // So the dialog tells its name and first field through the window itself.
  test("the feedback dialog says its name when it opens", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "feedback", async () => {
      await app.executeSync("document.querySelector('#toolbar-feedback').focus()");
      await new Promise((resolve) => setTimeout(resolve, 800));
      const said = reader.since();
      await keys("Return");
      try {
        await hears(said, (t) => /^Suggest a feature dialog\b/.test(t), "the dialog's name");
        await hears(said, (t) => /^(Suggest a feature dialog\.? )?Your message\b/.test(t), "its first field");
      } finally {
        await keys("Escape");
        await waitFor(async () => !(await app.executeSync("return !!document.querySelector('[role=dialog]')")), { what: "the dialog to close" });
      }
    }),
  );

  // Whatever Orca says as the dialog opens, once it holds the message box
  // every letter typed on the keyboard lands in it (none taken as Orca's own
  // browse keys, such as h or b).
  test("letters typed into the feedback dialog's message box all reach it", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "feedback-typing", async () => {
      await app.executeSync("document.querySelector('#toolbar-feedback').focus()");
      await waitFor(() => reader.locus() === "push button | Feedback", { what: `Orca on the Feedback button; it holds ${reader.locus()}` });
      await keys("Return");
      try {
        await waitFor(() => reader.locus() === "entry | Your message", { what: `Orca on the message box; it holds ${reader.locus()}` });
        const typed = "hello bkh";
        await keys(...[...typed].map((c) => (c === " " ? "space" : c)));
        await waitFor(async () => (await app.executeSync("return document.querySelector('textarea').value")) === typed, {
          what: "every letter in the message box",
        });
      } finally {
        await app.executeSync("const box = document.querySelector('textarea'); if (box) { box.value = ''; box.dispatchEvent(new Event('input', { bubbles: true })); }");
        await keys("Escape");
        await waitFor(async () => !(await app.executeSync("return !!document.querySelector('[role=dialog]')")), { what: "the dialog to close" });
      }
    }),
  );

  test("adds, converts from the keyboard, tells progress and the failure, and keeps the focus", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "run", async () => {
      await app.executeSync("document.querySelector('[data-add]').focus()");
      await new Promise((resolve) => setTimeout(resolve, 500));
      const said = reader.since();
      await dropFiles(app, [media.film, media.junk, media.clip]);
      // the empty screen's button is gone: the focus is on the first row, said once as it is
      await waitFor(async () => (await active()).role === "option", { what: "the focus on the first row" });
      await hears(said, (t) => /^film\.mov, becomes MP4, Ready to convert/.test(t), "the first row");
      // the readable files probed (their labels name their sizes) before the keys move through the rows
      await waitFor(
        () => app.executeSync(`return [...document.querySelectorAll('[role="option"]')].filter((o) => /B$/.test(o.getAttribute("aria-label"))).length === 2`),
        { what: "the rows' sizes" },
      );
      const move = reader.since();
      await keys("Down");
      await hears(move, (t) => t.startsWith("junk.mp4, becomes MP4"), "the row the arrow moved to");
      moved = move().join(" | ");

      // Ctrl+Enter on the quality slider's neighbour, a select, starts the run; the focus moves to Stop
      await app.executeSync("document.querySelector('aside select').focus()");
      const run = reader.since();
      await keys("ctrl+Return");
      await waitFor(async () => (await active()).id === "toolbar-stop", { what: "the focus on Stop once the select is disabled" });
      assert.equal(await app.executeSync("return document.querySelector('aside select').value"), "", "the select's menu did not take the key");
      // the running row, focused, says its progress with the file's name, and again at each step
      const progress = reader.since();
      await waitFor(
        () => app.executeSync(`const row = [...document.querySelectorAll('[role="option"]')].find((o) => / converting, /.test(o.getAttribute("aria-label")));
          row?.focus();
          return !!row && document.activeElement === row;`),
        { what: "the focus on the running row" },
      );
      await hears(progress, (t) => /^film\.mov, becomes MP4, converting, \d+ percent/.test(t), "the running row with its progress");
      await waitFor(() => app.executeSync("return document.getElementById('footer-count').textContent === '2 converted'"), {
        timeoutMs: 60_000,
        what: "the run to end",
      });
      await hears(run, (t) => t.startsWith("junk.mp4 failed: The file is damaged"), "the failure with its sentence");
      assert.ok(!run().some((t) => /^Progress bar/.test(t)), `no progress bar is said without its file: ${JSON.stringify(run())}`);
      const titles = run().filter((t) => /^Vantorel \(\d+%\)/.test(t));
      assert.ok(titles.every((t) => /\((\d*0)%\)/.test(t)), `the title moves in steps of ten: ${JSON.stringify(titles)}`);
      assert.equal(run().filter((t) => t.startsWith("junk.mp4 failed")).length, 1, "the failure is said once");

    }),
  );

  // The page draws the row selected before it takes the focus, so the row an
  // arrow key lands on is said as selected, never "not selected".
  test("an arrow key's move says the row it selects without \"not selected\"", { timeout: TEST_TIMEOUT }, () => {
    assert.ok(moved !== "", "the run's test moved through the rows");
    assert.ok(!/not selected/.test(moved), `a move never says "not selected": ${moved}`);
  });

  // Orca 43 takes the focus of a row that holds a control (a done row's folder
  // button, a running row's progress bar) silently: the rows hold none.
  test("a done row and a failed row are said once, and the report button is reached and said", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "failed-row", async () => {
      // each move waits for what it said, as a person would: Orca skips a focus
      // that a newer one follows, and says nothing for a focus it holds already
      const first = reader.since();
      await app.executeSync("document.getElementById('file-row-' + [...document.querySelectorAll('[data-row]')][1].dataset.row).focus()");
      await hears(first, (t) => t.startsWith("junk.mp4, becomes MP4, Failed"), "the failed row it starts on");
      const up = reader.since();
      await keys("Up");
      await hears(up, (t) => /^film\.mov, becomes MP4, Done, \d/.test(t), "the done row");
      const said = reader.since();
      await keys("Down");
      await hears(said, (t) => t.startsWith("junk.mp4, becomes MP4, Failed"), "the failed row");
      const sentence = said().filter((t) => t.includes("The file is damaged"));
      assert.ok(sentence.length <= 1, `the failure is read once: ${JSON.stringify(said())}`);
      await keys("Tab");
      const reached = await active();
      assert.equal(reached.tag, "button", `Tab from the row reaches its report button: ${JSON.stringify(reached)}`);
      await hears(said, (t) => t.startsWith("Report this problem"), "the report button");
    }),
  );
});

// The footer's count and a failure reach Orca without the focus moving: Orca
// over WebKitGTK says no live region of the page, so the window says the count
// itself and the title the failure.
describe("a run's messages under Orca", () => {
  let opened;
  let reader;
  let app;
  const media = {};

  before(
    async () => {
      opened = await openUnderOrca("screen-reader-messages", async (work) => {
        Object.assign(media, { junk: join(work, "junk.mp4"), clip: join(work, "clip.mov") });
        writeFileSync(media.junk, junkBytes(64 * 1024));
        await makeClip(media.clip, 3, "320x240");
      });
      ({ reader, app } = opened);
    },
    { timeout: 120_000 },
  );

  after(() => opened?.stop());

  test("says each step of the footer's count, the count at the end and the failure once each", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "run-messages", async () => {
      await dropFiles(app, [media.junk, media.clip]);
      // both probes have ended: the readable file's label names its size, the other's its failure
      await waitFor(
        () => app.executeSync(`const rows = [...document.querySelectorAll('[role="option"]')].map((o) => o.getAttribute("aria-label"));
          return rows.length === 2 && rows.some((l) => /^clip\\.mov.*B$/.test(l));`),
        { what: "the rows' probes" },
      );
      const run = reader.since();
      await app.executeSync("[...document.querySelectorAll('header button')].find((b) => b.textContent.trim().startsWith('Convert')).click()");
      await waitFor(() => app.executeSync("return document.getElementById('footer-count').textContent === '1 converted'"), {
        timeoutMs: 60_000,
        what: "the run to end",
      });
      // Orca ends a notification's text with a full stop
      const said = () => run().map((t) => t.replace(/\.$/, ""));
      const messages = ["Converting 1 of 2", "Converting 2 of 2", "1 converted"];
      await waitFor(() => messages.every((m) => said().includes(m)) && said().some((t) => t.startsWith("junk.mp4 failed")), {
        what: `Orca to say the run's messages; it said ${JSON.stringify(run())}`,
      }).catch((error) => {
        throw new Error(`${error.message}\nOrca said: ${JSON.stringify(run())}`);
      });
      const heard = said();
      for (const message of messages) assert.equal(heard.filter((t) => t.includes(message)).length, 1, `"${message}" is said once: ${JSON.stringify(heard)}`);
      const failures = heard.filter((t) => t.includes("junk.mp4 failed"));
      assert.equal(failures.length, 1, `the failure is said once: ${JSON.stringify(heard)}`);
      assert.match(failures[0], /^junk\.mp4 failed: The file is damaged or isn't really a video, audio or image file\./);
      assert.ok(heard.indexOf("1 converted") > heard.indexOf("Converting 2 of 2"), `the count at the end comes last: ${JSON.stringify(heard)}`);
    }),
  );
});
