// The converter as a user drives it: files dropped on the real window, the
// settings panels, the queue with Debian's ffmpeg, Stop, a broken input, the
// usage events and error reports on a loopback server, the file manager, and
// both themes.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { startFakeDesktop } from "./lib/desktop.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { descendantsNamed, killTree } from "./lib/processes.mjs";
import { assertNoBodyNames, startHttpsTestServer } from "./lib/servers.mjs";
import { click, Keys, pressKeys } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { junkBytes } from "./lib/real_media.mjs";

const TEST_TIMEOUT = 30_000;
const PREFS = { language: "en", usageStats: true, errorReports: true };
const SKIPPED_ONE = "1 file was skipped: it isn't a video, audio or image file Vantorel can read.";
const DAMAGED = "The file is damaged or isn't really a video, audio or image file.";

function run(program, args, timeoutMs = 30_000) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: timeoutMs, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      // a non-zero exit is an answer; not starting or a time-out is not
      if (error && typeof error.code !== "number") reject(error);
      else resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

async function makeClip(file, seconds, size = "320x240") {
  const { code, stderr } = await run("ffmpeg", [
    "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=duration=${seconds}:size=${size}:rate=25`,
    "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac", "-shortest", file,
  ]);
  assert.equal(code, 0, `making ${file}: ${stderr}`);
}


async function probe(file) {
  const { stdout } = await run("ffprobe", ["-v", "error", "-print_format", "json", "-show_entries",
    "format=duration:stream=codec_type,codec_name", file]);
  return JSON.parse(stdout || "{}");
}

// Mean brightness (0 to 255) of a picture, read through ffmpeg.
async function meanBrightness(png) {
  const { stdout } = await new Promise((resolve, reject) => {
    execFile("ffmpeg", ["-nostdin", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
      { encoding: "buffer", maxBuffer: 64 << 20, timeout: 10_000 },
      (error, out) => (error ? reject(error) : resolve({ stdout: out })));
  });
  let sum = 0;
  for (const value of stdout) sum += value;
  return sum / stdout.length;
}

// Every change of the window's title, as the X server announces it.
function spyTitles(windowId, env) {
  const child = spawn("xprop", ["-spy", "-id", windowId, "_NET_WM_NAME"], { env, stdio: ["ignore", "pipe", "ignore"] });
  const titles = [];
  let pending = "";
  child.stdout.setEncoding("utf8").on("data", (chunk) => {
    pending += chunk;
    for (let cut = pending.indexOf("\n"); cut !== -1; cut = pending.indexOf("\n")) {
      const match = /^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$/.exec(pending.slice(0, cut));
      if (match) titles.push(JSON.parse(`"${match[1]}"`));
      pending = pending.slice(cut + 1);
    }
  });
  return { titles, stop: () => killTree(child.pid, { graceMs: 500 }) };
}

// What a user sees of the main window, read from the page.
const PAGE_STATE = `
  // Texts of neighbouring elements apart, as the eye reads them; pieces of
  // one element's text together.
  const text = (el) => {
    if (!el) return null;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let joined = "";
    let parent = null;
    while (walker.nextNode()) {
      const node = walker.currentNode;
      joined += (node.parentNode === parent ? "" : " ") + node.nodeValue;
      parent = node.parentNode;
    }
    return joined.replace(/\\s+/g, " ").trim();
  };
  const header = document.querySelector("header");
  const rows = [...document.querySelectorAll("[data-row]")].map((row) => {
    // the row holds its option (the line of cells) and, under it, a failed row's error line
    const line = row.querySelector('[role="option"]');
    const cells = line ? [...line.children] : [];
    return {
      name: text(cells[0]),
      duration: text(cells[1]),
      size: text(cells[2]),
      status: text(cells[3]),
      title: row.getAttribute("title"),
      selected: line.getAttribute("aria-selected") === "true",
      errorLine: text(row.querySelector("p")),
      folderButton: row.querySelector('button[title="Show in folder"]') !== null,
    };
  });
  const panel = document.querySelector("main section");
  let result = null;
  if (panel) {
    const name = panel.querySelector(".select-text");
    const grid = panel.querySelector(".grid");
    const cells = grid ? [...grid.children].map(text) : [];
    const pairs = [];
    for (let i = 0; i + 1 < cells.length; i += 2) pairs.push([cells[i], cells[i + 1]]);
    result = {
      header: text(panel.firstElementChild),
      fileName: text(name),
      fileTitle: name ? name.getAttribute("title") : null,
      rows: pairs,
      size: text(panel.querySelector(".w-36")),
    };
  }
  return {
    mainWindow: header !== null,
    buttons: header ? [...header.querySelectorAll("button")].map((b) => ({ text: text(b), disabled: b.disabled })) : [],
    notice: text(document.querySelector('[role="status"]')),
    rows,
    result,
    footer: text(document.querySelector("footer")),
    dark: matchMedia("(prefers-color-scheme: dark)").matches,
  };
`;

const button = (label) => `//header/button[normalize-space()='${label}']`;
const row = (n) => `(//div[@role='option'])[${n}]`;

async function waitForMainWindow(app, what = "the main window") {
  return waitFor(async () => {
    const state = await app.executeSync(PAGE_STATE);
    return state.mainWindow && state;
  }, { timeoutMs: 15_000, what });
}

// Sets the preferences before the page's first render, as a stored choice would be.
async function reloadWithPrefs(app, prefs) {
  await app.executeSync("window.__e2eOldPage = true; localStorage.setItem('prefs', arguments[0]); location.reload();", [
    JSON.stringify(prefs),
  ]);
  await waitFor(
    () => app.executeSync("return document.readyState === 'complete' && !window.__e2eOldPage && !!window.__VANTOREL_IPC__"),
    { timeoutMs: 15_000, what: "the reloaded page" },
  );
}

describe("the converter through its window", () => {
  let server;
  let fileManager;
  let testEnv;
  let driver;
  let app;
  let work;
  const media = {};
  let appVersion;
  let brokenLine;

  before(
    async () => {
      server = await startHttpsTestServer((req, res) => {
        const known = req.url === "/api/desktop/event" || req.url === "/api/desktop/feedback";
        res.writeHead(known ? 200 : 404, { "content-type": "application/json" });
        res.end(known ? '{"ok":true}' : '{"error":"not found"}');
      });
      fileManager = await startFakeDesktop({ fileManager: true });
      testEnv = makeTestEnv({ VANTOREL_TEST_SERVER_ORIGIN: server.origin, VANTOREL_TEST_CA_FILE: server.caFile });
      // a space in the folder and the names, where an anonymiser that splits on spaces slips
      work = join(testEnv.dirs.root, "Urlaub 2024 e2e");
      mkdirSync(work);
      Object.assign(media, {
        alpha: join(work, "Ferienclip Alpha.mov"),
        beta: join(work, "Ferienclip Beta.mov"),
        notes: join(work, "Reisenotizen.txt"),
        broken: join(work, "random bytes.mp4"),
        long: join(work, "Langer Ausflug.mov"),
        // holds the name Alpha's output would get, so it must pick another
        taken: join(work, "Ferienclip Alpha.mp4"),
      });
      writeFileSync(media.notes, "Tag 1: Strand\n");
      writeFileSync(media.broken, junkBytes(64 * 1024));
      writeFileSync(media.taken, "someone's own file\n");
      await Promise.all([makeClip(media.alpha, 3), makeClip(media.beta, 2), makeClip(media.long, 20, "640x360")]);

      driver = await startDriverFor(testEnv, "converter");
      app = await startSession(driver, { name: "converter" });
      await waitForMainWindow(app);
      // The first start is sent until the page hears it accepted; a reload
      // before the answer is back would rightly send it again.
      await waitFor(() => app.executeSync("return localStorage.getItem('firstStartSent') !== null"), {
        timeoutMs: 15_000,
        what: "the first start's answer",
      });
      await reloadWithPrefs(app, PREFS);
      await waitForMainWindow(app, "the main window after the reload");
      appVersion = (await app.invoke("plugin:app|version")).value;
    },
    { timeout: 45_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    await fileManager?.stop();
    await server?.close();
    testEnv?.cleanup();
  });

  const state = () => app.executeSync(PAGE_STATE);
  const waitState = (check, what, timeoutMs = 15_000) =>
    waitFor(async () => {
      const current = await state();
      return check(current) && current;
    }, { timeoutMs, what });
  const drop = async (paths) => {
    const answer = await app.invoke("plugin:test|drop", { paths });
    assert.equal(answer.ok, true, JSON.stringify(answer));
  };
  const filesInWork = () => readdirSync(work).sort();

  test("a drop adds the media files with their probe; the panels change the planned result", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "drop", async () => {
      await drop([media.alpha, media.beta, media.notes]);
      const probed = await waitState(
        (s) => s.rows.length === 2 && s.rows.every((r) => r.duration !== "" && r.size !== ""),
        "two probed rows",
      );
      assert.deepEqual(probed.rows.map((r) => [r.name, r.duration]), [
        ["Ferienclip Alpha.mov", "0:03"],
        ["Ferienclip Beta.mov", "0:02"],
      ]);
      for (const r of probed.rows) assert.match(r.size, /^\d+(\.\d)? (KB|MB)$/, JSON.stringify(r));
      assert.equal(probed.notice, SKIPPED_ONE);
      assert.ok(probed.buttons.some((b) => b.text === "Convert 2 files" && !b.disabled), JSON.stringify(probed.buttons));
      // nothing selected: the panel shows the first file
      assert.equal(probed.result.fileName, "Ferienclip Alpha.mp4");
      assert.match(probed.result.header, /^Result for Ferienclip Alpha\.mov Select a file to see its own result$/);

      await click(app.session, "//div[@role='radiogroup']/button[normalize-space()='MKV']");
      await waitState((s) => s.result?.fileName === "Ferienclip Alpha.mkv", "the planned name to follow MKV");

      await click(app.session, "//aside//div[@role='radiogroup']/button[normalize-space()='Advanced']");
      const advanced = await waitState((s) => s.result?.fileName === "Ferienclip Alpha.mp4", "the advanced panel's plan");
      const audioRow = (s) => s.result.rows.find(([label]) => label === "Audio")?.[1];
      assert.ok(audioRow(advanced), `an Audio row in ${JSON.stringify(advanced.result.rows)}`);
      assert.doesNotMatch(audioRow(advanced), /\b96 kbps/);
      await click(app.session,
        "//details[summary//span[normalize-space()='Videos']]//label[span[normalize-space()='Bitrate']]//option[@value='96']");
      const changed = await waitState((s) => /\b96 kbps$/.test(audioRow(s) ?? ""), "the Audio row to show 96 kbps");
      assert.notDeepEqual(changed.result.rows, advanced.result.rows);
      assert.equal(changed.notice, SKIPPED_ONE, "the notice stays until the next drop");
    }),
  );

  test("Ctrl+Enter converts both files under free names, with the percentage in the window title", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "convert", async () => {
      const [window] = await app.windows();
      const spy = spyTitles(window.id, driver.env);
      try {
        // a click on the list's header takes the focus out of the bitrate field
        await click(app.session, "//main//div[span[normalize-space()='Name'] and span[normalize-space()='Status']]");
        await pressKeys(app.session, [Keys.Control], Keys.Enter);
        const done = await waitState((s) => s.footer === "2 converted" && s.rows.every((r) => r.folderButton),
          "both rows to be done", 25_000);
        assert.ok(done.buttons.some((b) => b.text === "Convert" && b.disabled), "nothing is pending any more");
        await waitFor(async () => (await app.windows())[0]?.name === "Vantorel", { what: "the title to return to Vantorel" });
      } finally {
        await new Promise((resolve) => setTimeout(resolve, 100));
        await spy.stop();
      }
      const percents = spy.titles.filter((t) => /^Vantorel \(\d{1,3}%\)$/.test(t));
      assert.ok(percents.length > 0, `a percentage in the title: ${JSON.stringify(spy.titles)}`);
      for (const t of spy.titles) assert.match(t, /^Vantorel( \((\d|[1-9]\d|100)%\))?$/);
      assert.equal(spy.titles.at(-1), "Vantorel");

      assert.equal(readFileSync(media.taken, "utf8"), "someone's own file\n", "a taken name is never overwritten");
      const outputs = { alpha: join(work, "Ferienclip Alpha (1).mp4"), beta: join(work, "Ferienclip Beta.mp4") };
      for (const [clip, output] of Object.entries(outputs)) {
        assert.ok(existsSync(output), `${output} in ${filesInWork().join(", ")}`);
        const info = await probe(output);
        assert.deepEqual(info.streams.map((s) => `${s.codec_type}:${s.codec_name}`).sort(), ["audio:aac", "video:h264"]);
        const seconds = clip === "alpha" ? 3 : 2;
        assert.ok(Math.abs(Number(info.format.duration) - seconds) < 0.2, `${output}: ${info.format.duration} s`);
      }
      const after = await state();
      // each row shows the size of the file written and its change against the source
      for (const [i, r] of after.rows.entries()) {
        const size = statSync(Object.values(outputs)[i]).size;
        assert.ok(size > 1024 && size < 1 << 20, `${size} bytes`);
        assert.match(r.status, new RegExp(`^${Math.round(size / 1024)} KB (\u2212[1-9]\\d*%|\\+[1-9]\\d*%|±0%)$`),
          JSON.stringify(r));
        assert.equal(r.title, "Double-click to show the file");
      }
      // the panel names the file actually written, not the planned name
      assert.equal(after.result.fileName, "Ferienclip Alpha (1).mp4");
      assert.equal(after.result.fileTitle, outputs.alpha);
      assert.match(after.result.size, /was .*Show file$/);
    }),
  );

  test("the folder button and Show file reveal the output through FileManager1.ShowItems", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "reveal", async () => {
      const output = join(work, "Ferienclip Alpha (1).mp4");
      const shown = () => fileManager.calls.filter((c) => c.method === "ShowItems");
      // the folder button lies beside the row's option, in the row
      await click(app.session, "(//div[@data-row])[1]//button[@title='Show in folder']");
      await waitFor(() => shown().length === 1, { what: "a ShowItems call" });
      await click(app.session, "//main//section//button[normalize-space()='Show file']");
      await waitFor(() => shown().length === 2, { what: "a second ShowItems call" });
      for (const call of shown()) {
        assert.equal(call.uris.length, 1);
        assert.match(call.uris[0], /^file:\/\/\//);
        assert.equal(fileURLToPath(call.uris[0]), output);
      }
      assert.deepEqual(fileManager.calls.map((c) => c.method), ["ShowItems", "ShowItems"]);
    }),
  );

  test("a broken input fails with a sentence beside ffmpeg's last error line and leaves no file behind", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "broken", async () => {
      const direct = await run("ffmpeg", ["-hide_banner", "-nostdin", "-i", media.broken, "-f", "null", "-"]);
      assert.notEqual(direct.code, 0);
      const expected = direct.stderr.split("\n").filter((line) => line.trim() !== "").at(-1);
      assert.ok(expected.includes(media.broken), `ffmpeg names the file: ${expected}`);
      brokenLine = expected;
      const before = filesInWork();

      await drop([media.broken]);
      const added = await waitState((s) => s.rows.length === 3 && s.notice === null, "the broken file's row");
      assert.equal(added.rows[2].name, "random bytes.mp4");
      await click(app.session, button("Convert"));
      const failed = await waitState((s) => s.rows[2]?.status === "Failed" && s.footer === "2 converted", "the row to fail");
      assert.equal(failed.rows[2].title, `${DAMAGED}\n${expected}`);
      assert.equal(failed.rows[2].errorLine, null, "the error line shows only when the row is selected");
      // the name handed out for the run is discarded without being waited for
      await waitFor(() => filesInWork().join("\n") === before.join("\n"), {
        timeoutMs: 2_000,
        what: `only the files there before: ${filesInWork().join(", ")}`,
      });

      await click(app.session, row(3));
      const selected = await waitState((s) => s.rows[2].selected, "the failed row to be selected");
      assert.equal(selected.rows[2].errorLine, `${DAMAGED} ${expected} Report this problem`);
      // out of the way of the next run: a failed file would be pending again
      await click(app.session, button("Remove"));
      await waitState((s) => s.rows.length === 2, "the failed row to be removed");
    }),
  );

  test("Stop ends the running ffmpeg, deletes the partial output and marks the row stopped", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "stop", async () => {
      const program = app.programs[0].pid;
      const partial = join(work, "Langer Ausflug.mp4");
      const before = filesInWork();
      // HEVC is slow enough that the run is still going when Stop lands
      await click(app.session,
        "//details[summary//span[normalize-space()='Videos']]//label[span[normalize-space()='Codec']]//option[@value='hevc']");
      await waitState((s) => s.result?.rows.some(([label, value]) => label === "Video" && /^H\.265/.test(value)),
        "the plan to use H.265");
      await drop([media.long]);
      await waitState((s) => s.rows[2]?.duration === "0:20", "the long clip's probe");
      await click(app.session, button("Convert"));
      const running = await waitState((s) => /^([1-9]\d?)%$/.test(s.rows[2]?.status ?? ""), "the first percent", 15_000);
      assert.equal(running.footer, "Converting 1 of 1");
      const engines = descendantsNamed(program, "ffmpeg");
      assert.equal(engines.length, 1, "the conversion runs as the program's child");
      assert.ok(existsSync(partial), "ffmpeg writes its output as it goes");

      await click(app.session, button("Stop"));
      const stopped = await waitState((s) => s.rows[2].status === "Stopped", "the row to say Stopped", 10_000);
      assert.deepEqual(descendantsNamed(program, "ffmpeg"), [], "no ffmpeg left, not even a zombie");
      assert.equal(existsSync(`/proc/${engines[0]}`), false, `process ${engines[0]} still exists`);
      assert.equal(stopped.footer, "2 converted");
      assert.ok(stopped.buttons.some((b) => b.text === "Convert" && !b.disabled), "the stopped file is pending again");
      await waitFor(() => !existsSync(partial), { timeoutMs: 5_000, what: "the partial output to be deleted" });
      assert.deepEqual(filesInWork(), before);
      await waitFor(async () => (await app.windows())[0]?.name === "Vantorel", { what: "the title to drop its percentage" });
    }),
  );

  test("the server hears the events and the report, and no body names a file or folder", { timeout: TEST_TIMEOUT }, async () => {
    const bodies = () =>
      server.requests.map((r) => ({ path: r.url, method: r.method, text: r.body.toString("utf8") }));
    const events = () =>
      bodies().filter((b) => b.path === "/api/desktop/event").map((b) => JSON.parse(b.text));
    const named = (name) => events().filter((e) => e.name === name);
    await waitFor(
      () => named("conversion_failed").length === 1 && bodies().some((b) => b.path === "/api/desktop/feedback"),
      { timeoutMs: 10_000, what: "the failure's event and report" },
    );
    // ffmpeg's line with the file's path taken out, after the formats
    const error = `MP4 to MP4: ${brokenLine.split(media.broken).join("<file>")}`;
    assert.doesNotMatch(error, /\//);

    assert.equal(named("first_start").length, 1, "accepted once, never again");
    assert.equal(named("open").length, 2, "one per page load");
    assert.deepEqual(named("conversion_complete").map((e) => e.detail), ["mov>mp4 advanced", "mov>mp4 advanced"]);
    // the stopped file reported nothing
    assert.deepEqual(named("conversion_failed").map((e) => [e.detail, e.error]), [["mp4>mp4 advanced", error]]);
    for (const event of events()) {
      assert.deepEqual(Object.keys(event).sort(), ["detail", "error", "name", "os", "version"], JSON.stringify(event));
      assert.equal(event.os, "linux");
      assert.equal(event.version, appVersion);
    }
    const reports = bodies().filter((b) => b.path === "/api/desktop/feedback").map((b) => JSON.parse(b.text));
    assert.equal(reports.length, 1, "one automatic report");
    const { system, ...report } = reports[0];
    assert.deepEqual(report, {
      automatic: true,
      email: null,
      message: `Automatic error report: ${error}`,
      type: "bug_report",
      version: appVersion,
    });
    const lines = system.split("\n");
    assert.equal(lines.length, 5, system);
    assert.equal(lines[0], `Vantorel ${appVersion}`);
    assert.match(lines[1], /^System: linux, \S/);
    assert.deepEqual(lines.slice(2), ["FFmpeg (installed on this computer)", "Hardware encoders: none", "Mode: advanced, language: en"]);

    for (const request of server.requests) {
      assert.equal(request.headers["content-type"], "application/json", request.url);
      assert.equal(request.headers.accept, "application/json", request.url);
      assert.equal(request.headers["user-agent"], "Vantorel-Desktop", request.url);
      // written compactly, every object's members in key order
      const parsed = JSON.parse(request.body.toString("utf8"));
      const sortedKeys = (value) =>
        value && typeof value === "object" && !Array.isArray(value)
          ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortedKeys(value[key])]))
          : value;
      assert.equal(request.body.toString("utf8"), JSON.stringify(sortedKeys(parsed)));
    }
    assert.deepEqual([...new Set(bodies().map((b) => `${b.method} ${b.path}`))].sort(), [
      "POST /api/desktop/event",
      "POST /api/desktop/feedback",
    ]);

    const files = readdirSync(work);
    const needles = new Set([work, basename(work), testEnv.dirs.root, basename(testEnv.dirs.root)]);
    for (const file of files) {
      needles.add(file);
      needles.add(file.replace(/\.[^.]*$/, ""));
    }
    assertNoBodyNames(bodies(), needles);
  });

  test("screenshots of the light and the dark theme", { timeout: TEST_TIMEOUT }, async () => {
    const light = await state();
    assert.equal(light.dark, false, "no desktop setting asks for dark");
    const lightPng = await app.screenshot("theme-light");
    assert.ok((await meanBrightness(lightPng)) > 150, "the light theme is light");
    await app.stop();
    await driver.stop();

    // the desktop says dark through the settings portal, which the program follows
    const portal = await startFakeDesktop({ colourScheme: 1 });
    try {
      driver = await startDriverFor(testEnv, "converter-dark");
      app = await startSession(driver, { name: "converter" });
      await withScreenshotOnFailure(app, "theme-dark", async () => {
        await waitForMainWindow(app);
        await drop([media.alpha, media.beta]);
        await waitState((s) => s.rows.length === 2 && s.rows.every((r) => r.duration !== ""), "the rows in the dark run");
        await waitState((s) => s.dark, "prefers-color-scheme: dark");
        const darkPng = await app.screenshot("theme-dark");
        assert.ok((await meanBrightness(darkPng)) < 100, "the dark theme is dark");
        assert.ok(portal.calls.some((c) => c.key === "color-scheme"), JSON.stringify(portal.calls));
      });
    } finally {
      await portal.stop();
    }
  });
});
